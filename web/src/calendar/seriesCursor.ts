// The starts of a series, from the rrule library run in floating wall-clock
// time: every date it gives is a wall-clock time in the event's zone written
// as if it were UTC. The zone only matters for the UNTIL of a timed rule.
import { RRule } from "rrule";
import type { RruleCheck } from "./recurrence";
import { MS_PER_DAY, MS_PER_SECOND, parseDate, parseInstant, zoneOffsetAt } from "./time";

// Periods walked past the one holding the end of a query before stopping.
const SPARE_PERIODS = 3;

export class SeriesCursor {
  private readonly rule: RRule;
  private readonly firstStart: number;
  private readonly interval: number;
  private readonly freq: RruleCheck["freq"];
  private reads = 0;
  private readLimit = Infinity;

  /**
   * `check` is the result of `validateRrule`; `firstStart` the series' first
   * start as wall-clock ms.
   */
  constructor(check: RruleCheck, firstStart: number, zone: string) {
    const options = RRule.parseString(check.rule);
    delete options.until;
    let until: Date | null = null;
    if (check.until?.kind === "DATE") {
      until = new Date(parseDate(check.until.date) + MS_PER_DAY - MS_PER_SECOND);
    } else if (check.until?.kind === "UTC") {
      const u = parseInstant(check.until.utc);
      until = new Date(u + zoneOffsetAt(u, zone));
    }
    this.rule = new RRule({ ...options, dtstart: new Date(firstStart), until, tzid: null }, true);
    this.firstStart = firstStart;
    this.freq = check.freq;
    this.interval = this.rule.options.interval;
    this.boundWalk();
  }

  // The library walks period after period until it sees a start past the end
  // of the query, so a rule that never matches again (BYMONTH=2 with
  // BYMONTHDAY=30, a BYSETPOS beyond every set) walks on to the year 9999:
  // seconds for a daily rule. Its walk (rrule 2.8.1, pinned) reads the
  // interval once at the start and twice per period, first in the check that
  // ends the walk on 0; so the interval reads 0 once the walk is past the
  // periods that can hold a start up to the end of the query, as nothing
  // later could be in the answer. The getter sits on a prototype so that the
  // options the walk reads day by day stay plain own properties.
  private boundWalk(): void {
    const guard = Object.defineProperty({}, "interval", {
      get: () => (++this.reads > this.readLimit ? 0 : this.interval),
    });
    const { interval: _walked, ...rest } = this.rule.options;
    (this.rule as { options: unknown }).options = Object.assign(Object.create(guard), rest);
  }

  /** Periods of the rule from its first start to the one holding wall-clock `t`. */
  private periodsUntil(t: number): number {
    if (t <= this.firstStart) return 0;
    const a = new Date(this.firstStart);
    const b = new Date(t);
    let units: number;
    switch (this.freq) {
      case "DAILY":
        units = Math.floor((t - this.firstStart) / MS_PER_DAY);
        break;
      case "WEEKLY":
        units = Math.floor((t - this.firstStart) / (7 * MS_PER_DAY)) + 1;
        break;
      case "MONTHLY":
        units = (b.getUTCFullYear() - a.getUTCFullYear()) * 12 + b.getUTCMonth() - a.getUTCMonth();
        break;
      case "YEARLY":
        units = b.getUTCFullYear() - a.getUTCFullYear();
        break;
    }
    return Math.floor(units / this.interval) + 1;
  }

  /**
   * Starts from `a` to `b` (wall-clock ms, both included), at most the first
   * `limit` of them; starts before `a` are walked but not counted.
   */
  between(a: number, b: number, limit: number): number[] {
    if (limit <= 0 || b < a) return [];
    this.reads = 0;
    // The first read, then a check and a step per period.
    this.readLimit = 1 + 2 * (this.periodsUntil(b) + SPARE_PERIODS);
    try {
      return this.rule.between(new Date(a), new Date(b), true, (_d, taken) => taken < limit).map((d) => d.getTime());
    } finally {
      this.readLimit = Infinity;
    }
  }

  includes(t: number): boolean {
    return this.between(t, t, 1).length > 0;
  }
}
