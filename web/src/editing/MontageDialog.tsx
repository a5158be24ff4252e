import { useState } from "react";
import { assetUrl, invoke } from "../native";
import { ChoiceChips } from "../app/controls";
import { ErrorLine, Modal } from "../app/Modal";
import { useAction } from "../app/useAction";
import { useClipActions, useClipList } from "../clips/clipList";
import { viralScore } from "../lib/clips";
import type { ClipItem } from "../lib/types";

const PER_CLIP = [6, 10, 15].map((s) => ({ value: s, text: `${s} s` }));
const FIRST_PICK = 5;
const MAX_PICK = 10;
/** Each join of two clips overlaps them by half a second. */
const OVERLAP = 0.5;

/** The first choice: the best moments when there are two or more, else the newest clips; five at most. */
export function initialSelection(records: ClipItem[]): string[] {
  const best = records.filter((c) => c.highlight).sort((a, b) => b.highlight!.score - a.highlight!.score);
  return (best.length >= 2 ? best : records).slice(0, FIRST_PICK).map((c) => c.path);
}

/** About how long the montage runs: n pieces overlapping at each of their n − 1 joins (none without a clip). */
export const montageSecs = (n: number, seconds: number) =>
  Math.round(Math.max(0, n * seconds - Math.max(0, n - 1) * OVERLAP));

/** "🎬 Resumen del directo": joins the chosen clips, oldest first, into one video. */
export function MontageDialog({ onClose }: { onClose(): void }) {
  const { clips } = useClipList();
  const { addDerived } = useClipActions();
  const [records] = useState(() => clips.filter((c) => !c.vertical));
  const [selected, setSelected] = useState<string[]>(() => initialSelection(records));
  const [seconds, setSeconds] = useState<number>(10);
  const { working, error, run } = useAction();

  const toggle = (path: string) =>
    setSelected((s) => (s.includes(path) ? s.filter((p) => p !== path) : s.length < MAX_PICK ? [...s, path] : s));

  const create = () =>
    run(async () => {
      // The list is newest first: reversed, the chosen clips run oldest first whatever order they were picked in.
      const chosen = records.filter((c) => selected.includes(c.path)).reverse();
      const reply = await invoke("make_montage", { paths: chosen.map((c) => c.path), seconds });
      const { highlight: _h, trigger: _t, ...base } = chosen[0];
      addDerived(base, reply, "resumen");
      onClose();
    });

  return (
    <Modal title="🎬 Resumen del directo" hint={`${selected.length} clips · ~${montageSecs(selected.length, seconds)} s`} testid="montage-dialog" onClose={onClose}>
      <ul className="kv-montage-list">
        {records.map((c) => {
          const place = selected.indexOf(c.path);
          return (
            <li key={c.path}>
              <button
                className={place >= 0 ? "kv-montage-item kv-montage-on" : "kv-montage-item"}
                aria-pressed={place >= 0}
                data-testid="montage-item"
                data-path={c.path}
                disabled={working}
                onClick={() => toggle(c.path)}
              >
                {c.thumbnail && <img src={assetUrl(c.thumbnail)} alt="" loading="lazy" />}
                <span>
                  {Math.round(c.durationSecs)} s{c.highlight ? ` · 🔥 ${viralScore(c.highlight)}` : ""}
                </span>
                {place >= 0 && <span className="kv-montage-place">{place + 1}</span>}
              </button>
            </li>
          );
        })}
      </ul>
      <p className="kv-label">De cada clip</p>
      <ChoiceChips label="De cada clip" options={PER_CLIP} value={seconds} onChange={setSeconds} disabled={working} />
      <ErrorLine text={error} />
      <div className="kv-dialog-actions">
        <button className="kv-button" onClick={onClose}>
          Cancelar
        </button>
        <button
          className="kv-button kv-button-primary"
          disabled={working || selected.length < 2}
          onClick={() => void create()}
        >
          {working ? "Creando resumen…" : "Crear resumen"}
        </button>
      </div>
    </Modal>
  );
}
