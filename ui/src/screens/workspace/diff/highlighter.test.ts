import { describe, expect, it } from 'vitest';
import { fileLanguage } from '../../../lib/diff';
import { _getAST, highlighter, processAST } from './highlighter';

const linesOf = (lang: string, text: string) => {
  const ast = _getAST(text, 'f', lang);
  return ast ? Object.values(processAST(ast).syntaxFileObject) : null;
};

describe('highlighter', () => {
  it('every language the panel names is coloured, except vue and plain text', () => {
    const names = ['a.ts', 'a.tsx', 'a.js', 'a.jsx', 'a.php', 'a.blade', 'a.rs', 'a.py', 'a.rb', 'a.go', 'a.json', 'a.md']
      .concat(['a.css', 'a.scss', 'a.html', 'a.yml', 'a.toml', 'a.sh', 'a.sql', 'a.xml'])
      .map(fileLanguage);
    expect(names.filter((l) => !highlighter.hasRegisteredCurrentLang(l))).toEqual([]);
    expect(linesOf(fileLanguage('App.vue'), '<template></template>')).toBeNull();
    expect(linesOf('plaintext', 'x')).toBeNull();
  });

  it('splits the tree into lines, a token that spans lines keeping its class on each', () => {
    const lines = linesOf('typescript', 'const a = 1; /* one\ntwo */\n\nlet b;')!;
    expect(lines.map((l) => [l.lineNumber, l.value])).toEqual([
      [1, 'const a = 1; /* one\n'],
      [2, 'two */\n'],
      [3, '\n'],
      [4, 'let b;'],
    ]);
    const pieces = (n: number) =>
      lines[n - 1]!.nodeList.map(({ node, wrapper }) => [node.value, wrapper?.properties?.className?.join(' ') ?? '']);
    expect(pieces(1)).toContainEqual(['const', 'hljs-keyword']);
    expect(pieces(1)).toContainEqual(['/* one\n', 'hljs-comment']);
    expect(pieces(2)[0]).toEqual(['two */', 'hljs-comment']);
    // Offsets run through each line, for the library's in-line change marks.
    const first = lines[0]!.nodeList.map(({ node }) => [node.startIndex, node.endIndex]);
    expect(first[0]).toEqual([0, 4]);
    expect(first[first.length - 1]![1]).toBe(lines[0]!.valueLength - 1);
  });
});
