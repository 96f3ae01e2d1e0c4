import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import type { FinishMode, Workspace } from '../bridge';
import { finishStatus, needsCommitMessage, workspaceParts } from '../lib/gitDialogs';
import { workspaceLabel } from '../lib/projects';
import { finishCleanup, finishModes } from '../lib/settings';
import { useFinishDialog } from '../stores/dialogs';
import { useProjectsStore } from '../stores/projects';
import { profileOf } from '../stores/projectsSelectors';
import { useSettingsStore } from '../stores/settings';
import { readFinishState } from '../flows/gitDialogs';
import { baseOf, finishWorkspace } from '../flows/workspaceActions';
import {
  Checking,
  Code,
  DialogText,
  DialogTitle,
  FormActions,
  StatusText,
  Switch,
  buttonDanger,
  buttonPrimary,
  RequestFrame,
  UncommittedMessage,
  useLoaded,
  type RequestWork,
} from './dialogParts';
import { Name } from './Name';

export function FinishDialog() {
  const request = useFinishDialog((s) => s.request);
  const dismiss = useFinishDialog((s) => s.dismiss);
  return (
    <RequestFrame request={request} dismiss={dismiss} width="w-[480px]">
      {(r, work) => <FinishForm workspace={r.workspace} mode={r.mode} work={work} />}
    </RequestFrame>
  );
}

function description(workspace: Workspace, mode: FinishMode): ReactNode {
  const branch = <Code>{workspace.branch}</Code>;
  const base = <Code>{baseOf(workspace)}</Code>;
  const ref = workspace.task_ref;
  if (mode === 'pr')
    return (
      <>
        Pushes {branch} and opens a pull request against {base}.
        {ref ? <> The outcome and the diff summary are posted on {ref}.</> : null}
      </>
    );
  if (mode === 'merge')
    return (
      <>
        Merges {branch} into {base} in the main checkout, which must be clean.
        {ref ? <> The outcome and the diff summary are posted on {ref}.</> : null}
      </>
    );
  return (
    <>
      Deletes the workspace, its branch {branch} and everything in it that never reached {base}.
      {ref ? <> A note is posted on {ref}.</> : null}
    </>
  );
}

function FinishForm({ workspace, mode, work }: { workspace: Workspace; mode: FinishMode; work: RequestWork<'running'> }) {
  const { setStep, dismiss } = work;
  const running = work.step !== null;
  const texts = finishModes.find((m) => m.mode === mode)!;
  const [cleanup, setCleanup] = useState(() => finishCleanup(useSettingsStore.getState().values, mode));
  const [message, setMessage] = useState('');
  const answer = useLoaded(() => readFinishState(workspace, mode));
  const action = useRef<HTMLButtonElement>(null);
  const parts = workspaceParts(useProjectsStore((s) => profileOf(s, workspace.project_id)));

  const asksMessage = answer !== null && needsCommitMessage(answer, mode);
  const ready = answer !== null && !asksMessage;
  useEffect(() => {
    if (ready) action.current?.focus();
  }, [ready]);

  const disabled = running || answer === null || (asksMessage && message.trim() === '');
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (disabled) return;
    setStep('running');
    const done = await finishWorkspace(workspace, {
      mode,
      cleanup: mode === 'abandon' ? true : cleanup,
      message: asksMessage ? message.trim() : null,
    });
    setStep(null);
    if (done) dismiss();
  };

  return (
    <form onSubmit={submit}>
      <DialogTitle>
        {texts.title}: <Name>{workspaceLabel(workspace)}</Name>
      </DialogTitle>
      <DialogText>{description(workspace, mode)}</DialogText>
      {answer === null ? (
        <Checking>Checking git…</Checking>
      ) : asksMessage ? (
        <UncommittedMessage value={message} onChange={setMessage} disabled={running} />
      ) : (
        <StatusText line={finishStatus(answer, mode)} />
      )}
      {mode !== 'abandon' ? (
        <Switch
          checked={cleanup}
          onChange={setCleanup}
          disabled={running}
          label="Delete the workspace afterwards"
          note={parts.note}
        />
      ) : null}
      <FormActions busy={running} onCancel={dismiss}>
        <button
          type="submit"
          ref={action}
          className={mode === 'abandon' ? buttonDanger : buttonPrimary}
          disabled={disabled}
        >
          {running ? texts.busy : texts.action}
        </button>
      </FormActions>
    </form>
  );
}
