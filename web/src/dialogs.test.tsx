// Every dialog of the page, opened the way a person opens it: a modal dialog
// named by its heading, focus inside, Tab kept inside, the page behind inert,
// Escape closing it (or ignored while it works) and focus back on the opener.
import { describe, expect, it } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { advance, clipInfo, renderApp, setUpPageTests, unnamedButtons, unnamedFields } from "./test/render";
import { deferred, installBridge, type Handler } from "./test/bridge";

setUpPageTests();

interface Case {
  name: string;
  testid: string;
  /** The dialog it opens over, which keeps the page behind inert when this one closes. */
  over?: string;
  handlers?: Record<string, Handler>;
  /** Opens the dialog; gives the element that opened it, if a person pressed one. */
  open(bridge: Bridge): Promise<HTMLElement | null>;
}

type Bridge = ReturnType<typeof installBridge>;

/** Two clips on the tab "Clips"; gives the newer one's card. */
async function clipsTab(bridge: Bridge) {
  fireEvent.click(screen.getByTestId("tab-clips"));
  await bridge.emit("auto-clip", clipInfo("/c/a.mp4"));
  await bridge.emit("auto-clip", clipInfo("/c/b.mp4"));
  return within(within(screen.getByTestId("view-clips")).getAllByTestId("clip-card")[0]);
}

async function press(el: HTMLElement) {
  el.focus();
  fireEvent.click(el);
  await advance(0);
  return el;
}

const CASES: Case[] = [
  {
    name: "past broadcast",
    testid: "vod-dialog",
    async open() {
      fireEvent.click(screen.getByTestId("tab-clips"));
      return press(screen.getByTestId("open-vod"));
    },
  },
  {
    name: "update",
    testid: "update-dialog",
    handlers: { update_check: () => ({ version: "0.4.0", current: "0.3.6", notes: null }) },
    async open() {
      await advance(1000);
      return null;
    },
  },
  {
    name: "Mi perfil",
    testid: "profile-dialog",
    handlers: { app_version: () => "0.3.6" },
    open: () => press(screen.getByTestId("profile-button")),
  },
  {
    name: "clients",
    testid: "clients-dialog",
    async open() {
      fireEvent.click(screen.getByTestId("tab-envivo"));
      return press(screen.getByText(/👥/));
    },
  },
  {
    name: "trim",
    testid: "trim-dialog",
    open: async (bridge) => press((await clipsTab(bridge)).getByText("✂ Recortar")),
  },
  {
    name: "brand, from a card without a logo",
    testid: "brand-dialog",
    open: async (bridge) => press((await clipsTab(bridge)).getByText("✦ Marca")),
  },
  {
    name: "music, from a card without a song",
    testid: "music-dialog",
    open: async (bridge) => press((await clipsTab(bridge)).getByText("🎵 Música")),
  },
  {
    name: "montage",
    testid: "montage-dialog",
    async open(bridge) {
      await clipsTab(bridge);
      return press(screen.getByText("🎬 Resumen"));
    },
  },
  {
    name: "vertical",
    testid: "vertical-dialog",
    open: async (bridge) => press((await clipsTab(bridge)).getByText("Más opciones")),
  },
  {
    name: "camera box, over the vertical dialog",
    testid: "camera-dialog",
    over: "vertical-dialog",
    async open(bridge) {
      await press((await clipsTab(bridge)).getByText("Más opciones"));
      return press(screen.getByText("Ajustar la cámara a mano"));
    },
  },
  {
    name: "YouTube",
    testid: "youtube-dialog",
    handlers: { youtube_channel: () => "Canal" },
    open: async (bridge) => press((await clipsTab(bridge)).getByText("YouTube")),
  },
  {
    name: "TikTok",
    testid: "tiktok-dialog",
    handlers: { tiktok_account: () => "cuenta", tiktok_creator_info: () => new Promise(() => {}) },
    open: async (bridge) => press((await clipsTab(bridge)).getByText("TikTok")),
  },
  {
    name: "turbo",
    testid: "turbo-dialog",
    async open() {
      fireEvent.click(screen.getByTestId("tab-envivo"));
      return press(screen.getByText("⚡ Turbo"));
    },
  },
  {
    name: "guide, opened from Mi perfil (which it replaces)",
    testid: "onboarding-dialog",
    async open() {
      const opener = await press(screen.getByTestId("profile-button"));
      fireEvent.click(screen.getByText("Ver la guía de uso"));
      await advance(0);
      return opener;
    },
  },
];

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea, a[href], summary, [tabindex]:not([tabindex="-1"])';

function keyDown(key: string, shiftKey = false) {
  fireEvent.keyDown(document.activeElement ?? window, { key, shiftKey });
}

describe("every dialog", () => {
  it.each(CASES)("$name is a modal dialog that keeps the focus and gives it back", async (c) => {
    const bridge = installBridge(c.handlers);
    await renderApp();
    const opener = await c.open(bridge);
    const dialog = screen.getByTestId(c.testid);

    expect(dialog.getAttribute("role")).toBe("dialog");
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    const label = document.getElementById(dialog.getAttribute("aria-labelledby") ?? "");
    expect(label?.tagName).toBe("H2");
    expect(label?.textContent).not.toBe("");
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(screen.getByTestId("topbar").closest("[inert]")).not.toBeNull();
    expect(screen.getByTestId("toast-region").closest("[inert]")).toBeNull();
    expect(unnamedButtons(dialog)).toEqual([]);
    expect(unnamedFields(dialog)).toEqual([]);

    const inside = Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE));
    const first = inside[0];
    const last = inside[inside.length - 1];
    last.focus();
    keyDown("Tab");
    expect(document.activeElement).toBe(first);
    keyDown("Tab", true);
    expect(document.activeElement).toBe(last);

    keyDown("Escape");
    await advance(0);
    expect(screen.queryByTestId(c.testid)).toBeNull();
    if (c.over) {
      expect(screen.getByTestId(c.over).closest("[inert]")).toBeNull();
      expect(screen.getByTestId("topbar").closest("[inert]")).not.toBeNull();
    } else {
      expect(screen.getByTestId("topbar").closest("[inert]")).toBeNull();
    }
    if (opener) expect(document.activeElement).toBe(opener);
  });

  it.each([
    ["trim", "trim_clip", "✂ Recortar", "Guardar recorte", "trim-dialog"],
    ["vertical", "make_vertical", "Más opciones", "Crear vertical", "vertical-dialog"],
    ["YouTube", "youtube_publish", "YouTube", "Publicar ahora", "youtube-dialog"],
    ["TikTok", "tiktok_post", "TikTok", "Enviar a TikTok", "tiktok-dialog"],
  ])("%s ignores Escape while it works", async (_, command, tool, action, testid) => {
    const work = deferred();
    const bridge = installBridge({
      [command]: () => work.promise,
      captions_model_ready: () => true,
      youtube_channel: () => "Canal",
      tiktok_account: () => "cuenta",
    });
    await renderApp();
    fireEvent.click((await clipsTab(bridge)).getByText(tool));
    await advance(0);
    fireEvent.click(screen.getByText(action));
    await advance(0);
    keyDown("Escape");
    await advance(0);
    expect(screen.queryByTestId(testid)).not.toBeNull();
    await act(async () => work.reject("No pude"));
    await advance(0);
    keyDown("Escape");
    await advance(0);
    expect(screen.queryByTestId(testid)).toBeNull();
  });

  it("stacks: the update dialog over the guide takes the keys until it closes", async () => {
    localStorage.removeItem("kestravo.onboarded");
    installBridge({ update_check: () => ({ version: "0.4.0", current: "0.3.6", notes: null }) });
    await renderApp();
    const guide = screen.getByTestId("onboarding-dialog");
    await advance(1000);
    const update = screen.getByTestId("update-dialog");
    expect(guide.closest("[inert]")).not.toBeNull();
    expect(update.contains(document.activeElement)).toBe(true);
    keyDown("Escape");
    await advance(0);
    expect(screen.queryByTestId("update-dialog")).toBeNull();
    expect(screen.getByTestId("onboarding-dialog").closest("[inert]")).toBeNull();
    expect(screen.getByTestId("topbar").closest("[inert]")).not.toBeNull();
    await act(async () => {
      fireEvent.click(within(screen.getByTestId("onboarding-dialog")).getByText("Saltar guía"));
    });
    expect(screen.getByTestId("topbar").closest("[inert]")).toBeNull();
  });
});
