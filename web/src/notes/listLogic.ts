// What the note column shows and how its selection, drags and drops behave.
import type { NoteMetadata, Notebook } from "../model/types";
import type { Section } from "../store/appStore";
import { UNTITLED } from "./noteActions";

export { NOTEBOOK_DRAG_TYPE, NOTE_DRAG_TYPE } from "../store/listDrags";
export const TRASH_DAYS = 30;
const DAY_MS = 24 * 60 * 60 * 1000;

export interface TrashedNotebook {
  id: string;
  name: string;
  trashedAt: string;
  noteCount: number;
}

export interface ListScope {
  section: Section;
  notebookId: string | null;
  tag: string | null;
  filter: string;
  trashedNotebooks: TrashedNotebook[];
}

/** A note trashed together with its notebook is shown under that notebook, not in the trash's list. */
export function trashedWithNotebook(note: NoteMetadata, trashed: TrashedNotebook[]): boolean {
  return trashed.some((b) => b.id === note.notebookId && b.trashedAt === note.trashedAt);
}

export function listedNotes(notes: NoteMetadata[], scope: ListScope): NoteMetadata[] {
  const needle = scope.filter.trim().toLowerCase();
  return notes.filter((n) => {
    if (scope.section === "trash") {
      // The trash shows all of it: emptying it deletes what a notebook or tag chosen elsewhere would hide.
      if (!n.isTrashed || trashedWithNotebook(n, scope.trashedNotebooks)) return false;
    } else {
      if (n.isTrashed) return false;
      if (scope.section === "favorites" && !n.isFavorite) return false;
      if (scope.notebookId && n.notebookId !== scope.notebookId) return false;
      if (scope.tag !== null && !n.tags.includes(scope.tag)) return false;
    }
    if (needle) {
      const hay = [n.title, n.snippet ?? "", ...n.tags].map((t) => t.toLowerCase());
      if (!hay.some((t) => t.includes(needle))) return false;
    }
    return true;
  });
}

export function purgeNotice(trashedAt: string | null | undefined, now: number = Date.now()): string | null {
  if (!trashedAt) return null;
  const at = Date.parse(trashedAt);
  if (!Number.isFinite(at)) return null;
  const days = Math.ceil((at + TRASH_DAYS * DAY_MS - now) / DAY_MS);
  if (days <= 1) return "Será apagada para sempre na próxima abertura do Norvo";
  return `Será apagada para sempre em ${days} dias`;
}

export interface Selection {
  ids: string[];
  anchor: string | null;
}

export const EMPTY_SELECTION: Selection = { ids: [], anchor: null };

/** Ctrl+click or the checkbox: the row joins or leaves the selection and becomes the anchor. */
export function toggleSelection(sel: Selection, id: string): Selection {
  const ids = sel.ids.includes(id) ? sel.ids.filter((x) => x !== id) : [...sel.ids, id];
  return { ids, anchor: id };
}

/** Shift+click: every listed note between the anchor and the row joins, in list order. */
export function extendSelection(sel: Selection, id: string, listed: string[]): Selection {
  const from = sel.anchor === null ? -1 : listed.indexOf(sel.anchor);
  const to = listed.indexOf(id);
  if (from < 0 || to < 0) return toggleSelection(sel, id);
  const [lo, hi] = from <= to ? [from, to] : [to, from];
  const ids = [...sel.ids];
  for (const x of listed.slice(lo, hi + 1)) if (!ids.includes(x)) ids.push(x);
  return { ids, anchor: sel.anchor };
}

export function selectionLabel(count: number): string {
  return count === 1 ? "1 selecionada" : `${count} selecionadas`;
}

/** The notes a drag from this row carries: the selection when the row is in it, else the row. */
export function draggedNotes(rowId: string, sel: Selection, notes: NoteMetadata[]): NoteMetadata[] {
  const ids = sel.ids.includes(rowId) ? sel.ids : [rowId];
  return ids.map((id) => notes.find((n) => n.id === id)).filter((n): n is NoteMetadata => !!n);
}

export function noteDragText(dragged: NoteMetadata[]): string {
  if (dragged.length === 1) return dragged[0].title || UNTITLED;
  return `${dragged.length} notas`;
}

export function parseNoteDrag(data: string): string[] {
  return data
    .split("\n")
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

// One formatter for every row: toLocaleDateString builds a new one a call,
// and with 200 rows drawn at each switch of a long list their native parts
// piled up in the page's memory faster than it was collected.
const rowDate = new Intl.DateTimeFormat("pt-BR", { day: "2-digit", month: "short" });

export function shortDate(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return rowDate.format(d);
}

// --- dropped files ------------------------------------------------------------

export const IMPORT_LIMIT = 5 * 1024 * 1024;
const IMAGE_NAME = /\.(png|jpe?g|gif|webp|bmp|svg|heic)$/i;
export type SkipReason = "image" | "too_big" | "type" | "unreadable";

export function isDroppedImage(file: { name: string; type: string }): boolean {
  return IMAGE_NAME.test(file.name) || file.type.startsWith("image/");
}

/** The kind a dropped file imports as, or why it is skipped before reading. */
export function dropKind(file: { name: string; type: string; size: number }): "md" | "txt" | SkipReason {
  const lower = file.name.toLowerCase();
  const ext = lower.endsWith(".md") ? "md" : lower.endsWith(".txt") ? "txt" : null;
  if (!ext) return isDroppedImage(file) ? "image" : "type";
  if (file.size > IMPORT_LIMIT) return "too_big";
  return ext;
}

export function skippedMessage(skipped: { name: string; reason: SkipReason }[]): string | null {
  const names = (reasons: SkipReason[]) =>
    skipped
      .filter((s) => reasons.includes(s.reason))
      .map((s) => s.name)
      .join(", ");
  const parts: string[] = [];
  const images = names(["image"]);
  if (images) parts.push(`Para colocar imagens, abra uma nota antes: ${images}.`);
  const big = names(["too_big"]);
  if (big) parts.push(`Arquivos acima de 5 MB não cabem numa nota: ${big}.`);
  const other = names(["type", "unreadable"]);
  if (other) parts.push(`Só dá para importar arquivos .md e .txt: ${other}.`);
  return parts.length ? parts.join(" ") : null;
}

// --- notebooks ------------------------------------------------------------------

export type NotebookSort = "manual" | "name" | "recent" | "created";
export const NOTEBOOK_SORTS: { key: NotebookSort; label: string }[] = [
  { key: "manual", label: "Minha ordem" },
  { key: "name", label: "Nome (A–Z)" },
  { key: "recent", label: "Alterados por último" },
  { key: "created", label: "Criação" },
];

export function asNotebookSort(value: string | null): NotebookSort {
  return NOTEBOOK_SORTS.some((s) => s.key === value) ? (value as NotebookSort) : "manual";
}

const collator = new Intl.Collator("pt-BR", { sensitivity: "base", numeric: true });
const text = (v: unknown) => (typeof v === "string" ? v : "");
const newer = (a: string, b: string) => (a > b ? a : b);

export function sortNotebooks(list: Notebook[], sort: NotebookSort, notes: NoteMetadata[]): Notebook[] {
  const out = [...list];
  if (sort === "name") out.sort((a, b) => collator.compare(a.name, b.name));
  else if (sort === "created") out.sort((a, b) => (text(a.createdAt) < text(b.createdAt) ? -1 : text(a.createdAt) > text(b.createdAt) ? 1 : 0));
  else if (sort === "recent") {
    const latest = new Map<string, string>();
    for (const b of list) latest.set(b.id, text(b.updatedAt));
    for (const n of notes) {
      if (n.isTrashed || !n.notebookId || !latest.has(n.notebookId)) continue;
      latest.set(n.notebookId, newer(latest.get(n.notebookId)!, n.updatedAt));
    }
    out.sort((a, b) => {
      const x = latest.get(a.id)!;
      const y = latest.get(b.id)!;
      return x > y ? -1 : x < y ? 1 : 0;
    });
  }
  return out;
}

export function liveNoteCounts(notes: NoteMetadata[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const n of notes) if (!n.isTrashed && n.notebookId) counts.set(n.notebookId, (counts.get(n.notebookId) ?? 0) + 1);
  return counts;
}

/** The order after dropping `dragged` on the row that stood at `target` in the shown order. */
export function reorderByDrop(shown: string[], dragged: string, target: string): string[] | null {
  if (dragged === target) return null;
  const to = shown.indexOf(target);
  if (to < 0 || !shown.includes(dragged)) return null;
  const rest = shown.filter((id) => id !== dragged);
  rest.splice(to, 0, dragged);
  return rest;
}

export function swapWithNeighbour(shown: string[], id: string, delta: -1 | 1): string[] | null {
  const i = shown.indexOf(id);
  const j = i + delta;
  if (i < 0 || j < 0 || j >= shown.length) return null;
  const out = [...shown];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

export function trashNotebookQuestion(name: string, liveNotes: number): string {
  const notes = liveNotes === 1 ? " e a nota dele" : liveNotes > 1 ? ` e as ${liveNotes} notas dele` : "";
  return `Mandar o caderno ${name}${notes} para a lixeira? Dá para restaurar tudo junto por 30 dias.`;
}

const counted = (n: number, one: string, many: string, none = `0 ${many}`) => (n === 0 ? none : n === 1 ? `1 ${one}` : `${n} ${many}`);

/** The question before emptying the trash, with what will go; `events` is null when it cannot be counted. */
export function emptyTrashQuestion(notes: number, notebooks: number, events: number | null): string {
  const parts = [counted(notes, "nota", "notas", "nenhuma nota"), counted(notebooks, "caderno", "cadernos", "nenhum caderno")];
  parts.push(events === null ? "os eventos que estiverem lá" : counted(events, "evento", "eventos", "nenhum evento"));
  return `Apagar para sempre tudo o que está na lixeira deste espaço (${parts.slice(0, -1).join(", ")} e ${parts.at(-1)})? Não dá para desfazer.`;
}

/** The status line after copying a notebook to another space, from the copy's answer. */
export function copyStatus(targetName: string | undefined, answer: { notebookName?: unknown; notes?: unknown } | null | undefined): string {
  const name = typeof answer?.notebookName === "string" ? answer.notebookName : "";
  const n = typeof answer?.notes === "number" ? answer.notes : 0;
  return `Cópia criada em ${targetName ? `"${targetName}"` : "outro espaço"} como "${name}" (${counted(n, "nota", "notas")}).`;
}

export function trashedNotebookLine(count: number): string {
  return "Caderno" + (count === 0 ? " vazio" : count === 1 ? " com 1 nota" : ` com ${count} notas`);
}
