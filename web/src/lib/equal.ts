// Equality of JSON values (what the native side replies), so that a reply
// equal to the one before keeps the old object and renders nothing.

export function jsonEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bs = b as unknown[];
    return a.length === bs.length && a.every((v, i) => jsonEqual(v, bs[i]));
  }
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  const bo = b as Record<string, unknown>;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(bo, k) && jsonEqual((a as Record<string, unknown>)[k], bo[k]));
}

/** The previous value when the next one is equal to it, else the next one. */
export const keepIfEqual = <T,>(prev: T, next: T): T => (jsonEqual(prev, next) ? prev : next);

/**
 * A new list whose records equal to those of the old one, at the same place,
 * are the old objects; the old list itself when nothing changed.
 */
export function keepEqualRecords<T>(prev: T[], next: T[]): T[] {
  let changed = prev.length !== next.length;
  const merged = next.map((item, i) => {
    if (i < prev.length && jsonEqual(prev[i], item)) return prev[i];
    changed = true;
    return item;
  });
  return changed ? merged : prev;
}
