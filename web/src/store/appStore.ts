import { create } from "zustand";
import { optimisticSnippet } from "../blocks/plainText";
import { setOpenSpaceNotes } from "../blocks/resolver";
import { summaryOf } from "../model/mappers";
import type { Block, Note, NoteMetadata, Notebook, Version, VersionSummary, Workspace } from "../model/types";

export type Area = "notes" | "calendar" | "moderation";
export type Section = "notebooks" | "favorites" | "all_notes" | "trash";
export type SaveStatus = "saved" | "saving" | "conflict" | "error" | "offline";

export interface AppState {
  workspaces: Workspace[];
  activeWorkspaceId: string | null;
  notebooks: Notebook[];
  activeNotebookId: string | null;
  notes: NoteMetadata[];
  /** While a section's whole list is on its way: the top of the list on screen. */
  notesHead: NotesHead | null;
  /** The section list being read (space and section), null once it is in. */
  pendingList: string | null;
  /** Moves each time `notes` is replaced, so a late head knows it came too late. */
  notesEpoch: number;
  activeNoteId: string | null;
  activeNote: Note | null;
  /** Why the chosen note could not be read: its screen says so instead of loading. */
  activeNoteFailure: { noteId: string; message: string } | null;
  activeNoteContentEpoch: number;
  versions: VersionSummary[];
  previewVersion: Version | null;
  activeArea: Area;
  pendingCalendarFocus: { eventId: string; date: string } | null;
  activeSection: Section;
  isContextDrawerOpen: boolean;
  isNavigationCollapsed: boolean;
  isSearchModalOpen: boolean;
  saveStatus: SaveStatus;
  saveError: { code: string; message: string } | null;
  selectedTagFilter: string | null;
}

export interface NotesHead {
  /** The list it tops: space, section and notebook (see listHeadView). */
  view: string;
  notes: NoteMetadata[];
  total: number;
}

export interface AppActions {
  setWorkspaces(list: Workspace[]): void;
  setActiveWorkspaceId(id: string | null): void;
  setNotebooks(list: Notebook[]): void;
  setNotes(list: NoteMetadata[]): void;
  setNotesHead(head: NotesHead | null): void;
  setPendingList(key: string | null): void;
  setVersions(list: VersionSummary[]): void;
  setPreviewVersion(version: Version | null): void;
  setActiveArea(area: Area): void;
  setPendingCalendarFocus(focus: AppState["pendingCalendarFocus"]): void;
  setContextDrawerOpen(open: boolean): void;
  setNavigationCollapsed(collapsed: boolean): void;
  setSearchModalOpen(open: boolean): void;
  setSaveStatus(status: SaveStatus): void;
  setSaveError(error: AppState["saveError"]): void;
  setSelectedTagFilter(tag: string | null): void;
  setActiveNotebookId(id: string | null): void;
  setActiveNoteId(id: string | null): void;
  setActiveNote(note: Note | null): void;
  setActiveNoteFailure(failure: AppState["activeNoteFailure"]): void;
  setActiveSection(section: Section): void;
  toggleContextDrawer(): void;
  toggleNavigation(): void;
  updateActiveNoteTitle(title: string): void;
  updateActiveNoteBlocks(blocks: Block[]): void;
  updateActiveNoteProperties(properties: unknown[]): void;
  updateActiveNoteTags(tags: string[]): void;
  updateActiveNoteMetadata(summary: NoteMetadata): void;
  /** Changes one entry of the notes list only (the open note keeps what the editor shows). */
  patchListedNote(id: string, patch: Partial<NoteMetadata>): void;
  detachNotesFromNotebook(notebookId: string): void;
  replaceActiveNoteContent(note: Note): void;
}

export type AppStore = AppState & AppActions;

export const initialAppState: AppState = {
  workspaces: [],
  activeWorkspaceId: null,
  notebooks: [],
  activeNotebookId: null,
  notes: [],
  notesHead: null,
  pendingList: null,
  notesEpoch: 0,
  activeNoteId: null,
  activeNote: null,
  activeNoteFailure: null,
  activeNoteContentEpoch: 0,
  versions: [],
  previewVersion: null,
  activeArea: "notes",
  pendingCalendarFocus: null,
  activeSection: "notebooks",
  isContextDrawerOpen: false,
  isNavigationCollapsed: false,
  isSearchModalOpen: false,
  saveStatus: "saved",
  saveError: null,
  selectedTagFilter: null,
};

export const useAppStore = create<AppStore>()((set) => {
  /** Changes the open note and its entry of the list with one function. */
  const patchOpenNote = (state: AppState, patch: (note: NoteMetadata) => Partial<NoteMetadata>): Partial<AppState> => {
    const id = state.activeNoteId;
    const active = state.activeNote && state.activeNote.id === id ? state.activeNote : null;
    return {
      activeNote: active ? { ...active, ...patch(active) } : state.activeNote,
      notes: state.notes.map((n) => (n.id === id ? { ...n, ...patch(n) } : n)),
    };
  };

  return {
    ...initialAppState,
    setWorkspaces: (workspaces) => set({ workspaces }),
    setActiveWorkspaceId: (activeWorkspaceId) =>
      set({
        activeWorkspaceId,
        activeNotebookId: null,
        activeNoteId: null,
        activeNote: null,
        previewVersion: null,
        saveError: null,
        saveStatus: "saved",
      }),
    setNotebooks: (notebooks) => set({ notebooks }),
    // A whole list supersedes any head shown in its place.
    setNotes: (notes) => set((s) => ({ notes, notesHead: null, notesEpoch: s.notesEpoch + 1 })),
    setNotesHead: (notesHead) => set({ notesHead }),
    setPendingList: (pendingList) => set({ pendingList }),
    setVersions: (versions) => set({ versions }),
    setPreviewVersion: (previewVersion) => set({ previewVersion }),
    setActiveArea: (activeArea) => set({ activeArea }),
    setPendingCalendarFocus: (pendingCalendarFocus) => set({ pendingCalendarFocus }),
    setContextDrawerOpen: (isContextDrawerOpen) => set({ isContextDrawerOpen }),
    setNavigationCollapsed: (isNavigationCollapsed) => set({ isNavigationCollapsed }),
    setSearchModalOpen: (isSearchModalOpen) => set({ isSearchModalOpen }),
    setSaveStatus: (saveStatus) => set({ saveStatus }),
    setSaveError: (saveError) => set({ saveError }),
    setSelectedTagFilter: (selectedTagFilter) => set({ selectedTagFilter }),
    setActiveNotebookId: (activeNotebookId) => set({ activeNotebookId }),
    setActiveNoteId: (id) =>
      set((state) => ({
        activeNoteId: id,
        activeNote: state.activeNote && state.activeNote.id === id ? state.activeNote : null,
        previewVersion: state.previewVersion && state.previewVersion.noteId === id ? state.previewVersion : null,
        saveError: null,
        saveStatus: "saved",
      })),
    setActiveNote: (activeNote) => set({ activeNote, saveError: null }),
    setActiveNoteFailure: (activeNoteFailure) => set({ activeNoteFailure }),
    setActiveSection: (activeSection) => set({ activeSection, selectedTagFilter: null }),
    toggleContextDrawer: () => set((s) => ({ isContextDrawerOpen: !s.isContextDrawerOpen })),
    toggleNavigation: () => set((s) => ({ isNavigationCollapsed: !s.isNavigationCollapsed })),
    updateActiveNoteTitle: (title) => set((s) => patchOpenNote(s, () => ({ title }))),
    updateActiveNoteBlocks: (blocks) =>
      set((s) => {
        const id = s.activeNoteId;
        const snippet = optimisticSnippet(blocks);
        return {
          activeNote: s.activeNote && s.activeNote.id === id ? { ...s.activeNote, blocks } : s.activeNote,
          notes: s.notes.map((n) => (n.id === id ? { ...n, snippet } : n)),
        };
      }),
    updateActiveNoteProperties: (properties) =>
      set((s) => ({
        activeNote: s.activeNote && s.activeNote.id === s.activeNoteId ? { ...s.activeNote, properties } : s.activeNote,
      })),
    updateActiveNoteTags: (tags) => set((s) => patchOpenNote(s, () => ({ tags }))),
    updateActiveNoteMetadata: (summary) =>
      set((s) => ({
        notes: s.notes.map((n) => (n.id === summary.id ? summary : n)),
        activeNote:
          s.activeNote && s.activeNote.id === summary.id
            ? {
                ...summary,
                blocks: s.activeNote.blocks,
                properties: s.activeNote.properties,
                backlinks: s.activeNote.backlinks,
              }
            : s.activeNote,
      })),
    patchListedNote: (id, patch) =>
      set((s) => (s.notes.some((n) => n.id === id) ? { notes: s.notes.map((n) => (n.id === id ? { ...n, ...patch } : n)) } : {})),
    detachNotesFromNotebook: (notebookId) =>
      set((s) => ({
        notes: s.notes.map((n) => (n.notebookId === notebookId ? { ...n, notebookId: null } : n)),
        activeNote:
          s.activeNote && s.activeNote.notebookId === notebookId ? { ...s.activeNote, notebookId: null } : s.activeNote,
        activeNotebookId: s.activeNotebookId === notebookId ? null : s.activeNotebookId,
      })),
    replaceActiveNoteContent: (note) =>
      set((s) => {
        if (s.activeNoteId !== note.id) return {};
        return {
          activeNote: note,
          activeNoteContentEpoch: s.activeNoteContentEpoch + 1,
          previewVersion: null,
          notes: s.notes.map((n) => (n.id === note.id ? summaryOf(note) : n)),
          saveStatus: "saved",
          saveError: null,
        };
      }),
  };
});

// Wiki-style links resolve against the open space's notes.
setOpenSpaceNotes(() => useAppStore.getState().notes);

export function resetAppStore(): void {
  useAppStore.setState({ ...initialAppState });
}
