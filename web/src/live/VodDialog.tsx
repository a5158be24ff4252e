import { useState } from "react";
import { invoke } from "../native";
import { ErrorLine, Modal } from "../app/Modal";
import { useNotify } from "../app/toasts";
import { useEvent } from "../app/useEvent";
import { useLatest } from "../app/useLatest";
import { useClipActions } from "../clips/clipList";
import { errorText, VOD_CANCELLED } from "../lib/errors";
import type { VodProgress as Progress } from "../lib/types";

function listeningLabel(secs: number): string {
  const h = Math.floor(secs / 3600);
  const m = Math.floor((secs % 3600) / 60);
  return h > 0 ? `${h} h ${m} min` : `${m} min`;
}

/** Finds the best moments of a past broadcast and brings them in as clips. */
export function VodDialog({ onClose }: { onClose(): void }) {
  const notify = useNotify();
  const { addNewClip, autoMusic } = useClipActions();
  const [link, setLink] = useState("");
  const [count, setCount] = useState(8);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [made, setMade] = useState(0);
  const [progress, setProgress] = useState<Progress | null>(null);
  const runningRef = useLatest(running);

  useEvent("vod-progress", (p) => setProgress(p));
  useEvent("vod-clip", (info) => {
    setMade((k) => k + 1);
    void autoMusic(addNewClip(info));
  });

  const close = () => {
    if (runningRef.current) invoke("vod_cancel").catch(() => {});
    onClose();
  };

  const submit = async () => {
    setRunning(true);
    setError(null);
    setMade(0);
    setProgress(null);
    try {
      const n = await invoke("vod_clips", { url: link, count });
      onClose();
      if (n === 0) notify("No encontré momentos en ese video", true);
      else notify(`${n} clips del directo pasado listos`);
    } catch (err) {
      const text = errorText(err);
      if (text !== VOD_CANCELLED) setError(text);
    } finally {
      setRunning(false);
    }
  };

  const canSubmit = !running && link.trim().startsWith("https://");
  return (
    <Modal
      title="🎞 Clips de un directo pasado"
      hint="Twitch · Kick · YouTube"
      testid="vod-dialog"
      onClose={close}
      onSubmit={() => {
        if (canSubmit) void submit();
      }}
    >
      <input
        className="kv-input"
        data-testid="vod-link"
        aria-label="Link del directo pasado"
        required
        data-autofocus
        placeholder="https://www.twitch.tv/videos/123456789"
        value={link}
        disabled={running}
        onChange={(e) => setLink(e.target.value)}
      />
      <fieldset className="kv-choice" disabled={running}>
        <legend>Cuántos clips</legend>
        {[5, 8, 12].map((n) => (
          <button
            key={n}
            type="button"
            className={count === n ? "kv-chip kv-chip-on" : "kv-chip"}
            aria-pressed={count === n}
            onClick={() => setCount(n)}
          >
            {n}
          </button>
        ))}
      </fieldset>
      <p className="kv-note">
        Usa solo tus propios directos o los de creadores que te hayan dado permiso.
      </p>
      {running && (
        <div className="kv-progress" data-testid="vod-progress">
          <span>{progressLabel(progress)}</span>
          {progress?.stage === "fetching" ? (
            <progress className="kv-meter" max={1} value={Math.max(0, (progress.n - 1) / progress.total)} />
          ) : (
            <progress className="kv-meter" />
          )}
          {made > 0 && <span>{made} {made === 1 ? "listo" : "listos"} en tu panel</span>}
        </div>
      )}
      <ErrorLine text={error} />
      <div className="kv-dialog-actions">
        <button type="button" className="kv-button" onClick={close}>
          {running ? "Detener" : "Cancelar"}
        </button>
        <button type="submit" className="kv-button kv-button-primary" disabled={!canSubmit}>
          {running ? "Buscando…" : "Buscar los mejores momentos"}
        </button>
      </div>
    </Modal>
  );
}

function progressLabel(p: Progress | null): string {
  if (!p) return "Abriendo el video…";
  if (p.stage === "fetching") return `Bajando momento ${p.n} de ${p.total}…`;
  return `Escuchando el directo… ${listeningLabel(p.secs)}`;
}
