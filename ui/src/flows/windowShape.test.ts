import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let shape: typeof import('./windowShape');
beforeEach(async () => {
  m = await freshModules();
  shape = await import('./windowShape');
  m.fake.handle('shell:window_is_fullscreen', () => false).handle('shell:window_inner_size', () => ({ width: 1000, height: 700 }));
  for (const op of ['set_size', 'set_min_size', 'set_resizable', 'set_maximizable', 'center', 'unmaximize'])
    m.fake.handle(`shell:window_${op}`, () => null);
});
afterEach(() => localStorage.clear());

// The size the normal shape takes after a sign-in shape, with `stored` put in place of the size
// that shape remembered (null: nothing left).
async function normalSizeAfter(stored: string | null) {
  await shape.setSignInWindow(true);
  const key = localStorage.key(0)!;
  if (stored === null) localStorage.removeItem(key);
  else localStorage.setItem(key, stored);
  await shape.setSignInWindow(false);
  return m.fake.callsOf('shell:window_set_size').at(-1);
}

const normal = { width: 1200, height: 780 };

describe('the remembered window size', () => {
  it.each([
    ['missing', null, normal],
    ['a good size', '{"width":1400,"height":900}', { width: 1400, height: 900 }],
    ['the minimum itself', '{"width":900,"height":560}', { width: 900, height: 560 }],
    ['too narrow', '{"width":800,"height":600}', normal],
    ['too low', '{"width":1000,"height":559}', normal],
    ['unparsable', 'wide', normal],
    ['texts for numbers', '{"width":"1400","height":"900"}', normal],
    ['not an object', '[1400,900]', normal],
  ])('%s', async (_, stored, size) => {
    expect(await normalSizeAfter(stored)).toEqual(size);
  });

  it('is the size the window had before the sign-in shape', async () => {
    await shape.setSignInWindow(true);
    await shape.setSignInWindow(false);
    expect(m.fake.callsOf('shell:window_set_size')).toEqual([
      { width: 420, height: 540 },
      { width: 1000, height: 700 },
    ]);
  });

  it('counts as none when the storage refuses to be read', async () => {
    await shape.setSignInWindow(true);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    await shape.setSignInWindow(false);
    expect(m.fake.callsOf('shell:window_set_size').at(-1)).toEqual(normal);
  });
});
