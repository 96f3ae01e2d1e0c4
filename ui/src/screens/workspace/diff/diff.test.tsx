import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DiffEntry, DiffScope, FileDiff } from '../../../bridge';
import { session, workspace } from '../../../test/fixtures';
import { deferred, flush, freshModules, type Deferred } from '../../../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  m = await freshModules();
});
afterEach(cleanup);

const entry = (path: string, over: Partial<DiffEntry> = {}): DiffEntry => ({
  path,
  old_path: null,
  status: 'modified',
  additions: 1,
  deletions: 1,
  binary: false,
  ...over,
});
const fileDiff = (path: string): FileDiff => ({
  path,
  old_path: null,
  patch: '',
  old_content: '',
  new_content: '',
  binary: false,
  too_large: false,
});

describe('loading the list and the shown file', () => {
  const path = '/src/app-feat-x';
  let lists: Map<string, Deferred<DiffEntry[]>[]>;
  let files: Deferred<FileDiff>[];
  beforeEach(() => {
    lists = new Map();
    files = [];
    m.fake
      .handle('diff_commits', () => [])
      .handle('diff_watch', () => null)
      .handle('diff_unwatch', () => null)
      .handle('diff_list', ({ scope }) => {
        const d = deferred<DiffEntry[]>();
        const key = scope.kind;
        lists.set(key, [...(lists.get(key) ?? []), d]);
        return d.promise;
      })
      .handle('diff_file', () => {
        const d = deferred<FileDiff>();
        files.push(d);
        return d.promise;
      });
  });

  async function mount(scope: DiffScope) {
    const { useDiffData } = await import('./useDiffData');
    return renderHook(({ s }) => useDiffData(path, 'main', s, () => {}), { initialProps: { s: scope } });
  }

  it('drops answers of superseded loads: the last file selected is shown whatever answers last', async () => {
    const view = await mount({ kind: 'head' });
    await act(async () => lists.get('head')![0]!.resolve([entry('a.ts'), entry('b.ts')]));
    expect(view.result.current.selected).toBe('a.ts');
    act(() => view.result.current.select('b.ts'));
    expect(m.fake.callsOf('diff_file').map((c) => c.file)).toEqual(['a.ts', 'b.ts']);
    expect(view.result.current.loading).toBe(true);
    await act(async () => files[1]!.resolve(fileDiff('b.ts')));
    expect(view.result.current.loading).toBe(false);
    await act(async () => files[0]!.resolve(fileDiff('a.ts')));
    expect(view.result.current.file?.path).toBe('b.ts');
    expect(view.result.current.loading).toBe(false);
  });

  it('a failure of a superseded load leaves the later answer and no error', async () => {
    const view = await mount({ kind: 'head' });
    await act(async () => lists.get('head')![0]!.resolve([entry('a.ts'), entry('b.ts')]));
    act(() => view.result.current.select('b.ts'));
    await act(async () => files[1]!.resolve(fileDiff('b.ts')));
    await act(async () => files[0]!.reject({ kind: 'git', message: 'slow and failed' }));
    expect(view.result.current.error).toBeNull();
    expect(view.result.current.file?.path).toBe('b.ts');
  });

  it('a list of an earlier scope answering late is dropped', async () => {
    const view = await mount({ kind: 'head' });
    view.rerender({ s: { kind: 'base', base: 'main' } });
    await act(async () => lists.get('base')![0]!.resolve([entry('base-only.ts')]));
    await act(async () => lists.get('head')![0]!.resolve([entry('head-only.ts')]));
    expect(view.result.current.entries.map((e) => e.path)).toEqual(['base-only.ts']);
    expect(view.result.current.selected).toBe('base-only.ts');
  });

  it('a change event for the worktree reloads the list and the file; keeps the selection', async () => {
    const view = await mount({ kind: 'head' });
    await act(async () => lists.get('head')![0]!.resolve([entry('a.ts'), entry('b.ts')]));
    act(() => view.result.current.select('b.ts'));
    await act(async () => m.fake.emit('diff-changed', { path: '/elsewhere' }));
    expect(lists.get('head')).toHaveLength(1);
    await act(async () => m.fake.emit('diff-changed', { path }));
    await act(async () => lists.get('head')![1]!.resolve([entry('a.ts'), entry('b.ts', { additions: 5 })]));
    expect(view.result.current.selected).toBe('b.ts');
    expect(m.fake.callsOf('diff_file').map((c) => c.file)).toEqual(['a.ts', 'b.ts', 'b.ts']);
    view.unmount();
    await flush();
    expect(m.fake.callsOf('diff_unwatch')).toEqual([{ path }]);
    expect(m.fake.listenerCount('diff-changed')).toBe(0);
  });

  it('a refresh keeps the objects of unchanged entries; the shown file reloads with every list answer', async () => {
    const view = await mount({ kind: 'head' });
    await act(async () => lists.get('head')![0]!.resolve([entry('a.ts'), entry('b.ts')]));
    await act(async () => files[0]!.resolve(fileDiff('a.ts')));
    const first = view.result.current.entries;
    const fileLoads = () => m.fake.callsOf('diff_file').length;

    // All alike: the same list; the shown file still reloads, its text may have changed.
    act(() => view.result.current.refresh());
    await act(async () => lists.get('head')![1]!.resolve([entry('a.ts'), entry('b.ts')]));
    expect(view.result.current.entries).toBe(first);
    expect(fileLoads()).toBe(2);
    expect(view.result.current.loading).toBe(true);
    await act(async () => files[1]!.resolve(fileDiff('a.ts')));
    expect(view.result.current.loading).toBe(false);

    // b.ts changed and c.ts came: a.ts keeps its object, the shown file reloads once.
    act(() => view.result.current.refresh());
    await act(async () => lists.get('head')![2]!.resolve([entry('a.ts'), entry('b.ts', { additions: 4 }), entry('c.ts')]));
    const [a, b, c] = view.result.current.entries;
    expect(a).toBe(first[0]);
    expect(b).not.toBe(first[1]);
    expect(b?.additions).toBe(4);
    expect(c?.path).toBe('c.ts');
    expect(view.result.current.entry).toBe(first[0]);
    expect(m.fake.callsOf('diff_file').map((call) => call.file)).toEqual(['a.ts', 'a.ts', 'a.ts']);
  });

  it('a long list is matched with the one before in slices, and a scope changed meanwhile drops it', async () => {
    const long = (changed: number) =>
      Array.from({ length: 3000 }, (_, i) => entry(`src/m${Math.floor(i / 200)}/f${i}.ts`, { additions: i === changed ? 9 : 1 }));
    const view = await mount({ kind: 'head' });
    await act(async () => lists.get('head')![0]!.resolve(long(-1)));
    await waitFor(() => expect(view.result.current.entries).toHaveLength(3000));
    const first = view.result.current.entries;
    act(() => view.result.current.refresh());
    await act(async () => lists.get('head')![1]!.resolve(long(5)));
    await waitFor(() => expect(view.result.current.entries).not.toBe(first));
    expect(view.result.current.entries).toEqual(long(5));
    expect(view.result.current.entries.filter((e, i) => e !== first[i]).map((e) => e.path)).toEqual(['src/m0/f5.ts']);

    act(() => view.result.current.refresh());
    await act(async () => {
      lists.get('head')![2]!.resolve(long(7));
      view.rerender({ s: { kind: 'base', base: 'main' } });
    });
    await act(async () => lists.get('base')![0]!.resolve([entry('base-only.ts')]));
    await waitFor(() => expect(view.result.current.entries.map((e) => e.path)).toEqual(['base-only.ts']));
    // The head list's slices, had they gone on, would have ended by now.
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(view.result.current.entries.map((e) => e.path)).toEqual(['base-only.ts']);
  });

  it('a burst of change events while the list loads asks for one more list after it, never two at once', async () => {
    const view = await mount({ kind: 'head' });
    await act(async () => {
      for (let i = 0; i < 5; i++) m.fake.emit('diff-changed', { path });
    });
    expect(lists.get('head')).toHaveLength(1);
    await act(async () => lists.get('head')![0]!.resolve([entry('a.ts')]));
    expect(lists.get('head')).toHaveLength(2);
    await act(async () => {
      m.fake.emit('diff-changed', { path });
      view.result.current.refresh();
    });
    expect(lists.get('head')).toHaveLength(2);
    await act(async () => lists.get('head')![1]!.resolve([entry('a.ts'), entry('b.ts')]));
    expect(lists.get('head')).toHaveLength(3);
    await act(async () => lists.get('head')![2]!.reject({ kind: 'git', message: 'index.lock exists' }));
    await act(async () => m.fake.emit('diff-changed', { path }));
    expect(lists.get('head')).toHaveLength(4);
    await act(async () => lists.get('head')![3]!.resolve([entry('a.ts'), entry('b.ts'), entry('c.ts')]));
    // The list ends as the last answer gives it: the one asked after the last change.
    expect(view.result.current.entries.map((e) => e.path)).toEqual(['a.ts', 'b.ts', 'c.ts']);
    expect(view.result.current.error).toBeNull();
    await flush();
    expect(lists.get('head')).toHaveLength(4);
    // One asked for while a load runs is not asked for once the panel has gone.
    await act(async () => m.fake.emit('diff-changed', { path }));
    await act(async () => m.fake.emit('diff-changed', { path }));
    view.unmount();
    await act(async () => lists.get('head')![4]!.resolve([]));
    expect(lists.get('head')).toHaveLength(5);
  });

  it('a failed list shows its message and keeps the rows it had', async () => {
    const view = await mount({ kind: 'head' });
    await act(async () => lists.get('head')![0]!.resolve([entry('a.ts')]));
    act(() => view.result.current.refresh());
    await act(async () => lists.get('head')![1]!.reject({ kind: 'git', message: 'not a git repository' }));
    expect(view.result.current.error).toBe('not a git repository');
    expect(view.result.current.entries.map((e) => e.path)).toEqual(['a.ts']);
  });
});

describe('sending review comments', () => {
  const ws = workspace({ id: 10 });
  async function withComments(n: number) {
    const store = (await import('../../../stores/reviewComments')).useReviewCommentsStore;
    for (let i = 1; i <= n; i++)
      store.getState().add(10, { file: 'a.ts', side: 'new', line: i, excerpt: `line\u001b${i}`, text: `fix ${i}` });
    return store;
  }
  const toasts = () => m.toasts.useToastStore.getState().toasts.map((t) => [t.title, t.detail]);

  it('types the prompt into the first live agent tab in one write ending in a carriage return', async () => {
    m.sessions.useSessionsStore.setState({
      byWorkspace: {
        10: [session({ id: 1, kind: 'agent' }), session({ id: 2, kind: 'shell' }), session({ id: 3, kind: 'agent' })],
      },
      activeByWorkspace: { 10: 2 },
      exited: { 1: 0 },
    });
    m.fake.handle('pty_write', () => null).handle('sessions_touch', () => null);
    const store = await withComments(2);
    const { sendReviewToAgent } = await import('../../../flows/review');
    const { reviewPrompt } = await import('../../../lib/review');
    const sent = store.getState().byWorkspace[10]!;
    await sendReviewToAgent(ws, sent);
    const writes = m.fake.callsOf('pty_write');
    expect(writes).toEqual([{ id: '3', data: `${reviewPrompt(sent)}\r` }]);
    expect(writes[0]!.data).not.toContain('\u001b');
    const s = m.sessions.useSessionsStore.getState();
    expect(s.activeByWorkspace[10]).toBe(3);
    expect(s.focusRequest?.sessionId).toBe(3);
    expect(store.getState().byWorkspace[10] ?? []).toEqual([]);
    expect(toasts()).toEqual([['Sent to the agent', '2 comments']]);
  });

  it('without a live agent tab opens one with the prompt as its first prompt, with the default agent', async () => {
    m.sessions.useSessionsStore.setState({ byWorkspace: { 10: [session({ id: 1, kind: 'agent' })] }, exited: { 1: 1 } });
    m.settings.setState({ values: { default_agent: 'codex' } });
    m.fake.handle('sessions_create', ({ session: s }) => session({ ...s, id: 7, agent: s.agent }));
    const store = await withComments(1);
    const { sendReviewToAgent } = await import('../../../flows/review');
    const { reviewPrompt } = await import('../../../lib/review');
    const sent = store.getState().byWorkspace[10]!;
    await sendReviewToAgent(ws, sent);
    expect(m.fake.callsOf('pty_write')).toEqual([]);
    expect(m.fake.callsOf('sessions_create')[0]!.session).toMatchObject({
      workspace_id: 10,
      kind: 'agent',
      cwd: ws.path,
      agent: 'codex',
      initial_prompt: reviewPrompt(sent),
    });
    expect(m.sessions.useSessionsStore.getState().activeByWorkspace[10]).toBe(7);
    expect(toasts()).toEqual([['Sent to the agent', '1 comment']]);
  });

  it('a failure keeps the comments and says why', async () => {
    m.sessions.useSessionsStore.setState({ byWorkspace: { 10: [session({ id: 3, kind: 'agent' })] } });
    m.fake.handle('sessions_touch', () => null).handle('pty_write', () => {
      throw { kind: 'pty', message: 'no such terminal' };
    });
    const store = await withComments(2);
    const { sendReviewToAgent } = await import('../../../flows/review');
    await sendReviewToAgent(ws, store.getState().byWorkspace[10]!);
    expect(store.getState().byWorkspace[10]).toHaveLength(2);
    expect(toasts()).toEqual([['Cannot reach the agent', 'no such terminal']]);
  });

  it('loads the tabs of a workspace not looked at yet', async () => {
    m.fake
      .handle('sessions_list', () => [session({ id: 4, kind: 'agent' })])
      .handle('pty_list', () => [])
      .handle('sessions_touch', () => null)
      .handle('pty_write', () => null);
    const store = await withComments(1);
    const { sendReviewToAgent } = await import('../../../flows/review');
    await sendReviewToAgent(ws, store.getState().byWorkspace[10]!);
    expect(m.fake.callsOf('pty_write').map((w) => w.id)).toEqual(['4']);
  });
});

describe('file tree keyboard', () => {
  // The tree as the panel holds it: selection and folding applied, calls recorded.
  async function tree(paths: string[], first: string | null, shut: string[] = []) {
    const { DiffFileTree } = await import('./DiffFileTree');
    const { diffTreeRows } = await import('../../../lib/diff');
    const { useState } = await import('react');
    const selected: string[] = [];
    const toggled: string[] = [];
    let setCurrent: (p: string | null) => void = () => {};
    function Tree() {
      const [current, set] = useState(first);
      const [collapsed, setCollapsed] = useState(new Set(shut));
      setCurrent = set;
      return (
        <DiffFileTree
          rows={diffTreeRows(paths.map((p) => entry(p)), collapsed)}
          current={current}
          onSelect={(p) => {
            selected.push(p);
            set(p);
          }}
          onToggle={(f) => {
            toggled.push(f);
            setCollapsed((c) => {
              const next = new Set(c);
              if (!next.delete(f)) next.add(f);
              return next;
            });
          }}
        />
      );
    }
    render(<Tree />);
    return { selected, toggled, select: (p: string | null) => act(() => setCurrent(p)) };
  }
  const row = (name: string) => screen.getByText(name).closest('[role=treeitem]') as HTMLElement;
  const key = (name: string, k: string) => fireEvent.keyDown(row(name), { key: k });
  const tabStops = () => screen.getAllByRole('treeitem').filter((r) => r.tabIndex === 0);

  it('one tab stop: the selected file, else the first row', async () => {
    const t = await tree(['a/x.ts', 'b.ts'], null);
    expect(tabStops()).toEqual([row('a')]);
    t.select('b.ts');
    expect(tabStops()).toEqual([row('b.ts')]);
  });

  it('arrows, Home and End move the selection over file rows only, clamped; no move to the same file', async () => {
    const t = await tree(['a/x.ts', 'a/y.ts', 'b.ts'], 'a/x.ts');
    key('x.ts', 'ArrowDown');
    key('y.ts', 'ArrowDown');
    key('b.ts', 'ArrowDown');
    key('b.ts', 'Home');
    key('x.ts', 'ArrowUp');
    key('x.ts', 'End');
    key('a', 'ArrowUp');
    expect(t.selected).toEqual(['a/y.ts', 'b.ts', 'a/x.ts', 'b.ts', 'a/x.ts']);
  });

  it('Left and Right fold folders, or move the focus to the parent and the next row', async () => {
    const t = await tree(['a/x.ts', 'c/z.ts'], 'a/x.ts', ['c']);
    row('x.ts').focus();
    key('x.ts', 'ArrowLeft');
    expect(document.activeElement).toBe(row('a'));
    key('a', 'ArrowLeft');
    expect(screen.queryByText('x.ts')).toBeNull();
    expect(row('a').textContent).toContain('1');
    key('a', 'ArrowLeft');
    expect(document.activeElement).toBe(row('a'));
    key('a', 'ArrowRight');
    key('a', 'ArrowRight');
    expect(document.activeElement).toBe(row('x.ts'));
    key('x.ts', 'ArrowRight');
    expect(document.activeElement).toBe(row('c'));
    key('c', 'ArrowRight');
    expect(t.toggled).toEqual(['a', 'a', 'c']);
    expect(row('z.ts')).toBeTruthy();
  });

  it('the focus follows the selection while it is inside the list', async () => {
    const t = await tree(['a.ts', 'b.ts'], 'a.ts');
    row('a.ts').focus();
    t.select('b.ts');
    expect(document.activeElement).toBe(row('b.ts'));
    (document.activeElement as HTMLElement).blur();
    t.select('a.ts');
    expect(document.activeElement).toBe(document.body);
  });
});

describe('the windowed diff', () => {
  // An added file of `n` lines in a scroller 400 px tall scrolled to `top`.
  async function lines(n: number) {
    const { DiffLines } = await import('./DiffLines');
    const { TooltipProvider } = await import('../../../components/Tooltip');
    const { createRef } = await import('react');
    const text = Array.from({ length: n }, (_, i) => `let v${i} = ${i};`);
    const file: FileDiff = {
      ...fileDiff('a.ts'),
      patch: `@@ -0,0 +1,${n} @@\n${text.map((t) => `+${t}`).join('\n')}\n`,
      new_content: `${text.join('\n')}\n`,
    };
    const scroller = createRef<HTMLDivElement>();
    const onComment = vi.fn();
    let top = 0;
    // The panel's scroller is in the page before a file's diff is drawn in it.
    const panel = (diff: boolean) => (
      <TooltipProvider>
        <div ref={scroller}>
          {diff ? <DiffLines file={file} mode="unified" dark={false} comments={[]} scroller={scroller} onComment={onComment} /> : null}
        </div>
      </TooltipProvider>
    );
    const view = render(panel(false));
    const el = scroller.current as HTMLDivElement;
    Object.defineProperty(el, 'clientHeight', { get: () => 400 });
    Object.defineProperty(el, 'scrollTop', { get: () => top, set: (v: number) => (top = v) });
    view.rerender(panel(true));
    // Synchronous, as a frame is: the idle work a scroll leaves is not run inside it.
    const scrollTo = (at: number) => {
      act(() => {
        top = at;
        el.dispatchEvent(new Event('scroll'));
      });
    };
    const drawn = () => [...view.container.querySelectorAll('[data-line-kind]')].map((r) => r.textContent?.match(/let v(\d+)/)?.[1]);
    return { scrollTo, drawn, onComment, view };
  }

  it('a scroll draws only the rows it brings into view, plain; idle time colours them and draws a margin; the + opens the form and keeps it while out of view', async () => {
    const d = await lines(5000);
    const keywords = () => d.view.container.querySelectorAll('.hljs-keyword').length;
    // Row 0 is the hunk header; line k of the file is row k at 20 px each. The jump draws the
    // view's 20 rows and nothing else, and colours none of them within its frame.
    d.scrollTo(50_000);
    expect([d.drawn()[0], d.drawn().length, keywords()]).toEqual([String(2500 - 1), 20, 0]);
    // Then, out of the frame: the view's rows coloured, 3 rows behind the way down and 12 ahead.
    await waitFor(() => expect([d.drawn()[0], d.drawn().length]).toEqual([String(2500 - 1 - 3), 35]));
    expect(keywords()).toBeGreaterThanOrEqual(35);
    // A step inside those draws nothing new; one past them keeps the drawn rows near the view
    // and adds the two it brings in.
    d.scrollTo(50_000 + 40);
    expect(d.drawn()[0]).toBe(String(2500 - 1 - 3));
    d.scrollTo(50_000 + 300);
    expect([d.drawn()[0], d.drawn().length]).toEqual([String(2503 - 1), 32]);
    d.scrollTo(50_000 + 40);
    const line = (text: string) => [...d.view.container.querySelectorAll('[data-line-kind]')].find((r) => r.textContent?.includes(text));
    await waitFor(() => expect(line('let v2501 =')?.querySelector('.hljs-keyword')).toBeTruthy());

    // Only the line under the pointer carries its "+".
    expect(screen.queryByRole('button', { name: 'Comment on line 2502' })).toBeNull();
    fireEvent.mouseOver(line('let v2501 =')?.querySelector('.hljs-keyword') as Element);
    expect(screen.getAllByRole('button', { name: /^Comment on line/ })).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Comment on line 2502' }));
    const field = screen.getByPlaceholderText('Comment for the agent…') as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: 'why?' } });
    d.scrollTo(0);
    expect(d.drawn()).not.toContain('2501');
    expect(screen.getByPlaceholderText('Comment for the agent…')).toBe(field);
    fireEvent.click(screen.getByRole('button', { name: 'Add comment' }));
    expect(d.onComment).toHaveBeenCalledWith({ side: 'new', line: 2502, excerpt: 'let v2501 = 2501;', text: 'why?' });
  });
});

// A file's diff drawn split, in a scroller that is in the page before it, as the panel's is.
async function drawnSplit(file: FileDiff) {
  const { DiffLines } = await import('./DiffLines');
  const { createRef } = await import('react');
  const scroller = createRef<HTMLDivElement>();
  const view = render(<div ref={scroller} />);
  view.rerender(
    <div ref={scroller}>
      <DiffLines file={file} mode="split" dark={false} comments={[]} scroller={scroller} onComment={() => {}} />
    </div>,
  );
  return view;
}

describe('the lines between hunks', () => {
  it('are counted on the header after them and shown on demand, when both files are known', async () => {
    const old = Array.from({ length: 20 }, (_, i) => `a${i + 1}`);
    const neu = old.map((l) => (l === 'a15' ? 'b15' : l));
    const file: FileDiff = {
      ...fileDiff('a.txt'),
      patch: '@@ -12,7 +12,7 @@\n a12\n a13\n a14\n-a15\n+b15\n a16\n a17\n a18\n',
      old_content: `${old.join('\n')}\n`,
      new_content: `${neu.join('\n')}\n`,
    };
    const view = await drawnSplit(file);
    const texts = () => [...view.container.querySelectorAll('[data-half=new]')].map((h) => h.textContent?.replace(/^\d+./, ''));
    expect(texts()[0]).toBe('a12');
    fireEvent.click(screen.getByRole('button', { name: 'Show 11 hidden lines' }));
    expect(texts().slice(0, 2)).toEqual(['a1', 'a2']);
    fireEvent.click(screen.getByRole('button', { name: 'Show 2 hidden lines' }));
    expect(texts().at(-1)).toBe('a20');
    expect(screen.queryByRole('button', { name: /hidden line/ })).toBeNull();
  });
});

describe('the split view', () => {
  it("colours each half's line with its own side's colours: a context line numbered apart on the two sides", async () => {
    const old = Array.from({ length: 6 }, (_, i) => `let a${i + 1} = ${i + 1};`);
    const file: FileDiff = {
      ...fileDiff('a.ts'),
      patch: `@@ -1,6 +1,4 @@\n-${old[0]}\n-${old[1]}\n ${old[2]}\n ${old[3]}\n ${old[4]}\n ${old[5]}\n`,
      old_content: `${old.join('\n')}\n`,
      new_content: `${old.slice(2).join('\n')}\n`,
    };
    const view = await drawnSplit(file);
    const half = (side: string) =>
      [...view.container.querySelectorAll(`[data-half=${side}]`)].map((h) => (h.lastElementChild as HTMLElement | null)?.textContent ?? '');
    await waitFor(() => expect(view.container.querySelectorAll('[data-half=old] .hljs-keyword')).toHaveLength(6));
    expect(half('old')).toEqual(old);
    expect(half('new')).toEqual(['', '', ...old.slice(2)]);
  });
});

describe('comment form', () => {
  async function form() {
    const { ReviewCommentForm } = await import('./ReviewCommentForm');
    const { TooltipProvider } = await import('../../../components/Tooltip');
    const onSave = vi.fn();
    const onClose = vi.fn();
    render(
      <TooltipProvider>
        <ReviewCommentForm onSave={onSave} onClose={onClose} />
      </TooltipProvider>,
    );
    return { onSave, onClose, field: screen.getByPlaceholderText('Comment for the agent…') };
  }

  it('is focused; Add comment waits for a text that is not blank', async () => {
    const { field, onSave } = await form();
    expect(document.activeElement).toBe(field);
    const add = screen.getByRole('button', { name: 'Add comment' });
    fireEvent.change(field, { target: { value: '  \n ' } });
    expect(add).toHaveProperty('disabled', true);
    fireEvent.keyDown(field, { key: 'Enter', code: 'Enter', ctrlKey: true });
    expect(onSave).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: ' keep\n as typed ' } });
    fireEvent.click(add);
    expect(onSave).toHaveBeenCalledWith(' keep\n as typed ');
  });

  it.each([
    { name: 'Ctrl+Enter', key: { key: 'Enter', code: 'Enter', ctrlKey: true } },
    { name: 'Meta+Enter', key: { key: 'Enter', code: 'Enter', metaKey: true } },
  ])('$name submits', async ({ key }) => {
    const { field, onSave, onClose } = await form();
    fireEvent.change(field, { target: { value: 'why?' } });
    fireEvent.keyDown(field, key);
    expect(onSave).toHaveBeenCalledWith('why?');
    expect(onClose).not.toHaveBeenCalled();
  });

  it('Escape and Cancel close without saving; keys stay in the form', async () => {
    const { field, onSave, onClose } = await form();
    const outside = vi.fn();
    document.addEventListener('keydown', outside);
    fireEvent.change(field, { target: { value: 'draft' } });
    fireEvent.keyDown(field, { key: 'Escape', code: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    document.removeEventListener('keydown', outside);
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(onSave).not.toHaveBeenCalled();
    expect(outside).not.toHaveBeenCalled();
    await waitFor(() => expect(field.isConnected).toBe(true));
  });
});

describe('the panel', () => {
  async function panel(
    entries: DiffEntry[],
    diffFile: (args: { file: string }) => FileDiff | Promise<FileDiff> = ({ file }) => ({ ...fileDiff(file), binary: true }),
  ) {
    m.fake
      .handle('diff_commits', () => [{ sha: 'abc1234567', subject: 'Add things', age: '2 hours ago' }])
      .handle('diff_watch', () => null)
      .handle('diff_unwatch', () => null)
      .handle('diff_list', () => entries)
      .handle('diff_file', diffFile);
    const { default: DiffPanel } = await import('./DiffPanel');
    const { TooltipProvider } = await import('../../../components/Tooltip');
    render(
      <TooltipProvider>
        <DiffPanel workspace={workspace({ id: 10, base: 'develop' })} />
      </TooltipProvider>,
    );
    await act(flush);
  }
  const row = (name: string) => screen.getByText(name).closest('[role=treeitem]') as HTMLElement;

  it('with no changes says so, and offers the base scope first in head scope', async () => {
    await panel([]);
    expect(screen.getByText('No changes')).toBeTruthy();
    expect(screen.getByText('Select a file')).toBeTruthy();
    const options = [...(screen.getByLabelText('Compare') as HTMLSelectElement).options].map((o) => [o.value, o.text]);
    expect(options).toEqual([
      ['base:develop', 'Working tree vs develop'],
      ['head', 'Working tree vs HEAD'],
      ['commit:abc1234567', 'abc1234 Add things · 2 hours ago'],
    ]);
    expect((screen.getByLabelText('Compare') as HTMLSelectElement).value).toBe('head');
  });

  it("a comment's jump opens the folders above its file; a file gone from the list shows Select a file", async () => {
    await panel([entry('a/b/deep.ts'), entry('top.ts')]);
    await waitFor(() => expect(screen.getByText('Binary file')).toBeTruthy());
    fireEvent.click(row('b'));
    fireEvent.click(row('a'));
    expect(screen.queryByText('deep.ts')).toBeNull();
    const { useReviewCommentsStore } = await import('../../../stores/reviewComments');
    act(() => {
      const store = useReviewCommentsStore.getState();
      store.add(10, { file: 'a/b/deep.ts', side: 'new', line: 2, excerpt: '', text: 'here' });
      store.add(10, { file: 'gone.ts', side: 'old', line: 1, excerpt: '', text: 'there' });
    });
    fireEvent.click(screen.getByText('a/b/deep.ts:2'));
    expect(row('deep.ts').getAttribute('aria-selected')).toBe('true');
    fireEvent.click(screen.getByText('gone.ts:1'));
    expect(screen.getByText('Select a file')).toBeTruthy();
    fireEvent.click(screen.getAllByLabelText('Remove comment')[1]!);
    expect(screen.queryByText('gone.ts:1')).toBeNull();
  });

  it('keeps a scope picked while another answer is drawn before its change event', async () => {
    const file = deferred<FileDiff>();
    await panel([entry('a.ts')], () => file.promise);
    const select = screen.getByLabelText('Compare') as HTMLSelectElement;
    select.value = 'base:develop';
    await act(async () => file.resolve({ ...fileDiff('a.ts'), binary: true }));
    expect(screen.getByText('Binary file')).toBeTruthy();
    fireEvent.change(select);
    expect(select.value).toBe('base:develop');
    expect(m.fake.callsOf('diff_list').map((c) => c.scope)).toEqual([{ kind: 'head' }, { kind: 'base', base: 'develop' }]);
  });

  it('folds the side columns as the panel narrows, each opening over the diff until Escape, a press outside or a file chosen', async () => {
    // The row's width as the layout would give it, told to the panel as a resize would.
    let width = 926;
    const resized: (() => void)[] = [];
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(() => width);
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: () => void) {
          resized.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    const resize = (w: number) =>
      act(() => {
        width = w;
        resized.forEach((r) => r());
      });
    try {
      await panel([entry('src/a.ts'), entry('src/b.ts')]);
      const column = (panel: string) => document.querySelector(`[data-diff-column=${panel}]`) as HTMLElement;
      const folded = () => ['diff-files', 'diff-review'].filter((p) => column(p).hasAttribute('data-folded'));
      const send = () => screen.queryByRole('button', { name: 'Send to the agent' });
      expect(folded()).toEqual([]);
      expect(column('diff-review').style.width).toBe('260px');

      resize(820);
      expect(folded()).toEqual([]);
      expect(column('diff-review').style.width).toBe('220px');

      resize(626);
      expect(folded()).toEqual(['diff-review']);
      expect(send()).toBeNull();
      const openReview = screen.getByRole('button', { name: 'Show the review panel' });
      expect(openReview.textContent).toBe('Comments 0');
      fireEvent.click(openReview);
      expect(openReview.getAttribute('aria-expanded')).toBe('true');
      expect(send()).not.toBeNull();
      // The keyboard goes into the column, not onto its resize handle (whose focus shows its tooltip).
      expect(column('diff-review').contains(document.activeElement)).toBe(true);
      expect(document.activeElement?.getAttribute('role')).not.toBe('separator');
      fireEvent.keyDown(send()!, { key: 'Escape' });
      expect(send()).toBeNull();
      expect(document.activeElement).toBe(openReview);
      fireEvent.click(openReview);
      fireEvent.pointerDown(screen.getByRole('region', { name: /^Changes/ }));
      expect(send()).toBeNull();

      resize(326);
      expect(folded()).toEqual(['diff-files', 'diff-review']);
      fireEvent.click(screen.getByRole('button', { name: 'Show the file list' }));
      // A folder's row leaves the list open.
      fireEvent.click(row('src'));
      expect(screen.queryByText('b.ts')).toBeNull();
      fireEvent.click(row('src'));
      expect(screen.getByRole('button', { name: 'Show the file list' }).getAttribute('aria-expanded')).toBe('true');
      fireEvent.click(row('b.ts'));
      expect(screen.getByRole('button', { name: 'Show the file list' }).getAttribute('aria-expanded')).toBe('false');
      await waitFor(() => expect(screen.getByRole('region', { name: 'Changes of src/b.ts' })).toBeTruthy());

      // Wide again: the columns stand at their widths, none left open over the diff.
      fireEvent.click(screen.getByRole('button', { name: 'Show the file list' }));
      resize(926);
      expect(folded()).toEqual([]);
      expect(screen.queryByRole('button', { name: /^Show the/ })).toBeNull();
      expect(column('diff-files').style.width).toBe('240px');
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });
});
