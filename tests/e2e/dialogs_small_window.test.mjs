// Every kind of dialog at the smallest window the shell allows (1120 by
// 700), with a YouTube channel and a TikTok account connected and a logo
// set: the dialog stays inside the window and scrolls inside itself, no
// control is cut off or lies over another, and each preview keeps the shape
// it is drawn at. A screenshot of each is written for a person to look at.
// Then what a new user trips on at this size: a time 7 minutes ahead sent
// from the TikTok dialog's date field, and a toast with a long unbroken link.
//
// The tests run in order on one app; each closes what it opened.
import assert from "node:assert/strict";
import { mkdir, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";

import { writeAccounts } from "./lib/accounts.mjs";
import { fakeYtdlpTools } from "./lib/fake_ytdlp.mjs";
import { dataDir, launchApp, run, waitFor } from "./lib/app.mjs";
import { click, closeDialogs, findButton, findElement, recordToasts, recordedToasts, type } from "./lib/page.mjs";

const SCREENSHOTS = process.env.KV_E2E_SCREENSHOTS ?? path.join(os.tmpdir(), "kestravo-dialogs-1120x700");

let app;
let tools;
before(async () => {
  tools = await fakeYtdlpTools();
  app = await launchApp({
    env: { KESTRAVO_TOOLS_DIR: tools },
    setup: async (home) => {
      await writeAccounts(home, { youtube: "Canal de Prueba", tiktok: "cuenta.prueba" });
      // A logo, wider than high, as the brand dialog stores it.
      const brand = path.join(dataDir(home), "brand");
      await mkdir(brand, { recursive: true });
      await run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=c=orange:s=300x100", "-frames:v", "1", path.join(brand, "logo.png")]);
      await writeFile(
        path.join(brand, "brand.json"),
        JSON.stringify({ logo: path.join(brand, "logo.png"), corner: "top-right", logoHeight: 0.08, captionStyle: "classic", logoOnVertical: true }),
      );
    },
  });
  await findElement(app.driver, '[data-testid="toast-region"]', { timeout: 60_000 });
  await recordToasts(app.driver);
  await app.driver.setWindowRect({ width: 800, height: 500 });
  await waitFor("the window at its minimum", async () => {
    const r = await app.driver.windowRect();
    return r.width === 1120 && r.height === 700;
  });
  await waitFor("the window's page at 1120 by 700", () =>
    page("return window.innerWidth === 1120 && window.innerHeight <= 700;"),
  );
  // Two clips in the list, one of them with its vertical, for the dialogs a card opens.
  await page(`
    const clip = (i) => ({ streamId: 1, url: "https://www.twitch.tv/canal", path: "/nowhere/clip_" + i + ".mp4",
      thumbnail: null, durationSecs: 30, tookMs: 200, createdAt: Date.now() - i * 1000 });
    window.__kestravo_event("mcp-clip", clip(1));
    window.__kestravo_event("mcp-clip", clip(0));
    return true;`);
  await mkdir(SCREENSHOTS, { recursive: true });
});
after(async () => {
  await app?.close();
  if (tools) await rm(tools, { recursive: true, force: true });
});

const page = (script, ...args) => app.driver.execute(script, ...args);

afterEach(async () => {
  if (app) await closeDialogs(app.driver);
});

const CARD = '[data-testid="view-clips"] [data-testid="clip-card"][data-path="/nowhere/clip_0.mp4"]';

async function onClips() {
  await click(app.driver, await findElement(app.driver, '[data-testid="tab-clips"]'));
  await findElement(app.driver, CARD);
}

async function openFromProfile(tab, button) {
  await click(app.driver, await findElement(app.driver, '[data-testid="profile-button"]'));
  if (tab) await click(app.driver, await findElement(app.driver, `[data-testid="profile-tab-${tab}"]`));
  await click(app.driver, await findButton(app.driver, button, '[data-testid="profile-dialog"]'));
}

// Each kind of dialog, opened the way a person opens it; the update dialog
// needs a signed update on offer, which this build cannot have.
const DIALOGS = [
  { name: "past broadcast", testid: "vod-dialog", open: async () => { await onClips(); await click(app.driver, await findElement(app.driver, '[data-testid="open-vod"]')); } },
  { name: "Mi perfil, Cuenta", testid: "profile-dialog", open: async () => click(app.driver, await findElement(app.driver, '[data-testid="profile-button"]')) },
  ...["ajustes", "estadisticas", "marca"].map((tab) => ({
    name: `Mi perfil, ${tab}`,
    testid: "profile-dialog",
    open: async () => {
      await click(app.driver, await findElement(app.driver, '[data-testid="profile-button"]'));
      await click(app.driver, await findElement(app.driver, `[data-testid="profile-tab-${tab}"]`));
      if (tab === "ajustes") await findElement(app.driver, '[data-testid="settings"]');
    },
  })),
  { name: "clients", testid: "clients-dialog", open: async () => { await click(app.driver, await findElement(app.driver, '[data-testid="tab-envivo"]')); await click(app.driver, await findButton(app.driver, "👥 Mi canal")); } },
  { name: "turbo", testid: "turbo-dialog", open: async () => { await click(app.driver, await findElement(app.driver, '[data-testid="tab-envivo"]')); await click(app.driver, await findButton(app.driver, "⚡ Turbo")); } },
  { name: "guide", testid: "onboarding-dialog", open: () => openFromProfile(null, "Ver la guía de uso") },
  { name: "brand", testid: "brand-dialog", open: () => openFromProfile("marca", "Cambiar") },
  { name: "music", testid: "music-dialog", open: async () => { await onClips(); await click(app.driver, await findButton(app.driver, "🎵 Música", CARD)); } },
  { name: "montage", testid: "montage-dialog", open: async () => { await onClips(); await click(app.driver, await findButton(app.driver, "🎬 Resumen")); } },
  { name: "trim", testid: "trim-dialog", open: async () => { await onClips(); await click(app.driver, await findButton(app.driver, "✂ Recortar", CARD)); } },
  { name: "vertical", testid: "vertical-dialog", open: async () => { await onClips(); await click(app.driver, await findButton(app.driver, "Más opciones", CARD)); } },
  {
    name: "camera box",
    testid: "camera-dialog",
    open: async () => {
      await onClips();
      await click(app.driver, await findButton(app.driver, "Más opciones", CARD));
      await click(app.driver, await findButton(app.driver, "Ajustar la cámara a mano", '[data-testid="vertical-dialog"]'));
    },
  },
  {
    name: "YouTube, with a time",
    testid: "youtube-dialog",
    open: async () => {
      await onClips();
      await click(app.driver, await findButton(app.driver, "YouTube", CARD));
      await click(app.driver, await findButton(app.driver, "🕒 Programar", '[data-testid="youtube-dialog"]'));
    },
  },
  {
    name: "TikTok, a direct post at a time",
    testid: "tiktok-dialog",
    open: async () => {
      await onClips();
      await click(app.driver, await findButton(app.driver, "TikTok", CARD));
      await click(app.driver, await findButton(app.driver, "Publicar directo", '[data-testid="tiktok-dialog"]'));
      await click(app.driver, await findButton(app.driver, "🕒 Programar", '[data-testid="tiktok-dialog"]'));
    },
  },
];

// What is wrong with the dialog's layout: the dialog outside the window; a
// control that, scrolled into view, is still cut off by the dialog, a list
// inside it or the window; two controls over one another; a preview (an
// element drawn at a set aspect ratio) squeezed out of its shape.
const LAYOUT_PROBLEMS = `
  const dialog = document.querySelector(arguments[0]);
  const problems = [];
  const name = (el) => (el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || el.tagName).trim().slice(0, 40);
  const box = (r) => ({ left: Math.round(r.left), top: Math.round(r.top), right: Math.round(r.right), bottom: Math.round(r.bottom) });
  const inside = (r, o) => r.left >= o.left - 0.5 && r.right <= o.right + 0.5 && r.top >= o.top - 0.5 && r.bottom <= o.bottom + 0.5;
  const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const d = dialog.getBoundingClientRect();
  if (!inside(d, view)) problems.push({ problem: "the dialog leaves the window", at: box(d) });

  // Drawn: with a size, not hidden, and not folded away in a closed section.
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    const folded = el.closest("details:not([open])");
    return r.width > 0 && r.height > 0 && !el.closest("[hidden]") && (!folded || el.closest("summary") !== null);
  };
  const controls = [...dialog.querySelectorAll(
    'button, input:not([type=file]):not([type=hidden]), select, textarea, a[href], audio[controls], video[controls], [tabindex="0"], label.kv-file')]
    .filter(shown);
  // The scrolling boxes between a control and the dialog, the dialog included.
  const scrollers = (el) => {
    const out = [];
    for (let p = el.parentElement; p && p !== dialog.parentElement; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (p === dialog || /(auto|scroll|hidden)/.test(s.overflowY + s.overflowX)) out.push(p);
    }
    return out;
  };
  for (const el of controls) {
    el.scrollIntoView({ block: "nearest", inline: "nearest" });
    const r = el.getBoundingClientRect();
    for (const s of [...scrollers(el), null]) {
      const o = s ? s.getBoundingClientRect() : view;
      if (!inside(r, o)) { problems.push({ problem: "cut off", control: name(el), at: box(r), by: s ? (s.dataset.testid || s.className) : "window" }); break; }
    }
  }
  dialog.scrollTop = 0;
  // Overlaps, among what is drawn at once (a control scrolled out of a list inside is not).
  const visible = controls.filter((el) => scrollers(el).every((s) => s === dialog || inside(el.getBoundingClientRect(), s.getBoundingClientRect())));
  for (let i = 0; i < visible.length; i++) {
    for (let j = i + 1; j < visible.length; j++) {
      const a = visible[i], b = visible[j];
      if (a.contains(b) || b.contains(a)) continue;
      const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect();
      const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (w > 1 && h > 1) problems.push({ problem: "over one another", controls: [name(a), name(b)], at: [box(ra), box(rb)] });
    }
  }
  for (const el of dialog.querySelectorAll("*")) {
    const ratio = getComputedStyle(el).aspectRatio;
    if (!ratio || ratio === "auto" || !shown(el)) continue;
    const [w, h] = ratio.replace("auto", "").trim().split("/").map(Number);
    const wanted = h ? w / h : w;
    const r = el.getBoundingClientRect();
    if (Math.abs(r.width / r.height - wanted) > wanted * 0.03 || r.height < 40)
      problems.push({ problem: "preview out of shape", preview: el.dataset.testid || el.className, wanted, width: Math.round(r.width), height: Math.round(r.height) });
  }
  return problems;`;

// A picture of the window as the X server shows it (WebDriver's own
// screenshot waits for WebKit to paint, which a dialog with a range or a
// video may never ask for).
async function screenshot(name) {
  const r = await app.driver.windowRect();
  const file = path.join(SCREENSHOTS, `${name.replace(/[^a-z0-9]+/gi, "-").toLowerCase()}.png`);
  await run("ffmpeg", ["-v", "error", "-y", "-f", "x11grab", "-video_size", `${r.width}x${r.height}`, "-i", `${app.env.DISPLAY}+${r.x},${r.y}`, "-frames:v", "1", file], app.env);
}

test("every kind of dialog fits the smallest window: inside it, scrolling inside, nothing cut or overlapped", async (t) => {
  t.diagnostic(`screenshots in ${SCREENSHOTS}`);
  const found = {};
  for (const dialog of DIALOGS) {
    await dialog.open();
    const css = `[data-testid="${dialog.testid}"]`;
    await findElement(app.driver, css);
    // Once the fonts are in: text set in a fallback font has other sizes.
    await waitFor("the fonts", () => page("return document.fonts.status === 'loaded';"));
    await screenshot(dialog.name);
    const problems = await page(LAYOUT_PROBLEMS, css);
    if (problems.length) found[dialog.name] = problems;
    await closeDialogs(app.driver);
  }
  assert.deepEqual(found, {});
});

test("the brand dialog's preview keeps its shape and the logo its share of it", async () => {
  await openFromProfile("marca", "Cambiar");
  const sizes = await waitFor("the logo drawn", () =>
    page(`const preview = document.querySelector('[data-testid="brand-preview"]').getBoundingClientRect();
      const logo = document.querySelector('[data-testid="brand-preview"] img');
      if (!logo || !logo.complete || logo.naturalHeight === 0) return null;
      return { width: preview.width, height: preview.height, logo: logo.getBoundingClientRect().height };`),
  );
  assert.ok(Math.abs(sizes.height - (sizes.width * 9) / 16) < 2, `the preview is ${sizes.width} by ${sizes.height}`);
  // 8 % of the height, drawn 1.6 times larger in the preview.
  assert.ok(Math.abs(sizes.logo - sizes.height * 0.08 * 1.6) < 2, `the logo is ${sizes.logo} px high in ${sizes.height}`);
});

test("a time 7 minutes ahead typed into the TikTok dialog's date field is scheduled", async () => {
  await onClips();
  await click(app.driver, await findButton(app.driver, "TikTok", CARD));
  const DIALOG = '[data-testid="tiktok-dialog"]';
  await click(app.driver, await findButton(app.driver, "🕒 Programar", DIALOG));
  // The field as a person leaves it: a local date and time, to the minute.
  const chosen = await page(`
    const field = document.querySelector('${DIALOG} [data-testid="when-field"]');
    const t = new Date(Date.now() + 7 * 60_000);
    const two = (n) => String(n).padStart(2, "0");
    const value = t.getFullYear() + "-" + two(t.getMonth() + 1) + "-" + two(t.getDate()) + "T" + two(t.getHours()) + ":" + two(t.getMinutes());
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    return { value, label: two(t.getHours()) + ":" + two(t.getMinutes()) };`);
  await waitFor("the field's time taken", () =>
    page(`return document.querySelector('${DIALOG} [data-testid="when-field"]').value === arguments[0];`, chosen.value),
  );
  await click(app.driver, await findElement(app.driver, `${DIALOG} [data-testid="tt-submit"]`));
  const toast = await waitFor("the scheduling toast", async () =>
    (await recordedToasts(app.driver)).find((x) => x.text.startsWith("Programado para TikTok: ")),
  );
  assert.match(toast.text, new RegExp(`${chosen.label}$`));
  await waitFor("the dialog closed", () => page(`return document.querySelector('${DIALOG}') === null;`));
  const stored = JSON.parse(await page(`return localStorage.getItem("kestravo.schedule");`));
  assert.equal(stored.length, 1);
  assert.equal(stored[0].req.path, "/nowhere/clip_0.mp4");
  await click(app.driver, await findElement(app.driver, `${CARD} button[aria-label="Cancelar la publicación programada"]`));
});

test("a toast with a long unbroken link stays inside the window", async () => {
  const link = `https://www.twitch.tv/${"canal".repeat(40)}`;
  await click(app.driver, await findElement(app.driver, '[data-testid="tab-envivo"]'));
  await type(app.driver, await findElement(app.driver, '[data-testid="slot-0"] [data-testid="slot-field"]'), link);
  await click(app.driver, await findButton(app.driver, "Grabar", '[data-testid="slot-0"]'));
  const toast = await waitFor(
    "the recording toast",
    () =>
      page(`const toast = document.querySelector('[data-testid="toast"]');
        if (!toast || !toast.textContent.startsWith("Grabando ")) return null;
        const r = toast.getBoundingClientRect();
        return { left: r.left, right: r.right, bottom: r.bottom, scroll: toast.scrollWidth, client: toast.clientWidth,
                 width: innerWidth, height: innerHeight, text: toast.textContent };`),
    { timeout: 60_000 },
  );
  assert.ok(toast.text.length > 200, toast.text);
  assert.ok(toast.left >= 0 && toast.right <= toast.width && toast.bottom <= toast.height, JSON.stringify(toast));
  assert.ok(toast.scroll <= toast.client, `the text is ${toast.scroll} px wide in ${toast.client}`);
  await click(app.driver, await findElement(app.driver, '[data-testid="slot-0"] button[aria-label="Detener y borrar la memoria"]'));
  await waitFor("the slot empty", () => page(`return document.querySelector('[data-testid="slot-0"]').dataset.state === "empty";`));
});
