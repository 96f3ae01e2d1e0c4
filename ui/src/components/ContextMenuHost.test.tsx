import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { showContextMenu, useContextMenu, type MenuEntry } from '../stores/contextMenu';
import { ContextMenuHost } from './ContextMenuHost';

function menu(actions: Record<string, () => void>): MenuEntry[] {
  return [
    { text: 'One', action: actions.one! },
    { text: 'Off', enabled: false, action: actions.off! },
    'separator',
    { text: 'More', items: [{ text: 'Deep', action: actions.deep! }] },
  ];
}

afterEach(() => {
  cleanup();
  useContextMenu.getState().close();
});

describe('context menu host', () => {
  it('runs a chosen item once and closes; a disabled item does nothing', () => {
    const actions = { one: vi.fn(), off: vi.fn(), deep: vi.fn() };
    render(<ContextMenuHost />);
    act(() => void showContextMenu(menu(actions), { clientX: 10, clientY: 20 }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Off' }));
    expect(actions.off).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('menuitem', { name: 'One' }));
    expect(actions.one).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('walks the menu and its submenu with the keyboard, skipping disabled entries', async () => {
    const actions = { one: vi.fn(), off: vi.fn(), deep: vi.fn() };
    render(<ContextMenuHost />);
    act(() => void showContextMenu(menu(actions), { clientX: 10, clientY: 20 }));
    expect(document.activeElement).toBe(screen.getByRole('menu'));
    await userEvent.keyboard('{ArrowDown}{ArrowDown}');
    expect(document.activeElement?.textContent).toContain('More');
    await userEvent.keyboard('{ArrowRight}');
    expect(screen.getAllByRole('menu')).toHaveLength(2);
    expect(document.activeElement?.textContent).toBe('Deep');
    await userEvent.keyboard('{Escape}');
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    expect(document.activeElement?.textContent).toContain('More');
    await userEvent.keyboard('{ArrowRight}{Enter}');
    expect(actions.deep).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('a new menu replaces the open one; Escape, Tab and a press outside close it, focus elsewhere does not', async () => {
    render(
      <>
        <button type="button">Elsewhere</button>
        <ContextMenuHost />
      </>,
    );
    act(() => void showContextMenu([{ text: 'First', action: () => {} }]));
    act(() => void showContextMenu([{ text: 'Second', action: () => {} }]));
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    expect(screen.queryByText('First')).toBeNull();
    act(() => screen.getByRole('button', { name: 'Elsewhere' }).focus());
    expect(screen.getByRole('menu')).toBeTruthy();
    act(() => screen.getByRole('menu').focus());
    fireEvent.keyDown(screen.getByRole('menu'), { key: 'Escape' });
    expect(useContextMenu.getState().entries).toBeNull();
    act(() => void showContextMenu([{ text: 'Third', action: () => {} }]));
    await userEvent.keyboard('{Tab}');
    expect(screen.queryByRole('menu')).toBeNull();
    act(() => void showContextMenu([{ text: 'Fourth', action: () => {} }]));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('Escape gives the keyboard back to the button the menu opened under', async () => {
    render(
      <>
        <button type="button" onClick={(e) => void showContextMenu([{ text: 'Commit…', action: () => {} }], e.currentTarget)}>
          More actions
        </button>
        <ContextMenuHost />
      </>,
    );
    await userEvent.click(screen.getByRole('button', { name: 'More actions' }));
    expect(screen.getByRole('menu')).toBeTruthy();
    await userEvent.keyboard('{Escape}');
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'More actions' }));
  });
});
