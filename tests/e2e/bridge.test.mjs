// Commands from the page and events to it, through the real bridge.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { invoke, launchApp, recordEvents, recordedEvents, run, waitFor } from "./lib/app.mjs";

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  await app?.close();
});

test("a command's reply travels back as JSON text", async () => {
  assert.deepEqual(await invoke(app.driver, "app_version"), { ok: true, value: '"0.3.6"' });
});

test("unknown commands and bad arguments are answered with their error text", async () => {
  const cases = [
    ["App_version", {}, "Command App_version not found"],
    ["app_version ", {}, "Command app_version  not found"],
    // The name is read whole: a NUL byte does not end it early.
    ["app_version\u0000junk", {}, "Command app_version\u0000junk not found"],
    ["app_version\u0000", {}, "Command app_version\u0000 not found"],
    // Arguments that are no JSON answer the reader's own words, not a missing key.
    ["pause_stream", '{"id":1}\u0000x', "invalid args `id` for command `pause_stream`: parse error"],
    ["start_stream", '{"url":"\\ud800"}', "invalid args `url` for command `start_stream`: parse error"],
    ["start_stream", '{"url":"\ud800"}', "invalid args `url` for command `start_stream`: parse error"],
    ["create_clip", { id: "1", secs: 30 }, "invalid args `id` for command `create_clip`: "],
    // The arguments reach the reader as the page wrote them: 20.5 is no u32.
    ["settings_set_buffer", '{"minutes":20.5}', "invalid args `minutes` for command `settings_set_buffer`: "],
  ];
  for (const [name, args, error] of cases) {
    const reply = await invoke(app.driver, name, args);
    assert.equal(reply.ok, false, name);
    assert.ok(reply.error.startsWith(error), `${name}: ${reply.error}`);
  }
  const malformed = await app.driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.kestravo.postMessage("app_version").then(done, (e) => done({ rejected: String(e) }));`);
  assert.equal(malformed.ok, false);
});

test("calls in flight at once each get their own answer", async () => {
  // app_version answers on the main thread; create_clip reads its arguments
  // in a task on another thread, so its refusal comes back from there.
  const answers = await app.driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    const post = (name, args) => window.webkit.messageHandlers.kestravo.postMessage({ name, args: JSON.stringify(args) });
    const calls = [];
    for (let i = 0; i < 20; i++) {
      calls.push(i % 2 ? post("app_version", {}) : post("create_clip", { id: "call-" + i, secs: 1 }));
    }
    Promise.all(calls).then(done, (e) => done(String(e)));`);
  assert.equal(answers.length, 20);
  answers.forEach((answer, i) => {
    if (i % 2) assert.deepEqual(answer, { ok: true, value: '"0.3.6"' });
    else {
      assert.equal(answer.ok, false);
      assert.match(answer.error, new RegExp(`^invalid args \`id\` for command \`create_clip\`: .*"call-${i}"`));
    }
  });
});

test("pressing the clip shortcut sends global-clip to the page", async () => {
  await recordEvents(app.driver);
  // The shortcut is registered once the main loop runs; press until the
  // first event arrives, then check that each press sends exactly one.
  await waitFor(
    "global-clip after Control+Alt+C",
    async () => {
      await run("xdotool", ["key", "ctrl+alt+c"], app.env);
      return waitFor("the event", async () => (await recordedEvents(app.driver)).length > 0, { timeout: 2_000 }).catch(
        () => false,
      );
    },
    { timeout: 60_000 },
  );
  const first = await recordedEvents(app.driver);
  for (const event of first) assert.deepEqual(event, { name: "global-clip", payload: null });

  await run("xdotool", ["key", "ctrl+alt+c"], app.env);
  await waitFor("one more global-clip", async () => (await recordedEvents(app.driver)).length === first.length + 1);
  await run("xdotool", ["key", "ctrl+shift+c"], app.env); // not the clip shortcut
  await run("xdotool", ["key", "ctrl+alt+c"], app.env);
  await waitFor("the next global-clip", async () => (await recordedEvents(app.driver)).length >= first.length + 2);
  assert.equal((await recordedEvents(app.driver)).length, first.length + 2);
});
