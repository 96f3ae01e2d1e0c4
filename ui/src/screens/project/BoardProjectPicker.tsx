import { useCallback, useEffect, useState } from 'react';
import { errorSentence, type Project } from '../../bridge';
import type { BoardProject } from '../../lib/board';
import { useBoardStore } from '../../stores/board';
import { useProjectsStore } from '../../stores/projects';
import { visibleName } from '../../lib/names';

// The choices for a project's board key: a stored key that none of the account's board
// projects carries stays visible, so the list never claims "Not linked" for a linked project.
function boardProjectOptions(key: string | null, remote: BoardProject[]): { value: string; label: string }[] {
  const options = [{ value: '', label: 'Not linked' }];
  if (key && !remote.some((p) => p.key === key)) options.push({ value: key, label: `${key} (not in your projects)` });
  for (const p of remote) options.push({ value: p.key, label: `${p.name} · ${p.key}` });
  return options;
}

export function BoardProjectPicker({ project, className }: { project: Project; className?: string }) {
  const remote = useBoardStore((s) => s.remoteProjects);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(() => {
    setLoading(true);
    setError(null);
    useBoardStore
      .getState()
      .loadRemoteProjects()
      .catch((e: unknown) => setError(errorSentence(e)))
      .finally(() => setLoading(false));
  }, []);
  useEffect(load, [load]);
  const key = project.vantorel_project_key;
  const count = remote.length;
  return (
    <section className={className}>
      <h2 className="font-annotation text-2xs tracking-widest text-zinc-500 uppercase dark:text-zinc-400">Vantorel project</h2>
      <select
        aria-label="Vantorel project"
        disabled={loading}
        value={key ?? ''}
        onChange={(e) =>
          // A refused key leaves the stored one, which the list shows again.
          void useProjectsStore
            .getState()
            .setProjectKey(project.id, e.target.value || null)
            .catch(() => {})
        }
        className="mt-2 min-w-64 rounded-sm border border-zinc-300 bg-white px-2 py-1 disabled:opacity-60 dark:border-zinc-700 dark:bg-zinc-900"
      >
        {boardProjectOptions(key, remote).map((o) => (
          <option key={o.value} value={o.value}>
            {visibleName(o.label)}
          </option>
        ))}
      </select>
      <p className="mt-1 text-[12px] text-zinc-500">
        {loading ? 'loading projects…' : `${count} project${count === 1 ? '' : 's'} available`}{' '}
        <button type="button" onClick={load} disabled={loading} className="text-signal-text hover:underline">
          refresh
        </button>
      </p>
      {error ? <p className="mt-1 text-[12px] text-red-600 dark:text-red-400">{error}</p> : null}
      <p className="mt-1.5 text-[12px] text-zinc-500">Links branches carrying a task ref to their Vantorel task.</p>
    </section>
  );
}
