import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { workspace } from '../../test/fixtures';
import { menuLines } from '../../test/menuLines';
import { freshModules } from '../../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  m = await freshModules();
});
afterEach(cleanup);

it('the header buttons and the menus under them', async () => {
  const { WorkspaceHeaderActions } = await import('./WorkspaceHeaderActions');
  const { useContextMenu } = await import('../../stores/contextMenu');
  m.settings.setState({ openers: [{ name: 'Code', path: '/usr/share/applications/code.desktop' }], values: {} });
  const ws = workspace({
    urls: [
      { name: 'web', url: 'https://a.test/' },
      { name: '', url: 'http://b.test' },
    ],
  });
  render(<WorkspaceHeaderActions workspace={ws} />);
  expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual([
    'Preview',
    '▾',
    'Open in Code',
    '▾',
    'Finish (Pull request)…',
    '▾',
    '⋯',
  ]);
  const menu = (name: string) => {
    act(() => fireEvent.click(screen.getByRole('button', { name })));
    const entries = useContextMenu.getState().entries ?? [];
    expect(useContextMenu.getState().anchor.align).toBe('end');
    return menuLines(entries);
  };
  expect(menu('Other preview URLs')).toEqual(['a.test [web]', 'b.test']);
  expect(menu('Open in another app')).toEqual(['Code [default]', 'File manager', '---', 'Other app…', 'Configure…']);
  expect(menu('Other ways to finish')).toEqual(['Finish (Merge)…', '---', 'Finish (Abandon)… !']);
  expect(menu('More actions')).toEqual([
    'Copy path',
    'Show in file manager',
    'Rename workspace…',
    '---',
    'Commit…',
    'Commit and push…',
    'Push to origin/feat/x',
    'Open PR…',
    '---',
    'Archive',
    '---',
    'Destroy !',
  ]);
});
