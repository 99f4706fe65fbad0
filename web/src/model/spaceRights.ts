import type { Workspace } from "./types";

/**
 * Whether the member may add events to the space: a reader never does;
 * anyone else as the space grants it, by its right to add events or, in
 * answers that carry only that, its right to edit them.
 */
export function mayAddEvents(space: Workspace | null | undefined): boolean {
  if (!space || space.role === "VIEWER") return false;
  return (space.canAddEvents ?? space.canEditEvents) !== false;
}
