import { describe, expect, it } from "vitest";
import {
  derivedRecord,
  filterClips,
  filterCounts,
  momentReason,
  musicRecord,
  pairClips,
  scoreBand,
  verticalRecord,
  verticalToast,
  viralScore,
  workTimeLabel,
} from "./clips";
import type { ClipItem, Highlight, VerticalResult } from "./types";

const hl = (over: Partial<Highlight> = {}): Highlight => ({ score: 0, loudDb: 0, chatRatio: 0, hype: 0, ...over });

function clip(path: string, over: Partial<ClipItem> = {}): ClipItem {
  return {
    streamId: 1,
    url: "https://twitch.tv/x",
    path,
    thumbnail: path + ".jpg",
    durationSecs: 30,
    tookMs: 200,
    createdAt: 1000,
    ...over,
  };
}

describe("viralScore", () => {
  it.each([
    [3, 35, "mild"],
    [14, 99, "hot"],
    [-20, 1, "mild"],
    [100, 99, "hot"],
    [7, 58, "mild"],
    [7.5, 61, "warm"],
    [10, 76, "warm"],
    [10.5, 79, "warm"],
    [11, 82, "hot"],
  ])("score %s -> %s (%s)", (score, viral, band) => {
    expect(viralScore(hl({ score }))).toBe(viral);
    expect(scoreBand(viral)).toBe(band);
  });
});

describe("momentReason", () => {
  it.each([
    [hl({ loudDb: 4, chatRatio: 2.6, hype: 0.5 }), "Subidón de volumen · chat ×3 · risas"],
    [hl({ chatRatio: 2 }), "Chat ×2"],
    [hl(), "Momento intenso"],
    [hl({ loudDb: 6, action: 2 }), "Grito · acción en pantalla"],
    [hl({ loudDb: 2.9, chatRatio: 1.99, hype: 0.29, action: 1.9 }), "Momento intenso"],
    [hl({ hype: 0.3 }), "Risas"],
  ])("%j", (h, text) => expect(momentReason(h)).toBe(text));
});

it.each([
  [999, "999 ms"],
  [1000, "1.0 s"],
  [12345, "12.3 s"],
])("workTimeLabel(%s)", (ms, label) => expect(workTimeLabel(ms)).toBe(label));

describe("filters", () => {
  const list = [
    clip("/a", { highlight: hl({ score: 5 }) }),
    clip("/b", { trigger: "chat" }),
    clip("/c_9x16", { vertical: true, source: "/a" }),
    clip("/d", { highlight: hl({ score: 9 }) }),
    clip("/e"),
  ];
  it.each([
    ["all", ["/a", "/b", "/c_9x16", "/d", "/e"]],
    ["best", ["/d", "/a"]],
    ["ai", ["/a", "/b", "/d"]],
    ["vertical", ["/c_9x16"]],
  ] as const)("%s", (filter, paths) => {
    expect(filterClips(list, filter).map((c) => c.path)).toEqual(paths);
  });
  it("counts the list, the highlights and the verticals", () => {
    expect(filterCounts(list)).toEqual({ all: 5, best: 2, ai: 2, vertical: 1 });
  });
  it("does not reorder the list itself", () => {
    filterClips(list, "best");
    expect(list[0].path).toBe("/a");
  });
});

describe("pairClips", () => {
  const shape = (cards: ReturnType<typeof pairClips>) => cards.map((c) => [c.record.path, c.partner?.path ?? null]);

  it("puts the newest vertical of a clip beside it and gives an older one its own card", () => {
    const list = [clip("/v2", { vertical: true, source: "/a" }), clip("/v1", { vertical: true, source: "/a" }), clip("/a")];
    expect(shape(pairClips(list))).toEqual([
      ["/v1", null],
      ["/a", "/v2"],
    ]);
  });

  it("shows a vertical as its own card when its source is filtered out", () => {
    const list = [clip("/v", { vertical: true, source: "/a" }), clip("/a")];
    expect(shape(pairClips(filterClips(list, "vertical")))).toEqual([["/v", null]]);
  });

  it("gives a vertical made from a vertical its own card", () => {
    const list = [clip("/vv", { vertical: true, source: "/v" }), clip("/v", { vertical: true, source: "/a" }), clip("/a")];
    expect(shape(pairClips(list))).toEqual([
      ["/vv", null],
      ["/a", "/v"],
    ]);
  });

  it("leaves records without a vertical alone", () => {
    expect(shape(pairClips([clip("/a"), clip("/b")]))).toEqual([
      ["/a", null],
      ["/b", null],
    ]);
  });
});

describe("adding rules", () => {
  const source = clip("/a", {
    highlight: hl({ score: 8 }),
    trigger: "serie",
    part: 2,
    music: true,
    derived: "marca",
  });

  it("a derived record takes the reply's file and drops the highlight", () => {
    const r = derivedRecord(source, { path: "/a_recorte.mp4", thumbnail: null, durationSecs: 4.5, tookMs: 900 }, "recorte", 5000);
    expect(r).toEqual({
      ...source,
      highlight: undefined,
      path: "/a_recorte.mp4",
      thumbnail: null,
      durationSecs: 4.5,
      tookMs: 900,
      createdAt: 5000,
      derived: "recorte",
    });
    expect("highlight" in r).toBe(false);
  });

  const vr: VerticalResult = {
    path: "/a_9x16.mp4",
    thumbnail: "/a_9x16.jpg",
    captions: 12,
    transcribeMs: 1200,
    renderMs: 3400,
    encoder: "h264_nvenc",
    framing: "facecam",
  };

  it("a vertical keeps the source's duration and highlight and points at it", () => {
    const r = verticalRecord(source, vr, 7000);
    expect(r.path).toBe("/a_9x16.mp4");
    expect(r.thumbnail).toBe("/a_9x16.jpg");
    expect(r.tookMs).toBe(4600);
    expect(r.durationSecs).toBe(30);
    expect(r.highlight).toEqual(source.highlight);
    expect(r.vertical).toBe(true);
    expect(r.source).toBe("/a");
    expect("derived" in r).toBe(false);
  });

  it.each([
    [vr, "Vertical listo en 4.6 s · 12 subtítulos · facecam + juego · GPU"],
    [{ ...vr, captions: 0, framing: "face", encoder: "libx264" }, "Vertical listo en 4.6 s · siguiendo la cara"],
    [{ ...vr, captions: 0, framing: "blur", encoder: "h264_videotoolbox" }, "Vertical listo en 4.6 s · GPU"],
  ])("vertical toast %#", (reply, text) => expect(verticalToast(reply)).toBe(text));

  it("the music version adds the work time and keeps the old thumbnail when the reply has none", () => {
    const base = clip("/a", { tookMs: 300 });
    const r = musicRecord(base, { path: "/a_musica.mp4", thumbnail: null, durationSecs: 29.9, tookMs: 700 });
    expect(r).toMatchObject({ path: "/a_musica.mp4", thumbnail: "/a.jpg", durationSecs: 29.9, tookMs: 1000, music: true });
  });
});
