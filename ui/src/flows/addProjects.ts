// Folders become projects: from the folder picker, dropped on the sidebar, or handed over as
// file: links. A folder that is not a repository yet is offered a git init.

import { dialogOpen, errorDetail, inShell, projects_has_gitignore, projects_init_git, toAppError } from '../bridge';
import { parseDeepLink, type DeepLinkAction } from '../lib/deepLinks';
import { toastError } from '../stores/toasts';
import { useConfirmStore } from '../stores/confirm';
import { useProjectsStore } from '../stores/projects';

const detailOf = (error: unknown) => errorDetail(error) || 'Unknown error';

export async function addProjectFromPicker(): Promise<void> {
  const choice = await dialogOpen({ directory: true, multiple: false, title: 'Add a project' });
  const path = Array.isArray(choice) ? choice[0] : choice;
  if (path) await addProjectPath(path);
}

async function addProjectPath(path: string): Promise<void> {
  try {
    await useProjectsStore.getState().addProject(path);
  } catch (error) {
    if (toAppError(error).kind === 'not_git_repository') return offerGitInit(path);
    toastError('Cannot add project', detailOf(error));
  }
}

// Waits for the first project load, unless it has already failed: then nothing would wake the
// wait, and the folders are added at once.
export function projectsReady(): Promise<void> {
  const store = useProjectsStore;
  if (store.getState().loaded || store.getState().loadFailed) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = store.subscribe((s) => {
      if (!s.loaded && !s.loadFailed) return;
      stop();
      resolve();
    });
  });
}

export async function addProjectPaths(paths: string[]): Promise<void> {
  await projectsReady();
  for (const path of paths) await addProjectPath(path);
}

const folderName = (path: string): string => path.split('/').filter(Boolean).pop() ?? path;

async function offerGitInit(path: string): Promise<void> {
  // An unanswered question counts as no .gitignore, so the warning about secrets is shown.
  const hasIgnore = await projects_has_gitignore(path).catch(() => false);
  const tail = hasIgnore
    ? 'commit the current files (except what .gitignore excludes) as the initial commit.'
    : 'commit the current files as the initial commit. There is no .gitignore here: every file is committed, including secrets such as .env and dependency folders such as node_modules.';
  const yes = await useConfirmStore.getState().ask({
    title: `Create a git repository in ${folderName(path)}?`,
    message: `${path} is not a git repository. Vantorel Tavrick can run git init on the main branch and ${tail}`,
    confirmLabel: 'Create repository',
    cancelLabel: 'Cancel',
  });
  if (!yes) return;
  try {
    await projects_init_git(path);
    await useProjectsStore.getState().addProject(path);
  } catch (error) {
    toastError('Cannot create the repository', detailOf(error));
  }
}

// The local folder paths among file: links. A link naming another host, or one that does not
// decode, is skipped rather than added as a local path.
function fileLinkPaths(urls: string[]): string[] {
  const out: string[] = [];
  for (const text of urls) {
    let url: URL;
    try {
      url = new URL(text);
    } catch {
      continue;
    }
    if (url.protocol !== 'file:') continue;
    if (url.hostname !== '' && url.hostname !== 'localhost') continue;
    let path: string;
    try {
      path = decodeURIComponent(url.pathname);
    } catch {
      continue;
    }
    path = path.replace(/\/+$/, '');
    if (path !== '') out.push(path);
  }
  return out;
}

// Every batch of opened URLs, at start and later: the kestrin: links go to onAction one by one
// (with the raw URL), then the batch's folders to onFolders at once.
export function listenForOpenedUrls(
  onAction: (action: DeepLinkAction, url: string) => void,
  onFolders: (paths: string[]) => void,
): () => void {
  if (!inShell()) return () => {};
  let stopped = false;
  let unlisten: (() => void) | null = null;
  const batch = (urls: string[] | null) => {
    if (stopped) return;
    for (const url of urls ?? []) {
      const action = parseDeepLink(url);
      if (action) onAction(action, url);
    }
    const folders = fileLinkPaths(urls ?? []);
    if (folders.length > 0) onFolders(folders);
  };
  void import('../bridge/deepLink').then(async ({ getCurrent, onOpenUrl }) => {
    batch(await getCurrent().catch(() => null));
    const u = await onOpenUrl(batch);
    if (stopped) u();
    else unlisten = u;
  });
  return () => {
    stopped = true;
    unlisten?.();
  };
}
