// The main road of the live page in the real window: a broadcast started from
// a slot, clipped with the key and with the system-wide shortcut, the clip
// shown and played through the asset route, the recording stopped with no
// recorder left behind; and a link carrying markup that reaches a clip card
// through the native "auto-clip" event and is shown as text.
//
// The tests run in order on one app: each goes on from where the one before
// left the page.
import assert from "node:assert/strict";
import { rm } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";

import { invoke, launchApp, recordEvents, recordedEvents, run, waitFor } from "./lib/app.mjs";
import { click, findButton, findElement, pressKey, recordToasts, recordedToasts, type } from "./lib/page.mjs";
import { fakeYtdlpTools } from "./lib/fake_ytdlp.mjs";
import { appProcesses } from "./lib/processes.mjs";

// A link whose path is markup that would run when put into the page as HTML.
const MARKUP_LINK = `https://example.invalid/"'<img src=x onerror=window.__kv_injected=1>`;

const SLOT = '[data-testid="slot-0"]';
const CLIP_TOAST = /^Clip de (\d+) s listo en (\d+) ms$/;

let app;
let tools;
before(async () => {
  tools = await fakeYtdlpTools();
  app = await launchApp({ env: { KESTRAVO_TOOLS_DIR: tools } });
  await recordEvents(app.driver);
  // The page mounts its toast region once React has rendered, which can lag
  // the page load on a busy machine.
  await findElement(app.driver, '[data-testid="toast-region"]', { timeout: 60_000 });
  await recordToasts(app.driver);
});
after(async () => {
  await app?.close();
  if (tools) await rm(tools, { recursive: true, force: true });
});

const page = (script, ...args) => app.driver.execute(script, ...args);

async function startFromSlot(link) {
  await type(app.driver, await findElement(app.driver, `${SLOT} [data-testid="slot-field"]`), link);
  await click(app.driver, await findButton(app.driver, "Grabar", SLOT));
  await waitFor("the slot recording", async () => (await page(`return document.querySelector('${SLOT}').dataset.state;`)) === "live");
}

// Waits until the slot's memory meter reads at least `secs` seconds.
function bufferedAtLeast(secs) {
  return waitFor(
    `${secs} s in memory`,
    async () => {
      const label = await page(`return document.querySelector('${SLOT} [role="img"]')?.getAttribute("aria-label");`);
      const m = label?.match(/^(\d+) segundos en memoria$/);
      return m && Number(m[1]) >= secs;
    },
    { timeout: 60_000 },
  );
}

// The cards in the list, newest first.
function cards() {
  return page(`return [...document.querySelectorAll('[data-testid="tray"] [data-testid="clip-card"]')].map((card) => ({
    path: card.dataset.path,
    info: card.querySelector('[data-testid="clip-info"]').textContent,
    title: card.querySelector('[data-testid="clip-info"]').title,
  }));`);
}

// The number of clips in the list, as the tray's heading counts them (the
// tray draws only the latest few).
async function listed() {
  return Number(await page(`return document.querySelector('[data-testid="tray"] .kv-count').textContent;`));
}

async function toastsMatching(pattern) {
  return (await recordedToasts(app.driver)).filter((t) => pattern.test(t.text));
}

async function recorderProcesses() {
  const { descendants } = await appProcesses(app.home);
  return descendants.filter((p) => p.comm === "ffmpeg" || p.comm === "yt-dlp");
}

// Presses the slot's stop button; the stream leaves the native list and no
// recorder process of the app remains, reaped or not.
async function stopFromSlot() {
  assert.ok((await recorderProcesses()).length > 0, "a recorder runs before the stop");
  await click(app.driver, await findElement(app.driver, `${SLOT} button[aria-label="Detener y borrar la memoria"]`));
  await waitFor("the slot empty again", async () => (await page(`return document.querySelector('${SLOT}').dataset.state;`)) === "empty");
  assert.deepEqual(await invoke(app.driver, "list_streams"), { ok: true, value: "[]" });
  await waitFor("no recorder left", async () => (await recorderProcesses()).length === 0, { timeout: 30_000 });
}

let firstClip;

test("the clip key cuts what a slot recorded; the card's still and video come through the asset route", async () => {
  await click(app.driver, await findElement(app.driver, '[data-testid="tab-envivo"]'));
  await startFromSlot("test:");
  assert.equal(await page(`return document.querySelector('${SLOT} [data-testid="slot-badge"]').textContent;`), "Prueba");
  // Two segments are enough: the key asks for 30 s and gets what is buffered.
  await bufferedAtLeast(4);

  await pressKey(app.driver, "c");
  const [card] = await waitFor("the clip's card", async () => {
    const list = await cards();
    return list.length === 1 && list;
  });
  const [toast] = await waitFor("the clip's toast", () => toastsMatching(CLIP_TOAST).then((t) => t.length > 0 && t));
  const [, secs] = toast.text.match(CLIP_TOAST);
  assert.equal(toast.error, false);
  assert.ok(Number(secs) >= 4, toast.text);
  assert.equal(card.info, `${secs} s · Prueba`);
  assert.equal(card.title, "test:");
  // The clip is a file under the test's HOME, as long as the toast says.
  assert.ok(card.path.startsWith(app.home + path.sep), card.path);
  const probed = Number(
    await run("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", card.path], app.env),
  );
  assert.ok(Math.abs(probed - Number(secs)) <= 1, `the file lasts ${probed} s, the toast says ${secs} s`);
  firstClip = card.path;

  // The card shows the still; its video exists once the card is played.
  // Both load from the loopback asset route, and the still decodes.
  const assetBase = await page("return window.__KESTRAVO__.assetBase;");
  assert.match(assetBase, /^http:\/\/127\.0\.0\.1:\d+\/[^/]+$/);
  const stillSrc = await page(`return document.querySelector('[data-testid="tray"] [data-testid="clip-still"]').getAttribute("src");`);
  assert.equal(stillSrc, assetBase + card.path.replace(/\.mp4$/, ".jpg"));
  assert.equal(await page(`return document.querySelectorAll('[data-testid="tray"] video').length;`), 0);
  const still = await app.driver.executeAsync(`const done = arguments[arguments.length - 1];
    const img = new Image();
    img.onload = () => done({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => done({ error: true });
    img.src = arguments[0];`, stillSrc);
  assert.ok(still.width > 0 && still.height > 0, JSON.stringify(still));
  await click(app.driver, await findElement(app.driver, '[data-testid="tray"] [data-testid="clip-play"]'));
  const media = await waitFor("the card's video", () =>
    page(`const v = document.querySelector('[data-testid="tray"] [data-testid="clip-video"]');
      return v && { src: v.getAttribute("src"), poster: v.getAttribute("poster") };`),
  );
  assert.deepEqual(media, { src: assetBase + card.path, poster: stillSrc });

  // The recorded video plays in the page: time advances and frames decode.
  const started = await app.driver.executeAsync(`const done = arguments[arguments.length - 1];
    const v = document.querySelector('[data-testid="clip-video"]');
    v.muted = true;
    v.play().then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e), code: v.error && v.error.code }));`);
  assert.deepEqual(started, { ok: true });
  // WebKitGTK's media player can miss the end of its own buffering on a busy
  // machine and stay paused with the whole clip loaded; a user would press
  // play again, and so does the test, still requiring the clip to advance.
  let stuckSince = Date.now();
  let lastTime = -1;
  const played = await waitFor(
    "the clip playing",
    async () => {
      const v = await page(`const v = document.querySelector('[data-testid="clip-video"]');
        const loaded = v.buffered.length > 0 && v.buffered.end(v.buffered.length - 1) >= v.duration - 0.1;
        return { time: v.currentTime, width: v.videoWidth, error: v.error && v.error.code, loaded };`);
      if (v.error) throw new Error(`media error ${v.error}`);
      if (v.time >= 1) return v;
      if (v.time !== lastTime) {
        lastTime = v.time;
        stuckSince = Date.now();
      } else if (v.loaded && Date.now() - stuckSince > 10_000) {
        await page(`const v = document.querySelector('[data-testid="clip-video"]'); v.pause(); v.play(); return true;`);
        stuckSince = Date.now();
      }
      return false;
    },
    { timeout: 90_000 },
  );
  assert.equal(played.width, 1280);
});

test("the system-wide shortcut clips every live stream, one clip per press", async () => {
  const before = (await recordedEvents(app.driver)).filter((e) => e.name === "global-clip").length;
  const toastsBefore = (await toastsMatching(CLIP_TOAST)).length;
  // Pressed until a press arrives; each press that arrives cuts one clip.
  await waitFor(
    "global-clip after Ctrl+Alt+C",
    async () => {
      await run("xdotool", ["key", "ctrl+alt+c"], app.env);
      return waitFor(
        "the event",
        async () => (await recordedEvents(app.driver)).filter((e) => e.name === "global-clip").length > before,
        { timeout: 2_000 },
      ).catch(() => false);
    },
    { timeout: 60_000 },
  );
  // A press still on its way when the wait ended arrives later: the count of
  // presses is read again with the cards.
  const list = await waitFor("one card per press", async () => {
    const presses = (await recordedEvents(app.driver)).filter((e) => e.name === "global-clip").length - before;
    const l = await cards();
    return l.length === 1 + presses && l;
  });
  // The newest cards are on top; the first clip stays below them.
  assert.equal(list[list.length - 1].path, firstClip);
  assert.equal(new Set(list.map((c) => c.path)).size, list.length, "every clip has a file of its own");
  for (const card of list) assert.match(card.info, /^\d+ s · Prueba$/);
  await waitFor("a toast per clip", async () => (await toastsMatching(CLIP_TOAST)).length >= toastsBefore + 1);
});

test("stopping from the slot ends the stream and its recorder", async () => {
  await stopFromSlot();
});

test("a link carrying markup reaches a clip card as text and runs nothing", async () => {
  const listedBefore = await listed();
  await startFromSlot(MARKUP_LINK);
  assert.equal(await page(`return document.querySelector('${SLOT} [data-testid="slot-badge"]').textContent;`), "Link");

  // Series of 15 s from the slot: its clips come as "auto-clip" events.
  await click(app.driver, await findButton(app.driver, "15 s", `${SLOT} .kv-series`));
  await click(app.driver, await findElement(app.driver, `${SLOT} [data-testid="series-button"]`));
  await waitFor("the series toast", () =>
    toastsMatching(/^Clips seguidos de 15 s: el primero sale en 15 s$/).then((t) => t.length > 0),
  );
  const event = await waitFor(
    "the first series clip",
    async () => (await recordedEvents(app.driver)).find((e) => e.name === "auto-clip" && e.payload.trigger === "serie"),
    { timeout: 90_000 },
  );
  assert.equal(event.payload.url, MARKUP_LINK);
  assert.equal(event.payload.part, 1);
  await waitFor("the first series toast", () =>
    toastsMatching(/^Primer clip seguido listo; los demás llegan solos$/).then((t) => t.length > 0),
  );

  const card = await waitFor("the series clip's card", async () => (await cards()).find((c) => c.path === event.payload.path));
  assert.equal(card.title, MARKUP_LINK);
  assert.match(card.info, /^\d+ s · Link$/);
  assert.ok((await listed()) > listedBefore);
  const injected = await page(`return {
    flag: typeof window.__kv_injected,
    images: [...document.querySelectorAll("img")].filter((img) => img.getAttribute("src") === "x").length,
  };`);
  assert.deepEqual(injected, { flag: "undefined", images: 0 });

  // Both processes of a linked recording (the reader and ffmpeg) go with the stop.
  await stopFromSlot();
  assert.equal((await page("return typeof window.__kv_injected;")), "undefined");
});
