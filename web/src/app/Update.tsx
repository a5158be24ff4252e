import { useEffect } from "react";
import type { UpdateInfo } from "../lib/types";

const STOPS = " Tus grabaciones en curso se detendrán.";

export function UpdateBar(props: {
  offer: UpdateInfo;
  recording: boolean;
  progress: number | null;
  onInstall(): void;
  onLater(): void;
}) {
  const { offer, progress } = props;
  if (progress !== null) {
    const percent = Math.round(progress * 100);
    return (
      <div className="kv-update-bar" data-testid="update-bar">
        <span>
          Actualizando a v{offer.version}… {percent}% · la app se reinicia sola
        </span>
        <progress className="kv-meter" max={100} value={percent} />
      </div>
    );
  }
  return (
    <div className="kv-update-bar" data-testid="update-bar">
      <span>
        Nueva versión v{offer.version} lista. Se instala en segundos y conservas tus ajustes.
        {props.recording ? STOPS : ""}
      </span>
      <button className="kv-button kv-button-primary" onClick={props.onInstall}>
        Actualizar ahora
      </button>
      <button className="kv-button" onClick={props.onLater}>
        Luego
      </button>
    </div>
  );
}

export function UpdateDialog(props: { offer: UpdateInfo; recording: boolean; onClose(): void; onInstall(): void }) {
  const { offer, onClose } = props;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div className="kv-overlay">
      <div className="kv-dialog" role="dialog" aria-modal="true" aria-labelledby="kv-update-title" data-testid="update-dialog">
        <h2 id="kv-update-title">Hay una versión nueva de KESTRAVO</h2>
        <p>
          Tienes la v{offer.current} · nueva v{offer.version}
        </p>
        {offer.notes && <p className="kv-notes">{offer.notes}</p>}
        <p>
          Se descarga e instala en segundos y la app se reinicia sola. Tus canales, tu marca y tus clips se quedan
          como están.
          {props.recording ? STOPS : ""}
        </p>
        <div className="kv-dialog-actions">
          <button className="kv-button" onClick={onClose}>
            Más tarde
          </button>
          <button className="kv-button kv-button-primary" onClick={props.onInstall}>
            Actualizar ahora
          </button>
        </div>
      </div>
    </div>
  );
}
