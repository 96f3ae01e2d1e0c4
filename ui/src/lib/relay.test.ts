import { describe, expect, it } from 'vitest';
import type { JsonValue } from '../bridge';
import { project } from '../test/fixtures';
import type { BoardEntry } from './board';
import { checkRelayedCreation } from './relay';

const zq = project({ id: 1, name: 'shop', path: '/src/shop', vantorel_project_key: 'ZQ' });
const docs = project({ id: 2, name: 'Docs', path: '/src/docs' });
const projects = [zq, docs];
const boards: Record<string, BoardEntry> = {
  ZQ: {
    tasks: [{ ref: 'ZQ-T3', title: 'Fix: crash on start', priority: '', project: 'ZQ', milestone: '', status: 'todo' }],
    milestones: [{ id: 'ZQ-M2', name: 'Beta launch', progress: '' }],
    loading: false,
    error: null,
    loadedAt: 1,
  },
};

const refused = (params: JsonValue, list = projects) => {
  try {
    checkRelayedCreation(params, list, boards);
  } catch (error) {
    return (error as Error).message;
  }
  return 'accepted';
};

describe('checkRelayedCreation', () => {
  it.each<[string, JsonValue, string]>([
    ['no project', { prompt: 'go', branch: 'feat/x' }, 'project is required: a Vantorel key or a project name, see whoami'],
    ['a blank project', { project: '   ', prompt: 'go' }, 'project is required: a Vantorel key or a project name, see whoami'],
    ['params that are not an object', 'zq', 'project is required: a Vantorel key or a project name, see whoami'],
    ['an unknown project', { project: 'ZZ', prompt: 'go' }, 'unknown project `ZZ`; known projects: shop (ZQ), Docs'],
    ['a malformed ref', { project: 'zq', ref: 'zq-x12' }, '`ZQ-X12` is not a Vantorel task (XX-T12) or milestone (XX-M3) reference'],
    ['neither prompt nor ref', { project: 'zq', branch: 'feat/x' }, 'give a prompt for the new session, or a Vantorel ref whose prompt should be used'],
    ['no branch and no ref, with a bad agent too', { project: 'zq', prompt: 'go', agent: 3 }, 'branch is required when no ref is given'],
    ['a branch with a space', { project: 'zq', prompt: 'go', branch: 'my feature' }, 'invalid branch `my feature`: No spaces allowed'],
    ['a branch ending in a slash', { project: 'zq', prompt: 'go', branch: 'feature/' }, 'invalid branch `feature/`: Invalid git branch name'],
    ['a branch with other signs', { project: 'zq', prompt: 'go', branch: 'feat/a@b' }, 'invalid branch `feat/a@b`: Only letters, digits, / - _ and .'],
    ['a number as agent', { project: 'zq', prompt: 'go', branch: 'feat/x', agent: 3 }, 'unknown agent `3`; use `claude` or `codex`'],
    ['an unknown agent name', { project: 'zq', prompt: 'go', branch: 'feat/x', agent: 'gpt' }, 'unknown agent `gpt`; use `claude` or `codex`'],
  ])('refuses %s', (_name, params, text) => {
    expect(refused(params)).toBe(text);
  });

  it('lists no projects when none is loaded', () => {
    expect(refused({ project: 'zq', prompt: 'go' }, [])).toBe('unknown project `zq`; known projects: ');
  });

  it('matches the key, then the name (both in any case), then the exact path', () => {
    const named = project({ id: 3, name: 'zq', path: '/src/other' });
    expect(checkRelayedCreation({ project: 'zq', prompt: 'go', branch: 'a' }, [named, zq], boards).project).toBe(zq);
    expect(checkRelayedCreation({ project: 'DOCS', prompt: 'go', branch: 'a' }, projects, boards).project).toBe(docs);
    expect(checkRelayedCreation({ project: '/src/docs', prompt: 'go', branch: 'a' }, projects, boards).project).toBe(docs);
    expect(refused({ project: '/SRC/docs', prompt: 'go', branch: 'a' })).toMatch(/^unknown project/);
  });

  it.each<[string, JsonValue, string]>([
    ['a task on the board', { project: 'zq', ref: 'zq-t3' }, 'fix/crash-on-start-ZQ-T3'],
    ['a milestone on the board', { project: 'zq', ref: 'ZQ-M2' }, 'feat/beta-launch-ZQ-M2'],
    ['a task not on the board', { project: 'zq', ref: 'zq-t12' }, 'feat/ZQ-T12'],
    ['a ref in an unlinked project', { project: 'docs', ref: 'ZQ-T3' }, 'feat/ZQ-T3'],
    ['a given branch over the board', { project: 'zq', ref: 'ZQ-T3', branch: ' feat/mine ' }, 'feat/mine'],
  ])('takes the branch of %s', (_name, params, branch) => {
    expect(checkRelayedCreation(params, projects, boards).branch).toBe(branch);
  });

  it('trims and upper-cases what it keeps', () => {
    expect(checkRelayedCreation({ project: 'zq', ref: ' zq-t3 ', prompt: '  go  ', agent: 'codex' }, projects, boards)).toMatchObject({
      ref: 'ZQ-T3',
      prompt: 'go',
      agent: 'codex',
    });
    expect(checkRelayedCreation({ project: 'zq', prompt: 'go', branch: 'a', agent: null }, projects, boards).agent).toBeNull();
  });
});
