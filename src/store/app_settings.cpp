#include "store/app_settings.h"

#include "store/rows.h"

namespace norvo::db {

std::optional<std::string> read_app_setting(sqlite3* conn, std::string_view key) {
  Statement st(conn, "SELECT value_json FROM app_settings WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.optional_text(0);
}

void write_app_setting(sqlite3* conn, std::string_view key, std::string_view value_json,
                       std::string_view updated_at) {
  Statement(conn,
            "INSERT INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3)\n"
            "ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at")
      .bind(1, key)
      .bind(2, value_json)
      .bind(3, updated_at)
      .run();
}

}  // namespace norvo::db
