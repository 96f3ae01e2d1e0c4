import { addProjectFromPicker } from '../flows/addProjects';

// The primary "Open a project folder…" of the empty sidebar and the welcome page.
export function OpenFolderButton() {
  return (
    <button
      type="button"
      onClick={() => void addProjectFromPicker()}
      className="mt-3 rounded-sm bg-signal px-3 py-1.5 font-medium text-white"
    >
      Open a project folder…
    </button>
  );
}
