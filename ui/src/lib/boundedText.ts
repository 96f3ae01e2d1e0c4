// A text drawn in a notice or an error box. A failure's message may carry what a server answered,
// of any size, and laying out megabytes stops the page: past the limit the text is cut, with an
// ellipsis, never inside a character.

export const shownTextLimit = 600;

export function boundedText(text: string, limit = shownTextLimit): string {
  if (text.length <= limit) return text;
  let end = limit - 1;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}…`;
}
