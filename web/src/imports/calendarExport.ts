// "Exportar": the active space's calendar saved as one .ics file. The page
// writes the text; the native side only asks where and writes the file.
import { invokeCommand } from "../bridge/errors";
import { exportFileName, writeICalendar } from "./icalWriter";
import { groupedNumber } from "./importTexts";
import type { CalendarDto, EventDto } from "../calendar/types";

export interface CalendarExportResult {
  /** The saved file, or null when the user cancelled the dialog. */
  path: string | null;
  exported: number;
  skipped: number;
}

export async function exportSpaceCalendar(
  spaceId: string,
  calendar: Pick<CalendarDto, "id" | "timezoneId">,
  spaceName: string,
): Promise<CalendarExportResult> {
  const events = await invokeCommand<EventDto[]>("db_list_all_events", { workspaceId: spaceId, calendarId: calendar.id });
  const { text, exported, skipped } = writeICalendar(Array.isArray(events) ? events : [], {
    calendarName: spaceName,
    timezoneId: calendar.timezoneId,
  });
  const path = await invokeCommand<string | null>("calendar_export_save", { suggestedName: exportFileName(spaceName), text });
  return { path: typeof path === "string" && path !== "" ? path : null, exported, skipped };
}

/** The notice line after a saved export. */
export function exportNotice(path: string, exported: number, skipped: number): string {
  const saved = exported === 1 ? "1 evento salvo" : `${groupedNumber(exported)} eventos salvos`;
  let text = `${saved} em ${path}. O arquivo abre no Google Agenda, no Outlook e no Calendário da Apple.`;
  if (skipped > 0) {
    text += ` ${skipped === 1 ? "1 evento cancelado ficou" : `${groupedNumber(skipped)} eventos cancelados ficaram`} de fora.`;
  }
  return text;
}
