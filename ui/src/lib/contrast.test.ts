import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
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

// The tints of a selected row: the sidebar's rows and the diff's file tree, in its column and
// opened over the diff (zinc-900 in dark, as menus and sheets).
const selectedRows: Record<Theme, Colour[]> = {
  light: [
    { tint: 'signal', alpha: 0.12, over: 'zinc-100' },
    { tint: 'signal', alpha: 0.1, over: white },
  ],
  dark: [
    { tint: 'signal', alpha: 0.12, over: 'zinc-900' },
    { tint: 'signal', alpha: 0.25, over: 'zinc-950' },
    { tint: 'signal', alpha: 0.25, over: 'zinc-900' },
  ],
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
  ['dark', 'added count', 'added', ['zinc-950', 'zinc-900', 'zinc-800', ...selectedRows.dark]],
  ['light', 'removed count', 'removed', [white, 'zinc-100', { tint: 'signal', alpha: 0.1, over: white }]],
  ['dark', 'removed count', 'removed', ['zinc-950', 'zinc-900', 'zinc-800', ...selectedRows.dark]],
  ['light', 'signal as text, links', 'signal-text', [white, 'zinc-50', { tint: 'signal', alpha: 0.15, over: white }]],
  [
    'dark',
    'signal as text, links',
    'signal-text',
    ['zinc-950', 'zinc-900', 'zinc-800', { tint: 'signal', alpha: 0.15, over: 'zinc-900' }],
  ],
  // Quiet text: notes, empty rows, placeholders, on the window, a sheet, a card and a hovered
  // menu item; on a selected or hovered row it takes the step of the raised quiet text.
  ['light', 'quiet text', 'quiet', [white, 'zinc-50', 'zinc-100']],
  ['dark', 'quiet text', 'quiet', ['zinc-950', 'zinc-900', 'zinc-800']],
  ['light', 'quiet text on a raised row', 'zinc-600', ['zinc-200', ...selectedRows.light]],
  ['dark', 'quiet text on a raised row', 'zinc-400', ['zinc-800', ...selectedRows.dark]],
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

const ratiosOn = (theme: Theme, colour: Colour, grounds: Colour[]) =>
  grounds.map((g) => contrastRatio(resolve(theme, colour), resolve(theme, g)));

// Marks that are not text (the idle state icon, chevrons, a bin icon) and large text (the
// product's name on an empty page) need 3:1, on plain grounds and on hovered and selected rows.
const markGrounds: Record<Theme, Colour[]> = {
  light: [white, 'zinc-50', 'zinc-100', 'zinc-200', ...selectedRows.light],
  dark: ['zinc-950', 'zinc-900', 'zinc-800', ...selectedRows.dark],
};

describe('the theme keeps marks visible', () => {
  it.each(['light', 'dark'] as const)('%s: a faint mark reaches 3:1 on every ground', (theme) => {
    const ratios = ratiosOn(theme, 'faint', markGrounds[theme]);
    expect(Math.min(...ratios), `ratios ${ratios.map((r) => r.toFixed(2)).join(', ')}`).toBeGreaterThanOrEqual(3);
  });

  it.each(['light', 'dark'] as const)('%s: an idle mark stays paler than a stale one', (theme) => {
    const idle = ratiosOn(theme, 'faint', markGrounds[theme]);
    const stale = ratiosOn(theme, 'quiet', markGrounds[theme]);
    idle.forEach((ratio, i) => expect(ratio).toBeLessThan(stale[i]!));
  });
});

// Text colours in the components, read from their class names. A grey of the scale (or the
// faint role) that falls below 4.5:1 on the theme's plain grounds draws text nobody can read,
// unless it is one of the marks or the large text named here, or a disabled look.
const plainGrounds: Record<Theme, Colour[]> = {
  light: [white, 'zinc-50', 'zinc-100'],
  dark: ['zinc-950', 'zinc-900', 'zinc-800'],
};
const allowed: [file: string, className: string, what: string][] = [
  ['components/StateIcon.tsx', 'text-faint', 'the idle and quiet state marks'],
  ['components/CreationCard.tsx', 'text-faint', "a step's mark while it waits"],
  ['screens/workspace/diff/DiffFileTree.tsx', 'text-faint', "a folder's chevron"],
  ['components/settings/blocks.tsx', 'text-faint', "the remove button's bin icon"],
  ['screens/Content.tsx', 'text-faint', "the product's name on an empty page, large text"],
  ['components/ContextMenuHost.tsx', 'text-zinc-400', 'a disabled menu item'],
  ['components/ContextMenuHost.tsx', 'dark:text-zinc-600', 'a disabled menu item'],
];

function sources(folder: string): { file: string; text: string }[] {
  const dir = fileURLToPath(new URL(folder, import.meta.url).href);
  return readdirSync(dir, { recursive: true, encoding: 'utf8' })
    .filter((name) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name))
    .map((name) => ({ file: join(dir, name), text: readFileSync(join(dir, name), 'utf8') }));
}

// `dark:hover:text-zinc-600` → variants ["dark", "hover"], colour "zinc-600"; a variant may be
// an arbitrary one, `[&_[cmdk-group-heading]]:`.
const variant = String.raw`(?:[\w-]*\[(?:[^[\]\s]|\[[^[\]\s]*\])*\]|[\w-]+):`;
const textColour = new RegExp(String.raw`(?<![\w:/[\]-])((?:${variant})*)text-(zinc-\d+|quiet|faint)(?:\/\d+)?(?![\w-])`, 'g');

function textGreys(text: string) {
  const found: { className: string; themes: Theme[]; colour: string; line: number }[] = [];
  text.split('\n').forEach((source, i) => {
    // A class without `dark:` holds in dark too unless the line sets a dark text colour of its own.
    const darkOwn = /(?<![\w-])dark:(?:[\w-]+:)*text-/.test(source);
    for (const [className, prefix, colour] of source.matchAll(textColour)) {
      const variants = prefix!.split(':').filter(Boolean);
      if (variants.some((v) => v.includes('disabled'))) continue;
      const themes: Theme[] = variants.includes('dark') ? ['dark'] : darkOwn ? ['light'] : ['light', 'dark'];
      found.push({ className: className!, themes, colour: colour!, line: i + 1 });
    }
  });
  return found;
}

describe('components draw text in a readable colour', () => {
  const files = [...sources('../components/'), ...sources('../screens/')];
  const uses = files.flatMap(({ file, text }) => textGreys(text).map((use) => ({ ...use, file })));
  const isAllowed = (file: string, className: string) =>
    allowed.some(([where, name]) => file.endsWith(`/src/${where}`) && name === className);

  it('draws no grey below the text minimum in place of a role', () => {
    const faults = uses.flatMap(({ file, className, themes, colour, line }) =>
      themes
        .filter((theme) => Math.min(...ratiosOn(theme, colour, plainGrounds[theme])) < 4.5)
        .filter(() => !isAllowed(file, className))
        .map((theme) => `${file.replace(/.*\/src\//, '')}:${line} ${className} (${theme})`),
    );
    expect(faults).toEqual([]);
  });

  it('names only marks that are still drawn', () => {
    const unused = allowed.filter(([where, name]) => !uses.some((u) => u.file.endsWith(`/src/${where}`) && u.className === name));
    expect(unused).toEqual([]);
  });

  it.each([
    ['text-zinc-400', ['light', 'dark']],
    ['text-zinc-500 dark:text-zinc-400', ['light']],
    ['placeholder:text-zinc-400', ['light', 'dark']],
    ['dark:group-hover:text-zinc-600', ['dark']],
    ['[&_[cmdk-group-heading]]:text-zinc-400', ['light', 'dark']],
    ['disabled:text-zinc-400', []],
    ['bg-zinc-400 border-zinc-300 ring-zinc-400/40', []],
  ] as const)('reads the themes of %s', (classes, themes) => {
    expect(textGreys(`className="${classes}"`)[0]?.themes ?? []).toEqual(themes);
  });
});
