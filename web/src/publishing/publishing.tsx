import { createContext, useCallback, useContext, useEffect, useMemo, useRef, type ReactNode } from "react";
import { invoke } from "../native";
import { useAccounts } from "../app/accounts";
import { useProfile } from "../app/profile";
import { createStore, useStoreSlice, type Store } from "../app/store";
import { useNotify } from "../app/toasts";
import { useClipActions } from "../clips/clipList";
import { oneDecimal } from "../lib/clips";
import { errorText } from "../lib/errors";
import * as storage from "../lib/storage";
import type { ClipItem, PostRequest, VideoStats, YouTubePublishResult } from "../lib/types";
import {
  newPostId,
  readHistory,
  readSchedule,
  writeHistory,
  writeSchedule,
  youtubeIds,
  type PublishedEntry,
  type ScheduledPost,
} from "./records";
import { rescueCandidates, rescueDecisions } from "./rescue";
import { runTurbo, turboFailed } from "./turbo";

const SCHEDULE_PERIOD_MS = 20_000;
const RESCUE_PERIOD_MS = 15 * 60_000;

/** A YouTube publication of a clip made since the page was loaded. */
export interface YouTubeResult extends YouTubePublishResult {
  /** The scheduled time, when it was scheduled. */
  publishAt?: number;
  title: string;
  rescueTitle?: string;
}

type NewEntry = Omit<PublishedEntry, "profile" | "at">;

interface Publishing {
  /** YouTube results by clip path; emptied when the client profile changes. */
  youtube: Store<Record<string, YouTubeResult>>;
  /** TikTok status lines by clip path; emptied when the client profile changes. */
  tiktok: Store<Record<string, string>>;
  /** Scheduled TikTok posts of every profile, in order of adding. */
  schedule: Store<ScheduledPost[]>;
  /** The active client profile, once known ("" is the user's own). */
  active(): string | null;
  schedulePost(at: number, req: PostRequest): void;
  cancelPost(id: string): void;
  retryPost(id: string): void;
  /** A YouTube publication from the dialog: the clip's result and the history. */
  youtubePublished(path: string, result: YouTubeResult): void;
  /** A TikTok post: the clip's status line and the history. */
  tiktokPosted(path: string, line: string, publishId: string, title: string): void;
  /** Hands an automatic clip to the turbo queue. */
  enqueueTurbo(record: ClipItem): void;
}

const PublishingContext = createContext<Publishing | null>(null);

/**
 * Publishing that runs in the page: the per-clip results, scheduled TikTok
 * posts, the publication history with its rescue titles, and the turbo queue.
 */
export function PublishingProvider({ children }: { children: ReactNode }) {
  const notify = useNotify();
  const profile = useProfile();
  const accounts = useAccounts();
  const clipActions = useClipActions();
  const active = profile.profiles?.active ?? null;
  const latest = useRef({ profile, accounts, clipActions, notify, active });
  latest.current = { profile, accounts, clipActions, notify, active };

  const publishing = useMemo(() => {
    const youtube = createStore<Record<string, YouTubeResult>>({});
    const tiktok = createStore<Record<string, string>>({});
    const schedule = createStore<ScheduledPost[]>(readSchedule());
    let sending = false;
    const turboQueue: ClipItem[] = [];
    let turboRunning = false;

    const addHistory = (entry: NewEntry) => {
      const full: PublishedEntry = { ...entry, at: Date.now(), profile: latest.current.active ?? "" };
      writeHistory([full, ...readHistory().filter((e) => e.id !== full.id)]);
      storage.countUsage("published");
    };
    const setLine = (path: string, line: string) => tiktok.set((m) => ({ ...m, [path]: line }));

    const changeSchedule = (change: (list: ScheduledPost[]) => ScheduledPost[]) => {
      schedule.set(change);
      writeSchedule(schedule.get());
      void checkSchedule();
    };

    // One post at a time; a post of another profile waits until that profile is active again.
    const checkSchedule = async (): Promise<void> => {
      const active = latest.current.active;
      if (sending || active === null) return;
      const now = Date.now();
      const post = schedule.get().find((p) => p.at <= now && p.error === undefined && p.profile === active);
      if (!post) return;
      sending = true;
      try {
        const reply = await invoke("tiktok_post", { req: post.req });
        schedule.set((list) => list.filter((p) => p.id !== post.id));
        addHistory({ platform: "tiktok", id: reply.publishId, title: post.req.title, path: post.req.path });
        setLine(
          post.req.path,
          post.req.mode === "draft" ? "Programado: ya está en tus borradores de TikTok" : "Programado: publicado en TikTok",
        );
        latest.current.notify(`Clip programado enviado a TikTok en ${oneDecimal(reply.tookMs / 1000)} s`);
      } catch (err) {
        const error = errorText(err);
        schedule.set((list) => list.map((p) => (p.id === post.id ? { ...p, error } : p)));
      } finally {
        writeSchedule(schedule.get());
        sending = false;
      }
      // The queue changed: the next due post goes out right after.
      await checkSchedule();
    };

    const updateEntry = (id: string, change: (e: PublishedEntry) => PublishedEntry) =>
      writeHistory(readHistory().map((e) => (e.id === id ? change(e) : e)));

    const checkRescue = async (): Promise<void> => {
      const active = latest.current.active;
      if (active === null) return;
      const history = readHistory();
      const candidates = rescueCandidates(history, active);
      if (candidates.length === 0) return;
      let stats: VideoStats[];
      try {
        // Open rescues first: one past the 50 newest uploads is still asked about.
        stats = await invoke("youtube_stats", { ids: youtubeIds(history, candidates.map((c) => c.id)) });
      } catch {
        return;
      }
      const byId = new Map(stats.map((s) => [s.id, s]));
      const notify = latest.current.notify;
      for (const { kind, entry, views } of rescueDecisions(history, byId, active, Date.now())) {
        const rescue = entry.rescue!;
        if (kind === "switch") {
          try {
            await invoke("youtube_set_title", { id: entry.id, title: rescue.title });
            updateEntry(entry.id, (e) => ({ ...e, rescue: { ...e.rescue!, switchedAt: Date.now(), viewsBefore: views } }));
            notify(`🛟 «${entry.title}» iba flojo (${views} vistas en un día): ahora se llama «${rescue.title}»`);
          } catch (err) {
            updateEntry(entry.id, (e) => ({ ...e, rescue: { ...e.rescue!, done: true } }));
            notify(`No pude cambiar el título: ${errorText(err)}`);
          }
        } else {
          updateEntry(entry.id, (e) => ({ ...e, rescue: { ...e.rescue!, done: true } }));
          if (rescue.viewsBefore !== undefined)
            notify(`🛟 Con el título nuevo, «${rescue.title}» sumó ${views - rescue.viewsBefore} vistas en un día`);
        }
      }
    };

    const workTurbo = async () => {
      if (turboRunning) return;
      turboRunning = true;
      try {
        for (let record = turboQueue.shift(); record; record = turboQueue.shift()) {
          const { clipActions } = latest.current;
          const status = (path: string, line: string) =>
            clipActions.turboStatus.set((m) => ({ ...m, [path]: line }));
          try {
            await runTurbo(record, {
              settings: () => latest.current.profile.turbo,
              brand: () => latest.current.profile.brand,
              tiktokAccount: () => latest.current.accounts.tiktokName,
              youtubeChannel: () => latest.current.accounts.youtubeName,
              status,
              addVertical: clipActions.addVertical,
              tiktokPosted: (path, line, id, title) => {
                setLine(path, line);
                addHistory({ platform: "tiktok", id, title, path });
              },
              youtubePublished: (path, reply, title) => {
                youtube.set((m) => ({ ...m, [path]: { ...reply, title } }));
                addHistory({ platform: "youtube", id: reply.videoId, title, path });
              },
            });
          } catch (err) {
            status(record.path, turboFailed(err));
          }
        }
      } finally {
        turboRunning = false;
      }
    };

    return {
      youtube,
      tiktok,
      schedule,
      checkSchedule,
      checkRescue,
      active: () => latest.current.active,
      schedulePost: (at: number, req: PostRequest) =>
        changeSchedule((list) => [...list, { id: newPostId(), at, req, profile: latest.current.active ?? "" }]),
      cancelPost: (id: string) => changeSchedule((list) => list.filter((p) => p.id !== id)),
      retryPost: (id: string) =>
        changeSchedule((list) =>
          list.map((p) => (p.id === id ? (({ error: _e, ...rest }) => ({ ...rest, at: Date.now() }))(p) : p)),
        ),
      youtubePublished(path: string, result: YouTubeResult) {
        youtube.set((m) => ({ ...m, [path]: result }));
        addHistory({
          platform: "youtube",
          id: result.videoId,
          title: result.title,
          path,
          ...(result.publishAt !== undefined ? { publicAt: result.publishAt } : {}),
          ...(result.rescueTitle ? { rescue: { title: result.rescueTitle } } : {}),
        });
      },
      tiktokPosted(path: string, line: string, publishId: string, title: string) {
        setLine(path, line);
        addHistory({ platform: "tiktok", id: publishId, title, path });
      },
      enqueueTurbo(record: ClipItem) {
        latest.current.clipActions.turboStatus.set((m) => ({ ...m, [record.path]: "⚡ En cola…" }));
        turboQueue.push(record);
        void workTurbo();
      },
    };
    // The stores and queues live as long as the page; everything else is read through `latest`.
  }, []);

  // The scheduled posts: at start, every 20 s and at every change of the active profile.
  useEffect(() => {
    const timer = setInterval(() => void publishing.checkSchedule(), SCHEDULE_PERIOD_MS);
    return () => clearInterval(timer);
  }, [publishing]);

  // Rescue titles every 15 minutes; the first check runs as soon as the active profile is known.
  const rescueStarted = useRef(false);
  useEffect(() => {
    const timer = setInterval(() => void publishing.checkRescue(), RESCUE_PERIOD_MS);
    return () => clearInterval(timer);
  }, [publishing]);

  // A switch of client profile drops the old profile's results and lines.
  const shownProfile = useRef<string | null>(null);
  useEffect(() => {
    if (active === null) return;
    if (shownProfile.current !== null && shownProfile.current !== active) {
      publishing.youtube.set({});
      publishing.tiktok.set({});
    }
    shownProfile.current = active;
    void publishing.checkSchedule();
    if (!rescueStarted.current) {
      rescueStarted.current = true;
      void publishing.checkRescue();
    }
  }, [active, publishing]);

  // Turbo takes automatic clips from the clip list.
  const { setTurboQueue } = clipActions;
  useEffect(() => {
    setTurboQueue(publishing.enqueueTurbo);
    return () => setTurboQueue(null);
  }, [publishing, setTurboQueue]);

  return <PublishingContext.Provider value={publishing}>{children}</PublishingContext.Provider>;
}

export function usePublishing(): Publishing {
  const p = useContext(PublishingContext);
  if (!p) throw new Error("publishing used outside the page root");
  return p;
}

/** The YouTube result of this clip, if any. */
export function useYouTubeResult(path: string): YouTubeResult | undefined {
  const select = useCallback((m: Record<string, YouTubeResult>) => m[path], [path]);
  return useStoreSlice(usePublishing().youtube, select);
}

/** The TikTok status line of this clip, if any. */
export function useTikTokLine(path: string): string | undefined {
  const select = useCallback((m: Record<string, string>) => m[path], [path]);
  return useStoreSlice(usePublishing().tiktok, select);
}

const whole = <T,>(v: T) => v;

/** Every scheduled post; the card picks its own. */
export const useSchedule = (): ScheduledPost[] => useStoreSlice(usePublishing().schedule, whole);
