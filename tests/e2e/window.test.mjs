// The window and the page it shows: size, minimum, position, title, the app
// scheme and the security policy the page runs under.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFile, readdir } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";

import { launchApp, run, waitFor } from "./lib/app.mjs";

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  await app?.close();
});

async function windowId() {
  const out = await run("xdotool", ["search", "--onlyvisible", "--name", "^KESTRAVO$"], app.env);
  const ids = out.trim().split("\n").filter(Boolean);
  assert.equal(ids.length, 1, `one visible window titled KESTRAVO, found ${ids.length}`);
  return ids[0];
}

test("the window opens centred at 1440 by 900, titled KESTRAVO", async () => {
  const rect = await app.driver.windowRect();
  assert.deepEqual({ width: rect.width, height: rect.height }, { width: 1440, height: 900 });
  // The test screen is 1920 by 1080.
  assert.deepEqual({ x: rect.x, y: rect.y }, { x: 240, y: 90 });
  await windowId();
});

test("the window cannot be made smaller than 1120 by 700", async () => {
  const hints = await run("xprop", ["-id", await windowId(), "WM_NORMAL_HINTS"], app.env);
  assert.match(hints, /minimum size: 1120 by 700/);

  await app.driver.setWindowRect({ width: 1300, height: 800 });
  await waitFor("the window at 1300 by 800", async () => {
    const r = await app.driver.windowRect();
    return r.width === 1300 && r.height === 800;
  });
  await app.driver.setWindowRect({ width: 800, height: 500 });
  await waitFor("the window held at its minimum", async () => {
    const r = await app.driver.windowRect();
    return r.width === 1120 && r.height === 700;
  });
});

test("the page comes from the app scheme under the content security policy", async () => {
  assert.equal(await app.driver.url(), "kestravo://app/index.html");
  // The page's own scripts ran under the policy: the event receiver exists.
  assert.equal(await app.driver.execute("return typeof window.__kestravo_event;"), "function");

  // A picture from an origin the policy does not name is refused; the
  // violation report carries the policy text as served.
  const violation = await app.driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    document.addEventListener("securitypolicyviolation", (e) =>
      done({ directive: e.effectiveDirective, policy: e.originalPolicy }), { once: true });
    const img = new Image();
    img.src = "http://127.0.0.1:9/refused.png";
    document.body.appendChild(img);`);
  assert.equal(violation.directive, "img-src");
  const assetOrigin = await app.driver.execute("return new URL(window.__KESTRAVO__.assetBase).origin;");
  assert.match(assetOrigin, /^http:\/\/127\.0\.0\.1:\d+$/);
  const directives = Object.fromEntries(
    violation.policy.split(";").map((d) => {
      const [name, ...sources] = d.trim().split(/\s+/);
      return [name, sources];
    }),
  );
  assert.deepEqual(directives["default-src"], ["'self'"]);
  assert.deepEqual(directives["img-src"], ["'self'", assetOrigin, "data:"]);
  assert.ok(directives["media-src"].includes(assetOrigin));
  assert.ok(!directives["connect-src"].includes("'self'"));

  // The two script sources are the hashes of the scripts that were embedded.
  const scriptSources = directives["script-src"];
  assert.equal(scriptSources[0], "'self'");
  assert.equal(scriptSources.length, 3);
  for (const source of scriptSources.slice(1)) assert.match(source, /^'sha256-[A-Za-z0-9+/]{43}='$/);
  const dist = process.env.KV_WEB_DIST;
  if (dist) {
    const scripts = (await readdir(path.join(dist, "assets"))).filter((f) => f.endsWith(".js"));
    const hashes = await Promise.all(
      scripts.map(async (f) => `'sha256-${createHash("sha256").update(await readFile(path.join(dist, "assets", f))).digest("base64")}'`),
    );
    assert.deepEqual([...scriptSources.slice(1)].sort(), hashes.sort());
  }
});

test("the app scheme serves its own files and 404 for any other path", async () => {
  const loaded = await app.driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    const sheet = [...document.styleSheets].find((s) => s.href && s.href.startsWith("kestravo://app/assets/"));
    const load = (href) => new Promise((resolve) => {
      const link = document.createElement("link");
      link.rel = "stylesheet";
      link.href = href;
      link.onload = () => resolve("loaded");
      link.onerror = () => resolve("failed");
      document.head.appendChild(link);
    });
    Promise.all([load(sheet.href), load("/assets/missing.css"), load("kestravo://other/assets/x.css")]).then(done);`);
  assert.deepEqual(loaded, ["loaded", "failed", "failed"]);
});

test("navigation away from the app's origin is refused", async () => {
  await app.driver.execute("window.__still_here = true;");
  // Nothing happens when a navigation is refused, so each refusal is watched
  // for a while: a navigation that went through would replace the document.
  const stays = async (what) => {
    const end = Date.now() + 1500;
    while (Date.now() < end) {
      assert.equal(await app.driver.execute("return window.__still_here === true && location.href;"),
        "kestravo://app/index.html", what);
    }
  };
  for (const url of ["http://127.0.0.1:9/", "kestravo://other/index.html", "file:///etc/hostname"]) {
    await app.driver.execute("location.href = arguments[0];", url);
    await stays(url);
  }
  // A link that asks for a new window opens none and leaves the page alone.
  await app.driver.execute(`
    const a = document.createElement("a");
    a.href = "http://127.0.0.1:9/"; a.target = "_blank"; document.body.appendChild(a); a.click();`);
  await stays("a link to a new window");
  const handles = await app.driver.request("GET", app.driver.sessionPath("/window/handles"));
  assert.equal(handles.length, 1);

  // The same way of navigating does reach pages of the app's own origin.
  await app.driver.execute("location.href = 'kestravo://app/index.html?again';");
  await waitFor("the page loaded again", async () =>
    (await app.driver.execute("return window.__still_here !== true && document.readyState === 'complete' && location.search;")) === "?again");
});

test("the zoom keys and control-scroll leave the page at its size", async () => {
  await run("xdotool", ["search", "--onlyvisible", "--name", "^KESTRAVO$", "windowfocus", "--sync"], app.env);
  await run("xdotool", ["mousemove", "500", "400"], app.env);
  await app.driver.execute(`
    window.__seen = [];
    addEventListener("keydown", (e) => e.ctrlKey && "+=-0".includes(e.key) && __seen.push(e.key));
    addEventListener("wheel", (e) => e.ctrlKey && __seen.push("wheel"));`);
  const size = () => app.driver.execute("return [innerWidth, innerHeight, devicePixelRatio];");
  const before = await size();
  await run("xdotool", ["key", "ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+0"], app.env);
  await run("xdotool", ["keydown", "ctrl", "click", "4", "keyup", "ctrl"], app.env);
  // Once the page has seen every press, any zoom would have happened.
  await waitFor("the presses to reach the page", async () =>
    (await app.driver.execute("return __seen.join(' ');")) === "+ = - 0 wheel");
  assert.deepEqual(await size(), before);
});

test("the page's local storage survives a restart", async () => {
  await app.driver.execute("localStorage.setItem('kv-e2e', 'guardado');");
  await app.restart();
  assert.equal(await app.driver.execute("return localStorage.getItem('kv-e2e');"), "guardado");
});
