/*
 * Reads, upserts and deletes JSON texts in app_settings by key. The public calls turn a
 * declaration, and for per-space settings also the space's id, into the key, and hand it to shared
 * helpers for reading and writing. The JSON is neither parsed nor checked on the way through.
 */
#include "store/app_settings.h"

#include "store/rows.h"

namespace norvo::db {

namespace {

std::optional<std::string> read_key(sqlite3* conn, std::string_view key) {
  Statement st(conn, "SELECT value_json FROM app_settings WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.optional_text(0);
}

void write_key(sqlite3* conn, std::string_view key, std::string_view value_json, std::string_view updated_at) {
  // The conflict clause keeps one row per key: a second write replaces both the value and its
  // time.
  Statement(conn,
            "INSERT INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3)\n"
            "ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at")
      .bind(1, key)
      .bind(2, value_json)
      .bind(3, updated_at)
      .run();
}

}  // namespace

std::optional<std::string> read_app_setting(sqlite3* conn, const AppSetting& setting) {
  return read_key(conn, setting.name);
}

std::optional<std::string> read_app_setting(sqlite3* conn, const SpaceAppSetting& setting, std::string_view space) {
  return read_key(conn, setting.name_for(space));
}

void write_app_setting(sqlite3* conn, const AppSetting& setting, std::string_view value_json,
                       std::string_view updated_at) {
  write_key(conn, setting.name, value_json, updated_at);
}

void write_app_setting(sqlite3* conn, const SpaceAppSetting& setting, std::string_view space,
                       std::string_view value_json, std::string_view updated_at) {
  write_key(conn, setting.name_for(space), value_json, updated_at);
}

void forget_app_setting(sqlite3* conn, const AppSetting& setting) {
  Statement(conn, "DELETE FROM app_settings WHERE key = ?1").bind(1, setting.name).run();
}

void forget_app_settings(sqlite3* conn, std::initializer_list<AppSetting> settings) {
  // An empty list would leave "IN ()" with nothing to bind, so it ends before any SQL is built.
  if (settings.size() == 0) return;
  std::string sql = "DELETE FROM app_settings WHERE key IN (";
  // Numbers the placeholders from 1: two settings give "?1, ?2", bound below in the list's order.
  for (std::size_t i = 1; i <= settings.size(); ++i) sql += (i > 1 ? ", ?" : "?") + std::to_string(i);
  sql += ")";
  Statement st(conn, sql);
  int at = 1;
  for (const AppSetting& s : settings) st.bind(at++, s.name);
  st.run();
}

}  // namespace norvo::db
