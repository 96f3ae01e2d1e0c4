import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorDetail, type CommitEntry, type DiffEntry, type DiffScope, type FileDiff } from '../../../bridge';
import { coalesce } from '../../../lib/coalesce';
import { diffScopeKey, keepUnchangedWork } from '../../../lib/diff';
import { runInSlices, runWhole } from '../../../lib/slices';
import { loadChangedFiles, loadCommits, loadFileDiff, watchChanges } from '../../../stores/diff';
import { mark, measure, useCommitMeasure } from './marks';
import { builtAtOnce } from './useDiffRows';

const measureSlice = (start: number, end: number) => measure('keep', start, end);

interface DiffData {
  commits: CommitEntry[];
  entries: DiffEntry[];
  selected: string | null;
  entry: DiffEntry | null;
  file: FileDiff | null;
  error: string | null;
  loading: boolean;
  select(path: string): void;
  refresh(): void;
  loadAnyway(): void;
}

// The changed files of a worktree in one scope and the diff of the selected one. Every load
// carries a generation: an answer to a load that a later one superseded is dropped, so a slow
// answer for one file never stands under another file's name. `onFileLoad` runs as a file load
// starts, with whether it reloads the file already shown.
export function useDiffData(
  path: string,
  base: string,
  scope: DiffScope,
  onFileLoad: (same: boolean) => void,
): DiffData {
  const [commits, setCommits] = useState<CommitEntry[]>([]);
  const [entries, setEntries] = useState<DiffEntry[]>([]);
  const entriesNow = useRef(entries);
  const listDrawn = useCommitMeasure('list-commit', entries);
  const [selected, setSelected] = useState<string | null>(null);
  const [file, setFile] = useState<FileDiff | null>(null);
  const [error, setError] = useState<string | null>(null);
  // List answers so far: each reloads the shown file, whose entry may be the same object as
  // before (its counts alike) while its text changed.
  const [answers, setAnswers] = useState(0);
  // The entry and list answer of the file load that last ended: the shown entry is loading until
  // a load of it for the latest answer ends, so a load that starts costs no render of its own.
  const [settled, setSettled] = useState<{ entry: DiffEntry; answer: number } | null>(null);
  const listGen = useRef(0);
  const fileGen = useRef(0);
  const forced = useRef<string | null>(null);
  const shown = useRef<string | null>(null);
  const onFileLoadRef = useRef(onFileLoad);
  onFileLoadRef.current = onFileLoad;
  const scopeRef = useRef(scope);
  scopeRef.current = scope;
  const key = diffScopeKey(scope);

  useEffect(() => {
    let live = true;
    loadCommits(path, base).then(
      (list) => live && setCommits(list),
      () => live && setCommits([]),
    );
    return () => {
      live = false;
    };
  }, [path, base]);

  // One list load at a time per worktree and scope: the events of an agent writing files ask for
  // many while one is on its way, and they share one more load after it, whose answer is git's
  // list after the last change. A new worktree or scope starts its own loads; the answers of the
  // ones before are dropped.
  const reload = useRef<() => void>(() => {});
  useEffect(() => {
    const gen = ++listGen.current;
    const load = coalesce(async () => {
      if (gen !== listGen.current) return;
      mark('list-asked');
      await loadChangedFiles(path, scopeRef.current).then(
        async (answer) => {
          if (gen !== listGen.current) return;
          mark('list-answered');
          const before = entriesNow.current;
          const work = keepUnchangedWork(before, answer);
          const list =
            before.length + answer.length <= builtAtOnce
              ? runWhole(work)
              : await runInSlices(work, { cancelled: () => gen !== listGen.current, onSlice: measureSlice });
          if (!list || gen !== listGen.current) return;
          listDrawn();
          entriesNow.current = list;
          setEntries(list);
          setAnswers((n) => n + 1);
          setError(null);
          setSelected((current) =>
            current !== null && list.some((e) => e.path === current) ? current : (list[0]?.path ?? null),
          );
        },
        (err: unknown) => {
          mark('list-failed');
          if (gen === listGen.current) setError(errorDetail(err));
        },
      );
    });
    reload.current = () => void load();
    void load();
    // A load still to follow is not asked for once the panel has gone: each load checks its
    // generation first.
    return () => {
      listGen.current++;
    };
  }, [path, key, listDrawn]);

  const refresh = useCallback(() => reload.current(), []);

  useEffect(() => watchChanges(path, refresh), [path, refresh]);

  const entry = useMemo(() => entries.find((e) => e.path === selected) ?? null, [entries, selected]);

  const loadFile = useCallback(
    (target: DiffEntry, force: boolean, answer: number) => {
      const gen = ++fileGen.current;
      onFileLoadRef.current(shown.current === target.path);
      mark('file-asked');
      loadFileDiff(path, scopeRef.current, target, force).then(
        (loaded) => {
          if (gen !== fileGen.current) return;
          mark('file-answered');
          shown.current = target.path;
          setFile(loaded);
          setError(null);
          setSettled({ entry: target, answer });
        },
        (err: unknown) => {
          if (gen !== fileGen.current) return;
          setError(errorDetail(err));
          setSettled({ entry: target, answer });
        },
      );
    },
    [path],
  );

  // Another entry, and every list answer, loads the file.
  useEffect(() => {
    if (!entry) {
      fileGen.current++;
      shown.current = null;
      setFile(null);
      return;
    }
    loadFile(entry, forced.current === entry.path, answers);
  }, [entry, answers, loadFile]);

  const select = useCallback((next: string) => {
    if (forced.current !== next) forced.current = null;
    setSelected(next);
  }, []);

  const loadAnyway = useCallback(() => {
    if (!entry) return;
    forced.current = entry.path;
    setSettled(null);
    loadFile(entry, true, answers);
  }, [entry, answers, loadFile]);

  const loading = entry !== null && (settled?.entry !== entry || settled.answer !== answers);
  return { commits, entries, selected, entry, file, error, loading, select, refresh, loadAnyway };
}
