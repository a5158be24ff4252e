import { describe, expect, it } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { advance, clipInfo, renderApp, setUpPageTests, streamInfo, toastText } from "./test/render";
import { deferred, installBridge } from "./test/bridge";
import { KEYS, readUsage } from "./lib/storage";

setUpPageTests();

// Cards of the tab "Clips" (the live page's tray, mounted but hidden, shows the same list).
const cards = () =>
  within(screen.getByTestId("view-clips"))
    .queryAllByTestId("clip-card")
    .map((c) => c.getAttribute("data-path"));
const unread = () => screen.queryByTestId("unread")?.textContent ?? "0";

describe("start-up", () => {
  it("reads the native state, sends the stored automatic-clips choice and polls the streams", async () => {
    localStorage.setItem(KEYS.autoClips, "off");
    const bridge = installBridge({ app_version: () => "0.3.6", settings_get: () => ({ shortcut: "F9" }) });
    await renderApp();
    for (const name of ["youtube_channel", "tiktok_account", "profiles_get", "brand_get", "music_get", "settings_get"])
      expect(bridge.callsOf(name).length, name).toBeGreaterThan(0);
    expect(bridge.callsOf("set_auto_clips").at(-1)).toEqual({ on: false });
    expect(localStorage.getItem(KEYS.autoClips)).toBe("off");
    const polls = bridge.callsOf("list_streams").length;
    await advance(3000);
    expect(bridge.callsOf("list_streams").length).toBe(polls + 3);
    fireEvent.click(screen.getByTestId("tab-envivo"));
    expect(screen.getByTestId("live-counter").textContent).toBe("0/5 en vivo · C o F9 clipea 30 s");
  });

  it("keeps its defaults when the start-up reads fail", async () => {
    const bridge = installBridge({
      settings_get: () => {
        throw "No pude leer los ajustes";
      },
      youtube_channel: () => {
        throw "x";
      },
    });
    await renderApp();
    expect(bridge.callsOf("set_auto_clips").at(-1)).toEqual({ on: true });
    expect(screen.getByTestId("account-youtube").textContent).toContain("Conectar");
    expect(toastText()).toBe("");
  });

  it.each([
    ["never finished", null, true],
    ["finished", "yes", false],
  ])("shows the guide at start only when it was never finished (%s)", async (_, stored, shown) => {
    if (stored === null) localStorage.removeItem(KEYS.onboarded);
    else localStorage.setItem(KEYS.onboarded, stored);
    installBridge();
    await renderApp();
    expect(screen.queryByTestId("onboarding-dialog") !== null).toBe(shown);
  });
});

describe("toasts", () => {
  it("shows only the last of two calls, for 3.5 s from its own call, in a polite status region", async () => {
    const bridge = installBridge();
    await renderApp();
    fireEvent.keyDown(window, { key: "c" });
    expect(toastText()).toBe("No hay ningún stream grabando todavía");
    expect(screen.getByTestId("toast").className).toContain("kv-toast-error");
    await advance(2000);
    await bridge.emit("auto-clip", clipInfo("/c/a.mp4", { trigger: "chat" }));
    expect(toastText()).toBe("El chat pidió un clip con !clip");
    expect(screen.getByTestId("toast").className).not.toContain("kv-toast-error");
    await advance(3000);
    expect(toastText()).toBe("El chat pidió un clip con !clip");
    await advance(500);
    expect(toastText()).toBe("");
    const region = screen.getByTestId("toast-region");
    expect(region.getAttribute("role")).toBe("status");
    expect(region.getAttribute("aria-live")).toBe("polite");
  });
});

describe("clips arriving from the native side", () => {
  it("counts automatic clips as unread outside the clip tabs, and not assistant clips", async () => {
    const bridge = installBridge();
    await renderApp();
    fireEvent.click(screen.getByTestId("tab-panel"));
    await bridge.emit("auto-clip", clipInfo("/c/1.mp4"));
    await bridge.emit("mcp-clip", clipInfo("/c/2.mp4"));
    await bridge.emit("auto-clip", clipInfo("/c/3.mp4", { trigger: "serie", part: 1 }));
    expect(unread()).toBe("2");
    expect(toastText()).toBe("Primer clip seguido listo; los demás llegan solos");
    const today = Object.values(readUsage())[0];
    expect(today.clips).toBe(2);
    fireEvent.click(screen.getByTestId("tab-envivo"));
    expect(unread()).toBe("0");
    await bridge.emit("auto-clip", clipInfo("/c/4.mp4"));
    expect(unread()).toBe("0");
    fireEvent.click(screen.getByTestId("tab-clips"));
    expect(cards()).toEqual(["/c/4.mp4", "/c/3.mp4", "/c/2.mp4", "/c/1.mp4"]);
  });

  it("adds one card per event under strict mode", async () => {
    const bridge = installBridge();
    await renderApp();
    fireEvent.click(screen.getByTestId("tab-clips"));
    await bridge.emit("auto-clip", clipInfo("/c/only.mp4"));
    expect(cards()).toEqual(["/c/only.mp4"]);
  });

  it("drops a subscription that is confirmed only after the page went away", async () => {
    const bridge = installBridge();
    const view = await renderApp();
    view.unmount();
    await bridge.emit("auto-clip", clipInfo("/c/late.mp4"));
    await bridge.emit("global-clip", null);
    expect(bridge.callsOf("create_clip")).toEqual([]);
  });

  it("ignores an assistant clip already listed and a vertical of an unknown clip", async () => {
    const bridge = installBridge();
    await renderApp();
    fireEvent.click(screen.getByTestId("tab-clips"));
    await bridge.emit("auto-clip", clipInfo("/c/a.mp4"));
    await bridge.emit("mcp-clip", clipInfo("/c/a.mp4"));
    const vertical = {
      path: "/c/a_9x16.mp4",
      thumbnail: null,
      captions: 3,
      transcribeMs: 500,
      renderMs: 1500,
      encoder: "libx264",
      framing: "face",
    };
    await bridge.emit("mcp-vertical", { source: "/c/zzz.mp4", vertical });
    expect(cards()).toEqual(["/c/a.mp4"]);
    await bridge.emit("mcp-vertical", { source: "/c/a.mp4", vertical });
    expect(cards()).toEqual(["/c/a.mp4"]);
    expect(within(screen.getByTestId("view-clips")).getByTestId("clip-partner").getAttribute("data-path")).toBe("/c/a_9x16.mp4");
    expect(toastText()).toBe("Vertical listo en 2.0 s · 3 subtítulos · siguiendo la cara");
    expect(Object.values(readUsage())[0].verticals).toBe(1);
  });

  it("renders outside text as text, never as markup", async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const bridge = installBridge({
      list_streams: () => [
        { id: 1, url: evil, bufferedSecs: 0, uptimeSecs: 0, alive: false, paused: true, chatLive: false, seriesSecs: null, seriesMade: 0 },
      ],
      resume_stream: () => {
        throw `<b>fallo</b> ${evil}`;
      },
    });
    await renderApp();
    fireEvent.click(screen.getByTestId("tab-clips"));
    await bridge.emit("auto-clip", clipInfo('/c/"><img src=x onerror=alert(1)>.mp4', { url: evil }));
    const card = within(screen.getByTestId("view-clips")).getByTestId("clip-card");
    expect(within(card).getByTestId("clip-info").getAttribute("title")).toBe(evil);
    // The one picture is the card's still, its address built from the path.
    const pictures = () => [...document.querySelectorAll("img")].map((img) => img.getAttribute("src"));
    const still = "http://127.0.0.1:5555/tok/c/%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E.jpg";
    expect(pictures()).toEqual([still]);
    fireEvent.click(screen.getByTestId("tab-envivo"));
    expect(screen.getByTestId("slot-0").textContent).toContain(evil);
    fireEvent.click(within(screen.getByTestId("slot-0")).getByText("Seguir grabando"));
    await advance(0);
    expect(toastText()).toBe(`<b>fallo</b> ${evil}`);
    expect(screen.getByTestId("toast-region").querySelector("b")).toBeNull();
    expect(pictures()).toEqual([still]);
    fireEvent.click(screen.getByTestId("tab-clips"));
    fireEvent.click(within(screen.getByTestId("view-clips")).getByTestId("clip-play"));
    const video = within(screen.getByTestId("view-clips")).getByTestId("clip-video") as HTMLVideoElement;
    expect(video.getAttribute("src")).toBe("http://127.0.0.1:5555/tok/c/%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E.mp4");
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });
});

describe("update checks", () => {
  const offer = { version: "0.4.0", current: "0.3.6", notes: "Notas <i>nuevas</i>" };

  it("opens the dialog from the first check and spaces later checks by 15 minutes", async () => {
    const bridge = installBridge({ update_check: () => offer });
    await renderApp();
    expect(bridge.callsOf("update_check")).toHaveLength(0);
    await advance(1000);
    expect(bridge.callsOf("update_check")).toHaveLength(1);
    const dialog = screen.getByTestId("update-dialog");
    expect(dialog.textContent).toContain("Tienes la v0.3.6 · nueva v0.4.0");
    expect(dialog.textContent).toContain("Notas <i>nuevas</i>");
    fireEvent.click(within(dialog).getByText("Más tarde"));
    await advance(10 * 60_000);
    window.dispatchEvent(new Event("focus"));
    await advance(0);
    expect(bridge.callsOf("update_check")).toHaveLength(1);
    await advance(6 * 60_000);
    window.dispatchEvent(new Event("focus"));
    await advance(0);
    expect(bridge.callsOf("update_check")).toHaveLength(2);
    expect(screen.queryByTestId("update-dialog")).toBeNull();
    expect(screen.getByTestId("update-bar").textContent).toContain(
      "Nueva versión v0.4.0 lista. Se instala en segundos y conservas tus ajustes.",
    );
    fireEvent.click(screen.getByText("Luego"));
    expect(screen.queryByTestId("update-bar")).toBeNull();
    expect(screen.getByLabelText("Hay una actualización")).toBeTruthy();
  });

  it("shows the install progress and returns to the offer when the install fails", async () => {
    const install = deferred();
    const bridge = installBridge({ update_check: () => offer, update_install: () => install.promise });
    await renderApp();
    await advance(1000);
    fireEvent.click(within(screen.getByTestId("update-dialog")).getByText("Actualizar ahora"));
    await advance(0);
    expect(screen.queryByTestId("update-dialog")).toBeNull();
    await bridge.emit("update-progress", [250, 1000]);
    expect(screen.getByTestId("update-bar").textContent).toContain("Actualizando a v0.4.0… 25% · la app se reinicia sola");
    await bridge.emit("update-progress", [300, null]);
    expect(screen.getByTestId("update-bar").textContent).toContain("25%");
    await act(async () => install.reject("No pude instalar la actualización: firma no válida"));
    await advance(0);
    expect(toastText()).toBe("No pude instalar la actualización: firma no válida");
    expect(screen.getByTestId("update-bar").textContent).toContain("Nueva versión v0.4.0 lista.");
    await bridge.emit("update-progress", [900, 1000]);
    expect(screen.getByTestId("update-bar").textContent).not.toContain("90%");
  });
});

describe("account buttons", () => {
  it.each([
    ["Inicio de sesión cancelado", "Conexión con YouTube cancelada", false],
    ["No pude abrir el navegador: x", "No pude abrir el navegador: x", true],
  ])("a failed YouTube sign-in (%s)", async (error, shown, isError) => {
    const wait = deferred<string>();
    const bridge = installBridge({ youtube_connect: () => wait.promise, cancel_sign_in: () => null });
    await renderApp();
    fireEvent.click(screen.getByTestId("account-youtube"));
    await advance(0);
    expect(toastText()).toBe("Abre el navegador y autoriza tu canal de YouTube");
    const button = screen.getByTestId("account-youtube");
    expect(button.textContent).toContain("Esperando… ✕");
    fireEvent.click(button);
    await advance(0);
    expect(bridge.callsOf("cancel_sign_in")).toHaveLength(1);
    await act(async () => wait.reject(error));
    await advance(0);
    expect(toastText()).toBe(shown);
    expect(screen.getByTestId("toast").className.includes("kv-toast-error")).toBe(isError);
    expect(screen.getByTestId("account-youtube").textContent).toContain("Conectar");
  });

  it("connects TikTok and disconnects it with one press", async () => {
    const bridge = installBridge({ tiktok_connect: () => "Mi Cuenta", tiktok_disconnect: () => null });
    await renderApp();
    fireEvent.click(screen.getByTestId("account-tiktok"));
    await advance(0);
    expect(toastText()).toBe("TikTok conectado: Mi Cuenta");
    const button = screen.getByTestId("account-tiktok");
    expect(button.getAttribute("title")).toBe("TikTok conectado: Mi Cuenta. Pulsa para desconectar");
    fireEvent.click(button);
    await advance(0);
    expect(bridge.callsOf("tiktok_disconnect")).toHaveLength(1);
    expect(screen.getByTestId("account-tiktok").textContent).toContain("Conectar");
  });
});

describe("rendering", () => {
  it("renders nothing when a poll brings the same stream list", async () => {
    // Each reply is a new array of new records, as the bridge's JSON makes them.
    const state = { streams: [streamInfo(1), streamInfo(2, { alive: false, paused: true })] };
    const bridge = installBridge({ list_streams: () => state.streams });
    let commits = 0;
    await renderApp({ onCommit: () => commits++ });
    fireEvent.click(screen.getByTestId("tab-envivo"));
    await bridge.emitAll("mcp-clip", [clipInfo("/c/a.mp4"), clipInfo("/c/b.mp4")]);
    expect(within(screen.getByTestId("tray")).getAllByTestId("clip-card")).toHaveLength(2);
    await advance(2000);
    commits = 0;
    await advance(5000);
    expect(bridge.callsOf("list_streams").length).toBeGreaterThan(5);
    expect(commits).toBe(0);
    // The counter does count: a changed poll renders.
    state.streams = [streamInfo(1, { bufferedSecs: 43 }), state.streams[1]];
    await advance(1000);
    expect(commits).toBeGreaterThan(0);
  });
});
