// Holiday calendars brought in as events repeat the holidays the calendar
// already shows, and their events can be dragged by mistake: the calendar
// area offers to take them out in one go.
import { useEffect, useState } from "react";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { errorMessageOr, invokeCommand } from "../bridge/errors";
import type { HolidayImportSpace, ImportedHolidaysBannerProps } from "../calendar/importsPart";
import { looksLikeHolidaySource } from "./icalReader";
import type { EventImportDto } from "./importSources";
import { groupedNumber } from "./importTexts";
import "./calendarImport.css";

export type { HolidayImportSpace, ImportedHolidaysBannerProps };

interface HolidayImport {
  workspaceId: string;
  item: EventImportDto;
}

/** The imports of these spaces that look like holiday calendars and still have events; a failing space has none. */
export async function importedHolidayCalendars(spaces: readonly HolidayImportSpace[]): Promise<HolidayImport[]> {
  const lists = await Promise.all(
    spaces.map(({ workspaceId, calendarId }) =>
      invokeCommand<EventImportDto[]>("db_list_calendar_imports", { workspaceId, calendarId }).then(
        (list) => (Array.isArray(list) ? list : []).map((item) => ({ workspaceId, item })),
        () => [],
      ),
    ),
  );
  return lists.flat().filter(({ item }) => Number(item.activeCount) > 0 && looksLikeHolidaySource(item.sourceName));
}

export function removedHolidaysNotice(count: number): string {
  const head = count === 1 ? "1 evento de feriado foi" : `${groupedNumber(count)} eventos de feriado foram`;
  return `${head} para a lixeira do calendário. Os feriados do Norvo continuam aparecendo.`;
}

export function ImportedHolidaysBanner({ spaces, reloadKey, onNotice }: ImportedHolidaysBannerProps) {
  const [found, setFound] = useState<HolidayImport[]>([]);
  const [removing, setRemoving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const spacesKey = spaces.map((s) => `${s.workspaceId}:${s.calendarId}`).join("|");

  useEffect(() => {
    let current = true;
    importedHolidayCalendars(spaces).then((list) => {
      if (!current) return;
      setFound(list);
      setError(null);
    });
    return () => {
      current = false;
    };
    // The spaces are read through their key: a new array with the same spaces reads nothing again.
  }, [spacesKey, reloadKey]);

  if (found.length === 0) return null;
  const names = [...new Set(found.map((f) => f.item.sourceName))].map((n) => `"${n}"`).join(", ");
  const total = found.reduce((sum, f) => sum + Number(f.item.activeCount), 0);

  async function takeOut() {
    setRemoving(true);
    setError(null);
    let removed = 0;
    try {
      for (const { workspaceId, item } of found) {
        removed += Number(await invokeCommand<number>("db_remove_calendar_import", { workspaceId, importId: item.id })) || 0;
      }
      setFound([]);
      sendAppEvent(AppEvents.calendarEventsChanged);
      onNotice(removedHolidaysNotice(removed));
    } catch (e) {
      // What was taken out before the failure is gone: the views show that.
      if (removed > 0) sendAppEvent(AppEvents.calendarEventsChanged);
      setError(errorMessageOr(e, "Não foi possível tirar os feriados importados."));
    } finally {
      setRemoving(false);
    }
  }

  return (
    <div className="cal-banner" role="region" aria-label="Feriados importados">
      <p>
        {`A agenda ${names} foi importada como eventos (${groupedNumber(total)}). Ela repete os feriados que o Norvo já mostra, e os eventos dela podem ser arrastados por engano.`}
      </p>
      <button type="button" className="btn btn-small" disabled={removing} onClick={() => void takeOut()}>
        {removing ? "Tirando…" : "Tirar do calendário"}
      </button>
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
