import type { Workspace } from "../model/types";

export function isViewer(space: Workspace | null | undefined): boolean {
  return space?.role === "VIEWER";
}

export function mayCreate(space: Workspace | null | undefined): boolean {
  return !!space && !isViewer(space) && space.canCreate !== false;
}

export function mayAddEvents(space: Workspace | null | undefined): boolean {
  if (!space || isViewer(space)) return false;
  const right = space.canAddEvents ?? space.canEditEvents;
  return right !== false;
}

const PREFIX = /^espaço\s+(?:de|da|do|des|das|dos)\s+/iu;

/** The badge letter of a space: its name without a leading "Espaço de/da/…". */
export function spaceInitial(name: string): string {
  const stripped = name.replace(PREFIX, "").trim();
  const source = stripped === "" ? name.trim() : stripped;
  const first = Array.from(source)[0] ?? "";
  return first.toUpperCase();
}
