import { useAppStore } from "../store/appStore";

export interface NoteRef {
  id: string;
  title: string;
}

/** Turns wiki-style link text into links to notes of the open space. */
export interface TitleResolver {
  findByTitle(title: string): NoteRef | undefined;
  titleOf(noteId: string): string | undefined;
}

export const NO_TITLES: TitleResolver = {
  findByTitle: () => undefined,
  titleOf: () => undefined,
};

interface Titled {
  id: string;
  title: string;
  isTrashed: boolean;
}

export function resolverFromNotes(notes: Titled[]): TitleResolver {
  return {
    findByTitle(title) {
      const wanted = title.toLowerCase();
      const found = notes.find((n) => !n.isTrashed && n.title.toLowerCase() === wanted);
      return found ? { id: found.id, title: found.title } : undefined;
    },
    titleOf(noteId) {
      return notes.find((n) => n.id === noteId)?.title;
    },
  };
}

export function noteTitleResolver(): TitleResolver {
  return resolverFromNotes(useAppStore.getState().notes);
}

/** The looser lookup of the editor's link features: both sides trimmed and lower-cased. */
export function findNoteByTitle(title: string): NoteRef | undefined {
  const wanted = title.trim().toLowerCase();
  if (wanted === "") return undefined;
  const found = useAppStore.getState().notes.find((n) => !n.isTrashed && n.title.trim().toLowerCase() === wanted);
  return found ? { id: found.id, title: found.title } : undefined;
}
