import { afterEach, describe, expect, it } from 'vitest';
import { keepStyleTexts } from './styleText';

// The shape xterm's DOM renderer gives its screen: style elements and the rows beside them.
function screen() {
  const el = document.createElement('div');
  el.className = 'xterm-screen';
  const rows = document.createElement('div');
  rows.className = 'xterm-rows';
  const style = document.createElement('style');
  style.textContent = '.t .xterm-rows { color: #000; font-family: "Plex", monospace; font-size: 13px; white-space: pre}';
  el.append(style, rows);
  document.body.append(el);
  return { el, rows, style };
}

// Each real write replaces the style element's text node.
const writes = (style: HTMLStyleElement) => {
  const seen = { count: 0 };
  new MutationObserver((records) => (seen.count += records.length)).observe(style, { childList: true });
  return seen;
};
const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => document.body.replaceChildren());

describe('a kept sheet without the rows font', () => {
  it.each([
    ['.r { color: red; font-family: "A B", mono; font-size: 15px; white-space: pre}', '.r { color: red; white-space: pre}'],
    ['.r { font-weight: bold;}', '.r { font-weight: bold;}'],
    ['', ''],
  ])('%s', (text, kept) => {
    const { el, style } = screen();
    style.textContent = text;
    const stop = keepStyleTexts(el, () => ({ fontFamily: 'mono', fontSize: 13 }));
    expect(style.textContent).toBe(kept);
    stop();
  });
});

describe('keepStyleTexts', () => {
  it('writes a sheet only when its text changes, and puts the font on the rows', async () => {
    const { el, rows, style } = screen();
    let font = { fontFamily: '"Plex", monospace', fontSize: 13 };
    const stop = keepStyleTexts(el, () => font);
    expect(style.textContent).not.toContain('font-size');
    expect(rows.style.fontSize).toBe('13px');

    const seen = writes(style);
    font = { fontFamily: '"Plex", monospace', fontSize: 16 };
    // What xterm writes on a font size change: the same colours, the new size.
    style.textContent = '.t .xterm-rows { color: #000; font-family: "Plex", monospace; font-size: 16px; white-space: pre}';
    await flush();
    expect(seen.count).toBe(0);
    expect(rows.style.fontSize).toBe('16px');

    style.textContent = '.t .xterm-rows { color: #fff; font-family: "Plex", monospace; font-size: 16px; white-space: pre}';
    await flush();
    expect(seen.count).toBeGreaterThan(0);
    expect(style.textContent).toContain('#fff');
    stop();
  });

  it('guards a style element a new renderer adds later', async () => {
    const { el } = screen();
    const stop = keepStyleTexts(el, () => ({ fontFamily: 'mono', fontSize: 12 }));
    const later = document.createElement('style');
    later.textContent = '.a { font-size: 12px; color: red}';
    el.append(later);
    await flush();
    expect(later.textContent).toBe('.a { color: red}');
    const seen = writes(later);
    later.textContent = '.a { font-size: 14px; color: red}';
    await flush();
    expect(seen.count).toBe(0);
    stop();
  });
});
