// The municipal holiday catalog: Brazil's municipalities by IBGE code and
// the municipal holidays of each year. The whole country is downloaded and
// filtered here by the cities the user chose, so the site never learns
// which city a user is in. It is kept in parts (the cities list and one part
// per year), each with the SHA-256 its index listed; a part is downloaded
// only when that digest changed, and the fetch is all or nothing: it is
// stored only when the index, the cities list (if it changed) and every
// changed requested year passed every check.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "imports/holiday_site.h"

namespace norvo::imports {

inline constexpr std::size_t kMaxMunicipalCities = 6000;
inline constexpr std::size_t kMaxMunicipalHolidaysPerYear = 60000;
inline constexpr std::size_t kMaxCityNameChars = 120;
inline constexpr std::string_view kCitiesPart = "cidades";

// The search form of a city name: the accented Latin letters of Portuguese
// (and a few more) become their base letter, A-Z become lower case; every
// other character stays. Nothing is trimmed.
std::string fold_city_name(std::string_view text);

// The name trimmed, when it has 1 to 120 characters after trimming and no
// control character (U+0000..U+001F, U+007F..U+009F); nothing otherwise.
std::optional<std::string> clean_city_name(std::string_view text);

struct MunicipalCity {
  std::uint32_t ibge = 0;
  std::string name;  // trimmed
  std::string uf;
};

struct MunicipalHoliday {
  std::uint32_t ibge = 0;
  std::string date;
  std::string name;  // trimmed
  std::string origin;
};

struct MunicipalYear {
  std::int32_t year = 0;
  std::string sha256;
  std::vector<MunicipalHoliday> holidays;  // in file order
};

struct MunicipalCities {
  std::string sha256;
  std::vector<MunicipalCity> cities;  // in file order
};

struct MunicipalFetch {
  std::string version;
  std::optional<MunicipalCities> cities;  // only when the list was downloaded
  std::vector<MunicipalYear> downloaded;
  std::vector<std::string> unchanged;  // "cidades" and years' four digits
};

// The stored digest of each part.
std::map<std::string, std::string> read_municipal_state(sqlite3* conn);

// Downloads and checks the index, the cities list when its digest changed
// and each requested year whose digest changed (requested years the index
// lacks are skipped). An unreachable index: logged AVISO, STORAGE_ERROR
// "Não foi possível buscar os feriados municipais agora."; anything else
// wrong: `reject_municipal_catalog`. Touches no database.
MunicipalFetch fetch_municipal_catalog(const HolidaySite& site, const std::vector<std::int32_t>& years,
                                       const std::map<std::string, std::string>& stored);

// In one immediate transaction: the cities list replaced when it came, each
// downloaded year replaced, `fetched_at` of the unchanged parts renewed.
// Answers the years whose rows were replaced.
std::vector<std::int32_t> store_municipal_catalog(sqlite3* conn, const MunicipalFetch& fetch,
                                                  const std::string& fetched_at);

// On the open transaction: the part's row inserted or replaced.
void upsert_municipal_catalog_part(sqlite3* conn, std::string_view part, const std::string& version,
                                   const std::string& sha256, const std::string& fetched_at);

}  // namespace norvo::imports
