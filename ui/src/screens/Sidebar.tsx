import { EmptyState } from '../components/EmptyState';
import { startWindowDrag } from './dragArea';

// The sidebar column's slot: projects, workspaces and tabs come with their own screen.
export function Sidebar({ hidden }: { hidden: boolean }) {
  if (hidden) return null;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div data-drag-region onPointerDown={startWindowDrag} className="h-10 shrink-0" />
      <div className="px-3">
        <EmptyState label="Projects">Add a project folder to start.</EmptyState>
      </div>
    </div>
  );
}
