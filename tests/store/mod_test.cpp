/*
 * Drives the local SQLite store through real files in temporary folders and checks what is left
 * behind. The first tests stop a database at a named version, put rows in, let the remaining
 * migrations run and then compare rows, recorded versions and backup files. The later ones cover
 * nested transactions, the slot that holds the main connection, the separate reader, and a wipe.
 * Jobs reach the database through the state object, so closing or emptying its slot decides what
 * the following calls may do.
 */
#include "store/mod.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "fixtures/db_fixture.h"
#include "store/backup.h"
#include "store/migrations.h"

namespace norvo::db {
namespace {

using testing::TempDb;

// Starting from no recorded versions, the run must write one row per list entry, in list order and
// with ids from 1. The backups folder not existing afterwards is how the test knows that no backup
// was attempted.
TEST(Migrations, FreshDatabaseRecordsAllInListOrderWithoutBackup) {
  TempDb tdb("none");
  const std::size_t applied =
      tdb.state().with_conn([&](sqlite3* db) { return run_migrations(db, tdb.backups_dir()); });
  // Version numbers start at 0000, so a list ending in 0027 has 28 entries.
  EXPECT_EQ(applied, 28u);
  EXPECT_FALSE(std::filesystem::exists(tdb.backups_dir()));
  const auto list = migration_list();
  tdb.state().with_conn([&](sqlite3* db) {
    Statement stmt(db, "SELECT id, version, name, applied_at FROM __local_migrations ORDER BY id");
    std::size_t i = 0;
    while (stmt.step()) {
      // Guards the list[i] reads below against surplus rows. ASSERT inside a lambda leaves just
      // the lambda, so the checks after with_conn still run.
      ASSERT_LT(i, list.size());
      EXPECT_EQ(stmt.int64(0), static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(stmt.text(1), list[i].version);
      EXPECT_EQ(stmt.text(2), list[i].name);
      // The search gives 0 when the very first character is not a digit. Text made of digits alone
      // gives npos, which passes.
      EXPECT_NE(stmt.text(3).find_first_not_of("0123456789"), 0u);
      ++i;
    }
    EXPECT_EQ(i, 28u);
  });
  EXPECT_EQ(list.back().version, "0027_event_window_indexes");
  // Up to date: nothing runs and no backup is written.
  EXPECT_EQ(tdb.state().with_conn([&](sqlite3* db) { return run_migrations(db, tdb.backups_dir()); }),
            0u);
  EXPECT_FALSE(std::filesystem::exists(tdb.backups_dir()));
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
}

}  // namespace
}  // namespace norvo::db

namespace norvo::db {
namespace {

using testing::TempDb;

// Runs whatever is still unrecorded and returns how many migrations this run applied, which the
// tests compare with 28 minus those already there.
std::size_t migrate(TempDb& tdb) {
  return tdb.state().with_conn([&](sqlite3* db) { return run_migrations(db, tdb.backups_dir()); });
}

// Returns the names sorted, since directory iteration has no fixed order. A missing folder gives
// an empty list, because directory_iterator would throw on it. Subfolders are listed too, which
// the wipe test relies on.
std::vector<std::string> backup_files(const TempDb& tdb) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(tdb.backups_dir())) return names;
  for (const auto& e : std::filesystem::directory_iterator(tdb.backups_dir()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Parent rows for most of the inserts below: the user comes first because the workspace names it
// as owner.
constexpr const char* kUser =
    "INSERT INTO users (id, display_name, created_at, updated_at) VALUES ('u1', 'A', 'x', 'x');"
    "INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) "
    "VALUES ('ws1', 'E', 'e', 'u1', 1, 'x', 'x');";

// The number is padded to 12 digits so the id keeps the length of a UUID: 8 ends in 000000000008.
// The doubled braces are fmt's escape and come out as an empty JSON object. local_sequence is left
// out, so the table assigns it.
std::string outbox_row(int n, const char* kind = "NOTE") {
  return fmt::format(
      "INSERT INTO sync_outbox (mutation_id, workspace_id, device_id, user_id, entity_type, "
      "entity_id, operation, resulting_sync_revision, payload_json, created_at, updated_at) "
      "VALUES ('0190a6e2-3b4c-7d5e-8f60-{:012d}', 'ws1', 'dev', 'u1', '{}', 'n', 'CREATE', 1, "
      "'{{}}', 'x', 'x');",
      n, kind);
}

// An old database with rows: backed up under the last applied version, then
// brought forward with its rows and data changes in place.
TEST(Migrations, OldDatabaseIsBackedUpAndBroughtForward) {
  TempDb tdb("0011_key_ring");
  tdb.exec(kUser);
  // printf('%036d', 1) yields 35 zeros and a 1, an account id as long as a hyphenated UUID. The
  // two outbox rows have different kinds, so both must survive the rebuilt table's rules.
  tdb.exec(std::string() +
           "INSERT INTO notebooks (id, workspace_id, name, created_at, updated_at) VALUES ('nb', 'ws1', 'C', 'x', 'x');"
           "INSERT INTO notes (id, workspace_id, notebook_id, created_at, updated_at) VALUES ('n1', 'ws1', 'nb', 'x', 'x');" +
           outbox_row(1) + outbox_row(2, "ASSET") +
           "INSERT INTO sync_links (workspace_id, account_id, key_version, delivered_key, linked_at, updated_at) "
           "VALUES ('ws1', printf('%036d', 1), 3, zeroblob(80), 'x', 'x');");
  // Versions 0000 to 0011 are 12 recorded migrations, which leaves 28 - 12 = 16 to run.
  EXPECT_EQ(migrate(tdb), 16u);
  const auto files = backup_files(tdb);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("norvo_backup_v0011_key_ring_")) << files[0];
  EXPECT_TRUE(files[0].ends_with(".db"));
  // The insert gave no visibility, so EDITABLE must come from the schema or a migration, while the
  // link to the notebook has to stay as it was.
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM notes WHERE id = 'n1' AND visibility = 'EDITABLE' AND notebook_id = 'nb'"), 1);
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM sync_outbox"), 2);
  // Adding the three flags checks them in one query: each at 1 gives 3.
  EXPECT_EQ(tdb.count("SELECT editors_events + editors_polls + editors_add_events FROM sync_links"), 3);
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM __local_migrations"), 28);

  // The backup is a stand-alone copy of the database as it was.
  Connection copy = testing::open_read_only(tdb.backups_dir() / files[0]);
  Statement stmt(copy.get(), "SELECT COUNT(*) FROM __local_migrations");
  ASSERT_TRUE(stmt.step());
  // 12 rows and not 28 shows that the copy was taken before the first of the pending migrations
  // was recorded.
  EXPECT_EQ(stmt.int64(0), 12);
}

// Moves forward in stages, since each group of rows has to be inserted while the schema still has
// its older form, before the migration that converts it.
TEST(Migrations, DataChangesOfLaterMigrations) {
  TempDb tdb("0010_asset_revision");
  tdb.exec(kUser);
  // Random bytes make the later comparison meaningful: an equal delivered_key can only have been
  // copied from this row.
  tdb.exec("INSERT INTO sync_links (workspace_id, account_id, key_version, delivered_key, linked_at, updated_at) "
           "VALUES ('ws1', printf('%036d', 1), 4, randomblob(90), 'x', 'x');");
  // The named version is itself applied: after stopping at 0024, three migrations (0025 to 0027)
  // remain.
  auto until = [&](const char* version) {
    tdb.state().with_conn([&](sqlite3* db) { testing::migrate_until(db, version); });
  };
  until("0020_space_owner");
  // Nothing here inserts into sync_keys, so the one matching row must have been made by a
  // migration from the link, with key version 4 and the same key bytes.
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM sync_keys k JOIN sync_links l USING (workspace_id) "
                      "WHERE k.key_version = 4 AND k.delivered_key = l.delivered_key"),
            1);
  tdb.exec("INSERT INTO calendars (id, scope, workspace_id, owner_id, name, timezone_id, created_at, updated_at) "
           "VALUES ('c', 'WORKSPACE', 'ws1', 'u1', 'A', 'UTC', 'x', 'x');"
           "INSERT INTO events (id, calendar_id, creator_id, title, timezone_id, created_at, updated_at, is_all_day, start_date, end_date) "
           "VALUES ('e', 'c', 'u1', 'S', 'UTC', 'x', 'x', 1, '2026-01-01', '2026-01-01');");
  const char* outcomes[] = {"HELD", "NOT_HELD", "MAKEUP", "EXTRA", "PAID_ONESHOT", "DOUBLE"};
  // Six sessions of one event on 1 to 6 January. Odd ones carry an absence and even ones an empty
  // list, so the conversion of absences is tested separately from that of outcomes.
  for (int i = 0; i < 6; ++i)
    tdb.exec(fmt::format("INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, "
                         "session_date, absences, created_at, updated_at) VALUES ('s{0}', 'ws1', 'e', "
                         "'2026-01-0{1}', '{2}', '2026-01-01', '{3}', 'x', 'x');",
                         i, i + 1, outcomes[i], i % 2 ? "[{\"accountId\":null,\"name\":\"Bia\"}]" : "[]"));
  until("0024_space_permissions");
  // HELD and NOT_HELD stay as outcomes with no extras. The other four words turn into HELD and
  // move to the extras list: session 2 goes from MAKEUP to HELD with ["MAKEUP"].
  const std::pair<const char*, const char*> expected[] = {
      {"HELD", "[]"}, {"NOT_HELD", "[]"}, {"HELD", "[\"MAKEUP\"]"},
      {"HELD", "[\"EXTRA\"]"}, {"HELD", "[\"PAID_ONESHOT\"]"}, {"HELD", "[\"DOUBLE\"]"}};
  for (int i = 0; i < 6; ++i) {
    const std::string where = fmt::format(" FROM session_records WHERE id = 's{}'", i);
    EXPECT_EQ(tdb.text("SELECT outcome" + where), expected[i].first) << i;
    EXPECT_EQ(tdb.text("SELECT extras" + where), expected[i].second) << i;
    // Attendance follows from the old absences: session 1 lists Bia and becomes ABSENCES, session
    // 0 has an empty list and becomes NONE.
    EXPECT_EQ(tdb.text("SELECT attendance" + where), i % 2 ? "ABSENCES" : "NONE") << i;
  }
  // Changed before the last three migrations run, to show that editors_add_events ends up
  // following a space's existing choice for events instead of being switched on.
  tdb.exec("UPDATE sync_links SET editors_events = 0;");
  EXPECT_EQ(migrate(tdb), 3u);
  EXPECT_EQ(tdb.count("SELECT editors_add_events FROM sync_links"), 0);
}

// Queue numbers are never handed out twice, even after the queue was
// emptied and the table rebuilt by later migrations.
TEST(Migrations, OutboxCounterSurvivesRebuilds) {
  TempDb tdb("0002_local_sync_outbox");
  tdb.exec(kUser);
  for (int i = 1; i <= 7; ++i) tdb.exec(outbox_row(i));
  // Emptying the queue before migrating means the rebuilds cannot work out the next number from
  // the rows; the counter itself has to be carried over.
  tdb.exec("DELETE FROM sync_outbox;");
  migrate(tdb);
  tdb.exec(outbox_row(8, "POLL_VOTE"));
  // Seven numbers were used, so the next is 8. A rebuild that lost the counter would start again
  // from 1.
  EXPECT_EQ(tdb.count("SELECT local_sequence FROM sync_outbox"), 8);
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_sync_outbox_%'"), 4);
  // In LIKE an underscore stands for any one character, so this finds names with 00 anywhere after
  // their first character. None may remain from the rebuilds.
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_00%'"), 0);
}

TEST(Migrations, UnknownVersionsKeptAndMissingOnesReapplied) {
  TempDb tdb;
  // Sets up two oddities at once: a recorded version that the list does not contain, and a listed
  // one with no record. The column goes along with the record so that 0020 can run again without
  // meeting its own result.
  tdb.exec("INSERT INTO __local_migrations (version, name, applied_at) VALUES ('0099_future', 'F', '1');"
           "DELETE FROM __local_migrations WHERE version = '0020_space_owner';"
           "ALTER TABLE sync_links DROP COLUMN owner_account_id;");
  EXPECT_EQ(migrate(tdb), 1u);
  // Reapplied versions are appended, so 0020 now has the highest id although 0099 is the higher
  // number.
  EXPECT_EQ(tdb.text("SELECT version FROM __local_migrations ORDER BY id DESC LIMIT 1"),
            "0020_space_owner");
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM __local_migrations WHERE version = '0099_future'"), 1);
  EXPECT_EQ(backup_files(tdb).size(), 1u);
  // The backup carries the version recorded last before the run, even when the list does not know
  // it.
  EXPECT_TRUE(backup_files(tdb)[0].starts_with("norvo_backup_v0099_future_"));
}

// Another process may record a migration between this one's reading of the
// list and its taking the write lock: the version is then skipped whole.
TEST(Migrations, AVersionRecordedMeanwhileIsSkipped) {
  TempDb tdb;
  const auto list = migration_list();
  const auto before = tdb.count("SELECT COUNT(*) FROM __local_migrations");
  // Called directly, because run_migrations applies nothing on an up-to-date database and would
  // not get this far. False means the version was already recorded and its batch was not run.
  EXPECT_FALSE(tdb.state().with_conn([&](sqlite3* db) { return apply_migration(db, list[5]); }));
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM __local_migrations"), before);
}

// A batch that fails halfway leaves none of its objects; earlier migrations
// stay recorded and the error names the failing version.
TEST(Migrations, FailingBatchRollsBackOnlyItself) {
  TempDb tdb("0013_account_reminders");
  // Takes a name that 0015 wants to create. The database stands at 0013, so 0014 succeeds first
  // and gives an earlier migration to keep.
  tdb.exec("CREATE TABLE municipal_catalog (x);");
  try {
    migrate(tdb);
    FAIL() << "migration should fail";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(),
                 "Erro ao executar lote da migração '0015_municipal_holidays': table "
                 "municipal_catalog already exists");
  }
  EXPECT_EQ(tdb.text("SELECT version FROM __local_migrations ORDER BY id DESC LIMIT 1"),
            "0014_calendar_subscriptions");
  // municipal_catalog cannot serve for this check because the test made it, so another table of
  // the same batch is looked for.
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'municipal_cities'"), 0);
}

TEST(Migrations, RebuildChecksRefuseLostRowsAndBrokenReferences) {
  struct Case {
    Migration migration;
    const char* expected;
  };
  // The first batch deletes one of ten rows, hence 10 before and 9 after. The second defers
  // foreign keys so that its UPDATE goes through, leaving both notices pointing at a missing
  // workspace for the check to count.
  const Case cases[] = {
      {{"0022_polls", "Polls", "DELETE FROM sync_outbox WHERE local_sequence = 3;"},
       "Erro ao executar lote da migração '0022_polls': A tabela sync_outbox tinha 10 linhas "
       "antes da migração e 9 depois."},
      {{"0011_key_ring", "Key Ring",
        "PRAGMA defer_foreign_keys = ON; UPDATE sync_notices SET workspace_id = 'gone';"},
       "Erro ao executar lote da migração '0011_key_ring': A tabela sync_notices ficou com 2 "
       "referências quebradas."},
  };
  for (const auto& c : cases) {
    // Stops at 0010 so that neither 0011 nor 0022 is recorded; a recorded version would be skipped
    // and its batch not run.
    TempDb tdb("0010_asset_revision");
    tdb.exec(kUser);
    for (int i = 1; i <= 10; ++i) tdb.exec(outbox_row(i));
    for (int i = 1; i <= 2; ++i)
      tdb.exec(fmt::format("INSERT INTO sync_notices (id, workspace_id, entity_type, entity_id, kind, "
                           "message, created_at) VALUES (printf('%036d', {}), 'ws1', 'NOTE', 'n', "
                           "'MERGED', 'm', 'x');", i));
    try {
      tdb.state().with_conn([&](sqlite3* db) { apply_migration(db, c.migration); });
      ADD_FAILURE() << c.migration.version << " passed its checks";
    } catch (const DbError& e) {
      EXPECT_STREQ(e.what(), c.expected);
      const auto* failed = e.get_if<DbError::MigrationFailed>();
      ASSERT_NE(failed, nullptr);
      // Losing a row breaks no SQLite constraint, yet both checks report this code as their
      // source.
      EXPECT_EQ(failed->source.code(), SQLITE_CONSTRAINT);
    }
    // The batch's writes and its version record share one fate: after the refusal all ten queue
    // rows, both notices and the old list of versions are back.
    EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM sync_outbox"), 10);
    EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM sync_notices WHERE workspace_id = 'ws1'"), 2);
    EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM __local_migrations WHERE version = '" +
                        std::string(c.migration.version) + "'"),
              0);
  }
}

// A table name cannot be a bound parameter in SQLite and has to become part of the statement text,
// so anything but a plain name must be refused, the empty one included.
TEST(Migrations, TableNameOfRowCountMustBePlain) {
  TempDb tdb;
  tdb.state().with_conn([](sqlite3* db) {
    EXPECT_EQ(count_table_rows(db, "v", "users"), 0);
    EXPECT_THROW(count_table_rows(db, "v", "users; DROP TABLE users"), DbError);
    EXPECT_THROW(count_table_rows(db, "v", ""), DbError);
  });
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'users'"), 1);
}

// An operation with its own transaction run inside a larger one: its
// failure undoes only its writes, and the larger one stays all or nothing.
TEST(Transactions, OneInsideAnotherIsAStepOfIt) {
  TempDb tdb;
  tdb.exec("CREATE TABLE t (x INTEGER);");
  // Writes 1 to 5 at different depths. Row 2 goes with its own uncommitted step, 1 and 3 stay with
  // the committed outer transaction, and 4 and 5 go with the abandoned one.
  tdb.state().with_conn([](sqlite3* db) {
    {
      Transaction outer(db);
      exec(db, "INSERT INTO t VALUES (1);");
      {
        Transaction failed(db);
        exec(db, "INSERT INTO t VALUES (2);");
      }  // not committed
      {
        Transaction kept(db);
        exec(db, "INSERT INTO t VALUES (3);");
        kept.commit();
      }
      // Zero means a transaction is still open: committing the inner one must not end the outer.
      EXPECT_EQ(sqlite3_get_autocommit(db), 0);
      outer.commit();
    }
    {
      Transaction abandoned(db);
      exec(db, "INSERT INTO t VALUES (4);");
      // Declared after the outer one, so it is destroyed first. Its commit does not save row 5,
      // because the transaction around it is given up.
      Transaction inner(db);
      exec(db, "INSERT INTO t VALUES (5);");
      inner.commit();
    }
    // Non-zero shows that no transaction outlived its object.
    EXPECT_NE(sqlite3_get_autocommit(db), 0);
  });
  // The inner SELECT orders the rows before group_concat joins them, which keeps the expected text
  // stable.
  EXPECT_EQ(tdb.text("SELECT group_concat(x, ',') FROM (SELECT x FROM t ORDER BY x)"), "1,3");
}

TEST(DbStateSlot, ExitClosesAndLaterJobsFindTheConnectionClosed) {
  TempDb tdb;
  tdb.seed_space();
  EXPECT_FALSE(checkpoint_and_close(tdb.state()));
  // The write-ahead file has to be gone, since a file left there could hold rows that the main
  // file lacks.
  EXPECT_FALSE(std::filesystem::exists(tdb.db_path().string() + "-wal"));
  try {
    tdb.state().with_conn([](sqlite3*) {});
    FAIL() << "an empty slot must refuse the job";
  } catch (const DbError& e) {
    EXPECT_NE(e.get_if<DbError::ConnectionClosed>(), nullptr);
    EXPECT_STREQ(e.what(), "A conexão com o banco de dados já foi encerrada");
  }
  EXPECT_FALSE(checkpoint_and_close(tdb.state()));  // nothing left to close
  // The data were checkpointed into the main file.
  Connection again = testing::open_read_only(tdb.db_path());
  Statement stmt(again.get(), "SELECT COUNT(*) FROM workspaces");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.int64(0), 1);
}

// A read on the reader goes ahead while a long job holds the main
// connection, sees what that connection committed, and gives way to the
// slot's owners: a restore needs the file to itself.
TEST(DbStateSlot, ReaderReadsBesideTheMainConnectionAndClosesForTheSlot) {
  TempDb tdb;
  tdb.seed_space();
  auto count = [](sqlite3* db) {
    Statement st(db, "SELECT COUNT(*) FROM workspaces");
    st.step();
    return st.int64(0);
  };
  // Two signals fix the order: the job reports that it holds the main connection, then the test
  // thread reads and reports back. If the reader needed the same lock, the wait would time out and
  // leave the flag false instead of hanging for good.
  std::promise<void> holding, read_done;
  auto read = read_done.get_future();
  bool read_while_held = false;
  std::thread long_job([&] {
    tdb.state().with_conn([&](sqlite3*) {
      holding.set_value();
      // Generous: a reader that waited on this lock never gets here in time.
      read_while_held = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    });
  });
  // Without this wait the read could finish before the job had taken the connection, and the test
  // would prove nothing.
  holding.get_future().wait();
  const std::int64_t seen = tdb.state().with_reader(count);
  read_done.set_value();
  // The flag is a plain bool, so it may be read only after the join.
  long_job.join();
  EXPECT_TRUE(read_while_held);
  EXPECT_EQ(seen, 1);

  tdb.seed_space("ws2");
  EXPECT_EQ(tdb.state().with_reader(count), 2);
  // Leaving WAL needs every other connection gone.
  tdb.state().with_slot([](Connection& slot) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(slot.get(), "PRAGMA journal_mode = DELETE", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "delete");
    sqlite3_finalize(st);
  });
  // Outside WAL the reader would block the writer: the main connection reads.
  EXPECT_EQ(tdb.state().with_reader(count), 2);
  tdb.state().with_slot([](Connection& slot) { exec(slot.get(), "PRAGMA journal_mode = WAL"); });
  EXPECT_EQ(tdb.state().with_reader(count), 2);
  // With the slot empty the reader must refuse as well, not open the file by itself.
  tdb.state().with_slot([](Connection& slot) { slot.reset(); });
  EXPECT_THROW(tdb.state().with_reader(count), DbError);
}

TEST(DbStateSlot, OpenFailsWhereAFolderStandsForTheFile) {
  testing::TempDir dir;
  // A folder under the database's name makes opening fail without depending on file permissions.
  std::filesystem::create_directories(dir.path() / "norvo.db");
  try {
    open_database(dir.path() / "norvo.db");
    FAIL() << "opening a folder must fail";
  } catch (const DbError& e) {
    EXPECT_NE(e.get_if<DbError::ConnectionOpen>(), nullptr) << e.what();
  }
}

TEST(Wipe, StartsAgainWithAnEmptyMigratedDatabase) {
  TempDb tdb;
  tdb.seed_space();
  std::filesystem::create_directories(tdb.backups_dir() / "kept-folder");
  tdb.state().with_conn([&](sqlite3* db) { create_automatic_backup(db, tdb.backups_dir(), "x"); });
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the wipe begins.
  std::ofstream(tdb.backups_dir() / "loose.txt") << "x";
  close_and_delete_database_files(tdb.state());
  // Loose files go, backups included, but a folder inside the backups folder stays.
  EXPECT_EQ(backup_files(tdb), std::vector<std::string>{"kept-folder"});
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM __local_migrations"), 28);
  const auto tables = tdb.state().with_conn([](sqlite3* db) {
    Statement stmt(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                       "AND name <> '__local_migrations'");
    return collect_text_rows(stmt);
  });
  // Makes sure the list is well filled, since the loop below would pass on an empty one.
  EXPECT_GT(tables.size(), 40u);
  for (const auto& t : tables) EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM " + t), 0) << t;
}

}  // namespace
}  // namespace norvo::db
