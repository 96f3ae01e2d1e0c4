// The window's pixels as it drew them: its screenshot decoded (8-bit RGB or RGBA PNG, as WebKit
// writes them), read at CSS pixels, and the contrast of two drawn colours as the accessibility
// guidelines measure it.
import zlib from "node:zlib";

function chunks(png) {
  const found = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    found.push({ type: png.toString("latin1", at + 4, at + 8), data: png.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  return found;
}

// Undoes a scanline's filter in place, given the line above (zeros for the first).
function unfilter(filter, line, above, bpp) {
  for (let x = 0; x < line.length; x++) {
    const left = x >= bpp ? line[x - bpp] : 0;
    const up = above[x];
    const corner = x >= bpp ? above[x - bpp] : 0;
    let add = 0;
    if (filter === 1) add = left;
    else if (filter === 2) add = up;
    else if (filter === 3) add = (left + up) >> 1;
    else if (filter === 4) {
      const p = left + up - corner;
      const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
      add = a <= b && a <= c ? left : b <= c ? up : corner;
    }
    line[x] = (line[x] + add) & 255;
  }
}

// The screenshot `base64` (as WebDriver answers it) as {width, height, rgb(x, y)}.
export function decodeScreenshot(base64) {
  const png = Buffer.from(base64, "base64");
  const parts = chunks(png);
  const header = parts.find((c) => c.type === "IHDR").data;
  const [width, height, depth, colour, interlace] = [header.readUInt32BE(0), header.readUInt32BE(4), header[8], header[9], header[12]];
  if (depth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0)
    throw new Error(`a screenshot PNG of depth ${depth}, colour type ${colour}, interlace ${interlace}`);
  const bpp = colour === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(parts.filter((c) => c.type === "IDAT").map((c) => c.data)));
  const stride = width * bpp;
  const pixels = Buffer.alloc(height * stride);
  let above = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const line = pixels.subarray(y * stride, (y + 1) * stride);
    raw.copy(line, 0, y * (stride + 1) + 1, (y + 1) * (stride + 1));
    unfilter(raw[y * (stride + 1)], line, above, bpp);
    above = line;
  }
  const rgb = (x, y) => {
    const at = (Math.min(height - 1, Math.max(0, y)) * width + Math.min(width - 1, Math.max(0, x))) * bpp;
    return [pixels[at], pixels[at + 1], pixels[at + 2]];
  };
  return { width, height, rgb };
}

// The window's screenshot, read at CSS pixels (`ratio` screen pixels to one).
export async function drawnPage(app) {
  const shot = decodeScreenshot(await app.driver.takeScreenshot());
  const ratio = shot.width / (await app.driver.executeScript("return innerWidth"));
  return { ...shot, ratio };
}

const linear = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const luminance = ([r, g, b]) => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);

export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The screen pixels inside a CSS box {left, top, right, bottom}.
export function pixelsIn(page, box) {
  const out = [];
  for (let y = Math.ceil(box.top * page.ratio); y < Math.floor(box.bottom * page.ratio); y++)
    for (let x = Math.ceil(box.left * page.ratio); x < Math.floor(box.right * page.ratio); x++) out.push(page.rgb(x, y));
  return out;
}

// Text as drawn in `box`: its ground (the box's commonest colour) and the contrast of its
// strongest stroke against it.
export function drawnText(page, box) {
  const pixels = pixelsIn(page, box);
  const counts = new Map();
  for (const p of pixels) counts.set(p.join(), (counts.get(p.join()) ?? 0) + 1);
  const ground = [...counts].sort((a, b) => b[1] - a[1])[0][0].split(",").map(Number);
  return { ground, ratio: Math.max(...pixels.map((p) => contrast(p, ground))) };
}
