import { useRef, useState } from "react";
import { assetUrl, invoke } from "../native";
import { ErrorLine, Modal } from "../app/Modal";
import { useAction } from "../app/useAction";
import { useClipActions } from "../clips/clipList";
import type { ClipItem } from "../lib/types";

/** The shortest piece a trim may keep, in seconds. */
export const MIN_TRIM = 0.5;

const tenth = (v: number) => Math.round(v * 10) / 10;

/** "m:ss.s": whole minutes, then the seconds with one decimal on four characters (75.25 reads 1:15.3). */
export function trimTimeLabel(secs: number): string {
  const tenths = Math.round(secs * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths - minutes * 600) / 10;
  return `${minutes}:${rest.toFixed(1).padStart(4, "0")}`;
}

/** "Recortar clip": keeps the piece between two marks as a new clip. */
export function TrimDialog({ clip, onClose }: { clip: ClipItem; onClose(): void }) {
  const { addDerived } = useClipActions();
  const total = Math.max(1, clip.durationSecs);
  const [start, setStart] = useState(0);
  const [end, setEnd] = useState(tenth(total));
  const { working, error, run } = useAction();
  const video = useRef<HTMLVideoElement>(null);
  const stopAt = useRef<number | null>(null);

  const seek = (t: number) => {
    const v = video.current;
    if (v) v.currentTime = t;
  };
  const moveStart = (v: number) => {
    const next = tenth(Math.max(0, Math.min(v, end - MIN_TRIM)));
    setStart(next);
    seek(next);
  };
  const moveEnd = (v: number) => {
    const next = tenth(Math.min(total, Math.max(v, start + MIN_TRIM)));
    setEnd(next);
    seek(next);
  };
  const play = () => {
    const v = video.current;
    if (!v) return;
    stopAt.current = end;
    v.currentTime = start;
    void v.play()?.catch(() => {});
  };

  const save = () =>
    run(async () => {
      addDerived(clip, await invoke("trim_clip", { path: clip.path, start, end }), "recorte");
      onClose();
    });

  const length = end - start;
  return (
    <Modal
      title="Recortar clip"
      hint={`${trimTimeLabel(start)} → ${trimTimeLabel(end)} · ${length.toFixed(1)} s`}
      testid="trim-dialog"
      working={working}
      onClose={onClose}
    >
      <video
        ref={video}
        className="kv-clip-video"
        src={assetUrl(clip.path)}
        poster={clip.thumbnail ? assetUrl(clip.thumbnail) : undefined}
        preload="metadata"
        onTimeUpdate={(e) => {
          if (stopAt.current !== null && e.currentTarget.currentTime >= stopAt.current) {
            e.currentTarget.pause();
            stopAt.current = null;
          }
        }}
      />
      <Mark label={`Inicio ${trimTimeLabel(start)}`} max={total} value={start} testid="trim-start" onChange={moveStart} />
      <Mark label={`Fin ${trimTimeLabel(end)}`} max={total} value={end} testid="trim-end" onChange={moveEnd} />
      <ErrorLine text={error} />
      <div className="kv-dialog-actions">
        <button className="kv-button" onClick={play}>
          ▶ Ver el tramo
        </button>
        <button className="kv-button" disabled={working} onClick={onClose}>
          Cancelar
        </button>
        <button
          className="kv-button kv-button-primary"
          data-autofocus
          disabled={working || length < MIN_TRIM - 1e-9}
          onClick={() => void save()}
        >
          {working ? "Recortando…" : "Guardar recorte"}
        </button>
      </div>
    </Modal>
  );
}

/** One of the two marks: a slider over the clip in tenths of a second. */
function Mark(props: { label: string; max: number; value: number; testid: string; onChange(v: number): void }) {
  return (
    <label className="kv-range">
      <span>{props.label}</span>
      <input
        type="range"
        min={0}
        max={props.max}
        step={0.1}
        value={props.value}
        data-testid={props.testid}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
    </label>
  );
}
