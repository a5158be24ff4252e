import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke } from "../native";
import { useRunBusy } from "../app/busy";
import { useNotify } from "../app/toasts";
import { useEvent } from "../app/useEvent";
import { useClipActions } from "../clips/clipList";
import { keepEqualRecords } from "../lib/equal";
import { errorText } from "../lib/errors";
import { shortLink } from "../lib/links";
import * as storage from "../lib/storage";
import type { StreamInfo } from "../lib/types";

const POLL_MS = 1000;

interface StreamActions {
  /** The latest stream list, also between renders. */
  currentStreams(): StreamInfo[];
  refreshStreams(): Promise<void>;
  /** Starts a recording; true on success. */
  startStream(url: string): Promise<boolean>;
  clip(id: number, secs: number): Promise<void>;
  /** A 30 s clip of every live stream with something in memory. */
  clipEverything(): void;
  setAutoClips(on: boolean): void;
}

interface Streams extends StreamActions {
  /** The last reply of the stream list, polled every second. */
  streams: StreamInfo[];
  autoClips: boolean;
}

// The actions never change: views that only act (a slot's buttons) do not
// re-render when the list does.
const StreamsContext = createContext<Streams | null>(null);
const StreamActionsContext = createContext<StreamActions | null>(null);

/** The recordings: the polled stream list, starting and clipping, the clip key and the automatic-clips switch. */
export function StreamsProvider({ children }: { children: ReactNode }) {
  const notify = useNotify();
  const runBusy = useRunBusy();
  const { addNewClip, autoMusic } = useClipActions();
  const [streams, setStreams] = useState<StreamInfo[]>([]);
  const [autoClips, setAutoClipsState] = useState(storage.readAutoClips);
  const streamsRef = useRef(streams);

  const refreshStreams = useCallback(async () => {
    try {
      // An unchanged list keeps its old objects, so an unchanged poll renders nothing.
      const list = keepEqualRecords(streamsRef.current, await invoke("list_streams"));
      if (list === streamsRef.current) return;
      streamsRef.current = list;
      setStreams(list);
    } catch {
      // Tried again at the next tick.
    }
  }, []);

  const startStream = useCallback(
    (url: string) =>
      runBusy("start", async () => {
        try {
          await invoke("start_stream", { url });
          await refreshStreams();
          storage.countUsage("lives");
          notify(`Grabando ${shortLink(url)}`);
          return true;
        } catch (err) {
          notify(errorText(err), true);
          return false;
        }
      }),
    [notify, refreshStreams, runBusy],
  );

  const clip = useCallback(
    (id: number, secs: number) =>
      runBusy(`clip:${id}`, async () => {
        let info;
        try {
          info = await invoke("create_clip", { id, secs });
        } catch (err) {
          notify(errorText(err), true);
          return;
        }
        const item = addNewClip(info);
        notify(`Clip de ${Math.round(info.durationSecs)} s listo en ${info.tookMs} ms`);
        void autoMusic(item);
      }),
    [addNewClip, autoMusic, notify, runBusy],
  );

  const clipEverything = useCallback(() => {
    const live = streamsRef.current.filter((s) => s.alive && s.bufferedSecs > 0);
    if (live.length === 0) {
      notify("No hay ningún stream grabando todavía", true);
      return;
    }
    for (const s of live) void clip(s.id, 30);
  }, [clip, notify]);

  const setAutoClips = useCallback((on: boolean) => {
    setAutoClipsState(on);
    storage.writeAutoClips(on);
    invoke("set_auto_clips", { on }).catch(() => {});
  }, []);

  // Start-up: the stored automatic-clips choice goes to the native side, then the poll starts.
  useEffect(() => {
    const on = storage.readAutoClips();
    storage.writeAutoClips(on);
    invoke("set_auto_clips", { on }).catch(() => {});
    void refreshStreams();
    const poll = setInterval(() => void refreshStreams(), POLL_MS);
    return () => clearInterval(poll);
  }, [refreshStreams]);

  // The clip key, anywhere in the window but in text fields and while a
  // dialog is shown (a "c" meant for the dialog). A held key is one press: its
  // repeats would each cut another set of clips.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "c" && e.key !== "C") return;
      if (e.repeat || document.querySelector('[role="dialog"][aria-modal="true"]')) return;
      if (e.metaKey || e.ctrlKey || e.altKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "TEXTAREA" || t.isContentEditable || isTextInput(t))) return;
      clipEverything();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [clipEverything]);

  useEvent("global-clip", () => clipEverything());

  const actions = useMemo<StreamActions>(
    () => ({
      currentStreams: () => streamsRef.current,
      refreshStreams,
      startStream,
      clip,
      clipEverything,
      setAutoClips,
    }),
    [refreshStreams, startStream, clip, clipEverything, setAutoClips],
  );
  const value = useMemo<Streams>(() => ({ ...actions, streams, autoClips }), [actions, streams, autoClips]);
  return (
    <StreamActionsContext.Provider value={actions}>
      <StreamsContext.Provider value={value}>{children}</StreamsContext.Provider>
    </StreamActionsContext.Provider>
  );
}

export function useStreams(): Streams {
  const s = useContext(StreamsContext);
  if (!s) throw new Error("streams used outside the page root");
  return s;
}

export function useStreamActions(): StreamActions {
  const s = useContext(StreamActionsContext);
  if (!s) throw new Error("streams used outside the page root");
  return s;
}

function isTextInput(el: HTMLElement): boolean {
  if (el.tagName !== "INPUT") return false;
  const type = (el as HTMLInputElement).type;
  return !["button", "checkbox", "radio", "range", "submit", "reset", "color", "file", "image"].includes(type);
}
