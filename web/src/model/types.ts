export type Role = "ADMIN" | "EDITOR" | "COMMENTER" | "VIEWER";

export interface Workspace {
  id: string;
  name: string;
  slug: string;
  ownerId: string;
  role: Role | string;
  canCreate?: boolean;
  canEditEvents?: boolean;
  canAddEvents?: boolean;
  canCreatePolls?: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface Notebook {
  id: string;
  name: string;
  sortOrder: number;
  canCreateNotes?: boolean;
  canClaim?: boolean;
  [key: string]: unknown;
}

export interface TextMark {
  type: string;
  attrs?: Record<string, unknown>;
}

export type InlineContent =
  | { type: "text"; text: string; marks?: TextMark[] }
  | { type: "internal_link"; targetNoteId: string; targetNoteTitle: string; displayText?: string };

export interface Block {
  id: string;
  type: string;
  properties: Record<string, unknown>;
  content: string | InlineContent[];
}

export type Visibility = "PRIVATE" | "VISIBLE" | "EDITABLE";

export interface NoteMetadata {
  id: string;
  workspaceId: string;
  notebookId: string | null;
  title: string;
  isFavorite: boolean;
  isTrashed: boolean;
  trashedAt: string | null;
  currentVersion: number;
  contentRevision: number | null;
  snippet?: string;
  createdAt: string;
  updatedAt: string;
  tags: string[];
  visibility: Visibility | string;
  canEdit: boolean;
  canChangeVisibility: boolean;
}

export interface Note extends NoteMetadata {
  blocks: Block[];
  properties: unknown[];
  backlinks: unknown[];
}

export interface VersionSummary {
  id: string;
  noteId: string;
  versionNumber: number;
  titleSnapshot: string;
  authorType: string;
  authorName: string;
  changeSummary: string;
  createdAt: string;
}

export interface Version extends VersionSummary {
  blocks: Block[];
}

export interface SearchResult {
  noteId: string;
  title: string;
  notebookId: string | null;
  notebookName: string | null;
  snippet: string;
  matchType: "title" | "content" | string;
  tags: string[];
  updatedAt: string;
}

export interface SearchResponse {
  results: SearchResult[];
  total: number;
  query: string;
}

export type CheckpointIntent = "manualSave" | "noteSwitch";

export interface NoteChanges {
  expectedContentRevision?: number | null;
  title?: string | null;
  blocks?: Block[] | null;
  properties?: unknown[] | null;
  tags?: string[] | null;
  checkpointIntent?: CheckpointIntent | null;
}

export interface NoteFilter {
  notebookId?: string | null;
  isFavorite?: boolean | null;
  isTrashed?: boolean | null;
  tag?: string | null;
  /** The trash as it is shown: without the notes that went there with their notebook. */
  hideTrashedWithNotebook?: boolean | null;
}

export interface DataAdapter {
  bootstrap?(): Promise<unknown>;
  purgeExpiredTrash?(): Promise<unknown>;
  ensureNotebooks?(): Promise<unknown>;
  getWorkspaces(): Promise<Workspace[]>;
  createWorkspace(name: string): Promise<Workspace>;
  getNotebooks(workspaceId: string): Promise<Notebook[]>;
  createNotebook(workspaceId: string, input: { name: string }): Promise<Notebook>;
  renameNotebook(workspaceId: string, notebookId: string, name: string): Promise<Notebook>;
  claimNotebook?(workspaceId: string, notebookId: string): Promise<unknown>;
  reorderNotebooks(workspaceId: string, orderedIds: string[]): Promise<Notebook[]>;
  deleteNotebook(workspaceId: string, notebookId: string): Promise<unknown>;
  getNotes(workspaceId: string, filter?: NoteFilter): Promise<NoteMetadata[]>;
  /** The first `limit` notes of that list as the note column shows it (the tag by its exact name), and how many it holds in all. */
  getNotesHead?(workspaceId: string, filter: NoteFilter, limit: number): Promise<{ notes: NoteMetadata[]; total: number }>;
  /** Whether `getNotes` would answer that list from the one already read, with nothing changed since. */
  notesInHand?(workspaceId: string, filter: NoteFilter): boolean;
  getNote(workspaceId: string, noteId: string): Promise<Note>;
  createNote(
    workspaceId: string,
    input: { title?: string | null; notebookId?: string | null; blocks?: Block[] | null },
  ): Promise<NoteMetadata>;
  saveNote(workspaceId: string, noteId: string, changes: NoteChanges): Promise<NoteMetadata>;
  setNoteNotebook(workspaceId: string, noteId: string, notebookId: string | null): Promise<NoteMetadata>;
  setNoteVisibility?(workspaceId: string, noteId: string, visibility: Visibility): Promise<NoteMetadata>;
  setNoteFavorite(workspaceId: string, noteId: string, isFavorite: boolean): Promise<NoteMetadata>;
  trashNote(workspaceId: string, noteId: string): Promise<NoteMetadata>;
  restoreNote(workspaceId: string, noteId: string): Promise<NoteMetadata>;
  deleteNotePermanent(workspaceId: string, noteId: string): Promise<{ success: boolean; noteId?: string }>;
  getNoteHistory(workspaceId: string, noteId: string): Promise<VersionSummary[]>;
  getNoteVersion(workspaceId: string, noteId: string, versionId: string): Promise<Version>;
  restoreNoteVersion(
    workspaceId: string,
    noteId: string,
    input: { versionId: string; expectedContentRevision?: number | null },
  ): Promise<Note>;
  search(workspaceId: string, query: string, limit?: number): Promise<SearchResponse>;
}
