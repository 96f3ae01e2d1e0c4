import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadBubble, Tooltip, TooltipProvider } from './Tooltip';

// The page fetches the bubble's chunk after its first frame; here it is in place from the start.
beforeAll(async () => {
  await loadBubble();
});
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const tip = () => screen.queryByRole('tooltip')?.textContent ?? null;

function Row({ enabled = true }: { enabled?: boolean }) {
  const [clicks, setClicks] = useState(0);
  return (
    <>
      <Tooltip label="Settings (Ctrl+,)" enabled={enabled}>
        <button type="button" onPointerDown={() => setClicks((n) => n + 1)}>
          gear {clicks}
        </button>
      </Tooltip>
      <Tooltip label="Collapse">
        <button type="button">fold</button>
      </Tooltip>
    </>
  );
}

describe('tooltips', () => {
  it('hover waits 600 ms, the next one within 400 ms opens at once; leaving closes', () => {
    render(<TooltipProvider><Row /></TooltipProvider>);
    const gear = screen.getByRole('button', { name: /gear/ });
    fireEvent.pointerMove(gear, { pointerType: 'mouse' });
    act(() => void vi.advanceTimersByTime(599));
    expect(tip()).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(tip()).toBe('Settings (Ctrl+,)');
    fireEvent.pointerLeave(gear);
    expect(tip()).toBeNull();
    fireEvent.pointerMove(screen.getByRole('button', { name: 'fold' }), { pointerType: 'mouse' });
    expect(tip()).toBe('Collapse');
  });

  it('focus opens at once, but not the focus of a press; the trigger keeps its own handlers', () => {
    render(<TooltipProvider><Row /></TooltipProvider>);
    const gear = screen.getByRole('button', { name: /gear/ });
    fireEvent.pointerDown(gear);
    fireEvent.focus(gear);
    expect(tip()).toBeNull();
    expect(gear.textContent).toBe('gear 1');
    fireEvent.pointerUp(document);
    fireEvent.blur(gear);
    fireEvent.focus(gear);
    expect(tip()).toBe('Settings (Ctrl+,)');
    expect(screen.getByRole('button', { description: 'Settings (Ctrl+,)' })).toBe(gear);
    fireEvent.blur(gear);
    expect(tip()).toBeNull();
    expect(gear.hasAttribute('aria-describedby')).toBe(false);
  });

  it('a tooltip turned off while shown closes', () => {
    const { rerender } = render(<TooltipProvider><Row /></TooltipProvider>);
    fireEvent.focus(screen.getByRole('button', { name: /gear/ }));
    expect(tip()).toBe('Settings (Ctrl+,)');
    rerender(<TooltipProvider><Row enabled={false} /></TooltipProvider>);
    expect(tip()).toBeNull();
  });
});
