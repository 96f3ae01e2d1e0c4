// Typing a quick text into an agent's terminal, as if the user had typed it.

import { errorDetail, pty_write } from '../bridge';
import type { QuickText } from '../lib/settings';
import { sessionsStore } from '../stores/sessions';
import { toastError } from '../stores/toasts';

// The agent's input reads the text and the Enter that sends it as one paste when they arrive
// together; the pause lets it take the Enter as a key press.
const SEND_DELAY_MS = 120;

export async function typeQuickText(sessionId: number, quick: QuickText): Promise<void> {
  const sessions = sessionsStore.getState();
  sessions.activate(sessionId);
  const id = String(sessionId);
  try {
    await pty_write(id, quick.text);
    if (quick.send) {
      await new Promise((resolve) => setTimeout(resolve, SEND_DELAY_MS));
      await pty_write(id, '\r');
    }
  } catch (error) {
    toastError('Cannot type into the agent', errorDetail(error));
    return;
  }
  sessionsStore.getState().requestFocus(sessionId);
}
