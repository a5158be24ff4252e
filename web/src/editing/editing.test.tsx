import { describe, expect, it } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { advance, clipInfo, renderApp, setUpPageTests, toastText } from "../test/render";
import { deferred, installBridge, type Handler } from "../test/bridge";
import { base64, LOGO_MAX_BYTES } from "./BrandDialog";
import { initialSelection, montageSecs } from "./MontageDialog";
import { trimTimeLabel } from "./TrimDialog";
import { CAM_RATIO, clampBox, DEFAULT_BOX } from "./vertical";
import type { ClipItem } from "../lib/types";

setUpPageTests();

const library = () => within(screen.getByTestId("view-clips"));
const cardPaths = () => library().queryAllByTestId("clip-card").map((c) => c.getAttribute("data-path"));
const card = (path: string) => within(library().getAllByTestId("clip-card").find((c) => c.getAttribute("data-path") === path)!);

/** The page on the tab "Clips" with these clips, the first one newest. */
async function pageWithClips(clips: ClipItem[], handlers: Record<string, Handler> = {}) {
  const bridge = installBridge(handlers);
  await renderApp();
  fireEvent.click(screen.getByTestId("tab-clips"));
  for (const c of [...clips].reverse()) await bridge.emit("auto-clip", c);
  return bridge;
}

describe("camera box", () => {
  it.each([
    ["a 4:3 frame caps the width at the frame and the height follows", [0, 0, 2], 4 / 3, [0, 0, 1, (4 / 3) / CAM_RATIO]],
    ["a box under 6 % of the width stops at 0.06", [0.5, 0.5, 0.01], 16 / 9, [0.5, 0.5, 0.06, (0.06 * 16) / 9 / CAM_RATIO]],
    ["a wide frame caps the width where the height reaches the frame", [0, 0, 1], 21 / 9, [0, 0, CAM_RATIO / (21 / 9), 1]],
    ["a box pushed past the corner stays inside", [0.95, -0.3, 0.2], 16 / 9, [0.8, 0, 0.2, (0.2 * 16) / 9 / CAM_RATIO]],
  ])("%s", (_, box, aspect, expected) => {
    const got = clampBox(box, aspect);
    got.forEach((v, i) => expect(v).toBeCloseTo(expected[i], 9));
  });

  it("keeps the default box as it is on a 16:9 frame", () => {
    expect(clampBox(DEFAULT_BOX, 16 / 9)).toEqual(DEFAULT_BOX);
    expect(clampBox([0, 0, 1], 4 / 3)[3]).toBeCloseTo(0.864, 3);
  });
});

describe("trim", () => {
  it.each([
    [0, "0:00.0"],
    [5, "0:05.0"],
    [75.25, "1:15.3"],
    [59.96, "1:00.0"],
    [600, "10:00.0"],
  ])("the time %s reads %s", (secs, label) => {
    expect(trimTimeLabel(secs)).toBe(label);
  });

  it("offers a 0.3 s clip a range of 1 s, keeps half a second between the marks and saves the piece as a Recorte", async () => {
    const trim = deferred();
    const bridge = await pageWithClips([clipInfo("/c/short.mp4", { durationSecs: 0.3 })], {
      trim_clip: () => trim.promise,
    });
    fireEvent.click(card("/c/short.mp4").getByText("✂ Recortar"));
    const dialog = within(screen.getByTestId("trim-dialog"));
    const start = dialog.getByTestId("trim-start") as HTMLInputElement;
    const end = dialog.getByTestId("trim-end") as HTMLInputElement;
    expect(start.max).toBe("1");
    expect(screen.getByTestId("trim-dialog").textContent).toContain("0:00.0 → 0:01.0 · 1.0 s");
    fireEvent.change(start, { target: { value: "0.9" } });
    expect(start.value).toBe("0.5");
    fireEvent.change(end, { target: { value: "0.6" } });
    expect(end.value).toBe("1");
    fireEvent.change(start, { target: { value: "0.2" } });
    fireEvent.change(end, { target: { value: "0.7" } });
    expect(dialog.getByText("Inicio 0:00.2")).toBeTruthy();
    expect(dialog.getByText("Fin 0:00.7")).toBeTruthy();

    fireEvent.click(dialog.getByText("Guardar recorte"));
    await advance(0);
    expect(bridge.callsOf("trim_clip")).toEqual([{ path: "/c/short.mp4", start: 0.2, end: 0.7 }]);
    expect(dialog.getByText("Recortando…")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("trim-dialog")).not.toBeNull();
    await act(async () => trim.resolve({ path: "/c/short_recorte.mp4", thumbnail: null, durationSecs: 0.5, tookMs: 420 }));
    await advance(0);
    expect(screen.queryByTestId("trim-dialog")).toBeNull();
    expect(toastText()).toBe("Recorte listo en 0.4 s");
    expect(cardPaths()).toEqual(["/c/short_recorte.mp4", "/c/short.mp4"]);
    expect(card("/c/short_recorte.mp4").getByText("Recorte")).toBeTruthy();
  });

  it("shows a failed trim as the red line and stays open", async () => {
    await pageWithClips([clipInfo("/c/a.mp4")], {
      trim_clip: () => {
        throw "Rango de recorte no válido";
      },
    });
    fireEvent.click(card("/c/a.mp4").getByText("✂ Recortar"));
    fireEvent.click(screen.getByText("Guardar recorte"));
    await advance(0);
    expect(within(screen.getByTestId("trim-dialog")).getByRole("alert").textContent).toBe("Rango de recorte no válido");
    expect(cardPaths()).toEqual(["/c/a.mp4"]);
  });
});

describe("montage", () => {
  const hl = (score: number) => ({ score, loudDb: 0, chatRatio: 0, hype: 0 });

  it.each([
    ["two or more moments: the best five by score", [1, 9, null, 5, 7, 3, 8].map((s, i) => clipInfo(`/c/${i}.mp4`, s === null ? {} : { highlight: hl(s) })), ["/c/1.mp4", "/c/6.mp4", "/c/4.mp4", "/c/3.mp4", "/c/5.mp4"]],
    ["one moment: the newest five", [null, 4, null, null, null, null].map((s, i) => clipInfo(`/c/${i}.mp4`, s === null ? {} : { highlight: hl(s) })), ["/c/0.mp4", "/c/1.mp4", "/c/2.mp4", "/c/3.mp4", "/c/4.mp4"]],
  ])("starts with %s", (_, records, paths) => {
    expect(initialSelection(records)).toEqual(paths);
  });

  it.each([
    [3, 10, 29],
    [2, 6, 12],
    [10, 15, 146],
    [0, 10, 0],
  ])("announces %s clips of %s s as about %s s", (n, secs, total) => {
    expect(montageSecs(n, secs)).toBe(total);
  });

  it("sends the chosen clips oldest first, whatever the order they were chosen in", async () => {
    const clips = [
      clipInfo("/c/new.mp4", { trigger: "chat" }),
      clipInfo("/c/mid.mp4"),
      clipInfo("/c/old.mp4", { trigger: "serie", part: 2, highlight: hl(6) }),
      clipInfo("/c/older.mp4"),
    ];
    const bridge = await pageWithClips(clips, {
      make_montage: () => ({ path: "/c/resumen.mp4", thumbnail: "/c/resumen.jpg", durationSecs: 29, tookMs: 3100 }),
    });
    fireEvent.click(screen.getByText("🎬 Resumen"));
    const dialog = within(screen.getByTestId("montage-dialog"));
    const item = (p: string) => dialog.getAllByTestId("montage-item").find((b) => b.getAttribute("data-path") === p)!;
    // The first choice takes all four (one moment only); leave three, picked newest, oldest, middle.
    for (const p of ["/c/new.mp4", "/c/mid.mp4", "/c/old.mp4", "/c/older.mp4"]) fireEvent.click(item(p));
    expect(screen.getByTestId("montage-dialog").textContent).toContain("0 clips · ~0 s");
    expect((dialog.getByText("Crear resumen") as HTMLButtonElement).disabled).toBe(true);
    for (const p of ["/c/new.mp4", "/c/old.mp4", "/c/mid.mp4"]) fireEvent.click(item(p));
    expect(item("/c/mid.mp4").textContent).toContain("3");
    expect(screen.getByTestId("montage-dialog").textContent).toContain("3 clips · ~29 s");
    fireEvent.click(dialog.getByText("Crear resumen"));
    await advance(0);
    expect(bridge.callsOf("make_montage")).toEqual([{ paths: ["/c/old.mp4", "/c/mid.mp4", "/c/new.mp4"], seconds: 10 }]);
    expect(toastText()).toBe("Resumen listo en 3.1 s");
    const made = card("/c/resumen.mp4");
    expect(made.getByText("Resumen")).toBeTruthy();
    // Built on the oldest chosen clip, without its moment and its trigger.
    expect(made.queryByText(/Seguido/)).toBeNull();
    expect(made.queryByText(/🔥/)).toBeNull();
  });
});

describe("brand", () => {
  const BRAND = { logo: null, corner: "top-right", logoHeight: 0.08, captionStyle: "classic", logoOnVertical: true };

  it("refuses a logo over 2 MB before reading it, and sends a small one as Base64 at once", async () => {
    const bridge = await pageWithClips([clipInfo("/c/a.mp4")], {
      brand_get: () => BRAND,
      brand_set_logo: ({ pngBase64 }) => ({ ...BRAND, logo: `/data/logo-${(pngBase64 as string).length}.png` }),
      apply_brand: () => ({ path: "/c/a_marca.mp4", thumbnail: null, durationSecs: 30, tookMs: 900 }),
    });
    fireEvent.click(card("/c/a.mp4").getByText("✦ Marca"));
    const dialog = within(screen.getByTestId("brand-dialog"));
    expect(dialog.getByText("Sin logo")).toBeTruthy();
    const input = dialog.getByTestId("logo-file");
    const huge = new File([new Uint8Array(3 * 1024 * 1024)], "logo.png", { type: "image/png" });
    let read = false;
    Object.defineProperty(huge, "arrayBuffer", { value: () => ((read = true), Promise.resolve(new ArrayBuffer(0))) });
    fireEvent.change(input, { target: { files: [huge] } });
    await advance(0);
    expect(dialog.getByRole("alert").textContent).toBe("El logo debe pesar menos de 2 MB");
    expect(read).toBe(false);
    expect(bridge.callsOf("brand_set_logo")).toEqual([]);

    const png = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], "logo.png", { type: "image/png" });
    fireEvent.change(input, { target: { files: [png] } });
    await advance(0);
    expect(bridge.callsOf("brand_set_logo")).toEqual([{ pngBase64: "iVBORw==" }]);
    expect(dialog.queryByRole("alert")).toBeNull();
    expect(dialog.getByText("Cambiar logo")).toBeTruthy();
    // Closing without saving keeps the logo, which the card tool now puts on at once.
    fireEvent.click(dialog.getByText("Cerrar"));
    fireEvent.click(card("/c/a.mp4").getByText("✦ Marca"));
    await advance(0);
    expect(bridge.callsOf("apply_brand")).toEqual([{ path: "/c/a.mp4" }]);
    expect(toastText()).toBe("Marca puesta en 0.9 s");
  });

  it("saves corner, size, switch and style with Guardar; Cerrar drops them", async () => {
    const bridge = await pageWithClips([], {
      brand_get: () => BRAND,
      brand_set: ({ brand }) => brand,
    });
    const open = async () => {
      fireEvent.click(screen.getByTestId("profile-button"));
      fireEvent.click(screen.getByTestId("profile-tab-marca"));
      fireEvent.click(within(screen.getByTestId("profile-dialog")).getAllByText("Configurar")[0]);
      await advance(0);
      return within(screen.getByTestId("brand-dialog"));
    };
    let dialog = await open();
    fireEvent.click(dialog.getByText("Abajo izq."));
    fireEvent.click(dialog.getByText("Cerrar"));
    dialog = await open();
    expect(dialog.getByText("Arriba der.").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(dialog.getByText("Abajo izq."));
    fireEvent.change(dialog.getByRole("slider"), { target: { value: "12" } });
    expect(dialog.getByText("Tamaño del logo · 12% del alto")).toBeTruthy();
    fireEvent.click(dialog.getByRole("switch"));
    fireEvent.click(dialog.getByText("Amarillo"));
    fireEvent.click(dialog.getByText("Guardar"));
    await advance(0);
    expect(bridge.callsOf("brand_set")).toEqual([
      { brand: { logo: null, corner: "bottom-left", logoHeight: 0.12, captionStyle: "yellow", logoOnVertical: false } },
    ]);
    expect(screen.queryByTestId("brand-dialog")).toBeNull();
  });

  it("encodes bytes as standard Base64 with padding, also past one chunk", () => {
    expect(base64(new Uint8Array([0xfb, 0xff]))).toBe("+/8=");
    const big = new Uint8Array(0x8000 * 2 + 3).fill(0x41);
    expect(atob(base64(big))).toBe("A".repeat(big.length));
    expect(LOGO_MAX_BYTES).toBe(2_097_152);
  });
});

describe("music", () => {
  const SONG = { song: "/data/music/song.mp3", name: "Mi #1 & co", songSecs: 125, volume: 30, auto: false, position: 0 };

  it("addresses a song named with # and & without cutting the address, and keeps the edited volume across a new pick", async () => {
    const bridge = await pageWithClips([clipInfo("/c/a.mp4")], {
      music_pick: () => SONG,
      music_set: ({ volume, auto }) => ({ ...SONG, volume, auto }),
    });
    fireEvent.click(card("/c/a.mp4").getByText("🎵 Música"));
    const dialog = within(screen.getByTestId("music-dialog"));
    expect(dialog.getByText("Sin canción")).toBeTruthy();
    expect((dialog.getByRole("switch") as HTMLInputElement).disabled).toBe(true);
    fireEvent.change(dialog.getByRole("slider"), { target: { value: "55" } });
    fireEvent.click(dialog.getByText("Elegir canción"));
    await advance(0);
    expect(dialog.getByText("Volumen de la canción · 55%")).toBeTruthy();
    expect(screen.getByTestId("song").textContent).toContain("🎵 Mi #1 & co 2:05");
    const src = dialog.getByTestId("song-audio").getAttribute("src")!;
    expect(src).toBe("http://127.0.0.1:5555/tok/data/music/song.mp3?t=Mi%20%231%20%26%20co-125");
    expect(new URL(src).searchParams.get("t")).toBe("Mi #1 & co-125");
    fireEvent.click(dialog.getByRole("switch"));
    fireEvent.click(dialog.getByText("Guardar"));
    await advance(0);
    expect(bridge.callsOf("music_set")).toEqual([{ volume: 55, auto: true }]);
  });
});

describe("vertical", () => {
  const VERTICAL = {
    path: "/c/a_9x16.mp4",
    thumbnail: "/c/a_9x16.jpg",
    captions: 12,
    transcribeMs: 800,
    renderMs: 2400,
    encoder: "h264_nvenc",
    framing: "facecam",
  };

  it("makes the vertical of one press: stacked, captions when the model is there, the stored camera and emojis", async () => {
    localStorage.setItem("kestravo.camBoxes", JSON.stringify({ "twitch.tv/ibai": [0.1, 0.1, 0.3, 0.3] }));
    localStorage.setItem("kestravo.emojis", "off");
    const bridge = await pageWithClips([clipInfo("/c/a.mp4", { url: "https://www.Twitch.tv/ibai/" })], {
      captions_model_ready: () => false,
      brand_get: () => ({ logo: null, corner: "top-right", logoHeight: 0.08, captionStyle: "box", logoOnVertical: true }),
      make_vertical: () => VERTICAL,
    });
    const panel = within(card("/c/a.mp4").getByTestId("quick-vertical"));
    fireEvent.click(panel.getByText("📱 Crear vertical"));
    await advance(0);
    expect(bridge.callsOf("make_vertical")).toEqual([
      { path: "/c/a.mp4", layout: "stacked", captions: false, style: "box", animated: true, cam: [0.1, 0.1, 0.3, 0.3], punch: true, emojis: false },
    ]);
    expect(toastText()).toBe("Vertical listo en 3.2 s · 12 subtítulos · facecam + juego · GPU");
    expect(card("/c/a.mp4").getByTestId("clip-partner").getAttribute("data-path")).toBe("/c/a_9x16.mp4");
    expect(card("/c/a.mp4").queryByTestId("quick-vertical")).toBeNull();
  });

  it("shows a failed quick vertical under its button", async () => {
    await pageWithClips([clipInfo("/c/a.mp4")], {
      captions_model_ready: () => {
        throw "x";
      },
      make_vertical: () => {
        throw "No pude crear el vertical: no encoder";
      },
    });
    const panel = within(card("/c/a.mp4").getByTestId("quick-vertical"));
    fireEvent.click(panel.getByText("📱 Crear vertical"));
    await advance(0);
    expect(panel.getByRole("alert").textContent).toBe("No pude crear el vertical: no encoder");
    expect(panel.getByText("📱 Crear vertical")).toBeTruthy();
    expect(panel.getByText("Más opciones")).toBeTruthy();
  });

  async function openVertical(handlers: Record<string, Handler>) {
    const bridge = await pageWithClips([clipInfo("/c/a.mp4")], { make_vertical: () => VERTICAL, ...handlers });
    fireEvent.click(within(card("/c/a.mp4").getByTestId("quick-vertical")).getByText("Más opciones"));
    await advance(0);
    return { bridge, dialog: within(screen.getByTestId("vertical-dialog")) };
  }

  it("downloads the speech model with its percentage; an unknown size shows no number; Escape waits", async () => {
    const download = deferred();
    const { bridge, dialog } = await openVertical({
      captions_model_ready: () => false,
      download_captions_model: () => download.promise,
    });
    const create = dialog.getByTestId("vertical-create") as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    expect(dialog.getByTestId("model").textContent).toContain(
      "Para los subtítulos hace falta descargar el modelo de voz una sola vez (141 MB).",
    );
    fireEvent.click(dialog.getByText("Descargar modelo"));
    await advance(0);
    const model = () => dialog.getByTestId("model").textContent;
    expect(model()).toBe("Descargando modelo… 0%");
    await bridge.emit("captions-model-progress", { downloaded: 37_000_000, total: 148_000_000 });
    expect(model()).toBe("Descargando modelo… 25%");
    await bridge.emit("captions-model-progress", { downloaded: 5, total: 0 });
    expect(model()).toBe("Descargando modelo…");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("vertical-dialog")).not.toBeNull();
    await act(async () => download.resolve(null));
    await advance(0);
    expect(dialog.queryByTestId("model")).toBeNull();
    expect(create.disabled).toBe(false);
  });

  it("shows a failed download as the red line and offers it again", async () => {
    const { dialog } = await openVertical({
      captions_model_ready: () => false,
      download_captions_model: () => {
        throw "El modelo descargado está dañado. Vuelve a intentarlo.";
      },
    });
    fireEvent.click(dialog.getByText("Descargar modelo"));
    await advance(0);
    expect(dialog.getByRole("alert").textContent).toBe("El modelo descargado está dañado. Vuelve a intentarlo.");
    expect(dialog.getByText("Descargar modelo")).toBeTruthy();
  });

  it.each([
    ["captions off send false although the model is there", (d: Dialog) => fireEvent.click(d.getByRole("switch", { name: "Subtítulos automáticos" })), { captions: false, layout: "stacked", cam: null }],
    ["another layout sends no camera", (d: Dialog) => fireEvent.click(d.getByText("Desenfoque")), { captions: true, layout: "blur", cam: null }],
    ["the options as chosen", (d: Dialog) => {
      fireEvent.click(d.getByText("Naranja"));
      fireEvent.click(d.getByRole("switch", { name: "Palabra por palabra" }));
      fireEvent.click(d.getByRole("switch", { name: "Zoom al momento fuerte" }));
      fireEvent.click(d.getByRole("switch", { name: "Emojis automáticos" }));
    }, { captions: true, style: "orange", animated: false, punch: false, emojis: false }],
  ])("%s", async (_, choose, expected) => {
    const { bridge, dialog } = await openVertical({ captions_model_ready: () => true });
    choose(dialog);
    fireEvent.click(dialog.getByTestId("vertical-create"));
    await advance(0);
    expect(bridge.callsOf("make_vertical")[0]).toMatchObject({ path: "/c/a.mp4", ...expected });
    expect(screen.queryByTestId("vertical-dialog")).toBeNull();
  });

  it("places the camera by hand for the channel, resizing no smaller than 6 %, and goes back to the automatic camera", async () => {
    const { bridge, dialog } = await openVertical({ captions_model_ready: () => true });
    expect(dialog.getByTestId("cam-line").textContent).toBe("La cámara se detecta sola.");
    fireEvent.click(dialog.getByText("Ajustar la cámara a mano"));
    const camera = within(screen.getByTestId("camera-dialog"));
    const stage = camera.getByTestId("cam-stage");
    stage.getBoundingClientRect = () => ({ left: 0, top: 0, width: 800, height: 450, right: 800, bottom: 450, x: 0, y: 0, toJSON: () => ({}) });
    fireEvent.pointerDown(camera.getByTestId("cam-handle"), { clientX: 200, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(camera.getByTestId("cam-handle"), { clientX: -600, clientY: 100, pointerId: 1 });
    fireEvent.pointerUp(camera.getByTestId("cam-handle"), { pointerId: 1 });
    fireEvent.pointerDown(camera.getByTestId("cam-box"), { clientX: 10, clientY: 10, pointerId: 1 });
    fireEvent.pointerMove(camera.getByTestId("cam-box"), { clientX: 90, clientY: 55, pointerId: 1 });
    fireEvent.pointerUp(camera.getByTestId("cam-box"), { pointerId: 1 });
    fireEvent.click(camera.getByText("Guardar"));
    expect(screen.queryByTestId("camera-dialog")).toBeNull();
    const stored = JSON.parse(localStorage.getItem("kestravo.camBoxes")!)["twitch.tv/ibai"];
    const expected = [0.02 + 0.1, 0.04 + 0.1, 0.06, (0.06 * 16) / 9 / CAM_RATIO];
    stored.forEach((v: number, i: number) => expect(v).toBeCloseTo(expected[i], 9));
    expect(dialog.getByTestId("cam-line").textContent).toBe("Cámara colocada a mano para este canal.");

    // From the keyboard: the box has the focus, arrows move it, Shift and an
    // arrow change its size, never under 6 % of the width.
    fireEvent.click(dialog.getByText("Ajustar la cámara a mano"));
    const box = within(screen.getByTestId("camera-dialog")).getByRole("group", { name: "Recuadro de la cámara" });
    expect(document.activeElement).toBe(box);
    for (const key of ["ArrowLeft", "ArrowLeft", "ArrowUp", "ArrowRight", "ArrowDown", "ArrowDown"]) fireEvent.keyDown(box, { key });
    for (let i = 0; i < 5; i++) fireEvent.keyDown(box, { key: "ArrowRight", shiftKey: true });
    fireEvent.keyDown(box, { key: "ArrowUp", shiftKey: true });
    fireEvent.click(screen.getByText("Guardar"));
    const keyed = JSON.parse(localStorage.getItem("kestravo.camBoxes")!)["twitch.tv/ibai"];
    const moved = [0.12 - 0.01, 0.14 + 0.01, 0.06 + 0.04, (0.1 * 16) / 9 / CAM_RATIO];
    keyed.forEach((v: number, i: number) => expect(v).toBeCloseTo(moved[i], 9));
    fireEvent.click(dialog.getByText("Ajustar la cámara a mano"));
    const small = within(screen.getByTestId("camera-dialog")).getByRole("group", { name: "Recuadro de la cámara" });
    for (let i = 0; i < 10; i++) fireEvent.keyDown(small, { key: "ArrowLeft", shiftKey: true });
    fireEvent.click(screen.getByText("Guardar"));
    expect(JSON.parse(localStorage.getItem("kestravo.camBoxes")!)["twitch.tv/ibai"][2]).toBeCloseTo(0.06, 9);

    fireEvent.click(dialog.getByTestId("vertical-create"));
    await advance(0);
    expect(bridge.callsOf("make_vertical")[0].cam).toEqual(JSON.parse(localStorage.getItem("kestravo.camBoxes")!)["twitch.tv/ibai"]);

    // Another clip of the same channel finds the box, and can drop it.
    await bridge.emit("auto-clip", clipInfo("/c/b.mp4"));
    fireEvent.click(within(card("/c/b.mp4").getByTestId("quick-vertical")).getByText("Más opciones"));
    fireEvent.click(screen.getByText("Ajustar la cámara a mano"));
    fireEvent.click(screen.getByText("Volver a la detección automática"));
    expect(JSON.parse(localStorage.getItem("kestravo.camBoxes")!)).toEqual({});
    expect(screen.getByTestId("cam-line").textContent).toBe("La cámara se detecta sola.");
  });
});

type Dialog = ReturnType<typeof within>;
