// Assistants through the official MCP client (the TypeScript SDK), driving
// the built executable: over the loopback connector with the token of
// mcp.json, and over the executable's own standard-input bridge, which also
// starts the application when none runs.
import assert from "node:assert/strict";
import { readdir, readFile, readlink, mkdir, mkdtemp, rm, stat } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

import {
  appExecutable,
  dataDir,
  launchApp,
  Processes,
  servicesOff,
  startXvfb,
  waitFor,
  writeSettings,
} from "./lib/app.mjs";
import { click, findElement } from "./lib/page.mjs";

const TOOLS = [
  "list_streams",
  "start_recording",
  "clip",
  "list_clips",
  "make_vertical",
  "publish_tiktok_draft",
  "publish_youtube",
];

async function readEndpoint(home) {
  const text = await readFile(path.join(dataDir(home), "mcp.json"), "utf8");
  return JSON.parse(text);
}

function newClient() {
  return new Client({ name: "kestravo-e2e", version: "1.0.0" });
}

// A tool's answer: the parsed JSON text of a success, or the failure's text.
async function callTool(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  const text = result.content[0].text;
  return result.isError ? { error: text } : { value: JSON.parse(text) };
}

// The kestravo processes (not bridges) whose HOME is this one.
async function appsOf(home) {
  const found = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if ((await readlink(`/proc/${entry}/exe`)) !== appExecutable()) continue;
      const argv = (await readFile(`/proc/${entry}/cmdline`, "utf8")).split("\0");
      if (argv.includes("--mcp-stdio")) continue;
      const env = (await readFile(`/proc/${entry}/environ`, "utf8")).split("\0");
      if (env.includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

function processGroup(pid) {
  return readFile(`/proc/${pid}/stat`, "utf8").then((text) => Number(text.slice(text.lastIndexOf(")") + 2).split(" ")[2]));
}

let app;
before(async () => {
  app = await launchApp({ setup: (home) => writeSettings(home, { mcp: true }) });
});
after(async () => {
  await app?.close();
});

test("the SDK over HTTP: handshake, catalogue, a recording clipped and listed", async () => {
  const { port, token } = await waitFor("mcp.json", () => readEndpoint(app.home).catch(() => null));
  assert.equal(token.length, 43);
  const client = newClient();
  await client.connect(
    new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    }),
  );
  try {
    // The SDK asks for its newest version and settles for ours.
    assert.deepEqual(client.getServerVersion(), { name: "kestravo", title: "KESTRAVO", version: "0.3.6" });
    assert.match(client.getInstructions(), /^KESTRAVO records live streams/);
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      TOOLS,
    );

    assert.deepEqual(await callTool(client, "clip", { seconds: 5 }), {
      error: "No hay directos grabando: usa start_recording primero",
    });

    const started = await callTool(client, "start_recording", { url: "test:" });
    assert.equal(started.value.url, "test:");
    const id = started.value.id;
    await waitFor(
      "five buffered seconds",
      async () => {
        const { value } = await callTool(client, "list_streams");
        return value.find((s) => s.id === id)?.bufferedSecs >= 5;
      },
      { timeout: 90_000, interval: 500 },
    );

    const clipped = await callTool(client, "clip", { seconds: 5 });
    assert.ok(clipped.value, clipped.error);
    assert.equal(clipped.value.length, 1);
    const clip = clipped.value[0];
    assert.deepEqual(Object.keys(clip), [...Object.keys(clip)].sort());
    assert.ok((await stat(clip.path)).size > 0);
    // The window hears of it and shows its card among the latest clips.
    await click(app.driver, await findElement(app.driver, '[data-testid="tab-envivo"]'));
    await waitFor("the clip's card in the window", () =>
      app.driver.execute(
        `return [...document.querySelectorAll('[data-testid="clip-card"]')].some((c) => c.dataset.path === arguments[0]);`,
        clip.path,
      ),
    );

    const listed = await callTool(client, "list_clips");
    assert.equal(listed.value[0].path, clip.path);
    assert.equal(listed.value[0].vertical, false);
  } finally {
    await client.close();
  }
});

test("the SDK over the standard-input bridge of the running application", async () => {
  const client = newClient();
  await client.connect(
    new StdioClientTransport({
      command: appExecutable(),
      args: ["--mcp-stdio"],
      env: { HOME: app.home, PATH: process.env.PATH },
    }),
  );
  try {
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      TOOLS,
    );
    const { value } = await callTool(client, "list_streams");
    assert.ok(value.some((s) => s.url === "test:"));
  } finally {
    await client.close();
  }
});

test("with no application running, the bridge starts one and a second bridge starts no other", async () => {
  const root = await mkdtemp(path.join(os.tmpdir(), "kv-e2e-mcp-"));
  const home = path.join(root, "home");
  const processes = new Processes();
  let apps = [];
  try {
    await mkdir(home, { recursive: true });
    await writeSettings(home, { mcp: true });
    const env = {
      HOME: home,
      PATH: process.env.PATH,
      DISPLAY: await startXvfb(processes),
      // The page is painted without OpenGL, as in every window test.
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      ...(await servicesOff()),
    };
    const bridge = () =>
      new StdioClientTransport({ command: appExecutable(), args: ["--mcp-stdio"], env, stderr: "ignore" });

    const first = newClient();
    await first.connect(bridge());
    assert.deepEqual((await callTool(first, "list_streams")).value, []);
    apps = await appsOf(home);
    assert.equal(apps.length, 1);
    await first.close();
    // The bridge is gone; the application it started runs on.
    process.kill(apps[0], 0);

    const second = newClient();
    await second.connect(bridge());
    assert.equal((await second.listTools()).tools.length, 7);
    await second.close();
    assert.deepEqual(await appsOf(home), apps);
  } finally {
    for (const pid of apps.length ? apps : await appsOf(home)) {
      try {
        process.kill(-(await processGroup(pid)), "SIGKILL");
      } catch {
        // already gone
      }
    }
    await processes.stop();
    await rm(root, { recursive: true, force: true });
  }
});

test("a normal exit takes its mcp.json along", async () => {
  const file = path.join(dataDir(app.home), "mcp.json");
  assert.ok(await stat(file));
  // Ending the session closes the window: the application quits as a person
  // closing it would.
  await app.driver.deleteSession();
  app.driver = null;
  await waitFor("mcp.json gone", async () => !(await stat(file).catch(() => null)));
});
