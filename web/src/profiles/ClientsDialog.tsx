import { useEffect, useRef, useState } from "react";
import { invoke } from "../native";
import { ErrorLine, Modal } from "../app/Modal";
import { useProfile } from "../app/profile";
import { useNotify } from "../app/toasts";
import { useAction } from "../app/useAction";
import { cutChars } from "../lib/text";
import type { Profile, ProfilesView } from "../lib/types";
import { avatarOf } from "./text";

const NAME_MAX = 40;
const OWN: Profile = { id: "", name: "Mi canal" };

/** "👥 Clientes": switch, add, rename and remove client profiles. */
export function ClientsDialog({ onClose }: { onClose(): void }) {
  const notify = useNotify();
  const profile = useProfile();
  const view: ProfilesView = profile.profiles ?? { active: "", list: [], max: 10 };
  const { working, error, run } = useAction();
  const [armed, setArmed] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  // The client last renamed: its "Renombrar" gets the focus back when the form closes.
  const renamed = useRef<string | null>(null);
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => {
    if (renaming !== null || renamed.current === null) return;
    const id = renamed.current;
    [...(list.current?.querySelectorAll<HTMLElement>("[data-rename]") ?? [])].find((b) => b.dataset.rename === id)?.focus();
    renamed.current = null;
  }, [renaming]);
  const [newName, setNewName] = useState("");
  const clients = view.list.filter((p) => p.id !== "");
  const full = clients.length >= view.max - 1;

  /** Runs a profile command; its reply becomes the page's profiles. True on success. */
  const change = async (command: () => Promise<ProfilesView>) =>
    (await run(async () => {
      profile.setProfiles(await command());
      return true;
    })) === true;

  const switchTo = async (p: Profile) => {
    if (await change(() => invoke("profile_switch", { id: p.id }))) {
      await profile.reloadProfileState();
      notify(`Ahora trabajas para ${p.id === "" ? "tu canal" : p.name}: sus cuentas, su marca y su carpeta`);
    }
  };

  const remove = (id: string) => {
    if (armed !== id) {
      setArmed(id);
      return;
    }
    setArmed(null);
    void change(() => invoke("profile_remove", { id }));
  };

  const row = (p: Profile) => {
    const active = p.id === view.active;
    const own = p.id === "";
    if (renaming?.id === p.id) {
      return (
        <li key={p.id} className="kv-client" data-testid="client">
          <RenameForm
            name={renaming.name}
            working={working}
            onChange={(name) => setRenaming({ id: p.id, name })}
            onSave={() =>
              void change(() => invoke("profile_rename", { id: p.id, name: renaming.name })).then(
                (ok) => ok && setRenaming(null),
              )
            }
          />
        </li>
      );
    }
    return (
      <li key={p.id} className={active ? "kv-client kv-client-active" : "kv-client"} data-testid="client">
        <button
          className="kv-client-pick"
          aria-current={active ? "true" : undefined}
          disabled={working}
          onClick={() => !active && void switchTo(p)}
        >
          <span className="kv-avatar" aria-hidden="true">
            {own ? "★" : avatarOf(p.name)}
          </span>
          <span className="kv-client-name">{p.name}</span>
          {active && <span className="kv-state-pill">Activo</span>}
        </button>
        {!own && (
          <>
            <button
              className="kv-tool"
              data-rename={p.id}
              onClick={() => {
                renamed.current = p.id;
                setRenaming({ id: p.id, name: p.name });
              }}
            >
              Renombrar
            </button>
            <button
              className={armed === p.id ? "kv-tool kv-tool-armed" : "kv-tool"}
              disabled={active || working}
              title={active ? "Cambia a otro perfil para quitarlo" : "Quita sus cuentas y su marca; sus clips se quedan en su carpeta"}
              onClick={() => remove(p.id)}
            >
              {armed === p.id ? "¿Quitar? Pulsa otra vez" : "Quitar"}
            </button>
          </>
        )}
      </li>
    );
  };

  return (
    <Modal title="👥 Clientes" hint={`${clients.length} de ${view.max - 1}`} testid="clients-dialog" onClose={onClose}>
      <p className="kv-muted">
        Cada cliente tiene sus cuentas de YouTube y TikTok, su logo y estilo, y su carpeta de clips (KESTRAVO/Clientes).
        Cambia de cliente y todo lo que hagas va a sus cuentas.
      </p>
      <ul className="kv-clients" ref={list}>
        {[OWN, ...clients].map(row)}
      </ul>
      <form
        className="kv-row"
        onSubmit={(e) => {
          e.preventDefault();
          if (working || newName.trim() === "" || full) return;
          void change(() => invoke("profile_add", { name: newName })).then((ok) => ok && setNewName(""));
        }}
      >
        <input
          className="kv-input"
          placeholder="Nombre del cliente nuevo"
          aria-label="Nombre del cliente nuevo"
          data-testid="client-name"
          value={newName}
          onChange={(e) => setNewName(cutChars(e.target.value, NAME_MAX))}
        />
        <button
          type="submit"
          className="kv-button kv-button-primary"
          disabled={working || newName.trim() === "" || full}
        >
          Añadir cliente
        </button>
      </form>
      <ErrorLine text={error} />
      <div className="kv-dialog-actions">
        <button className="kv-button" onClick={onClose}>
          Cerrar
        </button>
      </div>
    </Modal>
  );
}

/** A client's row while it is renamed: the name field, which takes the focus, and "Guardar". */
function RenameForm(props: { name: string; working: boolean; onChange(name: string): void; onSave(): void }) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <form
      className="kv-row"
      onSubmit={(e) => {
        e.preventDefault();
        props.onSave();
      }}
    >
      <input
        ref={field}
        className="kv-input"
        aria-label="Nombre del cliente"
        value={props.name}
        onChange={(e) => props.onChange(cutChars(e.target.value, NAME_MAX))}
      />
      <button type="submit" className="kv-button kv-button-primary" disabled={props.working}>
        Guardar
      </button>
    </form>
  );
}
