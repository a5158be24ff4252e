import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { UsageDay } from "../lib/storage";
import type { PublishedEntry } from "../publishing/records";
import { bestHour, chartDays, countLabel, lastDates, minutesSaved, savedLabel, statsRows, sumLast } from "./usage";

const day = (clips: number, verticals = 0, published = 0, lives = 0): UsageDay => ({ clips, verticals, published, lives });

describe("labels", () => {
  it.each([
    [26, "26 min"],
    [59.6, "60 min"],
    [60, "1,0 h"],
    [150, "2,5 h"],
    [599, "10,0 h"],
    [700, "12 h"],
  ])("savedLabel(%s) reads %s", (minutes, label) => {
    expect(savedLabel(minutes)).toBe(label);
  });

  it.each([
    [0, "0"],
    [9999, "9999"],
    [10_000, "10 k"],
    [12_400, "12 k"],
    [999_499, "999 k"],
    [1_250_000, "1,3 M"],
    [21_000_000, "21,0 M"],
  ])("countLabel(%s) reads %s", (n, label) => {
    expect(countLabel(n)).toBe(label);
  });

  it("saves 3, 6 and 2 minutes per clip, vertical and publication: 4, 2 and 1 make 26 min", () => {
    const week = { clips: 4, verticals: 2, published: 1, lives: 3 };
    expect(savedLabel(minutesSaved((k) => week[k]))).toBe("26 min");
  });
});

describe("days", () => {
  let tz: string | undefined;
  beforeAll(() => {
    tz = process.env.TZ;
    process.env.TZ = "Europe/Madrid";
  });
  afterAll(() => {
    process.env.TZ = tz;
  });

  it.each([
    // The night of the spring change has 23 hours: a 24-hour step back from just after midnight skips 30 March.
    ["after the spring change", [2025, 2, 31, 0, 30], ["2025-03-31", "2025-03-30", "2025-03-29", "2025-03-28", "2025-03-27", "2025-03-26", "2025-03-25"]],
    // The night of the autumn change has 25 hours: a 24-hour step back from late evening lands on 26 October again.
    ["after the autumn change", [2025, 9, 26, 23, 30], ["2025-10-26", "2025-10-25", "2025-10-24", "2025-10-23", "2025-10-22", "2025-10-21", "2025-10-20"]],
  ] as const)("the last 7 days %s are seven distinct calendar dates", (_, [y, m, d, h, min], dates) => {
    const now = new Date(y, m, d, h, min);
    expect(lastDates(7, now)).toEqual(dates);
    // Each date counts its own day of the month, so a date taken twice or left out changes the sum.
    const usage: Record<string, UsageDay> = {};
    for (let d = 15; d <= 31; d++) usage[`2025-03-${d}`] = usage[`2025-10-${d}`] = day(d);
    const expected = dates.reduce((sum, date) => sum + Number(date.slice(8)), 0);
    expect(sumLast(usage, "clips", 7, now)).toBe(expected);
  });

  it("draws 14 bars, oldest first, with unreadable counts as 0", () => {
    const usage = { "2025-05-14": day(2, 1, 3), "2025-05-01": { clips: "x" } as unknown as UsageDay };
    const days = chartDays(usage, new Date(2025, 4, 14, 9));
    expect(days).toHaveLength(14);
    expect(days[0]).toMatchObject({ date: "2025-05-01", dayOfMonth: 1, clips: 0 });
    expect(days[13]).toMatchObject({ date: "2025-05-14", label: "14 may", clips: 2, verticals: 1, published: 3 });
  });
});

describe("statistics", () => {
  const entry = (id: string, hour: number, over: Partial<PublishedEntry> = {}): PublishedEntry => ({
    platform: "youtube",
    id,
    title: id,
    path: `/c/${id}.mp4`,
    at: new Date(2025, 0, 10, hour, 15).getTime(),
    profile: "",
    ...over,
  });
  const stats = (id: string, views: number) => ({ id, title: "", views, likes: 0, comments: 0 });

  it("finds the best hour by mean views among hours with two videos: 13:00 (275) over 19:00 (200)", () => {
    const history = [entry("a", 19), entry("b", 19), entry("c", 13), entry("d", 13), entry("e", 8)];
    const byId = new Map([stats("a", 100), stats("b", 300), stats("c", 500), stats("d", 50), stats("e", 9000)].map((s) => [s.id, s]));
    const rows = statsRows(history, byId);
    expect(rows.map((r) => r.entry.id)).toEqual(["e", "c", "b", "a", "d"]);
    expect(bestHour(rows)).toBe(13);
  });

  it("uses the public time of a scheduled video, puts videos without statistics last and has no best hour with one video an hour", () => {
    const history = [
      entry("x", 9, { publicAt: new Date(2025, 0, 11, 21).getTime() }),
      entry("y", 21),
      entry("z", 21),
    ];
    const rows = statsRows(history, new Map([stats("x", 10), stats("y", 30)].map((s) => [s.id, s])));
    expect(rows.map((r) => r.entry.id)).toEqual(["y", "x", "z"]);
    expect(bestHour(rows)).toBe(21);
    expect(bestHour(statsRows(history.slice(1), new Map([["y", stats("y", 30)]])))).toBeNull();
  });
});
