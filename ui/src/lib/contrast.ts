// Contrast of text against its ground as the accessibility guidelines measure it: relative
// luminance of the sRGB colours, and (lighter + 0.05) / (darker + 0.05), from 1 to 21. Body text
// needs 4.5, large text 3.

export type Rgb = readonly [number, number, number];

// "#rgb" or "#rrggbb", channels 0..1.
export function parseHex(text: string): Rgb {
  const digits = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim())?.[1];
  if (!digits) throw new Error(`not a hex colour: ${text}`);
  const full = digits.length === 3 ? [...digits].map((d) => d + d).join('') : digits;
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16) / 255) as unknown as Rgb;
}

const linear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);

export const luminance = ([r, g, b]: Rgb): number => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);

export function contrastRatio(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

// `top` drawn with the given opacity over `under` (a tint such as bg-signal/10).
export const over = (top: Rgb, alpha: number, under: Rgb): Rgb =>
  top.map((c, i) => c * alpha + under[i]! * (1 - alpha)) as unknown as Rgb;
