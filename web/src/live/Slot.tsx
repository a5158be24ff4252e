import { memo, useEffect, useState } from "react";
import { invoke } from "../native";
import { useBusy, useRunBusy } from "../app/busy";
import { useNotify } from "../app/toasts";
import { errorText } from "../lib/errors";
import { durationLabel, pastedLink, platformLabel, shortLink } from "../lib/links";
import * as storage from "../lib/storage";
import type { StreamInfo } from "../lib/types";
import { LivePlayer } from "./LivePlayer";
import { useStreamActions } from "./streams";

const METER_FULL_SECS = 600;

interface Props {
  index: number;
  stream: StreamInfo | null;
  autoClips: boolean;
  saved: boolean;
  onToggleSave(url: string): void;
  onStop(stream: StreamInfo): Promise<void>;
}

/** One of the five stream slots. */
/** One of the five stream slots; re-renders only when its own stream or props change. */
export const Slot = memo(function Slot({ index, stream, autoClips, saved, onToggleSave, onStop }: Props) {
  const live = useStreamActions();
  const notify = useNotify();
  const runBusy = useRunBusy();
  const [seriesLen, setSeriesLen] = useState(storage.readSeriesSecs);
  const id = stream?.id ?? null;
  const clipBusy = useBusy(id === null ? null : `clip:${id}`);
  const seriesBusy = useBusy(id === null ? null : `series:${id}`);
  const resumeBusy = useBusy(id === null ? null : `resume:${id}`);
  const alive = stream?.alive ?? false;
  const paused = stream?.paused ?? false;

  // Picture: stills until the live player plays.
  const [still, setStill] = useState<string | null>(null);
  const [playUrl, setPlayUrl] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  useEffect(() => {
    setStill(null);
    setPlayUrl(null);
    setPlaying(false);
    if (id === null) return;
    let gone = false;
    // The player loads only a secure address, the one kind the native side hands out.
    invoke("stream_play_url", { id }).then(
      (url) => {
        if (!gone && typeof url === "string" && url.startsWith("https://")) setPlayUrl(url);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [id]);
  useEffect(() => {
    if (id === null || !alive || playing) return;
    let gone = false;
    const tick = () =>
      invoke("stream_preview", { id }).then(
        (data) => {
          if (!gone && typeof data === "string" && data.startsWith("data:image/")) setStill(data);
        },
        () => {},
      );
    void tick();
    const timer = setInterval(() => void tick(), 1000);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [id, alive, playing]);

  const state = !stream ? "empty" : alive ? "live" : paused ? "paused" : "cut";
  const showPlayer = playUrl !== null && alive;
  const hasPicture = (still !== null && !playing) || (showPlayer && playing);
  // A player that goes away (the stream paused or was cut) is no longer playing.
  useEffect(() => {
    if (!showPlayer) setPlaying(false);
  }, [showPlayer]);

  const series = async (secs: number | null) => {
    if (!stream) return;
    const wasOn = stream.seriesSecs !== null;
    await runBusy(`series:${stream.id}`, async () => {
      try {
        await invoke("set_series", { id: stream.id, secs });
        await live.refreshStreams();
        if (secs !== null && !wasOn) notify(`Clips seguidos de ${secs} s: el primero sale en ${secs} s`);
        else if (secs === null) notify("Clips seguidos detenidos");
      } catch (err) {
        notify(errorText(err), true);
      }
    });
  };

  const chooseSeriesLen = (secs: number) => {
    setSeriesLen(secs);
    storage.writeSeriesSecs(secs);
    if (stream && stream.seriesSecs !== null) void series(secs);
  };

  const pause = async (s: StreamInfo) => {
    try {
      await invoke("pause_stream", { id: s.id });
    } catch (err) {
      notify(errorText(err), true);
    }
    await live.refreshStreams();
  };

  const resume = (s: StreamInfo) =>
    runBusy(`resume:${s.id}`, async () => {
      try {
        await invoke("resume_stream", { id: s.id });
      } catch (err) {
        notify(errorText(err), true);
      }
      await live.refreshStreams();
    });

  const clipDisabled = !stream || stream.bufferedSecs === 0 || clipBusy;
  const seriesOn = stream !== null && stream.seriesSecs !== null;
  const markedChip = stream && stream.seriesSecs !== null ? stream.seriesSecs : seriesLen;

  return (
    <article className={`kv-slot kv-slot-${state}`} data-testid={`slot-${index}`} data-state={state}>
      <header className="kv-slot-head">
        {stream ? (
          <>
            <span className={`kv-badge-state kv-badge-${state}`} data-testid="slot-badge">
              {alive && <span className="kv-live-dot" aria-hidden="true" />}
              {alive ? platformLabel(stream.url) : paused ? "En pausa" : "Se cortó"}
            </span>
            <span className="kv-slot-link">{shortLink(stream.url)}</span>
          </>
        ) : (
          <LinkForm index={index} />
        )}
      </header>

      <div className="kv-slot-picture">
        {showPlayer && (
          <LivePlayer
            url={playUrl}
            onPlaying={() => setPlaying(true)}
            onFailure={() => {
              setPlayUrl(null);
              setPlaying(false);
            }}
          />
        )}
        {still !== null && !playing && <img className="kv-still" src={still} alt="" data-testid="slot-still" />}
        {!hasPicture && (
          <div className="kv-slot-placeholder">
            <span aria-hidden="true">▶</span>
            <span>{state === "empty" ? "Aquí verás el directo" : alive ? "Conectando…" : "Sin señal"}</span>
          </div>
        )}
        {alive && hasPicture && <span className="kv-pill kv-pill-live">EN VIVO</span>}
        {paused && <span className="kv-pill">EN PAUSA</span>}
      </div>

      {stream && (
        <div
          className="kv-memory"
          role="img"
          aria-label={`${Math.round(stream.bufferedSecs)} segundos en memoria`}
          title={`${Math.round(stream.bufferedSecs)} segundos en memoria`}
        >
          <div
            className="kv-memory-fill"
            data-testid="memory-fill"
            style={{ width: `${Math.round(Math.min(1, Math.max(0, stream.bufferedSecs / METER_FULL_SECS)) * 1000) / 10}%` }}
          />
        </div>
      )}

      <p className="kv-slot-status" data-testid="slot-status">
        {statusLine(stream, autoClips)}
      </p>

      <div className="kv-clip-buttons">
        {[15, 30, 60].map((secs) => (
          <button
            key={secs}
            className={secs === 30 ? "kv-button kv-button-primary" : "kv-button"}
            disabled={clipDisabled}
            onClick={() => stream && void live.clip(stream.id, secs)}
          >
            Clip {secs} s
          </button>
        ))}
      </div>

      <div className="kv-series">
        <button
          className={seriesOn ? "kv-button kv-series-on" : "kv-button"}
          data-testid="series-button"
          disabled={!stream || seriesBusy}
          onClick={() => void series(seriesOn ? null : seriesLen)}
        >
          {seriesOn && stream ? (
            <>
              <span className="kv-rec-dot" aria-hidden="true" /> Clips seguidos · {stream.seriesMade}{" "}
              {stream.seriesMade === 1 ? "hecho" : "hechos"} · Parar
            </>
          ) : (
            "⏺ Clips seguidos"
          )}
        </button>
        {storage.SERIES_CHOICES.map((secs) => (
          <button
            key={secs}
            className={markedChip === secs ? "kv-chip kv-chip-on" : "kv-chip"}
            aria-pressed={markedChip === secs}
            onClick={() => chooseSeriesLen(secs)}
          >
            {secs} s
          </button>
        ))}
      </div>

      {stream && (
        <div className="kv-slot-controls">
          {stream.url !== "test:" && (
            <button
              className="kv-icon-button"
              aria-label={saved ? "Quitar de mis canales" : "Guardar en mis canales"}
              title={saved ? "Quitar de mis canales" : "Guardar en mis canales"}
              onClick={() => onToggleSave(stream.url)}
            >
              {saved ? "★" : "☆"}
            </button>
          )}
          {alive ? (
            <button className="kv-button" onClick={() => void pause(stream)}>
              Pausar
            </button>
          ) : (
            <button
              className="kv-button"
              disabled={resumeBusy}
              onClick={() => void resume(stream)}
            >
              {resumeBusy ? "Conectando…" : paused ? "Seguir grabando" : "Reconectar"}
            </button>
          )}
          <button
            className="kv-icon-button kv-stop"
            aria-label="Detener y borrar la memoria"
            title="Detener y borrar la memoria"
            onClick={() => void onStop(stream)}
          >
            ■
          </button>
        </div>
      )}
    </article>
  );
});

function statusLine(stream: StreamInfo | null, autoClips: boolean) {
  if (!stream) return "Twitch, Kick o YouTube. Empieza a grabar al pegar el link.";
  const buffered = durationLabel(stream.bufferedSecs);
  if (stream.paused) return `En pausa · ${buffered} en memoria, puedes sacar clips`;
  if (!stream.alive) return `El directo se cortó · ${buffered} en memoria`;
  const base = `${buffered} en memoria · grabando ${durationLabel(stream.uptimeSecs)}`;
  if (!autoClips) return base;
  return (
    <>
      {base} <span className="kv-dot" aria-hidden="true">·</span> IA vigilando {stream.chatLive ? "audio y chat" : "el audio"}
    </>
  );
}

function LinkForm({ index }: { index: number }) {
  const { startStream } = useStreamActions();
  const [field, setField] = useState("");
  const starting = useBusy("start");
  const start = async (url: string) => {
    setField(url);
    await startStream(url);
    setField("");
  };
  const typed = field.trim();
  return (
    <form
      className="kv-link-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (typed !== "" && !starting) void start(typed);
      }}
    >
      <input
        className="kv-input"
        data-testid="slot-field"
        aria-label={`Link del directo (hueco ${index + 1})`}
        placeholder={index === 0 ? "Pega el link de un directo" : "Pega otro directo"}
        value={field}
        onChange={(e) => setField(e.target.value)}
        onPaste={(e) => {
          const link = pastedLink(e.clipboardData.getData("text"));
          if (link === null) return;
          e.preventDefault();
          void start(link);
        }}
      />
      {field !== "" && <span className="kv-detected">{platformLabel(typed)}</span>}
      <button className="kv-button kv-button-primary" type="submit" disabled={field === "" || starting}>
        {starting && field !== "" ? "Conectando…" : "Grabar"}
      </button>
    </form>
  );
}
