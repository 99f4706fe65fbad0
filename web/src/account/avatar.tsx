// The account photo: made square and small before it is sent, loaded for
// the signed-in account, and shown round.
import { useEffect, useRef, useState } from "react";
import { User } from "lucide-react";
import { AppEvents, onAppEvent } from "../bridge/events";
import { accountCalls } from "../bridge/accountCalls";

const TYPES = new Set(["image/png", "image/jpeg", "image/webp", "image/gif", "image/bmp"]);
export const MAX_PHOTO_BYTES = 20 * 1024 * 1024;
const SIDE = 256;

export interface AvatarEnvironment {
  decode(file: Blob): Promise<{ width: number; height: number; source: CanvasImageSource; close?: () => void }>;
  surface(width: number, height: number): HTMLCanvasElement;
}

const browserEnvironment: AvatarEnvironment = {
  async decode(file) {
    const bitmap = await createImageBitmap(file);
    return { width: bitmap.width, height: bitmap.height, source: bitmap, close: () => bitmap.close() };
  },
  surface(width, height) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
};

/** The chosen file as the base64 JPEG text the server takes; fails with a user text. */
export async function prepareAvatarImage(file: File, env: AvatarEnvironment = browserEnvironment): Promise<string> {
  if (!TYPES.has(file.type)) throw new Error("Escolha uma imagem (PNG, JPEG ou WebP).");
  if (file.size > MAX_PHOTO_BYTES) throw new Error("A imagem é grande demais (até 20 MB).");
  const image = await env.decode(file);
  const side = Math.min(image.width, image.height);
  const canvas = env.surface(SIDE, SIDE);
  const context = canvas.getContext("2d");
  if (!context) {
    image.close?.();
    throw new Error("Não foi possível preparar a imagem.");
  }
  // White first: transparent parts of a picture must not turn black in a JPEG.
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, SIDE, SIDE);
  context.drawImage(image.source, (image.width - side) / 2, (image.height - side) / 2, side, side, 0, 0, SIDE, SIDE);
  image.close?.();
  const url = canvas.toDataURL("image/jpeg", 0.86);
  return url.slice(url.indexOf(",") + 1);
}

/** The signed-in account's photo as a data URL, or null. */
export function useAccountAvatar(key: string | null): string | null {
  const [url, setUrl] = useState<string | null>(null);
  const latest = useRef(0);
  const [changes, setChanges] = useState(0);
  useEffect(() => onAppEvent(AppEvents.accountChanged, () => setChanges((n) => n + 1)), []);
  useEffect(() => {
    const request = ++latest.current;
    if (!key) {
      setUrl(null);
      return;
    }
    accountCalls.avatar().then(
      (answer) => {
        if (request !== latest.current) return;
        setUrl(typeof answer === "string" && answer.startsWith("data:image/") ? answer : null);
      },
      () => request === latest.current && setUrl(null),
    );
  }, [key, changes]);
  return url;
}

export function AccountAvatar({ url, name, size = 44 }: { url: string | null; name: string; size?: number }) {
  const initial = name.trim().charAt(0).toUpperCase();
  return (
    <span className="account-avatar" style={{ width: size, height: size, fontSize: Math.round(size * 0.36) }}>
      {url ? (
        <img src={url} alt={`Foto de ${name}`} />
      ) : initial ? (
        <b>{initial}</b>
      ) : (
        <User aria-hidden size={Math.round(size * 0.4)} />
      )}
    </span>
  );
}
