import { useState } from 'react';
import { keyLabel } from '../../lib/keys';
import {
  branchPrefixDefault,
  branchPrefixes,
  cleanBranchPrefixes,
  defaultAgent,
  diffScope,
  finishCleanup,
  finishMode,
  isBranchPrefix,
  worktreeHooksEnabled,
} from '../../lib/settings';
import { useSettingsStore } from '../../stores/settings';
import { Check, PlusButton, Select, SettingsGroup, SettingsRow, TrashButton, controlClass, write } from './blocks';
import { usePendingEdit } from './usePendingEdit';

const cleanups = [
  { value: '0', label: 'Keep the workspace' },
  { value: '1', label: 'Delete the workspace' },
];

const storePrefixes = (list: string[]) => write('branch_prefixes', JSON.stringify(cleanBranchPrefixes(list)));

export function WorkspacesSection() {
  const values = useSettingsStore((s) => s.values);
  const prefixes = branchPrefixes(values);
  const [typed, setTyped] = useState('');
  const candidate = typed.trim().replace(/\/+$/, '');
  const canAdd = isBranchPrefix(candidate) && !prefixes.includes(candidate);
  const add = () => {
    if (!canAdd) return;
    storePrefixes([...prefixes, candidate]);
    setTyped('');
  };

  return (
    <>
      <SettingsGroup
        title="Branch prefixes"
        footer="The New workspace dialog starts on the default prefix and writes it before the branch name, as in feat/add-thing. Choose (none) to type bare branch names."
      >
        <SettingsRow label="Default prefix">
          <Select
            label="Default prefix"
            value={branchPrefixDefault(values) ?? ''}
            onChange={(v) => write('branch_prefix_default', v)}
            choices={[...prefixes.map((p) => ({ value: p, label: `${p}/` })), { value: '', label: '(none)' }]}
          />
        </SettingsRow>
        {prefixes.map((p) => (
          <SettingsRow key={p} label={<span className="font-annotation text-[12px]">{p}/</span>}>
            <TrashButton label={`Remove ${p}`} onClick={() => storePrefixes(prefixes.filter((x) => x !== p))} />
          </SettingsRow>
        ))}
        <SettingsRow label="Add a prefix">
          <form
            className="flex items-center gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              add();
            }}
          >
            <input
              aria-label="New branch prefix"
              placeholder="hotfix"
              spellCheck={false}
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
              className={`${controlClass} w-36 font-annotation text-[12px]`}
            />
            <PlusButton label="Add a prefix" type="submit" disabled={!canAdd} />
          </form>
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup
        title="Finish"
        footer="The Finish button of a workspace runs ws finish in this mode. Pull request pushes the branch and opens the PR; Merge merges it locally into the base branch. Abandon stays one click away in the button's menu."
      >
        <SettingsRow label="Default action" hint="Shown as Finish (…) in the workspace header">
          <Select
            label="Default action"
            value={finishMode(values)}
            onChange={(v) => write('finish_mode', v)}
            choices={[
              { value: 'pr', label: 'Pull request' },
              { value: 'merge', label: 'Merge' },
            ]}
          />
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup
        title="Afterwards"
        footer="Pre-ticks the checkbox of the Finish dialog. Deleting removes the worktree, its database and its site, like Destroy. Abandon always deletes."
      >
        <SettingsRow label="After a merge">
          <Select
            label="After a merge"
            value={finishCleanup(values, 'merge') ? '1' : '0'}
            onChange={(v) => write('finish_cleanup_merge', v)}
            choices={cleanups}
          />
        </SettingsRow>
        <SettingsRow label="After a pull request">
          <Select
            label="After a pull request"
            value={finishCleanup(values, 'pr') ? '1' : '0'}
            onChange={(v) => write('finish_cleanup_pr', v)}
            choices={cleanups}
          />
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup
        title="Diff"
        footer="What the diff panel shows when it opens. HEAD shows the changes since the last commit; the base branch shows everything the workspace adds to it. The other scope stays in the panel's menu."
      >
        <SettingsRow label="Compare the working tree with">
          <Select
            label="Compare the working tree with"
            value={diffScope(values)}
            onChange={(v) => write('diff_scope', v)}
            choices={[
              { value: 'head', label: 'HEAD' },
              { value: 'base', label: 'The base branch' },
            ]}
          />
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup
        title="Agent"
        footer={`The agent behind ${keyLabel('new-agent-tab')} and every tab Tavrick opens on its own; the + menu of a workspace offers both, and a tab keeps the agent it was opened with. The arguments go to every Codex launch: Tavrick sets no sandbox or approval policy of its own, so add --sandbox danger-full-access for a workspace that installs its dependencies.`}
      >
        <SettingsRow label="Default agent">
          <Select
            label="Default agent"
            value={defaultAgent(values)}
            onChange={(v) => write('default_agent', v)}
            choices={[
              { value: 'claude', label: 'Claude' },
              { value: 'codex', label: 'Codex' },
            ]}
          />
        </SettingsRow>
        <SettingsRow label="Codex arguments">
          <CodexArgs stored={values.codex_args ?? ''} />
        </SettingsRow>
      </SettingsGroup>

      <WorktreeHooksGroup />
    </>
  );
}

// A local copy of the stored text, written when the field loses the focus (or goes away) with a
// text that differs; it follows the stored value when that changes.
function CodexArgs({ stored }: { stored: string }) {
  const [text, setText] = useState(stored);
  const [seen, setSeen] = useState(stored);
  if (seen !== stored) {
    setSeen(stored);
    setText(stored);
  }
  const pending = usePendingEdit(() => {
    if (text !== (useSettingsStore.getState().values.codex_args ?? '')) write('codex_args', text);
  });
  return (
    <input
      aria-label="Codex arguments"
      placeholder="--sandbox danger-full-access"
      spellCheck={false}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        pending.edited();
      }}
      onBlur={pending.settle}
      className={`${controlClass} w-64 font-annotation text-[12px]`}
    />
  );
}

function WorktreeHooksGroup() {
  const values = useSettingsStore((s) => s.values);
  const status = useSettingsStore((s) => s.worktreeHooks);
  const error = useSettingsStore((s) => s.worktreeHooksError);
  const on = worktreeHooksEnabled(values);
  let hint = 'Claude Code keeps its own worktrees, outside the sidebar';
  let tone: 'red' | 'amber' | 'plain' = 'plain';
  let mono = false;
  if (error) {
    hint = error;
    tone = 'red';
  } else if (on && status?.installed) {
    hint = status.command;
    mono = true;
  } else if (on) {
    hint = 'Not installed yet, reopen the app or toggle the option';
    tone = 'amber';
  }
  return (
    <SettingsGroup
      title="Claude Code worktrees"
      footer="claude --worktree and the EnterWorktree tool create their worktree through ws, in .worktrees, with the database and the site of the project. Tavrick writes the WorktreeCreate and WorktreeRemove hooks in ~/.claude/settings.json and removes them when switched off."
    >
      <SettingsRow label="Provision with ws" hint={hint} hintTone={tone} mono={mono} hintTitle={mono ? hint : undefined}>
        <Check
          label="Provision Claude Code worktrees with ws"
          checked={on}
          onChange={(next) => void useSettingsStore.getState().setWorktreeHooks(next)}
        />
      </SettingsRow>
    </SettingsGroup>
  );
}
