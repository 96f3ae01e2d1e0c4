import { afterEach, describe, expect, it } from 'vitest';
import { focusOpener } from './focusReturn';

// A page with a header button, a menu holding an entry, and the active tab's content.
function page(content = '<div data-tab-content tabindex="-1"></div>') {
  document.body.innerHTML = `
    <div data-page="workspace" tabindex="-1">
      <button id="more">More actions</button>
      <button id="other">Other</button>
      ${content}
    </div>
    <div role="menu" data-state="open"><button id="entry">Commit…</button></div>`;
  return (id: string) => document.getElementById(id)!;
}

const press = (el: Element) => el.dispatchEvent(new Event('pointerdown', { bubbles: true }));

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the focus after an overlay closes', () => {
  it.each([
    ['pressed', (el: HTMLElement) => press(el)],
    ['reached by keyboard', (el: HTMLElement) => el.focus()],
  ])('goes back to the control it was opened from, %s', (_how, reach) => {
    const $ = page();
    reach($('more'));
    // The menu's entry that opened the dialog is no opener, nor the page's own ground.
    $('entry').focus();
    press($('entry'));
    (document.activeElement as HTMLElement).blur();
    focusOpener();
    expect(document.activeElement).toBe($('more'));
  });

  it('a press on no control leaves no opener: the content takes the keyboard', () => {
    const $ = page();
    press($('more'));
    press(document.body);
    focusOpener();
    expect(document.activeElement).toBe(document.querySelector('[data-tab-content]'));
  });

  it.each([
    ['removed', (el: HTMLElement) => el.remove()],
    ['disabled', (el: HTMLElement) => el.setAttribute('disabled', '')],
  ])('gives it to the active tab content when the opener is %s', (_what, spoil) => {
    const $ = page();
    press($('more'));
    spoil($('more'));
    focusOpener();
    expect(document.activeElement).toBe(document.querySelector('[data-tab-content]'));
  });

  it('gives it to the page shown when there is no tab content', () => {
    const $ = page('');
    press($('more'));
    $('more').remove();
    focusOpener();
    expect(document.activeElement).toBe(document.querySelector('[data-page]'));
  });
});
