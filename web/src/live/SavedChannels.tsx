import { useState } from "react";
import { useBusy } from "../app/busy";
import { useNotify } from "../app/toasts";
import { platformLabel, platformOf, sameChannel } from "../lib/links";
import type { SavedChannel } from "../lib/storage";
import { MAX_STREAMS } from "../lib/types";
import { useStreams } from "./streams";

export function SavedChannels(props: {
  channels: SavedChannel[];
  setChannels(list: SavedChannel[]): void;
  addChannel(text: string): string | null;
}) {
  const { streams, startStream } = useStreams();
  const notify = useNotify();
  const starting = useBusy("start");
  const [adding, setAdding] = useState(false);
  const [field, setField] = useState("");
  const { channels, setChannels } = props;

  const save = () => {
    const err = props.addChannel(field);
    if (err) {
      notify(err, true);
      return;
    }
    setField("");
    setAdding(false);
  };

  return (
    <div className="kv-channels" data-testid="channels">
      <h2 className="kv-channels-title">Mis canales</h2>
      {channels.length === 0 && !adding && (
        <p className="kv-muted">Guarda tus canales: graba con un clic, o solo cuando salgan en vivo.</p>
      )}
      <ul className="kv-channel-list">
        {channels.map((ch, i) => {
          const recording = streams.some((s) => sameChannel(s.url, ch.url));
          const small = recording ? "grabando" : ch.auto ? "vigilando" : platformLabel(ch.url);
          return (
            <li key={ch.url + i} className="kv-channel" data-testid="channel">
              <button
                role="switch"
                aria-checked={ch.auto}
                className={ch.auto ? "kv-round-switch kv-round-switch-on" : "kv-round-switch"}
                aria-label={`Grabar ${ch.name} solo cuando salga en vivo`}
                title={`Grabar ${ch.name} solo cuando salga en vivo`}
                onClick={() => setChannels(channels.map((c, j) => (j === i ? { ...c, auto: !c.auto } : c)))}
              />
              <button
                className="kv-channel-start"
                title={ch.name}
                disabled={recording || streams.length >= MAX_STREAMS || starting}
                onClick={() => void startStream(ch.url)}
              >
                <span className={`kv-platform-dot kv-platform-${platformOf(ch.url)}`} aria-hidden="true" />
                <span className="kv-channel-name">{ch.name}</span>
                <small>{small}</small>
              </button>
              <button
                className="kv-icon-button"
                aria-label={`Quitar ${ch.name} de mis canales`}
                title={`Quitar ${ch.name} de mis canales`}
                onClick={() => setChannels(channels.filter((_, j) => j !== i))}
              >
                ×
              </button>
            </li>
          );
        })}
      </ul>
      {adding ? (
        <form
          className="kv-inline-form"
          onSubmit={(e) => {
            e.preventDefault();
            save();
          }}
        >
          <input
            autoFocus
            className="kv-input"
            data-testid="channel-field"
            aria-label="Link del canal"
            placeholder="twitch.tv/tu_canal"
            value={field}
            onChange={(e) => setField(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Escape") return;
              setField("");
              setAdding(false);
            }}
          />
          <button className="kv-button" type="submit" disabled={field === ""}>
            Guardar
          </button>
        </form>
      ) : (
        <button className="kv-link" onClick={() => setAdding(true)}>
          + Añadir
        </button>
      )}
    </div>
  );
}
