import { useEffect, useState } from "react";
import { invoke } from "../native";
import { useCopied } from "../app/useCopied";
import { errorText } from "../lib/errors";
import type { ConnectorStatus } from "../lib/types";
import { assistantCommandLine } from "./text";

interface Note {
  text: string;
  error: boolean;
}

/**
 * "Conectores de IA": the Claude Desktop entry, the ChatGPT link and the
 * switch for other assistants. The status is kept by the caller, so it is
 * read once per opening of "Mi perfil" and not at every return to the tab.
 */
export function ConnectorsPanel(props: {
  status: ConnectorStatus | null;
  setStatus(status: ConnectorStatus): void;
  /** Whether the status was already asked for in this opening. */
  requested: { current: boolean };
}) {
  const { status, setStatus, requested } = props;
  const [working, setWorking] = useState<string | null>(null);
  const [note, setNote] = useState<Note | null>(null);
  const [linkCopied, copyLink] = useCopied();
  const [lineCopied, copyLine] = useCopied();

  useEffect(() => {
    if (requested.current) return;
    requested.current = true;
    invoke("mcp_status").then(setStatus, () => {});
  }, [requested, setStatus]);

  if (!status) return null;

  const act = async (key: string, run: () => Promise<ConnectorStatus>, done?: string) => {
    setWorking(key);
    setNote(null);
    try {
      setStatus(await run());
      if (done) setNote({ text: done, error: false });
    } catch (err) {
      setNote({ text: errorText(err), error: true });
    } finally {
      setWorking(null);
    }
  };
  const busy = working !== null;
  const line = assistantCommandLine(status.command);

  return (
    <section className="kv-section kv-connectors" data-testid="connectors">
      <h3>Conectores de IA</h3>
      <p className="kv-muted">
        Maneja KESTRAVO escribiendo en tu asistente: «graba a mi canal, saca un clip de los últimos 30 segundos y déjalo
        en mis borradores de TikTok». Todo pasa en tu computador; nada sale a internet sin que lo pidas.
      </p>
      <div className="kv-connector-cards">
        <article className="kv-card" data-testid="connector-claude">
          <header className="kv-card-head">
            <h4>Claude</h4>
            <span className="kv-muted">de Anthropic</span>
            <span className="kv-state-pill">{status.claudeConnected ? "Conectado" : "Listo"}</span>
          </header>
          <p>Claude Desktop abre KESTRAVO solo cuando lo necesita y puede grabar, clipear, crear el vertical y publicar.</p>
          {status.claudeConnected ? (
            <button
              className="kv-button"
              disabled={busy}
              onClick={() => void act("claude", () => invoke("mcp_claude", { on: false }), "Listo: Claude ya no ve KESTRAVO")}
            >
              Desconectar
            </button>
          ) : (
            <button
              className="kv-button kv-button-primary"
              disabled={busy}
              onClick={() =>
                void act(
                  "claude",
                  () => invoke("mcp_claude", { on: true }),
                  "¡Conectado! Cierra y vuelve a abrir Claude, y pídele: «saca un clip de mi directo»",
                )
              }
            >
              {working === "claude" ? "Conectando…" : "Conectar"}
            </button>
          )}
        </article>
        <article className="kv-card" data-testid="connector-chatgpt">
          <header className="kv-card-head">
            <h4>ChatGPT</h4>
            <span className="kv-muted">de OpenAI</span>
            <span className="kv-state-pill">{status.chatgpt ? "Activo" : "Listo"}</span>
          </header>
          {status.chatgpt && status.chatgptLink ? (
            <>
              <p>
                En ChatGPT: Configuración → Aplicaciones y conectores → activa el modo desarrollador y pulsa «Crear».
                Pega este link y elige «Sin autenticación».
              </p>
              <code className="kv-code" data-testid="chatgpt-link">
                {status.chatgptLink}
              </code>
              <div className="kv-row">
                <button className="kv-button" disabled={busy} onClick={() => copyLink(status.chatgptLink!)}>
                  {linkCopied ? "✓ Copiado" : "Copiar link"}
                </button>
                <button
                  className="kv-button"
                  disabled={busy}
                  onClick={() =>
                    void act("chatgpt", () => invoke("mcp_chatgpt", { on: false, newLink: false }), "ChatGPT ya no ve KESTRAVO")
                  }
                >
                  Apagar
                </button>
                <button
                  className="kv-button"
                  disabled={busy}
                  onClick={() =>
                    void act(
                      "chatgpt",
                      () => invoke("mcp_chatgpt", { on: true, newLink: true }),
                      "Link nuevo: el anterior ya no funciona. Pégalo otra vez en ChatGPT",
                    )
                  }
                >
                  Link nuevo
                </button>
              </div>
            </>
          ) : (
            <>
              <p>
                Pásale órdenes desde ChatGPT. Funciona mientras KESTRAVO está abierto; el link es tu contraseña, no lo
                compartas.
              </p>
              <button
                className="kv-button kv-button-primary"
                disabled={busy}
                onClick={() =>
                  void act(
                    "chatgpt",
                    () => invoke("mcp_chatgpt", { on: true, newLink: false }),
                    "¡Activo! Copia el link y pégalo en ChatGPT",
                  )
                }
              >
                Activar
              </button>
            </>
          )}
        </article>
      </div>
      <details className="kv-fold">
        <summary>Otras apps (Claude Code, Cursor…)</summary>
        <label className="kv-switch">
          <input
            type="checkbox"
            role="switch"
            checked={status.enabled}
            disabled={busy}
            onChange={(e) => void act("enabled", () => invoke("mcp_set_enabled", { on: e.target.checked }))}
          />
          Permitir conexiones de apps de IA en este equipo
        </label>
        <code className="kv-code" data-testid="assistant-command">
          {line}
        </code>
        <button className="kv-button" disabled={busy} onClick={() => copyLine(line)}>
          {lineCopied ? "✓ Copiado" : "Copiar"}
        </button>
      </details>
      {note && (
        <p className={note.error ? "kv-error-line" : "kv-note"} role={note.error ? "alert" : "status"}>
          {note.text}
        </p>
      )}
    </section>
  );
}
