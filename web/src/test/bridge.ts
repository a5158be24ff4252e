// A stand-in for the native side: answers commands from a table of handlers,
// records every call and delivers events the way the native side does.
import { act } from "@testing-library/react";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

type W = {
  webkit?: unknown;
  __kestravo_event?: (name: string, payload: unknown) => void;
  __KESTRAVO__?: { assetBase: string };
};

/** A promise settled from outside, for commands the test answers later. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const DEFAULT_HANDLERS: Record<string, Handler> = {
  list_streams: () => [],
  youtube_channel: () => null,
  tiktok_account: () => null,
  profiles_get: () => ({ active: "", list: [], max: 10 }),
  brand_get: () => ({ logo: null, corner: "top-right", logoHeight: 0.08, captionStyle: "classic", logoOnVertical: true }),
  music_get: () => ({ song: null, name: null, songSecs: 0, volume: 30, auto: false, position: 0 }),
  settings_get: () => ({ shortcut: "Control+Alt+KeyC" }),
  set_auto_clips: () => null,
  update_check: () => null,
  channel_is_live: () => false,
  stream_play_url: () => null,
  stream_preview: () => null,
};

export function installBridge(overrides: Record<string, Handler> = {}) {
  const handlers: Record<string, Handler> = { ...DEFAULT_HANDLERS, ...overrides };
  const calls: Call[] = [];
  const w = window as unknown as W;
  w.__KESTRAVO__ = { assetBase: "http://127.0.0.1:5555/tok" };
  w.webkit = {
    messageHandlers: {
      kestravo: {
        async postMessage(msg: { name: string; args: string }) {
          const args = JSON.parse(msg.args) as Record<string, unknown>;
          calls.push({ name: msg.name, args });
          const handler = handlers[msg.name];
          if (!handler) return { ok: false, error: `Command ${msg.name} not found` };
          try {
            const value = await handler(args);
            return { ok: true, value: JSON.stringify(value ?? null) };
          } catch (err) {
            return { ok: false, error: typeof err === "string" ? err : String(err) };
          }
        },
      },
    },
  };
  return {
    calls,
    handlers,
    callsOf: (name: string) => calls.filter((c) => c.name === name).map((c) => c.args),
    /** Delivers many events at once, as a burst from the native side would come. */
    async emitAll(name: string, payloads: unknown[]) {
      await act(async () => {
        for (const p of payloads) w.__kestravo_event!(name, p);
        await Promise.resolve();
      });
    },
    /** Delivers an event as the native side does and lets the page settle. */
    async emit(name: string, payload: unknown) {
      await act(async () => {
        w.__kestravo_event!(name, payload);
        await Promise.resolve();
      });
    },
  };
}

export function removeBridge() {
  const w = window as unknown as W;
  delete w.webkit;
  delete w.__KESTRAVO__;
}
