// The bridge between this page and the native side of the application. This is
// the only module that knows how the two talk; every other module calls
// `invoke`, `listen` and `assetUrl`.
//
// Commands. The page calls
//   window.webkit.messageHandlers.kestravo.postMessage({name, args})
// where `name` is the command name and `args` is the JSON text of one argument
// object (an empty object for a command without arguments), so the native
// reader sees integers and floats exactly as the page wrote them. postMessage
// returns a promise that the native side settles exactly once with either
//   {ok: true, value: "<JSON text of the reply>"}   -> invoke resolves with JSON.parse(value)
//   {ok: false, error: "<error text>"}               -> invoke rejects with that text
//
// Events. The native side delivers an event by evaluating
//   window.__kestravo_event(name, payload)
// with `payload` already a JavaScript value. This module installs that function
// and hands the payload to every handler subscribed to `name`.
//
// Local media. Before the page loads, the native side injects
//   window.__KESTRAVO__ = {assetBase: "http://127.0.0.1:PORT/TOKEN"}
// and serves an absolute local path at assetBase followed by the path, each path
// component percent-encoded (encodeURIComponent) and the "/" separators kept:
//   /home/a b/x.mp4 -> {assetBase}/home/a%20b/x.mp4

import type { ArgsParam, CommandName, EventName, Events, ReplyOf } from "./lib/commands";

type Reply = { ok: true; value: string } | { ok: false; error: string };

interface KestravoWindow {
  webkit?: {
    messageHandlers?: {
      kestravo?: { postMessage(message: { name: string; args: string }): Promise<Reply> };
    };
  };
  __KESTRAVO__?: { assetBase?: string };
  __kestravo_event?: (name: string, payload: unknown) => void;
}

const win = () => window as unknown as KestravoWindow;

export async function invoke<K extends CommandName>(name: K, ...[args]: ArgsParam<K>): Promise<ReplyOf<K>> {
  const handler = win().webkit?.messageHandlers?.kestravo;
  if (!handler) throw "El puente con la aplicación no está disponible";
  const reply = await handler.postMessage({ name, args: JSON.stringify(args ?? {}) });
  if (reply && reply.ok === true) return JSON.parse(reply.value) as ReplyOf<K>;
  throw reply && typeof reply.error === "string" ? reply.error : "Error inesperado";
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();

function dispatch(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (err) {
      console.error(`handler of "${name}" failed`, err);
    }
  }
}

export function installEventDispatcher(): void {
  win().__kestravo_event = dispatch;
}
installEventDispatcher();

export function listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<() => void> {
  const wrapped: Handler = (payload) => handler(payload as Events[E]);
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(wrapped);
  return Promise.resolve(() => {
    handlers.get(event)?.delete(wrapped);
  });
}

export function assetUrl(path: string): string {
  const base = win().__KESTRAVO__?.assetBase ?? "";
  const encoded = path
    .split("/")
    .map((part) => encodeURIComponent(part))
    .join("/");
  return base + (encoded.startsWith("/") ? encoded : "/" + encoded);
}
