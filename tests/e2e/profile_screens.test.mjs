// "Mi perfil" and the clients dialog in the real window: a setting chosen in
// the dialog reaches settings.json, a client added and switched to receives
// the next clip in its own folder, a client's name made of markup is shown as
// text, and the keyboard stays inside a dialog until Escape gives the focus
// back to the button that opened it.
//
// The tests run in order on one app: each goes on from where the one before
// left the page, with every dialog closed (a test that fails half way leaves
// none open for the next).
import assert from "node:assert/strict";
import { readFile, stat } from "node:fs/promises";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";

import { dataDir, launchApp, waitFor } from "./lib/app.mjs";
import {
  click,
  clipWithKey,
  findButton,
  findElement,
  pressKey,
  recordTestSignal,
  recordToasts,
  recordedToasts,
  stopFirstSlot,
  type,
  closeDialogs,
} from "./lib/page.mjs";

const TAB = "\uE004";
const ESCAPE = "\uE00C";
const SHIFT = "\uE008";
const MARKUP_NAME = "<img src=x onerror=window.__kv=1>";

let app;
before(async () => {
  app = await launchApp();
  await recordToasts(app.driver);
});
after(async () => {
  await app?.close();
});

const page = (script, ...args) => app.driver.execute(script, ...args);

afterEach(async () => {
  if (app) await closeDialogs(app.driver);
});

// Where the focus is: inside the open dialog (and which element), or elsewhere.
function focusPlace(dialogCss) {
  return page(`const d = document.querySelector(arguments[0]);
    const a = document.activeElement;
    return { inside: !!d && d.contains(a), text: a ? (a.textContent || a.getAttribute("aria-label") || a.tagName).trim() : null,
             testid: a && a.dataset ? a.dataset.testid || null : null };`, dialogCss);
}

test("Tab and Shift+Tab stay inside Mi perfil; Escape closes it and gives the focus back", async () => {
  const DIALOG = '[data-testid="profile-dialog"]';
  await click(app.driver, await findElement(app.driver, '[data-testid="profile-button"]'));
  await findElement(app.driver, DIALOG);
  assert.equal((await focusPlace(DIALOG)).inside, true, "the focus moved into the dialog");
  const count = await page(
    `return [...document.querySelector(arguments[0]).querySelectorAll("button:not([disabled]), input, a[href], summary")].length;`,
    DIALOG,
  );
  const seen = new Set();
  for (let i = 0; i < count + 2; i++) {
    await pressKey(app.driver, TAB);
    const place = await focusPlace(DIALOG);
    assert.equal(place.inside, true, `Tab ${i + 1} left the dialog for ${place.text}`);
    seen.add(place.text);
  }
  assert.ok(seen.size >= 3, `Tab went round the dialog's controls: ${[...seen].join(", ")}`);
  for (let i = 0; i < count + 2; i++) {
    await pressKey(app.driver, TAB, [SHIFT]);
    assert.equal((await focusPlace(DIALOG)).inside, true, `Shift+Tab ${i + 1} left the dialog`);
  }
  // The page behind cannot be reached while the dialog is open.
  assert.equal(await page(`return document.querySelector('[data-testid="topbar"]').closest("[inert]") !== null;`), true);

  await pressKey(app.driver, ESCAPE);
  await waitFor("the dialog closed", async () => (await page(`return document.querySelector(arguments[0]) === null;`, DIALOG)));
  assert.equal((await focusPlace(DIALOG)).testid, "profile-button");
});

test("a buffer length chosen in Ajustes is written to settings.json", async () => {
  await click(app.driver, await findElement(app.driver, '[data-testid="profile-button"]'));
  await click(app.driver, await findElement(app.driver, '[data-testid="profile-tab-ajustes"]'));
  await click(app.driver, await findButton(app.driver, "20 min", '[data-testid="settings"]'));
  const settingsFile = path.join(dataDir(app.home), "settings.json");
  const stored = await waitFor("settings.json with 20 minutes", async () => {
    const text = await readFile(settingsFile, "utf8");
    return text.includes('"bufferMinutes": 20') && text;
  });
  assert.equal(JSON.parse(stored).bufferMinutes, 20);
  // The file is written before the reply reaches the page: the mark follows the reply.
  await waitFor("20 min marked in Ajustes", () =>
    page(`return [...document.querySelectorAll('[data-testid="settings"] button[aria-pressed="true"]')].map((b) => b.textContent).includes("20 min");`),
  );
});

const CLIENTS = '[data-testid="clients-dialog"]';

async function openClients() {
  await click(app.driver, await findElement(app.driver, '[data-testid="tab-envivo"]'));
  await click(app.driver, await findButton(app.driver, "👥 Mi canal"));
  await findElement(app.driver, CLIENTS);
}

async function addClient(name) {
  await type(app.driver, await findElement(app.driver, `${CLIENTS} [data-testid="client-name"]`), name);
  await click(app.driver, await findButton(app.driver, "Añadir cliente", CLIENTS));
  await waitFor(`the client ${name} listed`, async () =>
    page(`return [...document.querySelectorAll('${CLIENTS} .kv-client-name')].some((n) => n.textContent === arguments[0]);`, name),
  );
}

test("a client named with markup is listed as text and runs nothing", async () => {
  await openClients();
  await addClient(MARKUP_NAME);
  const shown = await page(`return {
    names: [...document.querySelectorAll('${CLIENTS} .kv-client-name')].map((n) => n.textContent),
    images: document.querySelectorAll("img").length,
    flag: typeof window.__kv,
  };`);
  assert.deepEqual(shown.names, ["Mi canal", MARKUP_NAME]);
  assert.equal(shown.images, 0);
  assert.equal(shown.flag, "undefined");
});

test("switching to a new client sends the next clip to its own folder", async () => {
  await openClients();
  await addClient("Ana");
  const pick = await waitFor("Ana's row", async () => {
    const found = await app.driver.request("POST", app.driver.sessionPath("/elements"), {
      using: "xpath",
      value: `//*[@data-testid="clients-dialog"]//button[.//*[contains(@class, "kv-client-name") and text()="Ana"]]`,
    });
    return found.length > 0 && found[0]["element-6066-11e4-a52e-4f735466cecf"];
  });
  await click(app.driver, pick);
  await waitFor("the switch toast", async () =>
    (await recordedToasts(app.driver)).some((t) => t.text === "Ahora trabajas para Ana: sus cuentas, su marca y su carpeta"),
  );
  await pressKey(app.driver, ESCAPE);
  await waitFor("the clients dialog closed", async () => page(`return document.querySelector('${CLIENTS}') === null;`));

  await recordTestSignal(app.driver, 4);
  const clip = await clipWithKey(app.driver);
  assert.equal(path.basename(path.dirname(clip)), "Ana");
  assert.equal(path.basename(path.dirname(path.dirname(clip))), "Clientes");
  assert.ok((await stat(clip)).size > 0, `${clip} exists`);
  await stopFirstSlot(app.driver);
});
