/*
 * Keeps the account record and picture as JSON in the settings table, and asks the server for a
 * fresh record. Reads go through read_setting, which turns a database or parse failure into an
 * absent value, while writes go through storage_step, which logs the failure and throws it on. The
 * functions that take a connection expect the caller to manage the lock; those that take the
 * DbState lock for themselves. fetch_me only talks to the server, so storing its result is left to
 * the caller.
 */
#include "account/profile_cache.h"

#include <exception>
#include <string>

#include "account/organizations.h"
#include "core/db_error.h"
#include "core/text.h"
#include "core/time.h"
#include "store/rows.h"
#include "store/app_settings.h"

namespace norvo::account {

namespace {

std::optional<std::string> setting_text(sqlite3* conn, const db::AppSetting& key) {
  try {
    return db::read_app_setting(conn, key);
  } catch (const SqliteError&) {
    return std::nullopt;
  }
}

// Record needs a static from_json that takes parsed JSON. Bad JSON and a record that does not fit
// both end as nullopt, so a caller cannot tell a damaged entry from a missing one.
template <class Record>
std::optional<Record> read_setting(sqlite3* conn, const db::AppSetting& key) {
  const std::optional<std::string> text = setting_text(conn, key);
  if (!text) return std::nullopt;
  try {
    return Record::from_json(json::parse(*text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void upsert(sqlite3* conn, const db::AppSetting& key, const std::string& value, const Clock& clock) {
  db::write_app_setting(conn, key, value, now_text(clock));
}

// decltype(auto) passes the job's result through exactly, including void or a reference. Only
// SqliteError is translated; other exceptions leave unchanged.
template <class Job>
decltype(auto) storage_step(Job&& job) {
  try {
    return job();
  } catch (const SqliteError& e) {
    throw log_sqlite_storage_failure(e);
  }
}

}  // namespace

std::optional<AccountDto> read_cached_profile(sqlite3* conn) { return read_setting<AccountDto>(conn, db::settings::kAccountProfile); }

std::optional<CachedAvatar> read_cached_avatar(sqlite3* conn) { return read_setting<CachedAvatar>(conn, db::settings::kAccountAvatar); }

void account_cache_blocking(sqlite3* conn, const std::optional<AccountDto>& record, const Clock& clock) {
  storage_step([&] {
    if (record) {
      upsert(conn, db::settings::kAccountProfile, json::write(record->to_json()), clock);
      // The local user linked to this account shows the account's name
      // wherever this computer writes it (calendars, session records).
      const std::string_view name = trim_white_space(record->display_name);
      // A display name of only blanks leaves the local user's name alone, though the record itself
      // is still stored.
      if (!name.empty()) {
        // IS NOT also matches a NULL name, which <> would miss. A row that already holds the name
        // is not touched, so its updated_at moves only on a real change.
        db::Statement(conn,
                      "UPDATE users SET display_name = ?1, updated_at = ?2 WHERE id = ?3 AND is_provisional = 0 "
                      "AND display_name IS NOT ?1")
            .bind(1, name).bind(2, now_text(clock)).bind(3, record->id).run();
      }
    } else {
      // What the server said of the account goes together: its organizations
      // would keep turning on their features for whoever comes next.
      db::forget_app_settings(
          conn, {db::settings::kAccountProfile, db::settings::kAccountAvatar, db::settings::kAccountOrganizations});
    }
  });
}

void cached_avatar(sqlite3* conn, const std::optional<CachedAvatar>& value, const Clock& clock) {
  storage_step([&] {
    if (value) {
      upsert(conn, db::settings::kAccountAvatar, json::write(value->to_json()), clock);
    } else {
      db::forget_app_setting(conn, db::settings::kAccountAvatar);
    }
  });
}

void run_account_blocking(db::DbState& db, const std::optional<AccountDto>& record, const Clock& clock) {
  db::locked(db, [&](sqlite3* conn) { account_cache_blocking(conn, record, clock); });
}

std::optional<AccountDto> read_cached_profile_blocking(db::DbState& db) {
  return db::locked(db, [](sqlite3* conn) { return read_cached_profile(conn); });
}

AccountStatusDto fetch_me(AccountClient& client) {
  // The default status carries no account. When account_status passes that on to
  // run_account_blocking, the cached entries are removed.
  const AccountStatusDto signed_out{};
  std::optional<std::string> token = client.valid_access_token();
  if (!token) return signed_out;
  ServerReply reply = client.send("GET", "/me", std::nullopt, token);
  // A 401 may only mean that the token aged out, so it is renewed and the request repeated once. A
  // sequence of 401 then 200 ends as signed in; 401 twice clears the session.
  if (reply.status == 401) {
    token = client.force_token_refresh();
    if (!token) return signed_out;
    reply = client.send("GET", "/me", std::nullopt, token);
    if (reply.status == 401) {
      // The fresh token was refused too: this session is over here.
      (void)client.clear_session();
      return signed_out;
    }
  }
  // Either the first or the repeated reply can arrive here. A status such as 500 throws instead of
  // reading as signed out, which lets account_status fall back to the cached record.
  if (reply.status < 200 || reply.status > 299) throw server_error(reply.status, reply.body);
  // The last member is false because the record is fresh; account_status sets it to true when it
  // answers from the cache.
  return AccountStatusDto{true, account_from_reply(reply.body), false};
}

}  // namespace norvo::account
