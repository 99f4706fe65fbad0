import { RRule } from "rrule";
import { describe, expect, it, vi } from "vitest";
import { validateRrule } from "./recurrence";
import { SeriesCursor } from "./seriesCursor";
import { formatLocal, parseLocal } from "./time";

const DAY = 86_400_000;

function cursorOf(rule: string, firstStart: string) {
  return new SeriesCursor(validateRrule(rule, false), parseLocal(firstStart), "America/Sao_Paulo");
}

// The library's starts, with a first start it leaves out put first and
// taken from its COUNT, as iCalendar counts it.
function referenceStarts(rule: string, first: number): number[] {
  const options = RRule.parseString(rule);
  const query = (o: typeof options) =>
    new RRule({ ...o, dtstart: new Date(first) }, true)
      .between(new Date(parseLocal("2020-01-01T00:00:00")), new Date(parseLocal("2031-01-01T00:00:00")), true)
      .map((d) => d.getTime());
  const own = query(options);
  if (own[0] === first) return own;
  if (options.count === 1) return [first];
  return [first, ...query(options.count ? { ...options, count: options.count - 1 } : options)];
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
      "FREQ=MONTHLY;INTERVAL=12;BYMONTH=1,3",
      "FREQ=MONTHLY",
      "FREQ=YEARLY",
      "FREQ=YEARLY;BYMONTH=3",
      "FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1",
      "FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=2",
      "FREQ=MONTHLY;INTERVAL=2;BYDAY=TU,TH;BYSETPOS=2,-2",
      "FREQ=DAILY;COUNT=400;BYDAY=SA",
      "FREQ=WEEKLY;INTERVAL=3;UNTIL=20270101T000000Z",
    ];
    // A start at the end of a month, and one in the middle of a week.
    for (const first of ["2021-01-31T19:00:00", "2021-03-10T08:15:00"]) {
      for (const rule of rules) {
        const reference = referenceStarts(rule, parseLocal(first));
        const cursor = cursorOf(rule, first);
        for (let a = parseLocal("2020-12-01T00:00:00"); a < parseLocal("2029-01-01T00:00:00"); a += 97 * DAY) {
          for (const width of [0, 6, 400]) {
            const b = a + width * DAY + 19 * 3_600_000;
            const expected = reference.filter((t) => t >= a && t <= b).map(formatLocal);
            expect([rule, first, formatLocal(a), cursor.between(a, b, 5000).map(formatLocal)]).toEqual([rule, first, formatLocal(a), expected]);
          }
        }
      }
    }
  });

  // Counts the periods the library walks: it reads the interval twice in each.
  function walked(query: () => void): number {
    let reads = 0;
    const between = RRule.prototype.between;
    vi.spyOn(RRule.prototype, "between").mockImplementation(function (this: RRule, ...args) {
      const options = this.options;
      const guarded = Object.getPrototypeOf(options);
      Object.defineProperty(options, "interval", { get: () => (reads++, Reflect.get(guarded, "interval")) });
      return between.apply(this, args);
    });
    query();
    vi.restoreAllMocks();
    return Math.floor(reads / 2);
  }

  it("walks from near the query, and stops once past it even when the rule never matches again", () => {
    const day = (local: string) => parseLocal(local);
    const old = cursorOf("FREQ=WEEKLY;BYDAY=MO,TH", "2005-01-03T10:00:00");
    let starts: number[] = [];
    expect(walked(() => (starts = old.between(day("2025-06-01T00:00:00"), day("2025-06-30T23:59:59"), 5000)))).toBeLessThan(10);
    expect(starts).toHaveLength(9);
    // Without a bound the library walks every day to the year 9999.
    const never = cursorOf("FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30", "2025-01-01T10:00:00");
    expect(walked(() => (starts = never.between(day("2025-01-01T00:00:00"), day("2025-12-31T23:59:59"), 5000)))).toBeLessThan(400);
    // Its first start is its one date.
    expect(starts).toEqual([day("2025-01-01T10:00:00")]);
    expect(never.includes(day("2030-02-28T10:00:00"))).toBe(false);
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

  it.each([
    ["COUNT", "FREQ=WEEKLY;BYDAY=TH;COUNT=4", ["2025-03-05T20:00:00", "2025-03-06T20:00:00", "2025-03-13T20:00:00", "2025-03-20T20:00:00"]],
    ["a COUNT of one", "FREQ=WEEKLY;BYDAY=TH;COUNT=1", ["2025-03-05T20:00:00"]],
    ["UNTIL", "FREQ=WEEKLY;BYDAY=TH;UNTIL=20250314T000000Z", ["2025-03-05T20:00:00", "2025-03-06T20:00:00", "2025-03-13T20:00:00"]],
    ["a monthly day", "FREQ=MONTHLY;BYMONTHDAY=10;COUNT=2", ["2025-03-05T20:00:00", "2025-03-10T20:00:00"]],
  ])("counts a start off its rule as the first date: %s", (_what, rule, dates) => {
    // 5 March 2025 is a Wednesday.
    const cursor = cursorOf(rule, "2025-03-05T20:00:00");
    expect(cursor.startOnRule).toBe(false);
    const all = cursor.between(parseLocal("2025-01-01T00:00:00"), parseLocal("2025-12-31T00:00:00"), 5000).map(formatLocal);
    expect(all).toEqual(dates);
    expect(cursor.between(parseLocal("2025-01-01T00:00:00"), parseLocal("2025-12-31T00:00:00"), 1).map(formatLocal)).toEqual(dates.slice(0, 1));
    expect(cursor.between(parseLocal("2025-03-06T00:00:00"), parseLocal("2025-12-31T00:00:00"), 5000).map(formatLocal)).toEqual(dates.slice(1));
  });
});
