// Local media reach the page through the asset route, and only from the
// clips folders and the brand folder.
import assert from "node:assert/strict";
import { copyFile, mkdir } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";

import { dataDir, launchApp, run, writeSettings } from "./lib/app.mjs";

let app;
let files;

before(async () => {
  app = await launchApp({
    setup: async (home) => {
      files = {
        clip: path.join(home, "Movies", "KESTRAVO", "Mañana clip #1.jpg"),
        chosen: path.join(home, "Elegidos", "thumb.jpg"),
        outside: path.join(home, "Elsewhere", "outside.jpg"),
        lookalike: path.join(home, "Movies", "KESTRAVO-old", "old.jpg"),
        logo: path.join(dataDir(home), "brand", "logo.png"),
        settings: path.join(dataDir(home), "settings.json"),
      };
      await writeSettings(home, { clipsDir: path.dirname(files.chosen) });
      const picture = path.join(home, "picture.jpg");
      await run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", picture]);
      for (const key of ["clip", "chosen", "outside", "lookalike"]) {
        await mkdir(path.dirname(files[key]), { recursive: true });
        await copyFile(picture, files[key]);
      }
      await mkdir(path.dirname(files.logo), { recursive: true });
      await run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1", files.logo]);
    },
  });
});
after(async () => {
  await app?.close();
});

// Shows the picture in the page the way the front end does; gives its width
// once loaded, or 0 when the load failed.
function showPicture(file) {
  return app.driver.executeAsync(
    `const [file, done] = arguments;
     const url = window.__KESTRAVO__.assetBase + file.split("/").map(encodeURIComponent).join("/");
     const img = new Image();
     img.onload = () => done(img.naturalWidth);
     img.onerror = () => done(0);
     img.src = url;
     document.body.appendChild(img);`,
    file,
  );
}

test("pictures in the clips folders are shown through the asset route", async () => {
  assert.equal(await showPicture(files.clip), 64);
  assert.equal(await showPicture(files.chosen), 64); // the clips folder of the settings
  assert.equal(await showPicture(files.logo), 32);
});

test("pictures outside the scope are refused", async () => {
  assert.equal(await showPicture(files.outside), 0);
  assert.equal(await showPicture(files.lookalike), 0);
});

test("the asset route answers only with the token and never the data folder's files", async () => {
  const base = await app.driver.execute("return window.__KESTRAVO__.assetBase;");
  const { origin } = new URL(base);
  const url = (file) => base + file.split("/").map(encodeURIComponent).join("/");
  const cases = [
    [url(files.clip), 200],
    [url(files.settings), 403],
    [url(files.outside), 403],
    [url(path.join(path.dirname(files.clip), "..", "..", "Elsewhere", "outside.jpg")), 403],
    [origin + files.clip.split("/").map(encodeURIComponent).join("/"), 404],
  ];
  for (const [target, status] of cases) {
    const res = await fetch(target, { signal: AbortSignal.timeout(30_000) });
    assert.equal(res.status, status, target);
  }
});
