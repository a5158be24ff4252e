// The turbo pipeline for one automatic clip: the vertical, a title, then a
// TikTok draft and/or a private YouTube video, each step reported on the
// clip's status line.
import { invoke } from "../native";
import { momentReason } from "../lib/clips";
import { errorText } from "../lib/errors";
import { shortLink } from "../lib/links";
import type { TurboSettings } from "../lib/storage";
import { cutChars } from "../lib/text";
import type { Brand, ClipItem, SuggestedCopy, VerticalResult, YouTubePublishResult } from "../lib/types";
import { quickVertical } from "../editing/vertical";

export const YOUTUBE_TITLE_MAX = 100;

/** What the pipeline needs of the page, read when the record's turn comes. */
export interface TurboDeps {
  settings(): TurboSettings;
  brand(): Brand;
  tiktokAccount(): string | null;
  youtubeChannel(): string | null;
  status(path: string, line: string): void;
  addVertical(source: ClipItem, reply: VerticalResult): ClipItem;
  tiktokPosted(path: string, line: string, publishId: string, title: string): void;
  youtubePublished(path: string, reply: YouTubePublishResult, title: string): void;
}

/** Hashtags as written under a post: each with one "#", joined by spaces. */
export const hashtagLine = (tags: string[]) => tags.map((t) => (t.startsWith("#") ? t : `#${t}`)).join(" ");

const joinNonEmpty = (parts: (string | undefined)[], by: string) => parts.filter((p) => p).join(by);

export async function runTurbo(record: ClipItem, deps: TurboDeps): Promise<void> {
  const settings = deps.settings();
  deps.status(record.path, "⚡ Creando vertical…");
  const vertical = deps.addVertical(record, await quickVertical(record, deps.brand()));

  deps.status(record.path, "⚡ Escribiendo título…");
  const reason = record.highlight ? momentReason(record.highlight) : null;
  let copy: SuggestedCopy | null = null;
  try {
    copy = await invoke("suggest_copy", { path: vertical.path, platform: "tiktok", source: record.url, highlight: reason });
  } catch {
    // Without a suggestion the title says what happened and where.
  }
  const hashtags = copy ? hashtagLine(copy.hashtags) : "";
  const title = copy?.title.trim() ? copy.title : `${reason ?? "Momentazo"} en ${shortLink(record.url)}`;

  const done: string[] = [];
  const failed: string[] = [];
  if (settings.tiktok && deps.tiktokAccount() !== null) {
    deps.status(record.path, "⚡ Enviando a TikTok…");
    try {
      await invoke("tiktok_post", {
        req: {
          path: vertical.path,
          title: joinNonEmpty([title, hashtags], " "),
          mode: "draft",
          privacy: "",
          allowComment: true,
          allowDuet: true,
          allowStitch: true,
        },
      });
      deps.tiktokPosted(vertical.path, "En tus borradores de TikTok", `turbo-${Date.now()}`, title);
      done.push("borrador de TikTok");
    } catch {
      failed.push("TikTok");
    }
  }
  if (settings.youtube && deps.youtubeChannel() !== null) {
    deps.status(record.path, "⚡ Subiendo a YouTube…");
    const youtubeTitle = cutChars(`${title} #Shorts`, YOUTUBE_TITLE_MAX);
    try {
      const reply = await invoke("youtube_publish", {
        req: {
          path: vertical.path,
          title: youtubeTitle,
          description: joinNonEmpty([copy?.description, hashtags], "\n\n"),
          privacy: "private",
        },
      });
      deps.youtubePublished(vertical.path, reply, youtubeTitle);
      done.push("YouTube (privado)");
    } catch {
      failed.push("YouTube");
    }
  }
  let line = done.length ? `⚡ Listo: ${done.join(" y ")}` : "⚡ Vertical listo";
  if (failed.length) line += ` · falló ${failed.join(" y ")}`;
  deps.status(record.path, line);
}

/** A pipeline that failed before publishing anything. */
export const turboFailed = (err: unknown) => `⚡ Turbo falló: ${errorText(err)}`;
