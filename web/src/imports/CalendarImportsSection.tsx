// Settings: the imports made into the active space's calendar, each of which
// can be taken out again, and the way into the import dialog.
import { useCallback, useEffect, useState } from "react";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { errorMessageOr, invokeCommand } from "../bridge/errors";
import { useAppStore } from "../store/appStore";
import { CalendarImportDialog } from "./CalendarImportDialog";
import type { EventImportDto } from "./importSources";
import { countWith, groupedNumber, wordFor } from "./importTexts";
import { deviceTimeZone } from "../calendar/dates/time";
import type { CalendarDto } from "../calendar/types";
import "./calendarImport.css";

const shortDateTime = new Intl.DateTimeFormat("pt-BR", { dateStyle: "short", timeStyle: "short" });

function createdText(createdAt: string): string {
  const ms = Date.parse(createdAt);
  return Number.isFinite(ms) ? shortDateTime.format(new Date(ms)) : createdAt;
}

export function CalendarImportsSection() {
  const workspaceId = useAppStore((s) => s.activeWorkspaceId);
  const spaceName = useAppStore((s) => s.workspaces.find((w) => w.id === s.activeWorkspaceId)?.name ?? "");
  const [calendar, setCalendar] = useState<CalendarDto | null>(null);
  const [imports, setImports] = useState<EventImportDto[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [working, setWorking] = useState<string | null>(null);
  const [reloads, setReloads] = useState(0);

  useEffect(() => {
    if (!workspaceId) return;
    let current = true;
    (async () => {
      try {
        const cal = await invokeCommand<CalendarDto>("db_get_workspace_calendar", { workspaceId, defaultTimezoneId: deviceTimeZone() });
        if (!current) return;
        setCalendar(cal);
        const list = await invokeCommand<EventImportDto[]>("db_list_calendar_imports", { workspaceId, calendarId: cal.id });
        if (current) setImports(Array.isArray(list) ? list : []);
      } catch (e) {
        if (current) setError(errorMessageOr(e, "Não foi possível ler as importações."));
      }
    })();
    return () => {
      current = false;
    };
  }, [workspaceId, reloads]);

  const changed = useCallback(() => {
    sendAppEvent(AppEvents.calendarEventsChanged);
    setReloads((n) => n + 1);
  }, []);

  async function undo(item: EventImportDto) {
    if (!workspaceId) return;
    setConfirming(null);
    setWorking(item.id);
    setError(null);
    setNotice(null);
    try {
      const moved = Number(await invokeCommand<number>("db_remove_calendar_import", { workspaceId, importId: item.id })) || 0;
      setNotice(`Importação de "${item.sourceName}" desfeita: ${countWith(moved, "evento foi", "eventos foram")} para a lixeira.`);
      changed();
    } catch (e) {
      setError(errorMessageOr(e, "Não foi possível desfazer a importação."));
    } finally {
      setWorking(null);
    }
  }

  return (
    <section className="calendar-settings-section" aria-labelledby="calendar-imports-title">
      <h4 id="calendar-imports-title">Trazer eventos de outro calendário</h4>
      <p>{`Traga de uma vez os eventos do Google Agenda, do Outlook ou de outro calendário para o calendário de ${spaceName}. Importar o mesmo arquivo de novo não duplica nada.`}</p>
      <button type="button" className="btn" disabled={!calendar} onClick={() => setDialogOpen(true)}>
        Importar do Google Agenda ou de outro calendário
      </button>
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
      {notice ? (
        <p className="settings-notice" role="status">
          {notice}
        </p>
      ) : null}
      {imports.length > 0 ? (
        <>
          <h5>Importações feitas</h5>
          <ul className="calendar-settings-list">
            {imports.map((item) => (
              <li key={item.id}>
                <span className="grow">
                  {`${item.sourceName} · ${groupedNumber(item.importedCount)} ${wordFor(item.importedCount, "evento", "eventos")} em ${createdText(item.createdAt)}`}
                  {item.activeCount < item.importedCount ? ` (${groupedNumber(item.activeCount)} fora da lixeira)` : ""}
                </span>
                {confirming === item.id ? (
                  <>
                    <button type="button" className="btn btn-danger btn-small" onClick={() => undo(item)}>
                      {`Mandar ${groupedNumber(item.activeCount)} para a lixeira`}
                    </button>
                    <button type="button" className="btn btn-secondary btn-small" onClick={() => setConfirming(null)}>
                      Cancelar
                    </button>
                  </>
                ) : item.activeCount > 0 ? (
                  <button
                    type="button"
                    className="btn btn-secondary btn-small"
                    disabled={working !== null}
                    onClick={() => setConfirming(item.id)}
                  >
                    Desfazer
                  </button>
                ) : null}
              </li>
            ))}
          </ul>
        </>
      ) : null}
      {dialogOpen && calendar && workspaceId ? (
        <CalendarImportDialog
          workspaceId={workspaceId}
          workspaceName={spaceName}
          calendar={calendar}
          onClose={() => setDialogOpen(false)}
          onChanged={changed}
        />
      ) : null}
    </section>
  );
}
