// What publishing keeps for the life of the page: the per-clip results, the
// queue of scheduled TikTok posts with its check, the publication history
// with its rescue titles, and the turbo queue. Made once by the provider; it
// reads the page's current accounts, profile and clip actions through
// `page()` each time it needs them, so a timer never works on stale values.
import { invoke } from "../native";
import type { useAccounts } from "../app/accounts";
import type { useProfile } from "../app/profile";
import { createStore, type Store } from "../app/store";
import type { Notify } from "../app/toasts";
import type { useClipActions } from "../clips/clipList";
import { oneDecimal } from "../lib/clips";
import { keepEqualRecords } from "../lib/equal";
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

/** A YouTube publication of a clip made since the page was loaded. */
export interface YouTubeResult extends YouTubePublishResult {
  /** The scheduled time, when it was scheduled. */
  publishAt?: number;
  title: string;
  rescueTitle?: string;
}

/** What publishing reads of the page, as of its latest render. */
export interface PageState {
  profile: ReturnType<typeof useProfile>;
  accounts: ReturnType<typeof useAccounts>;
  clipActions: ReturnType<typeof useClipActions>;
  notify: Notify;
  /** The active client profile, once known ("" is the user's own). */
  active: string | null;
}

export interface Publishing {
  /** YouTube results by clip path; emptied when the client profile changes. */
  youtube: Store<Record<string, YouTubeResult>>;
  /** TikTok status lines by clip path; emptied when the client profile changes. */
  tiktok: Store<Record<string, string>>;
  /** Scheduled TikTok posts of every profile, in order of adding, as last read from storage. */
  schedule: Store<ScheduledPost[]>;
  /** The active client profile, once known ("" is the user's own). */
  active(): string | null;
  /** Sends the first due post of the active profile, then the next one, one at a time. */
  checkSchedule(): Promise<void>;
  /** Switches lagging videos to their rescue title and reports switched ones a day later. */
  checkRescue(): Promise<void>;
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

type NewEntry = Omit<PublishedEntry, "profile" | "at">;

export function createPublishing(page: () => PageState): Publishing {
  const youtube = createStore<Record<string, YouTubeResult>>({});
  const tiktok = createStore<Record<string, string>>({});
  const schedule = createStore<ScheduledPost[]>(readSchedule());
  let sending = false;
  const turboQueue: ClipItem[] = [];
  let turboRunning = false;

  const addHistory = (entry: NewEntry) => {
    const full: PublishedEntry = { ...entry, at: Date.now(), profile: page().active ?? "" };
    writeHistory([full, ...readHistory().filter((e) => e.id !== full.id)]);
    storage.countUsage("published");
  };
  const setLine = (path: string, line: string) => tiktok.set((m) => ({ ...m, [path]: line }));

  // The queue lives in storage, where another window of the page may change
  // it too: every check and every change starts from the stored list. An
  // unchanged list keeps its old objects, so the cards render nothing.
  const loadSchedule = () => {
    schedule.set((shown) => keepEqualRecords(shown, readSchedule()));
    return schedule.get();
  };
  const storeSchedule = (change: (list: ScheduledPost[]) => ScheduledPost[]) => {
    const next = change(loadSchedule());
    writeSchedule(next);
    schedule.set(next);
  };
  const changeSchedule = (change: (list: ScheduledPost[]) => ScheduledPost[]) => {
    storeSchedule(change);
    void checkSchedule();
  };

  // One post at a time; a post of another profile waits until that profile is active again.
  const checkSchedule = async (): Promise<void> => {
    const active = page().active;
    if (sending || active === null) return;
    const now = Date.now();
    const post = loadSchedule().find((p) => p.at <= now && p.error === undefined && p.profile === active);
    if (!post) return;
    sending = true;
    try {
      const reply = await invoke("tiktok_post", { req: post.req });
      storeSchedule((list) => list.filter((p) => p.id !== post.id));
      addHistory({ platform: "tiktok", id: reply.publishId, title: post.req.title, path: post.req.path });
      setLine(
        post.req.path,
        post.req.mode === "draft" ? "Programado: ya está en tus borradores de TikTok" : "Programado: publicado en TikTok",
      );
      page().notify(`Clip programado enviado a TikTok en ${oneDecimal(reply.tookMs / 1000)} s`);
    } catch (err) {
      const error = errorText(err);
      storeSchedule((list) => list.map((p) => (p.id === post.id ? { ...p, error } : p)));
    } finally {
      sending = false;
    }
    // The queue changed: the next due post goes out right after.
    await checkSchedule();
  };

  const updateEntry = (id: string, change: (e: PublishedEntry) => PublishedEntry) =>
    writeHistory(readHistory().map((e) => (e.id === id ? change(e) : e)));

  const checkRescue = async (): Promise<void> => {
    const active = page().active;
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
    const notify = page().notify;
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
        const { clipActions } = page();
        const status = (path: string, line: string) => clipActions.turboStatus.set((m) => ({ ...m, [path]: line }));
        try {
          await runTurbo(record, {
            settings: () => page().profile.turbo,
            brand: () => page().profile.brand,
            tiktokAccount: () => page().accounts.tiktokName,
            youtubeChannel: () => page().accounts.youtubeName,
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
    active: () => page().active,
    schedulePost: (at, req) =>
      changeSchedule((list) => [...list, { id: newPostId(), at, req, profile: page().active ?? "" }]),
    cancelPost: (id) => changeSchedule((list) => list.filter((p) => p.id !== id)),
    retryPost: (id) =>
      changeSchedule((list) =>
        list.map((p) => (p.id === id ? (({ error: _e, ...rest }) => ({ ...rest, at: Date.now() }))(p) : p)),
      ),
    youtubePublished(path, result) {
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
    tiktokPosted(path, line, publishId, title) {
      setLine(path, line);
      addHistory({ platform: "tiktok", id: publishId, title, path });
    },
    enqueueTurbo(record) {
      page().clipActions.turboStatus.set((m) => ({ ...m, [record.path]: "⚡ En cola…" }));
      turboQueue.push(record);
      void workTurbo();
    },
  };
}
