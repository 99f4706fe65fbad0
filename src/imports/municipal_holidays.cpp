/*
 * Downloads the municipal catalog, checks it and stores it in SQLite. The caller passes the
 * digests from read_municipal_state to fetch_municipal_catalog, which reads the index, skips parts
 * whose digest is already stored and returns the rest fully checked in memory.
 * store_municipal_catalog then writes that result in one transaction, together with the digests
 * that the next fetch will compare. Because a failed check throws before anything is returned, a
 * partly valid catalog does not reach the tables.
 */
#include "imports/municipal_holidays.h"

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

// The version is measured in bytes, while the source text below is measured in Unicode characters,
// so accents do not shorten what the source may hold.
constexpr std::size_t kMaxVersionBytes = 64;
constexpr std::size_t kMaxSourceChars = 500;
// The two bounds admit exactly the seven-digit codes.
constexpr std::uint32_t kFirstIbge = 1'000'000;
constexpr std::uint32_t kLastIbge = 9'999'999;

struct IndexFile {
  std::string file;
  std::string sha256;
  std::uint64_t total = 0;
};

// One entry of the index's year map: `key` is the member name, and `count` is the number of rows
// the year file must turn out to have.
struct IndexYear {
  std::string key;
  std::string file;
  std::string sha256;
  std::uint64_t count = 0;
};

// The decoded index. Its `version` is also the one that the cities file and each downloaded year
// file must repeat.
struct MunicipalIndex {
  std::uint32_t format = 0;
  std::string version;
  std::string source;
  IndexFile cities;
  std::vector<IndexYear> years;  // in file order
};

struct CitiesFile {
  std::uint32_t format = 0;
  std::string version;
  std::vector<MunicipalCity> cities;  // as read, unchecked
};

struct YearFile {
  std::uint32_t format = 0;
  std::int32_t year = 0;
  std::string version;
  std::vector<MunicipalHoliday> holidays;  // as read, unchecked
};

// Decodes the structure only; the values are judged later by valid_index and valid_index_year. The
// nested lambdas fill `index` while the reader walks the document, so the result is complete only
// after the outer read() returns.
MunicipalIndex read_index(Node n) {
  MunicipalIndex index;
  catalog::strict_record(n, "struct MunicipalIndex")
      .required("formato", index.format)
      .required("versao", index.version)
      .required("fonte", index.source)
      .required("cidades",
                [&](Node v) {
                  catalog::strict_record(v, "struct IndexFile")
                      .required("arquivo", index.cities.file)
                      .required("sha256", index.cities.sha256)
                      .required("total", index.cities.total)
                      .read();
                })
      .required("anos",
                [&](Node anos) {
                  catalog::each_member(anos, "a map of years", [&](std::string_view key, Node value) {
                    IndexYear y;
                    // The year is the member's name and not a field of its record, so it is copied
                    // here from the view.
                    y.key = std::string(key);
                    catalog::strict_record(value, "struct IndexYear")
                        .required("arquivo", y.file)
                        .required("sha256", y.sha256)
                        .required("feriados", y.count)
                        .read();
                    index.years.push_back(std::move(y));
                  });
                })
      .read();
  return index;
}

// A city is a positional array, not an object: code, name, state, as in [3550308, "São Paulo",
// "SP"]. The index of each element decides which field it fills.
MunicipalCity read_city_row(Node row) {
  MunicipalCity c;
  catalog::each_row_element(row, 3, [&](std::size_t i, Node v) {
    if (i == 0) c.ibge = v.uint32();
    if (i == 1) c.name = v.string();
    if (i == 2) c.uf = v.string();
  });
  return c;
}

// Positional like the city rows, with four elements: code, date, name, origin. The year is not in
// the row; fetch_year compares the date with it.
MunicipalHoliday read_holiday_row(Node row) {
  MunicipalHoliday h;
  catalog::each_row_element(row, 4, [&](std::size_t i, Node v) {
    if (i == 0) h.ibge = v.uint32();
    if (i == 1) h.date = v.string();
    if (i == 2) h.name = v.string();
    if (i == 3) h.origin = v.string();
  });
  return h;
}

CitiesFile read_cities(Node n) {
  CitiesFile f;
  catalog::strict_record(n, "struct CitiesFile")
      .required("formato", f.format)
      .required("versao", f.version)
      .required("cidades", [&](Node list) { f.cities = list.list<MunicipalCity>(read_city_row); })
      .read();
  return f;
}

YearFile read_year(Node n) {
  YearFile f;
  catalog::strict_record(n, "struct YearFile")
      .required("formato", f.format)
      .required("ano", f.year)
      .required("versao", f.version)
      .required("feriados", [&](Node list) { f.holidays = list.list<MunicipalHoliday>(read_holiday_row); })
      .read();
  return f;
}

// Logs the specific reason and returns a fixed message for the user. It does not throw, so callers
// must write `throw` before it.
CommandError reject_municipal_catalog(const std::string& reason) {
  write_log(LogLevel::Aviso, "[Norvo Feriados] Catálogo municipal recusado: " + reason);
  return validation_error(
      "O catálogo de feriados municipais recebido não passou na conferência. Os já guardados continuam valendo.");
}

// Decodes one body with the given reader and turns a decoding failure into a catalog rejection, so
// the index, the cities list and the year files all fail in the same way on malformed JSON.
template <class Reader>
auto read_file(const std::string& body, Reader&& reader) {
  try {
    return json::read_text(body, std::forward<Reader>(reader));
  } catch (const json::DecodeError& e) {
    throw reject_municipal_catalog(e.what());
  }
}

// The cities file name is fixed rather than taken freely from the index, since it becomes part of
// the request path. The declared total is capped here, before the list is downloaded.
bool valid_index(const MunicipalIndex& index) {
  return index.format == 1 && !trim_white_space(index.version).empty() && index.version.size() <= kMaxVersionBytes &&
         scalar_count(index.source) <= kMaxSourceChars && index.cities.file == "cidades.json" &&
         is_sha256_text(index.cities.sha256) && index.cities.total <= kMaxMunicipalCities;
}

// The file name must follow from the key: "2025" goes only with "2025.json". The name is later
// appended to the request path, so this check has to come before fetch_year uses it.
bool valid_index_year(const IndexYear& y) {
  const int year = catalog::index_year_key(y.key);
  return year >= kFirstHolidayYear && year <= kLastHolidayYear && y.file == y.key + ".json" &&
         is_sha256_text(y.sha256) && y.count <= kMaxMunicipalHolidaysPerYear;
}

bool valid_ibge(std::uint32_t ibge) { return ibge >= kFirstIbge && ibge <= kLastIbge; }

// Works from the outside in: download, digest, JSON, header, rows. A download failure here counts
// as a rejected catalog, whereas a failure to get the index is reported as the catalog being
// unavailable.
MunicipalCities fetch_cities(const HolidaySite& site, const MunicipalIndex& index) {
  std::string body;
  try {
    body = site.download_limited("municipios/" + index.cities.file, site.limits().municipal_cities);
  } catch (const DownloadError& e) {
    throw reject_municipal_catalog(std::string("lista de cidades: ") + e.what());
  }
  // The digest is taken over the raw bytes before they are parsed, so only content that the index
  // lists gets decoded.
  if (sha256_hex(body) != index.cities.sha256) throw reject_municipal_catalog("SHA-256 da lista de cidades não confere");
  CitiesFile file = read_file(body, read_cities);
  // Requiring the index's version keeps files of two catalog versions from being mixed, and the
  // row count must equal the declared total exactly.
  if (file.format != 1 || file.version != index.version || file.cities.size() != index.cities.total) {
    throw reject_municipal_catalog("lista de cidades não confere com o índice");
  }
  std::set<std::uint32_t> seen;
  for (MunicipalCity& c : file.cities) {
    std::optional<std::string> name = clean_city_name(c.name);
    // insert().second is false when the code was already seen, so a repeated city rejects the
    // whole list. The name is dereferenced only after this test has ruled out an empty result.
    if (!valid_ibge(c.ibge) || !seen.insert(c.ibge).second || !name || !is_state_code(c.uf)) {
      throw reject_municipal_catalog("cidade inválida: " + std::to_string(c.ibge));
    }
    // The trimmed name replaces the one read, so it is what gets stored and folded.
    c.name = std::move(*name);
  }
  return MunicipalCities{index.cities.sha256, std::move(file.cities)};
}

// Follows the same steps as fetch_cities for one year. `year` is the requested number and `entry`
// the index record found for it, whose digest is returned to be stored with the rows.
MunicipalYear fetch_year(const HolidaySite& site, const MunicipalIndex& index, const IndexYear& entry,
                         std::int32_t year) {
  const std::string y = std::to_string(year);
  std::string body;
  try {
    body = site.download_limited("municipios/" + entry.file, site.limits().municipal_year);
  } catch (const DownloadError& e) {
    throw reject_municipal_catalog("ano " + y + ": " + e.what());
  }
  if (sha256_hex(body) != entry.sha256) throw reject_municipal_catalog("SHA-256 do ano " + y + " não confere");
  YearFile file = read_file(body, read_year);
  if (file.format != 1 || file.year != year || file.version != index.version ||
      file.holidays.size() != entry.count) {
    throw reject_municipal_catalog("cabeçalho do ano " + y + " não confere");
  }
  // A city may have many holidays, but only one per date: a second row with the same code and date
  // is refused even if its name differs.
  std::set<std::pair<std::uint32_t, std::string>> seen;
  for (MunicipalHoliday& h : file.holidays) {
    std::optional<std::string> name = clean_city_name(h.name);
    // The date must be a real day and also lie in the file's year, so "2025-12-31" in the 2026
    // file rejects that file. The pair is recorded last, after the other tests have passed.
    const bool ok = valid_ibge(h.ibge) && calendar::is_civil_date(h.date) && h.date.substr(0, 4) == y && name &&
                    (h.origin == "dados" || h.origin == "projecao") && seen.emplace(h.ibge, h.date).second;
    if (!ok) throw reject_municipal_catalog("feriado inválido no ano " + y + ": " + std::to_string(h.ibge));
    h.name = std::move(*name);
  }
  return MunicipalYear{year, entry.sha256, std::move(file.holidays)};
}

}  // namespace

// Decodes one character at a time and maps it by code point range. In "São", "S" becomes "s", "ã"
// (U+00E3) falls in E0 to E4 and becomes "a", and "o" is copied, which gives "sao". Stored names
// and search queries both pass through here, so after a change the `folded` column must be rebuilt
// to match.
std::string fold_city_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // next_scalar moves `pos` past the character, which is why the loop has no increment and
    // `start` keeps where the character began.
    const char32_t c = next_scalar(text, pos);
    char base = 0;
    if (c >= U'A' && c <= U'Z') base = static_cast<char>(c - U'A' + U'a');
    else if ((c >= 0xC0 && c <= 0xC4) || (c >= 0xE0 && c <= 0xE4)) base = 'a';
    else if (c == 0xC7 || c == 0xE7) base = 'c';
    else if ((c >= 0xC8 && c <= 0xCB) || (c >= 0xE8 && c <= 0xEB)) base = 'e';
    else if ((c >= 0xCC && c <= 0xCF) || (c >= 0xEC && c <= 0xEF)) base = 'i';
    else if (c == 0xD1 || c == 0xF1) base = 'n';
    else if ((c >= 0xD2 && c <= 0xD6) || (c >= 0xF2 && c <= 0xF6)) base = 'o';
    else if ((c >= 0xD9 && c <= 0xDC) || (c >= 0xF9 && c <= 0xFC)) base = 'u';
    if (base != 0) {
      out.push_back(base);
    } else {
      // Characters without a mapping keep their original bytes, including lower-case letters,
      // digits, spaces and hyphens.
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

// The limit counts characters and not bytes, so 120 two-byte letters still pass. Trimming comes
// first, so white space at the ends does not use up the limit, and text made only of white space
// is refused as empty.
std::optional<std::string> clean_city_name(std::string_view text) {
  const std::string_view name = trim_white_space(text);
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < name.size(); ++chars) {
    const char32_t c = next_scalar(name, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
  }
  if (chars == 0 || chars > kMaxCityNameChars) return std::nullopt;
  return std::string(name);
}

// Keys are the part names as stored: "cidades" or a year's digits. Before the first store the map
// is empty, which makes the fetch download every requested part that the index lists.
std::map<std::string, std::string> read_municipal_state(sqlite3* conn) {
  try {
    std::map<std::string, std::string> stored;
    db::Statement st(conn, "SELECT part, content_sha256 FROM municipal_catalog");
    while (st.step()) stored.emplace(st.text(0), st.text(1));
    return stored;
  } catch (const SqliteError& f) {
    throw log_sqlite_storage_failure(f);
  }
}

// The index is fetched on every call, since only its digests tell what changed. A throw at any
// point discards the parts already downloaded in this call.
MunicipalFetch fetch_municipal_catalog(const HolidaySite& site, const std::vector<std::int32_t>& years,
                                       const std::map<std::string, std::string>& stored) {
  std::string body;
  try {
    body = site.download_limited("municipios/indice.json", site.limits().municipal_index);
  } catch (const DownloadError& e) {
    write_log(LogLevel::Aviso, std::string("[Norvo Feriados] Catálogo municipal indisponível: ") + e.what());
    // A separate error from a rejection: here no index arrived, so nothing could be checked.
    throw storage_error("Não foi possível buscar os feriados municipais agora.");
  }
  const MunicipalIndex index = read_file(body, read_index);
  if (!valid_index(index)) throw reject_municipal_catalog("índice inválido");
  // Sorting pointers leaves index.years in file order and makes the log name the lowest faulty
  // key, wherever it stands in the file. Years that were not requested are checked as well.
  std::vector<const IndexYear*> by_key;
  for (const IndexYear& y : index.years) by_key.push_back(&y);
  std::sort(by_key.begin(), by_key.end(), [](const IndexYear* a, const IndexYear* b) { return a->key < b->key; });
  for (const IndexYear* y : by_key) {
    if (!valid_index_year(*y)) throw reject_municipal_catalog("ano " + y->key + " inválido no índice");
  }

  MunicipalFetch fetch;
  fetch.version = index.version;
  // When the stored digest equals the listed one, the part is only noted as unchanged, so that the
  // store can renew its fetch time without a download.
  const auto have_cities = stored.find(std::string(kCitiesPart));
  if (have_cities != stored.end() && have_cities->second == index.cities.sha256) {
    fetch.unchanged.emplace_back(kCitiesPart);
  } else {
    fetch.cities = fetch_cities(site, index);
  }
  for (std::int32_t year : years) {
    const std::string key = std::to_string(year);
    const auto entry = std::find_if(index.years.begin(), index.years.end(),
                                    [&](const IndexYear& y) { return y.key == key; });
    // A year absent from the index ends up in neither list, so the store leaves its existing rows
    // alone.
    if (entry == index.years.end()) continue;
    const auto have = stored.find(key);
    if (have != stored.end() && have->second == entry->sha256) {
      fetch.unchanged.push_back(key);
      continue;
    }
    fetch.downloaded.push_back(fetch_year(site, index, *entry, year));
  }
  return fetch;
}

// ON CONFLICT needs `part` to be unique in the table. `excluded` is the row that the insert tried
// to add, so an existing part takes over all three new values.
void upsert_municipal_catalog_part(sqlite3* conn, std::string_view part, const std::string& version,
                                   const std::string& sha256, const std::string& fetched_at) {
  try {
    db::Statement(conn,
                  "INSERT INTO municipal_catalog (part, catalog_version, content_sha256, fetched_at) "
                  "VALUES (?1, ?2, ?3, ?4) "
                  "ON CONFLICT (part) DO UPDATE SET catalog_version = excluded.catalog_version, "
                  "content_sha256 = excluded.content_sha256, fetched_at = excluded.fetched_at")
        .bind(1, part)
        .bind(2, version)
        .bind(3, sha256)
        .bind(4, fetched_at)
        .run();
  } catch (const SqliteError& f) {
    throw log_sqlite_storage_failure(f);
  }
}

// Rows and digests are written in the same transaction. Were a digest kept without its rows, the
// next fetch would take that part for unchanged and not download it again.
std::vector<std::int32_t> store_municipal_catalog(sqlite3* conn, const MunicipalFetch& fetch,
                                                  const std::string& fetched_at) {
  std::vector<std::int32_t> replaced;
  try {
    db::Transaction tx(conn);
    if (fetch.cities) {
      // The list is replaced whole, so cities that are no longer in it disappear. Holiday rows are
      // not touched here.
      db::exec(conn, "DELETE FROM municipal_cities");
      db::Statement insert(conn, "INSERT INTO municipal_cities (ibge, name, uf, folded) VALUES (?1, ?2, ?3, ?4)");
      for (const MunicipalCity& c : fetch.cities->cities) {
        insert.bind(1, c.ibge).bind(2, c.name).bind(3, c.uf).bind(4, fold_city_name(c.name));
        insert.run();
        // Readies the prepared insert for the next city's bindings.
        insert.reset();
      }
      upsert_municipal_catalog_part(conn, kCitiesPart, fetch.version, fetch.cities->sha256, fetched_at);
    }
    db::Statement insert(conn,
                         "INSERT INTO municipal_holidays (year, ibge, holiday_date, name, origin) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)");
    for (const MunicipalYear& y : fetch.downloaded) {
      // The old rows go first, so holidays dropped from the new file do not linger and the plain
      // inserts do not meet the year's earlier rows.
      db::Statement(conn, "DELETE FROM municipal_holidays WHERE year = ?1").bind(1, y.year).run();
      for (const MunicipalHoliday& h : y.holidays) {
        insert.bind(1, y.year).bind(2, h.ibge).bind(3, h.date).bind(4, h.name).bind(5, h.origin);
        insert.run();
        insert.reset();
      }
      upsert_municipal_catalog_part(conn, std::to_string(y.year), fetch.version, y.sha256, fetched_at);
      replaced.push_back(y.year);
    }
    // Only the fetch time moves. catalog_version stays at the version the part was downloaded
    // under, even when the index now carries a newer one.
    for (const std::string& part : fetch.unchanged) {
      db::Statement(conn, "UPDATE municipal_catalog SET fetched_at = ?1 WHERE part = ?2")
          .bind(1, fetched_at)
          .bind(2, part)
          .run();
    }
    tx.commit();
  } catch (const SqliteError& f) {
    throw log_sqlite_storage_failure(f);
  }
  return replaced;
}

}  // namespace norvo::imports
