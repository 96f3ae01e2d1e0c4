import { describe, expect, it } from 'vitest';
import type { BoardEntry, TaskDetails, TaskSummary } from './board';
import { cardTask, statusBadge, taskMilestoneId } from './taskDetails';

const task = (over: Partial<TaskSummary> = {}): TaskSummary => ({
  ref: 'ZQ-T1',
  title: 'Login',
  priority: 'P1',
  project: 'App',
  milestone: 'Beta',
  status: 'todo',
  ...over,
});
const details = (over: Partial<TaskDetails> = {}): TaskDetails => ({
  ref: 'ZQ-T1',
  description: '',
  technicalDescription: '',
  messages: [],
  technicalMessages: [],
  extra: '',
  ...over,
});
const board = (tasks: TaskSummary[]): BoardEntry => ({ tasks, milestones: [], loading: false, error: null, loadedAt: 1 });

describe('the status badge of a card', () => {
  it.each([
    ['todo', task(), undefined, 'to do', 'grey'],
    ['in progress', task({ status: 'in_progress' }), undefined, 'in progress', 'accent'],
    ['in progress with a pull request', task({ status: 'in_progress', prUrl: 'https://github.com/o/r/pull/1' }), undefined, 'in review', 'amber'],
    ['in progress with a pull request in its details', task({ status: 'in_progress' }), details({ prUrl: 'https://github.com/o/r/pull/2' }), 'in review', 'amber'],
    ['done', task({ status: 'done' }), undefined, 'done', 'green'],
    ['a status of its own', task({ status: 'blocked' }), undefined, null, null],
  ])('%s', (_, t, d, text, tone) => {
    const { column } = cardTask(board([t]), d, 'ZQ-T1');
    const badge = statusBadge(column);
    expect(badge ? [badge.text, badge.tone] : [null, null]).toEqual([text, tone]);
  });

  it('takes the task from the board, else from its details, with the pull request of either', () => {
    expect(cardTask(undefined, undefined, 'ZQ-T1').task).toBeNull();
    const fromDetails = cardTask(board([]), details({ summary: task({ title: 'From details' }), prUrl: 'https://x/pull/3' }), 'ZQ-T1');
    expect([fromDetails.task?.title, fromDetails.prUrl]).toEqual(['From details', 'https://x/pull/3']);
    expect(cardTask(board([task({ title: 'On board' })]), details({ summary: task({ title: 'x' }) }), 'ZQ-T1').task?.title).toBe('On board');
  });
});

describe('taskMilestoneId', () => {
  const milestones = [{ id: 'ZQ-M2', name: 'Beta', progress: '' }];
  it.each([
    ['its own id first', task({ milestoneId: 'ZQ-M9' }), 'ZQ-M9'],
    ['the board milestone of the same name', task(), 'ZQ-M2'],
    ['none for an unknown name', task({ milestone: 'Gamma' }), null],
    ['none without a milestone', task({ milestone: '' }), null],
  ])('%s', (_, t, id) => expect(taskMilestoneId(t, milestones)).toBe(id));
});
