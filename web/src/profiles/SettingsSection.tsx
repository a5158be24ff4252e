import { useState } from "react";
import { invoke } from "../native";
import { ChoiceChips, Switch } from "../app/controls";
import { ErrorLine } from "../app/Modal";
import { useProfile } from "../app/profile";
import { useAction } from "../app/useAction";
import { shortcutLabel } from "../lib/links";
import * as storage from "../lib/storage";
import type { SettingsView } from "../lib/types";
import { EmojisSwitch } from "../editing/EmojisSwitch";
import { folderLabel } from "./text";

const PREVIEW_LABELS: Record<number, string> = { 480: "Ligera", 720: "Alta", 1080: "Máxima" };

/** The tab "Ajustes" of "Mi perfil": every reply replaces the view and the page's clip shortcut. */
export function SettingsSection(props: { view: SettingsView; setView(view: SettingsView): void }) {
  const { view, setView } = props;
  const { setShortcut } = useProfile();
  const { error, run } = useAction();
  const [emojis, setEmojis] = useState(storage.readEmojis);

  const apply = (change: () => Promise<SettingsView>) =>
    run(async () => {
      const next = await change();
      setView(next);
      setShortcut(next.shortcut);
    });

  return (
    <div className="kv-settings" data-testid="settings">
      <section className="kv-section">
        <h3>Video</h3>
        <p className="kv-label">Calidad de la vista previa</p>
        <ChoiceChips
          label="Calidad de la vista previa"
          options={view.previewChoices.map((h) => ({ value: h, text: `${PREVIEW_LABELS[h] ?? ""} ${h}p` }))}
          value={view.previewHeight}
          onChange={(height) => void apply(() => invoke("settings_set_preview", { height }))}
        />
        <p className="kv-note">
          Es la calidad del directo que ves dentro de cada hueco. Los clips se graban siempre con la mejor calidad de la
          emisión. La calidad nueva se aplica a los directos que abras después.
        </p>
      </section>
      <section className="kv-section">
        <h3>General</h3>
        <p className="kv-label">Carpeta de clips</p>
        <div className="kv-row">
          <span className="kv-folder" title={view.clipsDir} data-testid="clips-dir">
            {folderLabel(view.clipsDir)}
          </span>
          <button className="kv-button" onClick={() => void apply(() => invoke("settings_pick_clips_dir"))}>
            Cambiar…
          </button>
        </div>
        <p className="kv-label">Memoria del directo</p>
        <ChoiceChips
          label="Memoria del directo"
          options={view.bufferChoices.map((n) => ({ value: n, text: `${n} min` }))}
          value={view.bufferMinutes}
          onChange={(minutes) => void apply(() => invoke("settings_set_buffer", { minutes }))}
        />
        <p className="kv-label">Atajo para clipear</p>
        <ChoiceChips
          label="Atajo para clipear"
          options={view.shortcutChoices.map((s) => ({ value: s, text: shortcutLabel(s) }))}
          value={view.shortcut}
          onChange={(shortcut) => void apply(() => invoke("settings_set_shortcut", { shortcut }))}
        />
        <Switch checked={view.autostart} onChange={(on) => void apply(() => invoke("settings_set_autostart", { on }))}>
          Abrir KESTRAVO al encender el equipo
        </Switch>
        <p className="kv-note">
          La memoria nueva se usa en los directos que empieces después. Los clips ya guardados no se mueven de carpeta.
        </p>
        <ErrorLine text={error} />
        <EmojisSwitch value={emojis} onChange={setEmojis}>
          Emojis automáticos en los subtítulos 😂⚽😱
        </EmojisSwitch>
      </section>
    </div>
  );
}
