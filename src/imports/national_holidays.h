// The national holiday catalog: the national and state holidays of Brazil
// per year, reference data of this computer (never synchronised). The index
// lists each published year with the SHA-256 of its file; a year is
// downloaded only when that digest differs from the stored one, and every
// file is checked whole before the one transaction that replaces the
// changed years. A failed or refused download stores nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"
#include "imports/holiday_site.h"

namespace norvo::imports {

inline constexpr std::size_t kMaxNationalHolidaysPerYear = 2000;

// One holiday as the year file gives it (and the holidays table keeps it).
struct CatalogHoliday {
  std::string rule;    // regra
  std::string date;    // data
  std::string region;  // regiao
  std::string kind;    // tipo
  std::string name;    // nome, untrimmed
  std::string source;  // fonte
};

struct NationalYear {
  std::int32_t year = 0;
  std::string sha256;  // as the index listed it
  std::vector<CatalogHoliday> holidays;  // in file order
};

struct NationalFetch {
  std::string version;
  std::vector<NationalYear> downloaded;
  std::vector<std::int32_t> unchanged;
  std::vector<std::int32_t> missing;
};

struct HolidayRefreshResultDto {
  std::string catalog_version;
  std::vector<std::int32_t> updated_years;
  std::vector<std::int32_t> unchanged_years;
  std::vector<std::int32_t> missing_years;
  std::string fetched_at;

  json::Ordered to_json() const;
};

// The stored digest of each national year.
std::map<std::int32_t, std::string> read_national_state(sqlite3* conn);

// Downloads and checks the index and the changed years among `years`
// (checked again here). Throws STORAGE_ERROR "Não foi possível buscar os
// feriados. ..." for a failed download and VALIDATION_ERROR "O catálogo de
// feriados recebido não passou na conferência. ..." for a refused catalog,
// each logged at AVISO with its cause. Touches no database.
NationalFetch fetch_national_holidays(const HolidaySite& site, const std::vector<std::int32_t>& years,
                                      const std::map<std::int32_t, std::string>& stored);

// In one immediate transaction: replaces each downloaded year whole and
// renews `fetched_at` of the unchanged ones; logs the INFO line when a year
// was replaced.
HolidayRefreshResultDto store_national_years(sqlite3* conn, const NationalFetch& fetch,
                                             const std::string& fetched_at);

}  // namespace norvo::imports
