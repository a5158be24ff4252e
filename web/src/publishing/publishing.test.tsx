import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { advance, clipInfo, renderApp, setUpPageTests, toastText } from "../test/render";
import { deferred, installBridge, type Handler } from "../test/bridge";
import { KEYS, readUsage } from "../lib/storage";
import type { ClipInfo, CreatorInfoView, VerticalResult } from "../lib/types";
import { isoUtc } from "./when";

setUpPageTests();

const NOW = new Date(2025, 4, 14, 10, 0);
const MINUTE = 60_000;

const library = () => within(screen.getByTestId("view-clips"));
const cardOf = (path: string) =>
  within(library().getAllByTestId("clip-card").find((c) => c.getAttribute("data-path") === path)!);
const partnerOf = (path: string) => within(cardOf(path).getByTestId("clip-partner"));
const history = () => JSON.parse(localStorage.getItem(KEYS.published) ?? "[]");
const schedule = () => JSON.parse(localStorage.getItem(KEYS.schedule) ?? "[]");

const VERTICAL: VerticalResult = {
  path: "/c/a_9x16.mp4",
  thumbnail: "/c/a_9x16.jpg",
  captions: 0,
  transcribeMs: 0,
  renderMs: 2000,
  encoder: "libx264",
  framing: "facecam",
};
const INFO: CreatorInfoView = {
  creatorNickname: "ana.tt",
  privacyLevelOptions: ["PUBLIC_TO_EVERYONE", "SELF_ONLY"],
  commentDisabled: false,
  duetDisabled: false,
  stitchDisabled: false,
  maxVideoPostDurationSec: 600,
};
const PUBLISHED = { videoId: "vid123", url: "https://youtu.be/vid123", tookMs: 4200 };

/** The page at NOW on the tab "Clips" with one clip (and its vertical when asked). */
async function pageWith(handlers: Record<string, Handler>, options: { clip?: Partial<ClipInfo>; vertical?: boolean } = {}) {
  vi.setSystemTime(NOW);
  const bridge = installBridge({
    youtube_channel: () => "Mi Canal",
    tiktok_account: () => "ana",
    captions_model_ready: () => true,
    make_vertical: () => VERTICAL,
    tiktok_creator_info: () => INFO,
    ...handlers,
  });
  await renderApp();
  fireEvent.click(screen.getByTestId("tab-clips"));
  await bridge.emit("auto-clip", clipInfo("/c/a.mp4", { createdAt: NOW.getTime(), ...options.clip }));
  if (options.vertical) {
    fireEvent.click(cardOf("/c/a.mp4").getByText("📱 Crear vertical"));
    await advance(0);
  }
  return bridge;
}

async function openYouTube(scope = cardOf("/c/a.mp4")) {
  fireEvent.click(scope.getByText("YouTube"));
  await advance(0);
  return within(screen.getByTestId("youtube-dialog"));
}

async function openTikTok(scope = cardOf("/c/a.mp4")) {
  fireEvent.click(scope.getByText("TikTok"));
  await advance(0);
  return within(screen.getByTestId("tiktok-dialog"));
}

describe("YouTube dialog", () => {
  it.each([
    ["a clip", false, "Mi momento", "Mi momento"],
    ["a vertical", true, "Mi momento", "Mi momento #Shorts"],
    ["a vertical whose suggestion has the tag in capitals", true, "Mi momento #SHORTS", "Mi momento #SHORTS"],
  ])("titles %s: the default and the suggestion", async (_, vertical, suggested, title) => {
    const bridge = await pageWith(
      { suggest_copy: () => ({ title: suggested, description: "Qué jugada.", hashtags: ["gaming", "#ibai"] }) },
      { vertical },
    );
    const dialog = await openYouTube(vertical ? partnerOf("/c/a.mp4") : cardOf("/c/a.mp4"));
    const field = dialog.getByTestId("yt-title") as HTMLInputElement;
    expect(field.value).toBe(vertical ? "Clip de Twitch · ibai #Shorts" : "Clip de Twitch · ibai");
    expect(screen.getByTestId("youtube-dialog").textContent).toContain(`${field.value.length}/100 · añade #Shorts si el clip es vertical`);
    fireEvent.click(dialog.getByText("✨ Sugerir con IA"));
    await advance(0);
    expect(bridge.callsOf("suggest_copy").at(-1)).toEqual({
      path: vertical ? "/c/a_9x16.mp4" : "/c/a.mp4",
      platform: "youtube",
      source: "Twitch",
      highlight: null,
    });
    expect(field.value).toBe(title);
    expect((dialog.getByTestId("yt-description") as HTMLTextAreaElement).value).toBe("Qué jugada.\n\n#gaming #ibai");
  });

  it("schedules with the stored privacy hidden yet sent, and records the publication with its rescue title", async () => {
    localStorage.setItem(KEYS.privacy, "unlisted");
    const bridge = await pageWith({ youtube_publish: () => PUBLISHED });
    const dialog = await openYouTube();
    expect(dialog.getByText("No listado").getAttribute("aria-pressed")).toBe("true");
    fireEvent.change(dialog.getByTestId("yt-rescue"), { target: { value: "  Plan B  " } });
    fireEvent.click(dialog.getByText("🕒 Programar"));
    expect(dialog.queryByText("No listado")).toBeNull();
    expect(within(dialog.getByTestId("when-chips")).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "hoy 13:00",
      "hoy 19:00",
      "hoy 21:00",
    ]);
    fireEvent.click(dialog.getByText("hoy 19:00"));
    fireEvent.click(dialog.getByTestId("yt-submit"));
    await advance(0);
    const at = new Date(2025, 4, 14, 19).getTime();
    expect(bridge.callsOf("youtube_publish")).toEqual([
      {
        req: {
          path: "/c/a.mp4",
          title: "Clip de Twitch · ibai",
          description: "#clips #live",
          privacy: "unlisted",
          publishAt: new Date(at).toISOString(),
        },
      },
    ]);
    expect(screen.queryByTestId("youtube-dialog")).toBeNull();
    expect(toastText()).toBe("Programado en YouTube: hoy 19:00");
    expect(cardOf("/c/a.mp4").getByTestId("publication-lines").textContent).toBe("🕒 Sale en YouTube hoy 19:00");
    expect(history()).toEqual([
      {
        platform: "youtube",
        id: "vid123",
        title: "Clip de Twitch · ibai",
        path: "/c/a.mp4",
        publicAt: at,
        rescue: { title: "Plan B" },
        at: NOW.getTime(),
        profile: "",
      },
    ]);
    expect(Object.values(readUsage())[0].published).toBe(1);
    fireEvent.click(cardOf("/c/a.mp4").getByText("Ver en YouTube"));
    await advance(0);
    expect(bridge.callsOf("open_video")).toEqual([{ url: "https://youtu.be/vid123" }]);
  });

  it("accepts a time 7 minutes ahead and not one 4 minutes ahead", async () => {
    await pageWith({});
    const dialog = await openYouTube();
    fireEvent.click(dialog.getByText("🕒 Programar"));
    const field = dialog.getByTestId("when-field") as HTMLInputElement;
    expect(field.min).toBe("2025-05-14T10:06");
    const submit = dialog.getByTestId("yt-submit") as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "2025-05-14T10:07" } });
    expect(submit.disabled).toBe(false);
    expect(submit.textContent).toBe("Programar");
    fireEvent.change(field, { target: { value: "2025-05-14T10:04" } });
    expect(submit.disabled).toBe(true);
    fireEvent.change(dialog.getByTestId("yt-title"), { target: { value: "   " } });
    fireEvent.click(dialog.getByText("Ahora"));
    expect(submit.disabled).toBe(true);
  });

  it("sends a time 7 minutes ahead from the field, and turns the button off once that time comes too close", async () => {
    const bridge = await pageWith({ youtube_publish: () => PUBLISHED });
    let dialog = await openYouTube();
    fireEvent.click(dialog.getByText("🕒 Programar"));
    fireEvent.change(dialog.getByTestId("when-field"), { target: { value: "2025-05-14T10:07" } });
    await advance(2 * MINUTE);
    expect((dialog.getByTestId("yt-submit") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(dialog.getByText("Cancelar"));

    dialog = await openYouTube();
    fireEvent.click(dialog.getByText("🕒 Programar"));
    fireEvent.change(dialog.getByTestId("when-field"), { target: { value: "2025-05-14T10:09" } });
    fireEvent.click(dialog.getByTestId("yt-submit"));
    await advance(0);
    expect(bridge.callsOf("youtube_publish")).toMatchObject([{ req: { publishAt: isoUtc(new Date(2025, 4, 14, 10, 9).getTime()) } }]);
    expect(toastText()).toBe("Programado en YouTube: hoy 10:09");

    // TikTok's queue takes a time 6 minutes ahead alike.
    const tiktok = await openTikTok();
    fireEvent.click(tiktok.getByText("🕒 Programar"));
    fireEvent.change(tiktok.getByTestId("when-field"), { target: { value: "2025-05-14T10:08" } });
    fireEvent.click(tiktok.getByTestId("tt-submit"));
    expect(toastText()).toBe("Programado para TikTok: hoy 10:08");
    expect(schedule()).toMatchObject([{ at: new Date(2025, 4, 14, 10, 8).getTime() }]);
  });

  it("ignores Escape and Cancelar while publishing; a failure is the red line and may be tried again", async () => {
    const upload = deferred();
    const bridge = await pageWith({ youtube_publish: () => upload.promise });
    const dialog = await openYouTube();
    fireEvent.click(dialog.getByTestId("yt-submit"));
    await advance(0);
    expect(dialog.getByTestId("yt-submit").textContent).toBe("Subiendo…");
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(dialog.getByText("Cancelar"));
    expect(screen.queryByTestId("youtube-dialog")).not.toBeNull();
    await act(async () => upload.reject("Conecta tu cuenta de YouTube primero"));
    await advance(0);
    expect(dialog.getByRole("alert").textContent).toBe("Conecta tu cuenta de YouTube primero");
    expect(dialog.getByTestId("yt-submit").textContent).toBe("Publicar ahora");
    expect(bridge.callsOf("youtube_publish")).toHaveLength(1);
  });

  it("signs in first without a channel, and opens the dialog only with a name", async () => {
    let answer: () => unknown = () => {
      throw "Inicio de sesión cancelado";
    };
    await pageWith({ youtube_channel: () => null, youtube_connect: () => answer() });
    fireEvent.click(cardOf("/c/a.mp4").getByText("YouTube"));
    await advance(0);
    expect(toastText()).toBe("Conexión con YouTube cancelada");
    expect(screen.queryByTestId("youtube-dialog")).toBeNull();
    answer = () => "Canal Nuevo";
    fireEvent.click(cardOf("/c/a.mp4").getByText("YouTube"));
    await advance(0);
    expect(screen.getByTestId("youtube-dialog").textContent).toContain("en Canal Nuevo");
  });
});

describe("TikTok dialog", () => {
  it("sends a draft, then keeps the button off until the profile changes", async () => {
    let active = "";
    const bridge = await pageWith({
      tiktok_post: () => ({ publishId: "p_1", tookMs: 2500 }),
      profiles_get: () => ({ active, list: [{ id: "abcdefabcdef", name: "Ana" }], max: 10 }),
      profile_switch: ({ id }) => ({ active: (active = id as string), list: [{ id: "abcdefabcdef", name: "Ana" }], max: 10 }),
    });
    const dialog = await openTikTok();
    expect(screen.getByTestId("tiktok-dialog").textContent).toContain("en ana.tt");
    expect(dialog.getByTestId("tt-submit").textContent).toBe("Enviar a TikTok");
    fireEvent.click(dialog.getByTestId("tt-submit"));
    await advance(0);
    expect(bridge.callsOf("tiktok_post")).toEqual([
      {
        req: {
          path: "/c/a.mp4",
          title: "#clips #twitch",
          mode: "draft",
          privacy: "",
          allowComment: true,
          allowDuet: false,
          allowStitch: false,
        },
      },
    ]);
    expect(toastText()).toBe("Enviado a TikTok en 2.5 s");
    expect(cardOf("/c/a.mp4").getByTestId("publication-lines").textContent).toBe(
      "En tus borradores de TikTok: abre la notificación para terminarlo",
    );
    expect(history()[0]).toMatchObject({ platform: "tiktok", id: "p_1", title: "twitch.tv/ibai", path: "/c/a.mp4" });
    expect((cardOf("/c/a.mp4").getByText("TikTok") as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByTestId("tab-envivo"));
    fireEvent.click(screen.getByText(/👥/));
    fireEvent.click(within(screen.getByTestId("clients-dialog")).getByText("Ana"));
    await advance(0);
    fireEvent.click(within(screen.getByTestId("clients-dialog")).getByText("Cerrar"));
    fireEvent.click(screen.getByTestId("tab-clips"));
    expect((cardOf("/c/a.mp4").getByText("TikTok") as HTMLButtonElement).disabled).toBe(false);
    expect(cardOf("/c/a.mp4").queryByTestId("publication-lines")).toBeNull();
  });

  it("posts directly with a chosen privacy; an option it does not know is shown as itself; a switch the account disables is sent off", async () => {
    const info = { ...INFO, privacyLevelOptions: ["FOLLOWER_OF_CREATOR", "FRIENDS_OF_FRIENDS"], commentDisabled: true };
    const bridge = await pageWith({ tiktok_creator_info: () => info, tiktok_post: () => ({ publishId: "p_2", tookMs: 900 }) });
    const dialog = await openTikTok();
    fireEvent.click(dialog.getByText("Publicar directo"));
    const submit = dialog.getByTestId("tt-submit") as HTMLButtonElement;
    expect(submit.textContent).toBe("Publicar ahora");
    expect(submit.disabled).toBe(true);
    const options = within(dialog.getByTestId("tt-privacy")).getAllByRole("button").map((b) => b.textContent);
    expect(options).toEqual(["Seguidores", "FRIENDS_OF_FRIENDS"]);
    const comments = dialog.getByRole("switch", { name: /Comentarios/ }) as HTMLInputElement;
    expect(comments.checked).toBe(false);
    expect(comments.disabled).toBe(true);
    expect(screen.getByTestId("tiktok-dialog").textContent).toContain("Desactivado en tu cuenta de TikTok");
    fireEvent.click(dialog.getByRole("switch", { name: /Dúos/ }));
    fireEvent.click(dialog.getByText("FRIENDS_OF_FRIENDS"));
    fireEvent.click(submit);
    await advance(0);
    expect(bridge.callsOf("tiktok_post")[0]).toEqual({
      req: {
        path: "/c/a.mp4",
        title: "#clips #twitch",
        mode: "direct",
        privacy: "FRIENDS_OF_FRIENDS",
        allowComment: false,
        allowDuet: true,
        allowStitch: false,
      },
    });
    expect(cardOf("/c/a.mp4").getByTestId("publication-lines").textContent).toBe(
      "Publicado en TikTok: puede tardar unos minutos en aparecer",
    );
  });

  it("refuses a clip longer than the account allows", async () => {
    await pageWith({ tiktok_creator_info: () => ({ ...INFO, maxVideoPostDurationSec: 15 }) });
    const dialog = await openTikTok();
    expect(dialog.getByTestId("tt-too-long").textContent).toBe("Tu cuenta admite videos de hasta 15 s.");
    expect((dialog.getByTestId("tt-submit") as HTMLButtonElement).disabled).toBe(true);
  });

  it("sets the text from a suggestion: title, a line break, the description, then the tags", async () => {
    await pageWith({ suggest_copy: () => ({ title: "Golazo", description: "  en el último minuto ", hashtags: ["fut", "#gol"] }) });
    const dialog = await openTikTok();
    fireEvent.click(dialog.getByText("Publicar directo"));
    fireEvent.click(dialog.getByText("✨ Sugerir con IA"));
    await advance(0);
    expect((dialog.getByTestId("tt-text") as HTMLTextAreaElement).value).toBe("Golazo\n  en el último minuto #fut #gol");
  });
});

describe("scheduled TikTok posts", () => {
  const post = (id: string, atMs: number, over: Record<string, unknown> = {}) => ({
    id,
    at: atMs,
    req: { path: `/c/${id}.mp4`, title: id, mode: "draft", privacy: "", allowComment: true, allowDuet: true, allowStitch: true },
    profile: "",
    ...over,
  });

  it("sends two due posts one after the other, each after the previous one's success", async () => {
    vi.setSystemTime(NOW);
    localStorage.setItem(KEYS.schedule, JSON.stringify([post("one", NOW.getTime() - MINUTE), post("two", NOW.getTime() - MINUTE)]));
    const sends: ReturnType<typeof deferred>[] = [];
    const bridge = installBridge({
      tiktok_post: () => {
        const d = deferred();
        sends.push(d);
        return d.promise;
      },
    });
    await renderApp();
    expect(bridge.callsOf("tiktok_post").map((c) => (c.req as { title: string }).title)).toEqual(["one"]);
    await advance(20_000);
    expect(bridge.callsOf("tiktok_post")).toHaveLength(1);
    await act(async () => sends[0].resolve({ publishId: "p1", tookMs: 1000 }));
    await advance(0);
    expect(bridge.callsOf("tiktok_post").map((c) => (c.req as { title: string }).title)).toEqual(["one", "two"]);
    expect(toastText()).toBe("Clip programado enviado a TikTok en 1.0 s");
    expect(schedule().map((p: { id: string }) => p.id)).toEqual(["two"]);
    expect(history()[0]).toMatchObject({ platform: "tiktok", id: "p1", title: "one" });
  });

  it("keeps another profile's post until that profile is active", async () => {
    vi.setSystemTime(NOW);
    let active = "";
    const profiles = () => ({ active, list: [{ id: "abcdefabcdef", name: "Ana" }], max: 10 });
    localStorage.setItem(KEYS.schedule, JSON.stringify([post("a", NOW.getTime() - MINUTE, { profile: "abcdefabcdef" })]));
    const bridge = installBridge({
      profiles_get: profiles,
      profile_switch: ({ id }) => ((active = id as string), profiles()),
      tiktok_post: () => ({ publishId: "p", tookMs: 10 }),
    });
    await renderApp();
    fireEvent.click(screen.getByTestId("tab-clips"));
    await bridge.emit("auto-clip", clipInfo("/c/a.mp4"));
    expect(cardOf("/c/a.mp4").getByTestId("scheduled-line").textContent).toBe(
      "🕒 TikTok hoy 09:59 · sale cuando cambies a Ana Cancelar",
    );
    await advance(60_000);
    expect(bridge.callsOf("tiktok_post")).toEqual([]);
    fireEvent.click(screen.getByTestId("tab-envivo"));
    fireEvent.click(screen.getByText(/👥/));
    fireEvent.click(within(screen.getByTestId("clients-dialog")).getByText("Ana"));
    await advance(0);
    expect(bridge.callsOf("tiktok_post")).toHaveLength(1);
  });

  it("keeps a failure until Reintentar, which sends it again at once", async () => {
    vi.setSystemTime(NOW);
    let fail = true;
    localStorage.setItem(KEYS.schedule, JSON.stringify([post("a", NOW.getTime() + 10 * MINUTE)]));
    const bridge = installBridge({
      tiktok_post: () => {
        if (fail) throw "Conecta tu cuenta de TikTok primero";
        return { publishId: "p", tookMs: 10 };
      },
    });
    await renderApp();
    fireEvent.click(screen.getByTestId("tab-clips"));
    await bridge.emit("auto-clip", clipInfo("/c/a.mp4"));
    expect(cardOf("/c/a.mp4").getByTestId("scheduled-line").textContent).toBe("🕒 Sale en TikTok hoy 10:10 Cancelar");
    await advance(10 * MINUTE + 20_000);
    expect(bridge.callsOf("tiktok_post")).toHaveLength(1);
    expect(cardOf("/c/a.mp4").getByTestId("scheduled-line").textContent).toBe(
      "TikTok falló: Conecta tu cuenta de TikTok primero Reintentar Cancelar",
    );
    expect(schedule()[0].error).toBe("Conecta tu cuenta de TikTok primero");
    await advance(60_000);
    expect(bridge.callsOf("tiktok_post")).toHaveLength(1);
    fail = false;
    fireEvent.click(cardOf("/c/a.mp4").getByText("Reintentar"));
    await advance(0);
    expect(bridge.callsOf("tiktok_post")).toHaveLength(2);
    expect(schedule()).toEqual([]);
    expect(cardOf("/c/a.mp4").getByTestId("publication-lines").textContent).toBe(
      "Programado: ya está en tus borradores de TikTok",
    );
  });

  it("shows a post that failed at launch, before its clip is listed, under its file's name and then on its card", async () => {
    vi.setSystemTime(NOW);
    localStorage.setItem(
      KEYS.schedule,
      JSON.stringify([post("a", NOW.getTime() - 30 * MINUTE), post("b", NOW.getTime() - 20 * MINUTE)]),
    );
    let fail = true;
    const bridge = installBridge({
      tiktok_post: () => {
        if (fail) throw "Conecta tu cuenta de TikTok primero";
        return { publishId: "p", tookMs: 1500 };
      },
    });
    await renderApp();
    expect(bridge.callsOf("tiktok_post")).toHaveLength(2);
    const failed = () => within(screen.getByTestId("unlisted-failures"));
    fireEvent.click(screen.getByTestId("tab-envivo"));
    expect(failed().getAllByTestId("scheduled-line").map((l) => l.textContent)).toEqual([
      "a.mp4 · TikTok falló: Conecta tu cuenta de TikTok primero Reintentar Cancelar",
      "b.mp4 · TikTok falló: Conecta tu cuenta de TikTok primero Reintentar Cancelar",
    ]);
    fireEvent.click(screen.getByTestId("tab-clips"));
    await bridge.emit("mcp-clip", clipInfo("/c/a.mp4"));
    expect(cardOf("/c/a.mp4").getByTestId("scheduled-line").textContent).toBe(
      "TikTok falló: Conecta tu cuenta de TikTok primero Reintentar Cancelar",
    );
    expect(failed().getAllByTestId("scheduled-line").map((l) => l.textContent)).toEqual([
      "b.mp4 · TikTok falló: Conecta tu cuenta de TikTok primero Reintentar Cancelar",
    ]);
    fail = false;
    fireEvent.click(failed().getByText("Reintentar"));
    await advance(0);
    expect(bridge.callsOf("tiktok_post")).toHaveLength(3);
    expect(toastText()).toBe("Clip programado enviado a TikTok en 1.5 s");
    expect(screen.queryByTestId("unlisted-failures")).toBeNull();
    expect(schedule().map((p: { id: string }) => p.id)).toEqual(["a"]);
  });

  it("reads the queue from storage at each check: a post another window stored goes out at the next one", async () => {
    vi.setSystemTime(NOW);
    const bridge = installBridge({ tiktok_post: () => ({ publishId: "p", tookMs: 10 }) });
    await renderApp();
    localStorage.setItem(KEYS.schedule, JSON.stringify([post("b", NOW.getTime() + MINUTE)]));
    await advance(20_000);
    expect(bridge.callsOf("tiktok_post")).toEqual([]);
    await advance(60_000);
    expect(bridge.callsOf("tiktok_post").map((c) => (c.req as { title: string }).title)).toEqual(["b"]);
    expect(schedule()).toEqual([]);
  });

  it("schedules from the dialog and sends at the first check after the time; Cancelar drops a post", async () => {
    const bridge = await pageWith({ tiktok_post: () => ({ publishId: "p", tookMs: 10 }) });
    let dialog = await openTikTok();
    fireEvent.click(dialog.getByText("🕒 Programar"));
    fireEvent.click(dialog.getByText("hoy 13:00"));
    fireEvent.click(dialog.getByTestId("tt-submit"));
    expect(toastText()).toBe("Programado para TikTok: hoy 13:00");
    expect(schedule()).toMatchObject([{ at: new Date(2025, 4, 14, 13).getTime(), profile: "", req: { path: "/c/a.mp4" } }]);
    dialog = await openTikTok();
    fireEvent.click(dialog.getByText("🕒 Programar"));
    fireEvent.click(dialog.getByText("hoy 19:00"));
    fireEvent.click(dialog.getByTestId("tt-submit"));
    fireEvent.click(within(cardOf("/c/a.mp4").getAllByTestId("scheduled-line")[1]).getByLabelText("Cancelar la publicación programada"));
    expect(schedule()).toHaveLength(1);
    await advance(3 * 60 * MINUTE - 1000);
    expect(bridge.callsOf("tiktok_post")).toEqual([]);
    await advance(20_000);
    expect(bridge.callsOf("tiktok_post")).toHaveLength(1);
  });

  it("skips stored posts without their form and drops them at the next write", async () => {
    vi.setSystemTime(NOW);
    localStorage.setItem(
      KEYS.schedule,
      JSON.stringify([
        null,
        { id: "x", at: "soon", req: {} },
        { id: "y", at: 1, req: { path: 7 } },
        post("ok", NOW.getTime() + 60 * MINUTE),
      ]),
    );
    const bridge = installBridge();
    await renderApp();
    fireEvent.click(screen.getByTestId("tab-clips"));
    await bridge.emit("auto-clip", clipInfo("/c/ok.mp4"));
    expect(cardOf("/c/ok.mp4").getByTestId("scheduled-line").textContent).toBe("🕒 Sale en TikTok hoy 11:00 Cancelar");
    fireEvent.click(cardOf("/c/ok.mp4").getByText("Cancelar"));
    expect(schedule()).toEqual([]);
  });
});
