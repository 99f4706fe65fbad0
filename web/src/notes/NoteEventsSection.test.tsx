import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { resetAppStore, useAppStore } from "../store/appStore";
import { SP, timedEvent } from "../calendar/calendarFixtures";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { NoteEventsSection } from "./NoteEventsSection";

let shell: FakeShell | null = null;
beforeEach(() => {
  resetAppStore();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2026-11-10T15:00:00Z"));
});
afterEach(() => {
  cleanup();
  shell?.uninstall();
  shell = null;
  vi.useRealTimers();
});

describe("the note inspector's events", () => {
  it("lists each linked event with its next date, and opens that date in the calendar", async () => {
    const weekly = timedEvent("s", "Mesa de quinta", "2026-11-05T20:00:00", "2026-11-05T23:00:00", { rrule: "FREQ=WEEKLY;BYDAY=TH" });
    // Under way since last night: it reads with today's date.
    const night = timedEvent("m", "Maratona", "2026-11-02T20:00:00", "2026-11-03T18:00:00", { rrule: "FREQ=WEEKLY;BYDAY=MO" });
    shell = installFakeShell()
      .on("db_list_note_events", () => [
        { relationType: "SUMMARY", event: weekly },
        { relationType: "SUMMARY", event: night },
      ])
      .on("calendar_get_preferences", () => ({ timezoneId: SP, hiddenSpaceIds: [], personalSpaceId: null }));
    const flushed = vi.fn();
    const off = onAppEvent(AppEvents.flushSave, flushed);
    render(<NoteEventsSection workspaceId="w1" noteId="n1" />);
    const list = await screen.findByRole("list", { name: "Eventos ligados" });
    const [row, running] = within(list).getAllByRole("button");
    expect(row.textContent).toBe("Mesa de quintaAta / resumo · Próxima: qui 12 de nov, 20:00");
    expect(running.textContent).toBe("MaratonaAta / resumo · Próxima: ter 10 de nov, até 18:00");
    fireEvent.click(row);
    expect(flushed).toHaveBeenCalled();
    expect(useAppStore.getState()).toMatchObject({ activeArea: "calendar", pendingCalendarFocus: { eventId: "s", date: "2026-11-12" } });
    expect(shell.callsOf("db_list_note_events")).toEqual([{ workspaceId: "w1", noteId: "n1" }]);
    off();
  });

  it.each([
    [() => [], "Nenhum evento ligado a esta nota. Ligue pelo evento, no Calendário."],
    [() => reject({ code: "STORAGE_ERROR", message: "" }), "Não foi possível ler os eventos ligados."],
  ])("shows the empty or failed reading", async (answer, text) => {
    shell = installFakeShell().on("db_list_note_events", answer).on("calendar_get_preferences", () => ({ timezoneId: SP, hiddenSpaceIds: [], personalSpaceId: null }));
    render(<NoteEventsSection workspaceId="w1" noteId="n1" />);
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("is absent outside the desktop shell", () => {
    render(<NoteEventsSection workspaceId="w1" noteId="n1" />);
    expect(screen.queryByText("Eventos")).toBeNull();
  });
});
