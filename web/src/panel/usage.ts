// Figures of the usage panel and the statistics view, from the stored usage
// counters and the publication history. Dates and numbers are written the
// Spanish way, as the rest of the page writes them.
import { localDate, type UsageDay, type UsageKind } from "../lib/storage";
import type { VideoStats } from "../lib/types";
import type { PublishedEntry } from "../publishing/records";

export const USAGE_KINDS: UsageKind[] = ["clips", "verticals", "published", "lives"];
/** Minutes a person would spend doing by hand what each counted unit did. */
export const MINUTES_SAVED: Record<UsageKind, number> = { clips: 3, verticals: 6, published: 2, lives: 0 };

type Usage = Record<string, UsageDay>;

/** A stored count, or 0 when it is missing or not a number. */
function count(usage: Usage, date: string, kind: UsageKind): number {
  const day: unknown = usage[date];
  if (typeof day !== "object" || day === null) return 0;
  const n = (day as Record<string, unknown>)[kind];
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
}

/**
 * The local dates of today and the k − 1 days before it, newest first. The
 * step is one calendar day, not 24 hours: across a change of daylight-saving
 * time a fixed step of 24 hours lands on the same date twice or skips one.
 */
export function lastDates(k: number, now: Date): string[] {
  const out: string[] = [];
  for (let i = 0; i < k; i++) out.push(localDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - i, 12)));
  return out;
}

export function sumLast(usage: Usage, kind: UsageKind, k: number, now: Date): number {
  return lastDates(k, now).reduce((sum, date) => sum + count(usage, date, kind), 0);
}

export function sumAll(usage: Usage, kind: UsageKind): number {
  return Object.keys(usage).reduce((sum, date) => sum + count(usage, date, kind), 0);
}

export function minutesSaved(sum: (kind: UsageKind) => number): number {
  return USAGE_KINDS.reduce((m, kind) => m + sum(kind) * MINUTES_SAVED[kind], 0);
}

const oneDecimal = new Intl.NumberFormat("es", { minimumFractionDigits: 1, maximumFractionDigits: 1 });
const whole = new Intl.NumberFormat("es", { maximumFractionDigits: 0 });

export function savedLabel(minutes: number): string {
  if (minutes < 60) return `${Math.round(minutes)} min`;
  const hours = minutes / 60;
  return `${minutes < 600 ? oneDecimal.format(hours) : whole.format(hours)} h`;
}

export function countLabel(n: number): string {
  if (n >= 1_000_000) return `${oneDecimal.format(n / 1_000_000)} M`;
  if (n >= 10_000) return `${Math.round(n / 1000)} k`;
  return whole.format(n);
}

export interface ChartDay {
  date: string;
  /** The day as "15 ene". */
  label: string;
  dayOfMonth: number;
  clips: number;
  verticals: number;
  published: number;
}

/** The 14 days of the chart, oldest first. */
export function chartDays(usage: Usage, now: Date): ChartDay[] {
  return lastDates(14, now)
    .reverse()
    .map((date) => {
      const [y, m, d] = date.split("-").map(Number);
      return {
        date,
        label: new Date(y, m - 1, d, 12).toLocaleDateString("es", { day: "numeric", month: "short" }),
        dayOfMonth: d,
        clips: count(usage, date, "clips"),
        verticals: count(usage, date, "verticals"),
        published: count(usage, date, "published"),
      };
    });
}

export interface StatsRow {
  entry: PublishedEntry;
  stats?: VideoStats;
}

/** The YouTube entries with their statistics when known, by views from high to low, unknown ones last. */
export function statsRows(history: PublishedEntry[], byId: Map<string, VideoStats>): StatsRow[] {
  const rows = history.filter((e) => e.platform === "youtube").map((entry) => ({ entry, stats: byId.get(entry.id) }));
  // A stable sort keeps the history's order among equal views and among the unknown.
  return rows.sort((a, b) => (b.stats?.views ?? -1) - (a.stats?.views ?? -1));
}

/**
 * The local hour whose videos did best on average, among hours with at least
 * two videos with statistics; the first such hour in row order wins a tie.
 */
export function bestHour(rows: StatsRow[]): number | null {
  const groups = new Map<number, number[]>();
  for (const { entry, stats } of rows) {
    if (!stats) continue;
    const hour = new Date(entry.publicAt ?? entry.at).getHours();
    const views = groups.get(hour) ?? [];
    views.push(stats.views);
    groups.set(hour, views);
  }
  let best: number | null = null;
  let bestMean = -Infinity;
  for (const [hour, views] of groups) {
    if (views.length < 2) continue;
    const mean = views.reduce((a, b) => a + b, 0) / views.length;
    if (mean > bestMean) {
      best = hour;
      bestMean = mean;
    }
  }
  return best;
}
