import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { session, workspace } from '../../test/fixtures';
import { flush, freshModules } from '../../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let TabBar: typeof import('./TabBar').TabBar;
let TooltipProvider: typeof import('../../components/Tooltip').TooltipProvider;
beforeEach(async () => {
  m = await freshModules();
  TabBar = (await import('./TabBar')).TabBar;
  TooltipProvider = (await import('../../components/Tooltip')).TooltipProvider;
  m.fake.handle('sessions_touch', () => null).handle('sessions_reorder', () => null);
});
afterEach(cleanup);

const ws = workspace({ id: 10 });
function Bar() {
  const tabs = m.sessions.useSessionsStore((s) => s.byWorkspace[10] ?? []);
  const activeId = m.sessions.useSessionsStore((s) => s.activeByWorkspace[10]);
  const titles = new Map(tabs.map((t) => [t.id, `T${t.id}`]));
  return (
    <TooltipProvider>
      <TabBar workspace={ws} tabs={tabs} titles={titles} activeId={activeId} overviewShown={activeId === undefined} />
    </TooltipProvider>
  );
}

describe('tab bar', () => {
  beforeEach(() => {
    m.sessions.useSessionsStore.setState({
      byWorkspace: {
        10: [
          session({ id: 1 }),
          session({ id: 2, kind: 'command' }),
          session({ id: 3, kind: 'command' }),
        ],
      },
      activeByWorkspace: { 10: 1 },
      exited: { 2: 0, 3: 1 },
    });
  });
  const tab = (title: string) => screen.getByText(title).closest('[role=tab]') as HTMLElement;
  const order = () => m.sessions.useSessionsStore.getState().byWorkspace[10]!.map((t) => t.id);
  const active = () => m.sessions.useSessionsStore.getState().activeByWorkspace[10];

  it('marks ended commands grey for code 0 and red otherwise', () => {
    render(<Bar />);
    expect(screen.getByText('exit 0').className).toContain('text-zinc-500');
    expect(screen.getByText('exit 1').className).toContain('text-red-700');
  });

  // A reader finds the tabs alone in the list, and each close button as a control of its own.
  it('keeps the list to tabs, each close button beside its tab', async () => {
    render(<Bar />);
    const list = screen.getByRole('tablist', { name: 'Tabs' });
    const owned = list.getAttribute('aria-owns')!.split(' ').map((id) => document.getElementById(id));
    expect(owned.map((e) => e?.textContent)).toEqual(['▣Overview', expect.stringContaining('T1'), expect.stringContaining('T2'), expect.stringContaining('T3')]);
    expect(owned.every((e) => e?.getAttribute('role') === 'tab')).toBe(true);
    expect(list.childElementCount).toBe(0);
    for (const t of screen.getAllByRole('tab')) expect(t.querySelector('button, [role=button]')).toBeNull();
    const close = screen.getByRole('button', { name: 'Close T2' });
    expect(close.parentElement).toBe(tab('T2').closest('[data-tab-index]'));
    m.fake.handle('pty_busy', () => false).handle('pty_kill', () => null).handle('sessions_delete', () => null);
    await userEvent.click(close);
    await flush();
    expect(order()).toEqual([1, 3]);
    expect(active()).toBe(1);
  });

  it('a press without moving past 4 px selects; a drag past it moves and does not select', async () => {
    render(<Bar />);
    document.elementFromPoint = () => tab('T3');
    fireEvent.pointerDown(tab('T2'), { button: 0, clientX: 100, pointerId: 1 });
    fireEvent.pointerMove(tab('T2'), { clientX: 103, pointerId: 1 });
    fireEvent.pointerUp(tab('T2'), { pointerId: 1 });
    fireEvent.click(tab('T2'));
    expect(active()).toBe(2);
    expect(order()).toEqual([1, 2, 3]);

    fireEvent.pointerDown(tab('T1'), { button: 0, clientX: 10, pointerId: 1 });
    fireEvent.pointerMove(tab('T1'), { clientX: 40, pointerId: 1 });
    fireEvent.pointerUp(tab('T1'), { pointerId: 1 });
    fireEvent.click(tab('T1'));
    await flush();
    expect(order()).toEqual([2, 3, 1]);
    expect(active()).toBe(2);
    expect(m.fake.callsOf('sessions_reorder')).toEqual([{ sessionIds: [2, 3, 1] }]);
  });

  it('ArrowLeft on the first tab selects the last', () => {
    render(<Bar />);
    fireEvent.keyDown(tab('T1'), { key: 'ArrowLeft' });
    expect(active()).toBe(3);
  });
});

describe('new tab menu', () => {
  beforeEach(() => {
    m.sessions.useSessionsStore.setState({ byWorkspace: { 10: [session({ id: 1 })] }, activeByWorkspace: { 10: 1 } });
    m.fake
      .handle('project_commands', () => [{ name: 'serve', command: 'php artisan serve' }])
      .handle('sessions_create', ({ session: s }) => ({ ...session({ id: 7 }), ...s }) as never);
  });
  const menu = () => screen.queryByRole('menu');
  const openMenu = async () => {
    await userEvent.click(screen.getByRole('button', { name: 'New tab' }));
    await flush();
  };

  it("lists the project's commands, and a choice opens its tab and closes the menu", async () => {
    render(<Bar />);
    await openMenu();
    expect(m.fake.callsOf('project_commands')).toEqual([{ projectId: 1 }]);
    await userEvent.click(screen.getByRole('menuitem', { name: /serve/ }));
    await flush();
    expect(menu()).toBeNull();
    expect(m.fake.callsOf('sessions_create')).toEqual([
      { session: expect.objectContaining({ kind: 'command', command: 'php artisan serve' }) },
    ]);
  });

  it.each([
    { how: 'Escape', dismiss: () => userEvent.keyboard('{Escape}') },
    { how: 'a press outside', dismiss: () => userEvent.click(document.body) },
  ])('closes on $how without opening anything', async ({ dismiss }) => {
    render(<Bar />);
    await openMenu();
    expect(menu()).not.toBeNull();
    await dismiss();
    expect(menu()).toBeNull();
    expect(m.fake.callsOf('sessions_create')).toEqual([]);
  });
});
