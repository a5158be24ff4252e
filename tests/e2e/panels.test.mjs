// The native folder panel, driven by its keyboard: the page waits for the
// user's choice while the panel runs, and a chosen folder is served at once.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";

import { focusPanel, invoke, launchApp, run, typeText } from "./lib/app.mjs";

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  await app?.close();
});

const panel = (title) => focusPanel(app.env, title);

test("the folder chosen in the panel becomes the clips folder and is served", async () => {
  const chosen = path.join(app.home, "Clips de ñandú");
  await mkdir(chosen, { recursive: true });
  const picture = path.join(chosen, "thumb.jpg");
  await run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", picture]);

  const reply = invoke(app.driver, "settings_pick_clips_dir");
  await panel("Carpeta para tus clips");
  await run("xdotool", ["key", "ctrl+l"], app.env);
  await typeText(app.env, `${chosen}/`);
  await run("xdotool", ["key", "Return"], app.env);
  const answer = await reply;
  assert.equal(answer.ok, true, answer.error);
  assert.equal(JSON.parse(answer.value).clipsDir, chosen);

  const width = await app.driver.executeAsync(
    `const [file, done] = arguments;
     const img = new Image();
     img.onload = () => done(img.naturalWidth);
     img.onerror = () => done(0);
     img.src = window.__KESTRAVO__.assetBase + file.split("/").map(encodeURIComponent).join("/");`,
    picture,
  );
  assert.equal(width, 64);
});

test("a cancelled panel leaves the clips folder as it was", async () => {
  const before = JSON.parse((await invoke(app.driver, "settings_get")).value).clipsDir;
  const reply = invoke(app.driver, "settings_pick_clips_dir");
  await panel("Carpeta para tus clips");
  await run("xdotool", ["key", "Escape"], app.env);
  const answer = await reply;
  assert.equal(answer.ok, true, answer.error);
  assert.equal(JSON.parse(answer.value).clipsDir, before);
});
