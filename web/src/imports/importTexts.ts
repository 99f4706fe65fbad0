// Counts with their words, as the import and export screens write them.

const numberFormat = new Intl.NumberFormat("pt-BR");

/** A whole number with pt-BR digit grouping: 1.497. */
export function groupedNumber(n: number): string {
  return numberFormat.format(n);
}

/** "1 evento", "1.234 eventos": the singular word for 1 only. */
export function countWith(n: number, singular: string, plural: string): string {
  return `${groupedNumber(n)} ${n === 1 ? singular : plural}`;
}

/** The word alone, by count. */
export function wordFor(n: number, singular: string, plural: string): string {
  return n === 1 ? singular : plural;
}

const monthFormat = new Intl.DateTimeFormat("pt-BR", { month: "short", year: "numeric", timeZone: "UTC" });

/** The pt-BR abbreviated month and year of a date: "mar. de 2025". */
export function monthAndYear(date: string): string {
  const [y, m] = date.split("-").map(Number);
  return monthFormat.format(new Date(Date.UTC(y, m - 1, 15)));
}

/** "em mar. de 2025", or "de jan. de 2025 a mar. de 2025"; empty without dates. */
export function monthsCovered(firstDate: string | null, lastDate: string | null): string {
  if (!firstDate || !lastDate) return "";
  const first = monthAndYear(firstDate);
  const last = monthAndYear(lastDate);
  return firstDate.slice(0, 7) === lastDate.slice(0, 7) ? `em ${first}` : `de ${first} a ${last}`;
}
