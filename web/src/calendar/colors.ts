// The 40 colours a calendar or an event can take, and the order in which
// received calendars are given theirs.
import { normalizeColor } from "../blocks/vocabulary";

export interface PaletteColor {
  hex: string;
  name: string;
}

const ROWS: readonly (readonly [string, string])[][] = [
  [
    ["#d8af60", "Dourado"],
    ["#e05a47", "Vermelho"],
    ["#f08c3a", "Laranja"],
    ["#e5c03a", "Amarelo"],
    ["#4fb36b", "Verde"],
    ["#3aa6b9", "Azul-piscina"],
    ["#4a7fe0", "Azul"],
    ["#8b62e0", "Roxo"],
    ["#d65fa8", "Rosa"],
    ["#8c8577", "Cinza"],
  ],
  [
    ["#f5c542", "Amarelo vivo"],
    ["#f79a3e", "Laranja vivo"],
    ["#ef5b5b", "Vermelho vivo"],
    ["#e8559f", "Rosa vivo"],
    ["#b86be6", "Lilás"],
    ["#8b7cf6", "Violeta"],
    ["#4da6f5", "Azul-céu"],
    ["#2ec4b6", "Turquesa"],
    ["#3fc77a", "Verde vivo"],
    ["#b5cc3c", "Verde-limão"],
  ],
  [
    ["#f7e0a8", "Amarelo claro"],
    ["#f6c9a8", "Pêssego"],
    ["#f3aeae", "Vermelho claro"],
    ["#f2bfd8", "Rosa claro"],
    ["#e0c6f2", "Lilás claro"],
    ["#cbc4fb", "Violeta claro"],
    ["#b8d8f8", "Azul claro"],
    ["#a9e6e1", "Turquesa claro"],
    ["#b7e9c9", "Verde claro"],
    ["#e0eda9", "Limão claro"],
  ],
  [
    ["#ffffff", "Branco"],
    ["#e6e2da", "Gelo"],
    ["#d3c9b8", "Areia"],
    ["#b9ae9d", "Bege"],
    ["#9c9487", "Pedra"],
    ["#6f6a62", "Grafite"],
    ["#cdd1d7", "Prata"],
    ["#9ca3af", "Cinza-azulado"],
    ["#7a8392", "Ardósia"],
    ["#a89a88", "Taupe"],
  ],
];

const toColor = ([hex, name]: readonly [string, string]): PaletteColor => ({ hex, name });

export const calendarColors: readonly PaletteColor[] = ROWS.flat().map(toColor);

/** Row 1 without Dourado, rows 2 and 3, then Dourado, then row 4. */
export const receivedColorOrder: readonly PaletteColor[] = [
  ...ROWS[0].slice(1).map(toColor),
  ...ROWS[1].map(toColor),
  ...ROWS[2].map(toColor),
  toColor(ROWS[0][0]),
  ...ROWS[3].map(toColor),
];

const byHex = new Map(calendarColors.map((c) => [c.hex, c.name]));

export function colorName(hex: string | null | undefined): string | null {
  const color = normalizeColor(hex);
  return color ? (byHex.get(color) ?? null) : null;
}

export function isPaletteColor(hex: string | null | undefined): boolean {
  return colorName(hex) !== null;
}

/** The first colour of the assignment order not in use; all in use: the one at (count mod 40). */
export function nextFreeColor(inUse: readonly (string | null | undefined)[]): string {
  const used = new Set(inUse.map((c) => normalizeColor(c)).filter((c): c is string => c !== null));
  const free = receivedColorOrder.find((c) => !used.has(c.hex));
  return free ? free.hex : receivedColorOrder[inUse.length % receivedColorOrder.length].hex;
}

/** The colour other spaces take by their position when their calendar has none. */
export const spaceColorPalette: readonly string[] = [
  "#4a7fe0",
  "#4fb36b",
  "#d65fa8",
  "#f08c3a",
  "#8b62e0",
  "#3aa6b9",
  "#e05a47",
  "#e5c03a",
  "#8c8577",
];
