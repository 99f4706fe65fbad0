// The few texts the data tab builds from the native answers: sizes, dates
// and counts in Brazilian Portuguese.

const UNITS = ["KB", "MB", "GB"] as const;
const sizeFormat = new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 1 });

/** "512 bytes", "1,5 MB": one decimal at most, GB the largest unit. */
export function formatByteSize(n: number): string {
  if (n < 1024) return `${n} bytes`;
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${sizeFormat.format(value)} ${UNITS[unit]}`;
}

/** "01/03/2025 às 14:25" in this computer's zone; null without a readable date. */
export function formatSavedAt(text: string | null | undefined): string | null {
  if (!text) return null;
  const when = new Date(text);
  if (Number.isNaN(when.getTime())) return null;
  const date = when.toLocaleDateString("pt-BR", { day: "2-digit", month: "2-digit", year: "numeric" });
  const time = when.toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit" });
  return `${date} às ${time}`;
}

const counted = (one: string, many: string) => (n: number) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

export const noteCount = counted("nota", "notas");
export const notebookCount = counted("caderno", "cadernos");
export const eventCount = counted("evento", "eventos");
export const spaceCount = counted("espaço", "espaços");
export const imageCount = counted("imagem", "imagens");

/** The message of a failed call, or the card's own text. */
export function failureText(error: unknown, fallback: string): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : fallback;
}
