// Development only: serves the page in an ordinary browser against a REST
// server on the loopback interface. Nothing in the program answers there.
import { filterByTag } from "./shellAdapter";
import { toNote, toNoteMetadata, toNotebook, toVersion, toVersionSummary, toWorkspace } from "../model/mappers";
import type { DataAdapter, NoteMetadata, Notebook, SearchResponse } from "../model/types";

export const REST_BASE_URL = "http://127.0.0.1:3000/api/v1";

type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

const seg = (value: string) => encodeURIComponent(value);
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

export function createRestDataAdapter(fetchImpl: Fetch = (i, n) => fetch(i, n), base = REST_BASE_URL): DataAdapter {
  async function request<T = unknown>(path: string, init: RequestInit = {}): Promise<T> {
    const headers = new Headers(init.headers);
    if (init.body !== undefined && !headers.has("Content-Type")) headers.set("Content-Type", "application/json");
    const response = await fetchImpl(`${base}${path}`, { ...init, headers });
    if (!response.ok) {
      let message = `Erro HTTP ${response.status}`;
      try {
        const body = (await response.json()) as { message?: unknown };
        if (typeof body?.message === "string" && body.message !== "") message = body.message;
      } catch {
        // keep the status text
      }
      throw new Error(message);
    }
    if (response.status === 204 || response.headers.get("Content-Length") === "0") return {} as T;
    return (await response.json()) as T;
  }
  const send = (method: string, path: string, body?: unknown) =>
    request(path, { method, body: body === undefined ? undefined : JSON.stringify(body) });

  const space = (w: string) => `/workspaces/${seg(w)}`;
  const note = (w: string, n: string) => `${space(w)}/notes/${seg(n)}`;
  const asNote = (dto: unknown): NoteMetadata => ({ ...toNoteMetadata(dto), contentRevision: null });
  const patchNote = async (w: string, n: string, body: unknown) => asNote(await send("PATCH", note(w, n), body));

  const adapter: DataAdapter = {
    async getWorkspaces() {
      return list(await request("/workspaces")).map(toWorkspace);
    },
    async createWorkspace(name) {
      return toWorkspace(await send("POST", "/workspaces", { name }));
    },
    async getNotebooks(w) {
      return list(await request(`${space(w)}/notebooks`)).map(toNotebook);
    },
    async createNotebook(w, { name }) {
      return toNotebook(await send("POST", `${space(w)}/notebooks`, { name }));
    },
    async renameNotebook(w, nb, name) {
      return toNotebook(await send("PATCH", `${space(w)}/notebooks/${seg(nb)}`, { name }));
    },
    async reorderNotebooks(w, orderedIds) {
      const current: Notebook[] = await adapter.getNotebooks(w);
      for (const [position, id] of orderedIds.entries()) {
        const notebook = current.find((n) => n.id === id);
        if (notebook && notebook.sortOrder !== position) {
          await send("PATCH", `${space(w)}/notebooks/${seg(id)}`, { sortOrder: position });
        }
      }
      return adapter.getNotebooks(w);
    },
    async deleteNotebook(w, nb) {
      await send("DELETE", `${space(w)}/notebooks/${seg(nb)}`);
      return { success: true };
    },
    async getNotes(w, filter = {}) {
      const query = new URLSearchParams();
      if (filter.notebookId) query.set("notebookId", filter.notebookId);
      if (filter.tag) query.set("tag", filter.tag);
      if (filter.isFavorite !== undefined && filter.isFavorite !== null) query.set("isFavorite", String(filter.isFavorite));
      if (filter.isTrashed !== undefined && filter.isTrashed !== null) query.set("isTrashed", String(filter.isTrashed));
      const suffix = query.toString() ? `?${query}` : "";
      return filterByTag(list(await request(`${space(w)}/notes${suffix}`)).map(asNote), filter.tag);
    },
    async getNote(w, n) {
      return { ...toNote(await request(note(w, n))), contentRevision: null };
    },
    async createNote(w, input) {
      const created = asNote(
        await send("POST", `${space(w)}/notes`, { title: input.title ?? null, notebookId: input.notebookId ?? null }),
      );
      if (input.blocks && input.blocks.length > 0) return patchNote(w, created.id, { blocks: input.blocks });
      return created;
    },
    async saveNote(w, n, changes) {
      const body: Record<string, unknown> = {};
      for (const key of ["title", "blocks", "properties", "tags"] as const) {
        if (changes[key] !== undefined && changes[key] !== null) body[key] = changes[key];
      }
      if (Object.keys(body).length === 0) return asNote(await request(note(w, n)));
      return patchNote(w, n, body);
    },
    setNoteNotebook: (w, n, notebookId) => patchNote(w, n, { notebookId }),
    setNoteFavorite: (w, n, isFavorite) => patchNote(w, n, { isFavorite }),
    trashNote: (w, n) => patchNote(w, n, { isTrashed: true }),
    restoreNote: (w, n) => patchNote(w, n, { isTrashed: false }),
    async deleteNotePermanent(w, n) {
      try {
        await send("DELETE", `${note(w, n)}/permanent`);
      } catch {
        await send("DELETE", `/notes/${seg(n)}/permanent`);
      }
      return { success: true, noteId: n };
    },
    async getNoteHistory(w, n) {
      return list(await request(`${note(w, n)}/history`)).map(toVersionSummary);
    },
    async getNoteVersion(w, n, versionId) {
      const found = list(await request(`${note(w, n)}/history`)).find(
        (v) => (v as { id?: unknown })?.id === versionId,
      );
      if (!found) throw new Error("Versão não encontrada.");
      return toVersion(found);
    },
    async restoreNoteVersion(w, n, { versionId }) {
      await send("POST", `${note(w, n)}/history/${seg(versionId)}/restore`);
      return adapter.getNote(w, n);
    },
    search(w, q, limit = 20) {
      const query = new URLSearchParams({ q, limit: String(limit) });
      return request<SearchResponse>(`${space(w)}/search?${query}`);
    },
  };
  return adapter;
}
