import { useStreams } from "../live/streams";
import { Modal } from "./Modal";
import { useUpdate } from "./updates";

const STOPS = " Tus grabaciones en curso se detendrán.";

/** Under the top bar while an offer stands and was not put off, or while it installs. */
export function UpdateBar() {
  const { offer, putOff, progress, install, putOffOffer } = useUpdate();
  const recording = useStreams().streams.length > 0;
  if (!offer || (progress === null && putOff)) return null;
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
        {recording ? STOPS : ""}
      </span>
      <button className="kv-button kv-button-primary" onClick={install}>
        Actualizar ahora
      </button>
      <button className="kv-button" onClick={putOffOffer}>
        Luego
      </button>
    </div>
  );
}

/** Opened by the first check when it finds a new version. */
export function UpdateDialog() {
  const { offer, dialogOpen, progress, install, closeDialog } = useUpdate();
  const recording = useStreams().streams.length > 0;
  const open = dialogOpen && offer !== null && progress === null;
  if (!open) return null;
  return (
    <Modal title="Hay una versión nueva de KESTRAVO" testid="update-dialog" onClose={closeDialog}>
      <p>
        Tienes la v{offer.current} · nueva v{offer.version}
      </p>
      {offer.notes && <p className="kv-notes">{offer.notes}</p>}
      <p>
        Se descarga e instala en segundos y la app se reinicia sola. Tus canales, tu marca y tus clips se quedan
        como están.
        {recording ? STOPS : ""}
      </p>
      <div className="kv-dialog-actions">
        <button className="kv-button" onClick={closeDialog}>
          Más tarde
        </button>
        <button className="kv-button kv-button-primary" onClick={install}>
          Actualizar ahora
        </button>
      </div>
    </Modal>
  );
}
