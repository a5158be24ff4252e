import { memo, useLayoutEffect, useRef } from "react";
import { assetUrl, invoke } from "../native";
import { useBusy, useRunBusy } from "../app/busy";
import { useLatest } from "../app/useLatest";
import { useDialogs } from "../app/dialogs";
import { useProfile } from "../app/profile";
import { useNotify } from "../app/toasts";
import { errorText } from "../lib/errors";
import { hasMusic, momentReason, scoreBand, viralScore, workTimeLabel } from "../lib/clips";
import { fileName, platformLabel } from "../lib/links";
import type { ClipItem } from "../lib/types";
import { QuickVertical } from "../editing/QuickVertical";
import { PublicationLines, PublishButtons } from "../publishing/CardPublishing";
import { useArmed, useClipActions, usePlaying, useTurboStatus, type CardPlace } from "./clipList";

/**
 * A clip's still with a play control. The video element, costly even when it
 * loads nothing, exists only while the clip plays: it goes when the clip ends,
 * when another clip is played, and when the card leaves the view.
 */
function ClipMedia({ record, place }: { record: ClipItem; place: CardPlace }) {
  const { playing } = useClipActions();
  const isPlaying = usePlaying(record.path, place);
  const tall = record.vertical ? " kv-clip-media-tall" : "";
  if (isPlaying) return <PlayingVideo record={record} className={"kv-clip-media" + tall} />;
  return (
    <button
      className={"kv-clip-media kv-clip-still" + tall}
      aria-label="Reproducir el clip"
      data-testid="clip-play"
      onClick={() => playing.set({ path: record.path, place })}
    >
      {record.thumbnail && (
        <img src={assetUrl(record.thumbnail)} alt="" loading="lazy" decoding="async" data-testid="clip-still" />
      )}
      <span className="kv-play-mark" aria-hidden="true">
        ▶
      </span>
    </button>
  );
}

/** How many video elements of each clip are drawn (a card being moved has two for a moment). */
const drawnVideos = new Map<string, number>();

function PlayingVideo({ record, className }: { record: ClipItem; className: string }) {
  const { playing } = useClipActions();
  const ref = useRef<HTMLVideoElement>(null);
  const stop = () => playing.set((p) => (p?.path === record.path ? null : p));
  const stopRef = useLatest(stop);

  // The address is set here and taken away when the video goes: a removed
  // element keeps its decoder and buffers until it is collected. Started
  // inside the press that created it, so the window lets it play with sound.
  useLayoutEffect(() => {
    const video = ref.current;
    if (!video) return;
    const path = record.path;
    drawnVideos.set(path, (drawnVideos.get(path) ?? 0) + 1);
    video.src = assetUrl(record.path);
    video.play()?.catch(() => {});
    let observer: IntersectionObserver | null = null;
    if (typeof IntersectionObserver !== "undefined") {
      let seen = false;
      observer = new IntersectionObserver(([entry]) => {
        if (entry.isIntersecting) seen = true;
        else if (seen) stopRef.current();
      });
      observer.observe(video);
    }
    return () => {
      // Gone with its card (another tab, scrolled out of the drawn rows): the
      // clip stops, so it does not start again when the card comes back. A
      // card put back at once (a re-mount) keeps playing.
      drawnVideos.set(path, (drawnVideos.get(path) ?? 1) - 1);
      queueMicrotask(() => {
        if (!drawnVideos.get(path)) {
          drawnVideos.delete(path);
          stopRef.current();
        }
      });
      observer?.disconnect();
      video.pause();
      video.removeAttribute("src");
      video.load();
    };
  }, [record.path]);

  return (
    <video
      ref={ref}
      className={className}
      poster={record.thumbnail ? assetUrl(record.thumbnail) : undefined}
      controls
      playsInline
      data-testid="clip-video"
      onEnded={stop}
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
    <button
      className={armed ? "kv-tool kv-tool-armed" : "kv-tool"}
      title={title}
      aria-label={armed ? undefined : title}
      onClick={() => pressDelete(path)}
    >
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

/** One record's card, with its 9:16 partner beside it. Re-renders only when its records change. */
export const ClipCard = memo(function ClipCard(props: { record: ClipItem; partner?: ClipItem; place: CardPlace }) {
  const { record, partner, place } = props;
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
        <ClipMedia record={record} place={place} />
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
        <PublishButtons clip={record} />
        <PublicationLines path={record.path} />
      </div>
      {!record.vertical && partner && (
        <div className="kv-partner" data-testid="clip-partner" data-path={partner.path}>
          <h4>Vertical 9:16</h4>
          <ClipMedia record={partner} place={place} />
          <TurboLine path={partner.path} />
          <div className="kv-tools">
            <ExportButton path={partner.path} title="Guardar una copia del vertical donde quieras" />
            <DeleteButton path={partner.path} title="Mover a la Papelera (se puede recuperar desde ahí)" />
          </div>
          <PublishButtons clip={partner} />
          <PublicationLines path={partner.path} />
        </div>
      )}
      {!record.vertical && !partner && <QuickVertical clip={record} />}
    </li>
  );
});

function TurboLine({ path }: { path: string }) {
  const status = useTurboStatus(path);
  return status ? <p className="kv-turbo-status">{status}</p> : null;
}
