// The holiday calendar that holiday policies consult: Brazil's national
// holidays computed here, replaced year by year by the downloaded catalog
// when there is one, and filtered by the user's regions, cities and the
// holidays they switched off.
import { AppEvents, sendAppEvent } from "../../bridge/events";
import { errorMessageOr, invokeCommand } from "../../bridge/errors";
import { CalendarEngineError } from "../errors";
import { addDays, weekdayOf, yearOf } from "./time";
import type { HolidayDto, HolidayRefreshResultDto, HolidaySettingsDto, HolidayYearDto } from "../types";

export const FIRST_COMPUTED_YEAR = 1950;
export const LAST_COMPUTED_YEAR = 2200;
const REFRESH_AFTER_MS = 168 * 3_600_000;
const REGION_RE = /^BR(-[A-Z]{2}(-\d{7})?)?$/;

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** Easter Sunday of `year` (Gregorian, anonymous algorithm). */
export function easterSunday(year: number): string {
  const a = year % 19;
  const b = Math.floor(year / 100);
  const c = year % 100;
  const d = Math.floor(b / 4);
  const e = b % 4;
  const f = Math.floor((b + 8) / 25);
  const g = Math.floor((b - f + 1) / 3);
  const h = (19 * a + b - d - g + 15) % 30;
  const i = Math.floor(c / 4);
  const k = c % 4;
  const l = (32 + 2 * e + 2 * i - h - k) % 7;
  const m = Math.floor((a + 11 * h + 22 * l) / 451);
  const month = Math.floor((h + l - 7 * m + 114) / 31);
  const day = ((h + l - 7 * m + 114) % 31) + 1;
  return `${year}-${pad2(month)}-${pad2(day)}`;
}

const LAW_662 = "Lei 662/1949";
const YEARLY_DECREE = "Portaria anual do Governo Federal (ponto facultativo)";

// [ruleId, MM-DD, name, legal source, first year]
const FIXED: readonly [string, string, string, string, number][] = [
  ["br.confraternizacao", "01-01", "Confraternização Universal", LAW_662, 0],
  ["br.tiradentes", "04-21", "Tiradentes", LAW_662, 0],
  ["br.trabalho", "05-01", "Dia do Trabalho", LAW_662, 0],
  ["br.independencia", "09-07", "Independência do Brasil", LAW_662, 0],
  ["br.aparecida", "10-12", "Nossa Senhora Aparecida", "Lei 6.802/1980", 1980],
  ["br.finados", "11-02", "Finados", LAW_662, 0],
  ["br.republica", "11-15", "Proclamação da República", LAW_662, 0],
  ["br.consciencia-negra", "11-20", "Dia Nacional de Zumbi e da Consciência Negra", "Lei 14.759/2023", 2024],
  ["br.natal", "12-25", "Natal", LAW_662, 0],
];

function entry(ruleId: string, date: string, name: string, kind: "HOLIDAY" | "OPTIONAL", legalSource: string): HolidayDto {
  return { ruleId, date, name, kind, legalSource, region: "BR" };
}

/** The national holidays of `year` as computed here, sorted by date. */
export function nationalHolidays(year: number): HolidayDto[] {
  if (!Number.isInteger(year) || year < FIRST_COMPUTED_YEAR || year > LAST_COMPUTED_YEAR) {
    throw new CalendarEngineError(`Ano fora do intervalo dos feriados: ${year}`);
  }
  const list: HolidayDto[] = [];
  for (const [ruleId, monthDay, name, source, from] of FIXED) {
    if (year >= from) list.push(entry(ruleId, `${year}-${monthDay}`, name, "HOLIDAY", source));
  }
  const easter = easterSunday(year);
  list.push(
    entry("br.carnaval", addDays(easter, -48), "Carnaval", "OPTIONAL", YEARLY_DECREE),
    entry("br.carnaval", addDays(easter, -47), "Carnaval", "OPTIONAL", YEARLY_DECREE),
    entry("br.paixao", addDays(easter, -2), "Paixão de Cristo (Sexta-feira Santa)", "HOLIDAY", "Lei 9.093/1995"),
    entry("br.corpus-christi", addDays(easter, 60), "Corpus Christi", "OPTIONAL", YEARLY_DECREE),
  );
  // Stable: on a shared date the fixed rules stay before the movable ones.
  return list.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
}

export interface HolidayCalendarSettings {
  regions: readonly string[];
  disabledRuleIds: readonly string[];
  optionalAsHoliday: boolean;
}

const NO_SETTINGS: HolidayCalendarSettings = { regions: [], disabledRuleIds: [], optionalAsHoliday: false };

export class HolidayCalendar {
  readonly catalog: ReadonlyMap<number, readonly HolidayDto[]>;
  readonly byYear = new Map<number, Map<string, HolidayDto[]>>();
  readonly regions: ReadonlySet<string>;
  readonly disabled: ReadonlySet<string>;
  readonly optionalAsHoliday: boolean;

  constructor(catalog: ReadonlyMap<number, readonly HolidayDto[]>, settings: HolidayCalendarSettings = NO_SETTINGS) {
    for (const region of settings.regions) {
      if (typeof region !== "string" || !REGION_RE.test(region)) {
        throw new CalendarEngineError(`Região inválida: "${String(region)}"`);
      }
    }
    this.catalog = catalog;
    this.regions = new Set(["BR", ...settings.regions]);
    this.disabled = new Set(settings.disabledRuleIds);
    this.optionalAsHoliday = settings.optionalAsHoliday === true;
  }

  /** A calendar of the computed national holidays alone. */
  static computedOnly(settings: HolidayCalendarSettings = NO_SETTINGS): HolidayCalendar {
    return new HolidayCalendar(new Map(), settings);
  }

  /** The year's kept entries by date, computed once. */
  year(y: number): Map<string, HolidayDto[]> {
    const cached = this.byYear.get(y);
    if (cached) return cached;
    const source = this.catalog.get(y) ?? nationalHolidays(y);
    const index = new Map<string, HolidayDto[]>();
    for (const holiday of source) {
      if (!this.regions.has(holiday.region) || this.disabled.has(holiday.ruleId)) continue;
      const list = index.get(holiday.date);
      if (list) list.push(holiday);
      else index.set(holiday.date, [holiday]);
    }
    this.byYear.set(y, index);
    return index;
  }

  /** Every kept entry of the day, optional days included. */
  entriesOn(date: string): HolidayDto[] {
    return this.year(yearOf(date)).get(date) ?? [];
  }

  /** The entries that count as holidays for the policies. */
  holidaysOn(date: string): HolidayDto[] {
    const entries = this.entriesOn(date);
    return this.optionalAsHoliday ? entries : entries.filter((h) => h.kind === "HOLIDAY");
  }

  isHoliday(date: string): boolean {
    return this.holidaysOn(date).length > 0;
  }

  isBusinessDay(date: string): boolean {
    const weekday = weekdayOf(date);
    return weekday !== 0 && weekday !== 6 && !this.isHoliday(date);
  }

  previousBusinessDay(date: string): string {
    return this.walk(date, -1);
  }

  nextBusinessDay(date: string): string {
    return this.walk(date, 1);
  }

  /** The first business day from the neighbouring day in direction `step`. */
  walk(date: string, step: 1 | -1): string {
    let day = date;
    for (let i = 0; i < 366; i++) {
      day = addDays(day, step);
      if (this.isBusinessDay(day)) return day;
    }
    throw new CalendarEngineError(`Nenhum dia útil num ano a partir de ${date}`);
  }
}

/** The calendar of the stored years; the settings' cities count as regions. */
export function holidayCalendarFor(years: readonly HolidayYearDto[], settings: HolidaySettingsDto): HolidayCalendar {
  const catalog = new Map<number, HolidayDto[]>();
  for (const y of years) catalog.set(y.year, y.holidays ?? []);
  return new HolidayCalendar(catalog, {
    regions: [...(settings.regions ?? []), ...(settings.cities ?? [])],
    disabledRuleIds: settings.disabledRuleIds ?? [],
    optionalAsHoliday: settings.optionalAsHoliday === true,
  });
}

// Years already sent for refreshing since the page loaded: each at most once.
const triedYears = new Set<number>();

/** For tests: as if the page had just loaded. */
export function resetHolidayRefreshes(): void {
  triedYears.clear();
}

async function readStored(years: readonly number[]): Promise<[HolidaySettingsDto, HolidayYearDto[]]> {
  return Promise.all([
    invokeCommand<HolidaySettingsDto>("holidays_get_settings"),
    invokeCommand<HolidayYearDto[]>("holidays_list", { years: [...years] }),
  ]);
}

function needsRefresh(stored: HolidayYearDto | undefined, now: number): boolean {
  if (!stored || !stored.municipalVersion) return true;
  const fetched = Date.parse(stored.fetchedAt);
  return !Number.isFinite(fetched) || now - fetched > REFRESH_AFTER_MS;
}

/**
 * The holiday calendar of `years` from what is stored, answered at once; years
 * missing, older than a week or without municipal data are refreshed in the
 * background, and the views hear of it when something changed.
 */
export async function loadHolidayCalendar(years: readonly number[]): Promise<HolidayCalendar> {
  const [settings, stored] = await readStored(years);
  const calendar = holidayCalendarFor(stored, settings);
  const now = Date.now();
  const byYear = new Map(stored.map((y) => [y.year, y]));
  const due = [...new Set(years)].filter((y) => !triedYears.has(y) && needsRefresh(byYear.get(y), now));
  if (due.length > 0) {
    for (const y of due) triedYears.add(y);
    invokeCommand<HolidayRefreshResultDto>("holidays_refresh", { years: due }).then(
      (result) => {
        if (Array.isArray(result?.updatedYears) && result.updatedYears.length > 0) sendAppEvent(AppEvents.holidaysChanged);
      },
      (error) => console.warn("Feriados não atualizados agora:", errorMessageOr(error, "falha desconhecida")),
    );
  }
  return calendar;
}

/** Decomposed, without combining accents, lower case. */
export function foldAccents(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

/** Holidays whose name holds `query`, from `fromDate` on (at most a year ahead). */
export async function searchHolidays(query: string, fromDate: string, max = 10): Promise<HolidayDto[]> {
  const folded = foldAccents(query.trim());
  if (!folded) return [];
  const year = yearOf(fromDate);
  const [settings, stored] = await readStored([year, year + 1]);
  const calendar = holidayCalendarFor(stored, settings);
  const found: HolidayDto[] = [];
  let day = fromDate;
  for (let i = 0; i < 366 && found.length < max; i++, day = addDays(day, 1)) {
    for (const holiday of calendar.entriesOn(day)) {
      if (found.length < max && foldAccents(holiday.name).includes(folded)) found.push(holiday);
    }
  }
  return found;
}
