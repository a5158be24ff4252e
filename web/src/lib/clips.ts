// Rules on the page's clip list: scores, reasons, filters, pairing and the
// records that the adding rules build.
import type { ClipItem, ClipResult, DerivedKind, Highlight, VerticalResult } from "./types";

export function viralScore(h: Highlight): number {
  const raw = Math.round(35 + ((h.score - 3) / 11) * 64);
  return Math.min(99, Math.max(1, raw));
}

export type Band = "hot" | "warm" | "mild";
export const scoreBand = (score: number): Band => (score >= 80 ? "hot" : score >= 60 ? "warm" : "mild");

export function momentReason(h: Highlight): string {
  const parts: string[] = [];
  if (h.loudDb >= 6) parts.push("Grito");
  else if (h.loudDb >= 3) parts.push("Subidón de volumen");
  if (h.chatRatio >= 2) parts.push(`chat ×${Math.round(h.chatRatio)}`);
  if (h.hype >= 0.3) parts.push("risas");
  if ((h.action ?? 0) >= 2) parts.push("acción en pantalla");
  const text = parts.length ? parts.join(" · ") : "Momento intenso";
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export const oneDecimal = (secs: number) => secs.toFixed(1);

export function workTimeLabel(tookMs: number): string {
  return tookMs >= 1000 ? `${oneDecimal(tookMs / 1000)} s` : `${tookMs} ms`;
}

export type ClipFilter = "all" | "best" | "ai" | "vertical";

export function filterClips(list: ClipItem[], filter: ClipFilter): ClipItem[] {
  switch (filter) {
    case "best":
      return list.filter((c) => c.highlight).sort((a, b) => b.highlight!.score - a.highlight!.score);
    case "ai":
      return list.filter((c) => c.highlight || c.trigger === "chat");
    case "vertical":
      return list.filter((c) => c.vertical);
    default:
      return list;
  }
}

export function filterCounts(list: ClipItem[]) {
  const highlights = list.filter((c) => c.highlight).length;
  return {
    all: list.length,
    best: highlights,
    ai: highlights,
    vertical: list.filter((c) => c.vertical).length,
  };
}

export interface Card {
  record: ClipItem;
  partner?: ClipItem;
}

/**
 * One card per record, with the newest vertical of a clip shown inside the
 * clip's own card. Only a clip that is not itself a vertical takes a partner:
 * a vertical's card has no place for one, so a vertical made from a vertical
 * (an assistant can make one) keeps its own card instead of vanishing.
 */
export function pairClips(filtered: ClipItem[]): Card[] {
  const byPath = new Map(filtered.map((c) => [c.path, c]));
  const partners = new Map<string, ClipItem>();
  const taken = new Set<ClipItem>();
  for (const c of filtered) {
    if (!c.vertical || c.source === undefined) continue;
    const src = byPath.get(c.source);
    if (!src || src.vertical || partners.has(src.path)) continue;
    partners.set(src.path, c);
    taken.add(c);
  }
  return filtered.filter((c) => !taken.has(c)).map((c) => ({ record: c, partner: partners.get(c.path) }));
}

export const DERIVED_LABELS: Record<DerivedKind, string> = {
  recorte: "Recorte listo",
  musica: "Música puesta",
  marca: "Marca puesta",
  resumen: "Resumen listo",
};

export function derivedRecord(source: ClipItem, reply: ClipResult, kind: DerivedKind, now: number): ClipItem {
  const { highlight: _dropped, ...rest } = source;
  return {
    ...rest,
    path: reply.path,
    thumbnail: reply.thumbnail,
    durationSecs: reply.durationSecs,
    tookMs: reply.tookMs,
    createdAt: now,
    derived: kind,
  };
}

export function verticalRecord(source: ClipItem, reply: VerticalResult, now: number): ClipItem {
  const { derived: _dropped, ...rest } = source;
  return {
    ...rest,
    path: reply.path,
    thumbnail: reply.thumbnail,
    tookMs: reply.transcribeMs + reply.renderMs,
    createdAt: now,
    vertical: true,
    source: source.path,
  };
}

export function verticalToast(reply: VerticalResult): string {
  let text = `Vertical listo en ${oneDecimal((reply.transcribeMs + reply.renderMs) / 1000)} s`;
  if (reply.captions > 0) text += ` · ${reply.captions} subtítulos`;
  if (reply.framing === "facecam") text += " · facecam + juego";
  else if (reply.framing === "face") text += " · siguiendo la cara";
  if (reply.encoder.includes("videotoolbox") || reply.encoder.includes("nvenc")) text += " · GPU";
  return text;
}

/** The record of a clip once the automatic background music was put on it. */
export function musicRecord(record: ClipItem, reply: ClipResult): ClipItem {
  return {
    ...record,
    path: reply.path,
    durationSecs: reply.durationSecs,
    thumbnail: reply.thumbnail ?? record.thumbnail,
    tookMs: record.tookMs + reply.tookMs,
    music: true,
  };
}

export const hasMusic = (c: ClipItem) => c.music === true || c.derived === "musica";
