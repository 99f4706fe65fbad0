// When reminder planning runs: at once, on a fixed period, and shortly after
// the last of a burst of changes. Runs never overlap; whatever asks for a run
// while one is going gets exactly one more run after it.

export const PLANNING_DEBOUNCE_MS = 400;
export const PLANNING_PERIOD_MS = 5 * 60_000;

export interface PlanningRuns {
  /** Asks for a run 400 ms from now; each call restarts the wait. */
  trigger(): void;
  /** Removes the timers; a run still going ends without a follow-up. */
  stop(): void;
}

export function startPlanningRuns(
  run: () => Promise<unknown>,
  onFailure: (error: unknown) => void,
  { debounceMs = PLANNING_DEBOUNCE_MS, periodMs = PLANNING_PERIOD_MS } = {},
): PlanningRuns {
  let stopped = false;
  let running = false;
  let again = false;
  let wait: ReturnType<typeof setTimeout> | null = null;

  const runNow = (): void => {
    if (stopped) return;
    if (running) {
      again = true;
      return;
    }
    running = true;
    Promise.resolve()
      .then(run)
      .catch(onFailure)
      .finally(() => {
        running = false;
        if (again && !stopped) {
          again = false;
          runNow();
        }
      });
  };

  const period = setInterval(runNow, periodMs);
  runNow();
  return {
    trigger() {
      if (stopped) return;
      if (wait !== null) clearTimeout(wait);
      wait = setTimeout(() => {
        wait = null;
        runNow();
      }, debounceMs);
    },
    stop() {
      stopped = true;
      clearInterval(period);
      if (wait !== null) clearTimeout(wait);
      wait = null;
    },
  };
}
