import { describe, expect, it } from "vitest";
import {
  camBoxKey,
  channelKey,
  channelName,
  durationLabel,
  fileName,
  pastedLink,
  platformLabel,
  platformOf,
  sameChannel,
  shortLink,
  shortcutLabel,
  withScheme,
} from "./links";

describe("platformOf and platformLabel", () => {
  it.each([
    ["https://www.twitch.tv/ibai", "twitch", "Twitch"],
    ["https://m.twitch.tv/ibai", "twitch", "Twitch"],
    ["https://twitch.tv.evil.com/ibai", "none", "Link"],
    ["https://nottwitch.tv/ibai", "none", "Link"],
    ["https://www.youtube.com/@canal/live", "youtube", "YouTube"],
    ["https://m.youtube.com/watch?v=x", "youtube", "YouTube"],
    ["https://youtu.be/abc", "youtube", "YouTube"],
    ["https://kick.com/xqc", "kick", "Kick"],
    ["https://www.kick.com/xqc", "kick", "Kick"],
    ["https://player.kick.com/xqc", "none", "Link"],
    ["https://www.tiktok.com/@x/live", "tiktok", "TikTok"],
    ["twitch.tv/ibai", "none", "Link"],
    ["hola que tal", "none", "Link"],
    ["test:", "none", "Prueba"],
  ])("%s", (link, platform, label) => {
    expect(platformOf(link)).toBe(platform);
    expect(platformLabel(link)).toBe(label);
  });
});

describe("shortLink", () => {
  it.each([
    ["test:", "Señal de prueba"],
    ["https://www.twitch.tv/ibai/", "twitch.tv/ibai"],
    ["https://www.youtube.com/watch?v=abc", "youtube.com/watch"],
    ["https://kick.com/", "kick.com"],
    ["no es un link", "no es un link"],
  ])("%s -> %s", (link, short) => expect(shortLink(link)).toBe(short));
});

describe("channelKey", () => {
  it.each([
    ["HTTPS://WWW.Twitch.tv/Ibai//", "twitch.tv/ibai"],
    ["  http://m.youtube.com/@canal ", "youtube.com/@canal"],
    ["kick.com/xqc/", "kick.com/xqc"],
  ])("%s -> %s", (link, key) => expect(channelKey(link)).toBe(key));

  it("treats a link in capitals with scheme, www and trailing slash as the same channel", () => {
    expect(sameChannel("HTTPS://WWW.TWITCH.TV/IBAI/", "twitch.tv/ibai")).toBe(true);
    expect(sameChannel("https://twitch.tv/ibai", "https://twitch.tv/ibai2")).toBe(false);
  });
});

describe("channelName", () => {
  it.each([
    ["https://www.youtube.com/c/x/@Mi%20Canal/live", "@Mi Canal"],
    ["https://www.twitch.tv/ibai/videos", "ibai"],
    ["https://kick.com/caf%C3%A9", "café"],
    ["https://kick.com/%E0%A4%A", "%E0%A4%A"],
    ["https://www.twitch.tv/", "www.twitch.tv"],
    ["sin link", "sin link"],
  ])("%s -> %s", (link, name) => expect(channelName(link)).toBe(name));
});

describe("durationLabel", () => {
  it.each([
    [0, "0 s"],
    [59.9, "59 s"],
    [60, "1:00"],
    [125.4, "2:05"],
    [3725, "62:05"],
  ])("%s -> %s", (secs, label) => expect(durationLabel(secs)).toBe(label));
});

describe("pastedLink", () => {
  it.each([
    ["  https://www.twitch.tv/ibai  ", "https://www.twitch.tv/ibai"],
    ["HTTP://example.com/x", "HTTP://example.com/x"],
    ["twitch.tv/ibai", "https://twitch.tv/ibai"],
    ["kick.com/xqc", "https://kick.com/xqc"],
    ["example.com/x", null],
    ["mira twitch.tv/ibai ahora", null],
    ["https://twitch.tv/a b", null],
    ["", null],
  ])("%j -> %j", (text, link) => expect(pastedLink(text)).toBe(link));
});

it.each([
  [" twitch.tv/x ", "https://twitch.tv/x"],
  ["HTTP://kick.com/x", "HTTP://kick.com/x"],
])("withScheme(%j)", (text, link) => expect(withScheme(text)).toBe(link));

describe("shortcutLabel", () => {
  const mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)";
  const linux = "Mozilla/5.0 (X11; Linux x86_64)";
  it.each([
    ["Control+Alt+KeyC", mac, "⌃⌥C"],
    ["Control+Alt+KeyC", linux, "Ctrl+Alt+C"],
    ["Control+Shift+KeyX", linux, "Ctrl+Shift+X"],
    ["Alt+Shift+KeyK", mac, "⌥⇧K"],
    ["F9", linux, "F9"],
  ])("%s on %s", (shortcut, ua, label) => expect(shortcutLabel(shortcut, ua)).toBe(label));
});

it("finds a camera box again for the same link written with www or in capitals", () => {
  expect(camBoxKey("https://www.Twitch.tv/IBAI/")).toBe(camBoxKey("https://twitch.tv/ibai"));
  expect(camBoxKey("nolink")).toBe("nolink");
});

it.each([
  ["/home/u/Movies/KESTRAVO/clip_1.mp4", "clip_1.mp4"],
  ["C:\\Users\\u\\clip.mp4", "clip.mp4"],
])("fileName(%s)", (path, name) => expect(fileName(path)).toBe(name));
