import { describe, expect, it } from "vitest";
import { MAX_PHOTO_BYTES, prepareAvatarImage, type AvatarEnvironment } from "./avatar";

function stubbed(width: number, height: number, withContext = true) {
  const drawn: unknown[][] = [];
  const steps: string[] = [];
  let closed = false;
  const context = {
    fillStyle: "",
    fillRect: (...a: unknown[]) => steps.push(`fill ${context.fillStyle} ${a.join(",")}`),
    drawImage: (...a: unknown[]) => {
      steps.push("draw");
      drawn.push(a.slice(1));
    },
  };
  const env: AvatarEnvironment = {
    decode: async () => ({ width, height, source: {} as CanvasImageSource, close: () => (closed = true) }),
    surface: (w, h) =>
      ({
        width: w,
        height: h,
        getContext: () => (withContext ? context : null),
        toDataURL: (type: string, quality: number) => `data:${type};base64,${quality}QUJD`,
      }) as unknown as HTMLCanvasElement,
  };
  return { env, drawn, steps, closed: () => closed };
}

const file = (type: string, size = 1000) => ({ type, size }) as File;

describe("prepareAvatarImage", () => {
  it("squares the middle of the picture on white and answers the JPEG's base64 text", async () => {
    const s = stubbed(1000, 400);
    expect(await prepareAvatarImage(file("image/png"), s.env)).toBe("0.86QUJD");
    expect(s.steps).toEqual(["fill #ffffff 0,0,256,256", "draw"]);
    expect(s.drawn).toEqual([[300, 0, 400, 400, 0, 0, 256, 256]]);
    expect(s.closed()).toBe(true);
  });

  it.each([
    ["image/gif", MAX_PHOTO_BYTES, null],
    ["image/bmp", 10, null],
    ["image/webp", MAX_PHOTO_BYTES + 1, "A imagem é grande demais (até 20 MB)."],
    ["image/svg+xml", 10, "Escolha uma imagem (PNG, JPEG ou WebP)."],
    ["", 10, "Escolha uma imagem (PNG, JPEG ou WebP)."],
  ])("a %s file of %i bytes", async (type, size, refusal) => {
    const result = prepareAvatarImage(file(type, size), stubbed(300, 500).env);
    if (refusal) await expect(result).rejects.toThrow(refusal);
    else await expect(result).resolves.toBe("0.86QUJD");
  });

  it("says so when no drawing surface can be had", async () => {
    const s = stubbed(10, 10, false);
    await expect(prepareAvatarImage(file("image/jpeg"), s.env)).rejects.toThrow("Não foi possível preparar a imagem.");
    expect(s.closed()).toBe(true);
  });
});
