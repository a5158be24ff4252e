// Changing the system-wide clip shortcut in the real window, with the real
// hot-key service: a key held by another program is refused and the old
// shortcut keeps working; a free key takes over.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { after, before, test } from "node:test";

import { invoke, launchApp, recordEvents, recordedEvents, run, waitFor } from "./lib/app.mjs";

let app;
before(async () => {
  app = await launchApp();
  await recordEvents(app.driver);
});
after(async () => {
  await app?.close();
});

// Another X client holding `key` (any modifiers) until stop() is called.
async function holdKey(key) {
  const holder = process.env.KV_HOLD_X_KEY;
  if (!holder) throw new Error("KV_HOLD_X_KEY must name the hold_x_key tool");
  const child = spawn(holder, [key], { env: app.env, stdio: ["pipe", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  await waitFor(`${key} held by another program`, async () => {
    if (child.exitCode !== null) throw new Error(`hold_x_key ended: ${output}`);
    return output.includes("held");
  });
  return {
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await once(child, "exit");
    },
  };
}

// Presses `keys` until an event arrives; gives the number of events then.
async function pressUntilEvent(keys) {
  const before = (await recordedEvents(app.driver)).length;
  await waitFor(
    `global-clip after ${keys}`,
    async () => {
      await run("xdotool", ["key", keys], app.env);
      return waitFor("the event", async () => (await recordedEvents(app.driver)).length > before, {
        timeout: 2_000,
      }).catch(() => false);
    },
    { timeout: 60_000 },
  );
  const events = await recordedEvents(app.driver);
  for (const event of events.slice(before)) assert.deepEqual(event, { name: "global-clip", payload: null });
  return events.length;
}

async function shortcutSetting() {
  const reply = await invoke(app.driver, "settings_get");
  assert.equal(reply.ok, true, reply.error);
  return JSON.parse(reply.value).shortcut;
}

test("a key held by another program is refused and the old shortcut keeps working", async () => {
  // The start-up registration is in place once the first press arrives.
  await pressUntilEvent("ctrl+alt+c");

  const holder = await holdKey("F9");
  try {
    const reply = await invoke(app.driver, "settings_set_shortcut", { shortcut: "F9" });
    assert.deepEqual(reply, { ok: false, error: "Ese atajo ya lo usa otro programa. Elige otro." });
    assert.equal(await shortcutSetting(), "Control+Alt+KeyC");
    await pressUntilEvent("ctrl+alt+c");
  } finally {
    await holder.stop();
  }
});

test("a free key takes over from the old shortcut", async () => {
  const reply = await invoke(app.driver, "settings_set_shortcut", { shortcut: "F8" });
  assert.equal(reply.ok, true, reply.error);
  assert.equal(JSON.parse(reply.value).shortcut, "F8");
  const count = await pressUntilEvent("F8");

  // The old combination no longer reaches the application.
  await run("xdotool", ["key", "ctrl+alt+c"], app.env);
  await run("xdotool", ["key", "F8"], app.env);
  await waitFor("the F8 press", async () => (await recordedEvents(app.driver)).length >= count + 1);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal((await recordedEvents(app.driver)).length, count + 1);
});
