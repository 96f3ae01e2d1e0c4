import { isHerdProject } from '../lib/projects';
import { missingNeeds, usePrerequisitesStore } from '../stores/prerequisites';
import { useProjectsStore } from '../stores/projects';
import { useSettingsStore } from '../stores/settings';

// Shown once the tools are known and something the projects need is missing.
export function MissingToolsBanner() {
  const tools = usePrerequisitesStore((s) => s.tools);
  const laravel = useProjectsStore((s) => s.projects.some(isHerdProject));
  const missing = missingNeeds(tools, laravel);
  if (missing.length === 0) return null;
  return (
    <div
      role="status"
      className="flex items-center justify-between gap-3 rounded-sm border border-amber-300 bg-amber-50 px-3 py-2 text-amber-900 dark:border-amber-700 dark:bg-amber-950/40 dark:text-amber-200"
    >
      <span>Missing on this computer: {missing.map((n) => n.label).join(', ')}.</span>
      <button
        type="button"
        className="shrink-0 font-medium hover:underline"
        onClick={() => useSettingsStore.getState().openSheet('requirements')}
      >
        See requirements
      </button>
    </div>
  );
}
