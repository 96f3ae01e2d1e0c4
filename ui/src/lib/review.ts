// Review comments on diff lines and the prompt that carries them to an agent.

import { bytesWritten } from './nameBytes';

export type ReviewSide = 'old' | 'new';

export interface ReviewComment {
  id: number;
  file: string;
  side: ReviewSide;
  line: number;
  excerpt: string;
  text: string;
}

// The prompt is typed into a terminal, where ESC, Ctrl+C or a carriage return would act as keys:
// every C0 and C1 control but line feed and tab goes, and DEL with them.
// eslint-disable-next-line no-control-regex
const controls = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;
const withoutControls = (text: string) => text.replace(controls, '');

function block(c: ReviewComment): string {
  const lines = [`${withoutControls(bytesWritten(c.file))}:${c.line}${c.side === 'old' ? ' (removed line)' : ''}`];
  const excerpt = withoutControls(c.excerpt).trimEnd();
  if (excerpt.trim() !== '') lines.push(`> ${excerpt}`);
  lines.push(withoutControls(c.text).trim());
  return lines.join('\n');
}

export const reviewPrompt = (comments: readonly ReviewComment[]): string =>
  ['Review comments on the current diff, please address them:', ...comments.map(block)].join('\n\n');

export const commentCount = (n: number) => `${n} comment${n > 1 ? 's' : ''}`;
