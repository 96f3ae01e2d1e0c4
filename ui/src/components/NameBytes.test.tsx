import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { Name } from './Name';

afterEach(cleanup);

// A file name's bytes that are not UTF-8 are drawn marked; a name that only reads like such a byte
// is its own text.
describe('Name with bytes that are not UTF-8', () => {
  it.each([
    { name: 'odd/latin1-caf\uF7E9.txt', text: 'odd/latin1-caf\\xE9.txt', marked: ['\\xE9'] },
    // A name's own U+F7E9 (bytes EF 9F A9), sent byte by byte so that it cannot pass for \xE9.
    { name: '\uF7EF\uF79F\uF7A9a\uF7FF', text: '\\xEF\\x9F\\xA9a\\xFF', marked: ['\\xEF\\x9F\\xA9', '\\xFF'] },
    { name: 'odd/caf\\xe9.txt', text: 'odd/caf\\xe9.txt', marked: [] },
    { name: 'café.txt', text: 'café.txt', marked: [] },
  ])('$text', ({ name, text, marked }) => {
    const { container } = render(<Name>{name}</Name>);
    expect(container.textContent).toBe(text);
    expect([...container.querySelectorAll('[data-name-bytes]')].map((e) => e.textContent)).toEqual(marked);
  });
});
