import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { allDayEvent, occurrencesOf, SP, timedEvent } from "../calendarFixtures";
import { datesBetween, layoutDays, monthGrid } from "./grid";
import { HolidayCalendar } from "../dates/holidays";
import { ListView } from "./ListView";
import { MonthView, slotsFor } from "./MonthView";
import { rememberSubscriptions } from "../subscriptions";
import type { AreaOccurrence, EventDto } from "../types";
import type { PollMark } from "./viewText";
import { WeekView } from "./WeekView";

// jsdom has no layout: the element "under the pointer" is whatever a test puts there.
let under: Element | null = null;
beforeEach(() => {
  under = null;
  document.elementsFromPoint = () => (under ? [under] : []);
});
afterEach(() => {
  cleanup();
  delete (document as { elementsFromPoint?: unknown }).elementsFromPoint;
  rememberSubscriptions([]);
});

const holidays = HolidayCalendar.computedOnly();
const noMarks = new Map<string, PollMark[]>();

function callbacks() {
  return { onDayClick: vi.fn(), onOccurrenceClick: vi.fn(), onPollClick: vi.fn(), onOccurrenceMove: vi.fn() };
}

function renderMonth(events: EventDto[], extra: { pollMarks?: Map<string, PollMark[]>; offered?: boolean } = {}) {
  const weeks = monthGrid("2025-03-10", 0);
  const days = weeks.flat();
  const occurrences = occurrencesOf(events, days[0], days[days.length - 1]);
  const cb = callbacks();
  const view = render(
    <MonthView
      weeks={weeks}
      month="2025-03-10"
      weekStart={0}
      dayItems={layoutDays(occurrences, days, SP)}
      today="2025-03-12"
      holidays={holidays}
      pollMarks={extra.pollMarks ?? noMarks}
      onDayClick={cb.onDayClick}
      onOccurrenceClick={cb.onOccurrenceClick}
      onPollClick={cb.onPollClick}
      onOccurrenceMove={extra.offered === false ? undefined : cb.onOccurrenceMove}
    />,
  );
  return { ...view, ...cb, occurrences };
}

const cell = (date: string) => document.querySelector(`[data-drop-day="${date}"][data-drop-kind="day"]`)!;
const column = (date: string) => document.querySelector(`[data-drop-day="${date}"][data-drop-kind="time-day"]`)!;
const item = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name},`) });

/** Presses at (0, 0), moves to (x, y) over `target`, and lets go. */
function drag(element: Element, x: number, y: number, target: Element | null, release: "up" | "escape" | "cancel" = "up") {
  under = element.closest("[data-drop-kind]");
  fireEvent.pointerDown(element, { button: 0, clientX: 0, clientY: 0 });
  under = target;
  fireEvent.pointerMove(window, { clientX: x, clientY: y });
  if (release === "escape") fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
  else if (release === "cancel") fireEvent.pointerCancel(window);
  fireEvent.pointerUp(window, { clientX: x, clientY: y });
  fireEvent.click(element);
}

describe("MonthView", () => {
  it("fits a day's entries beside its bars and poll mark, and opens the first hidden one from '+ 3 mais'", () => {
    const events = [
      allDayEvent("b1", "Feira", "2025-03-11", "2025-03-13"),
      allDayEvent("b2", "Retiro", "2025-03-12", "2025-03-14"),
      timedEvent("t1", "Almoço", "2025-03-12T12:00:00", "2025-03-12T13:00:00"),
      timedEvent("t2", "Mesa", "2025-03-12T19:00:00", "2025-03-12T22:00:00"),
      timedEvent("t3", "Ceia", "2025-03-12T22:30:00", "2025-03-12T23:00:00"),
    ];
    const marks = new Map([["2025-03-12", [{ pollId: "p", title: "Data do one-shot", time: "", kind: "deadline" as const, awaitsMe: true }]]]);
    const view = renderMonth(events, { pollMarks: marks });
    const day = within(cell("2025-03-12") as HTMLElement);
    expect(cell("2025-03-12").getAttribute("aria-label")).toBe("Quarta-feira, 12 de março de 2025, 5 eventos");
    expect(cell("2025-03-03").getAttribute("aria-label")).toBe("Segunda-feira, 3 de março de 2025, Carnaval (ponto facultativo)");
    expect(day.queryAllByRole("button", { name: /^(Almoço|Mesa|Ceia),/ })).toEqual([]);
    day.getByRole("button", { name: "Enquete: Data do one-shot, último dia para votar. Falta o seu voto" });
    fireEvent.click(day.getByRole("button", { name: "+ 3 mais" }));
    expect(view.onOccurrenceClick.mock.calls[0][0].event.id).toBe("t1");
    // One lane and no mark leave room for two of the three.
    expect(within(cell("2025-03-11") as HTMLElement).queryByText(/mais$/)).toBeNull();
  });

  it("sums up more poll marks than a day shows in one button", () => {
    const mark = (pollId: string, title: string, time: string, awaitsMe = false): PollMark => ({ pollId, title, time, kind: "option", awaitsMe });
    const view = renderMonth([], {
      pollMarks: new Map([
        ["2025-03-12", [mark("p", "Próxima sessão", "19:00"), mark("p", "Próxima sessão", "20:00", true)]],
        ["2025-03-13", [mark("p", "Próxima sessão", "19:00"), mark("q", "Qual sistema?", "")]],
        ["2025-03-14", [mark("q", "Qual sistema?", "")]],
      ]),
    });
    const one = within(cell("2025-03-12") as HTMLElement).getByRole("button", { name: "Enquete: Próxima sessão, 2 horários propostos" });
    expect([one.textContent, one.querySelector(".cal-poll-dot") !== null]).toEqual(["Próxima sessão (2 horários)", true]);
    fireEvent.click(one);
    fireEvent.click(within(cell("2025-03-13") as HTMLElement).getByRole("button", { name: "2 enquetes neste dia" }));
    fireEvent.click(within(cell("2025-03-14") as HTMLElement).getByRole("button", { name: "Enquete: Qual sistema?, data proposta" }));
    expect(view.onPollClick.mock.calls).toEqual([["p"], [null], ["q"]]);
  });

  it("draws three lanes of bars and counts a fourth overlapping one in each day it covers", () => {
    const events = ["A", "B", "C", "D"].map((t, i) => allDayEvent(`d${i}`, t, "2025-03-17", "2025-03-19"));
    const view = renderMonth(events);
    expect(document.querySelectorAll(".cal-bar")).toHaveLength(3);
    for (const date of ["2025-03-17", "2025-03-18", "2025-03-19"]) {
      expect(within(cell(date) as HTMLElement).getByRole("button", { name: "+ 1 mais" })).toBeTruthy();
    }
    expect(within(cell("2025-03-20") as HTMLElement).queryByText(/mais$/)).toBeNull();
    fireEvent.click(within(cell("2025-03-18") as HTMLElement).getByRole("button", { name: "+ 1 mais" }));
    expect(view.onOccurrenceClick.mock.calls[0][0].event.title).toBe("D");
  });

  it("moves a dragged entry by whole days; under 4 px it is a click that opens it", () => {
    const view = renderMonth([timedEvent("e", "Sessão zero", "2025-03-12T20:00:00", "2025-03-12T23:00:00")]);
    expect(item("Sessão zero").getAttribute("title")).toBe("Sessão zero\n20:00–23:00\nArraste para outro dia");

    drag(item("Sessão zero"), 2, 2, cell("2025-03-14"));
    expect(view.onOccurrenceMove).not.toHaveBeenCalled();
    expect(view.onOccurrenceClick).toHaveBeenCalledTimes(1);

    drag(item("Sessão zero"), 3, 3, cell("2025-03-14"));
    expect(view.onOccurrenceMove).toHaveBeenCalledWith(expect.objectContaining({ occurrenceId: "2025-03-12T20:00:00" }), { dayShift: 2 });
    expect(view.onOccurrenceClick).toHaveBeenCalledTimes(1);
  });

  it.each(["escape", "cancel"] as const)("ends a drag without a move on %s, and swallows its click", (release) => {
    const view = renderMonth([timedEvent("e", "Sessão zero", "2025-03-12T20:00:00", "2025-03-12T23:00:00")]);
    drag(item("Sessão zero"), 40, 0, cell("2025-03-13"), release);
    expect(view.onOccurrenceMove).not.toHaveBeenCalled();
    expect(view.onOccurrenceClick).not.toHaveBeenCalled();
  });

  it("reports nothing for a drop on no day or on the start day, and swallows the click", async () => {
    const view = renderMonth([allDayEvent("d", "Feira", "2025-03-11", "2025-03-13")]);
    const bar = document.querySelector(".cal-bar")!;
    drag(bar, 30, 30, null);
    drag(bar, 30, 30, cell("2025-03-11"));
    expect(view.onOccurrenceMove).not.toHaveBeenCalled();
    expect(view.onOccurrenceClick).not.toHaveBeenCalled();
    // The mark clears itself on the next turn: a later plain click opens it.
    await act(() => new Promise((r) => setTimeout(r, 0)));
    fireEvent.click(bar);
    expect(view.onOccurrenceClick).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Partial<EventDto>]>([
    ["a calendar subscribed by link", { importId: "imp-1" }],
    ["a cancelled event", { status: "CANCELLED" }],
    ["a cancelled date", { rrule: "FREQ=WEEKLY;BYDAY=WE", overrides: [{ originalStart: "2025-03-12T20:00:00", overrideType: "CANCELLED" }] }],
  ])("does not drag an occurrence of %s, nor offers it", (_, extra) => {
    rememberSubscriptions([{ id: "sub", workspaceId: "w", calendarId: "c", importId: "imp-1", name: "Agenda da loja", color: null }]);
    const view = renderMonth([timedEvent("e", "Sessão zero", "2025-03-12T20:00:00", "2025-03-12T23:00:00", extra)]);
    const entry = within(cell("2025-03-12") as HTMLElement).getByRole("button", { name: /^Sessão zero,/ });
    expect(entry.getAttribute("title")).not.toContain("Arraste");
    drag(entry, 40, 0, cell("2025-03-13"));
    expect(view.onOccurrenceMove).not.toHaveBeenCalled();
    expect(view.onOccurrenceClick).toHaveBeenCalledTimes(1);
  });

  it("shows fewer entries when the window is too low for three, and counts the rest", () => {
    expect([slotsFor(0), slotsFor(78), slotsFor(92), slotsFor(200)]).toEqual([3, 1, 2, 3]);
    // Six weeks of 86 px: room for two lines, or one and the "+ … mais" line.
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(6 * 86);
    renderMonth([
      timedEvent("a", "Almoço", "2025-03-12T12:00:00", "2025-03-12T13:00:00"),
      timedEvent("b", "Mesa", "2025-03-12T19:00:00", "2025-03-12T22:00:00"),
      timedEvent("c", "Café", "2025-03-13T09:00:00", "2025-03-13T10:00:00"),
      timedEvent("d", "Mesa", "2025-03-13T19:00:00", "2025-03-13T22:00:00"),
      timedEvent("e", "Ceia", "2025-03-13T22:30:00", "2025-03-13T23:00:00"),
    ]);
    expect(within(cell("2025-03-12") as HTMLElement).getAllByRole("button", { name: /^(Almoço|Mesa),/ })).toHaveLength(2);
    const busy = within(cell("2025-03-13") as HTMLElement);
    expect(busy.getAllByRole("button", { name: /^(Café|Mesa|Ceia),/ }).map((b) => b.textContent)).toEqual(["09:00Café"]);
    expect(busy.getByRole("button", { name: "+ 2 mais" })).toBeTruthy();
  });

  it("does not drag while moving is not offered", () => {
    const view = renderMonth([timedEvent("e", "Sessão zero", "2025-03-12T20:00:00", "2025-03-12T23:00:00")], { offered: false });
    expect(item("Sessão zero").getAttribute("title")).toBe("Sessão zero\n20:00–23:00");
    drag(item("Sessão zero"), 40, 0, cell("2025-03-13"));
    expect(view.onOccurrenceClick).toHaveBeenCalledTimes(1);
  });
});

function renderWeek(events: EventDto[]) {
  const days = datesBetween("2025-03-09", "2025-03-15");
  const cb = callbacks();
  render(
    <WeekView
      days={days}
      dayItems={layoutDays(occurrencesOf(events, days[0], days[6]), days, SP)}
      today="2025-03-12"
      holidays={holidays}
      pollMarks={noMarks}
      {...cb}
    />,
  );
  return cb;
}

const styleOf = (element: Element) => (element as HTMLElement).style;

describe("WeekView", () => {
  it("draws a 10-minute entry 18 px high and moves it 30 minutes for a drag of 20 px at 44 px an hour", () => {
    const cb = renderWeek([timedEvent("e", "Iniciativa", "2025-03-12T19:00:00", "2025-03-12T19:10:00")]);
    const entry = item("Iniciativa");
    expect([styleOf(entry).top, styleOf(entry).height]).toEqual([`${19 * 44}px`, "18px"]);
    drag(entry, 0, 20, column("2025-03-12"));
    expect(cb.onOccurrenceMove).toHaveBeenCalledWith(expect.anything(), { dayShift: 0, minuteShift: 30 });
    drag(entry, 10, 0, column("2025-03-13"));
    drag(entry, 0, 5, column("2025-03-12"));
    expect(cb.onOccurrenceMove.mock.calls.map((c) => c[1])).toEqual([
      { dayShift: 0, minuteShift: 30 },
      { dayShift: 1, minuteShift: 0 },
    ]);
  });

  it("resizes from the bottom grip, which is missing on an entry that ends at midnight", () => {
    const cb = renderWeek([
      timedEvent("a", "Mesa", "2025-03-12T19:00:00", "2025-03-12T21:00:00"),
      timedEvent("b", "Madrugada", "2025-03-13T22:00:00", "2025-03-14T00:00:00"),
    ]);
    expect(item("Madrugada").querySelector(".cal-grip")).toBeNull();
    const grip = item("Mesa").querySelector(".cal-grip")!;
    drag(grip, 0, -20, null);
    expect(cb.onOccurrenceMove).toHaveBeenCalledWith(expect.objectContaining({ occurrenceId: "2025-03-12T19:00:00" }), {
      dayShift: 0,
      resizeMinutes: -30,
    });
    expect(cb.onOccurrenceClick).not.toHaveBeenCalled();
  });

  it("shows the dragged entry where it will land and its resized height, never under 15 minutes", () => {
    renderWeek([timedEvent("a", "Mesa", "2025-03-12T19:00:00", "2025-03-12T20:00:00")]);
    const entry = item("Mesa");
    under = column("2025-03-12");
    fireEvent.pointerDown(entry.querySelector(".cal-grip")!, { button: 0, clientX: 0, clientY: 0 });
    fireEvent.pointerMove(window, { clientX: 0, clientY: -200 });
    expect(styleOf(item("Mesa")).height).toBe("11px");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(styleOf(item("Mesa")).height).toBe("44px");
    fireEvent.pointerDown(entry, { button: 0, clientX: 0, clientY: 0 });
    under = null;
    fireEvent.pointerMove(window, { clientX: 0, clientY: 22 });
    expect([styleOf(item("Mesa")).top, styleOf(item("Mesa")).opacity]).toEqual([`${19 * 44 + 22}px`, "0.4"]);
    fireEvent.pointerUp(window);
  });

  it("keeps bars in their own row, where a drop to another day moves by days", () => {
    const cb = renderWeek([timedEvent("n", "Vigília", "2025-03-10T22:00:00", "2025-03-11T02:00:00")]);
    const bar = document.querySelector(".cal-bar")!;
    expect(bar.textContent).toBe("22:00Vigíliaaté 02:00");
    expect(bar.getAttribute("aria-label")).toBe("Vigília, 10 de mar, 22:00 até 11 de mar, 02:00");
    drag(bar, 50, 0, cell("2025-03-12"));
    expect(cb.onOccurrenceMove).toHaveBeenCalledWith(expect.anything(), { dayShift: 2 });
  });
});

describe("ListView", () => {
  const days = datesBetween("2025-03-10", "2025-05-08");
  const renderList = (occurrences: AreaOccurrence[], calendar = holidays) => {
    const cb = callbacks();
    render(<ListView days={days} dayItems={layoutDays(occurrences, days, SP)} today="2025-03-10" holidays={calendar} pollMarks={noMarks} {...cb} />);
    return cb;
  };

  it("lists the days with entries or holidays and ends with the range's last day", () => {
    const cb = renderList(
      occurrencesOf(
        [
          timedEvent("e", "Sessão zero", "2025-03-12T20:00:00", "2025-03-12T23:00:00", { location: "Casa do Rui", color: "#E05A47" }),
          timedEvent("n", "Vigília", "2025-03-13T22:00:00", "2025-03-14T02:00:00"),
        ],
        days[0],
        days[59],
      ),
    );
    expect([...document.querySelectorAll(".cal-list-date")].map((b) => b.textContent)).toEqual([
      "Quarta-feira, 12 de março de 2025",
      "Quinta-feira, 13 de março de 2025",
      "Sexta-feira, 14 de março de 2025",
      "Sexta-feira, 18 de abril de 2025",
      "Segunda-feira, 21 de abril de 2025",
      "Quinta-feira, 1 de maio de 2025",
    ]);
    expect(screen.getByText("Paixão de Cristo (Sexta-feira Santa)")).toBeTruthy();
    const rows = [...document.querySelectorAll(".cal-list-item")].map((r) => r.querySelector(".cal-list-time")!.textContent);
    expect(rows).toEqual(["20:00–23:00", "22:00–02:00", "até 02:00"]);
    expect(styleOf(item("Sessão zero")).borderLeftColor).toBe("rgb(224, 90, 71)");
    expect(screen.getByText("Casa do Rui")).toBeTruthy();
    expect(screen.getByText("Mostrando até 8 de mai.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Novo evento em Quarta-feira, 12 de março de 2025" }));
    expect(cb.onDayClick).toHaveBeenCalledWith("2025-03-12");
  });

  it("says so when nothing comes, without the footer", () => {
    renderList([], new HolidayCalendar(new Map([[2025, []]])));
    expect(screen.getByText("Nenhum evento nos próximos dias.")).toBeTruthy();
    expect(screen.queryByText(/^Mostrando até/)).toBeNull();
  });
});
