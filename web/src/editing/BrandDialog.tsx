import { useMemo, useState } from "react";
import { invoke } from "../native";
import { ChoiceChips, Switch } from "../app/controls";
import { ErrorLine, Modal } from "../app/Modal";
import { useProfile } from "../app/profile";
import { useAction } from "../app/useAction";
import { logoUrl } from "../lib/assets";
import type { Brand } from "../lib/types";
import { CAPTION_STYLES } from "./vertical";

/** The largest logo file the page reads: encoding a bigger one would hold the page up for nothing. */
export const LOGO_MAX_BYTES = 2 * 1024 * 1024;
export const LOGO_TOO_BIG = "El logo debe pesar menos de 2 MB";

const CORNERS = [
  { value: "top-left", text: "Arriba izq." },
  { value: "top-right", text: "Arriba der." },
  { value: "bottom-left", text: "Abajo izq." },
  { value: "bottom-right", text: "Abajo der." },
];

/** The bytes as standard Base64 with padding. */
export function base64(bytes: Uint8Array): string {
  let binary = "";
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(binary);
}

/** "Tu marca": the logo (saved at once) and the corner, size, vertical switch and caption style (saved by "Guardar"). */
export function BrandDialog({ onClose }: { onClose(): void }) {
  const profile = useProfile();
  const [draft, setDraft] = useState<Brand>(profile.brand);
  const { working, error, setError, run } = useAction();
  // A new address for each new logo, not for each render.
  const logoAddress = useMemo(() => (draft.logo ? logoUrl(draft.logo) : null), [draft.logo]);

  const upload = async (file: File) => {
    if (file.size > LOGO_MAX_BYTES) {
      setError(LOGO_TOO_BIG);
      return;
    }
    await run(async () => {
      const reply = await invoke("brand_set_logo", { pngBase64: base64(new Uint8Array(await file.arrayBuffer())) });
      setDraft((d) => ({ ...d, logo: reply.logo }));
      profile.setBrand(reply);
    });
  };

  const percent = Math.round(draft.logoHeight * 100);
  return (
    <Modal title="Tu marca" hint="logo y estilo de subtítulos" testid="brand-dialog" onClose={onClose}>
      <div className="kv-brand-preview" data-testid="brand-preview">
        {logoAddress ? (
          <img
            className={`kv-brand-logo kv-corner-${draft.corner}`}
            src={logoAddress}
            alt=""
            style={{ height: `${draft.logoHeight * 100 * 1.6}%` }}
          />
        ) : (
          <span className="kv-muted">Sin logo</span>
        )}
      </div>
      <div className="kv-row">
        <label className={working ? "kv-button kv-file kv-file-off" : "kv-button kv-file"}>
          {draft.logo ? "Cambiar logo" : "Subir logo PNG"}
          <input
            type="file"
            accept="image/png"
            disabled={working}
            data-testid="logo-file"
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = "";
              if (file) void upload(file);
            }}
          />
        </label>
        {draft.logo && (
          <button
            className="kv-button"
            disabled={working}
            onClick={() =>
              void run(async () => {
                const reply = await invoke("brand_clear_logo");
                setDraft((d) => ({ ...d, logo: null }));
                profile.setBrand(reply);
              })
            }
          >
            Quitar
          </button>
        )}
      </div>
      <p className="kv-note">PNG con fondo transparente, menos de 2 MB.</p>
      <p className="kv-label">Esquina del logo</p>
      <ChoiceChips
        label="Esquina del logo"
        options={CORNERS}
        value={draft.corner}
        onChange={(corner) => setDraft({ ...draft, corner })}
      />
      <label className="kv-range">
        <span>Tamaño del logo · {percent}% del alto</span>
        <input
          type="range"
          min={4}
          max={20}
          step={1}
          value={percent}
          onChange={(e) => setDraft({ ...draft, logoHeight: Number(e.target.value) / 100 })}
        />
      </label>
      <Switch checked={draft.logoOnVertical} onChange={(logoOnVertical) => setDraft({ ...draft, logoOnVertical })}>
        Poner el logo en todos los verticales 9:16
      </Switch>
      <p className="kv-label">Estilo de subtítulos por defecto</p>
      <StylePicker value={draft.captionStyle} onChange={(captionStyle) => setDraft({ ...draft, captionStyle })} />
      <ErrorLine text={error} />
      <div className="kv-dialog-actions">
        <button className="kv-button" onClick={onClose}>
          Cerrar
        </button>
        <button
          className="kv-button kv-button-primary"
          disabled={working}
          onClick={() =>
            void run(async () => {
              profile.setBrand(await invoke("brand_set", { brand: draft }));
              onClose();
            })
          }
        >
          Guardar
        </button>
      </div>
    </Modal>
  );
}

/** The six caption styles, each with its hint. */
export function StylePicker({ value, onChange }: { value: string; onChange(id: string): void }) {
  return (
    <div className="kv-options" role="group" aria-label="Estilo de subtítulos">
      {CAPTION_STYLES.map((s) => (
        <button
          key={s.id}
          className={value === s.id ? "kv-option kv-option-on" : "kv-option"}
          aria-pressed={value === s.id}
          onClick={() => onChange(s.id)}
        >
          <strong>{s.label}</strong>
          <small>{s.hint}</small>
        </button>
      ))}
    </div>
  );
}
