import { useProfile } from "../app/profile";
import { shortcutLabel } from "../lib/links";
import { UnlistedFailures } from "../publishing/CardPublishing";
import { ClipCard } from "./ClipCard";
import { ClipGrid } from "./ClipGrid";
import { useClipList } from "./clipList";

/**
 * The filtered clip list as cards: the library windows them (`windowed`), the
 * live page's tray shows only the latest `limit`.
 */
export function ClipCards({ windowed = false, limit }: { windowed?: boolean; limit?: number }) {
  const { clips } = useClipList();
  return (
    <>
      <UnlistedFailures listed={clips} />
      <Cards windowed={windowed} limit={limit} />
    </>
  );
}

function Cards({ windowed, limit }: { windowed: boolean; limit?: number }) {
  const { clips, cards } = useClipList();
  if (clips.length === 0) return <ClipsEmpty />;
  if (cards.length === 0) return <p className="kv-empty">Nada con ese filtro</p>;
  if (windowed) return <ClipGrid cards={cards} />;
  return (
    <ul className="kv-cards">
      {cards.slice(0, limit).map(({ record, partner }) => (
        <ClipCard key={record.path} record={record} partner={partner} place="tray" />
      ))}
    </ul>
  );
}

function ClipsEmpty() {
  const { shortcut } = useProfile();
  return (
    <div className="kv-empty" data-testid="clips-empty">
      <h3>Tus clips aparecen aquí</h3>
      <ul>
        <li>
          Pulsa «Clip 30 s», la tecla <kbd>C</kbd> o <kbd>{shortcutLabel(shortcut)}</kbd> para guardar el momento.
        </li>
        <li>Recórtalo, hazlo vertical y ponle tu logo.</li>
        <li>Publícalo en YouTube o TikTok con un clic.</li>
      </ul>
    </div>
  );
}
