import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EventDto } from "../calendar/types";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { SessionRecordSection, occurrenceHasBegun } from "./SessionRecordSection";
import type { SessionRecordDto } from "./sessions";

const event: EventDto = {
  id: "e1",
  title: "Ravenloft",
  isAllDay: false,
  timezoneId: "America/Sao_Paulo",
  startLocal: "2026-11-06T20:00:00",
  endLocal: "2026-11-06T23:00:00",
  startUtc: "2026-11-06T23:00:00Z",
  endUtc: "2026-11-07T02:00:00Z",
  rrule: "FREQ=WEEKLY",
  sessionRecords: [],
};
const occurrence = {
  occurrenceId: "2026-11-13T20:00:00",
  isAllDay: false,
  startDate: null,
  startLocal: "2026-11-13T20:00:00",
  startUtc: "2026-11-13T23:00:00Z",
};
const AFTER = Date.parse("2026-11-14T01:00:00Z");
const BEFORE = Date.parse("2026-11-13T22:59:00Z");

const stored = (patch: Partial<SessionRecordDto>): SessionRecordDto => ({
  id: "r1",
  eventId: "e1",
  originalStart: occurrence.occurrenceId,
  outcome: "HELD",
  sessionDate: "2026-11-13",
  absences: [],
  attendance: "NONE",
  notes: "",
  makeupOf: "",
  extras: [],
  recordedByName: "Ícaro",
  ...patch,
});

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell()
    .on("db_can_record_sessions", () => true)
    .on("sync_members", () => reject({ code: "VALIDATION_ERROR", message: "Entre na sua conta primeiro." }));
});
afterEach(() => {
  cleanup();
  shell.uninstall();
});

describe("occurrenceHasBegun", () => {
  it.each([
    [occurrence, BEFORE, false],
    [occurrence, Date.parse("2026-11-13T23:00:00Z"), true],
    [{ ...occurrence, isAllDay: true, startDate: "2999-01-01" }, AFTER, false],
    [{ ...occurrence, isAllDay: true, startDate: "2000-01-01" }, AFTER, true],
  ])("%#", (o, now, begun) => {
    expect(occurrenceHasBegun(o, now)).toBe(begun);
  });
});

// The editor keeps the event the section hands back.
function Editor(props: { initial: EventDto; onEventChange(e: EventDto): void; now: number }) {
  const [current, setCurrent] = useState(props.initial);
  return (
    <SessionRecordSection
      spaceId="w1"
      event={current}
      occurrence={occurrence}
      now={props.now}
      onEventChange={(e) => {
        setCurrent(e);
        props.onEventChange(e);
      }}
    />
  );
}

describe("session record section", () => {
  it("records a begun occurrence with a typed absence and hands the event back", async () => {
    shell.on("db_set_session_record", ({ payload }) => stored({ ...(payload as object), recordedByName: "Ícaro" }));
    const onEventChange = vi.fn();
    const other = stored({ id: "r0", originalStart: "2026-11-06T20:00:00" });
    render(<Editor initial={{ ...event, sessionRecords: [other] }} onEventChange={onEventChange} now={AFTER} />);
    const record = await screen.findByRole("button", { name: "Registrar a sessão" });
    expect((screen.getByLabelText("Quando a sessão foi realizada?") as HTMLInputElement).value).toBe("2026-11-13");
    fireEvent.click(record);
    expect(screen.getByRole("alert").textContent).toBe("Escolha se a sessão foi realizada: Sim ou Não.");
    fireEvent.click(screen.getByRole("radio", { name: "Sim" }));
    fireEvent.click(screen.getByRole("button", { name: "Registrar a sessão" }));
    expect(screen.getByRole("alert").textContent).toBe("Diga se houve faltas.");
    fireEvent.click(screen.getByRole("radio", { name: "Sim, houve" }));
    fireEvent.click(screen.getByRole("button", { name: "Registrar a sessão" }));
    expect(screen.getByRole("alert").textContent).toBe('Marque quem faltou, ou escolha "Nenhuma falta".');
    const name = screen.getByLabelText("Nome de quem faltou") as HTMLInputElement;
    expect(name.placeholder).toBe("Nome ou telefone de quem faltou");
    fireEvent.change(name, { target: { value: " Carla Albuquerque de Souza " } });
    fireEvent.keyDown(name, { key: "Enter" });
    fireEvent.change(name, { target: { value: "carla albuquerque de souza" } });
    fireEvent.click(screen.getByRole("button", { name: "Pôr" }));
    expect(screen.getAllByRole("button", { name: /^Tirar / }).map((b) => b.getAttribute("aria-label"))).toEqual(["Tirar Carla Albuquerque de Souza"]);
    fireEvent.click(screen.getByRole("button", { name: "Registrar a sessão" }));
    await screen.findByText("Faltou: Carla Albuquerque de Souza.");
    expect(shell.callsOf("db_set_session_record")).toEqual([
      {
        workspaceId: "w1",
        eventId: "e1",
        payload: {
          originalStart: "2026-11-13T20:00:00",
          outcome: "HELD",
          sessionDate: "2026-11-13",
          absences: [{ accountId: null, name: "Carla Albuquerque de Souza" }],
          attendance: "ABSENCES",
          notes: "",
          makeupOf: "",
          extras: [],
        },
      },
    ]);
    const handed = onEventChange.mock.calls[0][0] as EventDto;
    expect((handed.sessionRecords as SessionRecordDto[]).map((r) => r.originalStart)).toEqual(["2026-11-06T20:00:00", "2026-11-13T20:00:00"]);
    expect(screen.getByText("Registrado por Ícaro.")).toBeTruthy();
  });

  it("keeps every answer given before the page draws again, and sends them all", async () => {
    shell.on("db_set_session_record", ({ payload }) => stored(payload as Partial<SessionRecordDto>));
    // One event of the page runs the person's answers: none is drawn until all have run.
    let answers: (() => void) | null = null;
    render(
      <>
        <Editor initial={event} onEventChange={() => {}} now={AFTER} />
        <button type="button" data-testid="burst" onClick={() => answers?.()} />
      </>,
    );
    await screen.findByRole("button", { name: "Registrar a sessão" });
    answers = () => {
      fireEvent.click(screen.getByRole("radio", { name: "Sim" }));
      fireEvent.click(screen.getByRole("checkbox", { name: "Sessão Extra" }));
      fireEvent.click(screen.getByRole("checkbox", { name: "Sessão Dupla" }));
      fireEvent.click(screen.getByRole("radio", { name: "Nenhuma falta" }));
      fireEvent.change(screen.getByLabelText("Informações adicionais"), { target: { value: "Mesa cheia." } });
      fireEvent.click(screen.getByRole("button", { name: "Registrar a sessão" }));
    };
    fireEvent.click(screen.getByTestId("burst"));
    await screen.findByText("Registrado por Ícaro.");
    expect(shell.callsOf("db_set_session_record").map((c) => c.payload)).toEqual([
      {
        originalStart: "2026-11-13T20:00:00",
        outcome: "HELD",
        sessionDate: "2026-11-13",
        absences: [],
        attendance: "NONE",
        notes: "Mesa cheia.",
        makeupOf: "",
        extras: ["EXTRA", "DOUBLE"],
      },
    ]);
  });

  it("shows nothing before the occurrence begins, or to someone who may not record", async () => {
    const { unmount } = render(<SessionRecordSection spaceId="w1" event={event} occurrence={occurrence} onEventChange={() => {}} now={BEFORE} />);
    await waitFor(() => expect(shell.callsOf("db_can_record_sessions")).toHaveLength(1));
    expect(screen.queryByRole("region", { name: "Registro da sessão" })).toBeNull();
    unmount();
    shell.on("db_can_record_sessions", () => reject({ code: "STORAGE_ERROR", message: "x" }));
    render(<SessionRecordSection spaceId="w1" event={event} occurrence={occurrence} onEventChange={() => {}} now={AFTER} />);
    await waitFor(() => expect(shell.callsOf("db_can_record_sessions")).toHaveLength(2));
    expect(screen.queryByRole("region", { name: "Registro da sessão" })).toBeNull();
  });

  it("shows an older record read as held with its make-up, offers members, and edits or removes it", async () => {
    shell.on("sync_members", () => [
      { accountId: "a1", displayName: "Ana", username: "ana" },
      { accountId: "a2", displayName: "", username: "bia" },
    ]);
    shell.on("db_delete_session_record", () => null);
    const old = stored({ outcome: "MAKEUP", makeupOf: "2026-10-30", attendance: "ABSENCES", absences: [{ accountId: "a1", name: "Ana" }, { accountId: "zz", name: "Zé" }], notes: " Cena curta\nfim " });
    const onEventChange = vi.fn();
    render(<Editor initial={{ ...event, sessionRecords: [old] }} onEventChange={onEventChange} now={AFTER} />);
    expect(await screen.findByText("Adendos: Reposição de 30/10/2026.")).toBeTruthy();
    expect(screen.getByText("Faltou: Ana, Zé.")).toBeTruthy();
    fireEvent.click(await screen.findByRole("button", { name: "Mudar o registro" }));
    expect((screen.getByRole("checkbox", { name: "Reposição" }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByLabelText("De qual dia é a sessão reposta?") as HTMLInputElement).value).toBe("2026-10-30");
    await screen.findByRole("checkbox", { name: "bia" });
    expect((screen.getByRole("checkbox", { name: "Ana" }) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByRole("button", { name: "Tirar Zé" })).toBeTruthy();
    expect((screen.getByLabelText("Nome de quem faltou") as HTMLInputElement).placeholder).toBe("Outro nome ou telefone (quem não está no espaço)");
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    fireEvent.click(screen.getByRole("button", { name: "Tirar o registro" }));
    await waitFor(() => expect(onEventChange).toHaveBeenCalled());
    expect(shell.callsOf("db_delete_session_record")).toEqual([{ workspaceId: "w1", eventId: "e1", originalStart: "2026-11-13T20:00:00" }]);
    expect((onEventChange.mock.calls[0][0] as EventDto).sessionRecords).toEqual([]);
  });

  it("keeps the answers and says why when the native side refuses", async () => {
    shell.on("db_set_session_record", () => reject({ code: "VALIDATION_ERROR", message: "Só quem administra o espaço registra a sessão." }));
    render(<SessionRecordSection spaceId="w1" event={event} occurrence={occurrence} onEventChange={() => {}} now={AFTER} />);
    fireEvent.click(await screen.findByRole("radio", { name: "Não" }));
    fireEvent.change(screen.getByLabelText("Informações adicionais"), { target: { value: "Choveu" } });
    fireEvent.click(screen.getByRole("button", { name: "Registrar a sessão" }));
    await screen.findByText("Só quem administra o espaço registra a sessão.");
    expect((screen.getByLabelText("Informações adicionais") as HTMLTextAreaElement).value).toBe("Choveu");
    expect(shell.callsOf("db_set_session_record")[0].payload).toMatchObject({ outcome: "NOT_HELD", attendance: "", notes: "Choveu" });
  });
});
