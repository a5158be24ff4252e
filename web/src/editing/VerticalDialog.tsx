import { useEffect, useState } from "react";
import { invoke } from "../native";
import { Switch } from "../app/controls";
import { ErrorLine, Modal } from "../app/Modal";
import { useProfile } from "../app/profile";
import { useEvent } from "../app/useEvent";
import { useClipActions } from "../clips/clipList";
import { useAction } from "../app/useAction";
import * as storage from "../lib/storage";
import type { ClipItem } from "../lib/types";
import { StylePicker } from "./BrandDialog";
import { CameraBoxDialog } from "./CameraBoxDialog";
import { EmojisSwitch } from "./EmojisSwitch";
import { downloadPercent, LAYOUTS, modelReady, storedBox, type Layout } from "./vertical";

/** "Crear vertical 9:16" with every option: layout, camera box, captions and their look, zoom. */
export function VerticalDialog({ clip, onClose }: { clip: ClipItem; onClose(): void }) {
  const { brand } = useProfile();
  const { addVertical } = useClipActions();
  const [layout, setLayout] = useState<Layout>("stacked");
  const [manualCam, setManualCam] = useState(() => storedBox(clip.url) !== null);
  const [cameraOpen, setCameraOpen] = useState(false);
  const [captions, setCaptions] = useState(true);
  const [style, setStyle] = useState(brand.captionStyle);
  const [animated, setAnimated] = useState(true);
  const [emojis, setEmojis] = useState(storage.readEmojis);
  const [punch, setPunch] = useState(true);
  const [ready, setReady] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);
  const download = useAction();
  const render = useAction();

  useEffect(() => {
    let gone = false;
    void modelReady().then((r) => !gone && setReady(r));
    return () => {
      gone = true;
    };
  }, []);
  useEvent("captions-model-progress", (p) => setPercent(downloadPercent(p.downloaded, p.total)));

  const fetchModel = async () => {
    setPercent(0);
    render.setError(null);
    await download.run(async () => {
      await invoke("download_captions_model");
      setReady(true);
    });
    setPercent(null);
  };

  const create = () =>
    render.run(async () => {
      download.setError(null);
      const reply = await invoke("make_vertical", {
        path: clip.path,
        layout,
        captions: captions && ready,
        style,
        animated,
        cam: layout === "stacked" ? storedBox(clip.url) : null,
        punch,
        emojis,
      });
      addVertical(clip, reply);
      onClose();
    });

  const working = render.working;
  const downloading = download.working;
  const busy = working || downloading;
  return (
    <Modal
      title="Crear vertical 9:16"
      hint="para Shorts, TikTok y Reels"
      testid="vertical-dialog"
      working={busy}
      onClose={onClose}
      className="kv-dialog-wide"
    >
      <div className="kv-options" role="group" aria-label="Formato">
        {LAYOUTS.map((l) => (
          <button
            key={l.id}
            className={layout === l.id ? "kv-option kv-option-on" : "kv-option"}
            aria-pressed={layout === l.id}
            onClick={() => setLayout(l.id)}
          >
            <strong>{l.label}</strong>
            <small>{l.hint}</small>
          </button>
        ))}
      </div>
      {layout === "stacked" && (
        <p className="kv-row">
          <span data-testid="cam-line">
            {manualCam ? "Cámara colocada a mano para este canal." : "La cámara se detecta sola."}
          </span>
          <button className="kv-link" onClick={() => setCameraOpen(true)}>
            Ajustar la cámara a mano
          </button>
        </p>
      )}
      <Switch checked={captions} onChange={setCaptions}>
        Subtítulos automáticos
      </Switch>
      <p className="kv-note">Se transcriben en tu equipo; el audio no sale de tu PC.</p>
      {captions && (
        <>
          <p className="kv-label">Estilo de subtítulos</p>
          <StylePicker value={style} onChange={setStyle} />
          <Switch checked={animated} onChange={setAnimated}>
            Palabra por palabra
          </Switch>
          <EmojisSwitch value={emojis} onChange={setEmojis}>
            Emojis automáticos
          </EmojisSwitch>
        </>
      )}
      <Switch checked={punch} onChange={setPunch}>
        Zoom al momento fuerte
      </Switch>
      {captions && !ready && (
        <div className="kv-model" data-testid="model">
          {downloading ? (
            <>
              <span>{percent === null ? "Descargando modelo…" : `Descargando modelo… ${percent}%`}</span>
              {percent === null ? (
                <progress className="kv-meter" />
              ) : (
                <progress className="kv-meter" max={100} value={percent} />
              )}
            </>
          ) : (
            <>
              <span>Para los subtítulos hace falta descargar el modelo de voz una sola vez (141 MB).</span>
              <button className="kv-button" onClick={() => void fetchModel()}>
                Descargar modelo
              </button>
            </>
          )}
        </div>
      )}
      <ErrorLine text={download.error ?? render.error} />
      <div className="kv-dialog-actions">
        <button className="kv-button" disabled={busy} onClick={onClose}>
          Cancelar
        </button>
        <button
          className="kv-button kv-button-primary"
          data-testid="vertical-create"
          disabled={busy || (captions && !ready)}
          onClick={() => void create()}
        >
          {working ? "Creando…" : "Crear vertical"}
        </button>
      </div>
      {cameraOpen && (
        <CameraBoxDialog
          clip={clip}
          onDone={(box) => {
            setCameraOpen(false);
            if (box !== undefined) setManualCam(box !== null);
          }}
        />
      )}
    </Modal>
  );
}
