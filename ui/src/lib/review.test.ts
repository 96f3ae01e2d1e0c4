import { describe, expect, it } from 'vitest';
import { commentCount, reviewPrompt, type ReviewComment } from './review';

const comment = (over: Partial<ReviewComment>): ReviewComment => ({
  id: 1,
  file: 'src/a.ts',
  side: 'new',
  line: 3,
  excerpt: 'const a = 1;',
  text: 'Rename this',
  ...over,
});

const header = 'Review comments on the current diff, please address them:';

describe('reviewPrompt', () => {
  it.each([
    {
      name: 'a new-side line with its excerpt',
      comments: [comment({})],
      blocks: ['src/a.ts:3\n> const a = 1;\nRename this'],
    },
    {
      name: 'an old-side line is a removed line; the excerpt loses trailing blanks, the text is trimmed',
      comments: [comment({ side: 'old', line: 12, excerpt: '  old();  \t', text: '\n  Why?  \n' })],
      blocks: ['src/a.ts:12 (removed line)\n>   old();\nWhy?'],
    },
    {
      name: 'a blank excerpt leaves its line out',
      comments: [comment({ excerpt: '   ' }), comment({ id: 2, file: 'b.md', line: 1, excerpt: '', text: 'Add a title' })],
      blocks: ['src/a.ts:3\nRename this', 'b.md:1\nAdd a title'],
    },
    {
      name: 'controls go, line feeds and tabs stay',
      comments: [
        comment({
          excerpt: '\u001b[31mred\u001b[0m\u0003\u0004\u007f\u009b',
          text: 'first\u001b\n\tsecond\r\u0000',
        }),
      ],
      blocks: ['src/a.ts:3\n> [31mred[0m\nfirst\n\tsecond'],
    },
    {
      name: 'bytes of a file name that are not UTF-8 are written out',
      comments: [comment({ file: 'odd/caf\uF7E9.txt', excerpt: '' })],
      blocks: ['odd/caf\\xE9.txt:3\nRename this'],
    },
    {
      name: 'an excerpt of controls only is blank',
      comments: [comment({ excerpt: '\u001b\u001b', file: 'x\u001by' })],
      blocks: ['xy:3\nRename this'],
    },
  ])('$name', ({ comments, blocks }) => {
    expect(reviewPrompt(comments)).toBe([header, ...blocks].join('\n\n'));
  });

  it('counts comments for the toast', () => {
    expect([1, 2].map(commentCount)).toEqual(['1 comment', '2 comments']);
  });
});
