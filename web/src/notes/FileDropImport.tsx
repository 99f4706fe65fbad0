// Files dropped on the window: notes from .md and .txt, pictures into the open note.
import { useEffect, useRef, useState } from "react";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { useAppStore } from "../store/appStore";
import { isNoteImageFile } from "../editor/images";
import type { ImportFile } from "./listActions";
import { dropKind, skippedMessage, type SkipReason } from "./listLogic";

const DEFAULT_NAME = "Nota Importada";

/** Opens the file chooser; answers the first chosen file, or null when cancelled or unreadable. */
export function chooseImportFile(): Promise<ImportFile | null> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = ".md,.txt,text/markdown,text/plain";
    input.style.display = "none";
    let done = false;
    const finish = (value: ImportFile | null) => {
      if (done) return;
      done = true;
      window.removeEventListener("focus", onFocus);
      input.remove();
      resolve(value);
    };
    const onFocus = () => setTimeout(() => !input.files?.length && finish(null), 800);
    input.addEventListener("change", () => {
      const file = input.files?.[0];
      if (!file) return finish(null);
      const filename = file.name || DEFAULT_NAME;
      file.text().then(
        (text) => finish({ filename, extension: filename.toLowerCase().endsWith(".md") ? "md" : "txt", text }),
        (error) => {
          console.error("Erro ao ler arquivo importado:", error);
          finish(null);
        },
      );
    });
    window.addEventListener("focus", onFocus);
    document.body.appendChild(input);
    input.click();
  });
}

export async function readDroppedFiles(files: File[]): Promise<{ read: ImportFile[]; message: string | null }> {
  const read: ImportFile[] = [];
  const skipped: { name: string; reason: SkipReason }[] = [];
  for (const file of files) {
    const filename = file.name || DEFAULT_NAME;
    const kind = dropKind({ name: filename, type: file.type, size: file.size });
    if (kind !== "md" && kind !== "txt") {
      skipped.push({ name: filename, reason: kind });
      continue;
    }
    try {
      read.push({ filename, extension: kind, text: await file.text() });
    } catch (error) {
      console.error("Erro ao ler arquivo solto:", error);
      skipped.push({ name: filename, reason: "unreadable" });
    }
  }
  return { read, message: skippedMessage(skipped) };
}

const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");

export function FileDropImport() {
  const [over, setOver] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const depth = useRef(0);

  useEffect(() => {
    const enter = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth.current += 1;
      setOver(true);
    };
    const leave = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setOver(false);
    };
    const dragOver = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    };
    const drop = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      depth.current = 0;
      setOver(false);
      const files = Array.from(e.dataTransfer?.files ?? []);
      const store = useAppStore.getState();
      const openNote = store.activeNote && store.activeNote.id === store.activeNoteId ? store.activeNote : null;
      let rest = files;
      if (store.activeArea === "notes" && openNote && !openNote.isTrashed) {
        const images = files.filter((f) => isNoteImageFile(f));
        if (images.length) sendAppEvent(AppEvents.insertImages, { files: images });
        rest = files.filter((f) => !isNoteImageFile(f));
      }
      void readDroppedFiles(rest).then(({ read, message: text }) => {
        if (read.length) {
          sendAppEvent(AppEvents.flushSave);
          useAppStore.getState().setActiveArea("notes");
          for (const file of read) sendAppEvent(AppEvents.importFile, { file });
        }
        setMessage(text);
      });
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragleave", leave);
    window.addEventListener("dragover", dragOver);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("dragover", dragOver);
      window.removeEventListener("drop", drop);
    };
  }, []);

  return (
    <>
      {over ? <div className="file-drop-overlay">Solte para importar: .md ou .txt viram notas; imagens entram na nota aberta</div> : null}
      {message ? (
        <div role="alert" className="file-drop-alert">
          {message}
          <button type="button" onClick={() => setMessage(null)}>
            Fechar
          </button>
        </div>
      ) : null}
    </>
  );
}
