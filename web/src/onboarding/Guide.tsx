import { useState, type ReactNode } from "react";
import { Modal } from "../app/Modal";
import { useProfile } from "../app/profile";
import { shortcutLabel } from "../lib/links";
import * as storage from "../lib/storage";

interface Step {
  icon: string;
  title: string;
  body: ReactNode;
}

/** The three-step guide, shown at start until it is finished or skipped, and from "Ver la guía de uso". */
export function Guide({ onClose }: { onClose(): void }) {
  const { shortcut } = useProfile();
  const [step, setStep] = useState(0);
  const steps: Step[] = [
    {
      icon: "🔗",
      title: "Pega el link de un directo",
      body: (
        <>
          Pega un link de Twitch, Kick o YouTube en un hueco para grabarlo y verlo. KESTRAVO guarda los últimos 10
          minutos. Guarda el canal con ☆ en «Mis canales» y enciende su círculo para que se grabe solo cuando salga en
          vivo.
        </>
      ),
    },
    {
      icon: "✂",
      title: "Saca el clip al instante",
      body: (
        <>
          Pulsa «Clip 30 s», o <kbd>{shortcutLabel(shortcut)}</kbd> desde cualquier otra aplicación. Los momentos con
          un grito, risas o un chat que explota también se clipean solos.
        </>
      ),
    },
    {
      icon: "📱",
      title: "Vertical y a publicar",
      body: (
        <>
          Cada clip aparece con «Crear vertical»: tu cámara arriba, el juego abajo y subtítulos palabra por palabra.
          Conecta YouTube y TikTok arriba y publica con un clic.
        </>
      ),
    },
  ];
  const finish = () => {
    storage.writeOnboarded();
    onClose();
  };
  const last = step === steps.length - 1;
  const current = steps[step];
  return (
    <Modal title={current.title} hint={`Paso ${step + 1} de 3`} testid="onboarding-dialog" onClose={finish}>
      <div className="kv-guide-icon" aria-hidden="true">
        {current.icon}
      </div>
      <p>{current.body}</p>
      <ol className="kv-dots" aria-hidden="true">
        {steps.map((s, i) => (
          <li key={s.title} className={i === step ? "kv-dot-on" : undefined} />
        ))}
      </ol>
      <div className="kv-dialog-actions">
        <button className="kv-link kv-guide-skip" onClick={finish}>
          Saltar guía
        </button>
        {step > 0 && (
          <button className="kv-button" onClick={() => setStep(step - 1)}>
            Atrás
          </button>
        )}
        {last ? (
          <button className="kv-button kv-button-primary" data-autofocus onClick={finish}>
            Empezar
          </button>
        ) : (
          <button className="kv-button kv-button-primary" data-autofocus onClick={() => setStep(step + 1)}>
            Siguiente
          </button>
        )}
      </div>
    </Modal>
  );
}
