import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, listen } from "./native";
import { KvContext, type Dialog, type Kv, type Tab } from "./app/context";
import { useEvent } from "./app/useEvent";
import { TopBar } from "./app/TopBar";
import { UpdateBar, UpdateDialog } from "./app/Update";
import { Toast, type ToastState } from "./app/Toast";
import { HomeView } from "./home/HomeView";
import { LiveView } from "./live/LiveView";
import { VodDialog } from "./live/VodDialog";
import { ClipLibrary } from "./clips/ClipLibrary";
import { errorText, SIGN_IN_CANCELLED } from "./lib/errors";
import {
  DERIVED_LABELS,
  derivedRecord,
  momentReason,
  musicRecord,
  oneDecimal,
  verticalRecord,
  verticalToast,
  viralScore,
  type ClipFilter,
} from "./lib/clips";
import { shortLink } from "./lib/links";
import * as storage from "./lib/storage";
import {
  DEFAULT_BRAND,
  DEFAULT_MUSIC,
  type Brand,
  type ClipInfo,
  type ClipItem,
  type ClipResult,
  type Music,
  type ProfilesView,
  type SettingsView,
  type StreamInfo,
  type UpdateInfo,
  type VerticalResult,
} from "./lib/types";

const TOAST_MS = 3500;
const UPDATE_MIN_GAP_MS = 900_000;
const UPDATE_PERIOD_MS = 6 * 3600_000;
const DELETE_ARM_MS = 3000;

interface ConnectFlow {
  command: string;
  open: string;
  done: string;
  cancelled: string;
}
const YOUTUBE_FLOW: ConnectFlow = {
  command: "youtube_connect",
  open: "Abre el navegador y autoriza tu canal de YouTube",
  done: "YouTube conectado",
  cancelled: "Conexión con YouTube cancelada",
};
const TIKTOK_FLOW: ConnectFlow = {
  command: "tiktok_connect",
  open: "Abre el navegador y autoriza tu cuenta de TikTok",
  done: "TikTok conectado",
  cancelled: "Conexión con TikTok cancelada",
};

/** The page root: shared state, start-up sequence, events and timers of the frame. */
export function App() {
  const [tab, setTabState] = useState<Tab>("inicio");
  const [unread, setUnread] = useState(0);
  const [streams, setStreams] = useState<StreamInfo[]>([]);
  const [clips, setClipsState] = useState<ClipItem[]>([]);
  const [filter, setFilter] = useState<ClipFilter>("all");
  const [busy, setBusy] = useState<string | null>(null);
  const [toast, setToast] = useState<ToastState | null>(null);
  const [youtubeName, setYoutubeName] = useState<string | null>(null);
  const [tiktokName, setTiktokName] = useState<string | null>(null);
  const [youtubeWaiting, setYoutubeWaiting] = useState(false);
  const [tiktokWaiting, setTiktokWaiting] = useState(false);
  const [brand, setBrand] = useState<Brand>(DEFAULT_BRAND);
  const [music, setMusic] = useState<Music>(DEFAULT_MUSIC);
  const [profiles, setProfiles] = useState<ProfilesView | null>(null);
  const [shortcut, setShortcut] = useState("Control+Alt+KeyC");
  const [offer, setOffer] = useState<UpdateInfo | null>(null);
  const [offerPutOff, setOfferPutOff] = useState(false);
  const [updateDialogOpen, setUpdateDialogOpen] = useState(false);
  const [installProgress, setInstallProgress] = useState<number | null>(null);
  const [turboStatus, setTurboStatus] = useState<Record<string, string>>({});
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [armedDelete, setArmedDelete] = useState<string | null>(null);
  const [autoClips, setAutoClipsState] = useState(storage.readAutoClips);
  const [turbo] = useState(storage.readTurbo);

  // Timers and handlers read the latest state through these.
  const tabRef = useRef(tab);
  const streamsRef = useRef(streams);
  const clipsRef = useRef(clips);
  const musicRef = useRef(music);
  const turboRef = useRef(turbo);
  tabRef.current = tab;
  musicRef.current = music;
  turboRef.current = turbo;
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const deleteTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const musicChain = useRef<Promise<unknown>>(Promise.resolve());
  const turboQueue = useRef<ClipItem[]>([]);
  const lastUpdateCheck = useRef(0);

  const updateClips = useCallback((change: (list: ClipItem[]) => ClipItem[]) => {
    const next = change(clipsRef.current);
    clipsRef.current = next;
    setClipsState(next);
  }, []);

  const notify = useCallback((text: string, error = false) => {
    clearTimeout(toastTimer.current);
    setToast({ text, error });
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  useEffect(() => () => clearTimeout(toastTimer.current), []);

  const setTab = useCallback((next: Tab) => {
    tabRef.current = next;
    setTabState(next);
    if (next === "clips" || next === "envivo") setUnread(0);
  }, []);

  const markUnread = useCallback(() => {
    if (tabRef.current !== "clips" && tabRef.current !== "envivo") setUnread((n) => n + 1);
  }, []);

  const count = useCallback((kind: storage.UsageKind) => storage.countUsage(kind), []);

  const runBusy = useCallback(async <T,>(key: string, op: () => Promise<T>): Promise<T> => {
    setBusy(key);
    try {
      return await op();
    } finally {
      setBusy((current) => (current === key ? null : current));
    }
  }, []);

  const refreshStreams = useCallback(async () => {
    try {
      const list = await invoke<StreamInfo[]>("list_streams");
      streamsRef.current = list;
      setStreams(list);
    } catch {
      // Tried again at the next tick.
    }
  }, []);

  const addNewClip = useCallback(
    (info: ClipInfo): ClipItem => {
      const item: ClipItem = { ...info };
      updateClips((list) => [item, ...list]);
      count("clips");
      markUnread();
      return item;
    },
    [updateClips, count, markUnread],
  );

  const autoMusic = useCallback(
    (record: ClipItem): Promise<ClipItem> => {
      const m = musicRef.current;
      if (!m.auto || !m.song) return Promise.resolve(record);
      const step = musicChain.current.then(async () => {
        try {
          const reply = await invoke<ClipResult>("add_music", { path: record.path });
          const updated = musicRecord(record, reply);
          updateClips((list) => list.map((c) => (c.path === record.path ? updated : c)));
          return updated;
        } catch (err) {
          notify(`No pude poner la música: ${errorText(err)}`, true);
          return record;
        }
      });
      musicChain.current = step;
      return step;
    },
    [notify, updateClips],
  );

  const addDerived = useCallback(
    (source: ClipItem, reply: ClipResult, kind: keyof typeof DERIVED_LABELS): ClipItem => {
      const item = derivedRecord(source, reply, kind, Date.now());
      updateClips((list) => [item, ...list]);
      notify(`${DERIVED_LABELS[kind]} en ${oneDecimal(reply.tookMs / 1000)} s`);
      return item;
    },
    [notify, updateClips],
  );

  const addVertical = useCallback(
    (source: ClipItem, reply: VerticalResult): ClipItem => {
      const item = verticalRecord(source, reply, Date.now());
      updateClips((list) => [item, ...list]);
      count("verticals");
      markUnread();
      notify(verticalToast(reply));
      return item;
    },
    [count, markUnread, notify, updateClips],
  );

  const startStream = useCallback(
    (url: string) =>
      runBusy("start", async () => {
        try {
          await invoke<StreamInfo>("start_stream", { url });
          await refreshStreams();
          count("lives");
          notify(`Grabando ${shortLink(url)}`);
          return true;
        } catch (err) {
          notify(errorText(err), true);
          return false;
        }
      }),
    [count, notify, refreshStreams, runBusy],
  );

  const clip = useCallback(
    (id: number, secs: number) =>
      runBusy(`clip:${id}`, async () => {
        let info: ClipInfo;
        try {
          info = await invoke<ClipInfo>("create_clip", { id, secs });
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

  const connect = useCallback(
    async (flow: ConnectFlow, setWaiting: (w: boolean) => void, setName: (n: string) => void) => {
      setWaiting(true);
      notify(flow.open);
      try {
        const name = await invoke<string>(flow.command);
        setName(name);
        notify(`${flow.done}: ${name}`);
        return name;
      } catch (err) {
        const text = errorText(err);
        if (text === SIGN_IN_CANCELLED) notify(flow.cancelled);
        else notify(text, true);
        return null;
      } finally {
        setWaiting(false);
      }
    },
    [notify],
  );
  const connectYouTube = useCallback(() => connect(YOUTUBE_FLOW, setYoutubeWaiting, setYoutubeName), [connect]);
  const connectTikTok = useCallback(() => connect(TIKTOK_FLOW, setTiktokWaiting, setTiktokName), [connect]);

  const pressDelete = useCallback(
    (path: string) => {
      clearTimeout(deleteTimer.current);
      if (armedDelete !== path) {
        setArmedDelete(path);
        deleteTimer.current = setTimeout(() => setArmedDelete(null), DELETE_ARM_MS);
        return;
      }
      setArmedDelete(null);
      invoke("delete_clip", { path }).then(
        () => {
          updateClips((list) => list.filter((c) => c.path !== path));
          notify("Clip enviado a la Papelera");
        },
        (err) => notify(errorText(err), true),
      );
    },
    [armedDelete, notify, updateClips],
  );
  useEffect(() => () => clearTimeout(deleteTimer.current), []);

  const reloadProfileState = useCallback(async () => {
    const read = <T,>(name: string, set: (v: T) => void, onFail?: () => void) =>
      invoke<T>(name).then(set, () => onFail?.());
    await Promise.all([
      read<string | null>("youtube_channel", setYoutubeName, () => setYoutubeName(null)),
      read<string | null>("tiktok_account", setTiktokName, () => setTiktokName(null)),
      read<Brand>("brand_get", setBrand),
      read<Music>("music_get", setMusic),
    ]);
    // The per-clip publishing results of the old profile are dropped here too, once they exist.
  }, []);

  const checkUpdate = useCallback(async (force: boolean) => {
    const now = Date.now();
    if (!force && now - lastUpdateCheck.current < UPDATE_MIN_GAP_MS) return;
    lastUpdateCheck.current = now;
    try {
      const info = await invoke<UpdateInfo | null>("update_check");
      if (!info) return;
      setOffer(info);
      if (force) setUpdateDialogOpen(true);
    } catch {
      // Tried again at the next check.
    }
  }, []);

  const install = useCallback(async () => {
    setUpdateDialogOpen(false);
    setDialog((d) => (d?.kind === "profile" ? null : d));
    setInstallProgress(0);
    let stop: (() => void) | null = null;
    let settled = false;
    const unlisten = await listen<[number, number | null]>("update-progress", (payload) => {
      const [bytes, total] = Array.isArray(payload) ? payload : [0, null];
      if (typeof total === "number" && total > 0) setInstallProgress(Math.min(1, bytes / total));
    });
    if (settled) unlisten();
    else stop = unlisten;
    try {
      await invoke("update_install");
    } catch (err) {
      setInstallProgress(null);
      notify(errorText(err), true);
    } finally {
      settled = true;
      stop?.();
    }
  }, [notify]);

  // Start-up sequence.
  useEffect(() => {
    let gone = false;
    const keep =
      <T,>(set: (v: T) => void) =>
      (v: T) => {
        if (!gone) set(v);
      };
    const ignore = () => {};
    invoke<string | null>("youtube_channel").then(keep(setYoutubeName), ignore);
    invoke<string | null>("tiktok_account").then(keep(setTiktokName), ignore);
    invoke<ProfilesView>("profiles_get").then(keep(setProfiles), ignore);
    invoke<Brand>("brand_get").then(keep(setBrand), ignore);
    invoke<Music>("music_get").then(keep(setMusic), ignore);
    invoke<SettingsView>("settings_get").then(
      keep((s: SettingsView) => setShortcut(s.shortcut)),
      ignore,
    );

    const firstCheck = setTimeout(() => void checkUpdate(true), 1000);
    const periodic = setInterval(() => void checkUpdate(false), UPDATE_PERIOD_MS);
    const onFocus = () => void checkUpdate(false);
    window.addEventListener("focus", onFocus);

    const on = storage.readAutoClips();
    storage.writeAutoClips(on);
    invoke("set_auto_clips", { on }).catch(ignore);

    void refreshStreams();
    const poll = setInterval(() => void refreshStreams(), 1000);

    if (!storage.readOnboarded()) setDialog({ kind: "onboarding" });

    return () => {
      gone = true;
      clearTimeout(firstCheck);
      clearInterval(periodic);
      clearInterval(poll);
      window.removeEventListener("focus", onFocus);
    };
  }, [checkUpdate, refreshStreams]);

  // The clip key, anywhere in the window but in text fields. A held key is one
  // press: its repeats would each cut another set of clips.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "c" && e.key !== "C") return;
      if (e.repeat) return;
      if (e.metaKey || e.ctrlKey || e.altKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "TEXTAREA" || t.isContentEditable || isTextInput(t))) return;
      clipEverything();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [clipEverything]);

  useEvent("global-clip", () => clipEverything());

  useEvent<ClipInfo>("auto-clip", (info) => {
    const item = addNewClip(info);
    if (info.highlight) notify(`Momento detectado: ${momentReason(info.highlight)} · 🔥 ${viralScore(info.highlight)}`);
    else if (info.trigger === "chat") notify("El chat pidió un clip con !clip");
    else if (info.trigger === "serie" && info.part === 1) notify("Primer clip seguido listo; los demás llegan solos");
    void autoMusic(item).then((record) => {
      if (record.highlight && turboRef.current.on) {
        setTurboStatus((m) => ({ ...m, [record.path]: "⚡ En cola…" }));
        // The turbo pipeline works this queue, one record at a time, first in first out.
        turboQueue.current.push(record);
      }
    });
  });

  useEvent<ClipInfo>("mcp-clip", (info) => {
    updateClips((list) => (list.some((c) => c.path === info.path) ? list : [{ ...info }, ...list]));
  });

  useEvent<{ source: string; vertical: VerticalResult }>("mcp-vertical", (payload) => {
    const source = clipsRef.current.find((c) => c.path === payload?.source);
    if (source) addVertical(source, payload.vertical);
  });

  const kv: Kv = useMemo(
    () => ({
      tab,
      setTab,
      streams,
      currentStreams: () => streamsRef.current,
      refreshStreams,
      clips,
      filter,
      setFilter,
      busy,
      runBusy,
      notify,
      brand,
      music,
      profiles,
      shortcut,
      autoClips,
      setAutoClips,
      turbo,
      turboStatus,
      youtubeName,
      tiktokName,
      youtubeWaiting,
      tiktokWaiting,
      connectYouTube,
      connectTikTok,
      armedDelete,
      pressDelete,
      addNewClip,
      autoMusic,
      addDerived,
      addVertical,
      count,
      startStream,
      clip,
      clipEverything,
      setBrand,
      setMusic,
      setProfiles,
      setShortcut,
      reloadProfileState,
      openDialog: setDialog,
      closeDialog: () => setDialog(null),
    }),
    [
      tab, setTab, streams, refreshStreams, clips, filter, busy, runBusy, notify, brand, music, profiles,
      shortcut, autoClips, setAutoClips, turbo, turboStatus, youtubeName, tiktokName, youtubeWaiting,
      tiktokWaiting, connectYouTube, connectTikTok, armedDelete, pressDelete, addNewClip, autoMusic,
      addDerived, addVertical, count, startStream, clip, clipEverything, reloadProfileState,
    ],
  );

  const installing = installProgress !== null;
  return (
    <KvContext.Provider value={kv}>
      <div className="kv-app">
        <TopBar
          unread={unread}
          updateMark={offer !== null && !installing}
          onYouTubeDisconnect={() => {
            invoke("youtube_disconnect").catch((err) => notify(errorText(err), true));
            setYoutubeName(null);
          }}
          onTikTokDisconnect={() => {
            invoke("tiktok_disconnect").catch((err) => notify(errorText(err), true));
            setTiktokName(null);
          }}
        />
        {offer && (installing || !offerPutOff) && (
          <UpdateBar
            offer={offer}
            recording={streams.length > 0}
            progress={installProgress}
            onInstall={() => void install()}
            onLater={() => setOfferPutOff(true)}
          />
        )}
        <main className="kv-main">
          {tab === "inicio" && <HomeView />}
          <div hidden={tab !== "envivo"}>
            <LiveView />
          </div>
          {tab === "clips" && <ClipLibrary />}
          {tab === "panel" && <section className="kv-panel" data-testid="view-panel" />}
        </main>
        {updateDialogOpen && offer && !installing && (
          <UpdateDialog
            offer={offer}
            recording={streams.length > 0}
            onClose={() => setUpdateDialogOpen(false)}
            onInstall={() => void install()}
          />
        )}
        {dialog?.kind === "vod" && <VodDialog onClose={() => setDialog(null)} />}
        <Toast toast={toast} />
      </div>
    </KvContext.Provider>
  );
}

function isTextInput(el: HTMLElement): boolean {
  if (el.tagName !== "INPUT") return false;
  const type = (el as HTMLInputElement).type;
  return !["button", "checkbox", "radio", "range", "submit", "reset", "color", "file", "image"].includes(type);
}
