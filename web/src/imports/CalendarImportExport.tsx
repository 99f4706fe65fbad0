// The calendar area's "Importar" and "Exportar": the import dialog for the
// active space's calendar, and the export of that calendar as one .ics file.
// The area owns the notice and error lines; these hand it their texts.
import { useRef, useState } from "react";
import { errorMessageOr } from "../bridge/errors";
import { exportNotice, exportSpaceCalendar } from "./calendarExport";
import { CalendarImportDialog } from "./CalendarImportDialog";
import type { CalendarExportButtonProps, CalendarImportButtonProps } from "../calendar/importsPart";

export type { CalendarExportButtonProps, CalendarImportButtonProps };

export function CalendarImportButton({ workspaceId, workspaceName, calendar, onChanged }: CalendarImportButtonProps) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        className="btn btn-secondary btn-small"
        title="Trazer eventos do Google Agenda, do Outlook ou de outro calendário"
        disabled={!calendar || !workspaceId}
        onClick={() => setOpen(true)}
      >
        Importar
      </button>
      {open && calendar && workspaceId ? (
        <CalendarImportDialog
          workspaceId={workspaceId}
          workspaceName={workspaceName}
          calendar={calendar}
          onClose={() => setOpen(false)}
          onChanged={onChanged}
        />
      ) : null}
    </>
  );
}

export function CalendarExportButton({ workspaceId, spaceName, calendar, onNotice, onError }: CalendarExportButtonProps) {
  const [running, setRunning] = useState(false);
  const runningRef = useRef(false);

  async function run() {
    if (!calendar || !workspaceId || runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    onError(null);
    try {
      const { path, exported, skipped } = await exportSpaceCalendar(workspaceId, calendar, spaceName);
      if (path !== null) onNotice(exportNotice(path, exported, skipped));
    } catch (error) {
      onError(errorMessageOr(error, "Não foi possível exportar o calendário."));
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  }

  return (
    <button
      type="button"
      className="btn btn-secondary btn-small"
      title="Salvar o calendário deste espaço num arquivo .ics, que abre no Google Agenda, no Outlook e no iPhone"
      disabled={!calendar || !workspaceId || running}
      onClick={() => void run()}
    >
      {running ? "Exportando…" : "Exportar"}
    </button>
  );
}
