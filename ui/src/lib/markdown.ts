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
  keepMediaInline(fragment);
  for (const img of Array.from(fragment.querySelectorAll('img'))) {
    const src = img.getAttribute('src')?.trim() ?? '';
    if (inline(src)) {
      img.removeAttribute('srcset');
      continue;
    }
    img.replaceWith(linkTo(img, src, img.getAttribute('alt') || src || 'image'));
  }
  const holder = document.createElement('div');
  holder.append(fragment);
  return holder.innerHTML;
}

const inline = (url: string) => /^data:/i.test(url.trim());

function linkTo(near: Element, href: string, text: string): HTMLAnchorElement {
  const link = near.ownerDocument.createElement('a');
  if (href) link.setAttribute('href', href);
  link.textContent = text;
  return link;
}

// Audio and video load their sources, posters and tracks as soon as they are shown, like images:
// a player with a remote source becomes links to its sources; one that plays inline data stays,
// without a remote poster or track. A picture's sources go and its image follows the image rule.
function keepMediaInline(fragment: DocumentFragment) {
  for (const picture of Array.from(fragment.querySelectorAll('picture'))) {
    for (const source of Array.from(picture.querySelectorAll('source'))) source.remove();
    picture.replaceWith(...Array.from(picture.childNodes));
  }
  for (const media of Array.from(fragment.querySelectorAll('video, audio'))) {
    const sources = [media, ...Array.from(media.querySelectorAll('source'))]
      .map((e) => e.getAttribute('src')?.trim() ?? '')
      .filter((src) => src !== '');
    const remote = sources.filter((src) => !inline(src));
    if (remote.length === 0) {
      if (!inline(media.getAttribute('poster') ?? '')) media.removeAttribute('poster');
      continue;
    }
    const name = media.getAttribute('title') || '';
    media.replaceWith(...remote.map((src) => linkTo(media, src, name || src)));
  }
  for (const loader of Array.from(fragment.querySelectorAll('source, track'))) {
    const src = loader.getAttribute('src')?.trim() ?? '';
    if ((src !== '' && !inline(src)) || loader.hasAttribute('srcset')) loader.remove();
  }
}

// Only web addresses leave the page, in the system's browser; any other link does nothing.
export function openableLink(href: string | null): string | null {
  return href !== null && /^https?:\/\//i.test(href) ? href : null;
}
