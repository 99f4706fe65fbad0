// Saving one prepared text as a file: inside the desktop program the native
// save dialog writes it; in a browser it becomes a download.
import { invoke, isShellPresent } from "../bridge/shell";

export type SaveTextFileResult = { status: "saved"; path: string } | { status: "cancelled" } | { status: "downloaded" };

export interface TextFile {
  filename: string;
  content: string;
  /** Without the charset: "text/csv", "text/markdown"… */
  mimeType: string;
  /** Without the dot: "md", "txt" or "csv". */
  extension: string;
}

const DOWNLOAD_NAME_MAX = 120;
const LINK_KEPT_MS = 200;

/** The browser download's name: characters no file system takes become "-", ".ext" added when missing. */
export function downloadFileName(filename: string, extension: string): string {
  let name = filename.trim() ? filename.trim().replace(/[\\/:*?"<>|]/g, "-").replace(/\s+/g, " ") : "";
  name = name.slice(0, DOWNLOAD_NAME_MAX);
  if (!name) name = "Nota";
  const suffix = `.${extension}`;
  return name.endsWith(suffix) ? name : name + suffix;
}

/** A failure of the native save is passed on to the caller. */
export async function saveTextFile(file: TextFile): Promise<SaveTextFileResult> {
  if (isShellPresent()) {
    const path = await invoke<string | null>("export_text_file", {
      suggestedName: file.filename,
      extension: file.extension,
      content: file.content,
    });
    return typeof path === "string" && path !== "" ? { status: "saved", path } : { status: "cancelled" };
  }
  const url = URL.createObjectURL(new Blob([file.content], { type: `${file.mimeType};charset=utf-8` }));
  const link = document.createElement("a");
  link.href = url;
  link.download = downloadFileName(file.filename, file.extension);
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  setTimeout(() => {
    link.remove();
    URL.revokeObjectURL(url);
  }, LINK_KEPT_MS);
  return { status: "downloaded" };
}
