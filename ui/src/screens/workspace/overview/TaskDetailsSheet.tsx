import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useState, type ReactNode } from 'react';
import type { Project, Workspace } from '../../../bridge';
import { MarkdownView } from '../../../components/markdown/MarkdownView';
import type { MilestoneSummary, SpecEntry, TaskMessage, TaskSummary } from '../../../lib/board';
import { showsPriority, taskMilestoneId } from '../../../lib/taskDetails';
import { loadSpec, loadSpecs, useBoardStore } from '../../../stores/board';
import { refocusActiveTab } from '../../../stores/sessions';
import { openLink } from '../../../flows/links';
import { TaskActions } from './TaskActions';
import { Backdrop } from '../../../components/dialogParts';
import { Name } from '../../../components/Name';

const small = 'font-annotation text-2xs tracking-widest text-zinc-500 uppercase dark:text-zinc-400';
const linkButton = 'text-signal-text hover:underline';

interface Props {
  task: TaskSummary | null;
  milestones: MilestoneSummary[];
  project: Project;
  workspaces: Workspace[];
  onClose(): void;
}

type Shown = { id: string; text: string | null; failed: boolean };

// The milestone's spec list, reloaded with the details whenever the sheet opens on a task or
// what names its milestone changes; answers for an earlier task are dropped.
function useSpecs(task: TaskSummary | null, milestones: MilestoneSummary[]) {
  const [specs, setSpecs] = useState<SpecEntry[] | null>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  const ref = task?.ref ?? null;
  const milestoneId = task ? taskMilestoneId(task, milestones) : null;
  useEffect(() => {
    setShown(null);
    setSpecs(null);
    if (ref === null) return;
    let current = true;
    void useBoardStore.getState().loadDetails(ref, true);
    if (milestoneId === null) setSpecs([]);
    else
      loadSpecs(milestoneId).then(
        (list) => current && setSpecs(list),
        () => current && setSpecs([]),
      );
    return () => {
      current = false;
    };
  }, [ref, task?.milestone, milestoneId, milestones]);

  const show = (id: string) => {
    setShown({ id, text: null, failed: false });
    loadSpec(id).then(
      (text) => setShown((s) => (s?.id === id ? { id, text, failed: false } : s)),
      () => setShown((s) => (s?.id === id ? { id, text: null, failed: true } : s)),
    );
  };
  return { specs, shown, show, hide: () => setShown(null) };
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section data-sheet-section={title} className="flex flex-col gap-1.5">
      <h3 className={small}>{title}</h3>
      {children}
    </section>
  );
}

function TextOr({ source, empty }: { source: string; empty: string }) {
  return source.trim() ? <MarkdownView source={source} /> : <p className="text-zinc-500">{empty}</p>;
}

function Messages({ list }: { list: TaskMessage[] }) {
  if (list.length === 0) return <p className="text-zinc-500">None</p>;
  return (
    <ul className="flex flex-col gap-2.5">
      {list.map((msg, i) => (
        <li key={i}>
          <p className="text-[11px] text-zinc-500 dark:text-zinc-400">
            <Name>{msg.author}</Name> · {msg.date}
          </p>
          <p className="break-words whitespace-pre-wrap select-text">{msg.content}</p>
        </li>
      ))}
    </ul>
  );
}

export function TaskDetailsSheet({ task, milestones, project, workspaces, onClose }: Props) {
  const ref = task?.ref ?? '';
  const details = useBoardStore((s) => (task ? s.details[task.ref] : undefined));
  const error = useBoardStore((s) => (task ? s.detailErrors[task.ref] : undefined));
  const { specs, shown, show, hide } = useSpecs(task, milestones);

  return (
    <Dialog.Root open={task !== null} onOpenChange={(next) => (next ? undefined : onClose())}>
      <Dialog.Portal>
        <Backdrop />
        <Dialog.Content
          data-task-sheet={ref}
          aria-describedby={undefined}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            setTimeout(refocusActiveTab, 0);
          }}
          className="fixed top-0 right-0 z-50 flex h-full w-[620px] max-w-[90vw] flex-col border-l border-zinc-200 bg-white shadow-xl dark:border-zinc-700 dark:bg-zinc-900"
        >
          {task ? (
            <>
              <header className="flex flex-col gap-2 border-b border-zinc-200 px-5 pt-4 pb-3 dark:border-zinc-800">
                <div className="flex min-w-0 items-center gap-2">
                  <Name className="shrink-0 font-mono text-[12px] font-medium text-signal-text">{task.ref}</Name>
                  <Dialog.Title className="min-w-0 flex-1 truncate text-[15px] font-semibold">
                    <Name>{task.title}</Name>
                  </Dialog.Title>
                  {showsPriority(task.priority) ? (
                    <span className="shrink-0 rounded-xs bg-zinc-100 px-1.5 text-[11px] leading-4 font-medium text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300">
                      {task.priority}
                    </span>
                  ) : null}
                  <Dialog.Close
                    aria-label="Close"
                    className="shrink-0 rounded-sm px-1.5 text-lg leading-none text-quiet hover:text-zinc-700 dark:hover:text-zinc-200"
                  >
                    ×
                  </Dialog.Close>
                </div>
                {task.milestone || details?.prUrl ? (
                  <div className={`flex min-w-0 gap-3 ${small}`}>
                    {task.milestone ? <Name className="truncate">{task.milestone}</Name> : null}
                    {details?.prUrl ? (
                      <button type="button" className={`${linkButton} shrink-0`} onClick={() => void openLink(details.prUrl!)}>
                        Pull request ↗
                      </button>
                    ) : null}
                  </div>
                ) : null}
                <TaskActions task={task} project={project} workspaces={workspaces} onClose={onClose} />
              </header>
              <div data-sheet-body className="flex min-h-0 flex-1 flex-col gap-5 overflow-y-auto px-5 py-4">
                {error ? (
                  <p className="rounded-sm border border-red-500/50 bg-red-50 px-3 py-2 text-red-700 dark:bg-red-950/50 dark:text-red-300">
                    {error.message || error.kind}
                  </p>
                ) : null}
                {!details ? (
                  error ? null : (
                    <p className="text-zinc-500">Loading…</p>
                  )
                ) : (
                  <>
                    <Section title="Description">
                      <TextOr source={details.description} empty="No description" />
                    </Section>
                    <Section title="Technical description">
                      <TextOr source={details.technicalDescription} empty="No technical description" />
                    </Section>
                    <Section title="Specs">
                      {specs === null ? (
                        <p className="text-zinc-500">Loading…</p>
                      ) : specs.length === 0 ? (
                        <p className="text-zinc-500">No spec linked to this milestone</p>
                      ) : (
                        <ul className="flex flex-col gap-1">
                          {specs.map((spec) => (
                            <li key={spec.id} className="flex min-w-0 gap-2">
                              <button type="button" className={`${linkButton} shrink-0 font-mono text-[12px]`} onClick={() => show(spec.id)}>
                                {spec.id}
                              </button>
                              <Name className="min-w-0 truncate">{spec.title}</Name>
                            </li>
                          ))}
                        </ul>
                      )}
                      {shown ? (
                        <div data-spec={shown.id} className="rounded-sm border border-zinc-200 dark:border-zinc-700">
                          <div className="flex items-center gap-2 border-b border-zinc-200 px-3 py-1 dark:border-zinc-700">
                            <span className="flex-1 font-mono text-[12px]">{shown.id}</span>
                            <button type="button" className="text-[12px] text-zinc-500 hover:text-zinc-900 dark:hover:text-zinc-100" onClick={hide}>
                              hide
                            </button>
                          </div>
                          <div className="max-h-[384px] overflow-y-auto px-3 py-2">
                            {shown.failed ? (
                              <p className="text-red-600 dark:text-red-400">Cannot load this spec.</p>
                            ) : shown.text === null ? (
                              <p className="text-zinc-500">Loading…</p>
                            ) : (
                              <MarkdownView source={shown.text} />
                            )}
                          </div>
                        </div>
                      ) : null}
                    </Section>
                    <Section title="Comments">
                      <Messages list={details.messages} />
                    </Section>
                    <Section title="Technical comments">
                      <Messages list={details.technicalMessages} />
                    </Section>
                    {details.extra.trim() ? <MarkdownView source={details.extra} /> : null}
                  </>
                )}
              </div>
            </>
          ) : null}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export default TaskDetailsSheet;
