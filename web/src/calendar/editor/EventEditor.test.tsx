import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAppStore, useAppStore } from "../../store/appStore";
import { occurrencesOf, SP, timedEvent } from "../calendarFixtures";
import { installFakeShell, reject, type FakeShell } from "../../testing/fakeShell";
import { EventEditor, type EditorOutcome, type EventEditorProps } from "./EventEditor";
import { HolidayCalendar } from "../dates/holidays";
import type { AreaOccurrence, CalendarDto, EventDto } from "../types";

const calendar: CalendarDto = { id: "cal-w1", workspaceId: "w1", name: "Calendário", color: null, timezoneId: SP, defaultHolidayPolicy: "IGNORE", syncRevision: 1 };
const series = (extra: Partial<EventDto> = {}) =>
  timedEvent("s", "Mesa de quinta", "2026-11-05T20:00:00", "2026-11-05T23:00:00", { rrule: "FREQ=WEEKLY;BYDAY=TH", syncRevision: 4, noteLinks: [], ...extra });
const occurrenceOn = (event: EventDto, date: string) =>
  occurrencesOf([event], "2026-11-01", "2026-12-31").find((o) => (o.startLocal ?? o.startDate ?? "").startsWith(date)) as AreaOccurrence;

let shell: FakeShell;
let closed: EditorOutcome[];

beforeEach(() => {
  resetAppStore();
  closed = [];
  shell = installFakeShell()
    .on("account_devices", () => reject({ code: "VALIDATION_ERROR", message: "Comando indisponível nesta versão: account_devices" }))
    .on("db_get_event_reminders", () => [])
    .on("db_create_event", ({ fields }) => ({ ...series(), id: "novo", ...(fields as object) }))
    .on("db_set_event_reminders", ({ minutes }) => minutes)
    .on("db_set_event_override", () => ({}))
    .on("db_delete_event_override", () => null)
    .on("db_update_event", () => ({ event: series(), removedOverrides: 0 }));
});
afterEach(() => {
  cleanup();
  shell.uninstall();
});

function open(target: EventEditorProps["target"], extra: Partial<EventEditorProps> = {}) {
  render(
    <EventEditor
      workspaceId="w1"
      calendar={calendar}
      spaceName="Mesa de Quinta"
      viewerZone={SP}
      holidays={HolidayCalendar.computedOnly()}
      target={target}
      onClose={(o) => closed.push(o)}
      {...extra}
    />,
  );
  render(<button type="button" data-testid="burst" onClick={() => burstChanges?.()} />);
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
// The person's changes in one burst, handled before the page draws again: run
// inside one event of the page, none of them is drawn until all have run, so
// each handler sees the form as drawn before the burst.
let burstChanges: (() => void) | null = null;
function burst(changes: () => void) {
  burstChanges = changes;
  try {
    fireEvent.click(screen.getByTestId("burst"));
  } finally {
    burstChanges = null;
  }
}
const addReminder = (value: string) => fireEvent.change(screen.getByRole("combobox", { name: "Adicionar aviso" }), { target: { value } });

describe("EventEditor", () => {
  it("creates a weekly event with its reminder, dropping an all-day choice left from before", async () => {
    open({ kind: "create", date: "2026-11-05" });
    expect(screen.getByRole("heading", { name: "Novo evento" })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByLabelText("Título"));
    fireEvent.click(screen.getByRole("button", { name: "Criar evento" }));
    expect(screen.getByRole("alert").textContent).toBe("Dê um título ao evento.");
    expect(shell.callsOf("db_create_event")).toEqual([]);

    type("Título", "Mesa de quinta");
    type("Repetir", "weekly");
    expect(within(screen.getByRole("list", { name: "Próximas datas" })).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "qui 5 de nov",
      "qui 12 de nov",
      "qui 19 de nov",
      "qui 26 de nov",
      "qui 3 de dez",
      "qui 10 de dez",
    ]);
    fireEvent.click(screen.getByLabelText("Dia inteiro"));
    addReminder("-540");
    fireEvent.click(screen.getByLabelText("Dia inteiro"));
    addReminder("60");
    fireEvent.click(screen.getByRole("button", { name: "Criar evento" }));
    await waitFor(() => expect(closed).toEqual([{ saved: true, notice: null }]));
    const [{ fields }] = shell.callsOf("db_create_event") as { fields: Record<string, unknown> }[];
    expect(fields).toMatchObject({ title: "Mesa de quinta", rrule: "FREQ=WEEKLY;BYDAY=TH", timing: { startLocal: "2026-11-05T19:00:00", endLocal: "2026-11-05T20:00:00" } });
    expect(shell.callsOf("db_set_event_reminders")).toEqual([{ workspaceId: "w1", eventId: "novo", minutes: [60] }]);
  });

  it("says when the event was created but its reminder was not, and names another space", async () => {
    shell.on("db_set_event_reminders", () => reject({ code: "STORAGE_ERROR", message: "" }));
    const other = { ...calendar, id: "cal-w2", workspaceId: "w2" };
    open(
      { kind: "create", date: "2026-11-05", time: "23:30", title: "Sessão extra" },
      {
        spaces: [
          { workspaceId: "w1", name: "Mesa de Quinta", calendar, color: null },
          { workspaceId: "w2", name: "Clube dos Dados", calendar: other, color: "#4fb36b" },
        ],
      },
    );
    expect((screen.getByLabelText("Hora de fim") as HTMLInputElement).value).toBe("23:59");
    addReminder("30");
    fireEvent.click(screen.getByRole("button", { name: "Criar evento" }));
    await waitFor(() => expect(closed).toEqual([{ saved: true, notice: "O evento foi criado, mas o aviso não foi gravado: tente de novo pelo evento." }]));

    cleanup();
    closed = [];
    shell.on("db_set_event_reminders", ({ minutes }) => minutes);
    open({ kind: "create", date: "2026-11-05", title: "Sessão extra" }, {
      spaces: [
        { workspaceId: "w1", name: "Mesa de Quinta", calendar, color: null },
        { workspaceId: "w2", name: "Clube dos Dados", calendar: other, color: "#4fb36b" },
      ],
    });
    type("Espaço", "w2");
    fireEvent.click(screen.getByRole("button", { name: "Criar evento" }));
    await waitFor(() => expect(closed).toEqual([{ saved: true, notice: "Evento criado no espaço Clube dos Dados." }]));
    expect(shell.callsOf("db_create_event").at(-1)).toMatchObject({ workspaceId: "w2", calendarId: "cal-w2" });
  });

  it("asks where a series change applies; Voltar and Escape return to the form; a failure stays open", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("db_set_event_override", () => reject({ code: "CONFLICT", message: "Evento foi alterado em outro lugar. Abra de novo para ver a versão atual." }));
    open({ kind: "edit", occurrence: occurrenceOn(series(), "2026-11-19") });
    expect(screen.getByText("Quinta-feira, 19 de novembro de 2026 · Toda semana (quinta-feira)")).toBeTruthy();
    type("Título", "Mesa especial");
    fireEvent.click(screen.getByRole("button", { name: "Salvar" }));
    expect(screen.getByText("Esta é uma série. Onde aplicar a mudança?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Voltar" }));
    expect((screen.getByLabelText("Título") as HTMLInputElement).value).toBe("Mesa especial");
    fireEvent.click(screen.getByRole("button", { name: "Salvar" }));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(screen.queryByText("Esta é uma série. Onde aplicar a mudança?")).toBeNull();
    expect(closed).toEqual([]);

    fireEvent.click(screen.getByLabelText("Dia inteiro"));
    fireEvent.click(screen.getByRole("button", { name: "Salvar" }));
    expect((screen.getByRole("button", { name: /^Só esta/ }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Voltar" }));
    fireEvent.click(screen.getByLabelText("Dia inteiro"));
    fireEvent.click(screen.getByRole("button", { name: "Salvar" }));
    fireEvent.click(screen.getByRole("button", { name: "Só esta" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Evento foi alterado em outro lugar. Abra de novo para ver a versão atual.");
    expect(screen.getByRole("button", { name: "Salvar" })).toBeTruthy();
    expect(closed).toEqual([]);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(closed).toEqual([{ saved: false }]);
    vi.mocked(console.error).mockRestore();
  });

  it("undoes a changed date and restores a cancelled one", async () => {
    const changed = series({ overrides: [{ originalStart: "2026-11-12T20:00:00", overrideType: "MODIFIED", startLocal: "2026-11-12T20:00:00", endLocal: "2026-11-12T23:00:00", startUtc: "2026-11-12T23:00:00Z", endUtc: "2026-11-13T02:00:00Z", title: "Mesa renomeada" }] });
    open({ kind: "edit", occurrence: occurrenceOn(changed, "2026-11-12") });
    expect((screen.getByLabelText("Título") as HTMLInputElement).value).toBe("Mesa renomeada");
    fireEvent.click(screen.getByRole("button", { name: "Desfazer mudança nesta ocorrência" }));
    await waitFor(() => expect(closed).toEqual([{ saved: true, notice: "A ocorrência voltou a seguir a série." }]));
    expect(shell.callsOf("db_delete_event_override")).toEqual([{ workspaceId: "w1", eventId: "s", originalStart: "2026-11-12T20:00:00" }]);

    cleanup();
    const cancelled = series({ overrides: [{ originalStart: "2026-11-12T20:00:00", overrideType: "CANCELLED" }] });
    open({ kind: "edit", occurrence: occurrenceOn(cancelled, "2026-11-12") });
    expect(screen.getByText("Ocorrência cancelada.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Restaurar esta ocorrência" })).toBeTruthy();
  });

  it("deletes by scope after asking", async () => {
    shell.on("db_split_event_series", () => ({ previous: series(), created: null, removedOverrides: 0 }));
    open({ kind: "edit", occurrence: occurrenceOn(series(), "2026-11-19") });
    fireEvent.click(screen.getByRole("button", { name: "Apagar" }));
    expect(screen.getByText("Esta é uma série. O que apagar?")).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(expect.arrayContaining(["Só esta ocorrência", "Esta e as próximas", "Toda a série", "Voltar"]));
    fireEvent.click(screen.getByRole("button", { name: "Esta e as próximas" }));
    await waitFor(() => expect(closed).toEqual([{ saved: true, notice: "A série termina antes desta ocorrência." }]));
  });

  it("read-only: shows the reason and the values, keeps only the reminders", async () => {
    open({ kind: "edit", occurrence: occurrenceOn(series(), "2026-11-19") }, { readOnlyReason: "Neste espaço, só quem administra muda e apaga eventos." });
    expect(screen.getByText("Neste espaço, só quem administra muda e apaga eventos. Os seus avisos deste evento você escolhe abaixo.")).toBeTruthy();
    expect((screen.getByLabelText("Título") as HTMLInputElement).disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Salvar" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Apagar" })).toBeNull();
    expect((screen.getByRole("button", { name: "Ligar uma nota" }) as HTMLButtonElement).disabled).toBe(true);
    addReminder("60");
    await waitFor(() => expect(shell.callsOf("db_set_event_reminders")).toEqual([{ workspaceId: "w1", eventId: "s", minutes: [60] }]));
  });

  it("links a note with a role, unlinks it, and opens a linked note in the notes area", async () => {
    const withLink = series({ noteLinks: [{ noteId: "n0", noteTitle: "Mapa antigo", noteIsTrashed: true, relationType: "REFERENCE" }] });
    let current = withLink;
    shell
      .on("db_list_notes", () => [
        { id: "n0", title: "Mapa antigo" },
        { id: "n1", title: "Ata da sessão 12" },
        { id: "n2", title: "Lista de compras" },
      ])
      .on("db_link_note_event", ({ noteId, relationType }) => {
        current = { ...current, noteLinks: [...(current.noteLinks ?? []), { noteId: noteId as string, noteTitle: "Ata da sessão 12", noteIsTrashed: false, relationType: relationType as string }] };
        return current;
      })
      .on("db_unlink_note_event", () => reject({ code: "VALIDATION_ERROR", message: "" }));
    open({ kind: "edit", occurrence: occurrenceOn(withLink, "2026-11-19") });
    expect(screen.getByRole("button", { name: "Mapa antigo (na lixeira)" }).title).toBe("Abrir a nota");
    fireEvent.click(screen.getByRole("button", { name: "Ligar uma nota" }));
    type("Papel da nota", "SUMMARY");
    type("Procurar nota", "  ATA ");
    const found = await screen.findByRole("list", { name: "Notas para ligar" });
    fireEvent.click(within(found).getByRole("button", { name: "Ata da sessão 12" }));
    await screen.findByRole("button", { name: "Desligar Ata da sessão 12 (Ata / resumo)" });
    expect(shell.callsOf("db_link_note_event")).toEqual([{ workspaceId: "w1", eventId: "s", noteId: "n1", relationType: "SUMMARY" }]);

    fireEvent.click(screen.getByRole("button", { name: "Desligar Mapa antigo (Referência)" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Não foi possível mudar as notas ligadas.");

    useAppStore.setState({ activeWorkspaceId: "w1", activeArea: "calendar" });
    fireEvent.click(screen.getByRole("button", { name: "Mapa antigo (na lixeira)" }));
    expect(useAppStore.getState()).toMatchObject({ activeArea: "notes", activeSection: "trash", activeNoteId: "n0" });
    expect(closed).toEqual([{ saved: true, notice: null }]);
  });

  it("keeps a session record slot for an existing occurrence", () => {
    const slot = vi.fn(() => <p>Registro da sessão</p>);
    open({ kind: "edit", occurrence: occurrenceOn(series(), "2026-11-19") }, { renderSessionRecord: slot });
    expect(screen.getByText("Registro da sessão")).toBeTruthy();
    expect(slot).toHaveBeenCalledWith(expect.objectContaining({ workspaceId: "w1", readOnly: false }));
  });
});

describe("changes made faster than the page draws", () => {
  it("a new event keeps every value set before a redraw, and Criar evento sends them all", async () => {
    open({ kind: "create", date: "2026-11-05" });
    const create = screen.getByRole("button", { name: "Criar evento" });
    burst(() => {
      type("Título", "Mesa de quinta");
      type("Repetir", "weekly");
      addReminder("60");
      addReminder("1440");
      type("Hora de início", "20:00");
      type("Local", "Loja de jogos");
      fireEvent.click(create);
      // A second press before the first is drawn as saving sends nothing more.
      fireEvent.click(create);
    });
    await waitFor(() => expect(closed).toEqual([{ saved: true, notice: null }]));
    const calls = shell.callsOf("db_create_event") as { fields: Record<string, unknown> }[];
    expect(calls).toHaveLength(1);
    expect(calls[0].fields).toMatchObject({
      title: "Mesa de quinta",
      location: "Loja de jogos",
      rrule: "FREQ=WEEKLY;BYDAY=TH",
      timing: { startLocal: "2026-11-05T20:00:00", endLocal: "2026-11-05T21:00:00" },
    });
    expect(shell.callsOf("db_set_event_reminders")).toEqual([{ workspaceId: "w1", eventId: "novo", minutes: [1440, 60] }]);
  });

  it.each([
    ["Só esta", "db_set_event_override"],
    ["Esta e as próximas", "db_split_event_series"],
  ])("a date of a series keeps its new title, start and place through %s", async (choice, command) => {
    shell.on("db_split_event_series", ({ payload }) => ({ previous: series(), created: { ...series(), id: "nova", ...(payload as { fields: object }).fields } }));
    open({ kind: "edit", occurrence: occurrenceOn(series(), "2026-11-19") });
    burst(() => {
      type("Título", "Mesa especial");
      type("Hora de início", "20:30");
      type("Local", "Casa da Júlia");
      fireEvent.click(screen.getByRole("button", { name: "Salvar" }));
    });
    fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${choice}`) }));
    await waitFor(() => expect(closed).toHaveLength(1));
    const [sent] = shell.callsOf(command) as Record<string, unknown>[];
    const values = command === "db_split_event_series" ? (sent.payload as { fields: unknown }).fields : sent.payload;
    expect(values).toMatchObject({ title: "Mesa especial", location: "Casa da Júlia" });
    expect(JSON.stringify(values)).toContain("2026-11-19T20:30:00");
  });

  it("a custom rule keeps every weekday toggled before a redraw", async () => {
    open({ kind: "create", date: "2026-11-05", title: "Mesa" });
    type("Repetir", "custom");
    burst(() => {
      fireEvent.click(screen.getByRole("button", { name: "segunda-feira" }));
      fireEvent.click(screen.getByRole("button", { name: "sábado" }));
      fireEvent.click(screen.getByRole("button", { name: "Criar evento" }));
    });
    await waitFor(() => expect(closed).toHaveLength(1));
    const [{ fields }] = shell.callsOf("db_create_event") as { fields: Record<string, unknown> }[];
    // The custom rule starts monthly, on the first Thursday.
    expect(fields.rrule).toBe("FREQ=MONTHLY;BYDAY=1MO,1TH,1SA");
  });

  it("two reminders of a date chosen before a redraw are both stored, whatever answer comes first", async () => {
    // The first list's answer comes after the second was sent: it must not put the second choice away.
    let answerFirst: () => void = () => {};
    let stored: number[] = [];
    shell
      .on("db_get_event_reminders", () => stored)
      .on("db_set_event_reminders", ({ minutes }) =>
        (minutes as number[]).length === 1 ? new Promise((resolve) => (answerFirst = () => resolve(minutes))) : (stored = minutes as number[]),
      );
    open({ kind: "edit", occurrence: occurrenceOn(series(), "2026-11-19") });
    await waitFor(() => expect(shell.callsOf("db_get_event_reminders")).toHaveLength(1));
    burst(() => {
      addReminder("60");
      addReminder("1440");
    });
    await waitFor(() => expect(shell.callsOf("db_set_event_reminders").map((c) => c.minutes)).toEqual([[60], [1440, 60]]));
    answerFirst();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const shown = () => within(screen.getByRole("list", { name: "Seus avisos" })).getAllByRole("listitem").map((li) => li.textContent);
    await waitFor(() => expect(shown()).toEqual(["1 dia antes", "1 hora antes"]));
  });
});
