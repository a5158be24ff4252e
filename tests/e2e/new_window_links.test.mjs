// A secure link the user clicks to open in a new window (target "_blank",
// as the music-usage link of the TikTok dialog) opens in the user's browser;
// a plain http link and a window a script opens by itself open nothing.
import assert from "node:assert/strict";
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { launchApp, waitFor } from "./lib/app.mjs";
import { click, findElement } from "./lib/page.mjs";

let app;
let tools;
let opened;
before(async () => {
  tools = await mkdtemp(path.join(os.tmpdir(), "kv-e2e-browser-"));
  opened = path.join(tools, "opened.txt");
  // Stands in for the desktop's "open this address" command: it notes the address.
  await writeFile(path.join(tools, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  await chmod(path.join(tools, "xdg-open"), 0o755);
  app = await launchApp({ env: { PATH: `${tools}:${process.env.PATH}` } });
});
after(async () => {
  await app?.close();
  if (tools) await rm(tools, { recursive: true, force: true });
});

const lines = async () => (await readFile(opened, "utf8").catch(() => "")).split("\n").filter(Boolean);

async function link(id, href) {
  await app.driver.execute(
    `const a = document.createElement("a");
     a.id = arguments[0]; a.href = arguments[1]; a.target = "_blank"; a.rel = "noreferrer";
     a.textContent = arguments[0]; a.style.cssText = "position:fixed;top:80px;left:40px;z-index:1000;padding:8px;background:#fff";
     document.body.append(a);
     return true;`,
    id,
    href,
  );
  const element = await findElement(app.driver, `#${id}`);
  await click(app.driver, element);
  await app.driver.execute(`document.getElementById(arguments[0]).remove(); return true;`, id);
}

test("only a clicked https link in a new window reaches the browser", async () => {
  await link("plain", "http://example.invalid/plain");
  await app.driver.execute(`window.open("https://example.invalid/by-script", "_blank"); return true;`);
  await link("first", "https://example.invalid/first?a=1&b=2");
  await waitFor("the first address opened", async () => (await lines()).length >= 1);
  await link("second", "https://example.invalid/second");
  await waitFor("the second address opened", async () => (await lines()).length >= 2);
  assert.deepEqual(await lines(), ["https://example.invalid/first?a=1&b=2", "https://example.invalid/second"]);
  // The window still shows the app's own page.
  assert.match(await app.driver.execute("return location.href;"), /^kestravo:\/\/app\//);
});
