// Starts the real executable in a window of its own, driven through
// WebKitWebDriver: a fresh HOME and XDG folders, a private X server (Xvfb)
// and a private session bus per launch, so tests run side by side.
//
//   const app = await launchApp({ setup: async (home) => { ...files... } });
//   await app.driver.execute("return document.title");
//   await app.close();

import { execFile, spawn } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

import { WebDriver } from "./webdriver.mjs";

// Generous: the whole suite runs in parallel on a loaded machine.
export const START_TIMEOUT_MS = 90_000;

export function appExecutable() {
  const app = process.env.KV_APP;
  if (!app) throw new Error("KV_APP must name the kestravo executable");
  return app;
}

// Polls `probe` until it gives a truthy value (returned) or time runs out.
export async function waitFor(what, probe, { timeout = 30_000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
    }
    await sleep(interval);
  }
}

export function run(command, args, env) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { env, timeout: 30_000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${command} ${args.join(" ")}: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
}

// Waits for the native panel with this title, gives it the keyboard and
// gives its X window id.
export async function focusPanel(env, title) {
  const found = await waitFor(`the panel "${title}"`, async () =>
    (await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], env).catch(() => "")).trim(),
  );
  const id = found.split("\n")[0];
  await run("xdotool", ["windowfocus", "--sync", id], env);
  return id;
}

// Presses Return in the panel with this title until it is gone: GTK checks a
// typed path before its accept button takes the key, and a press that comes
// first is lost.
export async function acceptPanel(env, title) {
  await waitFor(`the panel "${title}" to close`, async () => {
    const open = (await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], env).catch(() => "")).trim();
    if (!open) return true;
    await run("xdotool", ["key", "Return"], env);
    await sleep(500);
    return false;
  });
}

// Types `text` into the focused X window. Characters outside the keyboard
// map are not left to xdotool: it binds each one to a spare key for one key
// press and unbinds it at once, and a busy app that reads the press after the
// unbinding gets nothing. They go through GTK's own code-point entry instead
// (Ctrl+Shift+U, the hex digits, space), which needs only keys of the map.
export async function typeText(env, text, { delay = 10 } = {}) {
  let plain = "";
  const flush = async () => {
    if (plain) await run("xdotool", ["type", "--delay", String(delay), plain], env);
    plain = "";
  };
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (code >= 0x20 && code < 0x7f) {
      plain += ch;
      continue;
    }
    await flush();
    await run("xdotool", ["key", "--delay", String(delay), "ctrl+shift+u", ...code.toString(16), "space"], env);
  }
  await flush();
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Reads a child's stream until `pattern` matches; gives the first group.
function readUntil(stream, pattern, what, child) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), START_TIMEOUT_MS);
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      text += chunk;
      const match = text.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what}: the process ended (${code}) before it was ready`));
    });
  });
}

export class Processes {
  constructor() {
    this.children = [];
    this.onExit = () => this.killAll();
    process.on("exit", this.onExit);
  }

  // Each child leads a process group of its own, so everything it starts
  // (the app under the driver, the app's web processes) goes with it.
  start(command, args, options) {
    const child = spawn(command, args, { ...options, detached: true });
    child.on("error", () => {});
    this.children.push(child);
    return child;
  }

  killAll() {
    for (const child of this.children) {
      if (child.exitCode === null && child.signalCode === null) {
        try {
          process.kill(-child.pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
    }
  }

  async stop() {
    this.killAll();
    await Promise.all(
      this.children.map((child) =>
        child.exitCode !== null || child.signalCode !== null
          ? null
          : new Promise((resolve) => {
              child.once("exit", resolve);
              setTimeout(resolve, 5_000);
            }),
      ),
    );
    process.off("exit", this.onExit);
  }
}

export async function startXvfb(processes) {
  const xvfb = processes.start("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  const display = await readUntil(xvfb.stdio[3], /(\d+)\n/, "Xvfb", xvfb);
  return `:${display}`;
}

async function startBus(processes, env) {
  const bus = processes.start("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    env,
    stdio: ["ignore", "pipe", "ignore"],
  });
  return readUntil(bus.stdout, /^(.+)\n/, "the session bus", bus);
}

async function startDriver(processes, env) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const driverProcess = processes.start("WebKitWebDriver", [`--port=${port}`], {
      env,
      stdio: ["ignore", "ignore", "inherit"],
    });
    const driver = new WebDriver(`http://127.0.0.1:${port}`);
    try {
      await waitFor(
        "WebKitWebDriver",
        async () => {
          if (driverProcess.exitCode !== null) throw new Error(`WebKitWebDriver ended (${driverProcess.exitCode})`);
          return (await driver.status()).ready;
        },
        { timeout: 20_000 },
      );
      return driver;
    } catch (e) {
      // Most likely another test took the port first.
      if (attempt >= 3) throw e;
    }
  }
}

const SOURCE_DIR = fileURLToPath(new URL("../../..", import.meta.url));

// Every remote service the app knows, switched off: a variable set to the
// empty text means "not configured", so nothing in a test reaches the network.
export async function servicesOff() {
  const table = await readFile(path.join(SOURCE_DIR, "desktop", "core", "endpoints.cpp"), "utf8");
  const names = [...table.matchAll(/"(KESTRAVO_[A-Z0-9_]+_URL)"/g)].map((m) => m[1]);
  if (names.length === 0) throw new Error("no service addresses found in desktop/core/endpoints.cpp");
  return Object.fromEntries(names.map((name) => [name, ""]));
}

// Starts the app under the driver and waits for its page.
async function openSession(driver) {
  await driver.newSession({
    "webkitgtk:browserOptions": { binary: appExecutable(), args: ["--automation"] },
  });
  await waitFor(
    "the page",
    async () => {
      const [href, state] = await driver.execute("return [location.href, document.readyState];");
      return href.startsWith("kestravo://app/") && state === "complete";
    },
    { timeout: START_TIMEOUT_MS },
  );
}

// The guide opens over the page at the first start on a fresh HOME; tests
// about other things close it the way a person skips it.
// (A build without the front end shows a stand-in page that has no guide.)
export async function skipGuide(driver) {
  await waitFor(
    "the page rendered",
    () =>
      driver.execute(`return document.querySelector('script[src^="/assets/index-"]') === null ||
        document.querySelector('[data-testid="topbar"]') !== null;`),
    { timeout: START_TIMEOUT_MS },
  );
  await driver.execute(`
    const guide = document.querySelector('[data-testid="onboarding-dialog"]');
    const skip = guide && [...guide.querySelectorAll("button")].find((b) => b.textContent.trim() === "Saltar guía");
    if (skip) skip.click();
    return true;`);
}

// Options:
//   setup(home): prepares files in the fresh HOME before the app starts.
//   env: extra environment for the app.
//   guide: true keeps the start-up guide open.
export async function launchApp({ setup, env: extraEnv = {}, guide = false } = {}) {
  const root = await mkdtemp(path.join(os.tmpdir(), "kv-e2e-"));
  const home = path.join(root, "home");
  const env = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_RUNTIME_DIR: path.join(root, "runtime"),
    NO_AT_BRIDGE: "1",
    // The page is painted without OpenGL. Here GL is Mesa's software
    // renderer, whose threads (up to one per core in every web process) now
    // and then crash under a loaded machine and take the page with them.
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    ...(await servicesOff()),
    ...extraEnv,
  };
  await mkdir(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  await mkdir(env.XDG_CONFIG_HOME, { recursive: true });
  if (setup) await setup(home);

  const processes = new Processes();
  const app = {
    root,
    home,
    env,
    driver: null,
    // Ends the app (as closing its session does) and starts it again on the
    // same HOME and display.
    async restart() {
      await this.driver.deleteSession();
      await openSession(this.driver);
      if (!guide) await skipGuide(this.driver);
    },
    async close() {
      try {
        if (this.driver) {
          await Promise.race([this.driver.deleteSession(), sleep(10_000)]).catch(() => {});
        }
      } finally {
        await processes.stop();
        await rm(root, { recursive: true, force: true });
      }
    },
  };
  try {
    env.DISPLAY = await startXvfb(processes);
    env.DBUS_SESSION_BUS_ADDRESS = await startBus(processes, env);
    app.driver = await startDriver(processes, env);
    await openSession(app.driver);
    if (!guide) await skipGuide(app.driver);
    return app;
  } catch (e) {
    await app.close();
    throw e;
  }
}

// The data folder's path in a test HOME.
export function dataDir(home) {
  return path.join(home, "Library", "Application Support", "com.kestravo.desktop");
}

export async function writeSettings(home, settings) {
  await mkdir(dataDir(home), { recursive: true });
  await writeFile(path.join(dataDir(home), "settings.json"), JSON.stringify(settings, null, 2));
}

// Calls a command the way the page does; gives {ok, value} or {ok, error}.
export function invoke(driver, name, args = {}) {
  return driver.executeAsync(
    `const [name, args, done] = arguments;
     window.webkit.messageHandlers.kestravo.postMessage({ name, args })
       .then(done, (e) => done({ rejected: String(e) }));`,
    name,
    typeof args === "string" ? args : JSON.stringify(args),
  );
}

// Starts recording the events that reach the page, keeping the page's own
// receiver working; read them with recordedEvents().
export function recordEvents(driver) {
  return driver.execute(`
    if (!window.__e2e_events) {
      window.__e2e_events = [];
      const pageReceiver = window.__kestravo_event;
      window.__kestravo_event = (name, payload) => {
        window.__e2e_events.push({ name, payload });
        if (typeof pageReceiver === "function") pageReceiver(name, payload);
      };
    }
    return true;`);
}

export function recordedEvents(driver) {
  return driver.execute("return window.__e2e_events || [];");
}
