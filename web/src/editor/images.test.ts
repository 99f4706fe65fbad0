import { describe, expect, it } from "vitest";
import { isNoteImageFile, prepareNoteImage, type ImageCodec } from "./images";

function fakeCodec(width: number, height: number, encodes = true) {
  const encoded: { width: number; height: number; type: string; quality: number }[] = [];
  const codec: ImageCodec = {
    decode: async () => ({ width, height, source: {} as CanvasImageSource }),
    encode: async (_s, w, h, type, quality) => {
      encoded.push({ width: w, height: h, type, quality });
      return encodes ? new Blob(["x"], { type }) : null;
    },
  };
  return { codec, encoded };
}

const file = (type: string) => new Blob(["original"], { type });

describe("preparing a picture", () => {
  it.each([
    ["image/png", "image/png"],
    ["image/webp", "image/jpeg"],
    ["image/jpeg", "image/jpeg"],
  ])("a 4000×3000 %s is stored as a 2560×1920 %s", async (type, stored) => {
    const { codec, encoded } = fakeCodec(4000, 3000);
    const prepared = await prepareNoteImage(file(type), codec);
    expect([prepared.width, prepared.height, prepared.blob.type]).toEqual([2560, 1920, stored]);
    expect(encoded[0].quality).toBe(0.9);
  });
  it("keeps a small picture as it is, with its size", async () => {
    const original = file("image/jpeg");
    const prepared = await prepareNoteImage(original, fakeCodec(1200, 800).codec);
    expect(prepared).toEqual({ blob: original, width: 1200, height: 800 });
  });
  it("falls back to the file when it cannot decode, encode, or the file is a GIF", async () => {
    const gif = file("image/gif");
    expect(await prepareNoteImage(gif, fakeCodec(5000, 5000).codec)).toEqual({ blob: gif, width: null, height: null });
    const broken: ImageCodec = { decode: () => Promise.reject(new Error("x")), encode: async () => null };
    const png = file("image/png");
    expect(await prepareNoteImage(png, broken)).toEqual({ blob: png, width: null, height: null });
    expect(await prepareNoteImage(png, fakeCodec(4000, 3000, false).codec)).toEqual({ blob: png, width: 4000, height: 3000 });
    expect(await prepareNoteImage(png, null)).toEqual({ blob: png, width: null, height: null });
  });
  it("accepts the four kinds by type or by name", () => {
    expect(isNoteImageFile({ name: "a.WEBP", type: "" })).toBe(true);
    expect(isNoteImageFile({ name: "a", type: "image/gif" })).toBe(true);
    expect(isNoteImageFile({ name: "a.bmp", type: "image/bmp" })).toBe(false);
  });
});
