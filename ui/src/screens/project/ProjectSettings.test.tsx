import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Project } from '../../bridge';
import { project } from '../../test/fixtures';
import { flush, freshModules, heldAnswers } from '../../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let ui: typeof import('./ProjectSettings');
let TooltipProvider: typeof import('../../components/Tooltip').TooltipProvider;
beforeEach(async () => {
  m = await freshModules();
  ui = await import('./ProjectSettings');
  TooltipProvider = (await import('../../components/Tooltip')).TooltipProvider;
  m.fake.handle('workspaces_list_hidden', () => []);
  m.fake.handle('workspaces_refresh', () => []);
});
afterEach(cleanup);

function Page() {
  const p = m.projects((s) => s.projects[0]!);
  return <ui.ProjectSettings project={p} />;
}

async function show(p: Project) {
  m.projects.setState({ projects: [p] });
  render(
    <TooltipProvider>
      <Page />
    </TooltipProvider>,
  );
  await act(flush);
}

describe('initials to commit', () => {
  it.each([
    [' ab ', null, 'AB'],
    ['', 'AB', null],
    ['ab', 'AB', undefined],
    ['a-b', null, 'A-B'],
  ])('%j over %j → %j', async (typed, stored, sent) => {
    m.fake.handle('projects_set_appearance', ({ projectId, color, initials }) =>
      project({ id: projectId, color: color as Project['color'], initials }),
    );
    await show(project({ name: 'my app', initials: stored }));
    const field = screen.getByRole('textbox', { name: 'Project initials' });
    fireEvent.change(field, { target: { value: typed } });
    await act(async () => {
      fireEvent.blur(field);
      await flush();
    });
    expect(m.fake.callsOf('projects_set_appearance').map((c) => c.initials)).toEqual(sent === undefined ? [] : [sent]);
  });
});

describe('project settings', () => {
  it('commits initials on leaving the field and a colour on click; a refusal toasts and keeps the field', async () => {
    m.fake.handle('projects_set_appearance', ({ projectId, color, initials }) => {
      if (initials === 'A-B') throw { kind: 'invalid', message: 'initials must be letters or digits' };
      return project({ id: projectId, color: color as Project['color'], initials });
    });
    await show(project({ name: 'my app' }));
    const field = screen.getByRole('textbox', { name: 'Project initials' }) as HTMLInputElement;
    expect(field.placeholder).toBe('MA');
    fireEvent.change(field, { target: { value: ' ab ' } });
    await act(async () => {
      fireEvent.blur(field);
      await flush();
    });
    expect(m.fake.callsOf('projects_set_appearance')).toEqual([{ projectId: 1, color: null, initials: 'AB' }]);
    await act(async () => {
      fireEvent.click(screen.getByRole('radio', { name: 'purple' }));
      await flush();
    });
    expect(m.fake.callsOf('projects_set_appearance').at(-1)).toEqual({ projectId: 1, color: 'purple', initials: 'AB' });
    expect(screen.getByRole('radio', { name: 'purple' }).getAttribute('aria-checked')).toBe('true');

    fireEvent.change(field, { target: { value: 'a-b' } });
    await act(async () => {
      fireEvent.keyDown(field, { key: 'Enter' });
      fireEvent.blur(field);
      await flush();
    });
    expect(m.toasts.useToastStore.getState().toasts.at(-1)).toMatchObject({ title: 'Cannot update the project' });
    expect(field.value).toBe('A-B');
  });

  it('two quick edits never undo each other: initials committed before the colour is answered keep the colour', async () => {
    const answers = heldAnswers(m.fake, 'projects_set_appearance');
    await show(project({ name: 'my app', color: 'green' }));
    const field = screen.getByRole('textbox', { name: 'Project initials' }) as HTMLInputElement;
    fireEvent.click(screen.getByRole('radio', { name: 'purple' }));
    fireEvent.change(field, { target: { value: 'xy' } });
    await act(async () => {
      fireEvent.keyDown(field, { key: 'Enter' });
      fireEvent.blur(field);
      await flush();
    });
    // The second goes out once the first is answered, built from its answer.
    expect(m.fake.callsOf('projects_set_appearance')).toEqual([{ projectId: 1, color: 'purple', initials: null }]);
    await act(async () => {
      answers[0]!.resolve(project({ name: 'my app', color: 'purple' }));
      await flush();
    });
    expect(m.fake.callsOf('projects_set_appearance').at(-1)).toEqual({ projectId: 1, color: 'purple', initials: 'XY' });
    await act(async () => {
      answers[1]!.resolve(project({ name: 'my app', color: 'purple', initials: 'XY' }));
      await flush();
    });
    expect(m.projects.getState().projects[0]).toMatchObject({ color: 'purple', initials: 'XY' });
    expect(screen.getByRole('radio', { name: 'purple' }).getAttribute('aria-checked')).toBe('true');
  });

  it('a chosen profile is sent and the workspaces refresh', async () => {
    m.fake.handle('projects_set_profile', ({ projectId, profile }) => project({ id: projectId, profile: profile as Project['profile'] }));
    await show(project());
    await act(async () => {
      fireEvent.click(screen.getByRole('radio', { name: 'Node' }));
      await flush();
    });
    expect(m.fake.callsOf('projects_set_profile')).toEqual([{ projectId: 1, profile: 'node' }]);
    expect(m.fake.callsOf('workspaces_refresh')).toEqual([{ projectId: 1 }]);
    expect(screen.getByText(/^Worktree, dependencies and a dev server port/).textContent).toContain('written to .ws.json');
  });

  it('links a board project: a stale key stays listed, a refused key is shown again, a failed list says why', async () => {
    let answer: () => string = () => {
      throw { kind: 'offline', message: 'no network' };
    };
    m.fake.handle('vantorel_call', () => answer());
    m.fake.handle('projects_set_vantorel_key', ({ projectId, key }) => {
      if (key === 'AB') throw { kind: 'invalid', message: 'no' };
      return project({ id: projectId, vantorel_project_key: key });
    });
    await show(project({ vantorel_project_key: 'OLD' }));
    expect(screen.getByText('no network')).toBeTruthy();

    answer = () => JSON.stringify([{ key: 'ZQ', name: 'Web' }, { key: 'AB', name: 'Api' }]);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'refresh' }));
      await flush();
    });
    const select = screen.getByRole('combobox', { name: 'Vantorel project' }) as HTMLSelectElement;
    expect([...select.options].map((o) => o.text)).toEqual(['Not linked', 'OLD (not in your projects)', 'Web · ZQ', 'Api · AB']);
    expect(screen.getByText(/2 projects available/)).toBeTruthy();
    expect(screen.queryByText('no network')).toBeNull();

    await act(async () => {
      fireEvent.change(select, { target: { value: 'ZQ' } });
      await flush();
    });
    expect(select.value).toBe('ZQ');
    await act(async () => {
      fireEvent.change(select, { target: { value: 'AB' } });
      await flush();
    });
    expect(select.value).toBe('ZQ');
    await act(async () => {
      fireEvent.change(select, { target: { value: '' } });
      await flush();
    });
    expect(m.fake.callsOf('projects_set_vantorel_key')).toEqual([
      { projectId: 1, key: 'ZQ' },
      { projectId: 1, key: 'AB' },
      { projectId: 1, key: null },
    ]);
    expect(select.value).toBe('');
  });
});
