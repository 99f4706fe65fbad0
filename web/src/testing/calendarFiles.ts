// Small calendar files for the import screens' tests.

export function icsOf(events: string[][], head: string[] = []): string {
  const lines = ["BEGIN:VCALENDAR", "VERSION:2.0", ...head];
  for (const e of events) lines.push("BEGIN:VEVENT", ...e, "END:VEVENT");
  lines.push("END:VCALENDAR");
  return lines.join("\r\n");
}

/** A weekly series with one date left out and one moved a day later, and a single event. */
export const sessionsFile = icsOf(
  [
    [
      "UID:mesa-terca@exemplo",
      "SUMMARY:Mesa de terça",
      "DTSTART;TZID=America/Sao_Paulo:20250304T200000",
      "DTEND;TZID=America/Sao_Paulo:20250304T230000",
      "RRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=6",
      "EXDATE;TZID=America/Sao_Paulo:20250311T200000",
    ],
    [
      "UID:mesa-terca@exemplo",
      "RECURRENCE-ID;TZID=America/Sao_Paulo:20250318T200000",
      "SUMMARY:Mesa de terça",
      "DTSTART;TZID=America/Sao_Paulo:20250319T200000",
      "DTEND;TZID=America/Sao_Paulo:20250319T230000",
    ],
    ["UID:oneshot@exemplo", "SUMMARY:Sessão extra", "DTSTART;TZID=America/Sao_Paulo:20250405T150000", "DTEND;TZID=America/Sao_Paulo:20250405T190000"],
  ],
  ["X-WR-CALNAME:Mesa de terça"],
);

export const sessionsUids = ["mesa-terca@exemplo", "oneshot@exemplo"];
