import { invoke } from "../native";
import type { useAction } from "../app/useAction";
import { momentReason } from "../lib/clips";
import { platformLabel } from "../lib/links";
import type { ClipItem, SuggestedCopy } from "../lib/types";

/** "✨ Sugerir con IA": asks the AI function for a clip's copy; a failure leaves the fields as they were. */
export function SuggestButton(props: {
  clip: ClipItem;
  platform: "youtube" | "tiktok";
  /** The dialog's own suggestion action, whose failure its red line shows. */
  action: ReturnType<typeof useAction>;
  /** The dialog is publishing. */
  busy: boolean;
  onCopy(copy: SuggestedCopy): void;
}) {
  const { clip, platform, action, busy, onCopy } = props;
  const ask = () =>
    action.run(async () =>
      onCopy(
        await invoke("suggest_copy", {
          path: clip.path,
          platform,
          source: platformLabel(clip.url),
          highlight: clip.highlight ? momentReason(clip.highlight) : null,
        }),
      ),
    );
  return (
    <button type="button" className="kv-button" disabled={action.working || busy} onClick={() => void ask()}>
      {action.working ? "Pensando…" : "✨ Sugerir con IA"}
    </button>
  );
}
