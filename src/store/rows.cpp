/*
 * Runs SQL on SQLite connections and turns failing result codes into exceptions. Constructing a
 * Statement from a string view looks up the connection's cache, borrows the compiled statement for
 * that text and hands it back in the destructor; without a cache, or when the text is already
 * borrowed, the object compiles and owns its own. The usual path is bind, step, then typed
 * getters, which check the storage class before reading. The list of caches is shared by all
 * threads under a mutex, with a per-thread memo in front of it, while a cache's contents have no
 * lock.
 */
#include "store/rows.h"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace norvo::db {

namespace detail {

// Lives on the heap at a fixed address, because the lookup map keys on a view into `sql` and a
// borrowing Statement holds a pointer to it. The text must therefore not change while the entry is
// in the map.
struct CachedStatement {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
  bool orphaned = false;  // its cache is gone: the Statement holding it finalizes it
  // The entry's own place in the recency list, which lets a reuse move it to the front without a
  // search. Splicing keeps the iterator valid.
  std::list<CachedStatement*>::iterator recent;
};

}  // namespace detail

namespace {

using detail::CachedStatement;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// One connection's statements by SQL text. Used only by whoever holds the
// connection, so it needs no lock of its own.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (CachedStatement* e : recent_) {
      // A borrowed entry can't be freed under its Statement, so ownership passes to that object,
      // whose destructor sees the flag and does the freeing.
      if (e->in_use) {
        e->orphaned = true;
      } else {
        sqlite3_finalize(e->stmt);
        delete e;
      }
    }
  }

  // The entry for the text, ready to run and marked in use; null while a
  // live Statement holds it. Throws SqliteError when the text does not compile.
  CachedStatement* take(std::string_view sql) {
    if (auto it = by_text_.find(sql); it != by_text_.end()) {
      CachedStatement* e = it->second;
      if (e->in_use) return nullptr;
      recent_.splice(recent_.begin(), recent_, e->recent);
      if (sqlite3_stmt_busy(e->stmt)) sqlite3_reset(e->stmt);
      e->in_use = true;
      return e;
    }
    sqlite3_stmt* stmt = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long and reused. The
    // length is passed because a string view need not be terminated.
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) {
      // The error is built before the finalize, while the connection still holds the message of
      // the failed prepare.
      SqliteError error = SqliteError::from_code(rc, db_);
      sqlite3_finalize(stmt);
      throw error;
    }
    auto owned = std::make_unique<CachedStatement>();
    owned->sql.assign(sql);
    owned->stmt = stmt;
    owned->in_use = true;
    recent_.push_front(owned.get());
    owned->recent = recent_.begin();
    CachedStatement* e = owned.release();
    // The key views the entry's own `sql`, not the caller's argument, which may be gone after this
    // call.
    by_text_.emplace(e->sql, e);
    evict();
    return e;
  }

 private:
  // Walks from the least recently taken end and skips borrowed entries, among them the one just
  // added. With 257 entries and the oldest one borrowed, the second oldest goes. If all are
  // borrowed, the cache stays above its limit until a later new text brings it here again.
  void evict() {
    auto it = recent_.end();
    while (by_text_.size() > kStatementCacheSize && it != recent_.begin()) {
      --it;
      CachedStatement* e = *it;
      if (e->in_use) continue;
      // The map entry must go before the delete, since its key points into the string that the
      // delete frees.
      by_text_.erase(std::string_view(e->sql));
      it = recent_.erase(it);
      sqlite3_finalize(e->stmt);
      delete e;
    }
  }

  sqlite3* db_;
  std::unordered_map<std::string_view, CachedStatement*, TextHash, std::equal_to<>> by_text_;
  std::list<CachedStatement*> recent_;  // most recently taken first
};

// The caches of the open connections. A thread remembers the last one it
// looked up; the generation tells it when any cache has gone since.
std::mutex g_caches_mu;
// The pointer indirection keeps each cache at one address when the vector grows or shifts, so the
// pointers remembered by threads stay good.
std::vector<std::pair<sqlite3*, std::unique_ptr<StatementCache>>> g_caches;
std::atomic<std::uint64_t> g_generation{0};

StatementCache* cache_of(sqlite3* db) {
  struct Memo {
    sqlite3* db = nullptr;
    StatementCache* cache = nullptr;
    std::uint64_t generation = 0;
  };
  thread_local Memo memo;
  // Read before the search: if a cache is added or dropped in between, the memo carries the older
  // number and the next call searches again.
  const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
  if (memo.db == db && memo.generation == generation) return memo.cache;
  StatementCache* found = nullptr;
  {
    std::lock_guard lock(g_caches_mu);
    for (auto& [conn, cache] : g_caches) {
      if (conn == db) found = cache.get();
    }
  }
  // A null result is remembered too, so connections without a cache also skip the mutex on
  // repeated lookups.
  memo = {db, found, generation};
  return found;
}

}  // namespace

void enable_statement_cache(sqlite3* db) {
  std::lock_guard lock(g_caches_mu);
  for (auto& entry : g_caches) {
    if (entry.first == db) return;
  }
  g_caches.emplace_back(db, std::make_unique<StatementCache>(db));
  // A thread may already remember that this connection has no cache; the new number makes it look
  // again.
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

void drop_statement_cache(sqlite3* db) noexcept {
  // Declared outside the locked block so that the statements are finalized after the mutex is
  // released.
  std::unique_ptr<StatementCache> gone;
  {
    std::lock_guard lock(g_caches_mu);
    for (auto it = g_caches.begin(); it != g_caches.end(); ++it) {
      if (it->first != db) continue;
      gone = std::move(it->second);
      g_caches.erase(it);
      break;
    }
    // Without this, a thread could keep using the freed cache, also for a new connection that
    // happens to get the same address.
    g_generation.fetch_add(1, std::memory_order_acq_rel);
  }
}

void exec(sqlite3* db, std::string_view sql) {
  // sqlite3_exec needs a terminated string; batches are small enough to copy.
  const std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    const int ext = sqlite3_extended_errcode(db);
    // The extended code is used only when its low byte matches the result. For example, result 19
    // with extended code 2067 reports 2067, as 2067 & 0xff is 19; with an unrelated extended code,
    // 19 is reported for both.
    throw SqliteError(rc & 0xff, (ext & 0xff) == (rc & 0xff) ? ext : rc, std::move(message));
  }
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (StatementCache* cache = cache_of(db)) {
    if ((cached_ = cache->take(sql)) != nullptr) {
      stmt_ = cached_->stmt;
      return;
    }
  }
  prepare_own(sql);
}

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) { prepare_own(sql); }

void Statement::prepare_own(std::string_view sql) {
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError error = SqliteError::from_code(rc, db_);
    // A constructor that throws never reaches its destructor, so cleanup has to happen here.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw error;
  }
}

Statement::~Statement() {
  // Covers statements compiled for this object alone and moved-from objects, whose handle is null
  // and for which finalize does nothing.
  if (cached_ == nullptr) {
    sqlite3_finalize(stmt_);
  } else if (cached_->orphaned) {
    sqlite3_finalize(stmt_);
    delete cached_;
  } else {
    // Whatever the job did with it, the next user finds it at its start.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cached_->in_use = false;
  }
}

// Both pointers are taken from the source, so only one object finalizes the statement or returns
// it to the cache.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(std::exchange(other.cached_, nullptr)) {}

namespace {
void check_bind(int rc, sqlite3* db) {
  if (rc != SQLITE_OK) throw SqliteError::from_code(rc, db);
}
}  // namespace

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may end
  // before the statement is stepped.
  check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8),
             db_);
  return *this;
}

Statement& Statement::bind_int64(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value), db_);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value), db_);
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check_bind(sqlite3_bind_null(stmt_, index), db_);
  return *this;
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
  // A zero-length blob must still be a blob, not NULL.
  static const unsigned char empty = 0;
  check_bind(sqlite3_bind_blob64(stmt_, index, size == 0 ? &empty : data, size, SQLITE_TRANSIENT),
             db_);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqliteError::from_code(rc, db_);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // The result is ignored because it only repeats the failure of the last step, which step() has
  // already thrown.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::column_error(int column, std::string_view expected) const {
  // Indexed by SQLite's type codes, which run from 1 to 5; the empty first entry fills the unused
  // 0. A NULL read through text() has code 5 and is reported as NULL.
  static constexpr const char* kClassNames[] = {"", "INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
  const int type = sqlite3_column_type(stmt_, column);
  const char* name = sqlite3_column_name(stmt_, column);
  throw SqliteError(SQLITE_MISMATCH, SQLITE_MISMATCH,
                    fmt::format("Tipo inválido na coluna {} ({}): esperado {}, encontrado {}",
                                column, name != nullptr ? name : "?", expected,
                                type >= 1 && type <= 5 ? kClassNames[type] : "?"));
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string Statement::text(int column) const {
  // Checked first because SQLite would otherwise convert the value silently, for instance turning
  // an integer into text.
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) column_error(column, "TEXT");
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Building from the byte count keeps any zero bytes inside the text.
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) column_error(column, "INTEGER");
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> Statement::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::int32_t Statement::int32(int column) const {
  const std::int64_t v = int64(column);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw SqliteError(SQLITE_RANGE, SQLITE_RANGE,
                      fmt::format("Inteiro fora do intervalo na coluna {}: {}", column, v));
  return static_cast<std::int32_t>(v);
}

std::uint32_t Statement::uint32(int column) const {
  const std::int64_t v = int64(column);
  // 4294967295 is accepted; 4294967296 and -1 throw instead of wrapping around.
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
    throw SqliteError(SQLITE_RANGE, SQLITE_RANGE,
                      fmt::format("Inteiro fora do intervalo na coluna {}: {}", column, v));
  return static_cast<std::uint32_t>(v);
}

std::vector<unsigned char> Statement::blob(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) column_error(column, "BLOB");
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // For a zero-length blob SQLite returns a null pointer with size 0, which gives an empty vector.
  return std::vector<unsigned char>(data, data + size);
}

std::vector<std::string> collect_text_rows(Statement& stmt) {
  return collect_rows(stmt, [](const Statement& s) { return s.text(0); });
}

std::vector<std::pair<std::string, std::int64_t>> collect_text_int_rows(Statement& stmt) {
  return collect_rows(stmt, [](const Statement& s) { return std::pair(s.text(0), s.int64(1)); });
}

std::vector<std::pair<std::int64_t, std::string>> collect_int_text_rows(Statement& stmt) {
  return collect_rows(stmt, [](const Statement& s) { return std::pair(s.int64(0), s.text(1)); });
}

std::vector<std::pair<std::string, std::string>> collect_text_pair_rows(Statement& stmt) {
  return collect_rows(stmt, [](const Statement& s) { return std::pair(s.text(0), s.text(1)); });
}

// No row and a NULL in the first row both give nullopt. The text goes through the cached
// constructor, even when the caller passes a std::string.
std::optional<std::int64_t> query_optional_int64(sqlite3* db, std::string_view sql) {
  Statement stmt(db, sql);
  if (!stmt.step()) return std::nullopt;
  return stmt.optional_int64(0);
}

}  // namespace norvo::db
