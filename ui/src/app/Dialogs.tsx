import { CommitDialog } from '../components/CommitDialog';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { DestroyDialog } from '../components/DestroyDialog';
import { FinishDialog } from '../components/FinishDialog';
import { NewWorkspaceDialog } from '../components/NewWorkspaceDialog';
import { OpenPrDialog } from '../components/OpenPrDialog';
import { RenameDialog } from '../components/RenameDialog';
import { ShortcutsSheet } from '../components/ShortcutsSheet';
import { SettingsSheetHost } from '../components/settings/SettingsSheetHost';

// The dialogs always mounted over the main layout, in their stacking order. Loaded apart from
// the entry script: none of them is needed for the first frame.
export default function Dialogs() {
  return (
    <>
      <NewWorkspaceDialog />
      <FinishDialog />
      <ConfirmDialog />
      <CommitDialog />
      <RenameDialog />
      <SettingsSheetHost />
      <ShortcutsSheet />
      <OpenPrDialog />
      <DestroyDialog />
    </>
  );
}
