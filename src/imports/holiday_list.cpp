/*
 * Answers the holidays of the requested years from rows already stored; nothing is fetched here.
 * The years are checked and the settings loaded before a statement is prepared, since the chosen
 * cities decide which municipal rows are read. A year's catalog row is the gate to the rest:
 * without it, that year's holidays are not read. National and municipal rows then share one list,
 * sorted before it is answered.
 */
#include "imports/holiday_list.h"

#include <algorithm>

#include "core/db_error.h"
#include "imports/holiday_settings.h"
#include "store/rows.h"

namespace norvo::imports {

namespace {

// "mun." + the IBGE code + "." + month and day of the date (2026-01-25 of
// 1234567: mun.1234567.0125).
std::string municipal_rule_id(std::uint32_t ibge, const std::string& date) {
  // A date shorter than 10 bytes goes in whole, because substr would throw if it started past the
  // end.
  std::string month_day = date.size() >= 10 ? date.substr(5, 2) + date.substr(8, 2) : date;
  return "mun." + std::to_string(ibge) + "." + month_day;
}

}  // namespace

json::Ordered HolidayDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["ruleId"] = rule_id;
  o["date"] = date;
  o["region"] = region;
  o["kind"] = kind;
  o["name"] = name;
  o["legalSource"] = legal_source;
  return o;
}

json::Ordered HolidayYearDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["year"] = year;
  o["catalogVersion"] = catalog_version;
  o["fetchedAt"] = fetched_at;
  json::Ordered list = json::Ordered::array();
  for (const HolidayDto& h : holidays) list.push_back(h.to_json());
  o["holidays"] = std::move(list);
  // A year without a municipal version still carries the key, with null.
  o["municipalVersion"] = municipal_version ? json::Ordered(*municipal_version) : json::Ordered(nullptr);
  return o;
}

std::vector<HolidayYearDto> list_holidays(sqlite3* conn, const std::vector<std::int32_t>& requested) {
  const std::vector<std::int32_t> years = check_holiday_years(requested);
  const HolidaySettingsDto settings = load_holiday_settings(conn);
  std::vector<std::pair<std::string, CityKey>> cities;
  for (const std::string& city : settings.cities) {
    // The key supplies the number for the query, while the text beside it becomes the region of
    // the answered row.
    if (auto key = parse_city_key(city)) cities.emplace_back(city, *key);
  }

  std::vector<HolidayYearDto> out;
  try {
    db::Statement catalog(conn, "SELECT catalog_version, fetched_at FROM holiday_catalog_years WHERE year = ?1");
    db::Statement national(conn,
                           "SELECT rule_id, holiday_date, region, kind, name, legal_source FROM holidays "
                           "WHERE year = ?1 ORDER BY holiday_date, region, rule_id");
    db::Statement municipal(conn,
                            "SELECT holiday_date, name, origin FROM municipal_holidays "
                            "WHERE year = ?1 AND ibge = ?2 ORDER BY holiday_date");
    db::Statement version(conn, "SELECT catalog_version FROM municipal_catalog WHERE part = ?1");
    for (std::int32_t year : years) {
      // The statements are prepared once for the whole call, so each is reset before it takes new
      // values.
      catalog.reset();
      catalog.bind(1, year);
      if (!catalog.step()) continue;
      HolidayYearDto y;
      y.year = year;
      y.catalog_version = catalog.text(0);
      y.fetched_at = catalog.text(1);

      national.reset();
      national.bind(1, year);
      while (national.step()) {
        y.holidays.push_back(HolidayDto{national.text(0), national.text(1), national.text(2), national.text(3),
                                        national.text(4), national.text(5)});
      }
      for (const auto& [region, key] : cities) {
        municipal.reset();
        municipal.bind(1, year).bind(2, key.ibge);
        while (municipal.step()) {
          const std::string date = municipal.text(0);
          const std::string origin = municipal.text(2);
          // Only the origin "projecao" gets the projection wording; any other value gets the open
          // data one.
          y.holidays.push_back(HolidayDto{
              municipal_rule_id(key.ibge, date), date, region, "HOLIDAY", municipal.text(1),
              std::string(origin == "projecao" ? kMunicipalProjectionSource : kMunicipalDataSource)});
        }
      }
      // Stable: on one date and region the national rows keep their rule
      // order and the municipal ones their city order.
      std::stable_sort(y.holidays.begin(), y.holidays.end(), [](const HolidayDto& a, const HolidayDto& b) {
        // Year-month-day texts sort by date when compared as text. On one date a prefix sorts
        // first, so "BR" comes before "BR-SP", and that before "BR-SP-1234567".
        if (a.date != b.date) return a.date < b.date;
        return a.region < b.region;
      });

      version.reset();
      // The part column is matched against the year as text, such as "2026".
      version.bind(1, std::to_string(year));
      if (version.step()) y.municipal_version = version.text(0);
      out.push_back(std::move(y));
    }
  } catch (const SqliteError& f) {
    throw log_sqlite_storage_failure(f);
  }
  return out;
}

}  // namespace norvo::imports
