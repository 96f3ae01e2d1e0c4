import { useEffect, useRef, useState, type FormEvent } from 'react';
import type { Changes, DiffEntry, Workspace } from '../bridge';
import {
  commitSelection,
  defaultSelection,
  listTicks,
  partialPaths,
  selectionKey,
  tickedTotals,
  toggleList,
  type ChangeList,
} from '../lib/gitDialogs';
import { commitMessage } from '../lib/workspaceActions';
import { useCommitDialog } from '../stores/dialogs';
import { commitChanges, knownTaskTitle, listChanges, loadTaskTitle, type GitStep } from '../flows/gitDialogs';
import {
  DialogText,
  DialogTitle,
  FormActions,
  Switch,
  buttonPrimary,
  LabelledField,
  RequestFrame,
  type RequestWork,
} from './dialogParts';
import { Name } from './Name';
import { visibleName } from '../lib/names';

export function CommitDialog() {
  const request = useCommitDialog((s) => s.request);
  const dismiss = useCommitDialog((s) => s.dismiss);
  return (
    <RequestFrame<{ workspace: Workspace; push: boolean }, GitStep>
      request={request}
      dismiss={dismiss}
      width="w-[560px]"
      focusFirst
    >
      {(r, work) => <CommitForm workspace={r.workspace} push={r.push} work={work} />}
    </RequestFrame>
  );
}

// Pending, listed, or not listable (everything is committed then).
type Listing = { kind: 'pending' } | { kind: 'listed'; changes: Changes } | { kind: 'unlisted' };

const listTitles: Record<ChangeList, string> = { staged: 'Staged', unstaged: 'Changes' };

function CommitForm({ workspace, push, work }: { workspace: Workspace; push: boolean; work: RequestWork<GitStep> }) {
  const { step, setStep, dismiss } = work;
  const [listing, setListing] = useState<Listing>({ kind: 'pending' });
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const suggestion = useRef(commitMessage(workspace, knownTaskTitle(workspace)));
  const [message, setMessage] = useState(suggestion.current);
  const [pushAfter, setPushAfter] = useState(push);

  useEffect(() => {
    let live = true;
    void listChanges(workspace).then((changes) => {
      if (!live) return;
      if (!changes) return setListing({ kind: 'unlisted' });
      setListing({ kind: 'listed', changes });
      setTicked(defaultSelection(changes));
    });
    // A task title that arrives late replaces the proposal, unless the user has written their own.
    void loadTaskTitle(workspace).then((title) => {
      if (!live || !title) return;
      const before = suggestion.current;
      suggestion.current = commitMessage(workspace, title);
      setMessage((m) => (m === before ? suggestion.current : m));
    });
    return () => {
      live = false;
    };
  }, [workspace]);

  const changes = listing.kind === 'listed' ? listing.changes : null;
  const clean = changes !== null && changes.staged.length + changes.unstaged.length === 0;
  const disabled =
    step !== null ||
    listing.kind === 'pending' ||
    clean ||
    message.trim() === '' ||
    (changes !== null && ticked.size === 0);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (disabled) return;
    const selection = changes ? commitSelection(changes, ticked) : null;
    if (await commitChanges(workspace, { message: message.trim(), selection, push: pushAfter }, setStep)) dismiss();
  };

  const text =
    listing.kind === 'pending'
      ? 'Checking the worktree…'
      : listing.kind === 'unlisted'
        ? 'Cannot list the changes, every change will be committed.'
        : clean
          ? 'The worktree is clean, nothing to commit.'
          : 'Ticked staged files are committed as staged, ticked changes as they are on disk.';
  const label = step === 'commit' ? 'Committing…' : step === 'push' ? 'Pushing…' : pushAfter ? 'Commit and push' : 'Commit';

  return (
    <form onSubmit={submit}>
      <DialogTitle>
        Commit <Name>{workspace.branch}</Name>
      </DialogTitle>
      <DialogText>{text}</DialogText>
      {changes && !clean ? <ChangeLists changes={changes} ticked={ticked} setTicked={setTicked} /> : null}
      <LabelledField
        label="Commit message"
        autoFocus
        value={message}
        disabled={step !== null}
        onChange={(e) => setMessage(e.target.value)}
      />
      <Switch checked={pushAfter} onChange={setPushAfter} disabled={step !== null} label="Push after the commit" />
      <FormActions busy={step !== null} onCancel={dismiss}>
        <button type="submit" className={buttonPrimary} disabled={disabled}>
          {label}
        </button>
      </FormActions>
    </form>
  );
}

function ChangeLists({
  changes,
  ticked,
  setTicked,
}: {
  changes: Changes;
  ticked: ReadonlySet<string>;
  setTicked(next: ReadonlySet<string>): void;
}) {
  const partial = partialPaths(changes);
  const totals = tickedTotals(changes, ticked);
  const toggle = (key: string) => {
    const next = new Set(ticked);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setTicked(next);
  };
  return (
    <>
      <div className="mt-4 max-h-56 overflow-y-auto rounded-sm border border-zinc-200 dark:border-zinc-700">
        {(['staged', 'unstaged'] as const).map((list) =>
          changes[list].length > 0 ? (
            <section key={list}>
              <ListHeader
                list={list}
                entries={changes[list]}
                ticked={ticked}
                onToggle={() => setTicked(toggleList(changes[list], list, ticked))}
              />
              <ul>
                {changes[list].map((e) => (
                  <EntryRow
                    key={e.path}
                    list={list}
                    entry={e}
                    checked={ticked.has(selectionKey(list, e.path))}
                    partial={partial.has(e.path)}
                    onToggle={() => toggle(selectionKey(list, e.path))}
                  />
                ))}
              </ul>
            </section>
          ) : null,
        )}
      </div>
      <p className="mt-1.5 text-right font-mono text-xs">
        <span className="text-added">+{totals.additions}</span>{' '}
        <span className="text-removed">−{totals.deletions}</span>
      </p>
    </>
  );
}

function ListHeader({
  list,
  entries,
  ticked,
  onToggle,
}: {
  list: ChangeList;
  entries: DiffEntry[];
  ticked: ReadonlySet<string>;
  onToggle(): void;
}) {
  const state = listTicks(entries, list, ticked);
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (box.current) box.current.indeterminate = state === 'some';
  }, [state]);
  const count = entries.filter((e) => ticked.has(selectionKey(list, e.path))).length;
  return (
    <label className="sticky top-0 flex items-center gap-2 border-b border-zinc-200 bg-zinc-50 px-2 py-1 font-medium dark:border-zinc-700 dark:bg-zinc-800">
      <input
        ref={box}
        type="checkbox"
        checked={state === 'all'}
        aria-checked={state === 'some' ? 'mixed' : state === 'all'}
        aria-label={`Select every ${listTitles[list].toLowerCase()} file`}
        onChange={onToggle}
      />
      <span>
        {listTitles[list]} · {count} / {entries.length}
      </span>
    </label>
  );
}

function EntryRow({
  list,
  entry,
  checked,
  partial,
  onToggle,
}: {
  list: ChangeList;
  entry: DiffEntry;
  checked: boolean;
  partial: boolean;
  onToggle(): void;
}) {
  const deleted = entry.status === 'deleted';
  return (
    <li>
      <label className="flex items-center gap-2 px-2 py-0.5 hover:bg-zinc-50 dark:hover:bg-zinc-800/60">
        <input type="checkbox" checked={checked} aria-label={`${listTitles[list]} ${entry.path}`} onChange={onToggle} />
        <span
          title={visibleName(entry.old_path && entry.status === 'renamed' ? `${entry.old_path} → ${entry.path}` : entry.path)}
          className={`min-w-0 flex-1 truncate font-mono text-xs ${deleted ? 'text-quiet line-through' : ''}`}
        >
          <Name>{entry.path}</Name>
        </span>
        {partial ? (
          <span className="font-annotation text-2xs tracking-widest text-amber-700 uppercase dark:text-amber-400">partial</span>
        ) : null}
        <span className="shrink-0 font-mono text-xs">
          {entry.binary ? (
            <span className="text-quiet">bin</span>
          ) : (
            <>
              <span className="text-added">+{entry.additions}</span>{' '}
              <span className="text-removed">−{entry.deletions}</span>
            </>
          )}
        </span>
      </label>
    </li>
  );
}
