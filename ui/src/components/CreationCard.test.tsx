import { cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { emptyProgress, type CreationPhase, type CreationProgress } from '../lib/creation';
import type { Creation } from '../stores/creations';
import { project, workspace } from '../test/fixtures';

let Card: typeof import('./CreationCard').CreationCard;
beforeAll(async () => {
  Card = (await import('./CreationCard')).CreationCard;
});
afterEach(cleanup);

const log = Array.from({ length: 35 }, (_, i) => `line ${i + 1}`);
const failedProgress: CreationProgress = {
  ...emptyProgress(),
  steps: [
    { name: 'worktree', status: 'done', startedAt: 0, endedAt: 999 },
    { name: 'assets', status: 'failed', startedAt: 1000, endedAt: 2250 },
  ],
  log,
  failure: { step: 'assets', message: 'npm run build failed' },
  exitCode: 1,
};

function creation(phase: CreationPhase, over: Partial<Creation> = {}): Creation {
  return {
    id: 1,
    request: {
      project: project({ name: 'shop' }),
      options: { branch: 'feat/x' },
      preset: null,
      start: { markInProgress: false, openAgent: true, agent: 'claude', prompt: null },
      openAgent: true,
    },
    site: 'shop-feat-x',
    phase,
    progress: emptyProgress(),
    workspace: null,
    shown: false,
    startedAt: 0,
    ...over,
  };
}

const buttons = () => screen.queryAllByRole('button').map((b) => b.getAttribute('aria-label') ?? b.textContent);

describe('creation card', () => {
  it('after "usable" then a failure: the steps, the message, the log tail and Open workspace only', () => {
    render(<Card creation={creation('failed', { progress: failedProgress, workspace: workspace({ id: 20 }) })} />);
    const card = screen.getByRole('region', { name: 'shop-feat-x' });
    expect(within(card).getByText('Failed · shop')).toBeTruthy();
    expect([...card.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['✓worktree999 ms', '✗assets1.3 s']);
    expect(within(card).getByText('npm run build failed')).toBeTruthy();
    expect(card.querySelector('pre')!.textContent).toBe(log.slice(5).join('\n'));
    expect(buttons()).toEqual(['Dismiss', 'Open workspace']);
  });

  it.each<[string, Creation, string, string[]]>([
    ['failed before any workspace', creation('failed', { progress: failedProgress }), 'Failed · shop', ['Dismiss', 'Edit and retry']],
    ['provisioning, not shown', creation('provisioning', { workspace: workspace() }), 'Provisioning · shop', ['Open workspace']],
    ['provisioning, shown', creation('provisioning', { workspace: workspace(), shown: true }), 'Provisioning · shop', []],
    ['creating', creation('creating'), 'Creating · shop', []],
    ['ready and shown', creation('ready', { workspace: workspace(), shown: true }), 'Ready · shop', ['Dismiss']],
  ])('%s', (_, c, status, actions) => {
    render(<Card creation={c} />);
    expect(screen.getByText(status)).toBeTruthy();
    expect(buttons()).toEqual(actions);
  });

  it('names a board task in the title and the site in the status line', () => {
    const c = creation('starting');
    c.request = { ...c.request, preset: { branch: 'feat/x', task: { ref: 'ZQ-T12', title: 'Checkout' } } };
    render(<Card creation={c} />);
    expect(screen.getByRole('region', { name: 'Start ZQ-T12' })).toBeTruthy();
    expect(screen.getByText('Starting · shop-feat-x')).toBeTruthy();
  });
});
