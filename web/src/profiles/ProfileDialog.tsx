import { useEffect, useRef, useState } from "react";
import { invoke } from "../native";
import { useDialogs } from "../app/dialogs";
import { ErrorLine, Modal } from "../app/Modal";
import { useProfile } from "../app/profile";
import { useUpdate } from "../app/updates";
import { errorText } from "../lib/errors";
import type { ConnectorStatus, SettingsView, UpdateInfo } from "../lib/types";
import { StatsView } from "../panel/StatsView";
import { ConnectorsPanel } from "./ConnectorsPanel";
import { SettingsSection } from "./SettingsSection";

type Tab = "cuenta" | "ajustes" | "estadisticas" | "marca";
const TABS: { id: Tab; label: string }[] = [
  { id: "cuenta", label: "Cuenta" },
  { id: "ajustes", label: "Ajustes" },
  { id: "estadisticas", label: "Estadísticas" },
  { id: "marca", label: "Marca y música" },
];

type Check = { state: "idle" } | { state: "checking" } | { state: "current" } | { state: "found"; info: UpdateInfo };

/** "Mi perfil": the version and updates, the settings, the connectors, statistics, brand and music. */
export function ProfileDialog({ onClose }: { onClose(): void }) {
  const [tab, setTab] = useState<Tab>("cuenta");
  const [version, setVersion] = useState<string | null>(null);
  const [settings, setSettings] = useState<SettingsView | null>(null);
  const [connectors, setConnectors] = useState<ConnectorStatus | null>(null);
  const connectorsRequested = useRef(false);

  useEffect(() => {
    let gone = false;
    invoke("app_version").then((v) => !gone && setVersion(v), () => {});
    invoke("settings_get").then((s) => !gone && setSettings(s), () => {});
    return () => {
      gone = true;
    };
  }, []);

  return (
    <Modal title="Mi perfil" testid="profile-dialog" onClose={onClose} className="kv-dialog-wide">
      <div className="kv-dialog-tabs" role="tablist">
        {TABS.map((t) => (
          <button
            key={t.id}
            role="tab"
            aria-selected={tab === t.id}
            className={tab === t.id ? "kv-tab kv-tab-active" : "kv-tab"}
            data-testid={`profile-tab-${t.id}`}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div className="kv-dialog-body" role="tabpanel">
        {tab === "cuenta" && <AccountTab version={version} />}
        {tab === "ajustes" && settings && (
          <>
            <SettingsSection view={settings} setView={setSettings} />
            <ConnectorsPanel status={connectors} setStatus={setConnectors} requested={connectorsRequested} />
          </>
        )}
        {tab === "estadisticas" && <StatsView />}
        {tab === "marca" && <BrandTab />}
      </div>
      <div className="kv-dialog-actions">
        <button className="kv-button" onClick={onClose}>
          Cerrar
        </button>
      </div>
    </Modal>
  );
}

function AccountTab({ version }: { version: string | null }) {
  const update = useUpdate();
  const { openDialog } = useDialogs();
  const [check, setCheck] = useState<Check>({ state: "idle" });
  const [error, setError] = useState<string | null>(null);

  const run = async () => {
    if (check.state === "found") {
      update.install();
      return;
    }
    setCheck({ state: "checking" });
    setError(null);
    try {
      const info = await update.checkNow();
      setCheck(info ? { state: "found", info } : { state: "current" });
    } catch (err) {
      setError(errorText(err));
      setCheck({ state: "idle" });
    }
  };

  const label =
    check.state === "checking"
      ? "Buscando…"
      : check.state === "current"
        ? "Estás al día ✓"
        : check.state === "found"
          ? `Actualizar a v${check.info.version}`
          : "Buscar actualizaciones";

  return (
    <section className="kv-section">
      <h3>Aplicación</h3>
      {version !== null && <p data-testid="app-version">KESTRAVO v{version}</p>}
      <button
        className="kv-button"
        data-testid="update-check"
        disabled={check.state === "checking"}
        onClick={() => void run()}
      >
        {label}
      </button>
      <ErrorLine text={error} />
      <p className="kv-note">Al actualizar conservas tus canales, tu marca y tus clips.</p>
      <button className="kv-link" onClick={() => openDialog({ kind: "onboarding" })}>
        Ver la guía de uso
      </button>
    </section>
  );
}

function BrandTab() {
  const { brand, music } = useProfile();
  const { openDialog } = useDialogs();
  const musicOn = music.song !== null && music.auto;
  return (
    <div className="kv-connector-cards">
      <article className="kv-card">
        <h4>Tu marca</h4>
        <p>{brand.logo ? "Logo puesto · estilo de subtítulos elegido" : "Sube tu logo y elige el estilo de los subtítulos"}</p>
        <button className="kv-button" onClick={() => openDialog({ kind: "brand" })}>
          {brand.logo ? "Cambiar" : "Configurar"}
        </button>
      </article>
      <article className="kv-card">
        <h4>Música de fondo</h4>
        <p>{musicOn ? "Se pone sola en los clips nuevos" : "Una canción suave debajo de tus clips"}</p>
        <button className="kv-button" onClick={() => openDialog({ kind: "music" })}>
          {musicOn ? "Cambiar" : "Configurar"}
        </button>
      </article>
    </div>
  );
}
