// What the feedback dialog needs beside its screen: which files may go with
// a report, and their bytes as the server takes them.
export const IMAGE_TYPES = ["image/png", "image/jpeg", "image/gif", "image/webp"];
const IMAGE_ENDINGS = [".png", ".jpg", ".jpeg", ".gif", ".webp"];
export const MAX_REPORT_IMAGES = 10;
export const NOT_AN_IMAGE = "Só dá para anexar imagens PNG, JPG, GIF ou WebP.";
export const TOO_MANY_IMAGES = "Dá para anexar até 10 imagens por relato.";

export function isAttachableImage(file: { type: string; name: string }): boolean {
  const name = file.name.toLowerCase();
  return IMAGE_TYPES.includes(file.type.toLowerCase()) || IMAGE_ENDINGS.some((e) => name.endsWith(e));
}

/** Of the offered files, those attached (in order) and the error to show, if any. */
export function attachImages<T extends { type: string; name: string }>(
  already: number,
  offered: T[],
): { taken: T[]; error: string | null } {
  const images = offered.filter(isAttachableImage);
  let error = images.length < offered.length ? NOT_AN_IMAGE : null;
  const room = Math.max(0, MAX_REPORT_IMAGES - already);
  if (images.length > room) error = TOO_MANY_IMAGES;
  return { taken: images.slice(0, room), error };
}

const SLICE = 32_768;

export async function fileToBase64(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let text = "";
  for (let i = 0; i < bytes.length; i += SLICE) {
    text += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  }
  return btoa(text);
}

export function saveLabel(images: number): string {
  if (images === 0) return "Salvar como arquivo…";
  return `Salvar como arquivo .zip (com ${images === 1 ? "1 imagem" : `${images} imagens`})…`;
}
