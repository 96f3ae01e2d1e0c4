import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as Menu from '@radix-ui/react-dropdown-menu';
import { useState } from 'react';
import { project, session, workspace } from '../test/fixtures';
import { flush, freshModules, stubListDom } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let Palette: typeof import('./CommandPalette').default;
beforeEach(async () => {
  stubListDom();
  m = await freshModules();
  Palette = (await import('./CommandPalette')).default;
  m.projects.setState({
    projects: [project({ id: 1, name: 'shop' })],
    workspaces: { 1: Array.from({ length: 80 }, (_, i) => workspace({ id: 100 + i, project_id: 1, branch: `feat/w${i}` })) },
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const labels = () => [...document.querySelectorAll('[cmdk-item]')].map((e) => e.querySelector('span')!.textContent);
const selected = () => document.querySelector('[cmdk-item][aria-selected="true"] span')?.textContent;

describe('command palette', () => {
  it('mounts the head of the list, more as it scrolls, the best matches for a search, and Enter runs the first', () => {
    render(<Palette open onOpenChange={() => {}} onNewWorkspace={() => {}} />);
    expect(labels()).toHaveLength(30);
    expect(labels()[0]).toBe('feat/w0');
    const list = document.querySelector('[cmdk-list]')!;
    fireEvent.scroll(list);
    expect(labels()).toHaveLength(60);
    fireEvent.scroll(list);
    fireEvent.scroll(list);
    // All 80 workspaces and the four commands of the application.
    expect(labels()).toHaveLength(84);

    const input = document.querySelector<HTMLInputElement>('[cmdk-input]')!;
    fireEvent.change(input, { target: { value: 'w7' } });
    // "feat/w7" first, then w70–w79, then the looser matches.
    expect(labels().slice(0, 11)).toEqual(['feat/w7', ...Array.from({ length: 10 }, (_, i) => `feat/w7${i}`)]);
    expect(selected()).toBe('feat/w7');
    fireEvent.change(input, { target: { value: 'w79' } });
    expect(labels()[0]).toBe('feat/w79');
    fireEvent.change(input, { target: { value: 'zzz' } });
    expect(labels()).toEqual([]);
    expect(document.querySelector('[cmdk-empty]')?.textContent).toBe('No results');
    fireEvent.change(input, { target: { value: 'feat/w12' } });
    expect(selected()).toBe('feat/w12');
    act(() => void fireEvent.keyDown(input, { key: 'Enter' }));
    expect(m.projects.getState()).toMatchObject({ view: 'workspace', selectedId: 112 });
  });

  it('keeps Tab in its field and closes on Escape', () => {
    const changes: boolean[] = [];
    render(<Palette open onOpenChange={(open) => changes.push(open)} onNewWorkspace={() => {}} />);
    const input = document.querySelector<HTMLInputElement>('[cmdk-input]')!;
    expect(document.activeElement).toBe(input);
    expect(fireEvent.keyDown(input, { key: 'Tab' })).toBe(false);
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(changes).toEqual([false]);
  });

  // After the palette closes the active tab gets the keyboard, unless what the entry opened took it.
  it.each<[string, string, 'field' | 'sheet' | 'menu' | 'tab']>([
    ['a dialog', 'New workspace', 'field'],
    ['a sheet', 'Keyboard shortcuts', 'sheet'],
    ['a menu', 'New workspace', 'menu'],
    ['nothing', 'Open a project folder', 'tab'],
  ])('hands the keyboard on after an entry that opens %s', async (_what, label, holder) => {
    const { NewWorkspaceDialog } = await import('./NewWorkspaceDialog');
    const { ShortcutsSheet } = await import('./ShortcutsSheet');
    m.fake.handle('shell:dialog_open', () => null);
    m.projects.setState({ selectedId: 100, view: 'workspace' });
    m.sessions.useSessionsStore.setState({
      byWorkspace: { 100: [session({ id: 7, workspace_id: 100 })] },
      activeByWorkspace: { 100: 7 },
    });
    const { dialogs } = m;
    function Page() {
      const [open, setOpen] = useState(true);
      const [menu, setMenu] = useState(false);
      const newWorkspace = () => (holder === 'menu' ? setMenu(true) : dialogs.useNewWorkspaceDialog.getState().show(null));
      return (
        <>
          <Palette open={open} onOpenChange={setOpen} onNewWorkspace={newWorkspace} />
          <NewWorkspaceDialog />
          <ShortcutsSheet />
          <Menu.Root open={menu} onOpenChange={setMenu}>
            <Menu.Trigger>menu</Menu.Trigger>
            <Menu.Portal>
              <Menu.Content>
                <Menu.Item>item</Menu.Item>
              </Menu.Content>
            </Menu.Portal>
          </Menu.Root>
        </>
      );
    }
    render(<Page />);
    const input = document.querySelector<HTMLInputElement>('[cmdk-input]')!;
    fireEvent.change(input, { target: { value: label } });
    expect(selected()).toBe(label);
    act(() => void fireEvent.keyDown(input, { key: 'Enter' }));
    await act(flush);
    await act(flush);
    expect(document.querySelector('[cmdk-dialog]')).toBeNull();
    const focusRequest = m.sessions.useSessionsStore.getState().focusRequest;
    if (holder === 'tab') return expect(focusRequest).toMatchObject({ sessionId: 7 });
    expect(focusRequest).toBeNull();
    const within = { field: 'input[aria-label="Branch name"]', sheet: '[role="dialog"]', menu: '[role="menu"]' }[holder];
    expect(document.activeElement?.closest(within)).not.toBeNull();
  });
});
