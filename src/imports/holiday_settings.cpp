/*
 * Checks the holiday vocabulary and keeps the user's settings as one JSON text in the application
 * settings. The region and city checks both rest on the state code table. Loading and saving both
 * pass through validate_holiday_settings, so callers of either get normalised values. They differ
 * on bad input: saving throws, while loading falls back to the defaults.
 */
#include "imports/holiday_settings.h"

#include <algorithm>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "store/rows.h"
#include "store/app_settings.h"

namespace norvo::imports {

namespace {

// Folds only a to z and leaves other bytes as they are, so the result does not depend on the
// locale: "br-sp" becomes "BR-SP".
std::string upper_trimmed(std::string_view text) {
  std::string out(trim_white_space(text));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::vector<std::string> read_texts(json::Node v) {
  return v.list<std::string>([](json::Node item) { return item.string(); });
}

// Serves both from_json and the stored text, so the two accept the same keys.
HolidaySettingsDto read_settings(json::Node node) {
  HolidaySettingsDto s;
  json::Fields(node, "struct HolidaySettingsDto")
      .defaulted("regions", [&](json::Node v) { s.regions = read_texts(v); })
      .defaulted("optionalAsHoliday", [&](json::Node v) { s.optional_as_holiday = v.boolean(); })
      .defaulted("disabledRuleIds", [&](json::Node v) { s.disabled_rule_ids = read_texts(v); })
      .defaulted("cities", [&](json::Node v) { s.cities = read_texts(v); })
      .read();
  return s;
}

json::Ordered text_list(const std::vector<std::string>& items) {
  json::Ordered list = json::Ordered::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

}  // namespace

bool is_state_code(std::string_view text) noexcept {
  return std::find(kStateCodes.begin(), kStateCodes.end(), text) != kStateCodes.end();
}

bool is_valid_holiday_region(std::string_view text) noexcept {
  if (text == "BR") return true;
  // The size is tested first, so substr(3) leaves exactly two letters; on a text shorter than
  // three bytes it would throw, which a noexcept function turns into termination.
  return text.size() == 5 && text.starts_with("BR-") && is_state_code(text.substr(3));
}

bool is_valid_holiday_rule_id(std::string_view text) noexcept {
  // The empty text needs its own test, because all_of is true for an empty range.
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

std::optional<CityKey> parse_city_key(std::string_view text) {
  if (!text.starts_with("BR-")) return std::nullopt;
  // For "BR-SP-1234567" the rest is "SP-1234567", the dash is at 2, and the parts are "SP" and
  // "1234567".
  const std::string_view rest = text.substr(3);
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view uf = rest.substr(0, dash);
  const std::string_view digits = rest.substr(dash + 1);
  if (!is_state_code(uf) || digits.size() != 7) return std::nullopt;
  std::uint32_t ibge = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Cannot overflow: exactly seven digits were required above, so the largest value is 9999999.
    ibge = ibge * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // Refuses a leading zero: "0123456" has seven digits but gives 123456.
  if (ibge < 1'000'000) return std::nullopt;
  return CityKey{std::string(uf), ibge};
}

std::vector<std::int32_t> check_holiday_years(std::vector<std::int32_t> years) {
  std::sort(years.begin(), years.end());
  // unique drops only neighbouring repeats, so the sort must come first: 2027, 2026, 2027 becomes
  // 2026, 2027. The limit below therefore counts distinct years.
  years.erase(std::unique(years.begin(), years.end()), years.end());
  const bool in_range = std::all_of(years.begin(), years.end(), [](std::int32_t y) {
    return y >= kFirstHolidayYear && y <= kLastHolidayYear;
  });
  if (years.empty() || years.size() > kMaxHolidayYears || !in_range) {
    throw validation_error("Anos inválidos para os feriados.");
  }
  return years;
}

// The keys must match those in read_settings, which reads the saved text back; a key renamed on
// one side only would silently load as its default.
json::Ordered HolidaySettingsDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["regions"] = text_list(regions);
  o["optionalAsHoliday"] = optional_as_holiday;
  o["disabledRuleIds"] = text_list(disabled_rule_ids);
  o["cities"] = text_list(cities);
  return o;
}

HolidaySettingsDto HolidaySettingsDto::from_json(const json::Value& value) { return read_settings(value); }

HolidaySettingsDto validate_holiday_settings(const HolidaySettingsDto& settings) {
  HolidaySettingsDto out;
  for (const std::string& given : settings.regions) {
    std::string region = upper_trimmed(given);
    // The prefix test shuts out plain "BR", which is_valid_holiday_region accepts but which names
    // no state.
    if (!region.starts_with("BR-") || !is_valid_holiday_region(region)) {
      throw validation_error("Estado inválido: \"" + region + "\".");
    }
    if (!contains(out.regions, region)) out.regions.push_back(std::move(region));
  }
  std::sort(out.regions.begin(), out.regions.end());

  for (const std::string& id : settings.disabled_rule_ids) {
    // Ids are not trimmed or folded, so an upper-case letter or a surrounding space is refused.
    if (!is_valid_holiday_rule_id(id)) throw validation_error("Feriado desligado com identificador inválido.");
    if (!contains(out.disabled_rule_ids, id)) out.disabled_rule_ids.push_back(id);
  }
  // Counted after repeats are dropped, so giving the same id twice uses up one place.
  if (out.disabled_rule_ids.size() > kMaxDisabledRuleIds) throw validation_error("Feriados desligados demais.");
  std::sort(out.disabled_rule_ids.begin(), out.disabled_rule_ids.end());

  for (const std::string& given : settings.cities) {
    std::string city = upper_trimmed(given);
    // The message shows the trimmed, upper-cased text, not the one given.
    if (!parse_city_key(city)) throw validation_error("Cidade inválida: \"" + city + "\".");
    if (!contains(out.cities, city)) out.cities.push_back(std::move(city));
  }
  if (out.cities.size() > kMaxChosenCities) {
    throw validation_error("Dá para escolher até " + std::to_string(kMaxChosenCities) + " cidades.");
  }

  out.optional_as_holiday = settings.optional_as_holiday;
  return out;
}

HolidaySettingsDto load_holiday_settings(sqlite3* conn) {
  std::optional<std::string> stored;
  try {
    stored = db::read_app_setting(conn, db::settings::kCalendarHolidays);
  } catch (const SqliteError& f) {
    // A failed query is thrown, not answered with defaults, so it cannot pass for a user who has
    // no settings.
    throw log_sqlite_storage_failure(f);
  }
  if (!stored) return {};
  try {
    // Stored text is validated again, and one invalid entry gives up the whole value, not just
    // that entry.
    return validate_holiday_settings(json::read_text(*stored, read_settings));
  } catch (const std::exception&) {
    // The row stays as it is: the next save replaces it.
    write_log(LogLevel::Aviso, "[Norvo Feriados] Preferência de feriados ilegível; usando o padrão.");
    return {};
  }
}

HolidaySettingsDto save_holiday_settings(sqlite3* conn, const HolidaySettingsDto& settings, const Clock& clock) {
  // Validation comes before the write, so refused settings leave the stored row untouched.
  HolidaySettingsDto clean = validate_holiday_settings(settings);
  std::string text;
  try {
    text = json::write(clean.to_json());
  } catch (const std::exception& e) {
    throw log_json_storage_failure(e);
  }
  try {
    db::write_app_setting(conn, db::settings::kCalendarHolidays, text, now_text(clock));
  } catch (const SqliteError& f) {
    throw log_sqlite_storage_failure(f);
  }
  // Answers the normalised copy, so the caller can show what the next load will give.
  return clean;
}

}  // namespace norvo::imports
