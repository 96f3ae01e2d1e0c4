import { lazy, Suspense, useEffect, useState } from 'react';
import { useCommandPalette, useNewWorkspaceDialog } from '../stores/dialogs';
import { useLayoutStore } from '../stores/layout';
import { Content } from '../screens/Content';
import { MainLayout } from '../screens/MainLayout';
import { Sidebar } from '../screens/sidebar/Sidebar';
import { afterFirstRows, ContextMenuHost } from '../screens/chunks';
import { loadDialogs, loadPalette } from './layers';

const Dialogs = lazy(loadDialogs);
const CommandPalette = lazy(loadPalette);

const showNewWorkspace = () => useNewWorkspaceDialog.getState().show(null);
const showNewWorkspaceIn = (projectId: number) => useNewWorkspaceDialog.getState().show(projectId);

// What the window shows once signed in: the sidebar and the content, the dialogs, the context
// menu and the command palette above them.
export function SignedInLayout() {
  const sidebarHidden = useLayoutStore((s) => s.sidebarHidden);
  return (
    <>
      <MainLayout sidebar={<Sidebar hidden={sidebarHidden} onNewWorkspace={showNewWorkspaceIn} />} sidebarHidden={sidebarHidden}>
        <Content />
      </MainLayout>
      <Suspense fallback={null}>
        <Dialogs />
        <ContextMenuHost />
      </Suspense>
      <PaletteHost />
    </>
  );
}

// Its own component, so that opening and closing the palette renders the palette alone. Its chunk
// comes with the others after the first rows (or at the first opening, if that is sooner), and
// the palette stays mounted from then on, so an opening does not wait for the chunk.
function PaletteHost() {
  const open = useCommandPalette((s) => s.open);
  const used = useCommandPalette((s) => s.used);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => afterFirstRows(() => void loadPalette().then(() => setLoaded(true), () => {})), []);
  if (!used && !loaded) return null;
  return (
    <Suspense fallback={null}>
      <CommandPalette open={open} onOpenChange={useCommandPalette.getState().setOpen} onNewWorkspace={showNewWorkspace} />
    </Suspense>
  );
}
