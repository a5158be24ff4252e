import { invoke } from "../native";
import { useStreams } from "../live/streams";
import { useAccounts } from "./accounts";
import { useDialogs } from "./dialogs";
import { useNav, type Tab } from "./nav";
import { useUpdate } from "./updates";

const TABS: { id: Tab; label: string }[] = [
  { id: "inicio", label: "Inicio" },
  { id: "envivo", label: "En vivo" },
  { id: "clips", label: "Clips" },
  { id: "panel", label: "Panel" },
];

export function Wordmark() {
  return (
    <span className="kv-wordmark" aria-label="KESTRAVO">
      <span className="kv-wordmark-play" aria-hidden="true">
        ▶
      </span>
      KEST<b>RAVO</b>
    </span>
  );
}

export function TopBar() {
  const nav = useNav();
  const accounts = useAccounts();
  const { openDialog } = useDialogs();
  const update = useUpdate();
  const recording = useStreams().streams.length;
  const updateMark = update.offer !== null && update.progress === null;
  return (
    <header className="kv-topbar" data-testid="topbar">
      <Wordmark />
      <nav className="kv-tabs" role="tablist">
        {TABS.map((t) => (
          <button
            key={t.id}
            role="tab"
            aria-selected={nav.tab === t.id}
            className={nav.tab === t.id ? "kv-tab kv-tab-active" : "kv-tab"}
            data-testid={`tab-${t.id}`}
            onClick={() => nav.setTab(t.id)}
          >
            {t.label}
            {t.id === "envivo" && recording > 0 && (
              <span className="kv-live-dot" aria-label={`${recording} grabando`} title={`${recording} grabando`} />
            )}
            {t.id === "clips" && nav.unread > 0 && (
              <span className="kv-badge" data-testid="unread">
                {nav.unread}
              </span>
            )}
          </button>
        ))}
      </nav>
      <div className="kv-accounts">
        <AccountButton
          service="YouTube"
          name={accounts.youtubeName}
          waiting={accounts.youtubeWaiting}
          cancelTitle="Pulsa para cancelar si cerraste la ventana de Google"
          onConnect={() => void accounts.connectYouTube()}
          onDisconnect={accounts.disconnectYouTube}
        />
        <AccountButton
          service="TikTok"
          name={accounts.tiktokName}
          waiting={accounts.tiktokWaiting}
          cancelTitle="Pulsa para cancelar si cerraste la ventana de TikTok"
          onConnect={() => void accounts.connectTikTok()}
          onDisconnect={accounts.disconnectTikTok}
        />
        <button className="kv-profile-button" data-testid="profile-button" onClick={() => openDialog({ kind: "profile" })}>
          <span className="kv-avatar" aria-hidden="true">
            ★
          </span>
          <span>Mi perfil</span>
          {updateMark && <span className="kv-update-mark" aria-label="Hay una actualización" title="Hay una actualización" />}
        </button>
      </div>
    </header>
  );
}

function AccountButton(props: {
  service: "YouTube" | "TikTok";
  name: string | null;
  waiting: boolean;
  cancelTitle: string;
  onConnect(): void;
  onDisconnect(): void;
}) {
  const mark = (
    <span className={`kv-mark kv-mark-${props.service.toLowerCase()}`} aria-hidden="true">
      {props.service === "YouTube" ? "▶" : "♪"}
    </span>
  );
  const testid = `account-${props.service.toLowerCase()}`;
  if (props.name !== null) {
    return (
      <button
        className="kv-account kv-account-on"
        data-testid={testid}
        title={`${props.service} conectado: ${props.name}. Pulsa para desconectar`}
        onClick={props.onDisconnect}
      >
        {mark}
        <span className="kv-account-name">{props.name}</span>
      </button>
    );
  }
  if (props.waiting) {
    return (
      <button
        className="kv-account"
        data-testid={testid}
        title={props.cancelTitle}
        onClick={() => {
          invoke("cancel_sign_in").catch(() => {});
        }}
      >
        {mark}
        Esperando… ✕
      </button>
    );
  }
  return (
    <button className="kv-account" data-testid={testid} title={props.service} onClick={props.onConnect}>
      {mark}
      Conectar
    </button>
  );
}
