import { describe, expect, it } from 'vitest';
import { toastParts } from './toastText';

type TextPart = ReturnType<typeof toastParts>[number];

const plain = (text: string): TextPart => ({ text, code: false });
const code = (text: string): TextPart => ({ text, code: true });

describe('toastParts', () => {
  it.each<{ text: string; parts: TextPart[] }>([
    { text: 'Merged `feat/x` into `main`.', parts: [plain('Merged '), code('feat/x'), plain(' into '), code('main'), plain('.')] },
    {
      text: 'Merged `feat/x` into `main`. Workspace deleted.',
      parts: [plain('Merged '), code('feat/x'), plain(' into '), code('main'), plain('. Workspace deleted.')],
    },
    { text: '`app-feat-x`', parts: [code('app-feat-x')] },
    { text: 'PR opened: https://example.test/pr/1', parts: [plain('PR opened: https://example.test/pr/1')] },
    { text: '', parts: [] },
    // A lone backtick or an empty pair is no code span.
    { text: "fatal: `origin' unknown", parts: [plain("fatal: `origin' unknown")] },
    { text: 'a `` b', parts: [plain('a `` b')] },
    { text: '`a` `b', parts: [code('a'), plain(' `b')] },
  ])('$text', ({ text, parts }) => {
    expect(toastParts(text)).toEqual(parts);
  });
});
