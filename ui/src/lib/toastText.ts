// A toast's text in the parts the notice stack draws. Some texts carry Markdown code spans (a
// finish's summary is also the comment posted to the board): the stack draws those as code
// instead of showing the backticks. A lone backtick stays as it is.

interface TextPart {
  text: string;
  code: boolean;
}

const codeSpan = /`([^`]+)`/g;

export function toastParts(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let end = 0;
  for (const m of text.matchAll(codeSpan)) {
    if (m.index > end) parts.push({ text: text.slice(end, m.index), code: false });
    parts.push({ text: m[1]!, code: true });
    end = m.index + m[0].length;
  }
  if (end < text.length) parts.push({ text: text.slice(end), code: false });
  return parts;
}
