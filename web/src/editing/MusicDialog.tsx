import { useEffect, useRef, useState } from "react";
import { invoke } from "../native";
import { Switch } from "../app/controls";
import { ErrorLine, Modal } from "../app/Modal";
import { useProfile } from "../app/profile";
import { useAction } from "../app/useAction";
import { songUrl } from "../lib/assets";
import type { Music } from "../lib/types";

/** "m:ss" of a song's length. */
export function songLengthLabel(secs: number): string {
  const whole = Math.max(0, Math.floor(secs));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** "Música de fondo": the song (chosen and removed at once), its volume and the automatic switch. */
export function MusicDialog({ onClose }: { onClose(): void }) {
  const profile = useProfile();
  const [draft, setDraft] = useState<Music>(profile.music);
  const { working, error, run } = useAction();
  const audio = useRef<HTMLAudioElement>(null);
  const address = songUrl(draft);

  useEffect(() => {
    if (audio.current) audio.current.volume = draft.volume / 100;
  }, [draft.volume, address]);

  // A new or removed song takes effect at once; the volume and switch being edited stay.
  const takeSong = (change: () => Promise<Music>) =>
    run(async () => {
      const reply = await change();
      setDraft((d) => ({ ...reply, volume: d.volume, auto: d.auto }));
      profile.setMusic(reply);
    });

  return (
    <Modal title="Música de fondo" hint="suena debajo de la voz del directo" testid="music-dialog" onClose={onClose}>
      {draft.song && address ? (
        <div className="kv-song" data-testid="song">
          <p>
            🎵 {draft.name} <span className="kv-muted">{songLengthLabel(draft.songSecs)}</span>
          </p>
          <audio ref={audio} src={address} controls preload="none" data-testid="song-audio" />
        </div>
      ) : (
        <p className="kv-muted">Sin canción</p>
      )}
      <div className="kv-row">
        <button className="kv-button" disabled={working} onClick={() => void takeSong(() => invoke("music_pick"))}>
          {draft.song ? "Cambiar canción" : "Elegir canción"}
        </button>
        {draft.song && (
          <button className="kv-button" disabled={working} onClick={() => void takeSong(() => invoke("music_clear"))}>
            Quitar
          </button>
        )}
      </div>
      <p className="kv-note">MP3, M4A, WAV u OGG, menos de 60 MB.</p>
      <label className="kv-range">
        <span>Volumen de la canción · {draft.volume}%</span>
        <input
          type="range"
          min={0}
          max={100}
          step={5}
          value={draft.volume}
          onChange={(e) => setDraft({ ...draft, volume: Number(e.target.value) })}
        />
      </label>
      <Switch checked={draft.auto} disabled={!draft.song} onChange={(auto) => setDraft({ ...draft, auto })}>
        Poner la música sola a cada clip nuevo (también a los «Clips seguidos»)
      </Switch>
      <ErrorLine text={error} />
      <div className="kv-dialog-actions">
        <button className="kv-button" onClick={onClose}>
          Cerrar
        </button>
        <button
          className="kv-button kv-button-primary"
          disabled={working}
          onClick={() =>
            void run(async () => {
              profile.setMusic(await invoke("music_set", { volume: draft.volume, auto: draft.auto && draft.song !== null }));
              onClose();
            })
          }
        >
          Guardar
        </button>
      </div>
    </Modal>
  );
}
