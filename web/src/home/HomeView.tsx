import { useNav } from "../app/nav";
import { Wordmark } from "../app/TopBar";

const STEPS = [
  { title: "Pega el link", text: "Pega el link de un directo de Twitch, Kick o YouTube y empieza a grabar al momento." },
  { title: "Clipea al instante", text: "Pulsa «Clip 30 s» o tu atajo y el clip está listo en menos de un segundo." },
  { title: "Publica en vertical", text: "Conviértelo en 9:16 con subtítulos y súbelo a TikTok o YouTube Shorts." },
];

const FEATURES = [
  { icon: "⚡", title: "Clips en menos de 1 segundo", text: "Cortamos del directo sin volver a codificar." },
  { icon: "📱", title: "Vertical 9:16 con subtítulos", text: "Tu cámara arriba, el juego abajo y los subtítulos palabra por palabra." },
  { icon: "✦", title: "Auto-clips con IA", text: "Gritos, risas y el chat explotando se clipean solos." },
  { icon: "⬆", title: "Publica con un clic", text: "Sube a YouTube o deja un borrador en TikTok sin salir de la app." },
  { icon: "🕒", title: "Programa tus publicaciones", text: "Elige cuándo sale cada clip y olvídate." },
  { icon: "5", title: "Hasta 5 directos a la vez", text: "Graba varios canales al mismo tiempo." },
  { icon: "⏺", title: "Clips seguidos", text: "Un clip tras otro, de 15, 30 o 60 segundos, sin tocar nada." },
  { icon: "🎵", title: "Música de fondo", text: "Tu canción suave debajo de cada clip nuevo." },
  { icon: "💬", title: "Tu chat clipea por ti", text: "Cuando el chat escribe !clip, el momento se guarda." },
  { icon: "🎞", title: "Directos pasados", text: "Saca los mejores momentos de un directo que ya terminó." },
  { icon: "🤖", title: "Manéjalo desde Claude", text: "Pide clips y verticales a tu asistente de IA." },
  { icon: "🏷", title: "Tu marca en cada clip", text: "Pon tu logo en la esquina que quieras." },
];

export function HomeView() {
  const { setTab } = useNav();
  return (
    <section className="kv-home" data-testid="view-inicio">
      <div className="kv-hero">
        <h1 className="kv-hero-title">
          <Wordmark />
        </h1>
        <p className="kv-hero-line">
          Graba cualquier directo y saca clips en menos de un segundo, en horizontal y en vertical 9:16 con subtítulos,
          listos para TikTok y YouTube Shorts mientras los demás siguen exportando.
        </p>
        <div className="kv-hero-actions">
          <button className="kv-button kv-button-primary" onClick={() => setTab("envivo")}>
            ● Empezar a grabar
          </button>
          <button className="kv-button" onClick={() => setTab("clips")}>
            Ver mis clips
          </button>
        </div>
      </div>
      <section className="kv-home-section">
        <p className="kv-eyebrow">Cómo funciona</p>
        <h2>Del directo a tu feed en tres pasos</h2>
        <ol className="kv-steps">
          {STEPS.map((s, i) => (
            <li key={s.title} className="kv-card">
              <span className="kv-step-number">{i + 1}</span>
              <h3>{s.title}</h3>
              <p>{s.text}</p>
            </li>
          ))}
        </ol>
      </section>
      <section className="kv-home-section">
        <p className="kv-eyebrow">Qué hace</p>
        <h2>Hecho para ser el más rápido</h2>
        <ul className="kv-features">
          {FEATURES.map((f) => (
            <li key={f.title} className="kv-card">
              <span className="kv-feature-icon" aria-hidden="true">
                {f.icon}
              </span>
              <h3>{f.title}</h3>
              <p>{f.text}</p>
            </li>
          ))}
        </ul>
      </section>
    </section>
  );
}
