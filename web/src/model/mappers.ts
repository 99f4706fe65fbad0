import type { Block, InlineContent, Note, NoteMetadata, Notebook, Version, VersionSummary, Workspace } from "./types";

type Raw = Record<string, unknown>;

function record(value: unknown): Raw {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Raw) : {};
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function toWorkspace(dto: unknown): Workspace {
  const r = record(dto);
  return {
    id: String(r.id ?? ""),
    name: String(r.name ?? ""),
    slug: String(r.slug ?? ""),
    ownerId: String(r.ownerId ?? ""),
    role: String(r.role ?? "VIEWER"),
    canCreate: r.canCreate as boolean | undefined,
    canEditEvents: r.canEditEvents as boolean | undefined,
    canAddEvents: r.canAddEvents as boolean | undefined,
    canCreatePolls: r.canCreatePolls as boolean | undefined,
    createdAt: String(r.createdAt ?? ""),
    updatedAt: String(r.updatedAt ?? ""),
  };
}

export function toNotebook(dto: unknown): Notebook {
  return record(dto) as Notebook;
}

export function toBlock(dto: unknown): Block {
  const r = record(dto);
  const content = r.content;
  return {
    id: String(r.id ?? ""),
    type: String(r.type ?? "paragraph"),
    properties: record(r.properties),
    content: typeof content === "string" || Array.isArray(content) ? (content as string | InlineContent[]) : "",
  };
}

// The rows of a long list repeat their space's and notebook's ids, and most
// have no tags: each parsed row brought its own copy of those, and 100,000
// rows held over ten megabytes of the same few strings and of empty arrays.
// The rows share one of each instead.
const SHARED_IDS = 4096;
const sharedIds = new Map<string, string>();
function sharedId(value: string): string {
  const known = sharedIds.get(value);
  if (known !== undefined) return known;
  if (sharedIds.size < SHARED_IDS) sharedIds.set(value, value);
  return value;
}
const NO_TAGS = Object.freeze([]) as unknown as string[];

function tagsOf(value: unknown): string[] {
  const tags = list(value).filter((t): t is string => typeof t === "string");
  return tags.length === 0 ? NO_TAGS : tags;
}

export function toNoteMetadata(dto: unknown): NoteMetadata {
  const r = record(dto);
  const meta: NoteMetadata = {
    id: String(r.id ?? ""),
    workspaceId: sharedId(String(r.workspaceId ?? "")),
    notebookId: typeof r.notebookId === "string" ? sharedId(r.notebookId) : null,
    title: String(r.title ?? ""),
    isFavorite: r.isFavorite === true,
    isTrashed: r.isTrashed === true,
    trashedAt: typeof r.trashedAt === "string" ? r.trashedAt : null,
    currentVersion: typeof r.currentVersion === "number" ? r.currentVersion : 0,
    contentRevision: typeof r.contentRevision === "number" ? r.contentRevision : null,
    createdAt: String(r.createdAt ?? ""),
    updatedAt: String(r.updatedAt ?? ""),
    tags: tagsOf(r.tags),
    visibility: typeof r.visibility === "string" ? r.visibility : "EDITABLE",
    canEdit: r.canEdit === undefined || r.canEdit === null ? true : r.canEdit === true,
    canChangeVisibility: r.canChangeVisibility === true,
  };
  if (typeof r.snippet === "string") meta.snippet = r.snippet;
  return meta;
}

export function toNote(dto: unknown): Note {
  const r = record(dto);
  return {
    ...toNoteMetadata(dto),
    blocks: list(r.blocks).map(toBlock),
    properties: list(r.properties),
    backlinks: list(r.backlinks),
  };
}

export function toVersionSummary(dto: unknown): VersionSummary {
  const r = record(dto);
  return {
    id: String(r.id ?? ""),
    noteId: String(r.noteId ?? ""),
    versionNumber: typeof r.versionNumber === "number" ? r.versionNumber : 0,
    titleSnapshot: String(r.titleSnapshot ?? ""),
    authorType: String(r.authorType ?? ""),
    authorName: String(r.authorName ?? ""),
    changeSummary: String(r.changeSummary ?? ""),
    createdAt: String(r.createdAt ?? ""),
  };
}

export function toVersion(dto: unknown): Version {
  const r = record(dto);
  const materialized = r.materializedContent;
  const blocks = Array.isArray(materialized) ? materialized : list(record(materialized).blocks);
  return { ...toVersionSummary(dto), blocks: blocks.map(toBlock) };
}

/** A note record without its body, as the note list holds it. */
export function summaryOf(note: Note): NoteMetadata {
  // eslint-disable-next-line @typescript-eslint/no-unused-vars
  const { blocks: _b, properties: _p, backlinks: _l, ...summary } = note;
  return summary;
}
