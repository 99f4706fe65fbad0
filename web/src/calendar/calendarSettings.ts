// What the calendar settings tab stores and shows: the viewer's preferences
// (checked before they are sent), the holiday settings, the states, and how
// one stored holiday is described.
import { invokeCommand } from "../bridge/errors";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { setCalendarPreferences } from "./adapter";
import { requireKnownTimeZone } from "./dates/time";
import type {
  CalendarPreferencesDto,
  HolidayDto,
  HolidayRefreshResultDto,
  HolidaySettingsDto,
  HolidayYearDto,
} from "./types";

/**
 * Stores the preferences; keys left out keep their stored values. A zone
 * this computer does not know is refused before anything is sent.
 */
export async function savePreferences(preferences: Partial<CalendarPreferencesDto>): Promise<CalendarPreferencesDto> {
  if (preferences.timezoneId) requireKnownTimeZone(preferences.timezoneId);
  const stored = await setCalendarPreferences(preferences);
  sendAppEvent(AppEvents.calendarPrefsChanged);
  return stored;
}

export async function saveHolidaySettings(settings: HolidaySettingsDto): Promise<HolidaySettingsDto> {
  const stored = await invokeCommand<HolidaySettingsDto>("holidays_set_settings", { settings });
  sendAppEvent(AppEvents.holidaysChanged);
  return stored;
}

export const EMPTY_HOLIDAY_SETTINGS: HolidaySettingsDto = { regions: [], optionalAsHoliday: false, disabledRuleIds: [], cities: [] };

export function readHolidaySettings(): Promise<HolidaySettingsDto> {
  return invokeCommand("holidays_get_settings");
}

export function listHolidayYears(years: readonly number[]): Promise<HolidayYearDto[]> {
  return invokeCommand("holidays_list", { years: [...years] });
}

export function refreshHolidays(years: readonly number[]): Promise<HolidayRefreshResultDto> {
  return invokeCommand("holidays_refresh", { years: [...years] });
}

export interface CityDto {
  region: string;
  ibge?: string;
  name: string;
  uf: string;
  holidays: number;
}

export function chosenCities(): Promise<CityDto[]> {
  return invokeCommand("holidays_chosen_cities");
}

export function searchCities(query: string): Promise<CityDto[]> {
  return invokeCommand("holidays_search_cities", { query, uf: null });
}

export const MAX_CITIES = 20;
export const MIN_CITY_QUERY = 2;

export const BRAZIL_STATES: readonly { uf: string; name: string }[] = [
  { uf: "AC", name: "Acre" },
  { uf: "AL", name: "Alagoas" },
  { uf: "AP", name: "Amapá" },
  { uf: "AM", name: "Amazonas" },
  { uf: "BA", name: "Bahia" },
  { uf: "CE", name: "Ceará" },
  { uf: "DF", name: "Distrito Federal" },
  { uf: "ES", name: "Espírito Santo" },
  { uf: "GO", name: "Goiás" },
  { uf: "MA", name: "Maranhão" },
  { uf: "MT", name: "Mato Grosso" },
  { uf: "MS", name: "Mato Grosso do Sul" },
  { uf: "MG", name: "Minas Gerais" },
  { uf: "PA", name: "Pará" },
  { uf: "PB", name: "Paraíba" },
  { uf: "PR", name: "Paraná" },
  { uf: "PE", name: "Pernambuco" },
  { uf: "PI", name: "Piauí" },
  { uf: "RJ", name: "Rio de Janeiro" },
  { uf: "RN", name: "Rio Grande do Norte" },
  { uf: "RS", name: "Rio Grande do Sul" },
  { uf: "RO", name: "Rondônia" },
  { uf: "RR", name: "Roraima" },
  { uf: "SC", name: "Santa Catarina" },
  { uf: "SP", name: "São Paulo" },
  { uf: "SE", name: "Sergipe" },
  { uf: "TO", name: "Tocantins" },
];

/** "Nacional" for BR, "Municipal" for a city code, else the state's UF. */
export function holidayScope(region: string): string {
  if (region === "BR") return "Nacional";
  if (region.length > 5) return "Municipal";
  return region.slice(3);
}

/** The stored holidays of a year that count for these settings: national, chosen states and cities. */
export function listedHolidays(year: HolidayYearDto | undefined, settings: HolidaySettingsDto): HolidayDto[] {
  if (!year) return [];
  const regions = new Set(["BR", ...settings.regions, ...settings.cities]);
  return (year.holidays ?? []).filter((h) => regions.has(h.region));
}

const holidayDayFormat = new Intl.DateTimeFormat("pt-BR", { weekday: "short", day: "2-digit", month: "2-digit", timeZone: "UTC" });
const fetchedFormat = new Intl.DateTimeFormat("pt-BR", { dateStyle: "short", timeStyle: "short" });

/** "qua., 01/01" (the date read as a UTC day). */
export function holidayDay(date: string): string {
  const ms = Date.parse(`${date}T00:00:00Z`);
  return Number.isFinite(ms) ? holidayDayFormat.format(ms) : date;
}

export function fetchedAtText(instant: string): string {
  const ms = Date.parse(instant);
  return Number.isFinite(ms) ? fetchedFormat.format(ms) : instant;
}

export function toggled<T>(list: readonly T[], item: T, on: boolean): T[] {
  const rest = list.filter((x) => x !== item);
  return on ? [...rest, item] : rest;
}
