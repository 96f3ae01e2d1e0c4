import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AttentionItem } from '../../bridge';
import { attentionItem, project } from '../../test/fixtures';
import { flush, freshModules } from '../../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let ui: { WaitingPage: typeof import('./WaitingPage').WaitingPage; KeepAwakeButton: typeof import('../../components/KeepAwakeButton').KeepAwakeButton; TooltipProvider: typeof import('../../components/Tooltip').TooltipProvider };
beforeEach(async () => {
  m = await freshModules();
  ui = {
    WaitingPage: (await import('./WaitingPage')).WaitingPage,
    KeepAwakeButton: (await import('../../components/KeepAwakeButton')).KeepAwakeButton,
    TooltipProvider: (await import('../../components/Tooltip')).TooltipProvider,
  };
});
afterEach(cleanup);

const item = (id: number, session_id: number, kind: AttentionItem['kind']) => attentionItem({ id, session_id, kind });

describe('home page', () => {
  it('lists every item; "Clear done" resolves the done ones only', async () => {
    m.fake.handle('attention_resolve', () => null);
    m.attention.setState({ items: [item(1, 100, 'done'), item(2, 100, 'question'), item(3, 101, 'done')] });
    render(<ui.WaitingPage onOpen={() => {}} />);
    expect(document.querySelectorAll('[data-attention-item]')).toHaveLength(3);
    expect(screen.getByText('3 waiting')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Clear done · 2' }));
      await flush();
    });
    expect(m.fake.callsOf('attention_resolve').map((c) => c.attentionId)).toEqual([1, 3]);
    expect(m.attention.getState().items.map((i) => i.id)).toEqual([2]);
  });

  it('welcomes a user without projects, and warns of missing tools by profile', async () => {
    const { usePrerequisitesStore } = await import('../../stores/prerequisites');
    const found = ['claude', 'git', 'jq'].map((id) => ({ id, path: `/usr/bin/${id}` }));
    usePrerequisitesStore.setState({ tools: found as never });
    render(<ui.WaitingPage onOpen={() => {}} />);
    expect(screen.getByText('Welcome')).toBeTruthy();
    expect(screen.queryByRole('status')).toBeNull();
    act(() => m.projects.setState({ projects: [project({ profile: 'laravel-herd' })] }));
    expect(screen.getByRole('status').textContent).toContain(
      'Missing on this computer: Laravel Herd, MySQL or PostgreSQL client.',
    );
    expect(screen.getByText('All quiet')).toBeTruthy();
  });
});

describe('keep-awake popover', () => {
  it('"5 min" asks for a hold; a hold shows its time left and "Stop" ends it', async () => {
    m.fake.handle('keep_awake_manual', () => null);
    render(
      <ui.TooltipProvider>
        <ui.KeepAwakeButton />
      </ui.TooltipProvider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Keep awake: free to sleep' }));
    fireEvent.click(screen.getByRole('button', { name: '5 min' }));
    await act(flush);
    expect(m.fake.callsOf('keep_awake_manual')).toEqual([{ request: { kind: 'for', secs: 300 } }]);
    const now = Date.now();
    act(() =>
      m.keepAwake.getState().setStatus({
        ...m.keepAwake.getState().status,
        active: true,
        manual: { since: now, until: now + 300_000 },
      }),
    );
    expect(screen.getByText('Held by you')).toBeTruthy();
    expect(screen.getByText('5 min left')).toBeTruthy();
    expect(screen.getByText('systemd-inhibit · by you')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await act(flush);
    expect(m.fake.callsOf('keep_awake_manual').at(-1)).toEqual({ request: { kind: 'off' } });
  });

  it.each([
    { how: 'Escape', dismiss: () => userEvent.keyboard('{Escape}') },
    { how: 'a press outside', dismiss: () => userEvent.click(document.body) },
  ])('closes on $how, not on the focus going elsewhere', async ({ dismiss }) => {
    render(
      <ui.TooltipProvider>
        <button type="button">Elsewhere</button>
        <ui.KeepAwakeButton />
      </ui.TooltipProvider>,
    );
    const button = screen.getByRole('button', { name: 'Keep awake: free to sleep' });
    await userEvent.click(button);
    expect(screen.getByRole('dialog', { name: 'Keep awake' })).toBeTruthy();
    expect(button.getAttribute('aria-expanded')).toBe('true');
    act(() => screen.getByRole('button', { name: 'Elsewhere' }).focus());
    expect(screen.getByRole('dialog', { name: 'Keep awake' })).toBeTruthy();
    await dismiss();
    expect(screen.queryByRole('dialog', { name: 'Keep awake' })).toBeNull();
    expect(button.getAttribute('aria-expanded')).toBe('false');
  });
});
