// The note title's one limit, as the database counts it.

/** The most characters a note's title holds: the database refuses a longer one, and every save with it. */
export const TITLE_LIMIT = 255;
export const TITLE_LIMIT_TEXT = "O título pode ter até 255 caracteres; o que passou disso ficou de fora.";

/** The title cut to the limit, counted in characters (code points), and whether it was cut. */
export function limitTitle(text: string): { title: string; cut: boolean } {
  let count = 0;
  for (let i = 0; i < text.length; i++, count++) {
    if (count === TITLE_LIMIT) return { title: text.slice(0, i), cut: true };
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) i++;
    }
  }
  return { title: text, cut: false };
}
