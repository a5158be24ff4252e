// Times of the "Cuándo" picker: suggested times, their labels and which
// choices may be sent. Every time is milliseconds since the epoch; days and
// hours are the computer's local ones.

const MINUTE = 60_000;
/** Suggested times lie more than this ahead of now. */
export const SUGGESTION_LEAD_MS = 10 * MINUTE;
/** A chosen time must lie more than this ahead of now. */
export const MIN_LEAD_MS = 5 * MINUTE;
const SUGGESTED_HOURS = [13, 19, 21];

/** Up to three times at 13:00, 19:00 or 21:00 of today and the next two days, more than 10 minutes ahead. */
export function suggestions(now: number): number[] {
  const today = new Date(now);
  const out: number[] = [];
  for (let day = 0; day < 3 && out.length < 3; day++) {
    for (const hour of SUGGESTED_HOURS) {
      const t = new Date(today.getFullYear(), today.getMonth(), today.getDate() + day, hour, 0, 0, 0).getTime();
      if (t > now + SUGGESTION_LEAD_MS) out.push(t);
      if (out.length === 3) break;
    }
  }
  return out;
}

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
const two = (n: number) => String(n).padStart(2, "0");

/** "hoy 19:00", "mañana 13:00", else the short weekday and day ("mié 15 21:00"). */
export function dayLabel(t: number, now: number): string {
  const when = new Date(t);
  const today = new Date(now);
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1, 12);
  const day = sameDay(when, today)
    ? "hoy"
    : sameDay(when, tomorrow)
      ? "mañana"
      : when.toLocaleDateString("es", { weekday: "short", day: "numeric" });
  return `${day} ${two(when.getHours())}:${two(when.getMinutes())}`;
}

/** "Now" (no time) or a time more than 5 minutes ahead. */
export const scheduleValid = (at: number | null, now: number) => at === null || at > now + MIN_LEAD_MS;

/**
 * The earliest time the date-and-time field offers, on its whole minutes:
 * the first one that may be sent, so the field refuses nothing the dialog
 * accepts and offers nothing it refuses.
 */
export const earliestFieldTime = (now: number) => (Math.floor((now + MIN_LEAD_MS) / MINUTE) + 1) * MINUTE;

/** The value of a local date-and-time field for a time: "YYYY-MM-DDTHH:MM". */
export function fieldValue(t: number): string {
  const d = new Date(t);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The time of a local date-and-time field, or null when it holds none. */
export function parseField(value: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(value);
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1).map(Number);
  const t = new Date(y, mo - 1, d, h, mi).getTime();
  return Number.isNaN(t) ? null : t;
}

/** The instant YouTube publishes at: UTC with milliseconds, 24 characters. */
export const isoUtc = (t: number) => new Date(t).toISOString();
