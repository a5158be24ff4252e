// Publishing without the user at the keyboard: the turbo queue and rescue titles.
import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { advance, clipInfo, renderApp, setUpPageTests, toastText } from "../test/render";
import { deferred, installBridge, type Handler } from "../test/bridge";
import { KEYS } from "../lib/storage";
import type { VerticalResult } from "../lib/types";

setUpPageTests();

const HIGHLIGHT = { score: 9, loudDb: 7, chatRatio: 0, hype: 0 };
const verticalOf = (path: string): VerticalResult => ({
  path: path.replace(".mp4", "_9x16.mp4"),
  thumbnail: null,
  captions: 4,
  transcribeMs: 300,
  renderMs: 1700,
  encoder: "libx264",
  framing: "facecam",
});
const statusOf = (path: string) =>
  within(screen.getByTestId("view-clips"))
    .getAllByTestId("clip-card")
    .find((c) => c.getAttribute("data-path") === path)!
    .querySelector(".kv-turbo-status")?.textContent;

async function turboPage(handlers: Record<string, Handler>, turbo = { on: true, tiktok: true, youtube: false }) {
  localStorage.setItem(KEYS.turbo, JSON.stringify(turbo));
  const bridge = installBridge({
    tiktok_account: () => "ana",
    youtube_channel: () => "Mi Canal",
    captions_model_ready: () => true,
    make_vertical: ({ path }) => verticalOf(path as string),
    suggest_copy: () => ({ title: "Grito épico", description: "Qué momento.", hashtags: ["gaming", "#ibai"] }),
    tiktok_post: () => ({ publishId: "p", tookMs: 10 }),
    youtube_publish: () => ({ videoId: "v1", url: "https://youtu.be/v1", tookMs: 10 }),
    ...handlers,
  });
  await renderApp();
  fireEvent.click(screen.getByTestId("tab-clips"));
  return bridge;
}

describe("turbo", () => {
  it("works three automatic clips one at a time, in the order they came", async () => {
    const renders: { path: string; done: ReturnType<typeof deferred<VerticalResult>> }[] = [];
    const bridge = await turboPage({
      make_vertical: ({ path }) => {
        const done = deferred<VerticalResult>();
        renders.push({ path: path as string, done });
        return done.promise;
      },
    });
    for (const name of ["a", "b", "c"]) await bridge.emit("auto-clip", clipInfo(`/c/${name}.mp4`, { highlight: HIGHLIGHT }));
    await advance(0);
    expect(renders.map((r) => r.path)).toEqual(["/c/a.mp4"]);
    expect(statusOf("/c/a.mp4")).toBe("⚡ Creando vertical…");
    expect(statusOf("/c/b.mp4")).toBe("⚡ En cola…");
    for (let i = 0; i < 3; i++) {
      await act(async () => renders[i].done.resolve(verticalOf(renders[i].path)));
      await advance(0);
    }
    expect(renders.map((r) => r.path)).toEqual(["/c/a.mp4", "/c/b.mp4", "/c/c.mp4"]);
    expect(bridge.callsOf("tiktok_post").map((c) => (c.req as { path: string }).path)).toEqual([
      "/c/a_9x16.mp4",
      "/c/b_9x16.mp4",
      "/c/c_9x16.mp4",
    ]);
    expect(statusOf("/c/c.mp4")).toBe("⚡ Listo: borrador de TikTok");
    expect(bridge.callsOf("make_vertical")[0]).toEqual({
      path: "/c/a.mp4",
      layout: "stacked",
      captions: true,
      style: "classic",
      animated: true,
      cam: null,
      punch: true,
      emojis: true,
    });
  });

  it("leaves a TikTok draft and a private YouTube video, titled from the suggestion", async () => {
    const bridge = await turboPage({}, { on: true, tiktok: true, youtube: true });
    await bridge.emit("auto-clip", clipInfo("/c/a.mp4", { highlight: HIGHLIGHT }));
    await advance(0);
    expect(bridge.callsOf("suggest_copy")).toEqual([
      { path: "/c/a_9x16.mp4", platform: "tiktok", source: "https://www.twitch.tv/ibai", highlight: "Grito" },
    ]);
    expect(bridge.callsOf("tiktok_post")[0].req).toEqual({
      path: "/c/a_9x16.mp4",
      title: "Grito épico #gaming #ibai",
      mode: "draft",
      privacy: "",
      allowComment: true,
      allowDuet: true,
      allowStitch: true,
    });
    expect(bridge.callsOf("youtube_publish")[0].req).toEqual({
      path: "/c/a_9x16.mp4",
      title: "Grito épico #Shorts",
      description: "Qué momento.\n\n#gaming #ibai",
      privacy: "private",
    });
    expect(statusOf("/c/a.mp4")).toBe("⚡ Listo: borrador de TikTok y YouTube (privado)");
    const published = JSON.parse(localStorage.getItem(KEYS.published)!);
    expect(published.map((e: { platform: string; title: string }) => [e.platform, e.title])).toEqual([
      ["youtube", "Grito épico #Shorts"],
      ["tiktok", "Grito épico"],
    ]);
    expect(published[1].id).toMatch(/^turbo-\d+$/);
  });

  it.each([
    ["a failed suggestion titles it by its moment and link", { suggest_copy: () => Promise.reject("sin IA") }, { on: true, tiktok: true, youtube: false }, "⚡ Listo: borrador de TikTok", "Grito en twitch.tv/ibai"],
    ["both destinations off still makes the vertical", {}, { on: true, tiktok: false, youtube: false }, "⚡ Vertical listo", null],
    ["a failed TikTok post is noted", { tiktok_post: () => Promise.reject("x") }, { on: true, tiktok: true, youtube: false }, "⚡ Vertical listo · falló TikTok", "Grito épico #gaming #ibai"],
    ["a failed vertical fails the pipeline", { make_vertical: () => Promise.reject("No pude crear el vertical: no encoder") }, { on: true, tiktok: true, youtube: true }, "⚡ Turbo falló: No pude crear el vertical: no encoder", null],
  ])("%s", async (_, handlers, turbo, status, tiktokTitle) => {
    const bridge = await turboPage(handlers as Record<string, Handler>, turbo);
    await bridge.emit("auto-clip", clipInfo("/c/a.mp4", { highlight: HIGHLIGHT }));
    await advance(0);
    expect(statusOf("/c/a.mp4")).toBe(status);
    expect(bridge.callsOf("tiktok_post").map((c) => (c.req as { title: string }).title)).toEqual(tiktokTitle ? [tiktokTitle] : []);
  });

  it("cuts the YouTube title at 100 characters without splitting an emoji", async () => {
    const title = "a".repeat(99) + "😀";
    const bridge = await turboPage({ suggest_copy: () => ({ title, description: "", hashtags: [] }) }, { on: true, tiktok: false, youtube: true });
    await bridge.emit("auto-clip", clipInfo("/c/a.mp4", { highlight: HIGHLIGHT }));
    await advance(0);
    const sent = (bridge.callsOf("youtube_publish")[0].req as { title: string; description: string }).title;
    expect(sent).toBe(title);
    expect(Array.from(sent)).toHaveLength(100);
    expect((bridge.callsOf("youtube_publish")[0].req as { description: string }).description).toBe("");
  });

  it("takes only clips with a moment, and none while turbo is off", async () => {
    const bridge = await turboPage({}, { on: false, tiktok: true, youtube: false });
    await bridge.emit("auto-clip", clipInfo("/c/a.mp4", { highlight: HIGHLIGHT }));
    fireEvent.click(screen.getByTestId("tab-envivo"));
    fireEvent.click(screen.getByText("⚡ Turbo"));
    const dialog = within(screen.getByTestId("turbo-dialog"));
    expect(screen.getByTestId("turbo-dialog").textContent).toContain("Cuenta: ana");
    expect(screen.getByTestId("turbo-dialog").textContent).toContain("Canal: Mi Canal. YouTube limita las subidas por día.");
    fireEvent.click(dialog.getByRole("switch", { name: "Activar el modo turbo" }));
    fireEvent.click(dialog.getByText("Guardar"));
    expect(toastText()).toBe("⚡ Modo turbo activado");
    expect(JSON.parse(localStorage.getItem(KEYS.turbo)!)).toEqual({ on: true, tiktok: true, youtube: false });
    fireEvent.click(screen.getByTestId("tab-clips"));
    await bridge.emit("auto-clip", clipInfo("/c/b.mp4"));
    await bridge.emit("auto-clip", clipInfo("/c/c.mp4", { highlight: HIGHLIGHT }));
    await advance(0);
    expect(bridge.callsOf("make_vertical").map((c) => c.path)).toEqual(["/c/c.mp4"]);
  });

  it("switches the automatic clips on when turbo is switched on", async () => {
    localStorage.setItem(KEYS.autoClips, "off");
    const bridge = await turboPage({}, { on: false, tiktok: true, youtube: false });
    fireEvent.click(screen.getByTestId("tab-envivo"));
    fireEvent.click(screen.getByText("⚡ Turbo"));
    fireEvent.click(screen.getByRole("switch", { name: "Activar el modo turbo" }));
    fireEvent.click(screen.getByText("Guardar"));
    await advance(0);
    expect(bridge.callsOf("set_auto_clips").at(-1)).toEqual({ on: true });
    expect(localStorage.getItem(KEYS.autoClips)).toBe("on");
  });
});

describe("rescue titles", () => {
  const DAY = 86_400_000;
  const NOW = new Date(2025, 4, 14, 12).getTime();
  const yt = (id: string, ageDays: number, over: Record<string, unknown> = {}) => ({
    platform: "youtube",
    id,
    title: `Título ${id}`,
    path: `/c/${id}.mp4`,
    at: NOW - ageDays * DAY,
    profile: "",
    ...over,
  });
  const stats = (pairs: Record<string, number>) => (args: Record<string, unknown>) =>
    (args.ids as string[]).filter((id) => id in pairs).map((id) => ({ id, title: "", views: pairs[id], likes: 0, comments: 0 }));

  it("asks about an open rescue past the 50 newest uploads first, switches its title and reports a day later", async () => {
    vi.setSystemTime(NOW);
    const newer = Array.from({ length: 60 }, (_, i) => yt(`n${i}`, 0.2));
    localStorage.setItem(KEYS.published, JSON.stringify([...newer, yt("late", 2, { rescue: { title: "Plan B" } })]));
    let views: Record<string, number> = { late: 40 };
    const bridge = installBridge({ youtube_stats: (a) => stats(views)(a), youtube_set_title: () => null });
    await renderApp();
    const ids = bridge.callsOf("youtube_stats")[0].ids as string[];
    expect(ids).toHaveLength(50);
    expect(ids[0]).toBe("late");
    expect(bridge.callsOf("youtube_set_title")).toEqual([{ id: "late", title: "Plan B" }]);
    expect(toastText()).toBe("🛟 «Título late» iba flojo (40 vistas en un día): ahora se llama «Plan B»");
    const stored = () => JSON.parse(localStorage.getItem(KEYS.published)!).find((e: { id: string }) => e.id === "late");
    expect(stored().rescue).toEqual({ title: "Plan B", switchedAt: NOW, viewsBefore: 40 });

    // Checks run every 15 minutes and ask nothing in between.
    const calls = () => bridge.callsOf("youtube_stats").length;
    const before = calls();
    await advance(15 * 60_000 - 1);
    expect(calls()).toBe(before);
    await advance(1);
    expect(calls()).toBe(before + 1);

    views = { late: 340 };
    vi.setSystemTime(NOW + DAY + 1000);
    await advance(15 * 60_000);
    expect(toastText()).toBe("🛟 Con el título nuevo, «Plan B» sumó 300 vistas en un día");
    expect(stored().rescue.done).toBe(true);
    const settled = calls();
    await advance(15 * 60_000);
    expect(calls()).toBe(settled);
  });

  it("settles a rescue whose title change fails, with a toast", async () => {
    vi.setSystemTime(NOW);
    localStorage.setItem(KEYS.published, JSON.stringify([yt("x", 2, { rescue: { title: "Plan B" } })]));
    installBridge({
      youtube_stats: stats({ x: 3 }),
      youtube_set_title: () => {
        throw "El título debe tener de 1 a 100 caracteres y sin < >";
      },
    });
    await renderApp();
    expect(toastText()).toBe("No pude cambiar el título: El título debe tener de 1 a 100 caracteres y sin < >");
    expect(screen.getByTestId("toast").className).not.toContain("kv-toast-error");
    expect(JSON.parse(localStorage.getItem(KEYS.published)!)[0].rescue).toEqual({ title: "Plan B", done: true });
  });
});
