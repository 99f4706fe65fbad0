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

interface TitleIndex {
  exact: Map<string, NoteRef>;
  loose: Map<string, NoteRef>;
  titles: Map<string, string>;
}

// Long notes hold many links and spaces many notes: each list of notes is
// indexed once, the first time a title is looked up in it.
const indexes = new WeakMap<readonly Titled[], TitleIndex>();

function indexOf(notes: readonly Titled[]): TitleIndex {
  let index = indexes.get(notes);
  if (index) return index;
  index = { exact: new Map(), loose: new Map(), titles: new Map() };
  for (const n of notes) {
    if (!index.titles.has(n.id)) index.titles.set(n.id, n.title);
    if (n.isTrashed) continue;
    const ref = { id: n.id, title: n.title };
    const exact = n.title.toLowerCase();
    if (!index.exact.has(exact)) index.exact.set(exact, ref);
    const loose = n.title.trim().toLowerCase();
    if (!index.loose.has(loose)) index.loose.set(loose, ref);
  }
  indexes.set(notes, index);
  return index;
}

export function resolverFromNotes(notes: readonly Titled[]): TitleResolver {
  return {
    findByTitle(title) {
      const found = indexOf(notes).exact.get(title.toLowerCase());
      return found ? { ...found } : undefined;
    },
    titleOf(noteId) {
      return indexOf(notes).titles.get(noteId);
    },
  };
}

// The open space's notes are the store's, which stands above the blocks: the
// store hands its list here when it is made.
let openSpaceNotes: () => readonly Titled[] = () => [];

export function setOpenSpaceNotes(source: () => readonly Titled[]): void {
  openSpaceNotes = source;
}

export function noteTitleResolver(): TitleResolver {
  return resolverFromNotes(openSpaceNotes());
}

/** The looser lookup of the editor's link features: both sides trimmed and lower-cased. */
export function findNoteByTitle(title: string): NoteRef | undefined {
  const wanted = title.trim().toLowerCase();
  if (wanted === "") return undefined;
  const found = indexOf(openSpaceNotes()).loose.get(wanted);
  return found ? { ...found } : undefined;
}
