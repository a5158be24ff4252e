import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = vi.hoisted(() => {
  type Listener = (event: string, data: { fatal: boolean }) => void;
  class FakeHls {
    static supported = true;
    static instances: FakeHls[] = [];
    static Events = { ERROR: "hlsError" };
    static isSupported() {
      return FakeHls.supported;
    }
    listeners: Listener[] = [];
    loaded: string | null = null;
    media: HTMLVideoElement | null = null;
    destroyed = false;
    constructor(public config: Record<string, unknown>) {
      FakeHls.instances.push(this);
    }
    on(_event: string, l: Listener) {
      this.listeners.push(l);
    }
    loadSource(url: string) {
      this.loaded = url;
    }
    attachMedia(v: HTMLVideoElement) {
      this.media = v;
    }
    destroy() {
      this.destroyed = true;
    }
    fail(fatal: boolean) {
      for (const l of this.listeners) l("hlsError", { fatal });
    }
  }
  return { FakeHls };
});
vi.mock("hls.js", () => ({ default: fake.FakeHls }));

import { attachPlayer } from "./hlsPlayer";

const URL_ = "https://cdn.example/live.m3u8";
const flush = () => new Promise((r) => setTimeout(r, 0));

function video(canPlayHls: boolean) {
  const v = document.createElement("video");
  v.canPlayType = () => (canPlayHls ? "maybe" : "");
  v.play = vi.fn(() => Promise.resolve());
  v.load = vi.fn();
  return v;
}

beforeEach(() => {
  fake.FakeHls.supported = true;
  fake.FakeHls.instances = [];
});
afterEach(() => vi.restoreAllMocks());

describe("live player", () => {
  it("plays through hls.js with the low-latency settings", async () => {
    const v = video(false);
    const onFailure = vi.fn();
    const handle = attachPlayer(v, URL_, { onFailure });
    await flush();
    const [hls] = fake.FakeHls.instances;
    expect(hls.config).toEqual({ enableWorker: false, lowLatencyMode: true, liveSyncDurationCount: 2, maxBufferLength: 8 });
    expect(hls.loaded).toBe(URL_);
    expect(hls.media).toBe(v);
    expect(v.play).toHaveBeenCalled();
    hls.fail(false);
    expect(onFailure).not.toHaveBeenCalled();
    handle.destroy();
    expect(hls.destroyed).toBe(true);
  });

  it.each([
    ["a fatal hls.js error", true, true],
    ["hls.js unsupported", false, false],
  ])("falls back to the web view's own playback after %s", async (_name, supported, failLater) => {
    fake.FakeHls.supported = supported;
    const v = video(true);
    const onFailure = vi.fn();
    const handle = attachPlayer(v, URL_, { onFailure });
    await flush();
    if (failLater) fake.FakeHls.instances[0].fail(true);
    expect(fake.FakeHls.instances.every((h) => h.destroyed)).toBe(true);
    expect(v.getAttribute("src")).toBe(URL_);
    expect(onFailure).not.toHaveBeenCalled();
    v.dispatchEvent(new Event("error"));
    expect(onFailure).toHaveBeenCalledTimes(1);
    handle.destroy();
    expect(v.getAttribute("src")).toBeNull();
    expect(v.load).toHaveBeenCalled();
  });

  it("reports failure when neither hls.js nor the web view can play it", async () => {
    fake.FakeHls.supported = false;
    const onFailure = vi.fn();
    attachPlayer(video(false), URL_, { onFailure });
    await flush();
    expect(onFailure).toHaveBeenCalledTimes(1);
  });

  it("does nothing once the slot went away before the script arrived", async () => {
    const v = video(true);
    const onFailure = vi.fn();
    attachPlayer(v, URL_, { onFailure }).destroy();
    await flush();
    expect(fake.FakeHls.instances).toEqual([]);
    expect(v.getAttribute("src")).toBeNull();
    expect(onFailure).not.toHaveBeenCalled();
  });
});
