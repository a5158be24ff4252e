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

// Not implemented by jsdom, which says so at every call: quiet no-ops, as
// jsdom's own are apart from the message.
if (typeof window !== "undefined") {
  window.scrollTo = () => {};
  for (const name of ["play", "pause", "load"] as const) {
    Object.defineProperty(HTMLMediaElement.prototype, name, { configurable: true, writable: true, value: () => undefined });
  }
}
