// The processes of one launched app, read from /proc: the app itself (its
// executable, run under the test's own HOME) and everything it started.
import { readFile, readdir, readlink, realpath } from "node:fs/promises";

import { appExecutable } from "./app.mjs";

async function readProcess(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, "utf8");
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const close = stat.lastIndexOf(")");
    const comm = stat.slice(stat.indexOf("(") + 1, close);
    const [state, ppid] = stat.slice(close + 2).split(" ");
    let exe = null;
    let home = null;
    try {
      exe = await readlink(`/proc/${pid}/exe`);
      const environ = (await readFile(`/proc/${pid}/environ`, "utf8")).split("\0");
      home = environ.find((e) => e.startsWith("HOME="))?.slice(5) ?? null;
    } catch {
      // a zombie has neither
    }
    return { pid: Number(pid), ppid: Number(ppid), comm, state, exe, home };
  } catch {
    return null; // ended meanwhile
  }
}

async function allProcesses() {
  const pids = (await readdir("/proc")).filter((name) => /^\d+$/.test(name));
  return (await Promise.all(pids.map(readProcess))).filter(Boolean);
}

// The app started with this HOME, and every process under it (zombies
// included: a child that was never reaped still counts).
export async function appProcesses(home) {
  const executable = await realpath(appExecutable());
  const all = await allProcesses();
  const apps = all.filter((p) => p.exe === executable && p.home === home);
  if (apps.length !== 1) throw new Error(`expected one app process for ${home}, found ${apps.length}`);
  const tree = new Set([apps[0].pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) {
      if (!tree.has(p.pid) && tree.has(p.ppid)) {
        tree.add(p.pid);
        grew = true;
      }
    }
  }
  return { app: apps[0], descendants: all.filter((p) => p.pid !== apps[0].pid && tree.has(p.pid)) };
}
