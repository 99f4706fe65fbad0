// The starts of a series, from the rrule library run in floating wall-clock
// time: every date it gives is a wall-clock time in the event's zone written
// as if it were UTC. The zone only matters for the UNTIL of a timed rule.
import { RRule } from "rrule";
import type { RruleCheck } from "./recurrence";
import { MS_PER_DAY, MS_PER_SECOND, parseDate, parseInstant, zoneOffsetAt } from "./time";

export class SeriesCursor {
  private readonly rule: RRule;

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
  }

  /**
   * Starts from `a` to `b` (wall-clock ms, both included), at most the first
   * `limit` of them; starts before `a` are walked but not counted.
   */
  between(a: number, b: number, limit: number): number[] {
    if (limit <= 0 || b < a) return [];
    return this.rule.between(new Date(a), new Date(b), true, (_d, taken) => taken < limit).map((d) => d.getTime());
  }

  includes(t: number): boolean {
    return this.between(t, t, 1).length > 0;
  }
}
