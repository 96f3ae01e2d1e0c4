import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Project } from '../bridge';
import type { NewWorkspacePreset } from '../lib/creation';
import { project, workspace } from '../test/fixtures';
import { flush, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let Dialog: typeof import('./NewWorkspaceDialog').NewWorkspaceDialog;
let creations: typeof import('../stores/creations').useCreationsStore;
beforeEach(async () => {
  m = await freshModules();
  Dialog = (await import('./NewWorkspaceDialog')).NewWorkspaceDialog;
  creations = (await import('../stores/creations')).useCreationsStore;
  m.fake.handle('ws_create', () => null);
});
afterEach(cleanup);

const shop = project({ id: 1, name: 'shop', default_branch: 'develop' });
const herd = project({ id: 2, name: 'blog', profile: 'laravel-herd' });

function openWith(projects: Project[], projectId: number | null = null, preset: NewWorkspacePreset | null = null) {
  m.projects.setState({ projects });
  render(<Dialog />);
  act(() => m.dialogs.useNewWorkspaceDialog.getState().show(projectId, preset));
}

// One change per text, as a paste gives it: typing key by key adds nothing these rules read.
const fill = (element: HTMLElement, value: string) => fireEvent.change(element, { target: { value } });
const nameField = () => screen.getByRole('textbox', { name: 'Branch name' }) as HTMLInputElement;
const prefixBox = () => screen.getByRole('combobox', { name: 'Branch prefix' }) as HTMLSelectElement;
const submitButton = () => screen.getByRole('button', { name: /^Create workspace/ }) as HTMLButtonElement;
const branchLine = () => document.querySelector('[data-branch-line]')!.textContent;
const lastRequest = () => creations.getState().creations.at(-1)!.request;
const dialogOpen = () => m.dialogs.useNewWorkspaceDialog.getState().open;

describe('new workspace dialog', () => {
  it('with one project: no project choice, prefixes follow a pasted branch, Enter creates', async () => {
    openWith([shop]);
    expect(screen.queryByRole('combobox', { name: 'Project' })).toBeNull();
    expect(screen.getByRole('heading', { name: 'New workspace' })).toBeTruthy();
    expect(document.activeElement).toBe(nameField());
    expect(prefixBox().value).toBe('feat');
    expect(branchLine()).toBe('shop-feat-branch');
    expect(submitButton().disabled).toBe(true);
    expect(screen.getByRole('textbox', { name: 'Base branch' }).getAttribute('placeholder')).toBe('develop');

    fill(nameField(), 'fix/login-page');
    expect([prefixBox().value, nameField().value, branchLine()]).toEqual(['fix', 'login-page', 'shop-fix-login-page']);
    fill(nameField(), 'hotfix/x');
    expect([prefixBox().value, branchLine()]).toEqual(['fix', 'shop-fix-hotfix-x']);

    fill(nameField(), 'pr:12a');
    expect(branchLine()).toBe('Only letters, digits, / - _ and .');
    expect(submitButton().disabled).toBe(true);
    fill(nameField(), 'pr:12');
    expect(branchLine()).toBe('shop-pr-12');

    fill(nameField(), 'login');
    const prompt = screen.getByRole('textbox', { name: 'First prompt' }) as HTMLTextAreaElement;
    fill(prompt, '  add a login page  ');
    await userEvent.click(screen.getByRole('checkbox', { name: 'Open the agent when ready' }));
    expect([prompt.disabled, prompt.value]).toEqual([true, '  add a login page  ']);
    await userEvent.click(screen.getByRole('checkbox', { name: 'Open the agent when ready' }));
    await userEvent.type(nameField(), '{Enter}');
    await flush();

    expect(dialogOpen()).toBe(false);
    expect(m.fake.callsOf('ws_create')).toMatchObject([{ projectId: 1, options: { branch: 'fix/login' } }]);
    expect(lastRequest()).toMatchObject({
      project: shop,
      preset: null,
      start: { markInProgress: false, openAgent: true, agent: 'claude', prompt: 'add a login page' },
      openAgent: true,
    });
  });

  it('without a project: submit stays disabled and the line offers to open a folder', async () => {
    openWith([]);
    fill(nameField(), 'x');
    expect(submitButton().disabled).toBe(true);
    expect(screen.getByRole('button', { name: 'Open a project folder first…' })).toBeTruthy();
    await userEvent.type(nameField(), '{Enter}');
    expect(dialogOpen()).toBe(true);
    expect(creations.getState().creations).toEqual([]);
  });

  it('for a Laravel + Herd project: a .test site and the three switches sent with the options', async () => {
    m.settings.setState({ values: { branch_prefixes: '["feat","fix"]', branch_prefix_default: '', default_agent: 'codex' } });
    openWith([shop, herd], 2);
    expect((screen.getByRole('combobox', { name: 'Project' }) as HTMLSelectElement).value).toBe('2');
    expect(prefixBox().value).toBe('');
    expect([...prefixBox().options].map((o) => o.text)).toEqual(['feat/', 'fix/', '(none)']);
    expect(nameField().placeholder).toBe('feat/add-thing-ZQ-T42');
    expect(branchLine()).toBe('blog-branch.test');
    fill(nameField(), 'feat/seo');
    fill(screen.getByRole('textbox', { name: 'Base branch' }), '  release  ');
    await userEvent.click(screen.getByRole('checkbox', { name: 'Fresh DB' }));
    await userEvent.click(screen.getByRole('checkbox', { name: 'Skip asset build' }));
    await userEvent.click(submitButton());
    await flush();
    expect(m.fake.callsOf('ws_create')).toMatchObject([
      { projectId: 2, options: { branch: 'feat/seo', base: 'release', secure: false, fresh: true, noBuild: true } },
    ]);
    expect(lastRequest().start).toEqual({ markInProgress: false, openAgent: true, agent: 'codex', prompt: null });

    // Another project picked in the list keeps what was typed; a plain project sends no switches.
    m.fake.calls.length = 0;
    act(() => m.dialogs.useNewWorkspaceDialog.getState().show(2));
    fill(nameField(), 'y');
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Project' }), '1');
    expect(screen.queryByRole('checkbox', { name: 'Fresh DB' })).toBeNull();
    expect(branchLine()).toBe('shop-y');
    await userEvent.click(submitButton());
    await flush();
    expect(m.fake.callsOf('ws_create')).toEqual([{ projectId: 1, options: { branch: 'y' }, onEvent: expect.anything() }]);
  });

  it('for a milestone preset: its title, no prompt field, no marking, and the start choices for onReady', async () => {
    const onReady = async () => {};
    m.projects.setState({ workspaces: { 2: [workspace({ id: 9, project_id: 2 })] }, selectedId: 9, view: 'workspace' });
    openWith([shop, herd], 7, {
      branch: 'feat/checkout-revamp-ZQ-M3',
      openAgent: false,
      task: { ref: 'ZQ-M3', title: 'Checkout revamp', kind: 'milestone' },
      onReady,
    });
    expect(screen.getByRole('heading', { name: 'Start ZQ-M3' })).toBeTruthy();
    expect(screen.getByText('Checkout revamp')).toBeTruthy();
    // An unknown project id falls back to the selected workspace's project.
    expect((screen.getByRole('combobox', { name: 'Project' }) as HTMLSelectElement).value).toBe('2');
    expect([prefixBox().value, nameField().value]).toEqual(['feat', 'checkout-revamp-ZQ-M3']);
    expect(screen.queryByRole('textbox', { name: 'First prompt' })).toBeNull();
    expect(screen.queryByRole('checkbox', { name: /Mark the task/ })).toBeNull();
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Agent' }), 'codex');
    const open = screen.getByRole('checkbox', { name: 'Open Codex with the milestone prompt' }) as HTMLInputElement;
    expect(open.checked).toBe(true);
    expect(submitButton().textContent).toBe('Create workspace and start↵');
    await userEvent.click(open);
    expect(submitButton().textContent).toBe('Create workspace↵');
    await userEvent.click(open);
    await userEvent.click(submitButton());
    await flush();
    expect(lastRequest()).toMatchObject({
      options: { branch: 'feat/checkout-revamp-ZQ-M3' },
      start: { markInProgress: false, openAgent: true, agent: 'codex', prompt: null },
      openAgent: false,
    });
    expect(lastRequest().preset?.onReady).toBe(onReady);
  });
});
