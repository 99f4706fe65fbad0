import { RRule } from "rrule";
import { describe, expect, it } from "vitest";
import { validateRrule } from "./recurrence";
import { SeriesCursor } from "./seriesCursor";
import { formatLocal, parseLocal } from "./time";

const DAY = 86_400_000;

function cursorOf(rule: string, firstStart: string) {
  return new SeriesCursor(validateRrule(rule, false), parseLocal(firstStart), "America/Sao_Paulo");
}

describe("series cursor", () => {
  it("gives exactly the library's own starts, however the query falls on the periods", () => {
    const rules = [
      "FREQ=DAILY;INTERVAL=3",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,SA;WKST=SU",
      "FREQ=WEEKLY;INTERVAL=5",
      "FREQ=MONTHLY;BYMONTHDAY=31",
      "FREQ=MONTHLY;INTERVAL=7;BYDAY=-1FR",
      "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
      "FREQ=YEARLY;INTERVAL=3;BYDAY=20MO",
      "FREQ=MONTHLY;INTERVAL=12;BYMONTH=1",
    ];
    const first = "2021-01-31T19:00:00";
    for (const rule of rules) {
      const reference = new RRule({ ...RRule.parseString(rule), dtstart: new Date(parseLocal(first)) }, true);
      const cursor = cursorOf(rule, first);
      for (let a = parseLocal("2020-12-01T00:00:00"); a < parseLocal("2029-01-01T00:00:00"); a += 97 * DAY) {
        for (const width of [0, 1, 6, 30, 400]) {
          const b = a + width * DAY + 19 * 3_600_000;
          const expected = reference.between(new Date(a), new Date(b), true).map((d) => formatLocal(d.getTime()));
          expect([rule, formatLocal(a), cursor.between(a, b, 5000).map(formatLocal)]).toEqual([rule, formatLocal(a), expected]);
        }
      }
    }
  });

  it("stops walking a rule that never matches again once past the query", () => {
    // Without a bound the library walks every day to the year 9999.
    const cursor = cursorOf("FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30", "2020-01-01T10:00:00");
    const options = (cursor as unknown as { rule: RRule }).rule.options;
    const guarded = Object.getPrototypeOf(options);
    let reads = 0;
    Object.defineProperty(options, "interval", { get: () => (reads++, Reflect.get(guarded, "interval")) });
    expect(cursor.between(parseLocal("2025-01-01T00:00:00"), parseLocal("2025-12-31T23:59:59"), 5000)).toEqual([]);
    expect(reads).toBeLessThan(2 * 366 * 7);
    expect(cursor.includes(parseLocal("2030-02-28T10:00:00"))).toBe(false);
  });

  it("counts COUNT from the first start and stops at the limit", () => {
    const cursor = cursorOf("FREQ=DAILY;COUNT=10", "2025-01-01T10:00:00");
    expect(cursor.between(parseLocal("2025-01-08T00:00:00"), parseLocal("2025-12-31T00:00:00"), 5000).map(formatLocal)).toEqual([
      "2025-01-08T10:00:00",
      "2025-01-09T10:00:00",
      "2025-01-10T10:00:00",
    ]);
    expect(cursorOf("FREQ=DAILY", "2025-01-01T10:00:00").between(parseLocal("2025-03-01T00:00:00"), parseLocal("2025-12-31T00:00:00"), 2)).toHaveLength(2);
    expect(cursor.includes(parseLocal("2025-01-10T10:00:00"))).toBe(true);
    expect(cursor.includes(parseLocal("2025-01-11T10:00:00"))).toBe(false);
  });
});
