import { describe, expect, it } from "vitest";
import { createRestDataAdapter } from "./restAdapter";

function fakeServer(routes: Record<string, (body: unknown) => { status?: number; body?: unknown }>) {
  const requests: { method: string; url: string; body: unknown; type: string | null }[] = [];
  const fetchImpl = async (url: string, init: RequestInit = {}) => {
    const method = init.method ?? "GET";
    const path = url.replace("http://127.0.0.1:3000/api/v1", "");
    const body = typeof init.body === "string" ? JSON.parse(init.body) : undefined;
    requests.push({ method, url: path, body, type: new Headers(init.headers).get("Content-Type") });
    const route = routes[`${method} ${path}`];
    const reply = route ? route(body) : { status: 404, body: { message: "Não achei." } };
    const status = reply.status ?? 200;
    return new Response(status === 204 ? null : JSON.stringify(reply.body ?? {}), { status });
  };
  return { requests, adapter: createRestDataAdapter(fetchImpl) };
}

describe("RestDataAdapter", () => {
  it("reorders by patching only the notebooks whose position changed", async () => {
    const { requests, adapter } = fakeServer({
      "GET /workspaces/w/notebooks": () => ({ body: [{ id: "a", sortOrder: 0 }, { id: "b", sortOrder: 1 }, { id: "c", sortOrder: 2 }] }),
      "PATCH /workspaces/w/notebooks/c": () => ({ body: {} }),
      "PATCH /workspaces/w/notebooks/a": () => ({ body: {} }),
    });
    await adapter.reorderNotebooks("w", ["c", "b", "a"]);
    expect(requests.filter((r) => r.method === "PATCH").map((r) => [r.url, r.body, r.type])).toEqual([
      ["/workspaces/w/notebooks/c", { sortOrder: 0 }, "application/json"],
      ["/workspaces/w/notebooks/a", { sortOrder: 2 }, "application/json"],
    ]);
  });

  it("fails with the server's message or the status, and has no revisions", async () => {
    const { adapter } = fakeServer({
      "GET /workspaces/w/notes/n": () => ({ body: { id: "n", contentRevision: 4 } }),
      "GET /workspaces": () => ({ status: 500, body: "x" }),
    });
    await expect(adapter.getWorkspaces()).rejects.toThrow("Erro HTTP 500");
    await expect(adapter.getNotebooks("w")).rejects.toThrow("Não achei.");
    expect((await adapter.saveNote("w", "n", {})).contentRevision).toBeNull();
    expect(adapter.bootstrap).toBeUndefined();
  });
});
