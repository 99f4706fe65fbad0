// What the member may do in a space, for the rights that more than one
// folder shows (the notes, the rail, the calendar): each is read here once
// from the space's record, so it means the same wherever it is shown.
import type { Workspace } from "./types";

/** A space's rights as its record carries them: the active space's, or another space's calendar entry. */
export interface SpaceRights {
  role: string;
  canAddEvents?: boolean | null;
  canEditEvents?: boolean | null;
}

export function isViewer(space: { role: string } | null | undefined): boolean {
  return space?.role === "VIEWER";
}

/** Whether the member may create notes and notebooks in the space. */
export function mayCreate(space: Pick<Workspace, "role" | "canCreate"> | null | undefined): boolean {
  return !!space && !isViewer(space) && space.canCreate !== false;
}

/**
 * Whether the member may add events to the space: a reader never does;
 * anyone else as the space grants it, by its right to add events or, in
 * answers that carry only that, its right to edit them.
 */
export function mayAddEvents(space: SpaceRights | null | undefined): boolean {
  if (!space || isViewer(space)) return false;
  return (space.canAddEvents ?? space.canEditEvents) !== false;
}
