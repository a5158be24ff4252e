import { useState } from "react";
import { readUsage, type UsageKind } from "../lib/storage";
import { StatsView } from "./StatsView";
import { chartDays, minutesSaved, savedLabel, sumAll, sumLast } from "./usage";

const FIGURES: { kind: UsageKind; label: string }[] = [
  { kind: "clips", label: "Clips" },
  { kind: "verticals", label: "Verticales 9:16" },
  { kind: "published", label: "Publicados" },
  { kind: "lives", label: "Directos grabados" },
];

/** The tab "Panel": what was done with the application on this computer. */
export function UsagePanel() {
  // Read when the tab is shown; the counters change only by what the page does meanwhile.
  const [usage] = useState(readUsage);
  const now = new Date();
  const week = (kind: UsageKind) => sumLast(usage, kind, 7, now);
  const days = chartDays(usage, now);
  const tallest = Math.max(1, ...days.map((d) => d.clips));
  return (
    <section className="kv-panel" data-testid="view-panel">
      <header>
        <p className="kv-eyebrow">Panel de uso</p>
        <h1>Tu semana</h1>
        <p className="kv-muted">Lo que has hecho con KESTRAVO en este equipo durante los últimos 7 días.</p>
      </header>
      <div className="kv-figures">
        {FIGURES.map(({ kind, label }) => (
          <div key={kind} className="kv-figure" data-testid={`figure-${kind}`}>
            <span className="kv-figure-label">{label}</span>
            <strong>{week(kind)}</strong>
            <span className="kv-muted">
              hoy {sumLast(usage, kind, 1, now)} · en total {sumAll(usage, kind)}
            </span>
          </div>
        ))}
        <div className="kv-figure kv-figure-saved" data-testid="figure-saved">
          <span className="kv-figure-label">Tiempo ahorrado</span>
          <strong>{savedLabel(minutesSaved(week))}</strong>
          <span className="kv-muted">
            aprox., frente a editarlo a mano · en total {savedLabel(minutesSaved((kind) => sumAll(usage, kind)))}
          </span>
        </div>
      </div>
      <section className="kv-section">
        <h2>
          Clips por día <span className="kv-muted">últimos 14 días</span>
        </h2>
        <ol className="kv-chart" data-testid="chart">
          {days.map((d) => (
            <li key={d.date} className="kv-chart-day" title={`${d.clips} clips\n${d.label} · ${d.verticals} verticales · ${d.published} publicados`}>
              <span className="kv-chart-track">
                <span className="kv-chart-bar" data-testid="chart-bar" style={{ height: `${(d.clips / tallest) * 100}%` }} />
              </span>
              <span className="kv-chart-day-number">{d.dayOfMonth}</span>
            </li>
          ))}
        </ol>
      </section>
      <section className="kv-section">
        <h2>Publicaciones</h2>
        <StatsView />
      </section>
    </section>
  );
}
