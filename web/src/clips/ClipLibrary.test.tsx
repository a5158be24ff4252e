import { describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { advance, clipInfo, renderApp, setUpPageTests, toastText } from "../test/render";
import { deferred, installBridge, type Handler } from "../test/bridge";

setUpPageTests();

const library = () => within(screen.getByTestId("view-clips"));
const cards = () => library().queryAllByTestId("clip-card").map((c) => c.getAttribute("data-path"));
const card = (path: string) => within(library().getAllByTestId("clip-card").find((c) => c.getAttribute("data-path") === path)!);

async function libraryWith(clips: ReturnType<typeof clipInfo>[], handlers: Record<string, Handler> = {}) {
  const bridge = installBridge(handlers);
  await renderApp();
  fireEvent.click(screen.getByTestId("tab-clips"));
  for (const c of [...clips].reverse()) await bridge.emit("mcp-clip", c);
  return bridge;
}

describe("cards", () => {
  it("shows tags, score, reason and work time, and the still until the clip is played", async () => {
    await libraryWith([
      clipInfo("/c/a.mp4", {
        durationSecs: 29.6,
        tookMs: 1234,
        trigger: "serie",
        part: 3,
        highlight: { score: 14, loudDb: 4, chatRatio: 2.6, hype: 0.5 },
      }),
    ]);
    const c = card("/c/a.mp4");
    expect(c.getByTestId("clip-info").textContent).toBe("30 s · Twitch");
    const text = c.getByTestId("clip-info").parentElement!.textContent!;
    for (const tag of ["IA", "Seguido #3", "🔥 99"]) expect(text).toContain(tag);
    expect(c.getByText("🔥 99").className).toContain("kv-score-hot");
    expect(c.getByText("Subidón de volumen · chat ×3 · risas")).toBeTruthy();
    expect(c.getByText(/^listo en 1\.2 s · /)).toBeTruthy();
    expect(c.getByTestId("clip-still").getAttribute("src")).toBe("http://127.0.0.1:5555/tok/c/a.jpg");
    fireEvent.click(c.getByLabelText("Reproducir el clip"));
    const video = c.getByTestId("clip-video") as HTMLVideoElement;
    expect(video.getAttribute("poster")).toBe("http://127.0.0.1:5555/tok/c/a.jpg");
    expect(video.getAttribute("src")).toBe("http://127.0.0.1:5555/tok/c/a.mp4");
  });

  it("filters with counts and says when nothing passes", async () => {
    installBridge();
    await renderApp();
    fireEvent.click(screen.getByTestId("tab-clips"));
    expect(library().getByTestId("clips-empty").textContent).toContain("Tus clips aparecen aquí");
    cleanup();
    await libraryWith([clipInfo("/c/a.mp4", { trigger: "chat" }), clipInfo("/c/b.mp4")]);
    expect(screen.getByTestId("filter-all").textContent).toBe("Todos2");
    expect(screen.getByTestId("filter-best").textContent).toBe("Mejores");
    fireEvent.click(screen.getByTestId("filter-ai"));
    expect(cards()).toEqual(["/c/a.mp4"]);
    fireEvent.click(screen.getByTestId("filter-vertical"));
    expect(cards()).toEqual([]);
    expect(library().getByText("Nada con ese filtro")).toBeTruthy();
  });
});

describe("delete", () => {
  it("arms one clip at a time for 3 s and deletes on the second press", async () => {
    const bridge = await libraryWith([clipInfo("/c/a.mp4"), clipInfo("/c/b.mp4")], { delete_clip: () => null });
    const trash = (path: string) => card(path).getByTitle("Mover a la Papelera (se puede recuperar desde ahí)");
    fireEvent.click(trash("/c/a.mp4"));
    expect(trash("/c/a.mp4").textContent).toBe("¿Borrar? Otra vez");
    fireEvent.click(trash("/c/b.mp4"));
    expect(trash("/c/a.mp4").textContent).toBe("🗑");
    fireEvent.click(trash("/c/a.mp4"));
    await advance(0);
    expect(bridge.callsOf("delete_clip")).toEqual([]);
    expect(trash("/c/a.mp4").textContent).toBe("¿Borrar? Otra vez");
    await advance(3000);
    expect(trash("/c/a.mp4").textContent).toBe("🗑");
    fireEvent.click(trash("/c/b.mp4"));
    await advance(2000);
    fireEvent.click(trash("/c/b.mp4"));
    await advance(0);
    expect(bridge.callsOf("delete_clip")).toEqual([{ path: "/c/b.mp4" }]);
    expect(cards()).toEqual(["/c/a.mp4"]);
    expect(toastText()).toBe("Clip enviado a la Papelera");
  });

  it("keeps the clip when the move to the Trash fails", async () => {
    await libraryWith([clipInfo("/c/a.mp4")], {
      delete_clip: () => {
        throw "El clip ya no existe";
      },
    });
    const trash = () => card("/c/a.mp4").getByTitle("Mover a la Papelera (se puede recuperar desde ahí)");
    fireEvent.click(trash());
    fireEvent.click(trash());
    await advance(0);
    expect(cards()).toEqual(["/c/a.mp4"]);
    expect(toastText()).toBe("El clip ya no existe");
  });
});

describe("card tools", () => {
  const reply = { path: "/c/a_marca.mp4", thumbnail: "/c/a_marca.jpg", durationSecs: 30, tookMs: 1250 };

  it("puts the logo on as a new record without the highlight", async () => {
    const bridge = await libraryWith([clipInfo("/c/a.mp4", { highlight: { score: 9, loudDb: 0, chatRatio: 0, hype: 0 } })], {
      brand_get: () => ({ logo: "/b/logo.png", corner: "top-right", logoHeight: 0.08, captionStyle: "classic", logoOnVertical: true }),
      apply_brand: () => reply,
    });
    fireEvent.click(card("/c/a.mp4").getByText("✦ Marca"));
    await advance(0);
    expect(bridge.callsOf("apply_brand")).toEqual([{ path: "/c/a.mp4" }]);
    expect(cards()).toEqual(["/c/a_marca.mp4", "/c/a.mp4"]);
    expect(toastText()).toBe("Marca puesta en 1.3 s");
    const text = card("/c/a_marca.mp4").getByTestId("clip-info").parentElement!.textContent!;
    expect(text).toContain("Marca");
    expect(text).not.toContain("IA");
  });

  it("does not call the render without a logo or a song", async () => {
    const bridge = await libraryWith([clipInfo("/c/a.mp4")], { apply_brand: () => reply, add_music: () => reply });
    fireEvent.click(card("/c/a.mp4").getByText("✦ Marca"));
    fireEvent.click(card("/c/a.mp4").getByText("🎵 Música"));
    await advance(0);
    expect(bridge.callsOf("apply_brand")).toEqual([]);
    expect(bridge.callsOf("add_music")).toEqual([]);
  });

  it.each([
    ["export", "⬇ Exportar", "export_clip", () => "/home/u/Escritorio/clip_1.mp4", "Exportado: clip_1.mp4"],
    ["export cancelled", "⬇ Exportar", "export_clip", () => null, ""],
    [
      "reveal failure",
      "⌕ Archivo",
      "reveal_clip",
      () => {
        throw "Ruta fuera de la carpeta de clips";
      },
      "Ruta fuera de la carpeta de clips",
    ],
    [
      "logo failure",
      "✦ Marca",
      "apply_brand",
      () => {
        throw "No pude poner la marca: no encoder";
      },
      "No pude poner la marca: no encoder",
    ],
  ])("%s", async (_name, label, command, handler, toast) => {
    const bridge = await libraryWith([clipInfo("/c/a.mp4")], {
      [command]: handler,
      brand_get: () => ({ logo: "/b/logo.png", corner: "top-right", logoHeight: 0.08, captionStyle: "classic", logoOnVertical: true }),
    });
    fireEvent.click(card("/c/a.mp4").getByText(label));
    await advance(0);
    expect(bridge.callsOf(command)).toEqual([{ path: "/c/a.mp4" }]);
    expect(toastText()).toBe(toast);
    expect(cards()).toEqual(["/c/a.mp4"]);
  });
});

describe("automatic music", () => {
  it("puts the song on arriving clips one at a time and replaces each record", async () => {
    const pending: { path: string; done: ReturnType<typeof deferred> }[] = [];
    const bridge = installBridge({
      music_get: () => ({ song: "/b/song.m4a", name: "song.m4a", songSecs: 90, volume: 30, auto: true, position: 0 }),
      add_music: (args) => {
        const done = deferred();
        pending.push({ path: args.path as string, done });
        return done.promise;
      },
    });
    await renderApp();
    fireEvent.click(screen.getByTestId("tab-clips"));
    for (const p of ["/c/1.mp4", "/c/2.mp4", "/c/3.mp4"]) await bridge.emit("auto-clip", clipInfo(p, { tookMs: 100 }));
    expect(pending.map((p) => p.path)).toEqual(["/c/1.mp4"]);
    for (const [i, p] of ["/c/1.mp4", "/c/2.mp4", "/c/3.mp4"].entries()) {
      expect(pending).toHaveLength(i + 1);
      expect(pending[i].path).toBe(p);
      if (i === 1) {
        await act(async () => pending[i].done.reject("ffmpeg failed"));
      } else {
        const out = p.replace(".mp4", "_musica.mp4");
        await act(async () => pending[i].done.resolve({ path: out, thumbnail: null, durationSecs: 30, tookMs: 400 }));
      }
      await advance(0);
    }
    expect(cards()).toEqual(["/c/3_musica.mp4", "/c/2.mp4", "/c/1_musica.mp4"]);
    expect(toastText()).toBe("No pude poner la música: ffmpeg failed");
    const c = card("/c/1_musica.mp4");
    expect(c.getByTitle("Con música de fondo")).toBeTruthy();
    expect(c.queryByText("🎵 Música")).toBeNull();
    expect(c.getByText(/^listo en 500 ms/)).toBeTruthy();
    expect(c.getByTestId("clip-still").getAttribute("src")).toBe("http://127.0.0.1:5555/tok/c/1.jpg");
  });
});

describe("cost of the cards", () => {
  const videos = (view: HTMLElement) => view.querySelectorAll("video").length;

  it("makes a video element only for the clip being played, in the library and in the tray", async () => {
    const bridge = await libraryWith([clipInfo("/c/a.mp4"), clipInfo("/c/b.mp4")]);
    const view = screen.getByTestId("view-clips");
    expect(videos(view)).toBe(0);
    expect(card("/c/a.mp4").getByTestId("clip-still")).toBeTruthy();
    fireEvent.click(card("/c/a.mp4").getByLabelText("Reproducir el clip"));
    expect(videos(view)).toBe(1);
    expect(card("/c/a.mp4").getByTestId("clip-video")).toBeTruthy();
    // Playing another clip takes the first one's video away.
    fireEvent.click(card("/c/b.mp4").getByLabelText("Reproducir el clip"));
    expect(videos(view)).toBe(1);
    expect(card("/c/a.mp4").queryByTestId("clip-video")).toBeNull();
    fireEvent.ended(card("/c/b.mp4").getByTestId("clip-video"));
    expect(videos(view)).toBe(0);
    expect(card("/c/b.mp4").getByTestId("clip-still")).toBeTruthy();

    // A clip arriving while one plays leaves it playing; leaving the tab ends it.
    fireEvent.click(card("/c/a.mp4").getByLabelText("Reproducir el clip"));
    await bridge.emit("auto-clip", clipInfo("/c/c.mp4"));
    expect(videos(screen.getByTestId("view-clips"))).toBe(1);
    fireEvent.click(screen.getByTestId("tab-envivo"));
    const tray = screen.getByTestId("tray");
    expect(within(tray).getAllByTestId("clip-card")).toHaveLength(3);
    expect(document.querySelectorAll("video").length).toBe(0);
    fireEvent.click(within(tray).getAllByLabelText("Reproducir el clip")[2]);
    expect(videos(tray)).toBe(1);
  });

  it("draws only the cards in view at 2,000 clips, whatever the filter", async () => {
    const bridge = installBridge();
    await renderApp();
    const clips = Array.from({ length: 2000 }, (_, i) =>
      clipInfo(`/c/${i}.mp4`, i % 3 === 0 ? { highlight: { score: i % 997, loudDb: 0, chatRatio: 0, hype: 0 } } : {}),
    );
    await bridge.emitAll("mcp-clip", clips);
    // The hidden live page's tray draws nothing; shown, it draws the latest few.
    expect(document.querySelectorAll('[data-testid="clip-card"]')).toHaveLength(0);
    fireEvent.click(screen.getByTestId("tab-envivo"));
    expect(within(screen.getByTestId("tray")).getAllByTestId("clip-card").length).toBeLessThanOrEqual(6);

    fireEvent.click(screen.getByTestId("tab-clips"));
    await advance(0);
    const drawn = () => library().queryAllByTestId("clip-card").map((c) => c.getAttribute("data-path"));
    // jsdom's window is 768 px tall and lays nothing out: every row is taken at
    // its estimated height, so the rows in view and the margin are a handful.
    const windowed = 12;
    expect(drawn().length).toBeGreaterThan(0);
    expect(drawn().length).toBeLessThanOrEqual(windowed);
    expect(drawn()[0]).toBe("/c/1999.mp4");
    // The page is as tall as all the rows, so it scrolls as if every card were there.
    expect(parseFloat(library().getByTestId("clip-grid").style.height)).toBeGreaterThan(2000 * 300);

    fireEvent.click(screen.getByTestId("filter-best"));
    await advance(0);
    expect(drawn().length).toBeGreaterThan(0);
    expect(drawn().length).toBeLessThanOrEqual(windowed);
    expect(drawn()[0]).toBe("/c/996.mp4"); // the highest score
    expect(screen.getByTestId("filter-best").textContent).toBe("Mejores667");
    fireEvent.click(screen.getByTestId("filter-all"));
    await advance(0);
    expect(drawn().length).toBeLessThanOrEqual(windowed);
    expect(drawn()[0]).toBe("/c/1999.mp4");
  });
});
