import { beforeEach, describe, expect, it } from 'vitest';
import { flush, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  m = await freshModules();
});

describe('the page zoom', () => {
  it("follows the shell's zoom: its answer, then its changes; a shell without it leaves none", async () => {
    m.fake.handle('shell:window_zoom', () => 1.5);
    const zoom = await import('./pageZoom');
    const changes: number[] = [];
    const stop = zoom.followShellZoom(() => changes.push(zoom.screenPixelRatio()));
    await flush();
    m.fake.emit('window-zoom', { zoom: 1.25 });
    m.fake.emit('window-zoom', { zoom: Number.NaN });
    stop();
    m.fake.emit('window-zoom', { zoom: 2 });
    expect(changes).toEqual([1.5, 1.25]);
    expect(zoom.screenPixelRatio()).toBe(2);

    const again = await freshModules();
    const bare = await import('./pageZoom');
    bare.followShellZoom(() => {});
    await flush();
    expect(again.fake.callsOf('shell:window_zoom')).toEqual([{}]);
    // The page's own measure: the test's window is as wide as its page.
    expect(bare.screenPixelRatio()).toBe(1);
  });
});
