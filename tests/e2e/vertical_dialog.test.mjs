// The vertical dialog in the real window: the speech model's download shows
// its percentage and a damaged file its error; with a model in place and a
// stand-in whisper-cli, "Crear vertical" works and the 9:16 partner card
// appears beside its clip.
//
// The tests run in order on one app: each goes on from where the one before
// left the page.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, stat, writeFile, chmod } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { dataDir, launchApp, run, waitFor } from "./lib/app.mjs";
import { click, clipWithKey, findButton, findElement, recordTestSignal, stopFirstSlot } from "./lib/page.mjs";

const MODEL_PATH = "/ggerganov/whisper.cpp/resolve/main/ggml-base.bin";
const MODEL_BYTES = 6 * 1024 * 1024;
const DIALOG = '[data-testid="vertical-dialog"]';

// Stands in for whisper-cli: once the test lets it go on, it writes two
// captions where the command line's -of asks for them.
const FAKE_WHISPER = (release) => `#!/bin/sh
out=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-of" ]; then out="$2"; fi
  shift
done
while [ ! -e '${release}' ]; do sleep 0.1; done
printf '1\\n00:00:00,200 --> 00:00:01,000\\nhola\\n\\n2\\n00:00:01,000 --> 00:00:02,000\\nmundo\\n\\n' > "$out.srt"
`;

let app;
let tools;
let server;
let sendRest;
const restSent = new Promise((resolve) => (sendRest = resolve));

before(async () => {
  tools = await mkdtemp(path.join(os.tmpdir(), "kv-e2e-vertical-"));
  await writeFile(path.join(tools, "whisper-cli"), FAKE_WHISPER(path.join(tools, "release")));
  await chmod(path.join(tools, "whisper-cli"), 0o755);
  // The model repository: half the file at once, the rest when the test has
  // seen the download's percentage; the bytes are not the model, so its
  // digest does not match.
  server = http.createServer((req, res) => {
    if (req.url !== MODEL_PATH) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": String(MODEL_BYTES) });
    res.write(Buffer.alloc(MODEL_BYTES / 2, 1));
    restSent.then(() => res.end(Buffer.alloc(MODEL_BYTES / 2, 2)));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  app = await launchApp({
    env: {
      KESTRAVO_TOOLS_DIR: tools,
      KESTRAVO_MODEL_REPOSITORY_URL: `http://127.0.0.1:${server.address().port}`,
    },
  });
});
after(async () => {
  sendRest();
  await app?.close();
  server?.close();
  if (tools) await rm(tools, { recursive: true, force: true });
});

const page = (script, ...args) => app.driver.execute(script, ...args);
const dialogText = (css) => page(`return document.querySelector(arguments[0])?.textContent ?? null;`, css);

let clip;

async function openVertical() {
  await click(app.driver, await findElement(app.driver, '[data-testid="tab-clips"]'));
  const card = `[data-testid="view-clips"] [data-testid="clip-card"][data-path="${clip}"]`;
  await click(app.driver, await findButton(app.driver, "Más opciones", card));
  await findElement(app.driver, DIALOG);
}

test("the model download shows its percentage, then a damaged file's error", async () => {
  await recordTestSignal(app.driver, 6);
  clip = await clipWithKey(app.driver);
  await stopFirstSlot(app.driver);
  await openVertical();
  await click(app.driver, await findButton(app.driver, "Descargar modelo", DIALOG));
  const shown = await waitFor("the download's percentage", async () => {
    const text = await dialogText(`${DIALOG} [data-testid="model"]`);
    const m = text?.match(/^Descargando modelo… (\d+)%$/);
    return m && Number(m[1]) > 0 && Number(m[1]);
  });
  assert.ok(shown >= 30 && shown <= 50, `${shown}% of a file half sent`);
  sendRest();
  const error = await waitFor("the damaged file's error", () =>
    page(`return document.querySelector('${DIALOG} [role="alert"]')?.textContent ?? null;`),
  );
  assert.equal(error, "El modelo descargado está dañado. Vuelve a intentarlo.");
  // The download can be tried again.
  await findButton(app.driver, "Descargar modelo", DIALOG);
  await click(app.driver, await findButton(app.driver, "Cancelar", DIALOG));
});

test("with the model in place, Crear vertical makes the 9:16 partner card", async () => {
  const model = path.join(dataDir(app.home), "models", "ggml-base.bin");
  await mkdir(path.dirname(model), { recursive: true });
  await writeFile(model, "a model");
  await openVertical();
  // The dialog asks whether the model is there when it opens.
  const create = await waitFor("Crear vertical enabled", async () =>
    page(`const b = document.querySelector('${DIALOG} [data-testid="vertical-create"]');
      return b && !b.disabled && b.textContent === "Crear vertical";`),
  );
  assert.ok(create);
  await click(app.driver, await findElement(app.driver, `${DIALOG} [data-testid="vertical-create"]`));
  await waitFor("Creando…", async () =>
    (await page(`return document.querySelector('${DIALOG} [data-testid="vertical-create"]')?.textContent;`)) === "Creando…",
  );
  await writeFile(path.join(tools, "release"), "");
  const partner = await waitFor(
    "the 9:16 partner card",
    () =>
      page(`return document.querySelector('[data-testid="view-clips"] [data-testid="clip-card"][data-path="${clip}"] [data-testid="clip-partner"]')?.dataset.path ?? null;`),
    { timeout: 240_000, interval: 500 },
  );
  assert.equal(await page(`return document.querySelector(arguments[0]) === null;`, DIALOG), true);
  assert.equal(path.basename(partner), path.basename(clip).replace(/\.mp4$/, "_9x16.mp4"));
  assert.ok((await stat(partner)).size > 0);
  const size = (await run("ffprobe", ["-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", partner], app.env))
    .trim()
    .split("\n")
    .find(Boolean);
  assert.equal(size, "1080,1920");
});
