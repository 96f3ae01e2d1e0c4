import { useState } from 'react';
import type { Workspace } from '../bridge';
import { destroyStatus, workspaceParts } from '../lib/gitDialogs';
import { useProjectsStore } from '../stores/projects';
import { profileOf } from '../stores/projectsSelectors';
import { useDestroyDialog } from '../stores/dialogs';
import { destroyWorkspace, readGitState } from '../flows/gitDialogs';
import {
  Checking,
  Code,
  DialogText,
  DialogTitle,
  FormActions,
  StatusText,
  Switch,
  buttonDanger,
  RequestFrame,
  useLoaded,
  type RequestWork,
} from './dialogParts';
import { Name } from './Name';

export function DestroyDialog() {
  const workspace = useDestroyDialog((s) => s.workspace);
  const dismiss = useDestroyDialog((s) => s.dismiss);
  return (
    <RequestFrame request={workspace} dismiss={dismiss} width="w-[460px]">
      {(w, work) => <DestroyForm workspace={w} work={work} />}
    </RequestFrame>
  );
}

function DestroyForm({ workspace, work }: { workspace: Workspace; work: RequestWork<'running'> }) {
  const { setStep, dismiss } = work;
  const running = work.step !== null;
  const [keepDb, setKeepDb] = useState(false);
  const answer = useLoaded(() => readGitState(workspace));
  const status = answer ? destroyStatus(answer) : null;
  const parts = workspaceParts(useProjectsStore((s) => profileOf(s, workspace.project_id)));
  const destroy = async () => {
    setStep('running');
    if (!(await destroyWorkspace(workspace, keepDb))) setStep(null);
  };
  return (
    <>
      <DialogTitle>
        Destroy <Name>{workspace.branch}</Name>?
      </DialogTitle>
      <DialogText>
        {parts.removed} of <Code>{workspace.site}</Code> will be removed. The branch is deleted only if it is merged into
        its base, so commits are never lost.
      </DialogText>
      {status ? <StatusText line={status} panel={status.tone === 'amber'} /> : <Checking>Checking git…</Checking>}
      {parts.database ? (
        <Switch checked={keepDb} onChange={setKeepDb} disabled={running} label="Keep the database" />
      ) : null}
      <FormActions busy={running} onCancel={dismiss}>
        <button type="button" className={buttonDanger} disabled={running || answer === null} onClick={() => void destroy()}>
          {running ? 'Destroying…' : 'Destroy'}
        </button>
      </FormActions>
    </>
  );
}
