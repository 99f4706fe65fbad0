// A migrated database in a temporary folder with the local bootstrap run,
// plus small helpers to shape rows the way the access tests need them.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "db/bootstrap.h"
#include "db/mod.h"
#include "db/store_failures.h"
#include "db/db_fixture.h"

namespace norvo::test {

class SpaceDb : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<testing::TempDb>();
    conn = db_->state().with_conn([](sqlite3* c) { return c; });
  }

  // Runs the first-start bootstrap and remembers its ids.
  db::BootstrapSyncResult boot() {
    ids = db::bootstrap_local(conn);
    return ids;
  }

  void sql(std::string_view text) { db::exec(conn, text); }

  // Tests own the connection for their whole run; nothing else locks it.
  std::int64_t count(std::string_view query) {
    db::Statement st(conn, query);
    st.step();
    return st.int64(0);
  }

  std::string text(std::string_view query) {
    db::Statement st(conn, query);
    if (!st.step()) return "<no row>";
    return st.text(0);
  }

  void add_user(std::string_view id) {
    db::Statement(conn,
             "INSERT INTO users (id, display_name, is_provisional, created_at, updated_at) "
             "VALUES (?1, 'Outro', 0, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')")
        .bind(1, id)
        .run();
  }

  void set_member(std::string_view space, std::string_view user, std::string_view role) {
    db::Statement(conn,
             "INSERT INTO workspace_members (workspace_id, user_id, role, joined_at) "
             "VALUES (?1, ?2, ?3, '2026-01-01T00:00:00.000Z') "
             "ON CONFLICT(workspace_id, user_id) DO UPDATE SET role = excluded.role")
        .bind(1, space)
        .bind(2, user)
        .bind(3, role)
        .run();
  }

  // A sync link row for a space, as the sync engine would write it.
  void link_space(std::string_view space, const char* owner_account_id, int add_events = 1,
                  int events = 1, int polls = 1) {
    db::Statement(conn,
             "INSERT INTO sync_links (workspace_id, account_id, delivered_key, linked_at, "
             "updated_at, owner_account_id, editors_add_events, editors_events, editors_polls) "
             "VALUES (?1, '00000000-0000-4000-8000-000000000000', zeroblob(80), "
             "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', ?2, ?3, ?4, ?5)")
        .bind(1, space)
        .bind(2, owner_account_id ? std::optional<std::string>(owner_account_id) : std::nullopt)
        .bind(3, add_events)
        .bind(4, events)
        .bind(5, polls)
        .run();
  }

  // A backups folder of its own (not created: the backup makes it).
  std::filesystem::path backups_dir() const { return db_->dir() / "test-backups"; }

  // Finished automatic backups whose name carries the label.
  std::size_t backups_labelled(std::string_view label) const {
    if (!std::filesystem::exists(backups_dir())) return 0;
    const std::string prefix = "norvo_backup_v" + std::string(label) + "_";
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(backups_dir())) {
      if (e.path().filename().string().starts_with(prefix) && e.path().extension() == ".db") ++n;
    }
    return n;
  }

  sqlite3* conn = nullptr;
  db::BootstrapSyncResult ids;

 private:
  std::unique_ptr<testing::TempDb> db_;
};

// Runs the call and answers the error it throws (code and message).
template <typename F>
CommandError error_of(F&& f) {
  try {
    f();
  } catch (const CommandError& e) {
    return e;
  }
  ADD_FAILURE() << "expected a CommandError";
  return CommandError(CommandErrorCode::NotInitialized, "<no error>");
}

}  // namespace norvo::test
