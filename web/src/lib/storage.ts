// The page's own state in local storage. Every read is guarded and falls back
// to its default; every write is guarded and a failure is ignored.

export interface SavedChannel {
  url: string;
  name: string;
  auto: boolean;
}

export interface TurboSettings {
  on: boolean;
  tiktok: boolean;
  youtube: boolean;
}

export interface UsageDay {
  clips: number;
  verticals: number;
  published: number;
  lives: number;
}

export type UsageKind = keyof UsageDay;
export type CamBox = [number, number, number, number];
export type Privacy = "public" | "unlisted" | "private";

export const KEYS = {
  channels: "kestravo.channels",
  autoClips: "kestravo.autoClips",
  seriesSecs: "kestravo.seriesSecs",
  camBoxes: "kestravo.camBoxes",
  emojis: "kestravo.emojis",
  privacy: "kestravo.privacy",
  schedule: "kestravo.schedule",
  published: "kestravo.published",
  turbo: "kestravo.turbo",
  usage: "kestravo.usage",
  onboarded: "kestravo.onboarded",
} as const;

export const MAX_CHANNELS = 12;
export const MAX_PUBLISHED = 500;
export const MAX_USAGE_DAYS = 366;

function read<T>(key: string, fallback: T, parse: (raw: string | null) => T): T {
  try {
    return parse(localStorage.getItem(key));
  } catch {
    return fallback;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A full or unavailable storage: the page goes on with its state in memory.
  }
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

export function readChannels(): SavedChannel[] {
  return read(KEYS.channels, [], (raw) => {
    if (raw === null) return [];
    const value: unknown = JSON.parse(raw);
    if (!Array.isArray(value)) return [];
    return value
      .filter((c): c is Record<string, unknown> => isObject(c) && typeof c.url === "string" && typeof c.name === "string")
      .map((c) => ({ url: c.url as string, name: c.name as string, auto: c.auto === true }));
  });
}
export const writeChannels = (list: SavedChannel[]) => write(KEYS.channels, JSON.stringify(list));

const readOnOff = (key: string) => read(key, true, (raw) => raw !== "off");
const writeOnOff = (key: string, on: boolean) => write(key, on ? "on" : "off");

export const readAutoClips = () => readOnOff(KEYS.autoClips);
export const writeAutoClips = (on: boolean) => writeOnOff(KEYS.autoClips, on);
export const readEmojis = () => readOnOff(KEYS.emojis);
export const writeEmojis = (on: boolean) => writeOnOff(KEYS.emojis, on);

export const SERIES_CHOICES = [15, 30, 60] as const;
export function readSeriesSecs(): number {
  return read(KEYS.seriesSecs, 30, (raw) => (raw === "15" ? 15 : raw === "60" ? 60 : 30));
}
export const writeSeriesSecs = (secs: number) => write(KEYS.seriesSecs, String(secs));

export function readCamBoxes(): Record<string, CamBox> {
  return read(KEYS.camBoxes, {}, (raw) => {
    if (raw === null) return {};
    const value: unknown = JSON.parse(raw);
    if (!isObject(value)) return {};
    const out: Record<string, CamBox> = {};
    for (const [k, v] of Object.entries(value)) {
      if (Array.isArray(v) && v.length === 4 && v.every((n) => typeof n === "number" && Number.isFinite(n)))
        out[k] = v as CamBox;
    }
    return out;
  });
}
export const writeCamBoxes = (boxes: Record<string, CamBox>) => write(KEYS.camBoxes, JSON.stringify(boxes));

export function readPrivacy(): Privacy {
  return read<Privacy>(KEYS.privacy, "public", (raw) =>
    raw === "unlisted" || raw === "private" ? raw : "public",
  );
}
export const writePrivacy = (p: Privacy) => write(KEYS.privacy, p);

function readArray(key: string): unknown[] {
  return read(key, [], (raw) => {
    if (raw === null) return [];
    const value: unknown = JSON.parse(raw);
    return Array.isArray(value) ? value : [];
  });
}

/** Scheduled posts, in order of adding; their form is checked by their owner. */
export const readSchedule = () => readArray(KEYS.schedule);
export const writeSchedule = (list: unknown[]) => write(KEYS.schedule, JSON.stringify(list));

/** The publication history, newest first. */
export const readPublished = () => readArray(KEYS.published);
export const writePublished = (list: unknown[]) =>
  write(KEYS.published, JSON.stringify(list.slice(0, MAX_PUBLISHED)));

export const DEFAULT_TURBO: TurboSettings = { on: false, tiktok: true, youtube: false };
export function readTurbo(): TurboSettings {
  return read(KEYS.turbo, { ...DEFAULT_TURBO }, (raw) => {
    if (raw === null) return { ...DEFAULT_TURBO };
    const value: unknown = JSON.parse(raw);
    if (!isObject(value)) return { ...DEFAULT_TURBO };
    const out = { ...DEFAULT_TURBO };
    for (const k of ["on", "tiktok", "youtube"] as const) if (typeof value[k] === "boolean") out[k] = value[k];
    return out;
  });
}
export const writeTurbo = (t: TurboSettings) => write(KEYS.turbo, JSON.stringify(t));

export function readUsage(): Record<string, UsageDay> {
  return read(KEYS.usage, {}, (raw) => {
    if (raw === null) return {};
    const value: unknown = JSON.parse(raw);
    return isObject(value) ? (value as Record<string, UsageDay>) : {};
  });
}

export function localDate(t: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${t.getFullYear()}-${p(t.getMonth() + 1)}-${p(t.getDate())}`;
}

/** Adds to today's counter and keeps only the latest days. */
export function countUsage(kind: UsageKind, amount = 1, now = new Date()): void {
  const usage = readUsage();
  const day = localDate(now);
  const old = isObject(usage[day]) ? usage[day] : undefined;
  const entry: UsageDay = { clips: 0, verticals: 0, published: 0, lives: 0 };
  for (const k of Object.keys(entry) as UsageKind[]) {
    const n = old?.[k];
    if (typeof n === "number" && Number.isFinite(n)) entry[k] = n;
  }
  entry[kind] += amount;
  usage[day] = entry;
  const kept = Object.keys(usage).sort().slice(-MAX_USAGE_DAYS);
  const out: Record<string, UsageDay> = {};
  for (const k of kept) out[k] = usage[k];
  write(KEYS.usage, JSON.stringify(out));
}

/** Whether the guide should be shown at start; when storage cannot be read it is not. */
export function readOnboarded(): boolean {
  return read(KEYS.onboarded, true, (raw) => raw === "yes");
}
export const writeOnboarded = () => write(KEYS.onboarded, "yes");
