import { describe, expect, it } from "vitest";
import type { VideoStats } from "../lib/types";
import type { PublishedEntry } from "./records";
import { DAY_MS, reference, rescueDecisions } from "./rescue";

const NOW = Date.UTC(2025, 4, 14, 12);
const yt = (id: string, ageDays: number, over: Partial<PublishedEntry> = {}): PublishedEntry => ({
  platform: "youtube",
  id,
  title: id,
  path: `/c/${id}.mp4`,
  at: NOW - ageDays * DAY_MS,
  profile: "",
  ...over,
});
const views = (pairs: [string, number][]) =>
  new Map<string, VideoStats>(pairs.map(([id, v]) => [id, { id, title: "", views: v, likes: 0, comments: 0 }]));
const decide = (history: PublishedEntry[], stats: Map<string, VideoStats>, active = "") =>
  rescueDecisions(history, stats, active, NOW).map((d) => `${d.kind} ${d.entry.id} ${d.views}`);

describe("rescue titles", () => {
  const others = [yt("a", 3), yt("b", 3), yt("c", 2), yt("d", 5)];
  const otherViews: [string, number][] = [["a", 50], ["b", 80], ["c", 200], ["d", 900]];

  it.each([
    [99, "switch"],
    [100, "report"],
  ])("with others at 50, 80, 200 and 900 views the reference is 200: %s views → %s", (v, kind) => {
    const history = [yt("x", 1.5, { rescue: { title: "Otro" } }), ...others];
    const stats = views([...otherViews, ["x", v]]);
    expect(reference(history, stats, "x", NOW)).toBe(200);
    expect(decide(history, stats)).toEqual([`${kind} x ${v}`]);
  });

  it("without three older videos a candidate under 100 views is switched", () => {
    const history = [yt("x", 1.5, { rescue: { title: "Otro" } }), yt("a", 3), yt("b", 3), yt("young", 0.5)];
    const stats = views([["x", 99], ["a", 10_000], ["b", 10_000], ["young", 1]]);
    expect(reference(history, stats, "x", NOW)).toBeNull();
    expect(decide(history, stats)).toEqual(["switch x 99"]);
  });

  it("waits a day from the public time of a scheduled video, and a day after a switch to report", () => {
    const history = [
      yt("sched", 3, { publicAt: NOW - DAY_MS / 2, rescue: { title: "T" } }),
      yt("fresh", 3, { rescue: { title: "T", switchedAt: NOW - DAY_MS + 1, viewsBefore: 10 } }),
      yt("due", 5, { rescue: { title: "T", switchedAt: NOW - DAY_MS, viewsBefore: 10 } }),
      yt("settled", 5, { rescue: { title: "T", done: true } }),
      yt("theirs", 5, { profile: "abcdefabcdef", rescue: { title: "T" } }),
      yt("unknown", 5, { rescue: { title: "T" } }),
    ];
    const stats = views([["sched", 1], ["fresh", 1], ["due", 60], ["settled", 1], ["theirs", 1]]);
    expect(decide(history, stats)).toEqual(["report due 60"]);
    expect(decide(history, stats, "abcdefabcdef")).toEqual(["report theirs 1"]);
  });
});
