// What the page benchmarks share: the page's TypeScript modules bundled once
// with the page's own esbuild and imported, and a seeded random source so
// every run measures the same data.
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

/** Bundles `entryCode` (TypeScript; absolute paths) and imports the result. */
export async function importPageCode(entryCode) {
  const esbuild = createRequire(path.join(ROOT, "web", "package.json"))("esbuild");
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), "norvo-bench-"));
  try {
    const entry = path.join(outDir, "entry.ts");
    fs.writeFileSync(entry, entryCode);
    const outfile = path.join(outDir, "bundle.mjs");
    await esbuild.build({
      entryPoints: [entry],
      bundle: true,
      format: "esm",
      platform: "node",
      outfile,
      logLevel: "error",
      jsx: "automatic",
      nodePaths: [path.join(ROOT, "web", "node_modules")],
    });
    return await import(pathToFileURL(outfile).href);
  } finally {
    fs.rmSync(outDir, { recursive: true, force: true });
  }
}

/** The calendar module's index, as the page imports it. */
export const importCalendarModule = () =>
  importPageCode(`export * from ${JSON.stringify(path.join(ROOT, "web", "src", "calendar", "index.ts"))};`);

/** A whole number below n, from a fixed seed. */
export function seededRandom(seed) {
  return (n) => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
}
