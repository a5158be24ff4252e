import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { advance, clipInfo, renderApp, setUpPageTests, streamInfo, toastText } from "../test/render";
import { deferred, installBridge } from "../test/bridge";
import { KEYS, readChannels, readUsage } from "../lib/storage";
import type { StreamInfo } from "../lib/types";

// The live player is driven by hand here: the test decides when it plays or fails.
const players = vi.hoisted(() => [] as { url: string; onFailure(): void; destroyed: boolean }[]);
vi.mock("./hlsPlayer", () => ({
  attachPlayer: (_video: HTMLVideoElement, url: string, cb: { onFailure(): void }) => {
    const p = { url, onFailure: cb.onFailure, destroyed: false };
    players.push(p);
    return { destroy: () => (p.destroyed = true) };
  },
}));

setUpPageTests();
beforeEach(() => {
  players.length = 0;
});

const slot = (i: number) => within(screen.getByTestId(`slot-${i}`));

/** A bridge whose stream list the test changes as it goes. */
function liveBridge(initial: StreamInfo[], extra: Parameters<typeof installBridge>[0] = {}) {
  const state = { streams: initial };
  const bridge = installBridge({ list_streams: () => state.streams, ...extra });
  return { bridge, state };
}

async function openLive() {
  await renderApp();
  fireEvent.click(screen.getByTestId("tab-envivo"));
}

describe("starting from a slot", () => {
  it.each([
    ["twitch.tv/ibai", "https://twitch.tv/ibai", "Grabando twitch.tv/ibai"],
    ["  https://kick.com/xqc ", "https://kick.com/xqc", "Grabando kick.com/xqc"],
  ])("pasting %j starts %s at once", async (pasted, url, toast) => {
    const { bridge, state } = liveBridge([], {
      start_stream: (args) => {
        state.streams = [streamInfo(1, { url: args.url as string })];
        return state.streams[0];
      },
    });
    await openLive();
    fireEvent.paste(slot(0).getByTestId("slot-field"), { clipboardData: { getData: () => pasted } });
    await advance(0);
    expect(bridge.callsOf("start_stream")).toEqual([{ url }]);
    expect(toastText()).toBe(toast);
    expect(slot(0).getByTestId("slot-badge").textContent).toBe(url.includes("kick") ? "Kick" : "Twitch");
    expect(Object.values(readUsage())[0].lives).toBe(1);
  });

  it("pastes a sentence normally and shows a refused start as an error", async () => {
    const { bridge } = liveBridge([], {
      start_stream: () => {
        throw "Pega un link que empiece por https://";
      },
    });
    await openLive();
    const field = slot(0).getByTestId("slot-field") as HTMLInputElement;
    const paste = fireEvent.paste(field, { clipboardData: { getData: () => "mira twitch.tv/ibai ahora" } });
    expect(paste).toBe(true); // not prevented: the browser pastes it
    expect(bridge.callsOf("start_stream")).toEqual([]);
    fireEvent.change(field, { target: { value: " twitch.tv/x " } });
    expect(screen.getByTestId("slot-0").textContent).toContain("Link");
    fireEvent.submit(field.form!);
    await advance(0);
    expect(bridge.callsOf("start_stream")).toEqual([{ url: "twitch.tv/x" }]);
    expect(toastText()).toBe("Pega un link que empiece por https://");
    expect(field.value).toBe("");
  });
});

describe("slot states", () => {
  it.each([
    [
      "live",
      { bufferedSecs: 700, uptimeSecs: 125, chatLive: true },
      "Twitch",
      "11:40 en memoria · grabando 2:05 · IA vigilando audio y chat",
      "100%",
    ],
    ["paused", { alive: false, paused: true, bufferedSecs: 42 }, "En pausa", "En pausa · 42 s en memoria, puedes sacar clips", "7%"],
    ["cut", { alive: false, paused: false, bufferedSecs: 300 }, "Se cortó", "El directo se cortó · 5:00 en memoria", "50%"],
  ])("%s", async (state, over, badge, status, width) => {
    liveBridge([streamInfo(1, over)]);
    await openLive();
    expect(screen.getByTestId("slot-0").getAttribute("data-state")).toBe(state);
    expect(slot(0).getByTestId("slot-badge").textContent).toBe(badge);
    expect(slot(0).getByTestId("slot-status").textContent).toBe(status);
    expect(slot(0).getByTestId("memory-fill").style.width).toBe(width);
    expect(screen.getByTestId("slot-1").getAttribute("data-state")).toBe("empty");
    expect(slot(1).getByTestId("slot-status").textContent).toBe(
      "Twitch, Kick o YouTube. Empieza a grabar al pegar el link.",
    );
    // Each empty slot's field has a name of its own, not only a placeholder.
    for (const i of [1, 2, 3, 4])
      expect(slot(i).getByRole("textbox", { name: `Link del directo (hueco ${i + 1})` })).toBe(slot(i).getByTestId("slot-field"));
  });

  it("drops the watching note when automatic clips are off, and sends the change", async () => {
    const { bridge } = liveBridge([streamInfo(1, { bufferedSecs: 10, uptimeSecs: 10 })]);
    await openLive();
    fireEvent.click(screen.getByTestId("auto-clips"));
    await advance(0);
    expect(bridge.callsOf("set_auto_clips").at(-1)).toEqual({ on: false });
    expect(localStorage.getItem(KEYS.autoClips)).toBe("off");
    expect(slot(0).getByTestId("slot-status").textContent).toBe("10 s en memoria · grabando 10 s");
  });

  it("disables the clip buttons while nothing is in memory", async () => {
    liveBridge([streamInfo(1, { bufferedSecs: 0 })]);
    await openLive();
    for (const label of ["Clip 15 s", "Clip 30 s", "Clip 60 s"])
      expect((slot(0).getByText(label) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("clipping every live stream", () => {
  const streams = [
    streamInfo(1),
    streamInfo(2, { bufferedSecs: 0 }),
    streamInfo(3, { alive: false, paused: true }),
    streamInfo(4),
  ];

  it("clips 30 s of each live stream with something in memory, from the key and the shortcut", async () => {
    let n = 0;
    const { bridge } = liveBridge(streams, {
      create_clip: (args) => clipInfo(`/c/${args.id}_${++n}.mp4`, { durationSecs: 29.6, tookMs: 140 }),
    });
    await renderApp();
    fireEvent.keyDown(window, { key: "C", shiftKey: true });
    await advance(0);
    expect(bridge.callsOf("create_clip")).toEqual([
      { id: 1, secs: 30 },
      { id: 4, secs: 30 },
    ]);
    expect(toastText()).toBe("Clip de 30 s listo en 140 ms");
    expect(screen.getByTestId("unread").textContent).toBe("2");
    await bridge.emit("global-clip", null);
    await advance(0);
    expect(bridge.callsOf("create_clip")).toHaveLength(4);
  });

  it.each([
    ["with Control held", { key: "c", ctrlKey: true }],
    ["with Alt held", { key: "c", altKey: true }],
    ["with Command held", { key: "c", metaKey: true }],
    ["another key", { key: "x" }],
    ["for the repeats of a held key", { key: "c", repeat: true }],
  ])("does nothing %s", async (_name, init) => {
    const { bridge } = liveBridge(streams, { create_clip: () => clipInfo("/c/x.mp4") });
    await renderApp();
    fireEvent.keyDown(window, init);
    await advance(0);
    expect(bridge.callsOf("create_clip")).toEqual([]);
  });

  it("does nothing while typing in a text field", async () => {
    const { bridge } = liveBridge([streamInfo(1)], { create_clip: () => clipInfo("/c/x.mp4") });
    await openLive();
    fireEvent.keyDown(slot(1).getByTestId("slot-field"), { key: "c" });
    await advance(0);
    expect(bridge.callsOf("create_clip")).toEqual([]);
  });

  it("does nothing while a dialog is open", async () => {
    const { bridge } = liveBridge([streamInfo(1)], { create_clip: () => clipInfo("/c/x.mp4") });
    await renderApp();
    fireEvent.click(screen.getByTestId("tab-clips"));
    fireEvent.click(screen.getByTestId("open-vod"));
    fireEvent.keyDown(screen.getByText("Cancelar"), { key: "c" });
    await advance(0);
    expect(bridge.callsOf("create_clip")).toEqual([]);
    fireEvent.click(screen.getByText("Cancelar"));
    fireEvent.keyDown(window, { key: "c" });
    await advance(0);
    expect(bridge.callsOf("create_clip")).toEqual([{ id: 1, secs: 30 }]);
  });

  it("keeps each slot's clip buttons disabled until its own cut ends, whatever starts meanwhile", async () => {
    const cuts = new Map<number, ReturnType<typeof deferred>>();
    liveBridge([streamInfo(1), streamInfo(2), streamInfo(3)], {
      create_clip: (args) => {
        const cut = deferred();
        cuts.set(args.id as number, cut);
        return cut.promise.then(() => clipInfo(`/c/${args.id}.mp4`));
      },
    });
    await openLive();
    const clipDisabled = (i: number) => (slot(i).getByText("Clip 15 s") as HTMLButtonElement).disabled;
    fireEvent.click(slot(0).getByText("Clip 15 s"));
    await advance(0);
    fireEvent.click(slot(1).getByText("Clip 60 s"));
    await advance(0);
    expect([clipDisabled(0), clipDisabled(1), clipDisabled(2)]).toEqual([true, true, false]);
    await act(async () => cuts.get(2)!.resolve(null));
    await advance(0);
    expect([clipDisabled(0), clipDisabled(1)]).toEqual([true, false]);
    await act(async () => cuts.get(1)!.resolve(null));
    await advance(0);
    expect(clipDisabled(0)).toBe(false);

    // Clipping everything marks every live slot at once, and the key again
    // while those cuts run holds each mark until both cuts of its slot ended.
    cuts.clear();
    fireEvent.keyDown(window, { key: "c" });
    await advance(0);
    const first = new Map(cuts);
    fireEvent.keyDown(window, { key: "c" });
    await advance(0);
    expect([clipDisabled(0), clipDisabled(1), clipDisabled(2)]).toEqual([true, true, true]);
    for (const cut of first.values()) await act(async () => cut.resolve(null));
    await advance(0);
    expect([clipDisabled(0), clipDisabled(1), clipDisabled(2)]).toEqual([true, true, true]);
    for (const cut of cuts.values()) await act(async () => cut.resolve(null));
    await advance(0);
    expect([clipDisabled(0), clipDisabled(1), clipDisabled(2)]).toEqual([false, false, false]);
  });

  it("shows a failed cut as an error", async () => {
    liveBridge([streamInfo(1)], {
      create_clip: () => {
        throw "No pude crear el clip: ffmpeg exited with 1";
      },
    });
    await openLive();
    fireEvent.click(slot(0).getByText("Clip 15 s"));
    await advance(0);
    expect(toastText()).toBe("No pude crear el clip: ffmpeg exited with 1");
  });
});

describe("preview", () => {
  it("asks for a still every second until the player plays, and back to stills when it fails", async () => {
    const { bridge } = liveBridge([streamInfo(7)], {
      stream_play_url: () => "https://cdn.example/live.m3u8",
      stream_preview: () => "data:image/jpeg;base64,AAAA",
    });
    await openLive();
    const attached = () => players.filter((p) => !p.destroyed);
    expect(attached().map((p) => p.url)).toEqual(["https://cdn.example/live.m3u8"]);
    const stills = () => bridge.callsOf("stream_preview").length;
    const first = stills();
    expect(first).toBeGreaterThan(0);
    await advance(2000);
    expect(stills()).toBe(first + 2);
    expect(slot(0).getByTestId("slot-still").getAttribute("src")).toBe("data:image/jpeg;base64,AAAA");
    expect(screen.getByTestId("slot-0").textContent).toContain("EN VIVO");

    fireEvent.playing(slot(0).getByTestId("live-player"));
    await advance(3000);
    expect(stills()).toBe(first + 2);
    expect(slot(0).queryByTestId("slot-still")).toBeNull();

    const asked = bridge.callsOf("stream_play_url").length;
    await act(async () => attached()[0].onFailure());
    await advance(1000);
    expect(slot(0).queryByTestId("live-player")).toBeNull();
    expect(attached()).toEqual([]);
    expect(stills()).toBeGreaterThan(first + 2);
    expect(bridge.callsOf("stream_play_url")).toHaveLength(asked);
  });

  it("goes back to stills when a playing stream pauses and comes back", async () => {
    const { bridge, state } = liveBridge([streamInfo(7)], {
      stream_play_url: () => "https://cdn.example/live.m3u8",
      stream_preview: () => "data:image/jpeg;base64,AAAA",
    });
    await openLive();
    fireEvent.playing(slot(0).getByTestId("live-player"));
    await advance(0);
    state.streams = [streamInfo(7, { alive: false, paused: true })];
    await advance(1000);
    expect(slot(0).queryByTestId("live-player")).toBeNull();
    state.streams = [streamInfo(7)];
    await advance(1000);
    const asked = bridge.callsOf("stream_preview").length;
    await advance(2000);
    expect(bridge.callsOf("stream_preview").length).toBeGreaterThanOrEqual(asked + 2);
    expect(slot(0).getByTestId("slot-still")).toBeTruthy();
  });

  it.each(["http://cdn.example/live.m3u8", "file:///etc/passwd", "javascript:alert(1)", ""])(
    "keeps to stills when the play address is %j",
    async (address) => {
      liveBridge([streamInfo(7)], { stream_play_url: () => address, stream_preview: () => "data:image/jpeg;base64,AAAA" });
      await openLive();
      await advance(1000);
      expect(players).toEqual([]);
      expect(slot(0).queryByTestId("live-player")).toBeNull();
      expect(slot(0).getByTestId("slot-still")).toBeTruthy();
    },
  );

  it("shows what the area waits for without a picture", async () => {
    liveBridge([streamInfo(1), streamInfo(2, { alive: false, paused: true })]);
    await openLive();
    expect(screen.getByTestId("slot-0").textContent).toContain("Conectando…");
    expect(screen.getByTestId("slot-0").textContent).not.toContain("EN VIVO");
    expect(screen.getByTestId("slot-1").textContent).toContain("Sin señal");
    expect(screen.getByTestId("slot-1").textContent).toContain("EN PAUSA");
    expect(screen.getByTestId("slot-2").textContent).toContain("Aquí verás el directo");
  });
});

describe("series", () => {
  it("starts, changes the length silently and stops", async () => {
    const { bridge, state } = liveBridge([streamInfo(3)], {
      set_series: (args) => {
        state.streams = [streamInfo(3, { seriesSecs: (args.secs as number | null) ?? null, seriesMade: 1 })];
        return state.streams[0];
      },
    });
    await openLive();
    fireEvent.click(slot(0).getByTestId("series-button"));
    await advance(0);
    expect(bridge.callsOf("set_series")).toEqual([{ id: 3, secs: 30 }]);
    expect(toastText()).toBe("Clips seguidos de 30 s: el primero sale en 30 s");
    expect(slot(0).getByTestId("series-button").textContent).toBe(" Clips seguidos · 1 hecho · Parar");

    fireEvent.click(slot(0).getByText("60 s"));
    await advance(0);
    expect(bridge.callsOf("set_series").at(-1)).toEqual({ id: 3, secs: 60 });
    expect(localStorage.getItem(KEYS.seriesSecs)).toBe("60");
    expect(toastText()).toBe("Clips seguidos de 30 s: el primero sale en 30 s");
    expect(slot(0).getByText("60 s").getAttribute("aria-pressed")).toBe("true");

    fireEvent.click(slot(0).getByTestId("series-button"));
    await advance(0);
    expect(bridge.callsOf("set_series").at(-1)).toEqual({ id: 3, secs: null });
    expect(toastText()).toBe("Clips seguidos detenidos");
  });

  it("only stores a chip while the series is off", async () => {
    const { bridge } = liveBridge([streamInfo(3)]);
    await openLive();
    fireEvent.click(slot(0).getByText("15 s"));
    expect(bridge.callsOf("set_series")).toEqual([]);
    expect(localStorage.getItem(KEYS.seriesSecs)).toBe("15");
  });
});

describe("pause, resume and stop", () => {
  it("pauses, resumes and stops through the native side", async () => {
    const resume = deferred();
    const { bridge, state } = liveBridge([streamInfo(5)], {
      pause_stream: () => {
        state.streams = [streamInfo(5, { alive: false, paused: true })];
        return state.streams[0];
      },
      resume_stream: () => resume.promise,
      stop_stream: () => {
        state.streams = [];
        return null;
      },
    });
    await openLive();
    fireEvent.click(slot(0).getByText("Pausar"));
    await advance(0);
    expect(bridge.callsOf("pause_stream")).toEqual([{ id: 5 }]);
    fireEvent.click(slot(0).getByText("Seguir grabando"));
    await advance(0);
    expect((slot(0).getByText("Conectando…", { selector: "button" }) as HTMLButtonElement).disabled).toBe(true);
    state.streams = [streamInfo(5)];
    await act(async () => resume.resolve(state.streams[0]));
    await advance(0);
    expect(slot(0).getByText("Pausar")).toBeTruthy();
    fireEvent.click(slot(0).getByLabelText("Detener y borrar la memoria"));
    await advance(0);
    expect(bridge.callsOf("stop_stream")).toEqual([{ id: 5 }]);
    expect(screen.getByTestId("slot-0").getAttribute("data-state")).toBe("empty");
  });
});

describe("saved channels", () => {
  const save = (list: unknown[]) => localStorage.setItem(KEYS.channels, JSON.stringify(list));

  it.each([
    ["a link of no known site", "example.com/x", "Pega un link de Twitch, Kick o YouTube"],
    ["the same channel written differently", "HTTPS://WWW.TWITCH.TV/IBAI/", "Ese canal ya está en tu lista"],
  ])("refuses %s", async (_name, typed, error) => {
    save([{ url: "https://twitch.tv/ibai", name: "ibai", auto: false }]);
    liveBridge([]);
    await openLive();
    fireEvent.click(screen.getByText("+ Añadir"));
    fireEvent.change(screen.getByTestId("channel-field"), { target: { value: typed } });
    fireEvent.click(screen.getByText("Guardar"));
    expect(toastText()).toBe(error);
    expect(readChannels()).toHaveLength(1);
  });

  it("refuses a 13th channel and saves a new one by its name", async () => {
    save(Array.from({ length: 11 }, (_, i) => ({ url: `https://kick.com/c${i}`, name: `c${i}`, auto: false })));
    liveBridge([]);
    await openLive();
    fireEvent.click(screen.getByText("+ Añadir"));
    fireEvent.change(screen.getByTestId("channel-field"), { target: { value: "youtube.com/@Mi%20Canal/live" } });
    fireEvent.click(screen.getByText("Guardar"));
    expect(readChannels().at(-1)).toEqual({ url: "https://youtube.com/@Mi%20Canal/live", name: "@Mi Canal", auto: false });
    expect(screen.queryByTestId("channel-field")).toBeNull();
    fireEvent.click(screen.getByText("+ Añadir"));
    fireEvent.change(screen.getByTestId("channel-field"), { target: { value: "twitch.tv/otro" } });
    fireEvent.click(screen.getByText("Guardar"));
    expect(toastText()).toBe("Puedes guardar hasta 12 canales");
    expect(readChannels()).toHaveLength(12);
  });

  it("names the link field and empties it when Escape closes the form", async () => {
    liveBridge([]);
    await openLive();
    fireEvent.click(screen.getByText("+ Añadir"));
    const field = screen.getByLabelText("Link del canal") as HTMLInputElement;
    expect(field.placeholder).not.toBe("");
    fireEvent.change(field, { target: { value: "twitch.tv/a medias" } });
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByTestId("channel-field")).toBeNull();
    fireEvent.click(screen.getByText("+ Añadir"));
    expect((screen.getByTestId("channel-field") as HTMLInputElement).value).toBe("");
  });

  it("saves and forgets the channel of a slot with its star", async () => {
    liveBridge([streamInfo(1, { url: "https://www.twitch.tv/ibai" })]);
    await openLive();
    fireEvent.click(slot(0).getByLabelText("Guardar en mis canales"));
    expect(toastText()).toBe("Guardado en Mis canales");
    expect(readChannels()).toEqual([{ url: "https://www.twitch.tv/ibai", name: "ibai", auto: false }]);
    expect(screen.getByTestId("channel").textContent).toContain("grabando");
    fireEvent.click(slot(0).getByLabelText("Quitar de mis canales"));
    expect(readChannels()).toEqual([]);
  });

  it("starts a channel when it goes live, not again after a stop by hand until it was seen offline", async () => {
    save([
      { url: "https://twitch.tv/ibai", name: "ibai", auto: true },
      { url: "https://kick.com/quiet", name: "quiet", auto: false },
    ]);
    const live = { now: true };
    const { bridge, state } = liveBridge([], {
      channel_is_live: () => live.now,
      start_stream: (args) => {
        state.streams = [streamInfo(1, { url: args.url as string })];
        return state.streams[0];
      },
      stop_stream: () => {
        state.streams = [];
        return null;
      },
    });
    await openLive();
    const asked = () => bridge.callsOf("channel_is_live").length;
    expect(new Set(bridge.callsOf("channel_is_live").map((a) => a.url))).toEqual(new Set(["https://twitch.tv/ibai"]));
    expect(bridge.callsOf("start_stream")).toEqual([{ url: "https://twitch.tv/ibai" }]);
    expect(toastText()).toBe("Grabando twitch.tv/ibai");

    // Recording: the next check does not even ask.
    const before = asked();
    await advance(60_000);
    expect(asked()).toBe(before);

    fireEvent.click(slot(0).getByLabelText("Detener y borrar la memoria"));
    await advance(0);
    await advance(60_000);
    expect(asked()).toBe(before + 1);
    expect(bridge.callsOf("start_stream")).toHaveLength(1);

    live.now = false;
    await advance(60_000);
    live.now = true;
    await advance(60_000);
    expect(bridge.callsOf("start_stream")).toHaveLength(2);
  });

  it("flips the automatic start of a channel and stores it", async () => {
    save([{ url: "https://kick.com/xqc", name: "xqc", auto: false }]);
    liveBridge([]);
    await openLive();
    fireEvent.click(screen.getByLabelText("Grabar xqc solo cuando salga en vivo"));
    expect(readChannels()[0].auto).toBe(true);
    expect(screen.getByTestId("channel").textContent).toContain("vigilando");
    fireEvent.click(screen.getByLabelText("Quitar xqc de mis canales"));
    expect(readChannels()).toEqual([]);
  });
});

describe("past-broadcast dialog", () => {
  async function openVod() {
    await renderApp();
    fireEvent.click(screen.getByTestId("tab-clips"));
    fireEvent.click(screen.getByTestId("open-vod"));
    const link = screen.getByTestId("vod-link");
    fireEvent.change(link, { target: { value: " https://www.twitch.tv/videos/1 " } });
    return link;
  }

  it("brings in the clips it finds and reports progress", async () => {
    const search = deferred<number>();
    const bridge = installBridge({ vod_clips: () => search.promise });
    const link = await openVod();
    fireEvent.click(screen.getByText("12"));
    fireEvent.submit(link.closest("form")!);
    await advance(0);
    expect(bridge.callsOf("vod_clips")).toEqual([{ url: " https://www.twitch.tv/videos/1 ", count: 12 }]);
    const progress = () => screen.getByTestId("vod-progress").textContent;
    expect(progress()).toContain("Abriendo el video…");
    await bridge.emit("vod-progress", { stage: "listening", secs: 4000 });
    expect(progress()).toContain("Escuchando el directo… 1 h 6 min");
    await bridge.emit("vod-progress", { stage: "fetching", n: 2, total: 3 });
    await bridge.emit("vod-clip", clipInfo("/c/vod_1.mp4", { trigger: "vod", streamId: 0 }));
    expect(progress()).toContain("Bajando momento 2 de 3…");
    expect(progress()).toContain("1 listo en tu panel");
    await act(async () => search.resolve(1));
    await advance(0);
    expect(screen.queryByTestId("vod-dialog")).toBeNull();
    expect(toastText()).toBe("1 clips del directo pasado listos");
    expect(screen.getAllByTestId("clip-card").some((c) => c.getAttribute("data-path") === "/c/vod_1.mp4")).toBe(true);
  });

  it("stops a running search without showing an error", async () => {
    const search = deferred<number>();
    const bridge = installBridge({ vod_clips: () => search.promise, vod_cancel: () => null });
    const link = await openVod();
    fireEvent.submit(link.closest("form")!);
    await advance(0);
    fireEvent.click(screen.getByText("Detener"));
    await advance(0);
    expect(bridge.callsOf("vod_cancel")).toHaveLength(1);
    expect(screen.queryByTestId("vod-dialog")).toBeNull();
    await act(async () => search.reject("Cancelado"));
    await advance(0);
    expect(toastText()).toBe("");
  });

  it.each([
    [0, null, "No encontré momentos en ese video"],
    [null, "Ya estoy buscando momentos en otro video", null],
  ])("reply %s / failure %s", async (reply, failure, toast) => {
    installBridge({
      vod_clips: () => {
        if (failure) throw failure;
        return reply;
      },
    });
    const link = await openVod();
    fireEvent.submit(link.closest("form")!);
    await advance(0);
    if (toast) {
      expect(toastText()).toBe(toast);
      expect(screen.queryByTestId("vod-dialog")).toBeNull();
    } else {
      expect(screen.getByRole("alert").textContent).toBe(failure);
      expect(screen.getByText("Cancelar")).toBeTruthy();
    }
  });

  it("accepts only an https link", async () => {
    installBridge();
    const link = await openVod();
    const submit = screen.getByText("Buscar los mejores momentos") as HTMLButtonElement;
    expect(submit.disabled).toBe(false);
    fireEvent.change(link, { target: { value: "http://www.twitch.tv/videos/1" } });
    expect(submit.disabled).toBe(true);
  });
});
