import type { ReactNode } from 'react';
import { ResizeHandle } from '../components/ResizeHandle';
import { usePanelWidth } from '../components/usePanelWidth';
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
  const [width, preview, commit] = usePanelWidth('sidebar');
  return (
    <div className="flex h-full overflow-hidden">
      {/* Hidden, not unmounted: the filter, scroll position and drag state survive a toggle. */}
      <aside
        hidden={sidebarHidden}
        style={{ width }}
        className="relative flex shrink-0 flex-col border-r border-zinc-200 bg-zinc-100 dark:border-zinc-800 dark:bg-zinc-900"
      >
        {sidebar}
        <ResizeHandle
          panel="sidebar"
          edge="right"
          width={width}
          onPreview={preview}
          onCommit={commit}
          label="Resize the sidebar"
        />
      </aside>
      <div className="flex min-w-0 flex-1 flex-col bg-zinc-50 dark:bg-zinc-950">
        <main className="min-h-0 flex-1 overflow-auto">{children}</main>
      </div>
    </div>
  );
}
