// The starts of a series, from the rrule library run in floating wall-clock
// time: every date it gives is a wall-clock time in the event's zone written
// as if it were UTC. The zone only matters for the UNTIL of a timed rule.
//
// The first start is always the series' first date, as in iCalendar, even
// when the rule would not give it (a Wednesday start with BYDAY=TH): it is
// the first its COUNT counts, and the library is asked for the rest. The
// library alone would drop such a start, so the window would show other
// dates than an export of the same event means.
import { RRule, type Options } from "rrule";
import type { RruleCheck } from "./recurrence";
import { MS_PER_DAY, MS_PER_SECOND, parseDate, parseInstant, zoneOffsetAt } from "./time";

// Periods walked past the one holding the end of a query before stopping.
const SPARE_PERIODS = 3;

function monthIndex(t: number): number {
  const d = new Date(t);
  return d.getUTCFullYear() * 12 + d.getUTCMonth();
}

export class SeriesCursor {
  private readonly options: Partial<Options>;
  private readonly until: Date | null;
  private readonly firstStart: number;
  private readonly freq: RruleCheck["freq"];
  private readonly interval: number;
  private readonly counted: boolean;
  private readonly count: number | null;
  // Whether the rule itself gives the first start, once asked.
  private onRule: boolean | null = null;

  /**
   * `check` is the result of `validateRrule`; `firstStart` the series' first
   * start as wall-clock ms.
   */
  constructor(check: RruleCheck, firstStart: number, zone: string) {
    const options = RRule.parseString(check.rule);
    delete options.until;
    if (check.until?.kind === "DATE") {
      this.until = new Date(parseDate(check.until.date) + MS_PER_DAY - MS_PER_SECOND);
    } else if (check.until?.kind === "UTC") {
      const u = parseInstant(check.until.utc);
      this.until = new Date(u + zoneOffsetAt(u, zone));
    } else {
      this.until = null;
    }
    // What the library would take from the first start, written out, so that
    // a walk begun later in the series still means the same days.
    const first = new Date(firstStart);
    if (options.bymonthday == null && options.byweekday == null) {
      if (check.freq === "YEARLY") {
        if (options.bymonth == null) options.bymonth = first.getUTCMonth() + 1;
        options.bymonthday = first.getUTCDate();
      } else if (check.freq === "MONTHLY") {
        options.bymonthday = first.getUTCDate();
      } else if (check.freq === "WEEKLY") {
        options.byweekday = [(first.getUTCDay() + 6) % 7];
      }
    }
    this.options = options;
    this.firstStart = firstStart;
    this.freq = check.freq;
    this.interval = options.interval ?? 1;
    this.counted = check.count !== null;
    // Throws now rather than in the first query when the options do not hold.
    this.ruleFrom(firstStart);
    this.count = check.count;
  }

  /** Whether the rule itself gives the first start. */
  get startOnRule(): boolean {
    if (this.onRule === null) {
      this.onRule = this.ruleBetween(this.firstStart, this.firstStart, 1).length > 0;
      // The off-rule start is the first its COUNT counts.
      if (!this.onRule && this.count !== null) this.options.count = this.count - 1;
    }
    return this.onRule;
  }

  private ruleFrom(start: number): RRule {
    return new RRule({ ...this.options, dtstart: new Date(start), until: this.until, tzid: null }, true);
  }

  /**
   * The latest start of a whole period of the series that lies before `a`,
   * so the walk need not begin at the series' first start; the days a rule
   * gives repeat with its periods. A COUNT is counted from the first start,
   * so a counted series always walks from there.
   */
  private walkStartBefore(a: number): number {
    const t = this.firstStart;
    if (this.counted || a <= t) return t;
    const k = this.interval;
    const timeOfDay = ((t % MS_PER_DAY) + MS_PER_DAY) % MS_PER_DAY;
    let j: number;
    switch (this.freq) {
      case "DAILY":
        j = Math.floor((a - t) / (k * MS_PER_DAY));
        return j >= 1 ? t + j * k * MS_PER_DAY : t;
      case "WEEKLY":
        // The first week walked may be cut short by the start; it must end before `a`.
        j = Math.floor((a - t - 7 * MS_PER_DAY) / (7 * k * MS_PER_DAY));
        return j >= 1 ? t + j * 7 * k * MS_PER_DAY : t;
      case "MONTHLY": {
        j = Math.floor((monthIndex(a) - monthIndex(t)) / k) - 1;
        if (j < 1) return t;
        const m = monthIndex(t) + j * k;
        return Date.UTC(Math.floor(m / 12), m % 12, 1) + timeOfDay;
      }
      case "YEARLY": {
        const year = new Date(t).getUTCFullYear();
        j = Math.floor((new Date(a).getUTCFullYear() - year) / k) - 1;
        if (j < 1) return t;
        const start = new Date(Date.UTC(2000, 0, 1) + timeOfDay);
        start.setUTCFullYear(year + j * k);
        return start.getTime();
      }
    }
  }

  /** Periods of the rule from a walk begun at `start` to the one holding `t`. */
  private periodsBetween(start: number, t: number): number {
    if (t <= start) return 1;
    let units: number;
    switch (this.freq) {
      case "DAILY":
        units = Math.floor((t - start) / MS_PER_DAY);
        break;
      case "WEEKLY":
        units = Math.floor((t - start) / (7 * MS_PER_DAY)) + 1;
        break;
      case "MONTHLY":
        units = monthIndex(t) - monthIndex(start);
        break;
      case "YEARLY":
        units = new Date(t).getUTCFullYear() - new Date(start).getUTCFullYear();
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
    const holdsStart = this.firstStart >= a && this.firstStart <= b;
    if (this.count === null) {
      // Without COUNT the rule's dates are the same whether the start is on
      // it or not; the answer itself tells whether it holds the start.
      const dates = this.ruleBetween(a, b, limit);
      if (!holdsStart || dates[0] === this.firstStart) return dates;
      this.onRule = false;
      return [this.firstStart, ...dates.slice(0, limit - 1)];
    }
    if (this.startOnRule) return this.ruleBetween(a, b, limit);
    const own = holdsStart ? [this.firstStart] : [];
    const rest = this.options.count !== 0 && own.length < limit ? this.ruleBetween(a, b, limit - own.length) : [];
    return own.concat(rest);
  }

  /** The rule's own starts from `a` to `b`, as `between` has them. */
  private ruleBetween(a: number, b: number, limit: number): number[] {
    const start = this.walkStartBefore(a);
    const rule = this.ruleFrom(start);
    boundWalk(rule, 1 + 2 * (this.periodsBetween(start, b) + SPARE_PERIODS));
    return rule.between(new Date(a), new Date(b), true, (_d, taken) => taken < limit).map((d) => d.getTime());
  }

  includes(t: number): boolean {
    return this.between(t, t, 1).length > 0;
  }
}

// The library walks period after period until it sees a start past the end
// of the query, so a rule that never matches again (BYMONTH=2 with
// BYMONTHDAY=30, a BYSETPOS beyond every set) walks on to the year 9999:
// seconds for a daily rule. Its walk (rrule 2.8.1, pinned) reads the interval
// once at the start and twice per period, first in the check that ends the
// walk on 0; so the interval reads 0 once the walk is past the periods that
// can hold a start up to the end of the query, as nothing later could be in
// the answer. The getter sits on a prototype so that the options the walk
// reads day by day stay plain own properties.
function boundWalk(rule: RRule, reads: number): void {
  const { interval, ...rest } = rule.options;
  let left = reads;
  const guard = Object.defineProperty({}, "interval", { get: () => (--left < 0 ? 0 : interval) });
  (rule as { options: unknown }).options = Object.assign(Object.create(guard), rest);
}
