// The server's database (DIR/servidor.db): one SQLite connection behind
// one lock, its own migrations, and one transaction per request.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace norvo::server {

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters from 1.
  Statement& bind(int i, std::string_view text);
  Statement& bind(int i, const char* text) { return bind(i, std::string_view(text)); }
  Statement& bind(int i, const std::string& text) { return bind(i, std::string_view(text)); }
  Statement& bind(int i, std::int64_t value);
  Statement& bind(int i, int value) { return bind(i, static_cast<std::int64_t>(value)); }
  Statement& bind(int i, bool value) { return bind(i, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int i, const std::optional<std::string>& text);
  Statement& bind_blob(int i, std::string_view bytes);
  Statement& bind_null(int i);

  // True while a row is there.
  bool step();
  // Runs to the end; answers the rows changed.
  int run();
  // Back to its start with no parameters bound, to run again.
  void reset();

  std::string text(int col) const;
  std::optional<std::string> text_or_null(int col) const;
  std::int64_t integer(int col) const;
  bool is_null(int col) const;
  std::string blob(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (creating) the file and brings it to the latest schema. Throws on
  // failure.
  explicit Database(const std::filesystem::path& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs f inside BEGIN IMMEDIATE ... COMMIT under the lock; any exception
  // rolls everything back and goes on to the caller.
  template <class F>
  auto transaction(F&& f) -> decltype(f()) {
    std::lock_guard lock(mu_);
    exec("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        exec("COMMIT");
      } else {
        auto out = f();
        exec("COMMIT");
        return out;
      }
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  void exec(const char* sql);
  sqlite3* handle() { return db_; }

  // PRAGMA integrity_check said "ok".
  bool integrity_ok();
  int schema_version();

 private:
  void migrate();
  sqlite3* db_ = nullptr;
  std::mutex mu_;
};

}  // namespace norvo::server
