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
  it("shows tags, score, reason and work time, with a video that loads nothing until played", async () => {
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
    const video = c.getByTestId("clip-video") as HTMLVideoElement;
    expect(video.getAttribute("preload")).toBe("none");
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
    expect((c.getByTestId("clip-video") as HTMLVideoElement).getAttribute("poster")).toBe("http://127.0.0.1:5555/tok/c/1.jpg");
  });
});
