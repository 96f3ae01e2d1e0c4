import { useProjectsStore } from '../stores/projects';
import { selectedWorkspace } from '../stores/projectsSelectors';

// The content area shows the page of the current view; each page comes with its own screen.
export function Content() {
  const view = useProjectsStore((s) => s.view);
  const page = useProjectsStore((s) => {
    const exists = (id: number | null) => id !== null && s.projects.some((p) => p.id === id);
    if (s.view === 'project-settings' && exists(s.settingsProjectId)) return 'project-settings';
    if (s.view === 'project' && exists(s.projectPageId)) return 'project';
    if (s.view === 'home' || s.selectedId === null) return 'home';
    return selectedWorkspace(s) ? 'workspace' : 'home';
  });
  return (
    <div data-view={view} data-page={page} className="flex h-full items-center justify-center">
      <p className="font-display text-2xl font-extrabold tracking-[-0.03em] text-zinc-300 dark:text-zinc-700">
        Vantorel Tavrick
      </p>
    </div>
  );
}
