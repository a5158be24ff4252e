// The clip library of the real window at 50, 500 and 2,000 clips: how long
// pressing "Clips" takes until the cards are painted, a filter switch and
// back, one new clip arriving, and the web process's memory after opening the
// library and after ten filter switches. Each figure at 500 and 2,000 clips is
// given as a ratio against the same figure at 50 clips measured in the same
// run, the sizes visited in alternating order (up, then down).
//
//   KV_APP=build/kestravo node bench/page_library.mjs [--sizes 50,500,2000] [--rounds 2] [--reps 5]
//
// Needs what the end-to-end tests need (Xvfb, WebKitWebDriver, ffmpeg). The
// clip list of the page starts empty at every launch: the benchmark puts the
// clip files (copies of one short clip and its still, made once with ffmpeg)
// into the clips folder of a fresh HOME and hands their records to the page
// through its native event receiver, as the native side does for clips an
// assistant made ("mcp-clip"). A new clip arrives as "auto-clip".
//
// KV_BENCH_MEM_CAP_MB (default 6000) stops loading a size whose web process
// grows past it, so a page that does not hold up cannot exhaust the machine.
import { copyFile, mkdir, readFile, stat } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

import { launchApp, run, waitFor } from "../tests/e2e/lib/app.mjs";
import { appProcesses } from "../tests/e2e/lib/processes.mjs";

const SOURCE_DIR = fileURLToPath(new URL("..", import.meta.url));
process.env.KV_APP ??= path.join(SOURCE_DIR, "build", "kestravo");

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const SIZES = option("sizes", "50,500,2000").split(",").map(Number);
const ROUNDS = Number(option("rounds", "2"));
const REPS = Number(option("reps", "5"));
const MEM_CAP_MB = Number(process.env.KV_BENCH_MEM_CAP_MB || 6000);
const CHUNK = 250;
const BASE = Math.min(...SIZES);

// One short clip and its still, made once and kept for later runs.
async function makeMedia() {
  const dir = path.join(os.tmpdir(), "kv-bench-page-media");
  await mkdir(dir, { recursive: true });
  const clip = path.join(dir, "clip.mp4");
  const still = path.join(dir, "clip.jpg");
  const exists = (p) => stat(p).then(() => true, () => false);
  if (!(await exists(clip))) {
    await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30",
      "-f", "lavfi", "-i", "sine=frequency=440", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-shortest", clip], process.env);
  }
  if (!(await exists(still))) {
    await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-frames:v", "1", "-vf", "scale=640:-2", still],
      process.env);
  }
  return { clip, still };
}

const name = (i) => `clip_${String(i).padStart(5, "0")}`;
const NEW_CLIPS = REPS;

// The records the page gets: every third clip carries a highlight, every
// seventh was asked for in the chat, so the filters "Mejores" and "IA" differ
// from "Todos".
function record(folder, i, createdAt) {
  const r = {
    streamId: 1,
    url: "https://www.twitch.tv/bench",
    path: path.join(folder, `${name(i)}.mp4`),
    thumbnail: path.join(folder, `${name(i)}.jpg`),
    durationSecs: 2,
    tookMs: 150 + (i % 50),
    createdAt,
  };
  if (i % 3 === 0) r.highlight = { score: 3 + (i % 11), loudDb: i % 8, chatRatio: (i % 5) / 2, hype: (i % 4) / 10 };
  if (i % 7 === 0) r.trigger = "chat";
  return r;
}

async function webProcessMb(home) {
  const { descendants } = await appProcesses(home);
  let largest = 0;
  for (const p of descendants.filter((d) => d.comm.startsWith("WebKitWebProces"))) {
    try {
      const status = await readFile(`/proc/${p.pid}/status`, "utf8");
      const kb = Number(status.match(/^VmRSS:\s+(\d+) kB/m)?.[1] ?? 0);
      largest = Math.max(largest, kb);
    } catch {
      // ended meanwhile
    }
  }
  return largest / 1024;
}

// Does `action` in the page ({click: test id} or {event: [name, payload]}),
// then waits until `ready` (a CSS selector) matches and a frame was painted;
// gives the milliseconds from just before the action. (The page's security
// policy allows no script built from text, so actions are data.)
async function timed(driver, action, ready) {
  const ms = await driver.executeAsync(
    `const [action, ready, done] = arguments;
     try {
       const t0 = performance.now();
       if (action.click) document.querySelector('[data-testid="' + action.click + '"]').click();
       else window.__kestravo_event(action.event[0], action.event[1]);
       const painted = () => requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
       const wait = () => {
         if (document.querySelector(ready)) painted();
         else if (performance.now() - t0 > 100000) done({ error: "never ready: " + ready });
         else requestAnimationFrame(wait);
       };
       wait();
     } catch (e) {
       done({ error: String(e) });
     }`,
    action,
    ready,
  );
  if (typeof ms !== "number") throw new Error(ms.error);
  return ms;
}

const clickOn = (testid) => ({ click: testid });
const settle = (driver) =>
  driver.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));`);

async function measure(size, media) {
  let folder;
  const app = await launchApp({
    setup: async (home) => {
      folder = path.join(home, "Movies", "KESTRAVO");
      await mkdir(folder, { recursive: true });
      for (let i = 0; i < size + NEW_CLIPS; i++) {
        await copyFile(media.clip, path.join(folder, `${name(i)}.mp4`));
        await copyFile(media.still, path.join(folder, `${name(i)}.jpg`));
      }
    },
  });
  try {
    const { driver } = app;
    await driver.setTimeouts({ script: 600_000 });
    await waitFor("the page", () => driver.execute(`return !!document.querySelector('[data-testid="toast-region"]');`), {
      timeout: 60_000,
    });

    // The records, oldest first so the list ends newest first.
    const start = Date.now() - size * 60_000;
    for (let from = 0; from < size; from += CHUNK) {
      const chunk = [];
      for (let i = from; i < Math.min(size, from + CHUNK); i++) chunk.push(record(folder, i, start + i * 60_000));
      await driver.execute(`for (const r of arguments[0]) window.__kestravo_event("mcp-clip", r); return true;`, chunk);
      await settle(driver);
      const mb = await webProcessMb(app.home);
      if (mb > MEM_CAP_MB) return { size, over: `web process at ${Math.round(mb)} MB after ${from + chunk.length} clips` };
    }
    await sleep(2000);
    const loaded = await webProcessMb(app.home);

    const open = [];
    for (let r = 0; r < REPS; r++) {
      await timed(driver, clickOn("tab-inicio"), '[data-testid="tab-inicio"][aria-selected="true"]');
      await sleep(300);
      open.push(await timed(driver, clickOn("tab-clips"), '[data-testid="view-clips"] [data-testid="clip-card"]'));
      const mb = await webProcessMb(app.home);
      if (mb > MEM_CAP_MB) return { size, over: `web process at ${Math.round(mb)} MB after opening the library ${r + 1} times` };
    }
    await sleep(2000);
    const afterOpen = await webProcessMb(app.home);

    const switches = [];
    const switchMemory = [];
    for (let r = 0; r < 5; r++) {
      const there = await timed(driver, clickOn("filter-best"), '[data-testid="filter-best"][aria-pressed="true"]');
      const back = await timed(driver, clickOn("filter-all"), '[data-testid="filter-all"][aria-pressed="true"]');
      switches.push(there + back);
      const mb = await webProcessMb(app.home);
      switchMemory.push(mb);
      if (mb > MEM_CAP_MB) return { size, over: `web process at ${Math.round(mb)} MB after ${2 * (r + 1)} filter switches` };
      await sleep(200);
    }
    await sleep(2000);
    const afterSwitches = await webProcessMb(app.home);

    const arrive = [];
    for (let r = 0; r < NEW_CLIPS; r++) {
      const info = record(folder, size + r, Date.now());
      arrive.push(
        await timed(
          driver,
          { event: ["auto-clip", info] },
          `[data-testid="view-clips"] [data-testid="clip-card"][data-path="${info.path}"]`,
        ),
      );
      await sleep(300);
    }
    return { size, loaded, open, switches, switchMemory, arrive, afterOpen, afterSwitches };
  } finally {
    await app.close();
  }
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * (s.length - 1) + 0.5))];
};
const fmt = (x) => (x >= 100 ? x.toFixed(0) : x.toFixed(1));
const load = () => os.loadavg().map((x) => x.toFixed(2)).join(" ");

async function main() {
  const media = await makeMedia();
  console.log(`page library benchmark: sizes ${SIZES.join(", ")}, ${ROUNDS} rounds, ${REPS} repetitions; load ${load()}`);
  const runs = new Map(SIZES.map((s) => [s, []]));
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? SIZES : [...SIZES].reverse();
    for (const size of order) {
      // A page that does not hold up can keep a step from ending within the
      // driver's two minutes: that is a result too.
      const r = await measure(size, media).catch((e) => ({ size, over: e.message.split("\n")[0] }));
      runs.get(size).push(r);
      console.log(
        r.over
          ? `  round ${round + 1}, ${size} clips: stopped, ${r.over}`
          : `  round ${round + 1}, ${size} clips: open ${r.open.map(fmt).join(" ")} ms; switch ${r.switches.map(fmt).join(" ")} ms; ` +
              `new clip ${r.arrive.map(fmt).join(" ")} ms; memory ${fmt(r.afterOpen)} / ${fmt(r.afterSwitches)} MB ` +
              `(after each switch and back: ${r.switchMemory.map(fmt).join(" ")}); load ${load()}`,
      );
    }
  }

  const summary = new Map();
  for (const [size, list] of runs) {
    const ok = list.filter((r) => !r.over);
    if (ok.length === 0) continue;
    const all = (key) => ok.flatMap((r) => r[key]);
    const mean = (key) => ok.reduce((a, r) => a + r[key], 0) / ok.length;
    summary.set(size, {
      open: all("open"),
      switches: all("switches"),
      arrive: all("arrive"),
      afterOpen: mean("afterOpen"),
      afterSwitches: mean("afterSwitches"),
    });
  }
  console.log("\nclips | open p50/p95 ms | switch and back p50/p95 ms | new clip p50/p95 ms | memory after open / after 10 switches MB");
  for (const [size, s] of summary) {
    console.log(
      `${String(size).padStart(5)} | ${fmt(quantile(s.open, 0.5))} / ${fmt(quantile(s.open, 0.95))} | ` +
        `${fmt(quantile(s.switches, 0.5))} / ${fmt(quantile(s.switches, 0.95))} | ` +
        `${fmt(quantile(s.arrive, 0.5))} / ${fmt(quantile(s.arrive, 0.95))} | ${fmt(s.afterOpen)} / ${fmt(s.afterSwitches)}`,
    );
  }
  const base = summary.get(BASE);
  if (!base) return;
  console.log(`\nagainst ${BASE} clips (targets: times at most 1.5x, memory at most +150 MB, ten switches within 10 %):`);
  for (const [size, s] of summary) {
    if (size === BASE) continue;
    const ratio = (key, q) => quantile(s[key], q) / quantile(base[key], q);
    const times = ["open", "switches", "arrive"].map((k) => `${k} ${ratio(k, 0.5).toFixed(2)}x (p95 ${ratio(k, 0.95).toFixed(2)}x)`);
    const grown = s.afterOpen - base.afterOpen;
    console.log(`  ${size} clips: ${times.join(", ")}; memory ${grown >= 0 ? "+" : ""}${fmt(grown)} MB`);
  }
  for (const [size, s] of summary) {
    console.log(`  ${size} clips: memory after ten switches ${((s.afterSwitches / s.afterOpen - 1) * 100).toFixed(1)} % against after opening`);
  }
  console.log(`load at the end ${load()}`);
}

await main();
