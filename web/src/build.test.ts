// @vitest-environment node
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { build } from "vite";

// The executable embeds exactly these files by name.
const EXPECTED = [
  "assets/hls.js",
  "assets/index.css",
  "assets/index.js",
  "assets/orbitron-latin-400-normal.woff2",
  "assets/orbitron-latin-700-normal.woff2",
  "assets/orbitron-latin-900-normal.woff2",
  "index.html",
];

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

describe("front-end build", () => {
  let out = "";
  const read = (name: string) => readFileSync(join(out, name), "utf8");
  beforeAll(async () => {
    out = mkdtempSync(join(tmpdir(), "kv-web-build-"));
    await build({ root: fileURLToPath(new URL("..", import.meta.url)), logLevel: "silent", build: { outDir: out, emptyOutDir: true } });
  }, 60_000);
  afterAll(() => rmSync(out, { recursive: true, force: true }));

  it("writes exactly the seven embedded files under fixed names", () => {
    const files = walk(out).map((f) => relative(out, f)).sort();
    expect(files).toEqual(EXPECTED);
  });

  it("has no inline script and loads the app and style sheet from /assets/", () => {
    const html = read("index.html");
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0][1]).toContain('src="/assets/index.js"');
    expect(scripts[0][2].trim()).toBe("");
    expect(html).toContain('href="/assets/index.css"');
    expect(html).toMatch(/<html lang="es">/);
  });

  it("keeps hls.js out of the app script and loads it on demand", () => {
    const app = read("assets/index.js");
    expect(app).toContain("./hls.js");
    expect(app).not.toContain("enableSoftwareAES");
    expect(read("assets/hls.js")).toContain("enableSoftwareAES");
  });

  it("names only the three WOFF2 fonts in the style sheet", () => {
    const urls = [...read("assets/index.css").matchAll(/url\(([^)]*)\)/g)].map((m) => m[1].replace(/["']/g, ""));
    expect(urls.sort()).toEqual([
      "/assets/orbitron-latin-400-normal.woff2",
      "/assets/orbitron-latin-700-normal.woff2",
      "/assets/orbitron-latin-900-normal.woff2",
    ]);
  });
});
