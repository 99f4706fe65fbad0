// Pictures in notes: what is accepted, how it is shrunk and stored, and fetched for display.
import type { Editor } from "@tiptap/core";
import type { Selection } from "@tiptap/pm/state";
import { invokeCommand } from "../bridge/errors";

export const IMAGE_LIMIT = 10 * 1024 * 1024;
export const MAX_SIDE = 2560;
const TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);
const NAMES = /\.(png|jpe?g|gif|webp)$/i;
const REFERENCE = /^[0-9a-f-]{36}\.(png|jpg|gif|webp)$/;

export function isNoteImageFile(file: { name: string; type: string }): boolean {
  return TYPES.has(file.type) || NAMES.test(file.name);
}

export function isImageReferenceText(value: unknown): value is string {
  return typeof value === "string" && REFERENCE.test(value);
}

export interface PreparedImage {
  blob: Blob;
  width: number | null;
  height: number | null;
}

export interface ImageCodec {
  decode(file: Blob): Promise<{ width: number; height: number; source: CanvasImageSource }>;
  encode(source: CanvasImageSource, width: number, height: number, type: string, quality: number): Promise<Blob | null>;
}

function browserCodec(): ImageCodec | null {
  if (typeof createImageBitmap !== "function" || typeof document === "undefined") return null;
  return {
    async decode(file) {
      const bitmap = await createImageBitmap(file);
      return { width: bitmap.width, height: bitmap.height, source: bitmap };
    },
    encode(source, width, height, type, quality) {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const ctx = canvas.getContext("2d");
      if (!ctx) return Promise.resolve(null);
      ctx.drawImage(source, 0, 0, width, height);
      return new Promise((resolve) => canvas.toBlob((b) => resolve(b), type, quality));
    },
  };
}

/** The picture as it will be stored: scaled so its longer side is at most 2560. Never fails. */
export async function prepareNoteImage(file: Blob, codec: ImageCodec | null = browserCodec()): Promise<PreparedImage> {
  if (!codec || file.type === "image/gif") return { blob: file, width: null, height: null };
  let decoded;
  try {
    decoded = await codec.decode(file);
  } catch {
    return { blob: file, width: null, height: null };
  }
  const { width: w, height: h } = decoded;
  const s = Math.min(1, MAX_SIDE / Math.max(w, h));
  if (s === 1) return { blob: file, width: w, height: h };
  const width = Math.round(w * s);
  const height = Math.round(h * s);
  const type = file.type === "image/png" ? "image/png" : "image/jpeg";
  try {
    const encoded = await codec.encode(decoded.source, width, height, type, 0.9);
    if (encoded && encoded.size > 0) return { blob: encoded, width, height };
  } catch {
    // falls through to the original file
  }
  return { blob: file, width: w, height: h };
}

export async function blobBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let out = "";
  for (let i = 0; i < bytes.length; i += 32768) {
    out += String.fromCharCode(...bytes.subarray(i, i + 32768));
  }
  return btoa(out);
}

export async function addNoteImage(
  spaceId: string,
  file: File,
  noteId: string | null,
  codec?: ImageCodec | null,
): Promise<{ file: string; width: number | null; height: number | null }> {
  if (!isNoteImageFile(file)) throw new Error("Só dá para colocar imagens PNG, JPG, GIF ou WebP.");
  const prepared = await prepareNoteImage(file, codec === undefined ? browserCodec() : codec);
  if (prepared.blob.size > IMAGE_LIMIT) throw new Error("A imagem passa de 10 MB.");
  const answer = await invokeCommand<{ file: string }>("db_add_asset", {
    workspaceId: spaceId,
    payload: { dataBase64: await blobBase64(prepared.blob), width: prepared.width, height: prepared.height, noteId },
  });
  return { file: answer.file, width: prepared.width, height: prepared.height };
}

const cache = new Map<string, Promise<string>>();

export function noteImageUrl(spaceId: string, reference: string): Promise<string> {
  const key = `${spaceId}/${reference}`;
  const hit = cache.get(key);
  if (hit) return hit;
  const pending = invokeCommand<{ mime: string; dataBase64: string }>("db_get_asset", { workspaceId: spaceId, file: reference }).then((asset) => {
    const bytes = Uint8Array.from(atob(asset.dataBase64), (c) => c.charCodeAt(0));
    return URL.createObjectURL(new Blob([bytes], { type: asset.mime }));
  });
  cache.set(key, pending);
  pending.catch(() => cache.delete(key));
  return pending;
}

export async function saveNoteImageAs(spaceId: string, reference: string, suggestedName: string): Promise<boolean> {
  const answer = await invokeCommand<unknown>("save_asset_as", { workspaceId: spaceId, file: reference, suggestedName });
  return answer !== null && answer !== false && answer !== undefined;
}

/** Puts the picture where the selection is and leaves the cursor in the block after it. */
export function insertNoteImage(editor: Editor, attrs: { file: string; width: number; alt: string }): void {
  editor
    .chain()
    .focus()
    .command(({ tr, state }) => {
      const type = state.schema.nodes.noteImage;
      const paragraph = state.schema.nodes.paragraph;
      if (!type) return false;
      const from = tr.selection.from;
      tr.replaceSelectionWith(type.create(attrs));
      let found = -1;
      let distance = Infinity;
      tr.doc.descendants((node, pos) => {
        if (node.type === type && node.attrs.file === attrs.file && Math.abs(pos - from) < distance) {
          distance = Math.abs(pos - from);
          found = pos;
        }
      });
      if (found < 0) return true;
      const after = found + tr.doc.nodeAt(found)!.nodeSize;
      const next = tr.doc.resolve(after).nodeAfter;
      if (!next || !next.isTextblock) tr.insert(after, paragraph.create());
      // The editor's own Selection class, so this module (loaded with the
      // notes list) carries none of the editor's code.
      const EditorSelection = tr.selection.constructor as typeof Selection;
      tr.setSelection(EditorSelection.near(tr.doc.resolve(after + 1)));
      tr.scrollIntoView();
      return true;
    })
    .run();
}

let openEditor: Editor | null = null;

/** The editable editor of the open note, where pictures go. */
const editorListeners = new Set<(editor: Editor | null) => void>();

export function setOpenNoteEditor(editor: Editor | null): void {
  openEditor = editor;
  editorListeners.forEach((listen) => listen(editor));
}

export function watchOpenNoteEditor(listen: (editor: Editor | null) => void): () => void {
  editorListeners.add(listen);
  listen(openNoteEditor());
  return () => void editorListeners.delete(listen);
}

export function openNoteEditor(): Editor | null {
  return openEditor && !openEditor.isDestroyed ? openEditor : null;
}
