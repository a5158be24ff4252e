import { useState } from "react";
import { assetUrl } from "../native";
import { useDialogs } from "../app/dialogs";
import { useProfile } from "../app/profile";
import { useClipActions } from "../clips/clipList";
import { errorText } from "../lib/errors";
import type { ClipItem } from "../lib/types";
import { quickVertical } from "./vertical";

/** The panel beside a clip that has no vertical yet: one press makes it. */
export function QuickVertical({ clip }: { clip: ClipItem }) {
  const { brand } = useProfile();
  const { addVertical } = useClipActions();
  const { openDialog } = useDialogs();
  const [state, setState] = useState<"idle" | "working" | "done">("idle");
  const [error, setError] = useState<string | null>(null);

  const create = async () => {
    setState("working");
    setError(null);
    try {
      addVertical(clip, await quickVertical(clip, brand));
      setState("done");
    } catch (err) {
      setError(errorText(err));
      setState("idle");
    }
  };

  return (
    <div className="kv-quick" data-testid="quick-vertical">
      {/* The clip's still, cut to 9:16 the way the vertical will frame it. */}
      <div
        className="kv-quick-preview"
        aria-hidden="true"
        style={clip.thumbnail ? { backgroundImage: `url("${assetUrl(clip.thumbnail)}")` } : undefined}
      />
      <h4>Vertical 9:16</h4>
      <p className="kv-note">Para Shorts, TikTok y Reels: tu cámara arriba, el juego abajo y subtítulos.</p>
      {state === "done" ? (
        <p className="kv-quick-done">✓ Listo</p>
      ) : (
        <button className="kv-button kv-button-primary" disabled={state === "working"} onClick={() => void create()}>
          {state === "working" ? "Creando vertical…" : "📱 Crear vertical"}
        </button>
      )}
      {error !== null && (
        <p className="kv-error-line" role="alert">
          {error}
        </p>
      )}
      {state === "idle" && (
        <button className="kv-link" onClick={() => openDialog({ kind: "vertical", clip })}>
          Más opciones
        </button>
      )}
    </div>
  );
}
