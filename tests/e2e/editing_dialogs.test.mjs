// The editing tools in the real window: a clip cut from a recording is
// trimmed in the trim dialog and its "Recorte" card holds a file that plays;
// the logo chosen in the brand dialog goes on a clip of the test signal;
// two presses of a card's delete button move its clip and still to the Trash;
// the native song and export panels hand over what the user chose.
import assert from "node:assert/strict";
import { access, mkdir, readFile, stat, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";

import { acceptPanel, focusPanel, invoke, launchApp, run, typeText, waitFor } from "./lib/app.mjs";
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
  closeDialogs,
} from "./lib/page.mjs";

const ARROW_RIGHT = "\uE014";

let app;
before(async () => {
  // The test HOME on a disk file system: the Trash cannot take files from tmpfs.
  const tmp = process.env.TMPDIR;
  process.env.TMPDIR = "/var/tmp";
  try {
    app = await launchApp();
  } finally {
    if (tmp === undefined) delete process.env.TMPDIR;
    else process.env.TMPDIR = tmp;
  }
  // A command answered from a native panel waits for the panel to be found,
  // typed into and closed: on a busy machine that takes longer than the
  // driver's default 30 s for a script.
  await app.driver.setTimeouts({ script: 300_000 });
  await recordToasts(app.driver);
});
after(async () => {
  await app?.close();
});

const page = (script, ...args) => app.driver.execute(script, ...args);

afterEach(async () => {
  if (app) await closeDialogs(app.driver);
});

async function cutClip() {
  await recordTestSignal(app.driver, 6);
  const clip = await clipWithKey(app.driver);
  await stopFirstSlot(app.driver);
  return clip;
}

test("a clip trimmed in the dialog becomes a Recorte card whose file plays", async () => {
  const clip = await cutClip();
  await click(app.driver, await findElement(app.driver, '[data-testid="tab-clips"]'));
  const CARD = `[data-testid="view-clips"] [data-testid="clip-card"][data-path="${clip}"]`;
  await click(app.driver, await findButton(app.driver, "✂ Recortar", CARD));
  const start = await findElement(app.driver, '[data-testid="trim-dialog"] [data-testid="trim-start"]');
  await click(app.driver, start);
  for (let i = 0; i < 10; i++) await pressKey(app.driver, ARROW_RIGHT);
  const hint = await page(`return document.querySelector('[data-testid="trim-dialog"] header p').textContent;`);
  assert.match(hint, /^0:0\d\.\d → 0:\d\d\.\d · \d+\.\d s$/);
  await click(app.driver, await findButton(app.driver, "Guardar recorte", '[data-testid="trim-dialog"]'));

  const toast = await waitFor("the trim's toast", async () =>
    (await recordedToasts(app.driver)).find((t) => /^Recorte listo en \d+\.\d s$/.test(t.text)),
  );
  assert.equal(toast.error, false);
  await waitFor("the dialog closed", () => page(`return document.querySelector('[data-testid="trim-dialog"]') === null;`));
  const trimmed = await waitFor("the Recorte card", () =>
    page(`const card = [...document.querySelectorAll('[data-testid="view-clips"] [data-testid="clip-card"]')]
        .find((c) => [...c.querySelectorAll(".kv-tag")].some((t) => t.textContent === "Recorte"));
      return card ? card.dataset.path : null;`),
  );
  assert.notEqual(trimmed, clip);
  assert.ok((await stat(trimmed)).size > 0, `${trimmed} exists`);
  const secs = Number(
    await run("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", trimmed], app.env),
  );
  assert.ok(secs > 0.5, `the trimmed file lasts ${secs} s`);

  // Played from its card, the trimmed clip's time advances.
  await click(
    app.driver,
    await findElement(app.driver, `[data-testid="view-clips"] [data-testid="clip-card"][data-path="${trimmed}"] [data-testid="clip-play"]`),
  );
  await waitFor(
    "the trimmed clip playing",
    async () => {
      const v = await page(`const v = document.querySelector('[data-testid="view-clips"] [data-testid="clip-video"]');
        if (!v) return null;
        v.muted = true;
        if (v.paused && v.readyState >= 2) v.play().catch(() => {});
        return { time: v.currentTime, error: v.error && v.error.code };`);
      if (v?.error) throw new Error(`media error ${v.error}`);
      return v && v.time > 0.2;
    },
    { timeout: 120_000 },
  );
});

test("the logo chosen in the brand dialog goes on a clip of the test signal with ✦ Marca", async () => {
  const clip = await cutClip();
  const logo = path.join(app.home, "logo.png");
  await run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=c=red:s=200x100", "-frames:v", "1", logo]);
  await click(app.driver, await findElement(app.driver, '[data-testid="tab-clips"]'));
  const CARD = `[data-testid="view-clips"] [data-testid="clip-card"][data-path="${clip}"]`;
  // Without a logo the tool opens the brand dialog, where the file is chosen.
  await click(app.driver, await findButton(app.driver, "✦ Marca", CARD));
  // The file comes as the system's file chooser hands it over; the chooser
  // itself is not the page's.
  await findElement(app.driver, '[data-testid="brand-dialog"] [data-testid="logo-file"]');
  await page(
    `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    const chosen = new DataTransfer();
    chosen.items.add(new File([bytes], "logo.png", { type: "image/png" }));
    const input = document.querySelector('[data-testid="brand-dialog"] [data-testid="logo-file"]');
    input.files = chosen.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
    return true;`,
    (await readFile(logo)).toString("base64"),
  );
  await findElement(app.driver, '[data-testid="brand-preview"] img');
  await click(app.driver, await findButton(app.driver, "Cerrar", '[data-testid="brand-dialog"]'));
  await waitFor("the brand dialog closed", () => page(`return document.querySelector('[data-testid="brand-dialog"]') === null;`));

  await click(app.driver, await findButton(app.driver, "✦ Marca", CARD));
  const toast = await waitFor(
    "the logo's toast",
    async () => (await recordedToasts(app.driver)).find((t) => /^(Marca puesta en \d+\.\d s|No pude poner la marca: .*)$/.test(t.text)),
    { timeout: 120_000 },
  );
  assert.match(toast.text, /^Marca puesta en/);
  assert.equal(toast.error, false);
  const branded = await waitFor("the Marca card", () =>
    page(`const card = [...document.querySelectorAll('[data-testid="view-clips"] [data-testid="clip-card"]')]
        .find((c) => [...c.querySelectorAll(".kv-tag")].some((t) => t.textContent === "Marca"));
      return card ? card.dataset.path : null;`),
  );
  assert.equal(path.basename(branded), path.basename(clip).replace(/\.mp4$/, "_marca.mp4"));
  const size = (file) => run("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", file], app.env);
  assert.equal((await size(branded)).trim(), (await size(clip)).trim().replace(/,$/, ""));
});

const gone = (file) => access(file).then(() => false, () => true);

test("two presses of a card's delete button move its clip and still to the Trash", async () => {
  const clip = await cutClip();
  const still = clip.replace(/\.mp4$/, ".jpg");
  await click(app.driver, await findElement(app.driver, '[data-testid="tab-clips"]'));
  const DELETE = `[data-testid="view-clips"] [data-testid="clip-card"][data-path="${clip}"] button[title="Mover a la Papelera (se puede recuperar desde ahí)"]`;
  await click(app.driver, await findElement(app.driver, DELETE));
  assert.equal(await page(`return document.querySelector(arguments[0]).textContent;`, DELETE), "¿Borrar? Otra vez");
  await click(app.driver, await findElement(app.driver, DELETE));
  await waitFor("the delete toast", async () =>
    (await recordedToasts(app.driver)).some((t) => t.text === "Clip enviado a la Papelera" && !t.error),
  );
  await waitFor("the card gone", () =>
    page(`return !document.querySelector('[data-testid="view-clips"] [data-testid="clip-card"][data-path="${clip}"]');`),
  );
  const trash = path.join(app.env.XDG_DATA_HOME, "Trash", "files");
  await access(path.join(trash, path.basename(clip)));
  await access(path.join(trash, path.basename(still)));
  assert.ok(await gone(clip), `${clip} left its folder`);
  assert.ok(await gone(still), `${still} left its folder`);
});

test("the song panel stores the song typed into it, and the export panel saves the clip under its name in Desktop", async () => {
  const song = path.join(app.home, "Tema.MP3");
  await run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=duration=2", "-f", "mp3", song]);
  const picked = invoke(app.driver, "music_pick");
  await focusPanel(app.env, "Canción de fondo");
  await run("xdotool", ["key", "ctrl+l"], app.env);
  await typeText(app.env, song);
  await acceptPanel(app.env, "Canción de fondo");
  const music = await picked;
  assert.equal(music.ok, true, music.error);
  const record = JSON.parse(music.value);
  assert.equal(record.name, "Tema.MP3");
  assert.equal(path.basename(record.song), "song.mp3");
  assert.deepEqual(await readFile(record.song), await readFile(song));

  // The panel opens in Desktop with the clip's name filled in: Return saves.
  const clipsDir = JSON.parse((await invoke(app.driver, "settings_get")).value).clipsDir;
  await mkdir(clipsDir, { recursive: true });
  const clip = path.join(clipsDir, "clip_9_chat.mp4");
  await writeFile(clip, "the clip's bytes");
  const desktop = path.join(app.home, "Desktop");
  await mkdir(desktop, { recursive: true });
  const exported = invoke(app.driver, "export_clip", { path: clip });
  await focusPanel(app.env, "Exportar clip");
  await acceptPanel(app.env, "Exportar clip");
  const answer = await exported;
  assert.equal(answer.ok, true, answer.error);
  assert.equal(JSON.parse(answer.value), path.join(desktop, "clip_9_chat.mp4"));
  assert.equal(await readFile(path.join(desktop, "clip_9_chat.mp4"), "utf8"), "the clip's bytes");
});
