// @vitest-environment node
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { build } from "vite";

// The executable embeds exactly these seven files; every one under assets/
// is named with a hash of its content.
const HASH = "[A-Za-z0-9_-]{8}";
const EXPECTED = [
  `assets/hls-${HASH}\\.js`,
  `assets/index-${HASH}\\.js`,
  `assets/orbitron-latin-400-normal-${HASH}\\.woff2`,
  `assets/orbitron-latin-700-normal-${HASH}\\.woff2`,
  `assets/orbitron-latin-900-normal-${HASH}\\.woff2`,
  `assets/style-${HASH}\\.css`,
  "index\\.html",
];

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

const root = fileURLToPath(new URL("..", import.meta.url));

describe("front-end build", () => {
  let out = "";
  let files: string[] = [];
  const read = (name: string) => readFileSync(join(out, name), "utf8");
  const named = (start: string) => files.find((f) => f.startsWith(start))!;
  beforeAll(async () => {
    out = mkdtempSync(join(tmpdir(), "kv-web-build-"));
    await build({ root, logLevel: "silent", build: { outDir: out, emptyOutDir: true } });
    files = walk(out).map((f) => relative(out, f)).sort();
  }, 60_000);
  afterAll(() => rmSync(out, { recursive: true, force: true }));

  it("writes exactly the seven embedded files, those under assets/ named with a hash", () => {
    expect(files).toHaveLength(EXPECTED.length);
    files.forEach((file, i) => expect(file).toMatch(new RegExp(`^${EXPECTED[i]}$`)));
  });

  it("names a file by its content: a second build gives the same names", async () => {
    const again = mkdtempSync(join(tmpdir(), "kv-web-build-"));
    try {
      await build({ root, logLevel: "silent", build: { outDir: again, emptyOutDir: true } });
      expect(walk(again).map((f) => relative(again, f)).sort()).toEqual(files);
    } finally {
      rmSync(again, { recursive: true, force: true });
    }
  }, 60_000);

  it("has no inline script and loads the app and style sheet from /assets/ by their names", () => {
    const html = read("index.html");
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0][1]).toContain(`src="/${named("assets/index-")}"`);
    expect(scripts[0][2].trim()).toBe("");
    expect(html).toContain(`href="/${named("assets/style-")}"`);
    expect(html).toMatch(/<html lang="es">/);
  });

  it("keeps hls.js out of the app script and loads it on demand", () => {
    const app = read(named("assets/index-"));
    const hls = named("assets/hls-");
    expect(app).toContain(`./${hls.slice("assets/".length)}`);
    expect(app).not.toContain("enableSoftwareAES");
    expect(read(hls)).toContain("enableSoftwareAES");
  });

  it("names only the three WOFF2 fonts in the style sheet", () => {
    const urls = [...read(named("assets/style-")).matchAll(/url\(([^)]*)\)/g)].map((m) => m[1].replace(/["']/g, ""));
    expect(urls.sort()).toEqual(files.filter((f) => f.endsWith(".woff2")).map((f) => `/${f}`));
  });
});
