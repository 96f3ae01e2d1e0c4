// Texts of the home page.

// Cuts count code points, so a cut never splits a character in two.
export function shortMessage(message: string | null): string {
  if (!message) return '';
  const text = message.replace(/\s+/g, ' ').trim();
  const points = [...text];
  return points.length > 140 ? `${points.slice(0, 139).join('')}…` : text;
}
