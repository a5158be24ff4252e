// The page at the smallest window the shell allows (1120 by 700): no control
// of the top bar, the live bar or a slot lies outside its box or the window,
// with a saved channel named with 80 letters and one slot recording; every
// slot's link field shows its whole placeholder; the library shows at least
// three cards a row.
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

test("the library shows at least three cards a row at 1120 by 700", async () => {
  await page(`for (let i = 0; i < 6; i++) window.__kestravo_event("mcp-clip", {
      streamId: 1, url: "https://www.twitch.tv/x", path: "/nowhere/clip_" + i + ".mp4", thumbnail: null,
      durationSecs: 30, tookMs: 200, createdAt: Date.now() - i * 1000 });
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
});
