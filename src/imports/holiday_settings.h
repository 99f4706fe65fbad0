// What the holiday area shares: the words of its vocabulary (regions, rule
// ids, city keys, requested years) and the user's holiday settings, kept in
// the setting "calendar.holidays" of this computer. Only `cities` changes
// what the native side answers; the other three are checked and kept for
// the page, which applies them itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"

namespace norvo::imports {

// The 27 state codes, in the order of the code table.
inline constexpr std::array<std::string_view, 27> kStateCodes = {
    "AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
    "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};

inline constexpr std::size_t kMaxDisabledRuleIds = 500;
inline constexpr std::size_t kMaxChosenCities = 20;
inline constexpr std::size_t kMaxHolidayYears = 10;
inline constexpr std::int32_t kFirstHolidayYear = 1900;
inline constexpr std::int32_t kLastHolidayYear = 2200;

// Exact, upper case.
bool is_state_code(std::string_view text) noexcept;
// "BR", or "BR-" and a state code; nothing trimmed or folded.
bool is_valid_holiday_region(std::string_view text) noexcept;
// 1 to 64 bytes of a-z, 0-9, "-", "." and "_".
bool is_valid_holiday_rule_id(std::string_view text) noexcept;

struct CityKey {
  std::string uf;
  std::uint32_t ibge = 0;
  bool operator==(const CityKey&) const = default;
};
// "BR-", a state code, "-" and seven ASCII digits from 1000000 to 9999999;
// nothing trimmed or folded (callers normalise first).
std::optional<CityKey> parse_city_key(std::string_view text);

// Sorted ascending without repeats; 1 to 10 years of 1900..2200, else
// VALIDATION_ERROR "Anos inválidos para os feriados.".
std::vector<std::int32_t> check_holiday_years(std::vector<std::int32_t> years);

struct HolidaySettingsDto {
  std::vector<std::string> regions;
  bool optional_as_holiday = false;
  std::vector<std::string> disabled_rule_ids;
  std::vector<std::string> cities;

  bool operator==(const HolidaySettingsDto&) const = default;
  json::Ordered to_json() const;
  // Every key may be missing (its default); unknown keys are skipped.
  static HolidaySettingsDto from_json(const json::Value& value);
};

// The normalised settings, or the first VALIDATION_ERROR: regions trimmed,
// upper-cased, "BR-" and a state, without repeats, sorted; disabled rule ids
// as given, without repeats, at most 500, sorted; cities trimmed,
// upper-cased, city keys, without repeats in the order first given, at most
// 20.
HolidaySettingsDto validate_holiday_settings(const HolidaySettingsDto& settings);

// The stored settings, or the defaults when there are none; an unreadable
// or invalid stored value is logged (AVISO) and gives the defaults. Fails
// only when the query fails (STORAGE_ERROR).
HolidaySettingsDto load_holiday_settings(sqlite3* conn);

// Validates and stores the settings; answers them as stored.
HolidaySettingsDto save_holiday_settings(sqlite3* conn, const HolidaySettingsDto& settings, const Clock& clock);

}  // namespace norvo::imports
