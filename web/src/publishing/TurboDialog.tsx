import { useState } from "react";
import { useAccounts } from "../app/accounts";
import { Switch } from "../app/controls";
import { Modal } from "../app/Modal";
import { useProfile } from "../app/profile";
import { useNotify } from "../app/toasts";
import { useStreams } from "../live/streams";

/** "⚡ Modo turbo": automatic clips with a moment become verticals left ready to publish. */
export function TurboDialog({ onClose }: { onClose(): void }) {
  const notify = useNotify();
  const profile = useProfile();
  const { youtubeName, tiktokName } = useAccounts();
  const streams = useStreams();
  const [draft, setDraft] = useState(profile.turbo);

  const save = () => {
    profile.setTurbo(draft);
    if (draft.on && !profile.turbo.on && !streams.autoClips) streams.setAutoClips(true);
    notify(draft.on ? "⚡ Modo turbo activado" : "Modo turbo apagado");
    onClose();
  };

  return (
    <Modal title="⚡ Modo turbo" testid="turbo-dialog" onClose={onClose}>
      <p className="kv-muted">
        Cada momento que KESTRAVO detecta se convierte solo en un vertical (tu cámara arriba, el juego abajo y subtítulos
        palabra por palabra), con título y hashtags escritos, y queda como borrador para que lo revises antes de
        publicarlo.
      </p>
      <Switch checked={draft.on} onChange={(on) => setDraft({ ...draft, on })}>
        Activar el modo turbo
      </Switch>
      <p className="kv-note">Funciona junto con «Auto-clips IA».</p>
      <fieldset className="kv-field" disabled={!draft.on}>
        <legend className="kv-label">Dejar listo en</legend>
        <Switch checked={draft.tiktok} onChange={(tiktok) => setDraft({ ...draft, tiktok })}>
          Borradores de TikTok
        </Switch>
        <p className="kv-note">{tiktokName !== null ? `Cuenta: ${tiktokName}` : "Conecta TikTok arriba para usarlo."}</p>
        <Switch checked={draft.youtube} onChange={(youtube) => setDraft({ ...draft, youtube })}>
          YouTube como video privado
        </Switch>
        <p className="kv-note">
          {youtubeName !== null ? `Canal: ${youtubeName}.` : "Conecta YouTube arriba para usarlo."} YouTube limita las
          subidas por día.
        </p>
      </fieldset>
      <div className="kv-dialog-actions">
        <button className="kv-button" onClick={onClose}>
          Cancelar
        </button>
        <button className="kv-button kv-button-primary" onClick={save}>
          Guardar
        </button>
      </div>
    </Modal>
  );
}
