// What the page's browser has and jsdom 26 (the last jsdom that runs on
// Node 18) lacks.
import { createRequire } from "node:module";

if (typeof Blob !== "undefined" && !Blob.prototype.arrayBuffer) {
  // jsdom keeps a blob's bytes in its implementation object. Read there, not
  // through FileReader, whose events wait on a timer the page tests freeze.
  const { implForWrapper } = createRequire(import.meta.url)("jsdom/lib/jsdom/living/generated/utils.js") as {
    implForWrapper(wrapper: Blob): { _buffer: Uint8Array };
  };
  Blob.prototype.arrayBuffer = function arrayBuffer(this: Blob): Promise<ArrayBuffer> {
    return Promise.resolve(new Uint8Array(implForWrapper(this)._buffer).buffer);
  };
}

// Pointer events, which jsdom 26 does not construct: a mouse event with the
// pointer's own members, so a test's pointer moves carry their coordinates.
if (typeof window !== "undefined" && typeof window.PointerEvent === "undefined") {
  class PointerEventShim extends MouseEvent {
    readonly pointerId: number;
    readonly pointerType: string;
    readonly isPrimary: boolean;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 0;
      this.pointerType = init.pointerType ?? "mouse";
      this.isPrimary = init.isPrimary ?? true;
    }
  }
  window.PointerEvent = PointerEventShim as unknown as typeof PointerEvent;
}

// Not implemented by jsdom, which says so at every call: quiet no-ops, as
// jsdom's own are apart from the message.
if (typeof window !== "undefined") {
  window.scrollTo = () => {};
  for (const name of ["play", "pause", "load"] as const) {
    Object.defineProperty(HTMLMediaElement.prototype, name, { configurable: true, writable: true, value: () => undefined });
  }
}
