import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Changes, DiffEntry } from '../bridge';
import { diffEntry, project, workspace } from '../test/fixtures';
import { deferred, flush, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  m = await freshModules();
  m.projects.setState({ projects: [project()] });
});
afterEach(cleanup);

const entry = (path: string, over: Partial<DiffEntry> = {}) => diffEntry(path, { additions: 2, deletions: 1, ...over });

async function openCommit(changes: Changes, ws = workspace()) {
  const { CommitDialog } = await import('./CommitDialog');
  m.fake.handle('diff_changes', () => changes);
  render(<CommitDialog />);
  act(() => m.dialogs.useCommitDialog.getState().show(ws));
  await act(flush);
}

const box = (name: string) => screen.getByRole('checkbox', { name }) as HTMLInputElement;

describe('commit dialog lists', () => {
  it('list headers are tri-state and a path in both lists is partial', async () => {
    await openCommit({
      staged: [entry('a.ts')],
      unstaged: [entry('a.ts'), entry('b.ts'), entry('logo.png', { binary: true })],
    });
    expect(screen.getAllByText('partial')).toHaveLength(2);
    expect(screen.getByText('bin')).toBeTruthy();
    // Staged entries are ticked by default; the changes list starts empty.
    expect(box('Select every staged file').checked).toBe(true);
    expect(box('Select every changes file')).toMatchObject({ checked: false, indeterminate: false });

    fireEvent.click(box('Changes b.ts'));
    expect(box('Select every changes file')).toMatchObject({ checked: false, indeterminate: true });
    expect(screen.getByText('Changes · 1 / 3')).toBeTruthy();

    fireEvent.click(box('Select every changes file'));
    expect(box('Select every changes file')).toMatchObject({ checked: true, indeterminate: false });
    fireEvent.click(box('Select every changes file'));
    expect(box('Changes a.ts').checked).toBe(false);

    fireEvent.click(box('Select every staged file'));
    expect((screen.getByRole('button', { name: 'Commit' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('a clean worktree and an unlistable one', async () => {
    await openCommit({ staged: [], unstaged: [] });
    expect(screen.getByText('The worktree is clean, nothing to commit.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Commit' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('commit line and a late task title', () => {
  const ws = workspace({ branch: 'feat/login-ZQ-T4', task_ref: 'ZQ-T4' });

  async function openWithLateTitle() {
    const details = deferred<null>();
    m.board.setState({
      status: { url: '', registered: true, connected: true },
      loadDetails: async (ref: string) => {
        await details.promise;
        m.board.setState({ details: { [ref]: { summary: { title: 'Add login page' } } as never } });
        return null;
      },
    });
    await openCommit({ staged: [], unstaged: [entry('a.ts')] }, ws);
    return details;
  }
  const field = () => screen.getByRole('textbox', { name: 'Commit message' }) as HTMLInputElement;

  it('replaces the proposal while it is unedited', async () => {
    const details = await openWithLateTitle();
    expect(field().value).toBe('feat: login ZQ-T4');
    await act(async () => details.resolve(null));
    await act(flush);
    expect(field().value).toBe('feat: add login page ZQ-T4');
  });

  it('keeps a line the user edited', async () => {
    const details = await openWithLateTitle();
    fireEvent.change(field(), { target: { value: 'fix: my own words' } });
    await act(async () => details.resolve(null));
    await act(flush);
    expect(field().value).toBe('fix: my own words');
  });
});

describe('finish and destroy dialogs', () => {
  it('a failed git check is said in amber, and no commit message is asked', async () => {
    const { FinishDialog } = await import('./FinishDialog');
    const { DestroyDialog } = await import('./DestroyDialog');
    m.fake.handle('workspace_git_state', () => {
      throw { kind: 'git', message: 'not a git repository' };
    });
    render(
      <>
        <FinishDialog />
        <DestroyDialog />
      </>,
    );
    act(() => m.dialogs.useFinishDialog.getState().show(workspace(), 'abandon'));
    await act(flush);
    expect(screen.getByText('Could not check git: not a git repository')).toBeTruthy();
    expect(screen.queryByText('Nothing to lose')).toBeNull();
    expect((screen.getByRole('button', { name: 'Abandon' }) as HTMLButtonElement).disabled).toBe(false);
    act(() => m.dialogs.useFinishDialog.getState().dismiss());

    act(() => m.dialogs.useDestroyDialog.getState().request(workspace()));
    await act(flush);
    expect(screen.getByText('Could not check git: not a git repository')).toBeTruthy();
    expect(screen.queryByText('Clean, nothing will be lost')).toBeNull();
  });

  it('a dirty checkout asks for a message that is not only spaces; merge cleans up by default', async () => {
    const { FinishDialog } = await import('./FinishDialog');
    m.fake.handle('workspace_git_state', () => ({ dirty: true, unpushed: 0, has_upstream: false }));
    render(<FinishDialog />);
    act(() => m.dialogs.useFinishDialog.getState().show(workspace(), 'merge'));
    await act(flush);
    const merge = screen.getByRole('button', { name: 'Merge' }) as HTMLButtonElement;
    expect(merge.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('feat: describe the change ZQ-T42'), { target: { value: '   ' } });
    expect(merge.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('feat: describe the change ZQ-T42'), { target: { value: 'feat: x' } });
    expect(merge.disabled).toBe(false);
    expect(screen.getByRole('switch', { name: 'Delete the workspace afterwards' }).getAttribute('aria-checked')).toBe('true');
  });

  it('while it works the dialog cannot be closed, and a failure gives the controls back', async () => {
    const { DestroyDialog } = await import('./DestroyDialog');
    m.fake.handle('workspace_git_state', () => ({ dirty: false, unpushed: 0, has_upstream: true }));
    const answer = deferred<null>();
    m.fake.handle('ws_destroy', () => answer.promise);
    render(<DestroyDialog />);
    act(() => m.dialogs.useDestroyDialog.getState().request(workspace()));
    await act(flush);
    fireEvent.click(screen.getByRole('button', { name: 'Destroy' }));
    await act(flush);
    expect(screen.getByRole('button', { name: 'Destroying…' })).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await act(flush);
    expect(m.dialogs.useDestroyDialog.getState().workspace).not.toBeNull();
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true);

    await act(async () => {
      answer.reject({ kind: 'ws', message: 'busy' });
      await flush();
    });
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(m.dialogs.useDestroyDialog.getState().workspace).toBeNull();
  });

  // Deleting a workspace names only what its project's profile made.
  it.each([
    { profile: 'plain' as const, removed: 'The worktree of app-feat-x will be removed.', note: '(worktree)', keepDb: false },
    { profile: 'node' as const, removed: 'The worktree of app-feat-x will be removed.', note: '(worktree)', keepDb: false },
    {
      profile: 'laravel-herd' as const,
      removed: 'The worktree, the Herd link and the database of app-feat-x will be removed.',
      note: '(worktree, database and site)',
      keepDb: true,
    },
  ])('$profile: $removed', async ({ profile, removed, note, keepDb }) => {
    const { FinishDialog } = await import('./FinishDialog');
    const { DestroyDialog } = await import('./DestroyDialog');
    m.projects.setState({ projects: [project({ profile })] });
    m.fake.handle('workspace_git_state', () => ({ dirty: false, unpushed: 0, has_upstream: false }));
    m.fake.handle('diff_commits', () => []);
    render(
      <>
        <FinishDialog />
        <DestroyDialog />
      </>,
    );
    act(() => m.dialogs.useDestroyDialog.getState().request(workspace()));
    await act(flush);
    const dialog = screen.getByRole('alertdialog');
    expect(dialog.textContent).toContain(`${removed} The branch is deleted only if it is merged into its base`);
    expect(screen.queryByRole('switch', { name: 'Keep the database' }) !== null).toBe(keepDb);
    act(() => m.dialogs.useDestroyDialog.getState().dismiss());

    act(() => m.dialogs.useFinishDialog.getState().show(workspace(), 'merge'));
    await act(flush);
    expect(screen.getByText(note)).toBeTruthy();
  });
});
