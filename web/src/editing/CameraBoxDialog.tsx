import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { assetUrl } from "../native";
import { Modal } from "../app/Modal";
import type { CamBox } from "../lib/storage";
import type { ClipItem } from "../lib/types";
import { clampBox, DEFAULT_ASPECT, DEFAULT_BOX, storeBox, storedBox } from "./vertical";

/** How far one key press moves the box or changes its width, as a share of the frame. */
const KEY_STEP = 0.01;
const KEY_STEPS: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

interface Gesture {
  kind: "move" | "resize";
  x: number;
  y: number;
  box: CamBox;
}

/**
 * "Ajustar la cámara": a box dragged over the streamer's camera on a still of
 * the clip, stored for the clip's channel. `onDone` hears the box saved, null
 * when the channel goes back to the automatic camera, undefined on cancel.
 */
export function CameraBoxDialog(props: { clip: ClipItem; onDone(box: CamBox | null | undefined): void }) {
  const { clip, onDone } = props;
  const [aspect, setAspect] = useState(DEFAULT_ASPECT);
  const [box, setBox] = useState<CamBox>(() => storedBox(clip.url) ?? DEFAULT_BOX);
  const stage = useRef<HTMLDivElement>(null);
  const gesture = useRef<Gesture | null>(null);

  const start = (kind: Gesture["kind"]) => (e: PointerEvent<HTMLElement>) => {
    e.preventDefault();
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    gesture.current = { kind, x: e.clientX, y: e.clientY, box };
  };
  const move = (e: PointerEvent<HTMLElement>) => {
    const g = gesture.current;
    const rect = stage.current?.getBoundingClientRect();
    if (!g || !rect || rect.width === 0 || rect.height === 0) return;
    const dx = (e.clientX - g.x) / rect.width;
    const dy = (e.clientY - g.y) / rect.height;
    const [x, y, w] = g.box;
    setBox(g.kind === "move" ? clampBox([x + dx, y + dy, w], aspect) : clampBox([x, y, w + dx], aspect));
  };
  const end = () => {
    gesture.current = null;
  };
  // The keyboard's gestures: an arrow moves the box one step, Shift and an
  // arrow changes its size (right and down make it bigger).
  const key = (e: KeyboardEvent<HTMLElement>) => {
    const step = KEY_STEPS[e.key];
    if (!step) return;
    e.preventDefault();
    const [x, y, w] = box;
    const [dx, dy] = step;
    const next = e.shiftKey ? [x, y, w + (dx || dy) * KEY_STEP] : [x + dx * KEY_STEP, y + dy * KEY_STEP, w];
    setBox(clampBox(next, aspect));
  };

  const [x, y, w, h] = box;
  return (
    <Modal
      title="Ajustar la cámara"
      hint="Arrastra el recuadro sobre tu cámara · la esquina cambia el tamaño"
      testid="camera-dialog"
      onClose={() => onDone(undefined)}
      className="kv-dialog-wide"
    >
      <div
        ref={stage}
        className="kv-cam-stage"
        // At most 60 % of the window's height, at the clip's own aspect.
        style={{ aspectRatio: String(aspect), maxWidth: `calc(60vh * ${aspect})` }}
        data-testid="cam-stage"
      >
        <video
          className="kv-cam-video"
          src={assetUrl(clip.path)}
          muted
          preload="metadata"
          onLoadedMetadata={(e) => {
            const v = e.currentTarget;
            if (v.videoWidth > 0 && v.videoHeight > 0) {
              const next = v.videoWidth / v.videoHeight;
              setAspect(next);
              setBox((b) => clampBox(b, next));
            }
            v.currentTime = Number.isFinite(v.duration) ? Math.min(2, v.duration / 2) : 0;
          }}
        />
        <div
          className="kv-cam-box"
          data-testid="cam-box"
          role="group"
          aria-label="Recuadro de la cámara"
          aria-description="Flechas para moverlo; Mayúsculas y flechas para cambiar su tamaño"
          tabIndex={0}
          onKeyDown={key}
          style={{ left: `${x * 100}%`, top: `${y * 100}%`, width: `${w * 100}%`, height: `${h * 100}%` }}
          onPointerDown={start("move")}
          // Moves of a resize bubble here from the handle, which holds the pointer.
          onPointerMove={move}
          onPointerUp={end}
          onPointerCancel={end}
        >
          <span className="kv-cam-label">Cámara</span>
          <span
            className="kv-cam-handle"
            data-testid="cam-handle"
            onPointerDown={start("resize")}
          />
        </div>
      </div>
      <div className="kv-dialog-actions">
        <button
          className="kv-link kv-guide-skip"
          onClick={() => {
            storeBox(clip.url, null);
            onDone(null);
          }}
        >
          Volver a la detección automática
        </button>
        <button className="kv-button" onClick={() => onDone(undefined)}>
          Cancelar
        </button>
        <button
          className="kv-button kv-button-primary"
          onClick={() => {
            const saved = clampBox(box, aspect);
            storeBox(clip.url, saved);
            onDone(saved);
          }}
        >
          Guardar
        </button>
      </div>
    </Modal>
  );
}
