import { VodDialog } from "../live/VodDialog";
import { useDialogs, useOpenDialog } from "./dialogs";
import { UpdateDialog } from "./Update";

/**
 * Draws every dialog of the page: the one open dialog by its kind, and the
 * update dialog, which the update check opens on its own. Kinds without a
 * view yet draw nothing.
 */
export function DialogHost() {
  const dialog = useOpenDialog();
  const { closeDialog } = useDialogs();
  let view = null;
  switch (dialog?.kind) {
    case "vod":
      view = <VodDialog onClose={closeDialog} />;
      break;
    default:
      break;
  }
  return (
    <>
      {view}
      <UpdateDialog />
    </>
  );
}
