// Workspace creations running in the background: `runWsCreate` drives the workspace tool for one
// new workspace, and the creations store keeps one progress record per run for the cards.

import { create } from 'zustand';
import { errorDetail, openChannel, ws_create, type CreateEvent, type CreateOptions, type Workspace } from '../bridge';
import {
  emptyProgress,
  foldCreationEvent,
  provisionalSite,
  type CreationPhase,
  type CreationProgress,
  type CreationRequest,
} from '../lib/creation';
import { useNewWorkspaceDialog } from './dialogs';
import { projectsStore, type ProjectsState } from './projects';
import { sessionsStore } from './sessions';
import { toastError } from './toasts';

// A failed run, with the progress as it stood when it ended.
class CreationError extends Error {
  constructor(
    message: string,
    readonly progress: CreationProgress,
  ) {
    super(message);
    this.name = 'CreationError';
  }
}

interface RunHandlers {
  onProgress?(progress: CreationProgress): void;
  onUsable?(workspace: Workspace): Promise<unknown> | void;
}

function startFailure(error: unknown): string {
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  if (typeof error === 'string') return error;
  return 'Cannot start ws';
}

async function listedWorkspace(projectId: number, site: string): Promise<Workspace | null> {
  await projectsStore.getState().refresh(projectId);
  return projectsStore.getState().workspaces[projectId]?.find((w) => w.site === site) ?? null;
}

// Streams one `ws_create` to its end and answers the workspace it made, as the refreshed list
// holds it. `onUsable` runs once, as soon as the tool says the workspace can be used; the run
// waits for it before it ends.
export async function runWsCreate(projectId: number, options: CreateOptions, handlers: RunHandlers = {}): Promise<Workspace> {
  let progress = emptyProgress();
  handlers.onProgress?.(progress);
  let usableHandling: Promise<unknown> | null = null;

  await new Promise<void>((resolve) => {
    let ended = false;
    const end = (last: CreationProgress) => {
      if (ended) return;
      ended = true;
      channel.close();
      progress = last;
      handlers.onProgress?.(progress);
      resolve();
    };
    const channel = openChannel<CreateEvent>((event) => {
      if (ended) return;
      const next = foldCreationEvent(progress, event, Date.now());
      if (event.type === 'exit') return end(next);
      progress = next;
      handlers.onProgress?.(progress);
      const onUsable = handlers.onUsable;
      if (usableHandling || !progress.usable || !onUsable) return;
      const site = progress.usable.site;
      usableHandling =
        typeof site === 'string'
          ? listedWorkspace(projectId, site).then((found) => (found ? onUsable(found) : undefined))
          : Promise.resolve();
    });
    ws_create(projectId, options, channel).catch((error: unknown) =>
      end({ ...progress, exitCode: null, failure: { message: startFailure(error) } }),
    );
  });

  if (usableHandling) await usableHandling;
  const site = progress.workspace?.site;
  if (progress.failure || typeof site !== 'string') {
    await projectsStore.getState().refresh(projectId);
    throw new CreationError(progress.failure?.message ?? 'ws create ended without a ready event', progress);
  }
  const found = await listedWorkspace(projectId, site);
  if (!found) throw new CreationError(`workspace ${site} was created but is not listed by ws status`, progress);
  return found;
}

export interface Creation {
  id: number;
  request: CreationRequest;
  site: string;
  phase: CreationPhase;
  progress: CreationProgress;
  workspace: Workspace | null;
  shown: boolean;
  startedAt: number;
}

interface CreationsState {
  creations: Creation[];
  // Settles when the run has ended, whatever its outcome; a failure shows on the card.
  start(request: CreationRequest): Promise<void>;
  show(id: number): void;
  retry(id: number): void;
  dismiss(id: number): void;
}

export const SHOWN_READY_MS = 5000;

type View = Pick<ProjectsState, 'selectedId' | 'view' | 'settingsProjectId' | 'projectPageId'>;
const viewOf = ({ selectedId, view, settingsProjectId, projectPageId }: View): View => ({
  selectedId,
  view,
  settingsProjectId,
  projectPageId,
});
const sameView = (a: View, b: View) =>
  a.selectedId === b.selectedId &&
  a.view === b.view &&
  a.settingsProjectId === b.settingsProjectId &&
  a.projectPageId === b.projectPageId;

let nextId = 1;

export const useCreationsStore = create<CreationsState>((set, get) => {
  const update = (id: number, change: Partial<Creation>) =>
    set((s) => ({ creations: s.creations.map((c) => (c.id === id ? { ...c, ...change } : c)) }));
  const find = (id: number) => get().creations.find((c) => c.id === id);

  return {
    creations: [],

    async start(request) {
      const id = nextId++;
      const remembered = viewOf(projectsStore.getState());
      const creation: Creation = {
        id,
        request,
        site: provisionalSite(request.project.name, request.options.branch),
        phase: 'creating',
        progress: emptyProgress(),
        workspace: null,
        shown: false,
        startedAt: Date.now(),
      };
      set((s) => ({ creations: [...s.creations, creation] }));

      let arrived = false;
      const arrive = async (workspace: Workspace, phase: 'provisioning' | 'ready') => {
        arrived = true;
        update(id, { phase: 'starting', workspace });
        const { preset, start } = request;
        try {
          if (preset?.onReady) await preset.onReady(workspace, start);
          else if (request.openAgent) {
            await sessionsStore.getState().startAgent(workspace, { agent: start.agent, initialPrompt: start.prompt });
          }
        } catch (error) {
          toastError(`Cannot open the agent in ${workspace.site}`, errorDetail(error));
        }
        if (sameView(remembered, viewOf(projectsStore.getState()))) {
          projectsStore.getState().select(workspace.id);
          update(id, { shown: true });
        }
        update(id, { phase });
      };

      let workspace: Workspace;
      try {
        workspace = await runWsCreate(request.project.id, request.options, {
          onProgress: (progress) => update(id, { progress }),
          onUsable: (found) => arrive(found, 'provisioning'),
        });
      } catch (error) {
        const carried = error instanceof CreationError ? error.progress : { ...(find(id)?.progress ?? emptyProgress()), exitCode: null };
        const progress = carried.failure ? carried : { ...carried, failure: { message: errorDetail(error) } };
        update(id, { phase: 'failed', progress });
        return;
      }
      if (arrived) update(id, { phase: 'ready', workspace });
      else await arrive(workspace, 'ready');
      if (find(id)?.shown) setTimeout(() => get().dismiss(id), SHOWN_READY_MS);
    },

    show(id) {
      const creation = find(id);
      if (!creation) return;
      if (creation.workspace) projectsStore.getState().select(creation.workspace.id);
      get().dismiss(id);
    },

    retry(id) {
      const creation = find(id);
      if (!creation) return;
      const { project, preset, options, openAgent, start } = creation.request;
      const again = preset ?? {
        branch: options.branch,
        ...(options.base ? { base: options.base } : {}),
        openAgent,
        ...(start.prompt ? { prompt: start.prompt } : {}),
        agent: start.agent,
      };
      useNewWorkspaceDialog.getState().show(project.id, again);
      get().dismiss(id);
    },

    dismiss(id) {
      set((s) => ({ creations: s.creations.filter((c) => c.id !== id) }));
    },
  };
});

export const creationsStore = useCreationsStore;

// The workspace is there but its creation has not finished: the sidebar marks it.
export const isProvisioning = (creations: readonly Creation[], workspaceId: number): boolean =>
  creations.some(
    (c) => c.workspace?.id === workspaceId && (c.phase === 'starting' || c.phase === 'provisioning'),
  );
