// Using the page the way a person does, through WebDriver's element and
// input commands: find, click, type, press keys; plus a record of every toast
// the page shows, so a short-lived line is never missed.
import { waitFor } from "./app.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// The first element matching `css` (waited for); gives the WebDriver handle.
export async function findElement(driver, css, { timeout = 30_000 } = {}) {
  return waitFor(
    `an element ${css}`,
    async () => {
      const found = await driver.request("POST", driver.sessionPath("/elements"), { using: "css selector", value: css });
      return found.length > 0 ? found[0][ELEMENT] : null;
    },
    { timeout },
  );
}

// The first button inside the first element matching `withinCss` whose text
// (white space trimmed) is `text` (waited for).
export async function findButton(driver, text, withinCss = "body", { timeout = 30_000 } = {}) {
  const literal = text.includes('"') ? `'${text}'` : `"${text}"`;
  return waitFor(
    `a button "${text}" in ${withinCss}`,
    async () => {
      const scope = await findElement(driver, withinCss, { timeout });
      const found = await driver.request("POST", driver.sessionPath(`/element/${scope}/elements`), {
        using: "xpath",
        value: `.//button[normalize-space(.)=${literal}]`,
      });
      return found.length > 0 ? found[0][ELEMENT] : null;
    },
    { timeout },
  );
}

// WebKitWebDriver scrolls the page to the element before clicking, but not a
// box that scrolls inside the page (a dialog taller than the window): the
// element is scrolled into view first, as a person scrolls the dialog.
export async function click(driver, element) {
  await driver.execute("arguments[0].scrollIntoView({ block: 'nearest', inline: 'nearest' }); return true;", {
    [ELEMENT]: element,
  });
  return driver.request("POST", driver.sessionPath(`/element/${element}/click`), {});
}

export function type(driver, element, text) {
  return driver.request("POST", driver.sessionPath(`/element/${element}/value`), { text });
}

// Presses and releases one key on whatever has the focus, with the
// modifier keys in `held` (WebDriver key codes) held down around it.
export async function pressKey(driver, key, held = []) {
  await driver.request("POST", driver.sessionPath("/actions"), {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          ...held.map((value) => ({ type: "keyDown", value })),
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
          ...held.map((value) => ({ type: "keyUp", value })),
        ],
      },
    ],
  });
  await driver.request("DELETE", driver.sessionPath("/actions"));
}

// Starts keeping every text the toast line shows, in order.
export function recordToasts(driver) {
  return driver.execute(`
    if (!window.__e2e_toasts) {
      window.__e2e_toasts = [];
      const region = document.querySelector('[data-testid="toast-region"]');
      if (!region) throw new Error("the page has no toast region");
      const seen = () => {
        const toast = region.querySelector('[data-testid="toast"]');
        if (!toast) return;
        const entry = { text: toast.textContent, error: toast.classList.contains("kv-toast-error") };
        const last = window.__e2e_toasts[window.__e2e_toasts.length - 1];
        if (!last || last.node !== toast || last.text !== entry.text) window.__e2e_toasts.push({ ...entry, node: toast });
      };
      new MutationObserver(seen).observe(region, { childList: true, subtree: true, characterData: true });
      seen();
    }
    return true;`);
}

export function recordedToasts(driver) {
  return driver.execute("return (window.__e2e_toasts || []).map(({ text, error }) => ({ text, error }));");
}

const FIRST_SLOT = '[data-testid="slot-0"]';

// Records the test signal in the live page's first slot until at least
// `secs` seconds are in its memory.
export async function recordTestSignal(driver, secs) {
  await click(driver, await findElement(driver, '[data-testid="tab-envivo"]'));
  await type(driver, await findElement(driver, `${FIRST_SLOT} [data-testid="slot-field"]`), "test:");
  await click(driver, await findButton(driver, "Grabar", FIRST_SLOT));
  await waitFor(
    `${secs} s in memory`,
    async () => {
      const label = await driver.execute(
        `return document.querySelector('${FIRST_SLOT} [role="img"]')?.getAttribute("aria-label");`,
      );
      const m = label?.match(/^(\d+) segundos en memoria$/);
      return m && Number(m[1]) >= secs;
    },
    { timeout: 60_000 },
  );
}

// Cuts a clip with the clip key and gives the path of the newest card.
export async function clipWithKey(driver) {
  const before = await driver.execute(
    `return document.querySelector('[data-testid="tray"] [data-testid="clip-card"]')?.dataset.path ?? null;`,
  );
  await pressKey(driver, "c");
  return waitFor("the clip's card", async () => {
    const path = await driver.execute(
      `return document.querySelector('[data-testid="tray"] [data-testid="clip-card"]')?.dataset.path ?? null;`,
    );
    return path !== before && path;
  });
}

// Stops the first slot's recording.
export async function stopFirstSlot(driver) {
  await click(driver, await findElement(driver, `${FIRST_SLOT} button[aria-label="Detener y borrar la memoria"]`));
}

// Closes every open dialog the way a person does: Escape, for the one on top,
// until none is left. Tests that share one window call it after each test,
// so one that fails half way does not fail the next ones too.
export async function closeDialogs(driver) {
  await waitFor("every dialog closed", async () => {
    if (await driver.execute(`return document.querySelector('[role="dialog"]') === null;`)) return true;
    await pressKey(driver, "\uE00C");
    return false;
  });
}
