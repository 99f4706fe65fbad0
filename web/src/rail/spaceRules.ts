import type { Workspace } from "../model/types";

export function isViewer(space: Workspace | null | undefined): boolean {
  return space?.role === "VIEWER";
}

export function mayCreate(space: Workspace | null | undefined): boolean {
  return !!space && !isViewer(space) && space.canCreate !== false;
}

export { mayAddEvents } from "../model/spaceRights";

const PREFIX = /^espaço\s+(?:de|da|do|des|das|dos)\s+/iu;

/** The badge letter of a space: its name without a leading "Espaço de/da/…". */
export function spaceInitial(name: string): string {
  const stripped = name.replace(PREFIX, "").trim();
  const source = stripped === "" ? name.trim() : stripped;
  const first = Array.from(source)[0] ?? "";
  return first.toUpperCase();
}

/**
 * Spaces sharing one name (a second computer's own personal space beside the
 * one it brought) are told apart: the synchronised one says so, the others
 * are "só neste computador". Spaces with a name of their own get no mark.
 */
export function sameNameMarks(spaces: readonly Pick<Workspace, "id" | "name">[], synced: ReadonlySet<string>): Map<string, string> {
  const counts = new Map<string, number>();
  for (const s of spaces) counts.set(s.name.trim(), (counts.get(s.name.trim()) ?? 0) + 1);
  const marks = new Map<string, string>();
  for (const s of spaces) {
    if ((counts.get(s.name.trim()) ?? 0) < 2) continue;
    marks.set(s.id, synced.has(s.id) ? "sincronizado" : "só neste computador");
  }
  return marks;
}
