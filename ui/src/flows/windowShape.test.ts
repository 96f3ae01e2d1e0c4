import { afterEach, describe, expect, it, vi } from 'vitest';
import { rememberedSize, WINDOW_SIZE_KEY } from './windowShape';

afterEach(() => localStorage.clear());

describe('the remembered window size', () => {
  it.each([
    ['missing', null, null],
    ['a good size', '{"width":1400,"height":900}', { width: 1400, height: 900 }],
    ['the minimum itself', '{"width":900,"height":560}', { width: 900, height: 560 }],
    ['too narrow', '{"width":800,"height":600}', null],
    ['too low', '{"width":1000,"height":559}', null],
    ['unparsable', 'wide', null],
    ['texts for numbers', '{"width":"1400","height":"900"}', null],
    ['not an object', '[1400,900]', null],
  ])('%s', (_, stored, size) => {
    if (stored !== null) localStorage.setItem(WINDOW_SIZE_KEY, stored);
    expect(rememberedSize()).toEqual(size);
  });

  it('counts as none when the storage refuses to be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    expect(rememberedSize()).toBeNull();
  });
});
