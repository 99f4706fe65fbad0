import { afterEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../../bridge/events";
import { calendarView, setCalendarView, setWeekStart, weekStart } from "./viewSettings";

afterEach(() => window.localStorage.clear());

describe("the calendar's local settings", () => {
  it.each([
    ["1", 1],
    ["0", 0],
    ["01", 0],
    ["monday", 0],
    [null, 0],
  ])("reads the stored week start %j as %i", (stored, expected) => {
    if (stored !== null) window.localStorage.setItem("norvo.calendar.weekStart", stored);
    expect(weekStart()).toBe(expected);
  });

  it("reads an unknown view as the month and keeps a chosen one", () => {
    window.localStorage.setItem("norvo.calendar.view", "day");
    expect(calendarView()).toBe("month");
    setCalendarView("list");
    expect(window.localStorage.getItem("norvo.calendar.view")).toBe("list");
    expect(calendarView()).toBe("list");
  });

  it("still announces the week start when the storage refuses it, and the default stays", () => {
    const heard = vi.fn();
    const off = onAppEvent(AppEvents.weekStartChanged, heard);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    setWeekStart(1);
    off();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(weekStart()).toBe(0);
  });
});
