import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flush, freshModules } from '../../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let MarkdownView: typeof import('./MarkdownView').MarkdownView;
beforeEach(async () => {
  m = await freshModules();
  m.fake.handle('shell:open_url', () => null);
  MarkdownView = (await import('./MarkdownView')).MarkdownView;
});
afterEach(cleanup);

const view = (source: string) => render(<MarkdownView source={source} />).container.querySelector('[data-markdown]')!;

describe('MarkdownView renders board texts without what could act on the page', () => {
  it.each([
    ['a script element', 'Hi <script>window.hacked = 1</script>', 'script', 'Hi'],
    ['an event handler', '<img src="data:image/png;base64,AA==" onerror="window.hacked = 1">', '[onerror]', null],
    ['a javascript: link', '[click](javascript:alert(1))', 'a[href^="javascript"]', 'click'],
    ['a style attribute', '<p style="position:fixed;inset:0">cover</p>', '[style]', 'cover'],
    ['a style element', '<style>body{display:none}</style>text', 'style', 'text'],
    ['a form', '<form action="https://evil.test"><button>Send</button></form>', 'form', null],
    ['a text input', '<input type="text" value="x">', 'input', null],
    ['a table background', '<table background="https://evil.test/x.png"><tr><td>a</td></tr></table>', '[background]', 'a'],
  ])('drops %s', (_, source, gone, text) => {
    const root = view(source);
    expect(root.querySelector(gone)).toBeNull();
    if (text !== null) expect(root.textContent).toContain(text);
    expect((window as { hacked?: number }).hacked).toBeUndefined();
  });

  it('turns a remote image into a link with its alt text and keeps an inline one', () => {
    const root = view('![the chart](https://img.test/chart.png) ![dot](data:image/png;base64,AA==)');
    const imgs = root.querySelectorAll('img');
    expect(imgs).toHaveLength(1);
    expect(imgs[0]!.getAttribute('src')).toMatch(/^data:/);
    const link = root.querySelector('a')!;
    expect(link.getAttribute('href')).toBe('https://img.test/chart.png');
    expect(link.textContent).toBe('the chart');
  });

  // Every element that could fetch from a remote server, and the links that stand for it.
  const remoteLoads = (root: Element) =>
    Array.from(root.querySelectorAll('[src], [srcset], [poster]')).flatMap((e) =>
      ['src', 'srcset', 'poster'].map((a) => e.getAttribute(a)).filter((v): v is string => v !== null && !/^data:/i.test(v)),
    );
  const links = (root: Element) => Array.from(root.querySelectorAll('a')).map((a) => [a.textContent, a.getAttribute('href')]);
  const clip = 'data:video/mp4;base64,AA==';

  it.each([
    ['a video source', '<video src="https://v.test/a.mp4" poster="https://v.test/p.png"></video>', [['https://v.test/a.mp4', 'https://v.test/a.mp4']]],
    [
      "a video's source elements and track",
      '<video title="Demo" controls><source src="https://v.test/a.webm"><source src="https://v.test/a.mp4"><track src="https://v.test/a.vtt"></video>',
      [['Demo', 'https://v.test/a.webm'], ['Demo', 'https://v.test/a.mp4']],
    ],
    ['an audio source', '<audio controls><source src="HTTPS://a.test/s.ogg"></audio>', [['HTTPS://a.test/s.ogg', 'HTTPS://a.test/s.ogg']]],
    [
      "a picture's sources",
      '<picture><source srcset="https://i.test/a.avif 1x, https://i.test/b.avif 2x"><img src="https://i.test/a.png" alt="chart"></picture>',
      [['chart', 'https://i.test/a.png']],
    ],
    ['a stray source and track', '<source src="https://s.test/x"><track src="https://s.test/t.vtt"><source srcset="https://s.test/y">', []],
    ['a video of inline data with a remote poster and track', `<video src="${clip}" poster="https://v.test/p.png"><track src="https://v.test/t.vtt"></video>`, []],
  ])('turns %s into links and loads nothing remote', (_, source, expected) => {
    const root = view(source);
    expect(remoteLoads(root)).toEqual([]);
    expect(links(root)).toEqual(expected);
  });

  it('keeps a video that plays inline data', () => {
    const video = view(`<video src="${clip}" controls></video>`).querySelector('video');
    expect(video?.getAttribute('src')).toBe(clip);
  });

  it('shows a task list as disabled check boxes', () => {
    const root = view('- [x] done\n- [ ] open');
    const boxes = Array.from(root.querySelectorAll('input'));
    expect(boxes.map((b) => [b.type, b.disabled, b.checked])).toEqual([
      ['checkbox', true, true],
      ['checkbox', true, false],
    ]);
  });

  it('renders tables, and single line breaks stay one paragraph', () => {
    const root = view('| a | b |\n|---|---|\n| 1 | 2 |\n\nfirst\nsecond');
    expect(Array.from(root.querySelectorAll('td')).map((c) => c.textContent)).toEqual(['1', '2']);
    expect(root.querySelector('br')).toBeNull();
    expect(root.querySelector('p')!.textContent).toBe('first\nsecond');
  });

  it.each([
    ['https://example.org/a', 'https://example.org/a'],
    ['HTTPS://x', 'HTTPS://x'],
    ['mailto:someone@example.org', null],
    ['#anchor', null],
    ['/relative', null],
  ])('a click on %s opens %s', async (href, opened) => {
    const root = view(`[go](${href})`);
    const link = root.querySelector('a')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    await flush();
    expect(click.defaultPrevented).toBe(true);
    const urls = m.fake.calls.filter((c) => c.cmd === 'shell:open_url').map((c) => c.args.url);
    expect(urls).toEqual(opened ? [opened] : []);
  });

  it('a click on a link made from a remote image opens the image in the browser', async () => {
    const root = view('![shot](https://img.test/s.png)');
    fireEvent.click(root.querySelector('a')!);
    await flush();
    expect(m.fake.calls.filter((c) => c.cmd === 'shell:open_url').map((c) => c.args.url)).toEqual([
      'https://img.test/s.png',
    ]);
  });
});
