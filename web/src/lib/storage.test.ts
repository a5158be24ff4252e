import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  KEYS,
  countUsage,
  readAutoClips,
  readCamBoxes,
  readChannels,
  readEmojis,
  readOnboarded,
  readPrivacy,
  readPublished,
  readSchedule,
  readSeriesSecs,
  readTurbo,
  readUsage,
  writeChannels,
  writePublished,
} from "./storage";

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("guarded readers", () => {
  it.each([
    ["seriesSecs 15", KEYS.seriesSecs, "15", readSeriesSecs, 15],
    ["seriesSecs 60", KEYS.seriesSecs, "60", readSeriesSecs, 60],
    ["seriesSecs 45 falls back to 30", KEYS.seriesSecs, "45", readSeriesSecs, 30],
    ["autoClips off", KEYS.autoClips, "off", readAutoClips, false],
    ["autoClips anything else is on", KEYS.autoClips, "OFF", readAutoClips, true],
    ["emojis off", KEYS.emojis, "off", readEmojis, false],
    ["privacy unlisted", KEYS.privacy, "unlisted", readPrivacy, "unlisted"],
    ["privacy unknown", KEYS.privacy, "secret", readPrivacy, "public"],
    ["onboarded", KEYS.onboarded, "yes", readOnboarded, true],
    ["onboarded other", KEYS.onboarded, "true", readOnboarded, false],
    ["channels not JSON", KEYS.channels, "{oops", readChannels, []],
    ["channels not a list", KEYS.channels, '{"url":"x"}', readChannels, []],
    ["schedule not a list", KEYS.schedule, '{"a":1}', readSchedule, []],
    ["published not JSON", KEYS.published, "[", readPublished, []],
    ["usage not an object", KEYS.usage, "[1,2]", readUsage, {}],
    ["turbo with only on", KEYS.turbo, '{"on":true}', readTurbo, { on: true, tiktok: true, youtube: false }],
    ["turbo wrong types", KEYS.turbo, '{"on":"yes","youtube":true}', readTurbo, { on: false, tiktok: true, youtube: true }],
    ["turbo not JSON", KEYS.turbo, "on", readTurbo, { on: false, tiktok: true, youtube: false }],
  ] as const)("%s", (_name, key, raw, reader: () => unknown, expected) => {
    localStorage.setItem(key, raw);
    expect(reader()).toEqual(expected);
  });

  it("gives the defaults when nothing is stored", () => {
    expect([readSeriesSecs(), readAutoClips(), readEmojis(), readPrivacy(), readChannels(), readOnboarded()]).toEqual([
      30,
      true,
      true,
      "public",
      [],
      false,
    ]);
  });

  it("keeps only well-formed saved channels and auto only when stored as true", () => {
    localStorage.setItem(
      KEYS.channels,
      JSON.stringify([
        { url: "https://twitch.tv/a", name: "a", auto: true },
        { url: "https://kick.com/b", name: "b", auto: "true" },
        { url: 5, name: "c" },
        null,
        { url: "https://youtube.com/@d" },
      ]),
    );
    expect(readChannels()).toEqual([
      { url: "https://twitch.tv/a", name: "a", auto: true },
      { url: "https://kick.com/b", name: "b", auto: false },
    ]);
  });

  it("keeps only camera boxes of four numbers", () => {
    localStorage.setItem(KEYS.camBoxes, JSON.stringify({ a: [0, 0.1, 0.2, 0.3], b: [1, 2], c: "x" }));
    expect(readCamBoxes()).toEqual({ a: [0, 0.1, 0.2, 0.3] });
  });

  it("falls back when storage itself throws, and shows no guide then", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readChannels()).toEqual([]);
    expect(readAutoClips()).toBe(true);
    expect(readOnboarded()).toBe(true);
  });

  it("ignores a failed write", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    expect(() => writeChannels([{ url: "u", name: "n", auto: false }])).not.toThrow();
    expect(() => countUsage("clips")).not.toThrow();
  });
});

describe("limits on writing", () => {
  it("writes back only the first 500 history entries", () => {
    writePublished(Array.from({ length: 600 }, (_, i) => ({ id: String(i) })));
    const stored = readPublished() as { id: string }[];
    expect(stored).toHaveLength(500);
    expect(stored[0].id).toBe("0");
    expect(stored[499].id).toBe("499");
  });

  it("counts into today's date and drops the oldest day past 366", () => {
    const usage: Record<string, unknown> = {};
    const start = new Date(2024, 0, 1);
    for (let i = 0; i < 366; i++) {
      const d = new Date(start.getFullYear(), start.getMonth(), start.getDate() + i);
      const key = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
      usage[key] = { clips: 1, verticals: 0, published: 0, lives: 0 };
    }
    localStorage.setItem(KEYS.usage, JSON.stringify(usage));
    countUsage("verticals", 2, new Date(2025, 0, 1, 12));
    const after = readUsage();
    expect(Object.keys(after)).toHaveLength(366);
    expect(after["2024-01-01"]).toBeUndefined();
    expect(after["2025-01-01"]).toEqual({ clips: 0, verticals: 2, published: 0, lives: 0 });
    countUsage("clips", 1, new Date(2025, 0, 1, 13));
    expect(readUsage()["2025-01-01"]).toEqual({ clips: 1, verticals: 2, published: 0, lives: 0 });
  });
});
