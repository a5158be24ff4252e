// The stored lists of publishing: scheduled TikTok posts and the publication
// history. Stored values come from an earlier version of the page or from
// anyone who edits local storage, so each item is checked on reading: an item
// without the expected form is skipped (and so dropped at the next write)
// instead of failing a render later.
import * as storage from "../lib/storage";
import type { PostRequest } from "../lib/types";

export interface ScheduledPost {
  id: string;
  /** Due time, milliseconds since the epoch. */
  at: number;
  req: PostRequest;
  /** The client profile that was active when it was scheduled; "" is the user's own. */
  profile: string;
  /** The failure of the last attempt; the post waits for "Reintentar". */
  error?: string;
}

export interface Rescue {
  title: string;
  switchedAt?: number;
  viewsBefore?: number;
  done?: boolean;
}

export interface PublishedEntry {
  platform: "youtube" | "tiktok";
  id: string;
  title: string;
  path: string;
  at: number;
  publicAt?: number;
  profile: string;
  rescue?: Rescue;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === "string";

function postRequest(v: unknown): PostRequest | null {
  if (!isObj(v)) return null;
  const { path, title, mode, privacy, allowComment, allowDuet, allowStitch } = v;
  if (!isText(path) || !isText(title) || !isText(privacy)) return null;
  if (mode !== "draft" && mode !== "direct") return null;
  if (typeof allowComment !== "boolean" || typeof allowDuet !== "boolean" || typeof allowStitch !== "boolean")
    return null;
  return { path, title, mode, privacy, allowComment, allowDuet, allowStitch };
}

export function scheduledPost(v: unknown): ScheduledPost | null {
  if (!isObj(v) || !isText(v.id) || !isNum(v.at)) return null;
  const req = postRequest(v.req);
  if (!req) return null;
  const post: ScheduledPost = { id: v.id, at: v.at, req, profile: isText(v.profile) ? v.profile : "" };
  if (isText(v.error)) post.error = v.error;
  return post;
}

function rescue(v: unknown): Rescue | undefined {
  if (!isObj(v) || !isText(v.title)) return undefined;
  const r: Rescue = { title: v.title };
  if (isNum(v.switchedAt)) r.switchedAt = v.switchedAt;
  if (isNum(v.viewsBefore)) r.viewsBefore = v.viewsBefore;
  if (v.done === true) r.done = true;
  return r;
}

export function publishedEntry(v: unknown): PublishedEntry | null {
  if (!isObj(v) || (v.platform !== "youtube" && v.platform !== "tiktok")) return null;
  if (!isText(v.id) || !isText(v.title) || !isText(v.path) || !isNum(v.at)) return null;
  const entry: PublishedEntry = {
    platform: v.platform,
    id: v.id,
    title: v.title,
    path: v.path,
    at: v.at,
    profile: isText(v.profile) ? v.profile : "",
  };
  if (isNum(v.publicAt)) entry.publicAt = v.publicAt;
  const r = rescue(v.rescue);
  if (r) entry.rescue = r;
  return entry;
}

function readList<T>(raw: unknown[], item: (v: unknown) => T | null): T[] {
  const out: T[] = [];
  for (const v of raw) {
    const ok = item(v);
    if (ok) out.push(ok);
  }
  return out;
}

export const readSchedule = (): ScheduledPost[] => readList(storage.readSchedule(), scheduledPost);
export const writeSchedule = (list: ScheduledPost[]) => storage.writeSchedule(list);
export const readHistory = (): PublishedEntry[] => readList(storage.readPublished(), publishedEntry);
export const writeHistory = (list: PublishedEntry[]) => storage.writePublished(list);

/** A scheduled post's id: the time and a random fraction. */
export const newPostId = (now = Date.now()) => `${now}-${Math.random()}`;

/** The most ids `youtube_stats` is asked about at once. */
export const STATS_BATCH = 50;

/**
 * The ids to ask `youtube_stats` about: `first` before the other YouTube
 * entries of the history, each once, 50 in all.
 */
export function youtubeIds(history: PublishedEntry[], first: string[] = []): string[] {
  const ids = new Set<string>();
  for (const id of first) if (ids.size < STATS_BATCH) ids.add(id);
  for (const e of history) {
    if (ids.size >= STATS_BATCH) break;
    if (e.platform === "youtube") ids.add(e.id);
  }
  return [...ids];
}
