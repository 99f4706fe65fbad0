import type { Workspace } from "../model/types";
import { creationMarks } from "../lib/spaceNames";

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
export function sameNameMarks(
  spaces: readonly (Pick<Workspace, "id" | "name"> & { createdAt?: string })[],
  synced: ReadonlySet<string>,
): Map<string, string> {
  const created = creationMarks(spaces);
  const marks = new Map<string, string>();
  for (const s of spaces) {
    if (!created.has(s.id) && spaces.filter((o) => o.name.trim() === s.name.trim()).length < 2) continue;
    const state = synced.has(s.id) ? "sincronizado" : "só neste computador";
    const when = created.get(s.id);
    marks.set(s.id, when ? `${state} · ${when}` : state);
  }
  return marks;
}
