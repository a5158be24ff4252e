import { describe, expect, it } from "vitest";
import { jsonEqual, keepEqualRecords } from "./equal";

describe("jsonEqual", () => {
  it.each([
    [{ a: 1, b: [1, { c: null }] }, { b: [1, { c: null }], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: [1, 2] }, { a: [2, 1] }, false],
    [[], {}, false],
    [{ a: null }, { a: 0 }, false],
    [Number.NaN, Number.NaN, true],
  ])("%j and %j: %s", (a, b, equal) => {
    expect(jsonEqual(a, b)).toBe(equal);
    expect(jsonEqual(b, a)).toBe(equal);
  });
});

describe("keepEqualRecords", () => {
  const a = { id: 1, secs: 10 };
  const b = { id: 2, secs: 20 };

  it("keeps the old list when every record is equal", () => {
    const prev = [a, b];
    expect(keepEqualRecords(prev, [{ ...a }, { ...b }])).toBe(prev);
  });

  it("keeps the unchanged records of a changed list", () => {
    const next = keepEqualRecords([a, b], [{ ...a }, { id: 2, secs: 21 }]);
    expect(next[0]).toBe(a);
    expect(next[1]).toEqual({ id: 2, secs: 21 });
    expect(keepEqualRecords([a, b], [{ ...a }])).toEqual([a]);
    expect(keepEqualRecords([a], [{ ...a }, b])[0]).toBe(a);
  });
});
