import { useDialogs } from "../app/dialogs";
import type { ClipFilter } from "../lib/clips";
import { ClipCards } from "./ClipCards";
import { useClipList } from "./clipList";

const CHIPS: { id: ClipFilter; label: string }[] = [
  { id: "all", label: "Todos" },
  { id: "best", label: "Mejores" },
  { id: "ai", label: "IA" },
  { id: "vertical", label: "9:16" },
];

/** The tab "Clips". */
export function ClipLibrary() {
  const { clips, filter, setFilter, counts, notVertical } = useClipList();
  const { openDialog } = useDialogs();
  return (
    <section className="kv-library" data-testid="view-clips">
      <header className="kv-library-head">
        <h1>
          Clips <span className="kv-count">{clips.length}</span>
        </h1>
        <button
          className="kv-button"
          title="Junta lo mejor de varios clips en un solo video"
          disabled={notVertical < 2}
          onClick={() => openDialog({ kind: "montage" })}
        >
          🎬 Resumen
        </button>
        <button
          className="kv-button"
          title="Saca los mejores momentos de un directo que ya terminó"
          data-testid="open-vod"
          onClick={() => openDialog({ kind: "vod" })}
        >
          🎞 Directo pasado
        </button>
        <div className="kv-filters" role="group">
          {CHIPS.map((chip) => (
            <button
              key={chip.id}
              className={filter === chip.id ? "kv-chip kv-chip-on" : "kv-chip"}
              aria-pressed={filter === chip.id}
              data-testid={`filter-${chip.id}`}
              onClick={() => setFilter(chip.id)}
            >
              {chip.label}
              {counts[chip.id] > 0 && <span className="kv-count">{counts[chip.id]}</span>}
            </button>
          ))}
        </div>
      </header>
      <ClipCards windowed />
    </section>
  );
}
