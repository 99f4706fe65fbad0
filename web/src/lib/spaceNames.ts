// Spaces of one name are told apart by when each was made: unlike "só neste
// computador" or "sincronizado", that stays different once both synchronise.

const pad = (n: number) => String(n).padStart(2, "0");

/** "criado em 28/12/2026 às 17:03" (with the seconds when the minute alone is shared), or null for an unreadable time. */
export function createdMark(createdAt: string | undefined, withSeconds = false): string | null {
  const d = new Date(createdAt ?? "");
  if (!createdAt || Number.isNaN(d.getTime())) return null;
  const time = `${pad(d.getHours())}:${pad(d.getMinutes())}${withSeconds ? `:${pad(d.getSeconds())}` : ""}`;
  return `criado em ${pad(d.getDate())}/${pad(d.getMonth() + 1)}/${d.getFullYear()} às ${time}`;
}

/** The creation marks of the spaces that share their name with another; none for a name of its own. */
export function creationMarks(spaces: readonly { id: string; name: string; createdAt?: string }[]): Map<string, string> {
  const groups = new Map<string, { id: string; createdAt?: string }[]>();
  for (const s of spaces) {
    const key = s.name.trim();
    groups.set(key, [...(groups.get(key) ?? []), s]);
  }
  const marks = new Map<string, string>();
  for (const group of groups.values()) {
    if (group.length < 2) continue;
    const minutes = group.map((s) => createdMark(s.createdAt));
    const clash = new Set(minutes).size < minutes.length;
    group.forEach((s, i) => {
      const mark = clash ? createdMark(s.createdAt, true) : minutes[i];
      if (mark) marks.set(s.id, mark);
    });
  }
  return marks;
}
