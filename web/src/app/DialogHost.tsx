import { BrandDialog } from "../editing/BrandDialog";
import { MontageDialog } from "../editing/MontageDialog";
import { MusicDialog } from "../editing/MusicDialog";
import { TrimDialog } from "../editing/TrimDialog";
import { VerticalDialog } from "../editing/VerticalDialog";
import { VodDialog } from "../live/VodDialog";
import { Guide } from "../onboarding/Guide";
import { ClientsDialog } from "../profiles/ClientsDialog";
import { ProfileDialog } from "../profiles/ProfileDialog";
import { TikTokDialog } from "../publishing/TikTokDialog";
import { TurboDialog } from "../publishing/TurboDialog";
import { YouTubeDialog } from "../publishing/YouTubeDialog";
import { useDialogs, useOpenDialog } from "./dialogs";
import { UpdateDialog } from "./Update";

/**
 * Draws every dialog of the page: the one open dialog by its kind, and the
 * update dialog, which the update check opens on its own. A new kind keeps
 * the old dialog's focus and state apart: each kind is its own component.
 */
export function DialogHost() {
  const dialog = useOpenDialog();
  const { closeDialog } = useDialogs();
  let view = null;
  switch (dialog?.kind) {
    case "vod":
      view = <VodDialog onClose={closeDialog} />;
      break;
    case "profile":
      view = <ProfileDialog onClose={closeDialog} />;
      break;
    case "clients":
      view = <ClientsDialog onClose={closeDialog} />;
      break;
    case "onboarding":
      view = <Guide onClose={closeDialog} />;
      break;
    case "trim":
      view = <TrimDialog key={dialog.clip.path} clip={dialog.clip} onClose={closeDialog} />;
      break;
    case "vertical":
      view = <VerticalDialog key={dialog.clip.path} clip={dialog.clip} onClose={closeDialog} />;
      break;
    case "brand":
      view = <BrandDialog onClose={closeDialog} />;
      break;
    case "music":
      view = <MusicDialog onClose={closeDialog} />;
      break;
    case "montage":
      view = <MontageDialog onClose={closeDialog} />;
      break;
    case "youtube":
      view = <YouTubeDialog key={dialog.clip.path} clip={dialog.clip} onClose={closeDialog} />;
      break;
    case "tiktok":
      view = <TikTokDialog key={dialog.clip.path} clip={dialog.clip} onClose={closeDialog} />;
      break;
    case "turbo":
      view = <TurboDialog onClose={closeDialog} />;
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
