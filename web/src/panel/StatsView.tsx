import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../native";
import { ErrorLine } from "../app/Modal";
import { errorText } from "../lib/errors";
import type { VideoStats } from "../lib/types";
import { readHistory, youtubeIds, type PublishedEntry } from "../publishing/records";
import { bestHour, countLabel, statsRows } from "./usage";

/** The statistics of the videos published from this computer; on the panel and in "Mi perfil". */
export function StatsView() {
  const [history, setHistory] = useState<PublishedEntry[]>(readHistory);
  const [byId, setById] = useState<Map<string, VideoStats>>(new Map());
  const [error, setError] = useState<string | null>(null);
  const gone = useRef(false);

  const load = useCallback(async () => {
    const list = readHistory();
    setHistory(list);
    setError(null);
    const ids = youtubeIds(list);
    if (ids.length === 0) return;
    try {
      const stats = await invoke("youtube_stats", { ids });
      if (!gone.current) setById(new Map(stats.map((s) => [s.id, s])));
    } catch (err) {
      if (!gone.current) setError(errorText(err));
    }
  }, []);

  useEffect(() => {
    gone.current = false;
    void load();
    return () => {
      gone.current = true;
    };
  }, [load]);

  const rows = statsRows(history, byId);
  const tiktok = history.filter((e) => e.platform === "tiktok").length;
  const totalViews = rows.reduce((sum, r) => sum + (r.stats?.views ?? 0), 0);
  const best = rows[0]?.stats;
  const hour = bestHour(rows);

  return (
    <section className="kv-stats" data-testid="stats">
      <header className="kv-stats-head">
        <h3>{history.length} publicados desde KESTRAVO</h3>
        <button className="kv-button" onClick={() => void load()}>
          Actualizar
        </button>
      </header>
      <ErrorLine text={error} />
      {rows.length === 0 ? (
        <p className="kv-muted" data-testid="stats-empty">
          Cuando publiques en YouTube desde KESTRAVO, aquí verás sus vistas, likes y comentarios.
        </p>
      ) : (
        <>
          <div className="kv-tiles">
            <div className="kv-tile" data-testid="tile-views">
              <strong>{countLabel(totalViews)}</strong>
              <span>vistas en YouTube</span>
            </div>
            <div className="kv-tile" data-testid="tile-best">
              <strong>{best ? countLabel(best.views) : "—"}</strong>
              <span>tu mejor clip</span>
            </div>
            <div className="kv-tile" data-testid="tile-hour">
              <strong>{hour === null ? "—" : `${hour}:00`}</strong>
              <span>{hour === null ? "publica más para ver tu mejor hora" : "tu mejor hora para publicar"}</span>
            </div>
          </div>
          <ul className="kv-stats-list">
            {rows.map(({ entry, stats }, i) => (
              <li key={`${entry.id}:${i}`} data-testid="stats-row">
                <span className="kv-stats-title">
                  {stats?.title || entry.title}
                  {entry.rescue?.switchedAt !== undefined ? " · 🛟 título de rescate" : ""}
                </span>
                {stats ? (
                  <span className="kv-stats-figures">
                    👁 {countLabel(stats.views)} ♥ {countLabel(stats.likes)} 💬 {countLabel(stats.comments)}
                  </span>
                ) : (
                  <span className="kv-stats-figures">…</span>
                )}
              </li>
            ))}
          </ul>
        </>
      )}
      {tiktok > 0 && (
        <p className="kv-note">
          {tiktok} en TikTok: TikTok todavía no comparte las vistas con apps como KESTRAVO, míralas en la app de TikTok.
        </p>
      )}
    </section>
  );
}
