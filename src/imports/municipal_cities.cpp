/*
 * Looks up cities in the local municipal tables, either by part of a name or by the city keys kept
 * in the settings. The search folds its query with fold_city_name, the function that also fills
 * the `folded` column, so accents and case match on both sides. Both lookups count holidays with
 * the same subquery, so a city shows the same number in the picker and among the chosen ones.
 */
#include "imports/municipal_cities.h"

#include "core/db_error.h"
#include "core/text.h"
#include "imports/holiday_settings.h"
#include "imports/municipal_holidays.h"
#include "store/rows.h"

namespace norvo::imports {

namespace {

// The holiday count of the city row `c`: its rows in the latest year that
// has any row taken from the data, over all cities.
constexpr std::string_view kHolidayCount =
    "(SELECT COUNT(*) FROM municipal_holidays h WHERE h.ibge = c.ibge "
    "AND h.year = (SELECT MAX(year) FROM municipal_holidays WHERE origin = 'dados'))";

// Puts a backslash before LIKE's wildcards and before the backslash itself, so they match
// literally: "a_b%" becomes "a\_b\%". The queries must name the same character in their ESCAPE
// clause.
std::string like_escaped(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\\' || ch == '%' || ch == '_') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

}  // namespace

json::Ordered CityDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["region"] = region;
  o["ibge"] = ibge;
  o["name"] = name;
  o["uf"] = uf;
  o["holidays"] = holidays;
  return o;
}

std::vector<CityDto> search_cities(sqlite3* conn, std::string_view query, const std::optional<std::string>& uf) {
  const std::string folded = fold_city_name(trim_white_space(query));
  if (scalar_count(folded) < 2) return {};
  const std::string escaped = like_escaped(folded);
  try {
    db::Statement st(conn, "SELECT c.ibge, c.name, c.uf, " + std::string(kHolidayCount) +
                               " FROM municipal_cities c "
                               "WHERE c.folded LIKE ?1 ESCAPE '\\' AND (?2 IS NULL OR c.uf = ?2) "
                               "ORDER BY (c.folded LIKE ?3 ESCAPE '\\') DESC, c.folded, c.uf LIMIT ?4");
    st.bind(1, "%" + escaped + "%");
    // An absent or invalid state binds NULL, which makes the "?2 IS NULL" test true for every row
    // and so turns the state filter off.
    if (uf && is_state_code(*uf)) {
      st.bind(2, *uf);
    } else {
      st.bind(2, nullptr);
    }
    // Without a leading "%" this pattern matches only at the start; the comparison yields 1 or 0,
    // and DESC puts the 1s first.
    st.bind(3, escaped + "%");
    st.bind(4, kCitySearchRows);
    return db::collect_rows(st, [](const db::Statement& row) {
      CityDto c;
      c.ibge = row.uint32(0);
      c.name = row.text(1);
      c.uf = row.text(2);
      c.holidays = row.int64(3);
      c.region = "BR-" + c.uf + "-" + std::to_string(c.ibge);
      return c;
    });
  } catch (const SqliteError& f) {
    throw log_sqlite_storage_failure(f);
  }
}

std::vector<CityDto> chosen_cities(sqlite3* conn) {
  const HolidaySettingsDto settings = load_holiday_settings(conn);
  std::vector<CityDto> out;
  try {
    db::Statement st(conn, "SELECT c.name, " + std::string(kHolidayCount) + " FROM municipal_cities c WHERE c.ibge = ?1");
    for (const std::string& city : settings.cities) {
      const std::optional<CityKey> key = parse_city_key(city);
      if (!key) continue;
      // The statement is reused for each city, and SQLite refuses new bindings on a stepped
      // statement until it is reset.
      st.reset();
      st.bind(1, key->ibge);
      CityDto c{city, key->ibge, "Cidade " + std::to_string(key->ibge), key->uf, 0};
      if (st.step()) {
        c.name = st.text(0);
        c.holidays = st.int64(1);
      }
      out.push_back(std::move(c));
    }
  } catch (const SqliteError& f) {
    throw log_sqlite_storage_failure(f);
  }
  return out;
}

}  // namespace norvo::imports
