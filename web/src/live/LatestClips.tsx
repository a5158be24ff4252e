import { useNav } from "../app/nav";
import { ClipCards } from "../clips/ClipCards";
import { useClipList } from "../clips/clipList";

/** Cards in the tray: the library holds the rest. */
const TRAY_CARDS = 6;

/** The tray under the slots: the latest clips, drawn only while the live page is shown. */
export function LatestClips() {
  const { tab, setTab } = useNav();
  const { clips } = useClipList();
  return (
    <section className="kv-tray" data-testid="tray">
      <header className="kv-tray-head">
        <h2>
          Últimos clips <span className="kv-count">{clips.length}</span>
        </h2>
        <button className="kv-link" onClick={() => setTab("clips")}>
          Ver todos en Clips →
        </button>
      </header>
      {tab === "envivo" && <ClipCards limit={TRAY_CARDS} />}
    </section>
  );
}
