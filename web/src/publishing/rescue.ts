// Rescue titles: a YouTube video that lags behind the user's other videos a
// day after it went public gets the second title the user wrote for it; a
// day after the change the views it gained are reported.
import type { VideoStats } from "../lib/types";
import type { PublishedEntry } from "./records";

export const DAY_MS = 86_400_000;
/** Without a reference, a video under this many views in its first day counts as lagging. */
const FLOOR_VIEWS = 100;

export type RescueDecision = { kind: "switch" | "report"; entry: PublishedEntry; views: number };

/** Entries whose rescue is still open, for the active profile. */
export const rescueCandidates = (history: PublishedEntry[], active: string) =>
  history.filter((e) => e.platform === "youtube" && e.rescue && !e.rescue.done && e.profile === active);

const baseTime = (e: PublishedEntry) => e.publicAt ?? e.at;

/**
 * The upper median of the views of the other YouTube videos, of any profile,
 * that are a day old or more; none with fewer than three such videos.
 */
export function reference(history: PublishedEntry[], stats: Map<string, VideoStats>, except: string, now: number) {
  const views = history
    .filter((e) => e.platform === "youtube" && e.id !== except && now - baseTime(e) >= DAY_MS && stats.has(e.id))
    .map((e) => stats.get(e.id)!.views)
    .sort((a, b) => a - b);
  return views.length < 3 ? null : views[Math.floor(views.length / 2)];
}

/** What to do with each open rescue now: switch the title, report (and settle), or nothing yet. */
export function rescueDecisions(
  history: PublishedEntry[],
  stats: Map<string, VideoStats>,
  active: string,
  now: number,
): RescueDecision[] {
  const out: RescueDecision[] = [];
  for (const entry of rescueCandidates(history, active)) {
    const known = stats.get(entry.id);
    if (!known) continue;
    const views = known.views;
    const rescue = entry.rescue!;
    if (rescue.switchedAt !== undefined) {
      if (now - rescue.switchedAt >= DAY_MS) out.push({ kind: "report", entry, views });
      continue;
    }
    if (now - baseTime(entry) < DAY_MS) continue;
    const ref = reference(history, stats, entry.id, now);
    const lagging = ref === null ? views < FLOOR_VIEWS : views < ref / 2;
    out.push({ kind: lagging ? "switch" : "report", entry, views });
  }
  return out;
}
