import { useEffect, useRef, useState, type FormEvent } from 'react';
import type { Workspace } from '../bridge';
import { finishStatus } from '../lib/gitDialogs';
import { commitMessage } from '../lib/workspaceActions';
import { useOpenPrDialog } from '../stores/dialogs';
import { knownTaskTitle, openPullRequest, readGitState, type GitStep } from '../flows/gitDialogs';
import { baseOf } from '../flows/workspaceActions';
import {
  Checking,
  Code,
  DialogText,
  DialogTitle,
  FormActions,
  StatusText,
  buttonPrimary,
  LabelledField,
  RequestFrame,
  UncommittedMessage,
  useLoaded,
  type RequestWork,
} from './dialogParts';

const stepLabels: Record<GitStep, string> = { commit: 'Committing…', push: 'Pushing…', pr: 'Opening the PR…' };

export function OpenPrDialog() {
  const workspace = useOpenPrDialog((s) => s.workspace);
  const dismiss = useOpenPrDialog((s) => s.dismiss);
  return (
    <RequestFrame<Workspace, GitStep> request={workspace} dismiss={dismiss} width="w-[500px]">
      {(w, work) => <PrForm workspace={w} work={work} />}
    </RequestFrame>
  );
}

function PrForm({ workspace, work }: { workspace: Workspace; work: RequestWork<GitStep> }) {
  const { step, setStep, dismiss } = work;
  const answer = useLoaded(() => readGitState(workspace));
  const [message, setMessage] = useState('');
  const [title, setTitle] = useState(() => commitMessage(workspace, knownTaskTitle(workspace)));
  // What the attempts so far have done: a retry goes on from the step that failed.
  const progress = useRef({ committed: false, pushed: false });
  const titleField = useRef<HTMLInputElement>(null);

  const dirty = answer !== null && 'state' in answer && answer.state.dirty;
  useEffect(() => {
    if (answer !== null && !dirty) titleField.current?.focus();
  }, [answer, dirty]);

  const disabled =
    step !== null || answer === null || (dirty && !progress.current.committed && message.trim() === '') || title.trim() === '';
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (disabled) return;
    const plan = { commitMessage: dirty ? message.trim() : null, title: title.trim() };
    if (await openPullRequest(workspace, plan, progress.current, setStep)) dismiss();
  };

  return (
    <form onSubmit={submit}>
      <DialogTitle>Open a pull request</DialogTitle>
      <DialogText>
        Pushes <Code>{workspace.branch}</Code> and opens a pull request against <Code>{baseOf(workspace)}</Code>. The
        body lists the commits.
      </DialogText>
      {answer === null ? (
        <Checking>Checking git…</Checking>
      ) : dirty ? (
        <UncommittedMessage
          value={message}
          onChange={setMessage}
          disabled={step !== null || progress.current.committed}
        />
      ) : (
        <StatusText line={finishStatus(answer, 'pr')} />
      )}
      <LabelledField
        label="Pull request title"
        ref={titleField}
        value={title}
        disabled={step !== null}
        onChange={(e) => setTitle(e.target.value)}
      />
      <FormActions busy={step !== null} onCancel={dismiss}>
        <button type="submit" className={buttonPrimary} disabled={disabled}>
          {step ? stepLabels[step] : 'Push and open PR'}
        </button>
      </FormActions>
    </form>
  );
}
