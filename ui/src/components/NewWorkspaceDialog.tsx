import * as Dialog from '@radix-ui/react-dialog';
import { useState, type FormEvent, type ReactNode } from 'react';
import type { AgentName, CreateOptions, Project } from '../bridge';
import { addProjectFromPicker } from '../flows/addProjects';
import { composeBranch, splitBranch } from '../lib/branches';
import { provisionalSite, type NewWorkspacePreset } from '../lib/creation';
import { keyLabel } from '../lib/keys';
import { agentDefinitions, agentOrder } from '../lib/launch';
import { isHerdProject } from '../lib/projects';
import { branchPrefixDefault, branchPrefixes, defaultAgent } from '../lib/settings';
import { useCreationsStore } from '../stores/creations';
import { useNewWorkspaceDialog } from '../stores/dialogs';
import { selectedWorkspaceOf, useProjectsStore } from '../stores/projects';
import { refocusOnClose } from '../stores/sessions';
import { useSettingsStore } from '../stores/settings';
import { Backdrop, buttonPrimary, buttonSecondary, centredDialog } from './dialogParts';
import { Tooltip } from './Tooltip';
import { Name } from './Name';
import { visibleName } from '../lib/names';

const box =
  'rounded-sm border border-zinc-300 bg-white px-2 py-1.5 outline-none focus:border-signal disabled:opacity-50 dark:border-zinc-700 dark:bg-zinc-950';
const field = `${box} w-full`;
const keyCap = 'ml-1.5 rounded-xs border border-current/30 px-1 font-mono text-[10px] opacity-80';

// The fields start over for every new preset and whenever the project the dialog would pick
// changes while it is open; a preset's identity is its key.
const presetKeys = new WeakMap<NewWorkspacePreset, number>();
let nextPresetKey = 1;
function presetKey(preset: NewWorkspacePreset | null): number {
  if (!preset) return 0;
  let key = presetKeys.get(preset);
  if (key === undefined) {
    key = nextPresetKey++;
    presetKeys.set(preset, key);
  }
  return key;
}

export function NewWorkspaceDialog() {
  const open = useNewWorkspaceDialog((s) => s.open);
  const requested = useNewWorkspaceDialog((s) => s.projectId);
  const preset = useNewWorkspaceDialog((s) => s.preset);
  const projects = useProjectsStore((s) => s.projects);
  const defaultProjectId = useProjectsStore((s) => {
    if (requested !== null && s.projects.some((p) => p.id === requested)) return requested;
    return selectedWorkspaceOf(s)?.project_id ?? s.projects[0]?.id ?? null;
  });
  const close = () => useNewWorkspaceDialog.getState().close();

  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? undefined : close())}>
      <Dialog.Portal>
        <Backdrop />
        <Dialog.Content
          aria-describedby={undefined}
          onOpenAutoFocus={(e) => e.preventDefault()}
          onCloseAutoFocus={refocusOnClose}
          className={`${centredDialog} z-50 max-h-[calc(100vh-2rem)] w-[480px] max-w-[calc(100vw-2rem)] overflow-y-auto rounded-sm border border-zinc-200 bg-white p-5 shadow-xl dark:border-zinc-700 dark:bg-zinc-900`}
        >
          <NewWorkspaceForm
            key={`${presetKey(preset)}:${defaultProjectId}`}
            projects={projects}
            defaultProjectId={defaultProjectId}
            preset={preset}
            onDone={close}
          />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function NewWorkspaceForm({
  projects,
  defaultProjectId,
  preset,
  onDone,
}: {
  projects: Project[];
  defaultProjectId: number | null;
  preset: NewWorkspacePreset | null;
  onDone(): void;
}) {
  const values = useSettingsStore((s) => s.values);
  const prefixes = branchPrefixes(values);
  const [projectId, setProjectId] = useState(defaultProjectId);
  const [initial] = useState(() => (preset ? splitBranch(preset.branch, prefixes) : { prefix: branchPrefixDefault(values), name: '' }));
  const [prefix, setPrefix] = useState<string | null>(initial.prefix);
  const [name, setName] = useState(initial.name);
  const [base, setBase] = useState(preset?.base ?? '');
  const [agent, setAgent] = useState<AgentName>(() => preset?.agent ?? defaultAgent(values));
  const [prompt, setPrompt] = useState(preset?.prompt ?? '');
  const [openWhenReady, setOpenWhenReady] = useState(preset?.openAgent ?? true);
  const [mark, setMark] = useState(true);
  const [openWithPrompt, setOpenWithPrompt] = useState(true);
  const [secure, setSecure] = useState(false);
  const [fresh, setFresh] = useState(false);
  const [noBuild, setNoBuild] = useState(false);

  const project = projects.find((p) => p.id === projectId) ?? null;
  const herd = project !== null && isHerdProject(project);
  const task = preset?.task;
  const milestone = task?.kind === 'milestone';
  const kind = milestone ? 'milestone' : 'task';
  const agentLabel = agentDefinitions[agent].label;
  const markInProgress = task !== undefined && !milestone && mark;
  const { branch, error } = composeBranch(prefix, name);
  const canSubmit = project !== null && error === null;

  const typeName = (text: string) => {
    const pasted = splitBranch(text, prefixes);
    if (pasted.prefix !== null) setPrefix(pasted.prefix);
    setName(pasted.prefix !== null ? pasted.name : text);
  };

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (!project || error !== null) return;
    const options: CreateOptions = { branch };
    if (base.trim()) options.base = base.trim();
    if (herd) Object.assign(options, { secure, fresh, noBuild });
    const start = {
      markInProgress,
      openAgent: openWithPrompt,
      agent,
      prompt: task ? null : prompt.trim() || null,
    };
    void useCreationsStore.getState().start({ project, options, preset, start, openAgent: openWhenReady });
    onDone();
  };

  let below: ReactNode;
  if (name !== '' && error !== null) below = <span className="text-red-600 dark:text-red-400">{error}</span>;
  else if (project) {
    const shownBranch = name === '' ? (prefix ? `${prefix}/branch` : 'branch') : branch;
    below = (
      <span className="font-mono text-zinc-500">
        {provisionalSite(project.name, shownBranch)}
        {herd ? '.test' : ''}
      </span>
    );
  } else {
    below = (
      <button type="button" className="text-signal-text hover:underline" onClick={() => void addProjectFromPicker()}>
        Open a project folder first…
      </button>
    );
  }

  return (
    <form onSubmit={submit} className="flex flex-col gap-3.5">
      <div className="min-w-0">
        <Dialog.Title className="font-display text-base font-extrabold tracking-[-0.03em]">
          {task ? `Start ${task.ref}` : 'New workspace'}
        </Dialog.Title>
        {task ? (
          <p className="mt-0.5 truncate text-zinc-600 dark:text-zinc-300">
            <Name>{task.title}</Name>
          </p>
        ) : null}
      </div>

      {projects.length > 1 ? (
        <Row label="Project" htmlFor="new-workspace-project">
          <select
            id="new-workspace-project"
            className={field}
            value={projectId ?? ''}
            onChange={(e) => setProjectId(Number(e.target.value))}
          >
            {projects.map((p) => (
              <option key={p.id} value={p.id}>
                {visibleName(p.name)}
              </option>
            ))}
          </select>
        </Row>
      ) : null}

      <Row label="Branch" htmlFor="new-workspace-branch">
        <div className="flex gap-1.5">
          {prefixes.length > 0 ? (
            <select
              aria-label="Branch prefix"
              className={`${box} shrink-0 font-mono`}
              value={prefix ?? ''}
              onChange={(e) => setPrefix(e.target.value === '' ? null : e.target.value)}
            >
              {prefixes.map((p) => (
                <option key={p} value={p}>
                  {p}/
                </option>
              ))}
              <option value="">(none)</option>
            </select>
          ) : null}
          <input
            id="new-workspace-branch"
            autoFocus
            aria-label="Branch name"
            spellCheck={false}
            autoComplete="off"
            className={`${box} min-w-0 flex-1 font-mono`}
            value={name}
            placeholder={prefix ? 'add-thing-ZQ-T42' : 'feat/add-thing-ZQ-T42'}
            onChange={(e) => typeName(e.target.value)}
          />
        </div>
        <p data-branch-line className="mt-1 min-h-[1.25rem] truncate text-[12px]">
          {below}
        </p>
      </Row>

      <Row label="Base branch" htmlFor="new-workspace-base">
        <input
          id="new-workspace-base"
          spellCheck={false}
          autoComplete="off"
          className={`${field} font-mono`}
          value={base}
          placeholder={project?.default_branch || 'main'}
          onChange={(e) => setBase(e.target.value)}
        />
      </Row>

      <Row label="Agent" htmlFor="new-workspace-agent">
        <select id="new-workspace-agent" className={field} value={agent} onChange={(e) => setAgent(e.target.value as AgentName)}>
          {agentOrder.map((a) => (
            <option key={a} value={a}>
              {agentDefinitions[a].label}
            </option>
          ))}
        </select>
        <p className="mt-1 text-[12px] text-zinc-500">Agent of the first tab; the + menu opens either one afterwards.</p>
      </Row>

      {task ? null : (
        <Row label="First prompt" htmlFor="new-workspace-prompt">
          <textarea
            id="new-workspace-prompt"
            rows={3}
            spellCheck={false}
            disabled={!openWhenReady}
            className={`${field} resize-none`}
            value={prompt}
            onChange={(e) => setPrompt(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) submit(e);
            }}
          />
          <p className="mt-1 text-[12px] text-zinc-500">
            <kbd className="font-mono">{keyLabel('submit-prompt')}</kbd> to create
          </p>
        </Row>
      )}

      <div className="flex flex-col gap-1.5">
        {herd ? (
          <>
            <Switch label="Secure (HTTPS)" checked={secure} onChange={setSecure} />
            <Switch
              label="Fresh DB"
              tooltip="Empty database, migrate and seed instead of copying the main one"
              checked={fresh}
              onChange={setFresh}
            />
            <Switch
              label="Skip asset build"
              tooltip="Skip npm run build; pages need a Vite dev server or a manual build"
              checked={noBuild}
              onChange={setNoBuild}
            />
          </>
        ) : null}
        {task ? (
          <>
            {milestone ? null : <Switch label="Mark the task in progress on Vantorel" checked={mark} onChange={setMark} />}
            <Switch label={`Open ${agentLabel} with the ${kind} prompt`} checked={openWithPrompt} onChange={setOpenWithPrompt} />
          </>
        ) : (
          <Switch label="Open the agent when ready" checked={openWhenReady} onChange={setOpenWhenReady} />
        )}
      </div>

      <div className="mt-1 flex justify-end gap-2">
        <button type="button" className={buttonSecondary} onClick={onDone}>
          Cancel
        </button>
        <button type="submit" className={buttonPrimary} disabled={!canSubmit}>
          {task && (markInProgress || openWithPrompt) ? 'Create workspace and start' : 'Create workspace'}
          <kbd className={keyCap}>↵</kbd>
        </button>
      </div>
    </form>
  );
}

function Row({ label, htmlFor, children }: { label: string; htmlFor: string; children: ReactNode }) {
  return (
    <div>
      <label htmlFor={htmlFor} className="mb-1 block font-medium">
        {label}
      </label>
      {children}
    </div>
  );
}

function Switch({
  label,
  tooltip,
  checked,
  onChange,
}: {
  label: string;
  tooltip?: string;
  checked: boolean;
  onChange(value: boolean): void;
}) {
  const box = (
    <label className="flex w-fit items-center gap-2">
      <input type="checkbox" className="accent-signal" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
  return tooltip ? <Tooltip label={tooltip}>{box}</Tooltip> : box;
}
