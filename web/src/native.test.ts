import { afterEach, describe, expect, it, vi } from "vitest";
import { assetUrl, invoke, listen } from "./native";

type Msg = { name: string; args: string };
type W = { webkit?: unknown; __KESTRAVO__?: unknown; __kestravo_event?: (n: string, p: unknown) => void };
const w = window as unknown as W;

function fakeBridge(reply: (msg: Msg) => unknown) {
  const postMessage = vi.fn((msg: Msg) => Promise.resolve(reply(msg)));
  w.webkit = { messageHandlers: { kestravo: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete w.webkit;
  delete w.__KESTRAVO__;
});

describe("invoke", () => {
  it("sends the name and the arguments as JSON text, and parses the reply", async () => {
    const post = fakeBridge(() => ({ ok: true, value: '{"id":3,"secs":30.0}' }));
    await expect(invoke("create_clip", { id: 3, secs: 30 })).resolves.toEqual({ id: 3, secs: 30 });
    expect(post).toHaveBeenCalledWith({ name: "create_clip", args: '{"id":3,"secs":30}' });
  });

  it("sends an empty object for a command without arguments", async () => {
    const post = fakeBridge(() => ({ ok: true, value: "null" }));
    await expect(invoke("update_check")).resolves.toBeNull();
    expect(post.mock.calls[0][0].args).toBe("{}");
  });

  it("rejects with the native error text unchanged", async () => {
    fakeBridge(() => ({ ok: false, error: "Ese stream ya se está grabando" }));
    await expect(invoke("start_stream", { url: "test:" })).rejects.toBe("Ese stream ya se está grabando");
  });

  it("rejects when the bridge itself fails", async () => {
    w.webkit = { messageHandlers: { kestravo: { postMessage: () => Promise.reject(new Error("gone")) } } };
    await expect(invoke("list_streams")).rejects.toThrow("gone");
  });
});

describe("listen", () => {
  it("delivers payloads to each subscriber until it unsubscribes", async () => {
    const a = vi.fn();
    const b = vi.fn();
    const stopA = await listen("auto-clip", a);
    const stopB = await listen("auto-clip", b);
    w.__kestravo_event!("auto-clip", { path: "/x.mp4" });
    w.__kestravo_event!("global-clip", null);
    stopA();
    w.__kestravo_event!("auto-clip", { path: "/y.mp4" });
    stopB();
    w.__kestravo_event!("auto-clip", { path: "/z.mp4" });
    expect(a.mock.calls).toEqual([[{ path: "/x.mp4" }]]);
    expect(b.mock.calls).toEqual([[{ path: "/x.mp4" }], [{ path: "/y.mp4" }]]);
  });

  it("keeps delivering to the others when one handler throws", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const good = vi.fn();
    const stops = [
      await listen("mcp-clip", () => {
        throw new Error("boom");
      }),
      await listen("mcp-clip", good),
    ];
    w.__kestravo_event!("mcp-clip", 1);
    stops.forEach((s) => s());
    expect(good).toHaveBeenCalledWith(1);
  });
});

describe("assetUrl", () => {
  it.each([
    ["/home/u/Movies/KESTRAVO/clip_1_ia.mp4", "/home/u/Movies/KESTRAVO/clip_1_ia.mp4"],
    ["/home/a b/x.mp4", "/home/a%20b/x.mp4"],
    ["/tmp/ñandú/#1?.jpg", "/tmp/%C3%B1and%C3%BA/%231%3F.jpg"],
    ["/tmp/100%/a&b.mp4", "/tmp/100%25/a%26b.mp4"],
  ])("%s", (path, encoded) => {
    w.__KESTRAVO__ = { assetBase: "http://127.0.0.1:4242/tok" };
    expect(assetUrl(path)).toBe("http://127.0.0.1:4242/tok" + encoded);
  });
});
