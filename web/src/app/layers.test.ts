// The page's folders form layers: a folder may import one below it, never
// one beside or above it, so none imports one that imports it back
// (directly or through others). Dynamic imports count, since a chunk fetched
// later still ties the two folders together; tests are left out, and so are
// the entry files at the top of src/.
/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";

// Every source of the page beside its tests, by its path from this folder
// ("../account/AccountTab.tsx"), read as text.
const texts = import.meta.glob(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}", "!../testing/**"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

const specifier = /(?:\bfrom\s+|\bimport\s*\(\s*|^\s*import\s+)["'](\.[^"']*)["']/gm;

// Paths as URLs under a made-up root, so "../" resolves as it does on disk.
const base = "file:///page/src/app/";
const folderOf = (url: URL): string | null => {
  const parts = url.pathname.replace("/page/src/", "").split("/");
  return url.pathname.startsWith("/page/src/") && parts.length > 1 ? parts[0] : null;
};

/** folder -> folder it imports -> the first file that does. */
function folderImports(): Map<string, Map<string, string>> {
  const graph = new Map<string, Map<string, string>>();
  for (const [path, text] of Object.entries(texts)) {
    const file = new URL(path, base);
    const from = folderOf(file);
    if (!from) continue;
    for (const [, spec] of text.matchAll(specifier)) {
      const to = folderOf(new URL(spec, file));
      if (!to || to === from) continue;
      const edges = graph.get(from) ?? new Map<string, string>();
      if (!edges.has(to)) edges.set(to, path);
      graph.set(from, edges);
    }
  }
  return graph;
}

// From the bottom up. What two folders of one row both need goes into a
// lower row; a new folder takes the lowest row above everything it imports.
const layers: readonly (readonly string[])[] = [
  ["lib", "model"],
  ["blocks", "bridge"],
  ["export", "store", "theme"],
  ["agents", "data", "editor", "settings"],
  ["account", "calendar", "sync"],
  ["imports", "notes", "play", "search", "sharing"],
  ["maintenance"],
  ["rail"],
  ["app"],
];

/** Every import that does not go down the rows, as "from → to (file)". */
function outOfLayer(graph: Map<string, Map<string, string>>, rows: readonly (readonly string[])[]): string[] {
  const row = new Map(rows.flatMap((folders, at) => folders.map((f) => [f, at] as const)));
  const found: string[] = [];
  for (const [from, edges] of graph) {
    for (const [to, file] of edges) {
      const a = row.get(from);
      const b = row.get(to);
      if (a === undefined || b === undefined) found.push(`${a === undefined ? from : to} is in no row`);
      else if (b >= a) found.push(`${from} → ${to} (${file})`);
    }
  }
  return [...new Set(found)].sort();
}

/** Every folder cycle, each as the path that closes it. */
function cycles(graph: Map<string, Map<string, string>>): string[] {
  const found: string[] = [];
  const done = new Set<string>();
  const visit = (folder: string, path: string[]) => {
    for (const next of graph.get(folder)?.keys() ?? []) {
      const at = path.indexOf(next);
      if (at >= 0) found.push([...path.slice(at), next].join(" → "));
      else if (!done.has(next)) visit(next, [...path, next]);
    }
    done.add(folder);
  };
  for (const folder of graph.keys()) if (!done.has(folder)) visit(folder, [folder]);
  return found;
}

describe("the page's folders", () => {
  it("finds a cycle when there is one", () => {
    const graph = new Map([
      ["a", new Map([["b", "a/x.ts"]])],
      ["b", new Map([["c", "b/y.ts"]])],
      ["c", new Map([["a", "c/z.ts"]])],
    ]);
    expect(cycles(graph)).toEqual(["a → b → c → a"]);
  });

  it("import none that imports them back", () => {
    const graph = folderImports();
    expect(graph.size).toBeGreaterThan(5);
    expect(cycles(graph)).toEqual([]);
  });

  it("finds an import beside, above or out of the rows", () => {
    const graph = new Map([
      ["b", new Map([["a", "b/ok.ts"], ["c", "b/beside.ts"]])],
      ["a", new Map([["b", "a/up.ts"], ["new", "a/new.ts"]])],
    ]);
    expect(outOfLayer(graph, [["a"], ["b", "c"]])).toEqual(["a → b (a/up.ts)", "b → c (b/beside.ts)", "new is in no row"]);
  });

  it("import only folders of a lower row", () => {
    expect(outOfLayer(folderImports(), layers)).toEqual([]);
  });
});
