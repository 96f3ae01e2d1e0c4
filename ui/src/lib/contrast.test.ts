import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { contrastRatio, over, parseHex, type Rgb } from './contrast';

describe('contrast ratio', () => {
  it.each([
    ['#000', '#fff', 21],
    ['#fff', '#fff', 1],
    ['#767676', '#ffffff', 4.54],
    ['#ffffff', '#767676', 4.54],
  ])('%s on %s is %d', (a, b, ratio) => {
    expect(contrastRatio(parseHex(a), parseHex(b))).toBeCloseTo(ratio, 2);
  });

  it('blends a tint over its ground', () => {
    expect(over(parseHex('#000'), 0.5, parseHex('#fff'))).toEqual([0.5, 0.5, 0.5]);
  });

  it('refuses what is not a hex colour', () => {
    expect(() => parseHex('oklch(50% 0.1 20)')).toThrow(/not a hex colour/);
  });
});

// The theme's colours as the style sheets set them: custom properties holding a hex colour, the
// dark ones being those inside a block under the dark colour-scheme query.
type Theme = 'light' | 'dark';
function themeColours(...files: string[]): Record<Theme, Map<string, string>> {
  const themes = { light: new Map<string, string>(), dark: new Map<string, string>() };
  for (const file of files) {
    const css = readFileSync(new URL(file, import.meta.url), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
    const open: string[] = [];
    let start = 0;
    for (let i = 0; i < css.length; i++) {
      const c = css[i];
      if (c === '{') {
        open.push(css.slice(start, i));
        start = i + 1;
      } else if (c === '}') {
        open.pop();
        start = i + 1;
      } else if (c === ';') {
        const declaration = /^\s*(--[\w-]+)\s*:\s*(#[0-9a-f]{3,6})\s*$/i.exec(css.slice(start, i));
        if (declaration) {
          const dark = open.some((header) => /prefers-color-scheme:\s*dark/.test(header));
          themes[dark ? 'dark' : 'light'].set(declaration[1]!, declaration[2]!);
        }
        start = i + 1;
      }
    }
  }
  return themes;
}

const colours = themeColours('../index.css', '../screens/workspace/diff/syntaxColours.css');

// A colour of the table: a theme colour by its property ("zinc-500" is --color-zinc-500,
// "--hl-keyword" itself), a literal "#…", or a tint of one colour over another.
type Colour = string | { tint: string; alpha: number; over: string };
function resolve(theme: Theme, colour: Colour): Rgb {
  if (typeof colour !== 'string') return over(resolve(theme, colour.tint), colour.alpha, resolve(theme, colour.over));
  if (colour.startsWith('#')) return parseHex(colour);
  const name = colour.startsWith('--') ? colour : `--color-${colour}`;
  const value = (theme === 'dark' ? colours.dark.get(name) : undefined) ?? colours.light.get(name);
  if (!value) throw new Error(`no theme colour ${name}`);
  return parseHex(value);
}

const white = '#ffffff';
const syntax = ['--hl-keyword', '--hl-title', '--hl-attr', '--hl-string', '--hl-built-in', '--hl-comment', '--hl-name', '--hl-subst', '--hl-section', '--hl-bullet'];
const lineGrounds: Record<Theme, Colour[]> = {
  light: [white, '--diff-added-line', '--diff-removed-line'],
  dark: ['zinc-950', '--diff-added-line', '--diff-removed-line'],
};

// [theme, role, text, the grounds it is drawn on]
const roles: [Theme, string, Colour, Colour[]][] = [
  ['light', 'palette hint', 'zinc-500', [white, 'zinc-100']],
  ['dark', 'palette hint', 'zinc-500', ['zinc-900', 'zinc-800']],
  ['light', 'palette key label', 'zinc-600', ['zinc-100', white]],
  ['dark', 'palette key label', 'zinc-300', ['zinc-800', 'zinc-900']],
  // The sidebar's key hint and dirty mark, on the selected row's tint and on the hovered row.
  ['light', 'sidebar key hint', 'zinc-600', [{ tint: 'signal', alpha: 0.12, over: 'zinc-100' }, 'zinc-200']],
  ['dark', 'sidebar key hint', 'zinc-400', [{ tint: 'signal', alpha: 0.12, over: 'zinc-900' }, 'zinc-800']],
  ['light', 'added count', 'added', [white, 'zinc-100', { tint: 'signal', alpha: 0.1, over: white }]],
  ['dark', 'added count', 'added', ['zinc-950', 'zinc-900', 'zinc-800', { tint: 'signal', alpha: 0.25, over: 'zinc-950' }]],
  ['light', 'removed count', 'removed', [white, 'zinc-100', { tint: 'signal', alpha: 0.1, over: white }]],
  ['dark', 'removed count', 'removed', ['zinc-950', 'zinc-900', 'zinc-800', { tint: 'signal', alpha: 0.25, over: 'zinc-950' }]],
  ['light', 'signal as text, links', 'signal-text', [white, 'zinc-50', { tint: 'signal', alpha: 0.15, over: white }]],
  [
    'dark',
    'signal as text, links',
    'signal-text',
    ['zinc-950', 'zinc-900', 'zinc-800', { tint: 'signal', alpha: 0.15, over: 'zinc-900' }],
  ],
  ['light', 'signal button', white, ['signal']],
  ['dark', 'signal button', white, ['signal']],
  ['light', 'disabled signal button', 'on-signal-off', ['signal-off']],
  ['dark', 'disabled signal button', 'on-signal-off', ['signal-off']],
  ...(['light', 'dark'] as const).flatMap((theme) =>
    syntax.map((token): [Theme, string, Colour, Colour[]] => [theme, `syntax ${token}`, token, lineGrounds[theme]]),
  ),
];

describe('the theme keeps text readable', () => {
  it.each(roles)('%s: %s reaches 4.5:1 on every ground', (theme, _role, text, grounds) => {
    const ratios = grounds.map((g) => contrastRatio(resolve(theme, text), resolve(theme, g)));
    expect(Math.min(...ratios), `ratios ${ratios.map((r) => r.toFixed(2)).join(', ')}`).toBeGreaterThanOrEqual(4.5);
  });
});
