// The diff view's syntax highlighter. The build puts this module in the place of the diff
// library's own, which registers every grammar highlight.js has and guesses the language of
// unknown files; this one knows only the languages the panel names (lib/diff.ts `fileLanguage`)
// and leaves any other file plain. Colours are classes on lowlight's tree, split into lines here.

import type { Element, ElementContent, Root } from 'hast';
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

export interface SyntaxNode {
  type: string;
  value: string;
  lineNumber: number;
  startIndex: number;
  endIndex: number;
  properties?: { className?: string[] };
  children?: SyntaxNode[];
}

export interface SyntaxLine {
  value: string;
  lineNumber: number;
  valueLength: number;
  nodeList: { node: SyntaxNode; wrapper?: SyntaxNode }[];
}

// One record per line of the file: its text pieces, each with the element that colours it.
export function processAST(ast: Root): { syntaxFileObject: Record<number, SyntaxLine>; syntaxFileLineNumber: number } {
  const lines: Record<number, SyntaxLine> = {};
  let lineNumber = 1;
  const push = (value: string, wrapper: SyntaxNode | undefined) => {
    const line = (lines[lineNumber] ??= { value: '', lineNumber, valueLength: 0, nodeList: [] });
    const node: SyntaxNode = {
      type: 'text',
      value,
      lineNumber,
      startIndex: line.valueLength,
      endIndex: line.valueLength + value.length - 1,
    };
    line.value += value;
    line.valueLength += value.length;
    line.nodeList.push(wrapper ? { node, wrapper } : { node });
  };
  const walk = (nodes: ElementContent[], wrapper: SyntaxNode | undefined) => {
    for (const node of nodes) {
      if (node.type === 'text') {
        const parts = node.value.split('\n');
        parts.forEach((part, i) => {
          const last = i === parts.length - 1;
          if (!last || part !== '') push(last ? part : `${part}\n`, wrapper);
          if (!last) lineNumber++;
        });
      } else if (node.type === 'element') {
        walk(node.children, elementNode(node));
      }
    }
  };
  walk(ast.children as ElementContent[], undefined);
  return { syntaxFileObject: lines, syntaxFileLineNumber: lineNumber };
}

function elementNode(element: Element): SyntaxNode {
  const className = element.properties.className;
  return {
    type: 'element',
    value: '',
    lineNumber: 0,
    startIndex: 0,
    endIndex: 0,
    properties: { className: Array.isArray(className) ? className.map(String) : [] },
  };
}

let maxLines = 20000;
const ignored: (string | RegExp)[] = [];

export function _getAST(raw: string, fileName?: string, lang?: string): Root | undefined {
  if (!lang || !lowlight.registered(lang)) return undefined;
  if (fileName && ignored.some((item) => (item instanceof RegExp ? item.test(fileName) : item === fileName)))
    return undefined;
  return lowlight.highlight(lang, raw);
}

export const highlighter = {
  name: 'lowlight',
  type: 'class',
  get maxLineToIgnoreSyntax() {
    return maxLines;
  },
  setMaxLineToIgnoreSyntax(v: number) {
    maxLines = v;
  },
  get ignoreSyntaxHighlightList() {
    return ignored;
  },
  setIgnoreSyntaxHighlightList(v: (string | RegExp)[]) {
    ignored.splice(0, ignored.length, ...v);
  },
  getAST: _getAST,
  processAST,
  hasRegisteredCurrentLang: (lang: string) => lowlight.registered(lang),
  getHighlighterEngine: () => lowlight,
};

export const versions = '0';
