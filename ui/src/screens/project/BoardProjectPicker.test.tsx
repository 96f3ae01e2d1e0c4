import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { project } from '../../test/fixtures';
import { flush, freshModules } from '../../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  m = await freshModules();
});
afterEach(cleanup);

describe('board project of the project settings', () => {
  it.each([
    { error: { kind: 'not_connected' }, said: 'Vantorel is not connected in Tavrick.' },
    { error: { kind: 'offline', message: 'Could not resolve host' }, said: 'Could not resolve host' },
  ])('a list that cannot load says so in a sentence: $said', async ({ error, said }) => {
    m.fake.handle('vantorel_call', () => {
      throw error;
    });
    const { BoardProjectPicker } = await import('./BoardProjectPicker');
    render(<BoardProjectPicker project={project()} />);
    await act(flush);
    expect(screen.getByText(said).className).toContain('text-red-600');
    expect(document.body.textContent).not.toContain('not_connected');
  });
});
