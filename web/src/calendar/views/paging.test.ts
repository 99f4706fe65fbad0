import { describe, expect, it } from "vitest";
import { stepAnchor, wheelMonths, type WheelSum } from "./paging";

describe("the arrows", () => {
  it.each([
    ["month", "2026-10-17", 1, "2026-06-01", "2026-11-01"],
    ["month", "2026-10-17", 1, "2026-11-20", "2026-11-20"],
    ["month", "2026-12-05", -1, "2026-11-20", "2026-11-20"],
    ["month", "2026-01-31", -1, "2026-06-01", "2025-12-01"],
    ["week", "2026-10-17", -1, "2026-06-01", "2026-10-10"],
    ["list", "2026-10-17", 1, "2026-06-01", "2026-12-16"],
  ] as const)("%s view from %s by %i (today %s) lands on %s", (view, anchor, direction, today, expected) => {
    expect(stepAnchor(view, anchor, direction, today)).toBe(expected);
  });
});

describe("wheel paging of the month", () => {
  const fresh = (): WheelSum => ({ sum: 0, last: -Infinity });
  const move = (deltaY: number, deltaX = 0, deltaMode = 0) => ({ deltaX, deltaY, deltaMode });

  it("sums movements until a whole 100 and keeps the rest", () => {
    const state = fresh();
    expect([wheelMonths(state, move(60), 0), wheelMonths(state, move(60), 50)]).toEqual([0, 1]);
    expect(state.sum).toBe(20);
    expect(wheelMonths(state, move(-250), 100)).toBe(-2);
    expect(state.sum).toBe(-30);
  });

  it("counts 40 per line in line mode", () => {
    expect(wheelMonths(fresh(), move(3, 0, 1), 0)).toBe(1);
    expect(wheelMonths(fresh(), move(-5, 0, 1), 0)).toBe(-2);
  });

  it("starts again after a pause of more than 400 ms", () => {
    const state = fresh();
    wheelMonths(state, move(90), 0);
    expect(wheelMonths(state, move(20), 400)).toBe(1);
    wheelMonths(state, move(90), 1000);
    expect(wheelMonths(state, move(20), 1401)).toBe(0);
  });

  it("ignores sideways and empty movements", () => {
    const state = fresh();
    expect([wheelMonths(state, move(100, 120), 0), wheelMonths(state, move(0, 0), 0)]).toEqual([0, 0]);
    expect(wheelMonths(state, move(100, 100), 0)).toBe(1);
  });
});
