/*
 * Runs the same three steps for each catalog: read the stored state, fetch against it, store the
 * outcome. The national result is the base of the answer, and the years the municipal half
 * replaced are merged into it. Errors of the two halves part ways at the try block: those before
 * it reach the caller, those inside it end as a log line.
 */
#include "imports/holiday_refresh.h"

#include <algorithm>
#include <string>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/time.h"
#include "imports/holiday_settings.h"
#include "imports/municipal_holidays.h"

namespace norvo::imports {

namespace {

// The years whose municipal rows were replaced; a failure of any municipal
// step is answered as its message (its own line is logged already).
std::vector<std::int32_t> refresh_municipal(db::DbState& db, const HolidaySite& site,
                                            const std::vector<std::int32_t>& years, const Clock& clock) {
  const auto stored = db.with_conn([](sqlite3* conn) { return read_municipal_state(conn); });
  const MunicipalFetch fetch = fetch_municipal_catalog(site, years, stored);
  // Taken after the download, so the stored time is that of a finished fetch.
  const std::string fetched_at = now_text(clock);
  return db.with_conn([&](sqlite3* conn) { return store_municipal_catalog(conn, fetch, fetched_at); });
}

// Call this only from inside a catch handler: the bare throw raises the current exception again,
// and without one the program would terminate.
std::string municipal_failure_message() {
  try {
    throw;
  } catch (const CommandError& e) {
    return e.message;
  } catch (const DbError& e) {
    return log_storage_failure(e).message;
  } catch (const SqliteError& e) {
    return log_sqlite_storage_failure(e).message;
  } catch (const std::exception& e) {
    return log_app_storage_failure(e.what()).message;
  } catch (...) {
    return log_app_storage_failure("falha sem descrição").message;
  }
}

}  // namespace

HolidayRefreshResultDto refresh_holidays(db::DbState& db, const HolidaySite& site,
                                         const std::vector<std::int32_t>& requested, const Clock& clock) {
  const std::vector<std::int32_t> years = check_holiday_years(requested);
  const auto stored = db.with_conn([](sqlite3* conn) { return read_national_state(conn); });
  const NationalFetch fetch = fetch_national_holidays(site, years, stored);
  HolidayRefreshResultDto result =
      db.with_conn([&](sqlite3* conn) { return store_national_years(conn, fetch, now_text(clock)); });

  try {
    const std::vector<std::int32_t> replaced = refresh_municipal(db, site, years, clock);
    for (std::int32_t y : replaced) {
      // A year both halves updated is listed once: 2026 and 2027 merged with 2025 and 2026 give
      // 2025, 2026, 2027 after the sort.
      if (std::find(result.updated_years.begin(), result.updated_years.end(), y) == result.updated_years.end()) {
        result.updated_years.push_back(y);
      }
    }
    std::sort(result.updated_years.begin(), result.updated_years.end());
  } catch (...) {
    write_log(LogLevel::Aviso,
              "[Norvo Feriados] Feriados municipais não atualizados agora: " + municipal_failure_message());
  }
  return result;
}

}  // namespace norvo::imports
