// The cached account record and picture in the settings table.
#include "account/profile_cache.h"

#include <gtest/gtest.h>

#include "fixtures/db_fixture.h"

namespace norvo::account {
namespace {

// The stamp is the one field that varies, so two accounts from here differ in nothing else, and
// comparing them shows which one was stored.
AccountDto ana(std::optional<std::string> stamp = std::nullopt) {
  AccountDto a;
  a.id = "u1";
  a.username = "ana.silva";
  a.email = "ana@example.com";
  a.display_name = "Ana";
  a.has_password = true;
  a.created_at = "2026-01-02T03:04:05.678Z";
  a.avatar_updated_at = std::move(stamp);
  return a;
}

TEST(AccountClientCache, StoresReplacesAndClearsTogether) {
  testing::TempDb tdb;
  run_account_blocking(tdb.state(), ana());
  // Storing again replaces the row; the comparison below finds the stamped account, not the first
  // one.
  run_account_blocking(tdb.state(), ana("t1"));
  tdb.state().with_conn([](sqlite3* conn) {
    EXPECT_EQ(read_cached_profile(conn), ana("t1"));
    cached_avatar(conn, CachedAvatar{"t1", "data:image/png;base64,AA=="});
    EXPECT_EQ(read_cached_avatar(conn)->data_url, "data:image/png;base64,AA==");
  });
  // The organizations the server listed for the account (they turn on the
  // session records) leave with it.
  tdb.exec("INSERT INTO app_settings (key, value_json, updated_at) VALUES ('account.organizations', "
           "'[{\"organizationId\":\"o1\",\"name\":\"Mesa\",\"features\":[\"registro-de-sessoes\"],\"role\":\"MEMBRO\"}]', 'x')");
  // Three rows: profile, picture and organizations. A fourth would mean that the second profile
  // was added beside the first.
  EXPECT_EQ(tdb.count("SELECT count(*) FROM app_settings WHERE key LIKE 'account.%'"), 3);
  run_account_blocking(tdb.state(), std::nullopt);
  // Passing no account clears the picture and the organizations too, so nothing of one account is
  // left for the next.
  EXPECT_EQ(tdb.count("SELECT count(*) FROM app_settings WHERE key LIKE 'account.%'"), 0);
  // Clearing what is not there succeeds.
  EXPECT_NO_THROW(run_account_blocking(tdb.state(), std::nullopt));
  EXPECT_NO_THROW(tdb.state().with_conn([](sqlite3* conn) { cached_avatar(conn, std::nullopt); }));
}

TEST(AccountClientCache, UnreadableEntriesCountAsAbsentAndStay) {
  testing::TempDb tdb;
  // Text that is not JSON, an object without the other fields, and two JSON values of the wrong
  // kind.
  const char* stored[] = {"não é JSON", R"({"id":"u1"})", "[]", "null"};
  for (const char* text : stored) {
    tdb.state().with_conn([&](sqlite3* conn) {
      // One statement writes the same text under both keys, since ?2 is used twice. OR REPLACE
      // lets each round overwrite the previous one.
      db::Statement(conn,
                    "INSERT OR REPLACE INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, 'x'), (?3, ?2, 'x')")
          .bind(1, kProfileKey)
          .bind(2, text)
          .bind(3, kAvatarKey)
          .run();
      EXPECT_EQ(read_cached_profile(conn), std::nullopt) << text;
      EXPECT_FALSE(read_cached_avatar(conn).has_value()) << text;
    });
  }
  // Reading does not delete what it cannot understand: both rows are still there after the last
  // round.
  EXPECT_EQ(tdb.count("SELECT count(*) FROM app_settings WHERE key LIKE 'account.%'"), 2);
}

TEST(AccountClientCache, AClosedStoreIsTheStorageFailure) {
  testing::TempDb tdb;
  // The connection is closed and the slot emptied as well, so later calls find no connection at
  // all.
  tdb.state().with_slot([](db::Connection& slot) { db::close_connection(slot); slot.reset(); });
  try {
    run_account_blocking(tdb.state(), ana());
    ADD_FAILURE() << "stored without a connection";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
    EXPECT_EQ(e.message, "Falha interna ao acessar o armazenamento local.");
  }
  // A closed store throws, whereas an unreadable entry counts as absent, so a caller can tell a
  // failure from an empty cache.
  EXPECT_THROW(read_cached_profile_blocking(tdb.state()), CommandError);
}

}  // namespace
}  // namespace norvo::account
