import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  droppedPathsText,
  NOTICE_MS,
  onlyTerminalReplies,
  pickRenderer,
  ResizeQueue,
  OutputPacer,
} from '../../lib/terminal';
import { session as record } from '../../test/fixtures';
import { deferred, flush, freshModules, heldAnswers } from '../../test/testSupport';
import type { Emulator } from './connection';
import { untilTheTestsLimit } from '../../test/limits';
import { xtermEmulator, type XtermEmulator } from '../../test/xtermEmulator';

let m: Awaited<ReturnType<typeof freshModules>>;
let conn: typeof import('./connection');

class StandIn implements Emulator {
  cols = 80;
  rows = 24;
  written: (string | Uint8Array)[] = [];
  pasted: string[] = [];
  focused = 0;
  disposed = false;
  selection = '';
  keyHandler: (e: KeyboardEvent) => boolean = () => true;
  linkHandler: (text: string) => void = () => {};
  private data = new Set<(d: string, pasted?: boolean) => void>();
  private resize = new Set<(s: { cols: number; rows: number }) => void>();
  // With `holdParses`, a write is parsed only when the test says (parse).
  holdParses = false;
  private parses: (() => void)[] = [];
  write(data: string | Uint8Array, done?: () => void) {
    this.written.push(data);
    if (this.holdParses) this.parses.push(() => done?.());
    else done?.();
  }
  parse(count = Infinity) {
    for (; count > 0 && this.parses.length > 0; count--) this.parses.shift()!();
  }
  get unparsed() {
    return this.parses.length;
  }
  paste(text: string) {
    this.pasted.push(text);
  }
  focus() {
    this.focused++;
  }
  getSelection() {
    return this.selection;
  }
  onData(l: (d: string, pasted?: boolean) => void) {
    this.data.add(l);
    return { dispose: () => this.data.delete(l) };
  }
  onBinary() {
    return { dispose: () => {} };
  }
  onResize(l: (s: { cols: number; rows: number }) => void) {
    this.resize.add(l);
    return { dispose: () => this.resize.delete(l) };
  }
  setKeyHandler(h: (e: KeyboardEvent) => boolean) {
    this.keyHandler = h;
  }
  setLinkHandler(h: (text: string) => void) {
    this.linkHandler = h;
  }
  pastePrimary = new Set<() => void>();
  selected = new Set<(text: string) => void>();
  onPastePrimary(l: () => void) {
    this.pastePrimary.add(l);
    return { dispose: () => this.pastePrimary.delete(l) };
  }
  onSelected(l: (text: string) => void) {
    this.selected.add(l);
    return { dispose: () => this.selected.delete(l) };
  }
  looks: { fontSize: number; cursorStyle: string }[] = [];
  fits = 0;
  applyLook(look: { fontSize: number; cursorStyle: string }) {
    this.looks.push({ fontSize: look.fontSize, cursorStyle: look.cursorStyle });
  }
  fit() {
    this.fits++;
  }
  dispose() {
    this.disposed = true;
  }
  type(d: string, pasted = false) {
    for (const l of this.data) l(d, pasted);
  }
  resizeTo(cols: number, rows: number) {
    this.cols = cols;
    this.rows = rows;
    for (const l of this.resize) l({ cols, rows });
  }
}

const launch = { id: '7', cwd: '/w', cmd: '/bin/zsh', args: ['-i'] };
let term: StandIn;
// The terminals the core holds, as the fake core's spawn, list and attach see them.
let held: Set<string>;
const mount = (over: Partial<Parameters<typeof conn.mountTerminal>[0]> = {}) =>
  conn.mountTerminal({
    host: document.createElement('div'),
    session: launch,
    createEmulator: () => term,
    darkMode: { isDark: () => false, subscribe: () => () => {} },
    ...over,
  });
const names = () => m.fake.calls.map((c) => c.cmd);

beforeEach(async () => {
  m = await freshModules();
  conn = await import('./connection');
  term = new StandIn();
  held = new Set();
  for (const cmd of ['pty_write', 'pty_resize', 'pty_repaint', 'pty_detach'] as const) m.fake.handle(cmd, () => null);
  m.fake.handle('pty_spawn', ({ options }) => {
    held.add((options as { id: string }).id);
    return null;
  });
  m.fake.handle('pty_list', () => [...held].map((id) => ({ id, exit_code: null })));
  m.fake.handle('pty_attach', ({ id }) =>
    held.has(id as string) ? { shortened: false, replay: 0, unseen: 0 } : Promise.reject(`unknown pty \`${id}\``),
  );
});
afterEach(() => vi.useRealTimers());

describe('connecting', () => {
  it('spawns a terminal the core does not hold, at the fitted size with restore, and attaches', async () => {
    const onSpawned = vi.fn();
    const t = mount({ onSpawned });
    await t.connected;
    expect(names()).toEqual(['pty_attach', 'pty_spawn', 'pty_attach']);
    expect(m.fake.callsOf('pty_spawn')[0]).toEqual({
      options: { ...launch, cols: 80, rows: 24, restore: true, env: {} },
    });
    expect(onSpawned).toHaveBeenCalledTimes(1);
    expect(term.focused).toBe(1);
    const channel = (m.fake.callsOf('pty_attach')[1]!.channel as { __channel: number }).__channel;
    const chunk = new Uint8Array([104, 105]);
    m.fake.deliver(channel, [chunk]);
    expect(term.written).toEqual([chunk]);
  });

  it('attaches to a running terminal and nudges it to repaint: one column less, then the real size', async () => {
    vi.useFakeTimers();
    held.add('7');
    term.cols = 2;
    const onSpawned = vi.fn();
    await mount({ onSpawned }).connected;
    await vi.advanceTimersByTimeAsync(100);
    expect(names()).not.toContain('pty_spawn');
    expect(names()).not.toContain('pty_list');
    expect(onSpawned).not.toHaveBeenCalled();
    expect(m.fake.callsOf('pty_repaint')).toEqual([
      { id: '7', cols: 3, rows: 24 },
      { id: '7', cols: 2, rows: 24 },
    ]);
  });

  it('replays the screen first, then the scrollback behind a reset on a new channel that takes over', async () => {
    let attaches = 0;
    m.fake.handle('pty_attach', () => (++attaches === 1 ? { shortened: true, replay: 1, unseen: 0 } : { shortened: false, replay: 2, unseen: 0 }));
    await mount().connected;
    const [screen] = m.fake.callsOf('pty_attach') as { channel: { __channel: number } }[];
    expect(screen).toMatchObject({ id: '7', rows: 24, scrollback: 0 });
    const bytes = (...b: number[]) => new Uint8Array(b);
    await flush();
    expect(m.fake.callsOf('pty_attach')).toHaveLength(1); // not before the screen is drawn
    m.fake.deliver(screen!.channel.__channel, [bytes(97)]);
    await vi.waitFor(() => expect(m.fake.callsOf('pty_attach')).toHaveLength(2), untilTheTestsLimit);
    const full = m.fake.callsOf('pty_attach')[1] as { channel: { __channel: number } };
    expect(full).toMatchObject({ id: '7', rows: 24, scrollback: 10000 });
    m.fake.deliver(full.channel.__channel, [bytes(98, 99)]);
    m.fake.deliver(screen!.channel.__channel, [bytes(100)]);
    m.fake.deliver(full.channel.__channel, [bytes(101)]);
    const text = (w: string | Uint8Array) => (typeof w === 'string' ? w : new TextDecoder().decode(w));
    expect(term.written.map(text).filter((w) => w !== '')).toEqual(['a', '\x1bc\x1b[?2026h', 'bc', '\x1b[?2026l', 'e']);
    expect(names().filter((n) => n === 'pty_attach')).toHaveLength(2);
  });

  it('torn down before the attach answers: nothing spawned, the emulator disposed', async () => {
    const attach = deferred<never>();
    m.fake.handle('pty_attach', () => attach.promise);
    const t = mount();
    await flush();
    t.teardown();
    attach.reject('unknown pty `7`');
    await t.connected;
    expect(names()).toEqual(['pty_attach', 'pty_detach']);
    expect(term.disposed).toBe(true);
  });

  it('shows a failure as a red line', async () => {
    m.fake.handle('pty_spawn', () => Promise.reject({ kind: 'io', message: 'no zsh' }));
    await mount().connected;
    expect(term.written).toEqual(['\r\n\x1b[31mno zsh\x1b[0m']);
  });

  it('waits for a background start of the same session, then attaches to it', async () => {
    const spawn = deferred<null>();
    m.fake.handle('pty_spawn', () => spawn.promise);
    const sessions = m.sessions.useSessionsStore;
    const r = record({ id: 7, kind: 'shell' });
    sessions.setState({ byWorkspace: { 10: [r] } });
    const started = sessions.getState().start(r, (await import('../../test/fixtures')).workspace());
    const onSpawned = vi.fn();
    const t = mount({ onSpawned });
    await flush();
    expect(names()).toEqual(['pty_spawn']);
    held.add('7');
    spawn.resolve(null);
    await started;
    await t.connected;
    expect(names()).toEqual(['pty_spawn', 'pty_attach', 'pty_repaint']);
    expect(onSpawned).not.toHaveBeenCalled();
  });

  it('a spawn refused because the other road got there first attaches without a red line', async () => {
    m.fake.handle('pty_spawn', () => {
      held.add('7');
      return Promise.reject({ kind: 'invalid', message: 'terminal 7 exists' });
    });
    const onSpawned = vi.fn();
    await mount({ onSpawned }).connected;
    expect(term.written).toEqual([]);
    expect(onSpawned).not.toHaveBeenCalled();
    expect(names()).toEqual(['pty_attach', 'pty_spawn', 'pty_list', 'pty_attach', 'pty_repaint']);
  });
});

describe('input', () => {
  it('resolves attention for typing but not for replies, and drops input after the exit', async () => {
    const resolve = vi.spyOn(m.attention.getState(), 'resolveSession').mockResolvedValue();
    mount();
    term.type('\x1b[I');
    term.type('\x1b[12;40R\x1b]11;rgb:0/0/0\x07');
    expect(resolve).not.toHaveBeenCalled();
    term.type('y');
    expect(resolve).toHaveBeenCalledWith(7);
    m.sessions.useSessionsStore.setState({ exited: { 7: 0 } });
    term.type('z');
    await flush();
    expect(m.fake.callsOf('pty_write').map((c) => c.data).join('')).toBe('\x1b[I\x1b[12;40R\x1b]11;rgb:0/0/0\x07y');
  });

  const key = (code: string, mods: Partial<KeyboardEvent> = {}, key = '') =>
    Object.assign(new KeyboardEvent('keydown', { code, key, cancelable: true, ...mods }));
  it('keys: copy sends nothing, Shift+Enter sends ESC CR, bound keys stay out, Ctrl keys go in', async () => {
    const copied: string[] = [];
    m.fake.handle('copy_text', ({ text }: { text: string }) => {
      copied.push(text);
      return null;
    });
    mount();
    term.selection = 'picked';
    const cases: [KeyboardEvent, boolean][] = [
      [key('KeyC', { ctrlKey: true, shiftKey: true }), false],
      [key('Enter', { shiftKey: true }, 'Enter'), false],
      [key('KeyC', { ctrlKey: true }), true],
      [key('Minus', { ctrlKey: true, shiftKey: true }), true],
      [key('PageDown', { ctrlKey: true }), false],
      [key('Digit3', { ctrlKey: true }), false],
    ];
    expect(cases.map(([e]) => term.keyHandler(e))).toEqual(cases.map(([, pass]) => pass));
    await flush();
    expect(copied).toEqual(['picked']);
    expect(m.fake.callsOf('pty_write')).toEqual([{ id: '7', data: '\x1b\r' }]);
  });
});

describe('the X selection', () => {
  it('takes a finished selection; a middle click pastes it by the paste road, nothing when it is empty', async () => {
    const held: (string | null)[] = ['one\ntwo', '', null];
    m.fake.handle('shell:primary_read', () => held.shift() ?? null).handle('shell:primary_write', () => null);
    await mount().connected;
    term.selected.forEach((l) => l('    a\tb\nc'));
    for (let i = 0; i < 3; i++) term.pastePrimary.forEach((l) => l());
    await flush();
    expect(m.fake.callsOf('shell:primary_write')).toEqual([{ text: '    a\tb\nc' }]);
    expect(m.fake.callsOf('shell:primary_read')).toHaveLength(3);
    expect(term.pasted).toEqual(['one\ntwo']);
  });

  it('reads nothing for a panel torn down', async () => {
    m.fake.handle('shell:primary_read', () => 'late');
    const t = mount();
    await t.connected;
    term.pastePrimary.forEach((l) => l());
    t.teardown();
    await flush();
    expect(term.pasted).toEqual([]);
    expect([term.pastePrimary.size, term.selected.size]).toEqual([0, 0]);
  });
});

describe('replayed queries', () => {
  // What programs ask the terminal at their start: device attributes and the cursor position.
  const QUERIES = '\x1b[c\x1b[6n';
  const OLD = `old\r\n${QUERIES}`;
  const NEW = `new${QUERIES}`;
  const bytes = (s: string) => new TextEncoder().encode(s);
  const written = () => m.fake.callsOf('pty_write').map((c) => c.data).join('');
  let xterm: XtermEmulator;
  beforeEach(() => {
    xterm = xtermEmulator();
    held.add('7');
  });
  afterEach(() => xterm.dispose());
  const channelOf = (i: number) => (m.fake.callsOf('pty_attach')[i]!.channel as { __channel: number }).__channel;

  it.each([
    ['a replay holding queries is answered nowhere', OLD.length, OLD, false, 'ab'],
    ['the same bytes live are answered, in order with the keys', 0, OLD, false, 'a\x1b[?1;2c\x1b[2;1Rb'],
    ['a chunk before the reply with replay and live output: live queries', OLD.length, OLD + NEW, true, 'a\x1b[?1;2c\x1b[2;4Rb'],
  ])('%s', async (_, replay, chunk, beforeReply, want) => {
    const reply = deferred<{ shortened: boolean; replay: number; unseen: number }>();
    m.fake.handle('pty_attach', () => reply.promise);
    const t = mount({ createEmulator: () => xterm });
    await vi.waitFor(() => expect(m.fake.callsOf('pty_attach')).toHaveLength(1), untilTheTestsLimit);
    xterm.type('a');
    if (beforeReply) m.fake.deliver(channelOf(0), [bytes(chunk)]);
    reply.resolve({ shortened: false, replay, unseen: 0 });
    await t.connected;
    if (!beforeReply) m.fake.deliver(channelOf(0), [bytes(chunk)]);
    await xterm.parsed();
    xterm.type('b');
    await flush();
    expect(written()).toBe(want);
    t.teardown();
  });

  // The core names the replay's tail that the new program printed before any view was attached.
  it.each([
    ['the panel that started the program answers what it asked before the attach', false, 'a\x1b[?1;2c\x1b[2;4Rb'],
    ['a panel that found it running does not', true, 'ab'],
  ])('%s', async (_, running, want) => {
    if (!running) held.delete('7');
    m.fake.handle('pty_attach', ({ id }) =>
      held.has(id as string) ? { shortened: false, replay: OLD.length + NEW.length, unseen: NEW.length } : Promise.reject('unknown pty'),
    );
    const t = mount({ createEmulator: () => xterm });
    await t.connected;
    xterm.type('a');
    m.fake.deliver(channelOf(running ? 0 : 1), [bytes(OLD + NEW)]);
    await xterm.parsed();
    xterm.type('b');
    await flush();
    expect(written()).toBe(want);
    t.teardown();
  });

  it("the scrollback's replay, parsed in slices, is answered nowhere; the output after it is", async () => {
    const scrollback = `${OLD}${'x'.repeat(200 * 1024)}\r\n${QUERIES}`;
    let attaches = 0;
    m.fake.handle('pty_attach', () =>
      ++attaches === 1 ? { shortened: true, replay: OLD.length, unseen: 0 } : { shortened: false, replay: scrollback.length, unseen: 0 },
    );
    const t = mount({ createEmulator: () => xterm });
    await t.connected;
    m.fake.deliver(channelOf(0), [bytes(OLD)]);
    await vi.waitFor(() => expect(m.fake.callsOf('pty_attach')).toHaveLength(2), untilTheTestsLimit);
    m.fake.deliver(channelOf(1), [bytes(scrollback + NEW)]);
    await vi.waitFor(() => expect(m.fake.acknowledged(channelOf(1))).toBe(scrollback.length + NEW.length), untilTheTestsLimit);
    await flush();
    expect(written()).toMatch(/^\x1b\[\?1;2c\x1b\[\d+;4R$/);
    t.teardown();
  });
});

describe('resizes', () => {
  it('a storm keeps one command in flight and ends at the final size', async () => {
    const answers = heldAnswers(m.fake, 'pty_resize');
    mount();
    for (let c = 81; c <= 120; c++) term.resizeTo(c, 30);
    expect(answers).toHaveLength(1);
    answers[0]!.resolve(null);
    await flush();
    expect(answers).toHaveLength(2);
    answers[1]!.resolve(null);
    await flush();
    expect(m.fake.callsOf('pty_resize')).toEqual([
      { id: '7', cols: 81, rows: 30 },
      { id: '7', cols: 120, rows: 30 },
    ]);
  });

  it('a repaint asked while pending survives a later plain resize', async () => {
    const sent: string[] = [];
    const gate = deferred<void>();
    const q = new ResizeQueue(async (r) => {
      sent.push(`${r.repaint ? 'repaint' : 'resize'} ${r.cols}`);
      await gate.promise;
    });
    q.enqueue({ cols: 1, rows: 1, repaint: false });
    q.enqueue({ cols: 2, rows: 1, repaint: true });
    q.enqueue({ cols: 3, rows: 1, repaint: false });
    gate.resolve();
    await flush();
    expect(sent).toEqual(['resize 1', 'repaint 3']);
  });
});

describe('acknowledgement', () => {
  it('acknowledges output once the emulator has parsed it, the full replay once all its slices are', async () => {
    let attaches = 0;
    const replay = 2 * 64 * 1024 + 1;
    m.fake.handle('pty_attach', () => (++attaches === 1 ? { shortened: true, replay: 0, unseen: 0 } : { shortened: false, replay, unseen: 0 }));
    term.holdParses = true;
    const t = mount();
    await t.connected;
    const channelOf = (i: number) => (m.fake.callsOf('pty_attach')[i]!.channel as { __channel: number }).__channel;
    const screen = channelOf(0);
    expect(m.fake.acknowledging.has(screen)).toBe(true);
    m.fake.deliver(screen, [new Uint8Array(5), new Uint8Array(7)]);
    expect(m.fake.acknowledged(screen)).toBe(0);
    term.parse(1);
    expect(m.fake.acks.get(screen)).toEqual([5]);
    term.parse();
    expect(m.fake.acks.get(screen)).toEqual([5, 7]);

    await vi.waitFor(() => expect(m.fake.callsOf('pty_attach')).toHaveLength(2), untilTheTestsLimit);
    const full = channelOf(1);
    m.fake.deliver(full, [new Uint8Array(replay)]);
    // The reset, three slices, the end of the synchronized output and the mark behind them.
    expect(term.unparsed).toBe(6);
    term.parse(4);
    expect(m.fake.acknowledged(full)).toBe(0);
    term.parse(1);
    expect(m.fake.acks.get(full)).toEqual([replay]);
    expect(m.fake.acknowledged(screen)).toBe(12);

    m.fake.deliver(full, [new Uint8Array(3)]);
    t.teardown();
    term.parse();
    expect(m.fake.acks.get(full)).toEqual([replay]);
  });
});

describe('output pacing', () => {
  it('holds chunks back while the emulator is over its limit and loses none', () => {
    const pending: (() => void)[] = [];
    const got: number[] = [];
    const pacer = new OutputPacer({ write: (d, done) => (got.push(d[0]!), pending.push(done)) }, 10);
    for (let i = 0; i < 5; i++) pacer.push(new Uint8Array(6).fill(i));
    expect(got).toEqual([0, 1]);
    while (pending.length) pending.shift()!();
    expect(got).toEqual([0, 1, 2, 3, 4]);
  });
});

describe('drops and links', () => {
  it('escapes dropped paths', () => {
    const cases: [string, string][] = [
      ['/tmp/My File (1).txt', '/tmp/My\\ File\\ \\(1\\).txt'],
      ["/a/it's;$x", "/a/it\\'s\\;\\$x"],
      ['/a/b-c_d.e~+=:@,', '/a/b-c_d.e~+=:@,'],
      ['/a/new\nline', "$'/a/new\\x0aline'"],
      ["/a/\x1b'\\", "$'/a/\\x1b\\'\\\\'"],
    ];
    for (const [path, out] of cases) expect(droppedPathsText([path])).toBe(`${out} `);
    expect(droppedPathsText(['/a b', '/c'])).toBe('/a\\ b /c ');
  });

  it('pastes drops inside the terminal only', async () => {
    const host = document.createElement('div');
    const inner = document.createElement('span');
    host.append(inner);
    document.body.append(host);
    const outside = document.createElement('p');
    document.body.append(outside);
    let at: Element = inner;
    document.elementFromPoint = () => at;
    const hover: boolean[] = [];
    const t = mount({ host, onDropHover: (h) => hover.push(h) });
    await flush();
    m.fake.emit('drag-drop', { type: 'enter', position: { x: 5, y: 5 } });
    m.fake.emit('drag-drop', { type: 'drop', position: { x: 5, y: 5 }, paths: ['/x y', '/z'] });
    at = outside;
    m.fake.emit('drag-drop', { type: 'drop', position: { x: 900, y: 5 }, paths: ['/q'] });
    expect(term.pasted).toEqual(['/x\\ y /z ']);
    expect(hover).toEqual([true, false, false]);
    t.teardown();
    expect(m.fake.listenerCount('drag-drop')).toBe(0);
  });

  it('opens links by scheme', async () => {
    m.fake.handle('shell:open_url', () => null).handle('open_in_app', () => null).handle('shell:reveal_item_in_dir', () => null);
    await mount().connected;
    const follow = async (text: string) => {
      term.linkHandler(text);
      await flush();
    };
    await follow('https://example.org/a');
    await follow('ssh://host');
    await follow('not a url');
    await follow('file:///tmp/my%20dir');
    m.settings.setState({ openers: [{ name: 'Code', path: '/usr/share/applications/code.desktop' }] });
    await follow('file:///tmp/my%20dir');
    const opening = ['shell:open_url', 'open_in_app', 'shell:reveal_item_in_dir'];
    expect(m.fake.calls.filter((c) => opening.includes(c.cmd)).map((c) => [c.cmd, c.args])).toEqual([
      ['shell:open_url', { url: 'https://example.org/a', with: null }],
      ['shell:reveal_item_in_dir', { paths: ['/tmp/my dir'] }],
      ['open_in_app', { appPath: '/usr/share/applications/code.desktop', path: '/tmp/my dir' }],
    ]);
  });

  it('recognises terminal replies', () => {
    const cases: [string, boolean][] = [
      ['\x1b[O', true],
      ['\x1b[0n', true],
      ['\x1b[?1;2c\x1b[>0;276;0c', true],
      ['\x1b]10;rgb:f/f/f\x1b\\', true],
      ['', false],
      ['\x1b[A', false],
      ['a\x1b[I', false],
    ];
    for (const [data, reply] of cases) expect(onlyTerminalReplies(data)).toBe(reply);
  });
});

describe('renderer', () => {
  const gpu = 'Mesa Intel(R) UHD Graphics 620 (KBL GT2)';
  it.each([
    ['a graphics processor', { webgl2: true, renderer: gpu, software: false }, null, 'webgl'],
    ['Mesa in software', { webgl2: true, renderer: 'llvmpipe (LLVM 15.0.6, 256 bits)', software: null }, null, 'dom'],
    ['softpipe', { webgl2: true, renderer: 'softpipe', software: null }, null, 'dom'],
    ['SwiftShader, any case', { webgl2: true, renderer: 'Google SwiftShader', software: null }, null, 'dom'],
    ['a masked name, software by the window', { webgl2: true, renderer: 'Apple GPU', software: true }, null, 'dom'],
    ['a masked name, not yet asked', { webgl2: true, renderer: 'Apple GPU', software: null }, null, 'webgl'],
    ['a renderer string withheld', { webgl2: true, renderer: null, software: false }, null, 'webgl'],
    ['no WebGL 2', { webgl2: false, renderer: gpu, software: false }, null, 'dom'],
    ['no WebGL 2, WebGL forced', { webgl2: false, renderer: null, software: null }, 'webgl', 'dom'],
    ['software, WebGL forced', { webgl2: true, renderer: 'llvmpipe', software: true }, 'webgl', 'webgl'],
    ['hardware, DOM forced', { webgl2: true, renderer: gpu, software: false }, 'dom', 'dom'],
  ] as const)('%s draws with %4$s', (_, probe, forced, want) => {
    expect(pickRenderer(probe, forced)).toBe(want);
  });
});

describe('write order', () => {
  it('sends each key at once, in the order typed, while earlier writes wait for slow or failed replies', async () => {
    const answers = heldAnswers(m.fake, 'pty_write');
    mount();
    for (const c of 'inter') term.type(c);
    expect(m.fake.callsOf('pty_write').map((c) => c.data)).toEqual([...'inter']);
    answers[0]!.reject('refused');
    await flush();
    for (const c of 'rupted') term.type(c);
    expect(m.fake.callsOf('pty_write').map((c) => c.data).join('')).toBe('interrupted');
    expect(answers.length).toBe('interrupted'.length);
  });
});

describe('refused input', () => {
  const refused = 'the program is not reading its input';

  it('is told once for a run of refusals, a paste named as such, and again after a write was taken', async () => {
    vi.useFakeTimers();
    const answers = heldAnswers(m.fake, 'pty_write');
    const notices: (string | null)[] = [];
    mount({ onNotice: (n) => notices.push(n) });
    const answer = async (from: number, to: number, ok: boolean) => {
      for (let i = from; i < to; i++) {
        if (ok) answers[i]!.resolve(null);
        else answers[i]!.reject(refused);
      }
      await vi.advanceTimersByTimeAsync(0);
    };
    for (const c of 'abc') term.type(c);
    await answer(0, 3, false);
    expect(notices).toEqual(['keys']);
    term.type('<pasted text>', true);
    term.type('d');
    await answer(3, 5, false);
    expect(notices).toEqual(['keys', 'paste']);
    // The program reads again: the first write taken ends the notice, once it has been seen for a
    // while; a refusal of a write sent before that one says nothing new.
    term.type('e');
    term.type('f');
    await answer(6, 7, true);
    await answer(5, 6, false);
    expect(notices).toEqual(['keys', 'paste']);
    await vi.advanceTimersByTimeAsync(NOTICE_MS);
    expect(notices).toEqual(['keys', 'paste', null]);
    term.type('g');
    await answer(7, 8, false);
    expect(notices).toEqual(['keys', 'paste', null, 'keys']);
    expect(m.fake.callsOf('pty_write').map((c) => c.data).join('')).toBe('abc<pasted text>defg');
  });

  it('says nothing of other failures', async () => {
    const notices: (string | null)[] = [];
    m.fake.handle('pty_write', () => Promise.reject('the terminal no longer takes input'));
    mount({ onNotice: (n) => notices.push(n) });
    term.type('x', true);
    await flush();
    expect(notices).toEqual([]);
  });
});

describe('following the settings', () => {
  it('re-applies the look and fits only when a key the emulator draws with changes', async () => {
    const mounted = mount();
    await mounted.connected;
    const fits = term.fits;
    const set = (key: string, value: string) => m.settings.getState().set(key, value).catch(() => {});
    m.fake.handle('settings_set', () => null);
    await set('sidebar_width', '300');
    await set('claude_theme', 'keep');
    await set('terminal_font_size', '30');
    expect(term.looks).toEqual([]);
    await set('terminal_font_size', '16');
    await set('terminal_cursor', 'bar');
    expect(term.looks).toEqual([
      { fontSize: 16, cursorStyle: 'block' },
      { fontSize: 16, cursorStyle: 'bar' },
    ]);
    expect(term.fits - fits).toBe(2);
    mounted.teardown();
  });
});
