import { describe, expect, it } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { advance, renderApp, setUpPageTests, toastText } from "../test/render";
import { deferred, installBridge } from "../test/bridge";
import { KEYS } from "../lib/storage";
import type { ConnectorStatus, ProfilesView, SettingsView } from "../lib/types";
import { assistantCommandLine, avatarOf, folderLabel } from "./text";

setUpPageTests();

const SETTINGS: SettingsView = {
  clipsDir: "/home/ana/Movies/KESTRAVO",
  bufferMinutes: 10,
  bufferChoices: [5, 10, 20],
  shortcut: "Control+Alt+KeyC",
  shortcutChoices: ["Control+Alt+KeyC", "Control+Shift+KeyC", "F8", "F9", "F10"],
  autostart: false,
  previewHeight: 720,
  previewChoices: [480, 720, 1080],
};

const STATUS: ConnectorStatus = {
  enabled: false,
  chatgpt: false,
  chatgptLink: null,
  claudeInstalled: true,
  claudeConnected: false,
  command: "/opt/kestravo/kestravo",
};

const dialog = () => within(screen.getByTestId("profile-dialog"));

async function openProfile(tab?: string) {
  fireEvent.click(screen.getByTestId("profile-button"));
  await advance(0);
  if (tab) {
    fireEvent.click(screen.getByTestId(`profile-tab-${tab}`));
    await advance(0);
  }
}

describe("texts built from outside values", () => {
  it.each([
    ["/opt/kestravo/kestravo", `claude mcp add kestravo -- "/opt/kestravo/kestravo" --mcp-stdio`],
    ["/home/ana/Mis Apps/kestravo", `claude mcp add kestravo -- "/home/ana/Mis Apps/kestravo" --mcp-stdio`],
    ["/home/a$(rm -rf ~)/kestravo", `claude mcp add kestravo -- '/home/a$(rm -rf ~)/kestravo' --mcp-stdio`],
    ["/home/`id`/k", `claude mcp add kestravo -- '/home/\`id\`/k' --mcp-stdio`],
    ['/home/a"b/k', `claude mcp add kestravo -- '/home/a"b/k' --mcp-stdio`],
    ["/home/a\\b/k", `claude mcp add kestravo -- '/home/a\\b/k' --mcp-stdio`],
    ["/home/hola!/k", `claude mcp add kestravo -- '/home/hola!/k' --mcp-stdio`],
    ["/home/o'neil$/k", `claude mcp add kestravo -- '/home/o'\\''neil$/k' --mcp-stdio`],
  ])("the command line for %s", (path, line) => {
    expect(assistantCommandLine(path)).toBe(line);
  });

  it.each([
    ["ana", "A"],
    ["ñandú", "Ñ"],
    ["😀 Risas", "😀"],
    ["  beto", "B"],
  ])("the avatar of %s is %s", (name, avatar) => {
    expect(avatarOf(name)).toBe(avatar);
  });

  it.each([
    ["/home/ana/Movies/KESTRAVO", "Movies/KESTRAVO"],
    ["/home/ana/Movies/KESTRAVO/", "Movies/KESTRAVO"],
    ["/clips", "clips"],
  ])("the clips folder %s reads %s", (path, label) => {
    expect(folderLabel(path)).toBe(label);
  });
});

describe("Mi perfil", () => {
  it("shows the version and checks for updates: nothing, then a failure, then a new version to install", async () => {
    const answers: (() => unknown)[] = [
      () => null,
      () => {
        throw "No pude buscar actualizaciones: sin red";
      },
      () => ({ version: "0.4.0", current: "0.3.6", notes: null }),
    ];
    const check = deferred();
    let first = true;
    const bridge = installBridge({
      app_version: () => "0.3.6",
      update_check: () => {
        if (first) {
          first = false;
          return check.promise;
        }
        return answers.shift()!();
      },
      update_install: () => new Promise(() => {}),
    });
    await renderApp();
    await openProfile();
    expect(dialog().getByTestId("app-version").textContent).toBe("KESTRAVO v0.3.6");
    const button = dialog().getByTestId("update-check");
    fireEvent.click(button);
    await advance(0);
    expect(button.textContent).toBe("Buscando…");
    expect((button as HTMLButtonElement).disabled).toBe(true);
    await act(async () => check.resolve(null));
    await advance(0);
    expect(button.textContent).toBe("Estás al día ✓");
    // The first automatic check (1 s after start) was this one; nothing else opened.
    await advance(1000);
    fireEvent.click(button);
    await advance(0);
    expect(dialog().getByRole("alert").textContent).toBe("No pude buscar actualizaciones: sin red");
    expect(button.textContent).toBe("Buscar actualizaciones");
    fireEvent.click(button);
    await advance(0);
    expect(button.textContent).toBe("Actualizar a v0.4.0");
    fireEvent.click(button);
    await advance(0);
    expect(bridge.callsOf("update_install")).toHaveLength(1);
    expect(screen.queryByTestId("profile-dialog")).toBeNull();
    expect(screen.getByTestId("update-bar").textContent).toContain("Actualizando a v0.4.0… 0%");
  });

  it("replaces the settings with each reply and the page's shortcut with its shortcut; a refusal is the red line", async () => {
    let view = { ...SETTINGS };
    const bridge = installBridge({
      settings_get: () => view,
      settings_set_buffer: ({ minutes }) => (view = { ...view, bufferMinutes: minutes as number }),
      settings_set_shortcut: ({ shortcut }) => {
        if (shortcut === "F8") throw "Ese atajo ya lo usa otro programa. Elige otro.";
        return (view = { ...view, shortcut: shortcut as string });
      },
      settings_set_preview: ({ height }) => (view = { ...view, previewHeight: height as number }),
      mcp_status: () => {
        throw "x";
      },
    });
    await renderApp();
    await openProfile("ajustes");
    const settings = within(dialog().getByTestId("settings"));
    expect(settings.getByTestId("clips-dir").textContent).toBe("Movies/KESTRAVO");
    expect(settings.getByTestId("clips-dir").getAttribute("title")).toBe("/home/ana/Movies/KESTRAVO");
    expect(settings.getByText("Alta 720p").getAttribute("aria-pressed")).toBe("true");

    fireEvent.click(settings.getByText("20 min"));
    await advance(0);
    expect(bridge.callsOf("settings_set_buffer")).toEqual([{ minutes: 20 }]);
    expect(settings.getByText("20 min").getAttribute("aria-pressed")).toBe("true");
    expect(settings.getByText("10 min").getAttribute("aria-pressed")).toBe("false");

    fireEvent.click(settings.getByText("F9"));
    await advance(0);
    expect(settings.getByText("F9").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(settings.getByText("F8"));
    await advance(0);
    expect(dialog().getByRole("alert").textContent).toBe("Ese atajo ya lo usa otro programa. Elige otro.");
    expect(settings.getByText("F9").getAttribute("aria-pressed")).toBe("true");
    // A later success clears the line.
    fireEvent.click(settings.getByText("Máxima 1080p"));
    await advance(0);
    expect(dialog().queryByRole("alert")).toBeNull();
    // The connectors stay hidden when their status cannot be read.
    expect(dialog().queryByTestId("connectors")).toBeNull();
    fireEvent.click(dialog().getByText("Cerrar"));
    fireEvent.click(screen.getByTestId("tab-envivo"));
    expect(screen.getByTestId("live-counter").textContent).toContain("C o F9 clipea 30 s");
  });

  it("stores the emojis switch at once", async () => {
    installBridge({ settings_get: () => SETTINGS, mcp_status: () => STATUS });
    await renderApp();
    await openProfile("ajustes");
    const emojis = dialog().getByRole("switch", { name: /Emojis automáticos/ }) as HTMLInputElement;
    expect(emojis.checked).toBe(true);
    fireEvent.click(emojis);
    expect(localStorage.getItem(KEYS.emojis)).toBe("off");
  });

  it("describes the brand and the music on its last tab", async () => {
    installBridge({
      brand_get: () => ({ logo: "/d/logo.png", corner: "top-right", logoHeight: 0.08, captionStyle: "classic", logoOnVertical: true }),
    });
    await renderApp();
    await openProfile("marca");
    expect(dialog().getByText("Logo puesto · estilo de subtítulos elegido")).toBeTruthy();
    expect(dialog().getByText("Una canción suave debajo de tus clips")).toBeTruthy();
  });
});

describe("AI connectors", () => {
  it("connects Claude, disabling every button while it runs, and shows the note", async () => {
    const claude = deferred<ConnectorStatus>();
    installBridge({ settings_get: () => SETTINGS, mcp_status: () => STATUS, mcp_claude: () => claude.promise });
    await renderApp();
    await openProfile("ajustes");
    const panel = within(dialog().getByTestId("connectors"));
    fireEvent.click(panel.getByText("Conectar"));
    await advance(0);
    expect(panel.getByText("Conectando…")).toBeTruthy();
    expect((panel.getByText("Activar") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => claude.resolve({ ...STATUS, enabled: true, claudeConnected: true }));
    await advance(0);
    expect(panel.getByText("Desconectar")).toBeTruthy();
    expect(within(panel.getByTestId("connector-claude")).getByText("Conectado")).toBeTruthy();
    expect(panel.getByRole("status").textContent).toBe(
      "¡Conectado! Cierra y vuelve a abrir Claude, y pídele: «saca un clip de mi directo»",
    );
    expect((panel.getByText("Activar") as HTMLButtonElement).disabled).toBe(false);
  });

  it("makes a new ChatGPT link, copies it for 1.8 s, and shows a refusal as a red note", async () => {
    const on = { ...STATUS, chatgpt: true, chatgptLink: "https://relay.example/mcp/AAA" };
    let refuse = false;
    const bridge = installBridge({
      settings_get: () => SETTINGS,
      mcp_status: () => on,
      mcp_chatgpt: ({ on: enable, newLink }) => {
        if (refuse) throw "Esta versión de KESTRAVO no trae el servidor del conector";
        return enable ? { ...on, chatgptLink: newLink ? "https://relay.example/mcp/BBB" : on.chatgptLink } : STATUS;
      },
    });
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (t: string) => void copied.push(t) },
    });
    await renderApp();
    await openProfile("ajustes");
    const panel = within(dialog().getByTestId("connectors"));
    expect(panel.getByTestId("chatgpt-link").textContent).toBe("https://relay.example/mcp/AAA");
    fireEvent.click(panel.getByText("Link nuevo"));
    await advance(0);
    expect(bridge.callsOf("mcp_chatgpt")).toEqual([{ on: true, newLink: true }]);
    expect(panel.getByTestId("chatgpt-link").textContent).toBe("https://relay.example/mcp/BBB");
    expect(panel.getByRole("status").textContent).toBe("Link nuevo: el anterior ya no funciona. Pégalo otra vez en ChatGPT");

    fireEvent.click(panel.getByText("Copiar link"));
    await advance(0);
    expect(copied).toEqual(["https://relay.example/mcp/BBB"]);
    expect(panel.getByText("✓ Copiado")).toBeTruthy();
    await advance(1799);
    expect(panel.getByText("✓ Copiado")).toBeTruthy();
    await advance(1);
    expect(panel.getByText("Copiar link")).toBeTruthy();

    refuse = true;
    fireEvent.click(panel.getByText("Apagar"));
    await advance(0);
    expect(panel.getByRole("alert").textContent).toBe("Esta versión de KESTRAVO no trae el servidor del conector");
    expect(panel.getByTestId("chatgpt-link")).toBeTruthy();
  });

  it("asks for the status once per opening, not at every return to the tab", async () => {
    const bridge = installBridge({ settings_get: () => SETTINGS, mcp_status: () => STATUS });
    await renderApp();
    await openProfile("ajustes");
    fireEvent.click(screen.getByTestId("profile-tab-cuenta"));
    fireEvent.click(screen.getByTestId("profile-tab-ajustes"));
    await advance(0);
    expect(bridge.callsOf("mcp_status")).toHaveLength(1);
    expect(dialog().getByTestId("assistant-command").textContent).toBe(
      `claude mcp add kestravo -- "/opt/kestravo/kestravo" --mcp-stdio`,
    );
  });
});

describe("clients", () => {
  const view = (n: number, active = ""): ProfilesView => ({
    active,
    list: Array.from({ length: n }, (_, i) => ({ id: `00000000000${i}`, name: `Cliente ${i}` })),
    max: 10,
  });

  async function openClients() {
    fireEvent.click(screen.getByTestId("tab-envivo"));
    fireEvent.click(screen.getByText(/👥/));
    await advance(0);
    return within(screen.getByTestId("clients-dialog"));
  }

  it("counts the clients and disables adding a tenth profile", async () => {
    installBridge({ profiles_get: () => view(9) });
    await renderApp();
    const d = await openClients();
    expect(screen.getByTestId("clients-dialog").textContent).toContain("9 de 9");
    fireEvent.change(d.getByTestId("client-name"), { target: { value: "Otro" } });
    expect((d.getByText("Añadir cliente") as HTMLButtonElement).disabled).toBe(true);
  });

  it("arms one removal at a time and removes on the second press, whatever the outcome", async () => {
    const bridge = installBridge({
      profiles_get: () => view(3),
      profile_remove: () => {
        throw "No pude quitar el perfil";
      },
    });
    await renderApp();
    const d = await openClients();
    const rows = () => d.getAllByTestId("client");
    const quitar = (i: number) => within(rows()[i]).getAllByRole("button").at(-1)!;
    fireEvent.click(quitar(1));
    expect(quitar(1).textContent).toBe("¿Quitar? Pulsa otra vez");
    fireEvent.click(quitar(2));
    expect(quitar(1).textContent).toBe("Quitar");
    expect(quitar(2).textContent).toBe("¿Quitar? Pulsa otra vez");
    fireEvent.click(quitar(2));
    await advance(0);
    expect(bridge.callsOf("profile_remove")).toEqual([{ id: "000000000001" }]);
    expect(quitar(2).textContent).toBe("Quitar");
    expect(d.getByRole("alert").textContent).toBe("No pude quitar el perfil");
  });

  it("switches profile: the toast, the active pill, and the accounts, brand and music of the new profile", async () => {
    let active = "";
    const bridge = installBridge({
      profiles_get: () => view(2, active),
      profile_switch: ({ id }) => view(2, (active = id as string)),
      youtube_channel: () => (active ? "Canal de Ana" : null),
      tiktok_account: () => {
        if (active) throw "No pude leer la cuenta";
        return "yo";
      },
    });
    await renderApp();
    expect(screen.getByTestId("account-tiktok").textContent).toContain("yo");
    const d = await openClients();
    const before = { brand: bridge.callsOf("brand_get").length, music: bridge.callsOf("music_get").length };
    fireEvent.click(within(d.getAllByTestId("client")[2]).getByText("Cliente 1"));
    await advance(0);
    expect(bridge.callsOf("profile_switch")).toEqual([{ id: "000000000001" }]);
    expect(toastText()).toBe("Ahora trabajas para Cliente 1: sus cuentas, su marca y su carpeta");
    expect(within(d.getAllByTestId("client")[2]).getByText("Activo")).toBeTruthy();
    expect(screen.getByTestId("account-youtube").textContent).toContain("Canal de Ana");
    expect(screen.getByTestId("account-tiktok").textContent).toContain("Conectar");
    expect(bridge.callsOf("brand_get").length).toBe(before.brand + 1);
    expect(bridge.callsOf("music_get").length).toBe(before.music + 1);

    fireEvent.click(within(d.getAllByTestId("client")[0]).getByText("Mi canal"));
    await advance(0);
    expect(toastText()).toBe("Ahora trabajas para tu canal: sus cuentas, su marca y su carpeta");
  });

  it("adds and renames a client; the add field empties only on success", async () => {
    let list = view(1);
    const bridge = installBridge({
      profiles_get: () => list,
      profile_add: ({ name }) => {
        if (name === "Ana") throw "Ya tienes un cliente con ese nombre";
        return (list = { ...list, list: [...list.list, { id: "abcdefabcdef", name: name as string }] });
      },
      profile_rename: ({ id, name }) => (list = { ...list, list: list.list.map((p) => (p.id === id ? { ...p, name: name as string } : p)) }),
    });
    await renderApp();
    const d = await openClients();
    const field = d.getByTestId("client-name") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "Ana" } });
    fireEvent.click(d.getByText("Añadir cliente"));
    await advance(0);
    expect(d.getByRole("alert").textContent).toBe("Ya tienes un cliente con ese nombre");
    expect(field.value).toBe("Ana");
    fireEvent.change(field, { target: { value: "Beto".padEnd(60, "!") } });
    expect(field.value).toHaveLength(40);
    fireEvent.change(field, { target: { value: "Beto" } });
    fireEvent.click(d.getByText("Añadir cliente"));
    await advance(0);
    expect(bridge.callsOf("profile_add").at(-1)).toEqual({ name: "Beto" });
    expect(field.value).toBe("");
    expect(d.getAllByTestId("client").map((r) => r.querySelector(".kv-avatar")?.textContent)).toEqual(["★", "C", "B"]);

    // The keyboard stays on the row: the name field takes the focus, and
    // "Renombrar" gets it back when the form closes.
    const renameButton = within(d.getAllByTestId("client")[2]).getByText("Renombrar");
    renameButton.focus();
    fireEvent.click(renameButton);
    const rename = d.getByLabelText("Nombre del cliente");
    expect(document.activeElement).toBe(rename);
    fireEvent.change(rename, { target: { value: "Beatriz" } });
    fireEvent.click(d.getByText("Guardar"));
    await advance(0);
    expect(bridge.callsOf("profile_rename")).toEqual([{ id: "abcdefabcdef", name: "Beatriz" }]);
    expect(d.queryByLabelText("Nombre del cliente")).toBeNull();
    expect(d.getByText("Beatriz")).toBeTruthy();
    expect(document.activeElement).toBe(within(d.getAllByTestId("client")[2]).getByText("Renombrar"));
  });
});

describe("guide", () => {
  it("walks three steps; finishing stores the flag", async () => {
    localStorage.removeItem(KEYS.onboarded);
    installBridge({ settings_get: () => ({ ...SETTINGS, shortcut: "F9" }) });
    await renderApp();
    const guide = () => within(screen.getByTestId("onboarding-dialog"));
    expect(guide().getByText("Paso 1 de 3")).toBeTruthy();
    expect(guide().queryByText("Atrás")).toBeNull();
    fireEvent.click(guide().getByText("Siguiente"));
    expect(guide().getByText("Paso 2 de 3")).toBeTruthy();
    expect(screen.getByTestId("onboarding-dialog").textContent).toContain("F9");
    fireEvent.click(guide().getByText("Atrás"));
    expect(guide().getByText("Paso 1 de 3")).toBeTruthy();
    fireEvent.click(guide().getByText("Siguiente"));
    fireEvent.click(guide().getByText("Siguiente"));
    expect(guide().getByText("Vertical y a publicar")).toBeTruthy();
    expect(localStorage.getItem(KEYS.onboarded)).toBeNull();
    fireEvent.click(guide().getByText("Empezar"));
    expect(screen.queryByTestId("onboarding-dialog")).toBeNull();
    expect(localStorage.getItem(KEYS.onboarded)).toBe("yes");
  });

  it("is finished by Escape too", async () => {
    localStorage.removeItem(KEYS.onboarded);
    installBridge();
    await renderApp();
    fireEvent.keyDown(window, { key: "Escape" });
    await advance(0);
    expect(screen.queryByTestId("onboarding-dialog")).toBeNull();
    expect(localStorage.getItem(KEYS.onboarded)).toBe("yes");
  });
});
