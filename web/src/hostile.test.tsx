// Texts from outside the page (names, titles, suggestions, links, errors)
// reach the screens as text: markup in them is shown as it is and never
// becomes an element, and no outside value becomes an address.
import { describe, expect, it } from "vitest";
import { fireEvent, screen, within } from "@testing-library/react";
import { advance, clipInfo, renderApp, setUpPageTests } from "./test/render";
import { installBridge, type Handler } from "./test/bridge";
import { KEYS } from "./lib/storage";

setUpPageTests();

const EVIL = '<img src=x onerror="window.__kvHostile=1">';

type Bridge = ReturnType<typeof installBridge>;

async function firstCard(bridge: Bridge) {
  fireEvent.click(screen.getByTestId("tab-clips"));
  await bridge.emit("auto-clip", clipInfo("/c/a.mp4"));
  return within(within(screen.getByTestId("view-clips")).getAllByTestId("clip-card")[0]);
}

async function profileTab(tab: string) {
  fireEvent.click(screen.getByTestId("profile-button"));
  fireEvent.click(screen.getByTestId(`profile-tab-${tab}`));
  await advance(0);
}

const SETTINGS = {
  clipsDir: `/home/${EVIL}/Movies`,
  bufferMinutes: 10,
  bufferChoices: [5, 10, 20],
  shortcut: "F9",
  shortcutChoices: ["F9"],
  autostart: false,
  previewHeight: 720,
  previewChoices: [720],
};

const CASES: { name: string; handlers: Record<string, Handler>; open(bridge: Bridge): Promise<void>; value?: () => string }[] = [
  {
    name: "a client profile's name",
    handlers: { profiles_get: () => ({ active: "abcdefabcdef", list: [{ id: "abcdefabcdef", name: EVIL }], max: 10 }) },
    async open() {
      fireEvent.click(screen.getByTestId("tab-envivo"));
      fireEvent.click(screen.getByText(/👥/));
    },
  },
  {
    name: "a song's name",
    handlers: { music_get: () => ({ song: "/d/s.mp3", name: EVIL, songSecs: 60, volume: 30, auto: true }) },
    async open() {
      await profileTab("marca");
      fireEvent.click(screen.getByText("Cambiar"));
    },
  },
  {
    name: "the YouTube channel's name",
    handlers: { youtube_channel: () => EVIL },
    async open(bridge) {
      fireEvent.click((await firstCard(bridge)).getByText("YouTube"));
    },
  },
  {
    name: "the TikTok account's and creator's names and a privacy option",
    handlers: {
      tiktok_account: () => EVIL,
      tiktok_creator_info: () => ({
        creatorNickname: EVIL,
        privacyLevelOptions: [EVIL, "constructor"],
        commentDisabled: false,
        duetDisabled: false,
        stitchDisabled: false,
        maxVideoPostDurationSec: 600,
      }),
    },
    async open(bridge) {
      fireEvent.click((await firstCard(bridge)).getByText("TikTok"));
      await advance(0);
      fireEvent.click(screen.getByText("Publicar directo"));
    },
  },
  {
    name: "an AI suggestion",
    handlers: { youtube_channel: () => "c", suggest_copy: () => ({ title: EVIL, description: EVIL, hashtags: [EVIL] }) },
    async open(bridge) {
      fireEvent.click((await firstCard(bridge)).getByText("YouTube"));
      await advance(0);
      fireEvent.click(screen.getByText("✨ Sugerir con IA"));
    },
    value: () => (screen.getByTestId("yt-title") as HTMLInputElement).value,
  },
  {
    name: "a YouTube title in the statistics",
    handlers: { youtube_stats: () => [{ id: "v", title: EVIL, views: 1, likes: 0, comments: 0 }] },
    async open() {
      localStorage.setItem(KEYS.published, JSON.stringify([{ platform: "youtube", id: "v", title: "t", path: "/c/v.mp4", at: 1, profile: "" }]));
      fireEvent.click(screen.getByTestId("tab-panel"));
    },
  },
  {
    name: "the relay link and the executable's path",
    handlers: {
      settings_get: () => SETTINGS,
      mcp_status: () => ({ enabled: true, chatgpt: true, chatgptLink: `https://relay/${EVIL}`, claudeInstalled: false, claudeConnected: false, command: EVIL }),
    },
    open: () => profileTab("ajustes"),
  },
  {
    name: "an error text",
    handlers: {
      trim_clip: () => {
        throw EVIL;
      },
    },
    async open(bridge) {
      fireEvent.click((await firstCard(bridge)).getByText("✂ Recortar"));
      fireEvent.click(screen.getByText("Guardar recorte"));
    },
  },
];

describe("outside text", () => {
  it.each(CASES)("$name is shown as text", async (c) => {
    const bridge = installBridge(c.handlers);
    await renderApp();
    await c.open(bridge);
    await advance(0);
    if (c.value) expect(c.value()).toContain(EVIL);
    else expect(document.body.textContent).toContain(EVIL);
    expect(document.querySelectorAll('img[src="x"]')).toHaveLength(0);
    expect((window as { __kvHostile?: number }).__kvHostile).toBeUndefined();
    for (const a of Array.from(document.querySelectorAll("a[href]")))
      expect(a.getAttribute("href")).toBe("https://www.tiktok.com/legal/page/global/music-usage-confirmation/en");
  });
});
