import { invoke } from "../native";
import { useAccounts } from "../app/accounts";
import { useDialogs } from "../app/dialogs";
import { useProfile } from "../app/profile";
import { useNotify } from "../app/toasts";
import { oneDecimal } from "../lib/clips";
import { errorText } from "../lib/errors";
import { fileName } from "../lib/links";
import type { ClipItem } from "../lib/types";
import type { ScheduledPost } from "./records";
import { usePublishing, useSchedule, useTikTokLine, useYouTubeResult } from "./publishing";
import { dayLabel } from "./when";

/**
 * "YouTube" (or "Ver en YouTube" once published) and "TikTok" of a clip's
 * card. Without an account the button runs the sign-in first and opens its
 * dialog only when that gives a name.
 */
export function PublishButtons({ clip }: { clip: ClipItem }) {
  const notify = useNotify();
  const accounts = useAccounts();
  const { openDialog } = useDialogs();
  const result = useYouTubeResult(clip.path);
  const tiktokLine = useTikTokLine(clip.path);

  const youtube = async () => {
    const name = accounts.youtubeName ?? (await accounts.connectYouTube());
    if (name !== null) openDialog({ kind: "youtube", clip });
  };
  const tiktok = async () => {
    const name = accounts.tiktokName ?? (await accounts.connectTikTok());
    if (name !== null) openDialog({ kind: "tiktok", clip });
  };

  return (
    <div className="kv-tools kv-publish" data-testid="publish-buttons">
      {result ? (
        <button
          className="kv-tool"
          onClick={() => invoke("open_video", { url: result.url }).catch((err) => notify(errorText(err), true))}
        >
          Ver en YouTube
        </button>
      ) : (
        <button className="kv-tool kv-tool-youtube" disabled={accounts.youtubeWaiting} onClick={() => void youtube()}>
          YouTube
        </button>
      )}
      <button
        className="kv-tool kv-tool-tiktok"
        disabled={accounts.tiktokWaiting || tiktokLine !== undefined}
        onClick={() => void tiktok()}
      >
        TikTok
      </button>
    </div>
  );
}

/** What happened to a clip on YouTube and TikTok: published, scheduled, failed. */
export function PublicationLines({ path }: { path: string }) {
  const result = useYouTubeResult(path);
  const tiktokLine = useTikTokLine(path);
  const posts = useSchedule().filter((p) => p.req.path === path);
  if (!result && !tiktokLine && posts.length === 0) return null;
  const now = Date.now();
  return (
    <div className="kv-publication-lines" data-testid="publication-lines">
      {result && (
        <p>
          {result.publishAt !== undefined
            ? `🕒 Sale en YouTube ${dayLabel(result.publishAt, now)}`
            : `Publicado en ${oneDecimal(result.tookMs / 1000)} s`}
        </p>
      )}
      {posts.map((post) => (
        <ScheduledLine key={post.id} post={post} now={now} />
      ))}
      {tiktokLine && <p>{tiktokLine}</p>}
    </div>
  );
}

/**
 * Scheduled posts that failed while their clip is not in the list (the list
 * starts empty at every launch, and a post due then is sent at once): each is
 * shown here, under its file's name, until its clip is listed and its card
 * shows it.
 */
export function UnlistedFailures({ listed }: { listed: readonly ClipItem[] }) {
  const failed = useSchedule().filter((p) => p.error !== undefined);
  if (failed.length === 0) return null;
  const paths = new Set(listed.map((c) => c.path));
  const unlisted = failed.filter((p) => !paths.has(p.req.path));
  if (unlisted.length === 0) return null;
  const now = Date.now();
  return (
    <div className="kv-publication-lines kv-unlisted-failures" data-testid="unlisted-failures">
      {unlisted.map((post) => (
        <ScheduledLine key={post.id} post={post} now={now} file={fileName(post.req.path)} />
      ))}
    </div>
  );
}

/** One scheduled TikTok post: failed (with "Reintentar"), waiting for its profile, or waiting for its time. */
function ScheduledLine({ post, now, file }: { post: ScheduledPost; now: number; file?: string }) {
  const publishing = usePublishing();
  const { profiles } = useProfile();
  const active = profiles?.active ?? null;
  const profileName = (id: string) => profiles?.list.find((p) => p.id === id && id !== "")?.name ?? "tu canal";
  return (
    <p data-testid="scheduled-line">
      {file !== undefined && <span className="kv-line-file">{file} · </span>}
      {post.error !== undefined ? (
        <>
          <span className="kv-error-text">TikTok falló: {post.error}</span>{" "}
          <button className="kv-link" onClick={() => publishing.retryPost(post.id)}>
            Reintentar
          </button>
        </>
      ) : post.profile !== active ? (
        `🕒 TikTok ${dayLabel(post.at, now)} · sale cuando cambies a ${profileName(post.profile)}`
      ) : (
        `🕒 Sale en TikTok ${dayLabel(post.at, now)}`
      )}{" "}
      <button className="kv-link" aria-label="Cancelar la publicación programada" onClick={() => publishing.cancelPost(post.id)}>
        Cancelar
      </button>
    </p>
  );
}
