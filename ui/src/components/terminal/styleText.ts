// xterm's DOM renderer rewrites its two style elements on every option change and every resize,
// most times with the text they already hold, and its colour sheet also carries the font. Each
// rewrite makes the web view re-read every style sheet of the page at the next layout (10 ms or
// more under software rendering), and xterm measures right after: a font size change paid for
// five such rebuilds. Here a sheet is written only when its text differs, and the rows' font
// family and size leave the sheet for an inline style on the rows, which restyles the rows alone.

interface RowFont {
  fontFamily: string;
  fontSize: number;
}

const native = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
const fontDeclaration = / font-(?:family|size): [^;}]*;/g;

// The sheet's text without the rows' font; other texts are kept as they are.
const withoutRowFont = (text: string) => text.replace(fontDeclaration, '');

// Guards the style elements under `screen`, now and as a renderer adds them (a DOM renderer made
// after a lost WebGL context), and gives its rows the font `font()` answers; answers the function
// that stops watching.
export function keepStyleTexts(screen: Element, font: () => RowFont): () => void {
  const kept = new WeakSet<Node>();
  const showFont = () => {
    const rows = screen.querySelector<HTMLElement>(':scope > .xterm-rows');
    if (!rows) return;
    const { fontFamily, fontSize } = font();
    rows.style.fontFamily = fontFamily;
    rows.style.fontSize = `${fontSize}px`;
  };
  const keep = (style: HTMLStyleElement) => {
    if (!native?.get || !native.set || kept.has(style)) return;
    const { get, set } = native;
    kept.add(style);
    set.call(style, withoutRowFont(get.call(style) ?? ''));
    Object.defineProperty(style, 'textContent', {
      configurable: true,
      get() {
        return get.call(this);
      },
      set(text: string | null) {
        const next = withoutRowFont(text ?? '');
        if (next !== get.call(this)) set.call(this, next);
        showFont();
      },
    });
  };
  const guard = () => {
    screen.querySelectorAll<HTMLStyleElement>(':scope > style').forEach(keep);
    showFont();
  };
  guard();
  const observer = new MutationObserver(guard);
  observer.observe(screen, { childList: true });
  return () => observer.disconnect();
}
