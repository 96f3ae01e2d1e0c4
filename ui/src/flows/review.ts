// Sending review comments: typed into a running agent of the workspace, else as the first
// prompt of a new agent tab.

import { errorDetail, pty_write, type Workspace } from '../bridge';
import { commentCount, reviewPrompt, type ReviewComment } from '../lib/review';
import { defaultAgent } from '../lib/settings';
import { reviewCommentsStore } from '../stores/reviewComments';
import { sessionsStore } from '../stores/sessions';
import { settingsStore } from '../stores/settings';
import { toast, toastError } from '../stores/toasts';

export async function sendReviewToAgent(workspace: Workspace, comments: readonly ReviewComment[]): Promise<boolean> {
  const prompt = reviewPrompt(comments);
  const sessions = sessionsStore.getState();
  try {
    const tabs = sessions.byWorkspace[workspace.id] ?? (await sessions.load(workspace.id));
    const exited = sessionsStore.getState().exited;
    const live = tabs.find((t) => t.kind === 'agent' && !(t.id in exited));
    if (live) {
      sessions.activate(live.id);
      await pty_write(String(live.id), `${prompt}\r`);
      sessions.requestFocus(live.id);
    } else {
      await sessions.open(workspace.id, 'agent', workspace.path, null, {
        agent: defaultAgent(settingsStore.getState().values),
        initialPrompt: prompt,
      });
    }
  } catch (error) {
    toastError('Cannot reach the agent', errorDetail(error));
    return false;
  }
  // Only what was sent goes: a comment added while sending stays for the next time.
  const store = reviewCommentsStore.getState();
  for (const c of comments) store.remove(workspace.id, c.id);
  toast('Sent to the agent', commentCount(comments.length));
  return true;
}
