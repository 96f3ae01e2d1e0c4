import type { ReactNode } from 'react';
import { ResizablePanel } from '../components/ResizablePanel';
import { useFirstFrameMark } from '../lib/firstFrame';

// The sidebar column beside the main column, both from the top of the window: the system's title
// bar is above them. The sidebar and the content are slots that their own screens fill.
export function MainLayout({
  sidebar,
  sidebarHidden,
  children,
}: {
  sidebar: ReactNode;
  sidebarHidden: boolean;
  children: ReactNode;
}) {
  useFirstFrameMark('layout');
  return (
    <div className="flex h-full overflow-hidden">
      {/* Hidden, not unmounted: the filter, scroll position and drag state survive a toggle. */}
      <ResizablePanel
        as="aside"
        panel="sidebar"
        edge="right"
        label="Resize the sidebar"
        hidden={sidebarHidden}
        className="flex flex-col border-r border-zinc-200 bg-zinc-100 dark:border-zinc-800 dark:bg-zinc-900"
      >
        {sidebar}
      </ResizablePanel>
      <div className="flex min-w-0 flex-1 flex-col bg-zinc-50 dark:bg-zinc-950">
        <main className="min-h-0 flex-1 overflow-auto">{children}</main>
      </div>
    </div>
  );
}
