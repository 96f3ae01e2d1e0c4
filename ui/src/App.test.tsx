import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from './App';
import { setTransport, toast, toastError } from './bridge';
import { FakeTransport } from './bridge/fake';

afterEach(() => {
  cleanup();
  setTransport(null);
});

const settle = () => act(async () => {});

describe('the app root', () => {
  it('shows the toasts, with their action and dismiss buttons', async () => {
    render(<App />);
    let undone = false;
    act(() => {
      toast('Tab closed', 'zsh', { action: { label: 'Reopen', run: () => (undone = true) } });
      toastError('Cannot rename', 'name taken');
    });
    expect(screen.getByRole('status').textContent).toContain('Tab closed');
    expect(screen.getByRole('alert').textContent).toContain('name taken');

    fireEvent.click(screen.getByRole('button', { name: 'Reopen' }));
    expect(undone).toBe(true);
    expect(screen.queryByRole('status')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('quits through app_quit when the window is closed inside the shell', async () => {
    const fake = new FakeTransport().handle('app_quit', () => null);
    setTransport(fake);
    render(<App />);
    await settle();
    act(() => fake.emit('window-close-requested', null));
    await settle();
    expect(fake.callsOf('app_quit')).toEqual([{ restart: false }]);
  });

  it('subscribes to nothing in a plain browser', async () => {
    render(<App />);
    await settle();
    expect(screen.getByRole('main').textContent).toContain('Vantorel Tavrick');
  });

  it('holds one subscription each, also mounted twice in strict mode, and lets go on unmount', async () => {
    const fake = new FakeTransport();
    setTransport(fake);
    const { unmount } = render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await settle();
    expect(fake.listenerCount('app-quit-requested')).toBe(1);
    expect(fake.listenerCount('window-close-requested')).toBe(1);
    unmount();
    expect(fake.listenerCount('app-quit-requested')).toBe(0);
    expect(fake.listenerCount('window-close-requested')).toBe(0);
  });
});
