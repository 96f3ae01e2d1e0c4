import { describe, expect, it } from 'vitest';
import { fileLanguage } from '../../../lib/diff';
import { parsePatch } from '../../../lib/diffRows';
import { colours, highlightLines } from './highlighter';
import { SideSyntax } from './syntax';

const pieces = (tokens: { text: string; className: string | null }[] | undefined) =>
  (tokens ?? []).map((t) => [t.text, t.className ?? '']);

describe('highlighter', () => {
  it('every language the panel names is coloured, except vue and plain text', () => {
    const names = ['a.ts', 'a.tsx', 'a.js', 'a.jsx', 'a.php', 'a.blade', 'a.rs', 'a.py', 'a.rb', 'a.go', 'a.json', 'a.md']
      .concat(['a.css', 'a.scss', 'a.html', 'a.yml', 'a.toml', 'a.sh', 'a.sql', 'a.xml'])
      .map(fileLanguage);
    expect(names.filter((l) => !colours(l))).toEqual([]);
    expect(colours(fileLanguage('App.vue'))).toBe(false);
    expect(colours('plaintext')).toBe(false);
  });

  it('splits the tree into lines, a token that spans lines keeping its class on each', () => {
    const lines = highlightLines('typescript', 'const a = 1; /* one\ntwo */\n\nlet b;');
    expect(lines.map((l) => l.map((t) => t.text).join(''))).toEqual(['const a = 1; /* one', 'two */', '', 'let b;']);
    expect(pieces(lines[0])).toContainEqual(['const', 'hljs-keyword']);
    expect(pieces(lines[0])).toContainEqual(['/* one', 'hljs-comment']);
    expect(pieces(lines[1])).toEqual([['two */', 'hljs-comment']]);
  });
});

describe('colouring one side on demand', () => {
  const file = ['/* a comment', ...Array.from({ length: 10 }, (_, i) => `  line ${i}`), '*/', 'const x = 1;'].join('\n');

  it('colours only the lines asked for, reading the lines above them for what they open', () => {
    const side = new SideSyntax(file, [], 'new', 'typescript');
    side.prepare([11, 13]);
    expect(side.at(1)).toBeUndefined();
    expect(pieces(side.at(11))).toEqual([['  line 9', 'hljs-comment']]);
    expect(pieces(side.at(13))).toContainEqual(['const', 'hljs-keyword']);
  });

  it('without the file, takes its lines from the hunks', () => {
    const hunks = parsePatch('@@ -0,0 +7,2 @@\n+let y = 2;\n+// done\n');
    const side = new SideSyntax(null, hunks, 'new', 'typescript');
    side.prepare([7]);
    expect(side.complete).toBe(false);
    side.prepare([7, 8]);
    expect(side.complete).toBe(true);
    expect(pieces(side.at(7))).toContainEqual(['let', 'hljs-keyword']);
    expect(pieces(side.at(8))).toEqual([['// done', 'hljs-comment']]);
  });

  it('is complete once every line of the file is coloured, each counted once', () => {
    const side = new SideSyntax(file, [], 'new', 'typescript');
    side.prepare([1, 2, 3]);
    side.prepare([2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    expect(side.complete).toBe(false);
    side.prepare([13]);
    expect(side.complete).toBe(true);
  });

  it('leaves plain a language it lacks and a file over 20,000 lines', () => {
    const vue = new SideSyntax('<template></template>', [], 'new', 'vue');
    const long = new SideSyntax('let a;\n'.repeat(20001), [], 'new', 'typescript');
    for (const side of [vue, long]) {
      side.prepare([1]);
      expect([side.coloured, side.at(1)]).toEqual([false, undefined]);
    }
  });
});
