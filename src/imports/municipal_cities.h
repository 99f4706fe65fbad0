// The cities of the municipal catalog for the holiday settings: found by
// name for the city picker, and described for the cities already chosen.
// Both read the local tables only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"

namespace norvo::imports {

inline constexpr int kCitySearchRows = 20;

struct CityDto {
  std::string region;  // the city key
  std::uint32_t ibge = 0;
  std::string name;
  std::string uf;
  std::int64_t holidays = 0;  // the city's rows in the latest year with any "dados" row

  bool operator==(const CityDto&) const = default;
  json::Ordered to_json() const;
};

// At most 20 cities whose folded name contains the folded query, those that
// begin with it first, then by folded name and state; a query that folds to
// fewer than 2 characters finds nothing; a `uf` that is not a state code
// means every state.
std::vector<CityDto> search_cities(sqlite3* conn, std::string_view query, const std::optional<std::string>& uf);

// One city per valid city key of the settings, in their order; a city the
// stored list lacks is "Cidade {ibge}" with no holidays.
std::vector<CityDto> chosen_cities(sqlite3* conn);

}  // namespace norvo::imports
