// A newer version of the program: looking for it, and installing it. The
// install ends the program without asking the page's close guard, so what
// the user just typed is saved before it starts.
import { AppEvents, sendAppEvent } from "../bridge/events";
import { invoke, isShellPresent } from "../bridge/shell";

/** The makers' download site, a setting of the build. */
export const DOWNLOAD_URL: string =
  (import.meta as unknown as { env?: Record<string, string | undefined> }).env?.VITE_NORVO_DOWNLOAD_URL ?? "https://norvo.app/baixar";

export interface AvailableUpdateDto {
  version: string;
}
export interface UpdateProgressDto {
  received: number;
  total: number | null;
}

/** The update there is, or null outside the shell and when the check fails. */
export async function checkForUpdate(): Promise<AvailableUpdateDto | null> {
  if (!isShellPresent()) return null;
  try {
    return await invoke<AvailableUpdateDto | null>("update_check");
  } catch {
    return null;
  }
}

/** Whether this build can install an update at all (a build without the
 *  update key cannot); true when the shell cannot say. */
export async function canInstallUpdates(): Promise<boolean> {
  if (!isShellPresent()) return false;
  try {
    const info = await invoke<{ canInstallUpdates?: unknown }>("app_info");
    return info?.canInstallUpdates !== false;
  } catch {
    return true;
  }
}

export function installUpdate(): Promise<unknown> {
  return invoke("update_install");
}

/** Saves the edited notes first, then installs. */
export async function saveThenInstall(queue: { flushAll(): Promise<unknown> }): Promise<unknown> {
  sendAppEvent(AppEvents.flushSave);
  await queue.flushAll();
  return installUpdate();
}

export function progressText(progress: UpdateProgressDto | null): string {
  if (!progress || !progress.total) return "Baixando a atualização…";
  const percent = Math.min(100, Math.round((progress.received * 100) / progress.total));
  return `Baixando a atualização… ${percent}%`;
}
