// The diff view's syntax colours: lowlight with only the grammars of the languages the panel
// names (lib/diff.ts `fileLanguage`); any other file is drawn plain. Colours are the classes of
// lowlight's tree, split here into the pieces of each line.

import type { ElementContent } from 'hast';
import { createLowlight } from 'lowlight';
import bash from 'highlight.js/lib/languages/bash';
import css from 'highlight.js/lib/languages/css';
import go from 'highlight.js/lib/languages/go';
import ini from 'highlight.js/lib/languages/ini';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import markdown from 'highlight.js/lib/languages/markdown';
import php from 'highlight.js/lib/languages/php';
import python from 'highlight.js/lib/languages/python';
import ruby from 'highlight.js/lib/languages/ruby';
import rust from 'highlight.js/lib/languages/rust';
import scss from 'highlight.js/lib/languages/scss';
import sql from 'highlight.js/lib/languages/sql';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';

export const lowlight = createLowlight({
  bash,
  css,
  go,
  ini,
  javascript,
  json,
  markdown,
  php,
  python,
  ruby,
  rust,
  scss,
  sql,
  typescript,
  xml,
  yaml,
});

// A piece of a line's text and the classes that colour it (none for plain text).
export interface Token {
  text: string;
  className: string | null;
}

// Files longer than this are drawn plain.
export const maxColouredLines = 20000;

export const colours = (lang: string): boolean => lowlight.registered(lang);

// The lines of `text` in `lang` as coloured pieces; a token that spans lines (a block comment)
// keeps its class on each of them.
export function highlightLines(lang: string, text: string): Token[][] {
  const lines: Token[][] = [[]];
  const walk = (nodes: readonly ElementContent[], className: string | null) => {
    for (const node of nodes) {
      if (node.type === 'element') {
        const names = node.properties.className;
        walk(node.children, Array.isArray(names) ? names.map(String).join(' ') : className);
        continue;
      }
      if (node.type !== 'text') continue;
      const parts = node.value.split('\n');
      parts.forEach((part, i) => {
        if (i > 0) lines.push([]);
        if (part !== '') (lines[lines.length - 1] as Token[]).push({ text: part, className });
      });
    }
  };
  walk(lowlight.highlight(lang, text).children as ElementContent[], null);
  return lines;
}
