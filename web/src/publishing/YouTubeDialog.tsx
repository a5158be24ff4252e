import { useState } from "react";
import { invoke } from "../native";
import { useAccounts } from "../app/accounts";
import { ChoiceChips } from "../app/controls";
import { ErrorLine, Modal } from "../app/Modal";
import { useNotify } from "../app/toasts";
import { useAction } from "../app/useAction";
import { useNow } from "../app/useNow";
import { oneDecimal } from "../lib/clips";
import { platformLabel, shortLink } from "../lib/links";
import * as storage from "../lib/storage";
import { charCount, cutChars } from "../lib/text";
import type { ClipItem, SuggestedCopy } from "../lib/types";
import { usePublishing } from "./publishing";
import { SuggestButton } from "./SuggestButton";
import { hashtagLine } from "./turbo";
import { WhenPicker } from "./WhenPicker";
import { dayLabel, isoUtc, scheduleValid } from "./when";

export const TITLE_MAX = 100;
const DESCRIPTION_MAX = 5000;
const SHORTS = " #Shorts";

const PRIVACY: { value: storage.Privacy; text: string }[] = [
  { value: "public", text: "Público" },
  { value: "unlisted", text: "No listado" },
  { value: "private", text: "Privado" },
];

/** The title a clip starts with: where it comes from, and #Shorts on a vertical. */
export function defaultTitle(clip: ClipItem): string {
  const parts = shortLink(clip.url).split("/");
  const title = `Clip de ${platformLabel(clip.url)} · ${parts[parts.length - 1]}`;
  return cutChars(clip.vertical ? title + SHORTS : title, TITLE_MAX);
}

/** A suggested title, with #Shorts on a vertical unless the suggestion carries it in any case. */
export function suggestedTitle(title: string, vertical: boolean): string {
  return cutChars(vertical && !/#shorts/i.test(title) ? title + SHORTS : title, TITLE_MAX);
}

/** "Publicar en YouTube": title, description, rescue title, time and visibility of one clip. */
export function YouTubeDialog({ clip, onClose }: { clip: ClipItem; onClose(): void }) {
  const notify = useNotify();
  const { youtubeName } = useAccounts();
  const publishing = usePublishing();
  const [title, setTitle] = useState(() => defaultTitle(clip));
  const [description, setDescription] = useState("#clips #live");
  const [rescue, setRescue] = useState("");
  const [at, setAt] = useState<number | null>(null);
  const now = useNow(at !== null);
  const [privacy, setPrivacy] = useState(storage.readPrivacy);
  const suggest = useAction();
  const publish = useAction();

  const takeCopy = (copy: SuggestedCopy) => {
    setTitle(suggestedTitle(copy.title, clip.vertical === true));
    setDescription(cutChars(`${copy.description}\n\n${hashtagLine(copy.hashtags)}`, DESCRIPTION_MAX));
  };

  const valid = title.trim() !== "" && scheduleValid(at, now);
  const submit = () => {
    if (publish.working || !valid) return;
    storage.writePrivacy(privacy);
    const published = title.trim();
    const rescueTitle = rescue.trim();
    void publish.run(async () => {
      const reply = await invoke("youtube_publish", {
        req: {
          path: clip.path,
          title: published,
          description,
          privacy,
          ...(at !== null ? { publishAt: isoUtc(at) } : {}),
        },
      });
      publishing.youtubePublished(clip.path, {
        ...reply,
        title: published,
        ...(at !== null ? { publishAt: at } : {}),
        ...(rescueTitle ? { rescueTitle } : {}),
      });
      onClose();
      notify(
        at !== null
          ? `Programado en YouTube: ${dayLabel(at, Date.now())}`
          : `Publicado en YouTube en ${oneDecimal(reply.tookMs / 1000)} s`,
      );
    });
  };

  const busy = publish.working;
  return (
    <Modal
      title="Publicar en YouTube"
      hint={`en ${youtubeName ?? ""}`}
      testid="youtube-dialog"
      working={busy}
      onClose={onClose}
      onSubmit={submit}
    >
      <label className="kv-field">
        <span className="kv-label">Título</span>
        <input
          className="kv-input"
          required
          data-autofocus
          data-testid="yt-title"
          value={title}
          onChange={(e) => setTitle(cutChars(e.target.value, TITLE_MAX))}
        />
        <small className="kv-note">{charCount(title)}/100 · añade #Shorts si el clip es vertical</small>
      </label>
      <label className="kv-field">
        <span className="kv-label">Descripción y hashtags</span>
        <textarea
          className="kv-input"
          rows={3}
          data-testid="yt-description"
          value={description}
          onChange={(e) => setDescription(cutChars(e.target.value, DESCRIPTION_MAX))}
        />
      </label>
      <SuggestButton clip={clip} platform="youtube" action={suggest} busy={busy} onCopy={takeCopy} />
      <label className="kv-field">
        <span className="kv-label">Título de rescate (opcional)</span>
        <input
          className="kv-input"
          placeholder="Otro título por si el primero no engancha"
          data-testid="yt-rescue"
          value={rescue}
          onChange={(e) => setRescue(cutChars(e.target.value, TITLE_MAX))}
        />
        <small className="kv-note">
          Si en 24 h el clip va por debajo de la mitad de tus clips normales, KESTRAVO le pone este título solo (con la
          app abierta).
        </small>
      </label>
      <WhenPicker
        value={at}
        onChange={setAt}
        now={now}
        disabled={busy}
        note="YouTube lo publica a esa hora aunque tengas el computador apagado. Hasta entonces queda privado."
      />
      {at === null && (
        <div className="kv-field">
          <span className="kv-label">Visibilidad</span>
          <ChoiceChips label="Visibilidad" options={PRIVACY} value={privacy} onChange={setPrivacy} disabled={busy} />
        </div>
      )}
      <p className="kv-note">Publica solo contenido tuyo o que tengas permiso de usar.</p>
      <ErrorLine text={publish.error ?? suggest.error} />
      <div className="kv-dialog-actions">
        <button type="button" className="kv-button" disabled={busy} onClick={onClose}>
          Cancelar
        </button>
        <button type="submit" className="kv-button kv-button-primary" data-testid="yt-submit" disabled={busy || !valid}>
          {busy ? "Subiendo…" : at !== null ? "Programar" : "Publicar ahora"}
        </button>
      </div>
    </Modal>
  );
}
