// Board texts rendered from Markdown. The service's texts are written by anyone with access to
// the board, so the HTML is held to what a text needs: no styling, no forms, and nothing that
// loads from a remote server when the text is shown.

import DOMPurify from 'dompurify';
import { marked } from 'marked';

marked.setOptions({ gfm: true, breaks: false });

const purifier = DOMPurify(window);

export function markdownHtml(source: string): string {
  const html = marked.parse(source, { async: false });
  const fragment = purifier.sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ['style', 'form'],
    // `background` is the one other attribute of the profile that fetches an image.
    FORBID_ATTR: ['style', 'background'],
    RETURN_DOM_FRAGMENT: true,
  }) ?? document.createDocumentFragment();
  for (const input of Array.from(fragment.querySelectorAll('input'))) {
    if (input.getAttribute('type')?.toLowerCase() !== 'checkbox') {
      input.remove();
      continue;
    }
    const checked = input.hasAttribute('checked');
    for (const name of input.getAttributeNames()) input.removeAttribute(name);
    input.setAttribute('type', 'checkbox');
    input.setAttribute('disabled', '');
    if (checked) input.setAttribute('checked', '');
  }
  for (const img of Array.from(fragment.querySelectorAll('img'))) {
    const src = img.getAttribute('src')?.trim() ?? '';
    if (/^data:/i.test(src)) {
      img.removeAttribute('srcset');
      continue;
    }
    const link = img.ownerDocument.createElement('a');
    if (src) link.setAttribute('href', src);
    link.textContent = img.getAttribute('alt') || src || 'image';
    img.replaceWith(link);
  }
  const holder = document.createElement('div');
  holder.append(fragment);
  return holder.innerHTML;
}

// Only web addresses leave the page, in the system's browser; any other link does nothing.
export function openableLink(href: string | null): string | null {
  return href !== null && /^https?:\/\//i.test(href) ? href : null;
}
