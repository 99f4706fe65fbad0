/*
 * Brings the national holidays from the catalog site into SQLite, in a network step and a database
 * step that are called separately. fetch_national_holidays takes the digests from
 * read_national_state, sorts each year to be fetched into missing, unchanged or downloaded, and
 * validates whatever it downloads. store_national_years writes that outcome in one transaction and
 * turns it into the result reported to the caller. Transport failures and rejected content raise
 * different errors, and neither kind reaches the store step.
 */
#include "imports/national_holidays.h"

#include <algorithm>
#include <set>
#include <utility>

#include "calendar/event_validation.h"
#include "core/db_error.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "imports/catalog_reading.h"
#include "imports/holiday_settings.h"
#include "store/mod.h"

namespace norvo::imports {

namespace {

using json::Node;

// The version limit is in bytes; the name and legal source limits are in characters.
constexpr std::size_t kMaxVersionBytes = 64;
constexpr std::size_t kMaxHolidayNameChars = 255;
constexpr std::size_t kMaxLegalSourceChars = 500;

struct IndexYear {
  std::string key;
  std::string file;
  std::string sha256;
  std::uint64_t count = 0;
};

// Holds the index as decoded. Nothing here is checked until fetch_national_holidays goes through
// the format, the version and the years.
struct CatalogIndex {
  std::uint32_t format = 0;
  std::string version;
  std::vector<IndexYear> years;  // in file order
};

struct CatalogYear {
  std::uint32_t format = 0;
  std::int32_t year = 0;
  std::string version;
  std::vector<CatalogHoliday> holidays;
};

// Leaves `key` empty, because the year is the name of the map member and not part of this record;
// read_index fills it in.
IndexYear read_index_year(Node n) {
  IndexYear y;
  catalog::strict_record(n, "struct CatalogIndexYear")
      .required("arquivo", y.file)
      .required("sha256", y.sha256)
      .required("feriados", y.count)
      .read();
  return y;
}

CatalogIndex read_index(Node n) {
  CatalogIndex index;
  catalog::strict_record(n, "struct CatalogIndex")
      .required("formato", index.format)
      .required("versao", index.version)
      .required("anos",
                [&](Node anos) {
                  catalog::each_member(anos, "a map of years", [&](std::string_view key, Node value) {
                    IndexYear y = read_index_year(value);
                    y.key = std::string(key);
                    index.years.push_back(std::move(y));
                  });
                })
      .read();
  return index;
}

// Holidays are objects with named fields, all required, so a missing legal source fails the
// decoding while an empty one is accepted.
CatalogHoliday read_holiday(Node n) {
  CatalogHoliday h;
  catalog::strict_record(n, "struct CatalogHoliday")
      .required("regra", h.rule)
      .required("data", h.date)
      .required("regiao", h.region)
      .required("tipo", h.kind)
      .required("nome", h.name)
      .required("fonte", h.source)
      .read();
  return h;
}

CatalogYear read_year(Node n) {
  CatalogYear y;
  catalog::strict_record(n, "struct CatalogYear")
      .required("formato", y.format)
      .required("ano", y.year)
      .required("versao", y.version)
      .required("feriados", [&](Node list) { y.holidays = list.list<CatalogHoliday>(read_holiday); })
      .read();
  return y;
}

// For a download that brought no usable body. Like reject_national_catalog, it logs the cause and
// returns the error for the caller to throw.
CommandError holiday_fetch_error(const std::string& cause) {
  write_log(LogLevel::Aviso, "[Norvo Feriados] Falha ao buscar o catálogo: " + cause);
  return storage_error(
      "Não foi possível buscar os feriados. Para buscar e atualizar os feriados, o Norvo precisa de conexão com a "
      "internet.");
}

// For content that arrived but failed a check. The precise reason goes to the log; the user gets
// one fixed text.
CommandError reject_national_catalog(const std::string& reason) {
  write_log(LogLevel::Aviso, "[Norvo Feriados] Catálogo recusado: " + reason);
  return validation_error(
      "O catálogo de feriados recebido não passou na conferência. Os feriados já guardados continuam valendo.");
}

// Blank versions are refused, yet the length is measured on the untrimmed text, which is also what
// gets stored.
bool valid_version(const std::string& version) {
  return !trim_white_space(version).empty() && version.size() <= kMaxVersionBytes;
}

// Ties the file name to the key, so "2025" is accepted only with "2025.json"; that name is later
// appended to the request path. The count is capped before any year is downloaded.
bool valid_index_year(const IndexYear& y) {
  const int year = catalog::index_year_key(y.key);
  return year >= kFirstHolidayYear && year <= kLastHolidayYear && y.file == y.key + ".json" &&
         is_sha256_text(y.sha256) && y.count <= kMaxNationalHolidaysPerYear;
}

// The date must be a real day within the file's year. The name is trimmed only to test that it is
// not blank: it is stored as received, and its outer white space counts towards the 255
// characters.
bool valid_holiday(const CatalogHoliday& h, std::int32_t year) {
  return is_valid_holiday_rule_id(h.rule) && calendar::is_civil_date(h.date) &&
         h.date.substr(0, 4) == std::to_string(year) && is_valid_holiday_region(h.region) &&
         (h.kind == "HOLIDAY" || h.kind == "OPTIONAL") && !trim_white_space(h.name).empty() &&
         scalar_count(h.name) <= kMaxHolidayNameChars && scalar_count(h.source) <= kMaxLegalSourceChars;
}

// The year's file, downloaded and checked whole.
NationalYear fetch_year(const HolidaySite& site, const CatalogIndex& index, const IndexYear& entry,
                        std::int32_t year) {
  std::string body;
  try {
    body = site.download_limited(entry.file, site.limits().national_year);
  } catch (const DownloadError& e) {
    // A year file that cannot be downloaded is reported as a fetch failure, just as the index is,
    // and ends the whole fetch.
    throw holiday_fetch_error(e.what());
  }
  const std::string y = std::to_string(year);
  // Compared on the raw bytes before parsing, so only content that matches the index is decoded.
  if (sha256_hex(body) != entry.sha256) throw reject_national_catalog("SHA-256 do ano " + y + " não confere");
  CatalogYear file;
  try {
    file = json::read_text(body, read_year);
  } catch (const json::DecodeError& e) {
    throw reject_national_catalog(e.what());
  }
  // The file must repeat the index's version and hold exactly the listed number of holidays, which
  // rules out a file from another catalog version.
  if (file.format != 1 || file.year != year || file.version != index.version ||
      file.holidays.size() != entry.count) {
    throw reject_national_catalog("cabeçalho do ano " + y + " não confere com o índice");
  }
  // Uniqueness is by rule and date together: one rule may fall on two dates and two rules may
  // share a date, but the same pair twice rejects the file.
  std::set<std::pair<std::string, std::string>> seen;
  for (const CatalogHoliday& h : file.holidays) {
    if (!seen.emplace(h.rule, h.date).second) throw reject_national_catalog("feriado repetido no ano " + y + ": " + h.rule);
    if (!valid_holiday(h, year)) throw reject_national_catalog("feriado inválido no ano " + y + ": " + h.rule);
  }
  return NationalYear{year, entry.sha256, std::move(file.holidays)};
}

json::Ordered year_list(const std::vector<std::int32_t>& years) {
  json::Ordered list = json::Ordered::array();
  for (std::int32_t y : years) list.push_back(y);
  return list;
}

}  // namespace

json::Ordered HolidayRefreshResultDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["catalogVersion"] = catalog_version;
  o["updatedYears"] = year_list(updated_years);
  o["unchangedYears"] = year_list(unchanged_years);
  o["missingYears"] = year_list(missing_years);
  o["fetchedAt"] = fetched_at;
  return o;
}

// Maps each stored year to its content digest. An empty table gives an empty map, and then each
// requested year that the index lists is downloaded.
std::map<std::int32_t, std::string> read_national_state(sqlite3* conn) {
  try {
    std::map<std::int32_t, std::string> stored;
    db::Statement st(conn, "SELECT year, content_sha256 FROM holiday_catalog_years");
    while (st.step()) stored.emplace(st.int32(0), st.text(1));
    return stored;
  } catch (const SqliteError& f) {
    throw log_sqlite_storage_failure(f);
  }
}

NationalFetch fetch_national_holidays(const HolidaySite& site, const std::vector<std::int32_t>& requested,
                                      const std::map<std::int32_t, std::string>& stored) {
  // The requested years are checked before any network use, and the loop below runs over the list
  // this returns, not over `requested`.
  const std::vector<std::int32_t> years = check_holiday_years(requested);
  std::string body;
  try {
    body = site.download_limited("indice.json", site.limits().national_index);
  } catch (const DownloadError& e) {
    throw holiday_fetch_error(e.what());
  }
  CatalogIndex index;
  try {
    index = json::read_text(body, read_index);
  } catch (const json::DecodeError& e) {
    throw reject_national_catalog(e.what());
  }
  // The format is tested before the other values, since their meaning depends on it.
  if (index.format != 1) throw reject_national_catalog("formato " + std::to_string(index.format) + " não suportado");
  if (!valid_version(index.version)) throw reject_national_catalog("versão inválida");
  // Every listed year is checked, asked for or not: a faulty index is not
  // trusted for any year.
  std::vector<const IndexYear*> by_key;
  for (const IndexYear& y : index.years) by_key.push_back(&y);
  // Sorted by key so that the year named in the rejection does not depend on the order in the
  // file. The pointers stay valid because index.years is not changed afterwards.
  std::sort(by_key.begin(), by_key.end(), [](const IndexYear* a, const IndexYear* b) { return a->key < b->key; });
  for (const IndexYear* y : by_key) {
    if (!valid_index_year(*y)) throw reject_national_catalog("entrada do ano " + y->key + " inválida");
  }

  NationalFetch fetch;
  fetch.version = index.version;
  for (std::int32_t year : years) {
    const std::string key = std::to_string(year);
    const auto entry = std::find_if(index.years.begin(), index.years.end(),
                                    [&](const IndexYear& y) { return y.key == key; });
    // A year the index lacks is no error: it is reported as missing, and rows already stored for
    // it stay.
    if (entry == index.years.end()) {
      fetch.missing.push_back(year);
      continue;
    }
    const auto have = stored.find(year);
    // An equal digest means the stored content is still current, so the year costs no download.
    if (have != stored.end() && have->second == entry->sha256) {
      fetch.unchanged.push_back(year);
      continue;
    }
    fetch.downloaded.push_back(fetch_year(site, index, *entry, year));
  }
  return fetch;
}

// Must be given a fetch that completed, since it performs no checks of its own. Missing years are
// copied into the result without touching the database.
HolidayRefreshResultDto store_national_years(sqlite3* conn, const NationalFetch& fetch,
                                             const std::string& fetched_at) {
  HolidayRefreshResultDto result;
  result.catalog_version = fetch.version;
  result.unchanged_years = fetch.unchanged;
  result.missing_years = fetch.missing;
  result.fetched_at = fetched_at;
  try {
    db::Transaction tx(conn);
    db::Statement insert(conn,
                         "INSERT INTO holidays (year, rule_id, holiday_date, region, kind, name, legal_source) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const NationalYear& y : fetch.downloaded) {
      // The year's holidays go with its row.
      db::Statement(conn, "DELETE FROM holiday_catalog_years WHERE year = ?1").bind(1, y.year).run();
      // The new catalog row follows the delete and precedes the holidays. Deleting any later would
      // take the freshly inserted holidays away with the row.
      db::Statement(conn,
                    "INSERT INTO holiday_catalog_years (year, catalog_version, content_sha256, fetched_at) "
                    "VALUES (?1, ?2, ?3, ?4)")
          .bind(1, y.year)
          .bind(2, fetch.version)
          .bind(3, y.sha256)
          .bind(4, fetched_at)
          .run();
      for (const CatalogHoliday& h : y.holidays) {
        insert.bind(1, y.year).bind(2, h.rule).bind(3, h.date).bind(4, h.region).bind(5, h.kind).bind(6, h.name)
            .bind(7, h.source);
        insert.run();
        // Lets the one prepared insert take the next holiday's bindings.
        insert.reset();
      }
      result.updated_years.push_back(y.year);
    }
    // Only the fetch time is renewed; the row keeps the version and digest from when its content
    // was stored.
    for (std::int32_t year : fetch.unchanged) {
      db::Statement(conn, "UPDATE holiday_catalog_years SET fetched_at = ?1 WHERE year = ?2")
          .bind(1, fetched_at)
          .bind(2, year)
          .run();
    }
    tx.commit();
  } catch (const SqliteError& f) {
    throw log_sqlite_storage_failure(f);
  }
  // Logged after the commit, so the message appears only for years really stored. A refresh that
  // replaced nothing writes no line.
  if (!result.updated_years.empty()) {
    std::string years;
    // The separator goes before every year but the first, so 2025 and 2026 give "2025, 2026".
    for (std::int32_t y : result.updated_years) years += (years.empty() ? "" : ", ") + std::to_string(y);
    write_log(LogLevel::Info,
              "[Norvo Feriados] Catálogo " + fetch.version + " guardado para [" + years + "].");
  }
  return result;
}

}  // namespace norvo::imports
