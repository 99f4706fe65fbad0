import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startPlanningRuns, type PlanningRuns } from "./planningTask";

/** A run that stays open until the test ends it. */
function gatedRun() {
  const ends: (() => void)[] = [];
  const run = vi.fn(() => new Promise<void>((resolve) => ends.push(resolve)));
  return { run, endRun: () => ends.shift()?.() };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("startPlanningRuns", () => {
  let runs: PlanningRuns | null = null;
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    runs?.stop();
    vi.useRealTimers();
  });

  it("runs at once, then starts one run 400 ms after the last of a burst", async () => {
    const run = vi.fn(async () => {});
    runs = startPlanningRuns(run, () => {});
    await settle();
    expect(run).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 10; i++) {
      runs.trigger();
      await vi.advanceTimersByTimeAsync(30);
    }
    // 300 ms of changes; the wait restarted with each.
    await vi.advanceTimersByTimeAsync(369);
    expect(run).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(run).toHaveBeenCalledTimes(3);
  });

  it("never overlaps: triggers during a run give exactly one more run after it", async () => {
    const { run, endRun } = gatedRun();
    runs = startPlanningRuns(run, () => {}, { debounceMs: 400 });
    await settle();
    expect(run).toHaveBeenCalledTimes(1);
    runs.trigger();
    await vi.advanceTimersByTimeAsync(400);
    runs.trigger();
    await vi.advanceTimersByTimeAsync(400);
    expect(run).toHaveBeenCalledTimes(1);
    endRun();
    await settle();
    expect(run).toHaveBeenCalledTimes(2);
    endRun();
    await vi.advanceTimersByTimeAsync(1000);
    expect(run).toHaveBeenCalledTimes(2);
  });

  it("reports a failed run and keeps running later; stopping ends the timers and the follow-up", async () => {
    const failures: unknown[] = [];
    let calls = 0;
    const { run, endRun } = gatedRun();
    const failing = vi.fn(() => (++calls === 1 ? Promise.reject(new Error("sem banco")) : run()));
    runs = startPlanningRuns(failing, (e) => failures.push(e));
    await settle();
    expect(failures).toEqual([new Error("sem banco")]);
    runs.trigger();
    await vi.advanceTimersByTimeAsync(400);
    expect(failing).toHaveBeenCalledTimes(2);
    runs.trigger();
    await vi.advanceTimersByTimeAsync(400);
    runs.stop();
    endRun();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(failing).toHaveBeenCalledTimes(2);
  });
});
