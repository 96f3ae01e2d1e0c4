import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Session } from '../bridge';
import { session, workspace } from '../test/fixtures';
import { flush, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let ui: {
  ResizeHandle: typeof import('./ResizeHandle').ResizeHandle;
  TooltipProvider: typeof import('./Tooltip').TooltipProvider;
  RenameDialog: typeof import('./RenameDialog').RenameDialog;
  ConfirmDialog: typeof import('./ConfirmDialog').ConfirmDialog;
  MergeBanner: typeof import('./MergeBanner').MergeBanner;
  ConversationRow: typeof import('./ConversationRow').ConversationRow;
  usePanelWidth: typeof import('./usePanelWidth').usePanelWidth;
};
beforeEach(async () => {
  m = await freshModules();
  ui = {
    ResizeHandle: (await import('./ResizeHandle')).ResizeHandle,
    TooltipProvider: (await import('./Tooltip')).TooltipProvider,
    RenameDialog: (await import('./RenameDialog')).RenameDialog,
    ConfirmDialog: (await import('./ConfirmDialog')).ConfirmDialog,
    MergeBanner: (await import('./MergeBanner')).MergeBanner,
    ConversationRow: (await import('./ConversationRow')).ConversationRow,
    usePanelWidth: (await import('./usePanelWidth')).usePanelWidth,
  };
  m.fake.handle('settings_set', () => null);
});
afterEach(cleanup);

function Sidebar({ edge = 'right' as 'left' | 'right' }) {
  const [width, preview, commit] = ui.usePanelWidth('sidebar');
  return (
    <ui.TooltipProvider>
      <ui.ResizeHandle panel="sidebar" edge={edge} width={width} onPreview={preview} onCommit={commit} label="Resize the sidebar" />
    </ui.TooltipProvider>
  );
}

const handle = () => screen.getByRole('separator', { name: 'Resize the sidebar' });
const stored = () => m.fake.callsOf('settings_set').map((c) => c.value);

describe('resize handle', () => {
  it('previews while dragging and stores once at the release, clamped', () => {
    render(<Sidebar />);
    fireEvent.pointerDown(handle(), { button: 0, clientX: 100, pointerId: 1 });
    expect(document.body.style.cursor).toBe('col-resize');
    fireEvent.pointerMove(handle(), { clientX: 150, pointerId: 1 });
    expect(handle().getAttribute('aria-valuenow')).toBe('290');
    expect(stored()).toEqual([]);
    fireEvent.pointerUp(handle(), { clientX: 900, pointerId: 1 });
    expect(handle().getAttribute('aria-valuenow')).toBe('480');
    expect(stored()).toEqual(['480']);
    expect(document.body.style.cursor).toBe('');
  });

  it('stores nothing for a drag that ends where it started or a press of another button', () => {
    render(<Sidebar />);
    fireEvent.pointerDown(handle(), { button: 0, clientX: 100 });
    fireEvent.pointerUp(handle(), { clientX: 100 });
    fireEvent.pointerDown(handle(), { button: 2, clientX: 100 });
    fireEvent.pointerMove(handle(), { clientX: 300 });
    expect(handle().getAttribute('aria-valuenow')).toBe('240');
    expect(stored()).toEqual([]);
  });

  it.each([
    { edge: 'right' as const, key: 'ArrowRight', value: '256' },
    { edge: 'left' as const, key: 'ArrowRight', value: '224' },
    { edge: 'right' as const, key: 'Home', value: '180' },
    { edge: 'right' as const, key: 'End', value: '480' },
  ])('$key on a $edge-edge handle stores $value', ({ edge, key, value }) => {
    render(<Sidebar edge={edge} />);
    fireEvent.keyDown(handle(), { key });
    expect(stored()).toEqual([value]);
  });

  it('resets to the fallback on double-click unless already there', () => {
    m.settings.setState({ values: { sidebar_width: '300' } });
    render(<Sidebar />);
    fireEvent.doubleClick(handle());
    fireEvent.doubleClick(handle());
    expect(stored()).toEqual(['240']);
  });
});

describe('rename dialog', () => {
  const open = (apply: (name: string | null) => Promise<unknown>, current: string | null = 'Checkout') =>
    act(() =>
      m.dialogs.useRenameDialog.getState().open({
        title: 'Rename workspace',
        description: 'Shown instead of feat/x in the sidebar. Leave it empty to show the branch again.',
        placeholder: 'feat/x',
        current,
        apply,
      }),
    );

  it('applies the trimmed name, null for blanks, and stays disabled while unchanged', async () => {
    const applied: (string | null)[] = [];
    render(<ui.RenameDialog />);
    open(async (name) => applied.push(name));
    const field = screen.getByRole('textbox', { name: 'Rename workspace' });
    const rename = screen.getByRole('button', { name: 'Rename' }) as HTMLButtonElement;
    expect(rename.disabled).toBe(true);
    await userEvent.clear(field);
    await userEvent.type(field, '  Checkout  ');
    expect(rename.disabled).toBe(true);
    await userEvent.clear(field);
    await userEvent.type(field, '   {Enter}');
    await flush();
    expect(applied).toEqual([null]);
    expect(m.dialogs.useRenameDialog.getState().request).toBeNull();
  });

  it('stays open with a toast when applying fails; a new request resets the field', async () => {
    render(<ui.RenameDialog />);
    open(() => Promise.reject({ kind: 'db', message: 'name taken' }));
    await userEvent.type(screen.getByRole('textbox'), ' flow');
    await userEvent.click(screen.getByRole('button', { name: 'Rename' }));
    await flush();
    expect(m.toasts.useToastStore.getState().toasts.map((t) => [t.title, t.detail])).toEqual([['Cannot rename', 'name taken']]);
    expect(screen.getByRole('textbox')).toHaveProperty('value', 'Checkout flow');
    open(async () => {}, null);
    expect(screen.getByRole('textbox')).toHaveProperty('value', '');
  });
});

describe('confirmation dialog', () => {
  it('shows the default labels, focuses the confirm button, and answers false on Escape', async () => {
    render(<ui.ConfirmDialog />);
    let answer: Promise<boolean>;
    act(() => {
      answer = m.confirm.getState().ask({ title: 'Close tab', message: 'A program still runs.' });
    });
    expect(screen.getByRole('alertdialog').textContent).toContain('A program still runs.');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'OK' }));
    screen.getByRole('button', { name: 'Cancel' });
    await userEvent.keyboard('{Escape}');
    expect(await answer!).toBe(false);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  // The tab on screen takes the keyboard when it has a terminal or a text to type into; otherwise
  // the control that opened the dialog does, never the page itself.
  it.each<[string, Session['kind'], boolean, 'tab' | 'opener']>([
    ['a shell tab', 'shell', false, 'tab'],
    ['a notepad tab', 'notepad', false, 'tab'],
    ['the diff tab', 'diff', false, 'opener'],
    ['the overview', 'shell', true, 'opener'],
  ])('gives the keyboard back when it closes over %s', async (_what, kind, overview, taker) => {
    m.projects.setState({ selectedId: 10, view: 'workspace' });
    m.sessions.useSessionsStore.setState({
      byWorkspace: { 10: [session({ kind })] },
      activeByWorkspace: { 10: 100 },
      overview: overview ? { 10: true } : {},
    });
    render(
      <>
        <button type="button" onClick={() => void m.confirm.getState().ask({ title: 'Delete', message: '', confirmLabel: 'Delete' })}>
          Opener
        </button>
        <ui.ConfirmDialog />
      </>,
    );
    await userEvent.click(screen.getByRole('button', { name: 'Opener' }));
    await userEvent.keyboard('{Escape}');
    await act(flush);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    const request = m.sessions.useSessionsStore.getState().focusRequest;
    if (taker === 'tab') expect(request).toMatchObject({ sessionId: 100 });
    else {
      expect(request).toBeNull();
      expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Opener' }));
    }
  });
});

describe('merge banner', () => {
  const ws = workspace();
  const show = (conflicted: string[]) =>
    render(
      <ui.TooltipProvider>
        <ui.MergeBanner workspace={ws} state={{ source: 'feat/x', target: 'main', conflicted }} />
      </ui.TooltipProvider>,
    );

  it('offers the agent while files are conflicted', () => {
    m.settings.setState({ values: { default_agent: 'codex' } });
    show(['a.php', 'b.php']);
    expect(screen.getByRole('status').textContent).toContain('merging feat/x into main · 2 conflicted files');
    expect(screen.getByRole('button', { name: 'Resolve with Codex' }).className).toContain('bg-signal');
    expect(screen.getByRole('button', { name: 'Conclude merge' }).className).not.toContain('bg-signal');
  });

  it('with nothing conflicted asks to conclude, and disables every button while that runs', async () => {
    let finish!: (v: string) => void;
    m.fake.handle('workspace_merge_conclude', () => new Promise<string>((r) => (finish = r)));
    m.fake.handle('workspace_merge_state', () => null).handle('workspaces_refresh', () => []);
    show([]);
    expect(screen.getByRole('status').textContent).toContain('Every file is staged. Conclude the merge to make its commit.');
    expect(screen.queryByRole('button', { name: /Resolve with/ })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Conclude merge' }));
    expect((screen.getByRole('button', { name: 'Concluding…' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Abort merge' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish('Merge branch'));
    await flush();
    expect((screen.getByRole('button', { name: 'Conclude merge' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('conversation row', () => {
  const session = {
    agent: 'other' as never,
    uuid: 'u',
    title: 'Fix login',
    last_prompt: 'Fix login',
    last_reply: null,
    prompts: 1,
    git_branch: null,
    cwd: '/w',
  };
  it('leaves out a prompt equal to the title and a missing reply; no action when disabled', () => {
    // The age is taken as the row renders: a slow machine may take minutes to reach this test.
    const modified = { ...session, modified_ms: Date.now() - 120_000 };
    render(<ui.ConversationRow session={modified} where="feat/x" action="Resume" disabled />);
    const row = screen.getByRole('button');
    expect(row.textContent).toBe('Fix loginClaude · feat/x · 1 prompt · 2 min');
  });
});
