import { assetUrl } from "../native";
import type { Music } from "./types";

/** The brand logo, never a stale copy: the address changes at every call. */
export function logoUrl(path: string, now = Date.now()): string {
  return `${assetUrl(path)}?t=${now}`;
}

/** The chosen song; a new song (name or length) gets a new address. */
export function songUrl(music: Pick<Music, "song" | "name" | "songSecs">): string | null {
  if (!music.song) return null;
  return `${assetUrl(music.song)}?t=${encodeURIComponent(`${music.name ?? ""}-${music.songSecs}`)}`;
}
