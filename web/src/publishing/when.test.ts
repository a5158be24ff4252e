import { describe, expect, it } from "vitest";
import { dayLabel, earliestFieldTime, fieldValue, isoUtc, parseField, scheduleValid, suggestions } from "./when";

const at = (d: number, h: number, m = 0) => new Date(2025, 4, d, h, m).getTime();

describe("Cuándo", () => {
  it.each([
    ["at 20:55 today's 21:00 is too close: tomorrow's three", at(14, 20, 55), [at(15, 13), at(15, 19), at(15, 21)], ["mañana 13:00", "mañana 19:00", "mañana 21:00"]],
    ["at 10:00 today's three", at(14, 10), [at(14, 13), at(14, 19), at(14, 21)], ["hoy 13:00", "hoy 19:00", "hoy 21:00"]],
    ["at 18:45 today's 19:00 and 21:00, then tomorrow's 13:00", at(14, 18, 45), [at(14, 19), at(14, 21), at(15, 13)], ["hoy 19:00", "hoy 21:00", "mañana 13:00"]],
  ])("suggests %s", (_, now, times, labels) => {
    expect(suggestions(now)).toEqual(times);
    expect(suggestions(now).map((t) => dayLabel(t, now))).toEqual(labels);
  });

  it("names a later day by its short weekday and number", () => {
    expect(dayLabel(at(16, 9, 5), at(14, 10))).toBe("vie 16 09:05");
  });

  it.each([
    [null, true],
    [7, true],
    [5, false],
    [4, false],
  ])("a time %s minutes ahead may be sent: %s", (minutes, valid) => {
    const now = at(14, 10);
    expect(scheduleValid(minutes === null ? null : now + minutes * 60_000, now)).toBe(valid);
  });

  it.each([
    ["on a whole minute", at(14, 10), at(14, 10, 6)],
    ["a second after it", at(14, 10) + 1000, at(14, 10, 6)],
    ["a second before the next", at(14, 10, 1) - 1000, at(14, 10, 6)],
  ])("offers in the field, at %s, the first minute that may be sent", (_, now, first) => {
    expect(earliestFieldTime(now)).toBe(first);
    expect(scheduleValid(earliestFieldTime(now), now)).toBe(true);
    expect(scheduleValid(earliestFieldTime(now) - 60_000, now)).toBe(false);
  });

  it("reads and writes the local date-and-time field and sends UTC with milliseconds", () => {
    expect(fieldValue(at(4, 9, 7))).toBe("2025-05-04T09:07");
    expect(parseField("2025-05-04T09:07")).toBe(at(4, 9, 7));
    expect(parseField("")).toBeNull();
    expect(isoUtc(Date.UTC(2025, 4, 4, 9, 7))).toBe("2025-05-04T09:07:00.000Z");
  });
});
