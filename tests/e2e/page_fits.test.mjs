// The page at the smallest window the shell allows (1120 by 700): no control
// of the top bar, the live bar or a slot lies outside its box or the window,
// with a saved channel named with 80 letters and one slot recording; every
// slot's link field shows its whole placeholder; the library shows at least
// three cards a row, and a card with its 9:16 partner does not stretch the
// others of its row.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { launchApp, waitFor } from "./lib/app.mjs";
import { click, findButton, findElement, type } from "./lib/page.mjs";

// Wide letters: the chip is as wide as such a name can make it.
const LONG_NAME = "M".repeat(80);

let app;
before(async () => {
  app = await launchApp();
  await findElement(app.driver, '[data-testid="toast-region"]', { timeout: 60_000 });
  await app.driver.setWindowRect({ width: 800, height: 500 });
  await waitFor("the window at its minimum", async () => {
    const r = await app.driver.windowRect();
    return r.width === 1120 && r.height === 700;
  });
});
after(async () => {
  await app?.close();
});

const page = (script, ...args) => app.driver.execute(script, ...args);

// Every shown control inside each box that sticks out of the box or the
// window, by more than half a pixel.
const OUTSIDE = `
  const [boxSelector] = arguments;
  const controls = "button, input, select, textarea, a, kbd, [role=switch], .kv-badge-state, .kv-slot-link";
  const out = [];
  for (const box of document.querySelectorAll(boxSelector)) {
    const b = box.getBoundingClientRect();
    for (const el of box.querySelectorAll(controls)) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      const inBox = r.left >= b.left - 0.5 && r.right <= b.right + 0.5 && r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
      const inWindow = r.left >= -0.5 && r.right <= window.innerWidth + 0.5;
      if (!inBox || !inWindow) {
        out.push({ box: box.dataset.testid || box.className, control: (el.textContent || el.getAttribute("aria-label") || el.tagName).trim().slice(0, 40),
          left: Math.round(r.left), right: Math.round(r.right), boxLeft: Math.round(b.left), boxRight: Math.round(b.right) });
      }
    }
  }
  return out;`;

test("the top bar, the live bar and every slot keep their controls inside at 1120 by 700", async () => {
  assert.equal(await page("return window.innerWidth;"), 1120);
  await click(app.driver, await findElement(app.driver, '[data-testid="tab-envivo"]'));

  // A saved channel named with 80 letters.
  await click(app.driver, await findButton(app.driver, "+ Añadir"));
  await type(app.driver, await findElement(app.driver, '[data-testid="channel-field"]'), `twitch.tv/${LONG_NAME}`);
  await click(app.driver, await findButton(app.driver, "Guardar"));
  await waitFor("the saved channel", () => page(`return document.querySelectorAll('[data-testid="channel"]').length === 1;`));

  // One slot recording, so its badge, link and controls are drawn too.
  await type(app.driver, await findElement(app.driver, '[data-testid="slot-0"] [data-testid="slot-field"]'), "test:");
  await click(app.driver, await findButton(app.driver, "Grabar", '[data-testid="slot-0"]'));
  await waitFor("the slot recording", () => page(`return document.querySelector('[data-testid="slot-0"]').dataset.state === "live";`), {
    timeout: 60_000,
  });

  for (const box of ['[data-testid="topbar"]', ".kv-live-bar", '[data-testid="channels"]', ".kv-slot"]) {
    assert.deepEqual(await page(OUTSIDE, box), [], `controls outside ${box}`);
  }
  assert.ok(
    await page("return document.documentElement.scrollWidth <= window.innerWidth;"),
    `the page is ${await page("return document.documentElement.scrollWidth;")} px wide`,
  );

  // The link fields of the empty slots show their whole placeholder.
  const cut = await page(`
    const canvas = document.createElement("canvas").getContext("2d");
    return [...document.querySelectorAll('[data-testid="slot-field"]')].flatMap((field) => {
      const style = getComputedStyle(field);
      canvas.font = style.font;
      const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const needed = canvas.measureText(field.placeholder).width;
      return needed <= room ? [] : [{ placeholder: field.placeholder, needed: Math.ceil(needed), room }];
    });`);
  assert.deepEqual(cut, []);
});

test("the library shows at least three cards a row at 1120 by 700, each card as tall as its own content", async () => {
  // Six clips, newest first; the second has its 9:16 partner beside it.
  await page(`for (let i = 5; i >= 0; i--) window.__kestravo_event("mcp-clip", {
      streamId: 1, url: "https://www.twitch.tv/x", path: "/nowhere/clip_" + i + ".mp4", thumbnail: null,
      durationSecs: 30, tookMs: 200, createdAt: Date.now() - i * 1000 });
    window.__kestravo_event("mcp-vertical", { source: "/nowhere/clip_1.mp4", vertical: {
      path: "/nowhere/clip_1_9x16.mp4", thumbnail: null, captions: 0, transcribeMs: 0, renderMs: 900,
      encoder: "libx264", framing: "blur" } });
    return true;`);
  await click(app.driver, await findElement(app.driver, '[data-testid="tab-clips"]'));
  const firstRow = await waitFor("the cards", () =>
    page(`const cards = [...document.querySelectorAll('[data-testid="view-clips"] [data-testid="clip-card"]')];
      if (cards.length < 6) return null;
      const top = cards[0].getBoundingClientRect().top;
      return cards.filter((c) => Math.abs(c.getBoundingClientRect().top - top) < 1).length;`),
  );
  assert.ok(firstRow >= 3, `${firstRow} cards in the first row`);
  assert.deepEqual(await page(OUTSIDE, '[data-testid="clip-card"]'), []);

  // The partner makes its card taller; the others of its row keep the
  // height of a card in a row without one, with no gaps in their panels.
  const heights = await page(`return Object.fromEntries([...document.querySelectorAll('[data-testid="view-clips"] [data-testid="clip-card"]')]
    .map((c) => [c.dataset.path.replace("/nowhere/", ""), Math.round(c.getBoundingClientRect().height)]));`);
  assert.ok(heights["clip_1.mp4"] > heights["clip_0.mp4"] + 20, JSON.stringify(heights));
  for (const beside of ["clip_0.mp4", "clip_2.mp4"])
    assert.ok(Math.abs(heights[beside] - heights["clip_4.mp4"]) <= 1, `${beside}: ${JSON.stringify(heights)}`);
});
