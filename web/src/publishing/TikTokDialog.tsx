import { useEffect, useState } from "react";
import { invoke } from "../native";
import { useAccounts } from "../app/accounts";
import { ChoiceChips, Switch } from "../app/controls";
import { ErrorLine, Modal } from "../app/Modal";
import { useNotify } from "../app/toasts";
import { useAction } from "../app/useAction";
import { useNow } from "../app/useNow";
import { oneDecimal } from "../lib/clips";
import { platformLabel, shortLink } from "../lib/links";
import { cutCodeUnits } from "../lib/text";
import type { ClipItem, CreatorInfoView, PostRequest, SuggestedCopy } from "../lib/types";
import { usePublishing } from "./publishing";
import { SuggestButton } from "./SuggestButton";
import { hashtagLine } from "./turbo";
import { WhenPicker } from "./WhenPicker";
import { dayLabel, scheduleValid } from "./when";

/** TikTok counts a caption in UTF-16 code units. */
const TEXT_MAX = 2200;
export const MUSIC_USAGE_URL = "https://www.tiktok.com/legal/page/global/music-usage-confirmation/en";

// A Map, so an option named like an object's own member ("constructor") is shown as itself.
const PRIVACY_LABELS = new Map([
  ["PUBLIC_TO_EVERYONE", "Todos"],
  ["MUTUAL_FOLLOW_FRIENDS", "Amigos"],
  ["FOLLOWER_OF_CREATOR", "Seguidores"],
  ["SELF_ONLY", "Solo yo"],
]);

type Mode = PostRequest["mode"];
const MODES: { value: Mode; text: string }[] = [
  { value: "draft", text: "Borrador en TikTok" },
  { value: "direct", text: "Publicar directo" },
];

/** "Publicar en TikTok": a draft or a direct post of one clip, now or at a chosen time. */
export function TikTokDialog({ clip, onClose }: { clip: ClipItem; onClose(): void }) {
  const notify = useNotify();
  const { tiktokName } = useAccounts();
  const publishing = usePublishing();
  const [info, setInfo] = useState<CreatorInfoView | null>(null);
  const [mode, setMode] = useState<Mode>("draft");
  const [text, setText] = useState(`#clips #${platformLabel(clip.url).toLowerCase()}`);
  const [privacy, setPrivacy] = useState<string | null>(null);
  const [comments, setComments] = useState(true);
  const [duets, setDuets] = useState(false);
  const [stitch, setStitch] = useState(false);
  const [at, setAt] = useState<number | null>(null);
  const now = useNow(at !== null);
  const load = useAction();
  const suggest = useAction();
  const post = useAction();
  const { run: runLoad } = load;

  useEffect(() => {
    let gone = false;
    void runLoad(async () => {
      const reply = await invoke("tiktok_creator_info");
      if (!gone) setInfo(reply);
    });
    return () => {
      gone = true;
    };
  }, [runLoad]);

  const takeCopy = (copy: SuggestedCopy) =>
    setText(cutCodeUnits(`${`${copy.title}\n${copy.description}`.trim()} ${hashtagLine(copy.hashtags)}`, TEXT_MAX));

  // A switch the account turns off is shown off and sent off.
  const allowComment = comments && !info?.commentDisabled;
  const allowDuet = duets && !info?.duetDisabled;
  const allowStitch = stitch && !info?.stitchDisabled;
  const tooLong = info !== null && clip.durationSecs > info.maxVideoPostDurationSec;
  const busy = post.working;
  const ready =
    !busy && !tooLong && scheduleValid(at, now) && (mode === "draft" || (info !== null && privacy !== null));

  const submit = () => {
    if (!ready) return;
    const req: PostRequest = {
      path: clip.path,
      title: text.trim(),
      mode,
      privacy: privacy ?? "",
      allowComment,
      allowDuet,
      allowStitch,
    };
    if (at !== null) {
      publishing.schedulePost(at, req);
      onClose();
      notify(`Programado para TikTok: ${dayLabel(at, Date.now())}`);
      return;
    }
    void post.run(async () => {
      const reply = await invoke("tiktok_post", { req });
      publishing.tiktokPosted(
        clip.path,
        mode === "draft"
          ? "En tus borradores de TikTok: abre la notificación para terminarlo"
          : "Publicado en TikTok: puede tardar unos minutos en aparecer",
        reply.publishId,
        shortLink(clip.url),
      );
      onClose();
      notify(`Enviado a TikTok en ${oneDecimal(reply.tookMs / 1000)} s`);
    });
  };

  const account = (info?.creatorNickname ?? tiktokName) || "";
  const label = busy ? "Subiendo…" : at !== null ? "Programar" : mode === "draft" ? "Enviar a TikTok" : "Publicar ahora";
  return (
    <Modal
      title="Publicar en TikTok"
      hint={`en ${account}`}
      testid="tiktok-dialog"
      working={busy}
      onClose={onClose}
      onSubmit={submit}
    >
      <div className="kv-field">
        <span className="kv-label">Cómo</span>
        <ChoiceChips label="Cómo" options={MODES} value={mode} onChange={setMode} disabled={busy} />
        <p className="kv-note">
          {mode === "draft"
            ? "Te llega una notificación en la app de TikTok para añadir sonido y publicarlo tú."
            : "Se publica en tu perfil. Puede tardar unos minutos en aparecer."}
        </p>
      </div>
      {mode === "direct" && (
        <>
          <label className="kv-field">
            <span className="kv-label">Texto y hashtags</span>
            <textarea
              className="kv-input"
              rows={3}
              maxLength={TEXT_MAX}
              data-testid="tt-text"
              value={text}
              onChange={(e) => setText(cutCodeUnits(e.target.value, TEXT_MAX))}
            />
          </label>
          <SuggestButton clip={clip} platform="tiktok" action={suggest} busy={busy} onCopy={takeCopy} />
          <div className="kv-field">
            <span className="kv-label">Quién puede verlo</span>
            {info === null ? (
              <p className="kv-muted">Cargando opciones de tu cuenta…</p>
            ) : (
              <div className="kv-row" role="group" aria-label="Quién puede verlo" data-testid="tt-privacy">
                {info.privacyLevelOptions.map((option) => (
                  <button
                    key={option}
                    type="button"
                    className={privacy === option ? "kv-chip kv-chip-on" : "kv-chip"}
                    aria-pressed={privacy === option}
                    disabled={busy}
                    onClick={() => setPrivacy(option)}
                  >
                    {PRIVACY_LABELS.get(option) ?? option}
                  </button>
                ))}
              </div>
            )}
          </div>
          <div className="kv-field">
            <span className="kv-label">Permitir</span>
            <Allow label="Comentarios" on={allowComment} off={info?.commentDisabled} onChange={setComments} />
            <Allow label="Dúos" on={allowDuet} off={info?.duetDisabled} onChange={setDuets} />
            <Allow label="Stitch" on={allowStitch} off={info?.stitchDisabled} onChange={setStitch} />
          </div>
          <p className="kv-note">
            Al publicar aceptas la{" "}
            <a href={MUSIC_USAGE_URL} target="_blank" rel="noreferrer">
              confirmación de uso de música de TikTok
            </a>
            .
          </p>
        </>
      )}
      <WhenPicker
        value={at}
        onChange={setAt}
        now={now}
        disabled={busy}
        note="TikTok no permite programar desde fuera: KESTRAVO lo envía a esa hora si está abierto, o apenas lo abras."
      />
      {tooLong && info && (
        <p className="kv-error-line" data-testid="tt-too-long">
          Tu cuenta admite videos de hasta {info.maxVideoPostDurationSec} s.
        </p>
      )}
      <ErrorLine text={post.error ?? suggest.error ?? load.error} />
      <div className="kv-dialog-actions">
        <button type="button" className="kv-button" disabled={busy} onClick={onClose}>
          Cancelar
        </button>
        <button type="submit" className="kv-button kv-button-primary" data-testid="tt-submit" disabled={!ready}>
          {label}
        </button>
      </div>
    </Modal>
  );
}

function Allow(props: { label: string; on: boolean; off?: boolean; onChange(on: boolean): void }) {
  return (
    <Switch checked={props.on} disabled={props.off === true} onChange={props.onChange}>
      {props.label}
      {props.off && <small className="kv-muted"> Desactivado en tu cuenta de TikTok</small>}
    </Switch>
  );
}
