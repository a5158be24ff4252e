import { invoke, assetUrl } from "../native";
import { useBusy, useRunBusy } from "../app/busy";
import { useDialogs } from "../app/dialogs";
import { useProfile } from "../app/profile";
import { useNotify } from "../app/toasts";
import { useArmed, useClipActions, useClipList, useTurboStatus } from "./clipList";
import { errorText } from "../lib/errors";
import {
  filterClips,
  hasMusic,
  momentReason,
  pairClips,
  scoreBand,
  viralScore,
  workTimeLabel,
} from "../lib/clips";
import { fileName, platformLabel, shortcutLabel } from "../lib/links";
import type { ClipItem } from "../lib/types";

/** The filtered clip list as cards, shared by the tab "Clips" and the tray of the live page. */
export function ClipCards() {
  const { clips, filter } = useClipList();
  const { shortcut } = useProfile();
  if (clips.length === 0) {
    return (
      <div className="kv-empty" data-testid="clips-empty">
        <h3>Tus clips aparecen aquí</h3>
        <ul>
          <li>
            Pulsa «Clip 30 s», la tecla <kbd>C</kbd> o <kbd>{shortcutLabel(shortcut)}</kbd> para guardar el momento.
          </li>
          <li>Recórtalo, hazlo vertical y ponle tu logo.</li>
          <li>Publícalo en YouTube o TikTok con un clic.</li>
        </ul>
      </div>
    );
  }
  const cards = pairClips(filterClips(clips, filter));
  if (cards.length === 0) return <p className="kv-empty">Nada con ese filtro</p>;
  return (
    <ul className="kv-cards">
      {cards.map(({ record, partner }) => (
        <ClipCard key={record.path} record={record} partner={partner} />
      ))}
    </ul>
  );
}

function ClipVideo({ record }: { record: ClipItem }) {
  return (
    <video
      className={record.vertical ? "kv-clip-video kv-clip-video-tall" : "kv-clip-video"}
      src={assetUrl(record.path)}
      poster={record.thumbnail ? assetUrl(record.thumbnail) : undefined}
      controls
      preload="none"
      data-testid="clip-video"
    />
  );
}

function Tags({ record }: { record: ClipItem }) {
  const score = record.highlight ? viralScore(record.highlight) : null;
  return (
    <span className="kv-tags">
      {record.vertical && <span className="kv-tag">9:16</span>}
      {record.highlight && <span className="kv-tag">IA</span>}
      {record.trigger === "chat" && <span className="kv-tag">!clip</span>}
      {record.trigger === "vod" && <span className="kv-tag">VOD</span>}
      {record.trigger === "serie" && <span className="kv-tag">Seguido #{record.part}</span>}
      {hasMusic(record) && (
        <span className="kv-tag" title="Con música de fondo">
          🎵
        </span>
      )}
      {score !== null && (
        <span
          className={`kv-tag kv-score kv-score-${scoreBand(score)}`}
          title="Puntuación viral: qué tan fuerte fue el momento (grito, chat, risas)"
        >
          🔥 {score}
        </span>
      )}
      {record.derived === "recorte" && <span className="kv-tag">Recorte</span>}
      {record.derived === "marca" && <span className="kv-tag">Marca</span>}
      {record.derived === "resumen" && <span className="kv-tag">Resumen</span>}
    </span>
  );
}

function DeleteButton({ path, title }: { path: string; title: string }) {
  const { pressDelete } = useClipActions();
  const armed = useArmed(path);
  return (
    <button className={armed ? "kv-tool kv-tool-armed" : "kv-tool"} title={title} onClick={() => pressDelete(path)}>
      {armed ? "¿Borrar? Otra vez" : "🗑"}
    </button>
  );
}

function ExportButton({ path, title }: { path: string; title: string }) {
  const notify = useNotify();
  return (
    <button
      className="kv-tool"
      title={title}
      onClick={() =>
        invoke("export_clip", { path }).then(
          (saved) => {
            if (saved) notify(`Exportado: ${fileName(saved)}`);
          },
          (err) => notify(errorText(err), true),
        )
      }
    >
      ⬇ Exportar
    </button>
  );
}

function ClipCard({ record, partner }: { record: ClipItem; partner?: ClipItem }) {
  const notify = useNotify();
  const runBusy = useRunBusy();
  const { openDialog } = useDialogs();
  const { addDerived } = useClipActions();
  const { brand, music: song } = useProfile();
  const logoBusy = useBusy(`logo:${record.path}`);
  const musicBusy = useBusy(`music:${record.path}`);
  const time = new Date(record.createdAt).toLocaleTimeString("es", { hour: "2-digit", minute: "2-digit" });

  const logo = () => {
    if (!brand.logo) {
      openDialog({ kind: "brand" });
      return;
    }
    void runBusy(`logo:${record.path}`, async () => {
      try {
        const reply = await invoke("apply_brand", { path: record.path });
        addDerived(record, reply, "marca");
      } catch (err) {
        notify(errorText(err), true);
      }
    });
  };

  const music = () => {
    if (!song.song) {
      openDialog({ kind: "music" });
      return;
    }
    void runBusy(`music:${record.path}`, async () => {
      try {
        const reply = await invoke("add_music", { path: record.path });
        addDerived(record, reply, "musica");
      } catch (err) {
        notify(errorText(err), true);
      }
    });
  };

  return (
    <li className={record.vertical ? "kv-clip kv-clip-vertical" : "kv-clip"} data-testid="clip-card" data-path={record.path}>
      <div className="kv-clip-main">
        <ClipVideo record={record} />
        <p className="kv-clip-info">
          <span data-testid="clip-info" title={record.url}>
            {Math.round(record.durationSecs)} s · {platformLabel(record.url)}
          </span>
          <Tags record={record} />
        </p>
        {record.highlight && <p className="kv-reason">{momentReason(record.highlight)}</p>}
        <TurboLine path={record.path} />
        <p className="kv-muted">
          listo en {workTimeLabel(record.tookMs)} · {time}
        </p>
        <div className="kv-tools">
          <button className="kv-tool" onClick={() => openDialog({ kind: "trim", clip: record })}>
            ✂ Recortar
          </button>
          <button
            className="kv-tool"
            title="Tu logo en el clip"
            disabled={logoBusy}
            onClick={logo}
          >
            ✦ Marca
          </button>
          {!hasMusic(record) && (
            <button
              className="kv-tool"
              title="Tu canción de fondo debajo del clip"
              disabled={musicBusy}
              onClick={music}
            >
              🎵 Música
            </button>
          )}
          <ExportButton path={record.path} title="Guardar una copia donde quieras" />
          <button
            className="kv-tool"
            title="Ver el archivo"
            onClick={() => invoke("reveal_clip", { path: record.path }).catch((err) => notify(errorText(err), true))}
          >
            ⌕ Archivo
          </button>
          <DeleteButton path={record.path} title="Mover a la Papelera (se puede recuperar desde ahí)" />
        </div>
        {/* The publishing buttons and publication lines of the card go here. */}
      </div>
      {!record.vertical && partner && (
        <div className="kv-partner" data-testid="clip-partner" data-path={partner.path}>
          <h4>Vertical 9:16</h4>
          <ClipVideo record={partner} />
          <TurboLine path={partner.path} />
          <div className="kv-tools">
            <ExportButton path={partner.path} title="Guardar una copia del vertical donde quieras" />
            <DeleteButton path={partner.path} title="Mover a la Papelera (se puede recuperar desde ahí)" />
          </div>
        </div>
      )}
      {/* A clip without a vertical gets the quick-vertical panel here. */}
    </li>
  );
}

function TurboLine({ path }: { path: string }) {
  const status = useTurboStatus(path);
  return status ? <p className="kv-turbo-status">{status}</p> : null;
}
