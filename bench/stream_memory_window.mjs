// Whether memory comes back in the real window: the "test:" session records
// the whole time while, cycle after cycle, four more sessions (stand-in live
// streams) are started through the page's bridge, shown in their slots (whose
// previews the page asks for every second), clipped once each and stopped.
// After every cycle: the application's resident memory, its threads, its heap
// arenas (the 64 MB-aligned anonymous mappings per-thread malloc arenas live
// in) with their resident total, and the web process's resident memory.
//
//   KV_APP=build/kestravo node bench/stream_memory_window.mjs [--cycles 10] [--secs 30]
//
// Target: after the first cycle, every cycle ends within 30 MB of the
// resident memory it began with. Needs what the end-to-end tests need (Xvfb,
// WebKitWebDriver, ffmpeg).
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

import { invoke, launchApp } from "../tests/e2e/lib/app.mjs";
import { appProcesses } from "../tests/e2e/lib/processes.mjs";

const SOURCE_DIR = fileURLToPath(new URL("..", import.meta.url));
process.env.KV_APP ??= path.join(SOURCE_DIR, "build", "kestravo");

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const CYCLES = Number(option("cycles", "10"));
const SECS = Number(option("secs", "30"));

// A live stream as yt-dlp hands it on (720p30 MPEG-TS on standard output, in
// real time); a version for the start-up call; nothing else.
const STAND_IN_YTDLP = `#!/bin/sh
case " $* " in
  *" --version "*) echo 2025.01.01; exit 0 ;;
  *" -o - "*) exec ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi -i testsrc2=size=1280x720:rate=30 \\
      -f lavfi -i sine=frequency=440 -c:v mpeg2video -q:v 4 -g 60 -c:a aac -f mpegts - ;;
esac
exit 1
`;

const kb = (text, key) => Number(text.match(new RegExp(`${key}:\\s+(\\d+)`))?.[1] ?? 0);

// The figures of the application process, and its web process's memory.
async function figures(app, pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  // A malloc arena's heap is a 64 MB-aligned mapping of at most 64 MB.
  let arenas = 0;
  let arenaRss = 0;
  let current = null;
  for (const line of (await readFile(`/proc/${pid}/smaps`, "utf8")).split("\n")) {
    const m = line.match(/^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s*(.*)$/);
    if (m) {
      const start = BigInt(`0x${m[1]}`);
      const size = BigInt(`0x${m[2]}`) - start;
      current = !m[3] && start % (64n << 20n) === 0n && size <= 64n << 20n;
      if (current) arenas += 1;
      continue;
    }
    const rss = line.match(/^Rss:\s+(\d+)/);
    if (rss && current) arenaRss += Number(rss[1]);
  }
  let web = 0;
  for (const p of (await appProcesses(app.home)).descendants) {
    if (!p.comm.startsWith("WebKitWebProces")) continue;
    web += kb(await readFile(`/proc/${p.pid}/status`, "utf8").catch(() => ""), "VmRSS");
  }
  // The slots that show a preview still: the page is asking for previews.
  const stills = await app.driver.execute(`return document.querySelectorAll('[data-testid="slot-still"]').length`);
  return { rss: kb(status, "VmRSS") / 1024, threads: kb(status, "Threads"), arenas, arenaRss: arenaRss / 1024, web: web / 1024, stills };
}

const describe = (f) =>
  `RSS ${f.rss.toFixed(1)} MB, ${f.threads} threads, ${f.arenas} arenas holding ${f.arenaRss.toFixed(1)} MB, web process ${f.web.toFixed(1)} MB, ${f.stills} slots with a still`;

const tools = await mkdtemp(path.join(os.tmpdir(), "kv-bench-window-tools-"));
await writeFile(path.join(tools, "yt-dlp"), STAND_IN_YTDLP);
await chmod(path.join(tools, "yt-dlp"), 0o755);
const app = await launchApp({ env: { KESTRAVO_TOOLS_DIR: tools } });
try {
  const pid = (await appProcesses(app.home)).app.pid;
  const start = async (url) => {
    const answer = await invoke(app.driver, "start_stream", { url });
    if (!answer.ok) throw new Error(`start_stream ${url}: ${answer.error}`);
    return JSON.parse(answer.value).id;
  };
  const load = async () => (await readFile("/proc/loadavg", "utf8")).split(" ").slice(0, 3).join(" ");
  console.log(`load average at start: ${await load()} (${os.cpus().length} cores)`);
  await start("test:");
  await sleep(5000);
  console.log(`before any cycle: ${describe(await figures(app, pid))}`);
  const change = [];
  for (let cycle = 1; cycle <= CYCLES; cycle++) {
    const before = await figures(app, pid);
    const ids = [];
    for (let i = 1; i <= 4; i++) ids.push(await start(`https://live.example/${cycle}/${i}`));
    await sleep((SECS * 1000) / 2);
    for (const id of ids) {
      const clip = await invoke(app.driver, "create_clip", { id, secs: 10 });
      if (!clip.ok) console.error(`create_clip ${id}: ${clip.error}`);
    }
    await sleep((SECS * 1000) / 2);
    const recording = await figures(app, pid);
    for (const id of ids) await invoke(app.driver, "stop_stream", { id });
    const after = await figures(app, pid);
    change.push(after.rss - before.rss);
    console.log(`cycle ${String(cycle).padStart(2)}  start: ${describe(before)}`);
    console.log(`          recording: ${describe(recording)}`);
    console.log(`          stopped: ${describe(after)}`);
  }
  console.log(`load average at end: ${await load()}`);
  console.log(`\nRSS change per cycle (MB): ${change.map((c) => (c >= 0 ? "+" : "") + c.toFixed(1)).join(" ")}`);
  const worst = Math.max(...change.slice(1));
  console.log(`worst cycle after the first: ${worst >= 0 ? "+" : ""}${worst.toFixed(1)} MB (target at most +30 MB)`);
} finally {
  await app.close();
  await rm(tools, { recursive: true, force: true });
}
