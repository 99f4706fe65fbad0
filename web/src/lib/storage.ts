// Local storage holds per-computer preferences, and the edits of notes whose
// save has not succeeded yet; when it cannot be read or written the page
// behaves as if it were empty.

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // ignored: a preference that cannot be kept is simply not kept
  }
}

export const StorageKeys = {
  lastWorkspaceId: "norvo.lastWorkspaceId",
  appearance: "norvo:aparencia",
  minimizeToTray: "norvo.window.minimizeToTray",
  unsavedEdits: "norvo:edicoes-nao-gravadas",
  lastLogin: "norvo.conta.ultimoLogin",
} as const;
