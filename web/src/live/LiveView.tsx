import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../native";
import { useDialogs } from "../app/dialogs";
import { useProfile } from "../app/profile";
import { useNotify } from "../app/toasts";
import { useLatest } from "../app/useLatest";
import { errorText } from "../lib/errors";
import { channelKey, channelName, platformOf, sameChannel, shortcutLabel, withScheme } from "../lib/links";
import * as storage from "../lib/storage";
import { MAX_STREAMS, type StreamInfo } from "../lib/types";
import { LatestClips } from "./LatestClips";
import { SavedChannels } from "./SavedChannels";
import { Slot } from "./Slot";
import { useStreams } from "./streams";

const LIVENESS_PERIOD_MS = 60_000;

/** The tab "En vivo": saved channels, live tools, the five slots and the latest clips. */
export function LiveView() {
  const live = useStreams();
  const { refreshStreams } = live;
  const notify = useNotify();
  const profile = useProfile();
  const { openDialog } = useDialogs();
  const [channels, setChannelsState] = useState(storage.readChannels);
  const channelsRef = useRef(channels);
  // Links of saved channels that the automatic start took up, or that the user stopped while live.
  const started = useRef(new Set<string>());
  // The automatic start reads the current streams and functions through this.
  const liveRef = useLatest({ live, notify });

  const setChannels = useCallback((list: storage.SavedChannel[]) => {
    channelsRef.current = list;
    setChannelsState(list);
    storage.writeChannels(list);
  }, []);

  /** Adds a typed link; answers the error text, or null when it was saved. */
  const addChannel = useCallback(
    (text: string): string | null => {
      const url = withScheme(text);
      const list = channelsRef.current;
      if (platformOf(url) === "none") return "Pega un link de Twitch, Kick o YouTube";
      if (list.some((c) => sameChannel(c.url, url))) return "Ese canal ya está en tu lista";
      if (list.length >= storage.MAX_CHANNELS) return "Puedes guardar hasta 12 canales";
      setChannels([...list, { url, name: channelName(url), auto: false }]);
      return null;
    },
    [setChannels],
  );

  const toggleSave = useCallback(
    (url: string) => {
      const list = channelsRef.current;
      if (list.some((c) => sameChannel(c.url, url))) {
        setChannels(list.filter((c) => !sameChannel(c.url, url)));
        return;
      }
      const err = addChannel(url);
      if (err) notify(err, true);
      else notify("Guardado en Mis canales");
    },
    [addChannel, notify, setChannels],
  );

  const stop = useCallback(
    async (stream: StreamInfo) => {
      const saved = channelsRef.current.find((c) => c.auto && sameChannel(c.url, stream.url));
      if (saved) started.current.add(channelKey(saved.url));
      try {
        await invoke("stop_stream", { id: stream.id });
      } catch (err) {
        notify(errorText(err), true);
      }
      await refreshStreams();
    },
    [refreshStreams, notify],
  );

  // Saved channels with `auto` on start recording when they go live.
  useEffect(() => {
    const timer = { stopped: false, running: false };
    const check = async () => {
      if (timer.running) return;
      timer.running = true;
      try {
        for (const ch of channelsRef.current) {
          if (!ch.auto) continue;
          if (timer.stopped) return;
          if (liveRef.current.live.currentStreams().some((s) => sameChannel(s.url, ch.url))) continue;
          let live = false;
          try {
            live = (await invoke("channel_is_live", { url: ch.url })) === true;
          } catch {
            live = false;
          }
          if (timer.stopped) return;
          const key = channelKey(ch.url);
          if (!live) {
            started.current.delete(key);
            continue;
          }
          if (started.current.has(key) || liveRef.current.live.currentStreams().length >= MAX_STREAMS) continue;
          liveRef.current.notify(`${ch.name} salió en vivo: grabando`);
          if (await liveRef.current.live.startStream(ch.url)) started.current.add(key);
        }
      } finally {
        timer.running = false;
      }
    };
    void check();
    const interval = setInterval(() => void check(), LIVENESS_PERIOD_MS);
    return () => {
      timer.stopped = true;
      clearInterval(interval);
    };
  }, []);

  const isSaved = (url: string) => channels.some((c) => sameChannel(c.url, url));
  const activeProfile = profile.profiles?.list.find((p) => p.id === profile.profiles?.active && p.id !== "");

  return (
    <section className="kv-live" data-testid="view-envivo">
      <div className="kv-live-bar">
        <SavedChannels channels={channels} setChannels={setChannels} addChannel={addChannel} />
        <div className="kv-live-tools">
          <span className="kv-counter" data-testid="live-counter">
            {live.streams.length}/{MAX_STREAMS} en vivo · <kbd>C</kbd> o <kbd>{shortcutLabel(profile.shortcut)}</kbd> clipea 30 s
          </span>
          <button
            className={live.autoClips ? "kv-chip kv-chip-on" : "kv-chip"}
            aria-pressed={live.autoClips}
            data-testid="auto-clips"
            onClick={() => live.setAutoClips(!live.autoClips)}
          >
            <span className="kv-switch-dot" aria-hidden="true" /> Auto-clips IA
          </button>
          <button
            className={profile.turbo.on ? "kv-chip kv-chip-on" : "kv-chip"}
            aria-pressed={profile.turbo.on}
            onClick={() => openDialog({ kind: "turbo" })}
          >
            ⚡ Turbo
          </button>
          <button
            className={activeProfile ? "kv-chip kv-chip-on" : "kv-chip"}
            onClick={() => openDialog({ kind: "clients" })}
          >
            👥 {activeProfile ? activeProfile.name : "Mi canal"}
          </button>
        </div>
      </div>
      <div className="kv-slots">
        {Array.from({ length: MAX_STREAMS }, (_, i) => (
          <Slot
            key={i}
            index={i}
            stream={live.streams[i] ?? null}
            autoClips={live.autoClips}
            saved={live.streams[i] ? isSaved(live.streams[i].url) : false}
            onToggleSave={toggleSave}
            onStop={stop}
          />
        ))}
      </div>
      <LatestClips />
    </section>
  );
}
