import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { project, workspace } from '../test/fixtures';
import { freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let Palette: typeof import('./CommandPalette').default;
beforeEach(async () => {
  // What cmdk asks of the page that the tests' DOM lacks.
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  Element.prototype.scrollIntoView = () => {};
  m = await freshModules();
  Palette = (await import('./CommandPalette')).default;
  m.projects.setState({
    projects: [project({ id: 1, name: 'shop' })],
    workspaces: { 1: Array.from({ length: 80 }, (_, i) => workspace({ id: 100 + i, project_id: 1, branch: `feat/w${i}` })) },
  });
}, 60_000);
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
});
