// The stored holidays of the years the page shows: for each requested year
// with a national catalog, every national and state holiday (optional days
// and switched-off rules included: the page applies those settings) and the
// municipal holidays of the chosen cities, in date order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"

namespace norvo::imports {

struct HolidayDto {
  std::string rule_id;
  std::string date;
  std::string region;
  std::string kind;
  std::string name;
  std::string legal_source;

  bool operator==(const HolidayDto&) const = default;
  json::Ordered to_json() const;
};

struct HolidayYearDto {
  std::int32_t year = 0;
  std::string catalog_version;
  std::string fetched_at;
  std::vector<HolidayDto> holidays;
  std::optional<std::string> municipal_version;

  json::Ordered to_json() const;
};

inline constexpr std::string_view kMunicipalDataSource =
    "Dados abertos do projeto feriados-brasil (lei municipal; não conferido pelo Norvo).";
inline constexpr std::string_view kMunicipalProjectionSource =
    "Previsto a partir do último ano com dados (feriados-brasil); confirme na prefeitura.";

// Years checked first (VALIDATION_ERROR "Anos inválidos para os feriados.");
// years without a stored national catalog are left out.
std::vector<HolidayYearDto> list_holidays(sqlite3* conn, const std::vector<std::int32_t>& years);

}  // namespace norvo::imports
