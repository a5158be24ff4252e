import { afterEach, beforeEach, expect, it } from "vitest";
import { logoUrl, songUrl } from "./assets";

const w = window as unknown as { __KESTRAVO__?: { assetBase: string } };
beforeEach(() => (w.__KESTRAVO__ = { assetBase: "http://127.0.0.1:9/t" }));
afterEach(() => delete w.__KESTRAVO__);

it("adds the time to the logo address", () => {
  expect(logoUrl("/d/brand/logo.png", 1700000000000)).toBe("http://127.0.0.1:9/t/d/brand/logo.png?t=1700000000000");
});

it.each([
  [{ song: "/d/brand/song.m4a", name: "Mi canción.m4a", songSecs: 93.5 }, "http://127.0.0.1:9/t/d/brand/song.m4a?t=Mi%20canci%C3%B3n.m4a-93.5"],
  [{ song: "/d/brand/a&b.mp3", name: "x#1", songSecs: 10 }, "http://127.0.0.1:9/t/d/brand/a%26b.mp3?t=x%231-10"],
  [{ song: null, name: null, songSecs: 0 }, null],
])("song address %#", (music, url) => expect(songUrl(music)).toBe(url));
