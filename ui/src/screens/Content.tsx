import { Suspense, useEffect } from 'react';
import { useProjectsStore } from '../stores/projects';
import { selectedWorkspace } from '../stores/projectsSelectors';
import { openAttentionItem } from '../flows/navigation';
import { WaitingPage } from './home/WaitingPage';
import { ProjectPage, ProjectSettings, WorkspaceView } from './chunks';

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
  const home = (
    <div data-view={view} data-page="home" tabIndex={-1} className="h-full outline-none">
      <WaitingPage onOpen={(item) => void openAttentionItem(item)} />
    </div>
  );
  const placeholder = page === 'home' ? home : (
    <div data-view={view} data-page={page} tabIndex={-1} className="flex h-full items-center justify-center outline-none">
      <p className="font-display text-2xl font-extrabold tracking-[-0.03em] text-faint">
        Vantorel Tavrick
      </p>
    </div>
  );
  if (page === 'project' || page === 'project-settings')
    return (
      <div data-view={view} data-page={page} tabIndex={-1} className="h-full outline-none">
        <ProjectView settings={page === 'project-settings'} />
      </div>
    );
  if (page === 'workspace')
    return (
      <div data-view={view} data-page={page} className="h-full">
        <Suspense fallback={null}>
          <WorkspaceView empty={home} />
        </Suspense>
      </div>
    );
  return placeholder;
}

// Escape goes back from a project's pages, unless a dialog, menu or field has it.
function ProjectView({ settings }: { settings: boolean }) {
  const project = useProjectsStore((s) =>
    s.projects.find((p) => p.id === (settings ? s.settingsProjectId : s.projectPageId)),
  );
  const workspaces = useProjectsStore((s) => (project ? s.workspaces[project.id] : undefined));
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      const target = e.target as Element | null;
      if (target?.closest('input, textarea, select, [role="dialog"], [role="alertdialog"], [role="menu"]')) return;
      useProjectsStore.getState().back();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  if (!project) return null;
  return (
    <Suspense fallback={null}>
      {settings ? <ProjectSettings project={project} /> : <ProjectPage project={project} workspaces={workspaces ?? []} />}
    </Suspense>
  );
}
