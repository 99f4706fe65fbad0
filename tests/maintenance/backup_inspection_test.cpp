/*
 * Checks how a chosen file is judged before a restore: what kind of file it is, whose account it
 * belongs to and what the user is told. SetUp writes one good backup from a small database, and
 * variant copies and damages it, so a case differs from the good file by one known change. verdict
 * passes such a file to inspect_backup_file and turns either outcome into text that tables can
 * compare. The account tests also change the live database, since the answer depends on both
 * sides. The last part goes through choose_backup_to_restore with scripted dialog answers and
 * looks at the pending choice it leaves.
 */
#include "maintenance/backup_inspection.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>

#include "account/account_records.h"
#include "core/errors.h"
#include "maintenance/backup_fixture.h"
#include "maintenance/user_backup.h"
#include "store/backup.h"

namespace norvo {
namespace {

namespace fs = std::filesystem;

// The two ids differ in the last digit alone, so a comparison must look at the whole text to tell
// them apart.
constexpr const char* kAccount = "0a1b2c3d-0000-4000-8000-00000000000a";
constexpr const char* kOtherAccount = "0a1b2c3d-0000-4000-8000-00000000000b";

// Changes a copy of a backup file with plain SQL, as someone else's tool
// would, leaving it in rollback-journal mode.
void edit(const fs::path& file, std::string_view sql) {
  sqlite3* raw = nullptr;
  // Opened without the create flag, so a wrong path fails here instead of making a new empty
  // database. ASSERT_EQ leaves just this function, and the caller carries on.
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Takes over the raw handle, so the file is closed before the caller inspects it.
  db::Connection conn(raw);
  db::exec(conn.get(), sql);
}

class BackupInspection : public testing::BackupTest {
 protected:
  // Two live notes, a trashed one and a notebook. The expected "2 notas" in the tables below
  // therefore also shows that trashed notes are not counted.
  void SetUp() override {
    testing::BackupTest::SetUp();
    add_notes("n", 2);
    exec("INSERT INTO notes (id, workspace_id, title, is_trashed, trashed_at, created_at, updated_at) VALUES "
         "('lixo', '" + space + "', 'Apagada', 1, 'x', 'x', 'x')");
    exec("INSERT INTO notebooks (id, workspace_id, name, sort_order, created_at, updated_at) VALUES "
         "('cad1', '" + space + "', 'Caderno', 0, 'x', 'x')");
    good = dir.path() / "bom.norvo-backup";
    // Written last, so that the backup holds all the rows above. Changes to the live database
    // after this do not reach it.
    state->with_conn([&](sqlite3* c) { ASSERT_TRUE(write_backup_copy(c, good).note_count); });
  }

  // A copy of the good backup, changed by `change`.
  fs::path variant(const std::string& name, const std::function<void(const fs::path&)>& change) {
    // The name should differ between files that are used together, because a second call with the
    // same one overwrites the first.
    const fs::path file = dir.path() / name;
    fs::copy_file(good, file, fs::copy_options::overwrite_existing);
    change(file);
    return file;
  }

  // Gives the refusal's message or the three counts as one string. By default the live database
  // counts as read but without an account, so tests about the file itself need not set one up.
  std::string verdict(const fs::path& file, const LiveAccount& live = {true, std::nullopt, std::nullopt}) {
    const Inspection result = inspect_backup_file(file, known_migration_versions(), live);
    if (const auto* refusal = std::get_if<InspectionRefusal>(&result)) return refusal->message;
    const auto& c = std::get<BackupCounts>(result);
    return fmt::format("{} notas, {} cadernos, {} eventos", c.notes, c.notebooks, c.events);
  }

  fs::path good;
};

TEST_F(BackupInspection, TellsWhatEachChosenFileIs) {
  const std::string not_ours(kNotABackup), damaged(kDamagedBackup), newer(kNewerBackup),
      other_account(kOtherAccountBackup);
  const auto automatic = state->with_conn(
      [&](sqlite3* c) { return db::create_automatic_backup(c, data() / "backups", "0025_editors_add_events"); });
  const fs::path older = dir.path() / "antigo.norvo-backup";
  {
    // The inner block closes this connection before the file is inspected. Rollback-journal mode
    // keeps the content in the one file, with no WAL beside it that the inspection would have to
    // find.
    db::Connection c = db::open_database(older);
    testing::migrate_until(c.get(), "0020_space_owner");
    db::exec(c.get(), "PRAGMA journal_mode = DELETE;");
  }
  struct Case {
    const char* what;
    fs::path file;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a user backup", good, "2 notas, 1 cadernos, 0 eventos"},
      {"an automatic backup", automatic, "2 notas, 1 cadernos, 0 eventos"},
      {"a backup of an older schema", older, "0 notas, 0 cadernos, 0 eventos"},
      {"a text file", variant("texto.norvo-backup", [](const fs::path& f) {
         std::ofstream(f, std::ios::trunc) << "Isto é só um texto, com mais de cem bytes para parecer um arquivo de "
                                              "verdade e não ser vazio; nada de SQLite por aqui.";
       }), not_ours},
      {"an empty file", variant("vazio.norvo-backup", [](const fs::path& f) { std::ofstream(f, std::ios::trunc); }),
       not_ours},
      {"another program's database", variant("outro.db", [](const fs::path& f) {
         // The copy has to go first, or sqlite3_open would open the backup instead of creating an
         // unrelated database.
         fs::remove(f);
         sqlite3* raw = nullptr;
         sqlite3_open(f.c_str(), &raw);
         db::Connection c(raw);
         db::exec(c.get(), "CREATE TABLE coisas (id INTEGER PRIMARY KEY, nome TEXT); INSERT INTO coisas VALUES (1, 'a');");
       }), not_ours},
      {"cut short", variant("cortado.norvo-backup", [](const fs::path& f) {
         // The first half still begins with a SQLite header, which is why the answer is a damaged
         // backup and not a foreign file.
         fs::resize_file(f, fs::file_size(f) / 2);
       }), damaged},
      {"no recorded versions", variant("sem-versoes.norvo-backup",
                                       [](const fs::path& f) { edit(f, "DELETE FROM __local_migrations;"); }),
       not_ours},
      {"a newer program's version", variant("novo.norvo-backup", [](const fs::path& f) {
         // A version this program does not know is taken as newer, and the user gets a message of
         // its own for it.
         edit(f, "INSERT INTO __local_migrations (version, name, applied_at) VALUES ('0026_futuro', 'futuro', '1');");
       }), newer},
      {"versions with a gap", variant("lacuna.norvo-backup", [](const fs::path& f) {
         // Known versions must run without a hole. A missing one in the middle counts as not ours,
         // unlike the older schema above, where just the end is absent.
         edit(f, "DELETE FROM __local_migrations WHERE version = '0005_note_assets';");
       }), not_ours},
      {"an added trigger", variant("gatilho.norvo-backup", [](const fs::path& f) {
         // Triggers and views could act on the data once restored, so one that the schema does not
         // have is enough to refuse the file.
         edit(f, "CREATE TRIGGER espiao AFTER INSERT ON notes BEGIN DELETE FROM notebooks; END;");
       }), not_ours},
      {"an added view", variant("visao.norvo-backup",
                                [](const fs::path& f) { edit(f, "CREATE VIEW v AS SELECT 1;"); }),
       not_ours},
      {"a count that fails is 0", variant("sem-cadernos.norvo-backup", [](const fs::path& f) {
         // The versions are still complete, so the file passes as a backup, and the missing table
         // costs its own count without affecting the others.
         edit(f, "PRAGMA foreign_keys = OFF; DROP TABLE notebooks;");
       }), "2 notas, 0 cadernos, 0 eventos"},
      {"another account's backup", variant("conta.norvo-backup", [](const fs::path& f) {
         edit(f, std::string("UPDATE users SET is_provisional = 0, id = '") + kAccount + "'; "
                 "UPDATE active_session SET user_id = '" + kAccount + "';");
       }), other_account},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.file), c.expected) << c.what;
}

// The database's user linked to an account, as linking a space leaves it.
std::string link_sql(const char* account) {
  // Foreign keys are off because the user's id changes while other rows may still refer to the old
  // one. active_session has to follow, or it would point at a user that no longer exists.
  return std::string("PRAGMA foreign_keys = OFF; UPDATE users SET is_provisional = 0, id = '") + account +
         "'; UPDATE active_session SET user_id = '" + account + "';";
}

// The account record cached at sign-in, as the account client leaves it.
std::string sign_in_sql(const char* account) {
  account::AccountDto a;
  a.id = account;
  a.username = "ana";
  a.email = "ana@example.com";
  a.display_name = "Ana";
  a.created_at = "2026-01-01T00:00:00.000Z";
  std::string value = json::write(a.to_json());
  std::string quoted;
  // Doubles single quotes, so the JSON can stand inside an SQL literal: O'Hara becomes O''Hara.
  for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  // The upsert lets a sign-in replace a profile that is already cached.
  return "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('account.profile', '" + quoted +
         "', 'x') ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json;";
}

TEST_F(BackupInspection, ABackupOfAnAccountRestoresOnlyWhereThatAccountIsSignedIn) {
  const std::string accepted = "2 notas, 1 cadernos, 0 eventos", refused(kOtherAccountBackup);
  const fs::path linked = variant("vinculado.norvo-backup", [](const fs::path& f) { edit(f, link_sql(kAccount)); });
  const fs::path signed_in =
      variant("conectado.norvo-backup", [](const fs::path& f) { edit(f, sign_in_sql(kAccount)); });
  // The linked user speaks for the backup over a record cached later.
  const fs::path linked_then_other = variant("vinculado-outro.norvo-backup", [](const fs::path& f) {
    edit(f, link_sql(kAccount) + sign_in_sql(kOtherAccount));
  });
  struct Case {
    const char* here;  // this computer's database
    std::string sql;
    fs::path file;
    std::string expected;
  };
  // here is just the label in the failure message; sql is what sets up the live database.
  const std::vector<Case> cases = {
      // Signed in on a new computer, nothing linked yet: the user's own backup.
      {"signed in, unlinked", sign_in_sql(kAccount), linked, accepted},
      {"signed in, unlinked", sign_in_sql(kAccount), signed_in, accepted},
      {"signed in, unlinked", sign_in_sql(kAccount), linked_then_other, accepted},
      // Another account's computer, neither side linked.
      {"other signed in, unlinked", sign_in_sql(kOtherAccount), signed_in, refused},
      {"other signed in, unlinked", sign_in_sql(kOtherAccount), linked, refused},
      {"other signed in and linked", link_sql(kOtherAccount) + sign_in_sql(kOtherAccount), signed_in, refused},
      {"signed in and linked", link_sql(kAccount) + sign_in_sql(kAccount), linked, accepted},
      // Nobody signed in: the linked user decides; with none, the account must sign in.
      {"linked, signed out", link_sql(kAccount), linked, accepted},
      {"linked, signed out", link_sql(kAccount), signed_in, accepted},
      {"other linked, signed out", link_sql(kOtherAccount), signed_in, refused},
      {"a fresh computer", "", signed_in, refused},
      {"a fresh computer", "", linked, refused},
      // A backup made before signing in goes anywhere.
      {"a fresh computer", "", good, accepted},
      {"other signed in and linked", link_sql(kOtherAccount) + sign_in_sql(kOtherAccount), good, accepted},
  };
  for (const Case& c : cases) {
    state->with_conn([&](sqlite3* conn) {
      // All cases share one live database, so the previous sign-in is removed first. The user's id
      // may remain from an earlier link, but with is_provisional back at 1 it no longer counts as
      // linked, which is what makes "a fresh computer" possible late in the table.
      db::exec(conn, "PRAGMA foreign_keys = OFF; DELETE FROM app_settings WHERE key = 'account.profile';");
      db::exec(conn, "UPDATE users SET is_provisional = 1;");
      if (!c.sql.empty()) db::exec(conn, c.sql);
    });
    // Read after the SQL has run, so the inspection sees the state of this case.
    EXPECT_EQ(verdict(c.file, read_live_account(*state)), c.expected) << c.here << ", " << c.file.filename();
  }
  // A database that could not be read tells no account to compare with.
  EXPECT_EQ(verdict(linked, {}), accepted);
}

TEST_F(BackupInspection, AChoiceAnswersTheSummaryAndHoldsItsToken) {
  // Scripted answers are used up one per dialog, in order.
  dialogs.answers = {platform::ChosenLocation{good, {}}};
  const auto summary = choose_backup_to_restore(*state, pending, "main");
  ASSERT_TRUE(summary);
  // The form of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(summary->token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << summary->token;
  EXPECT_EQ(summary->file_name, "bom.norvo-backup");
  EXPECT_EQ(summary->note_count, 2);
  EXPECT_EQ(summary->notebook_count, 1);
  // saved_at is the file's modification time, so it is read from the file here and formatted by
  // the same function.
  struct stat st {};
  ASSERT_EQ(::stat(good.c_str(), &st), 0);
  EXPECT_EQ(summary->saved_at, saved_at_text(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  EXPECT_TRUE(summary->saved_at->ends_with("+00:00"));
  {
    // The lock covers this block alone, so the mutex is free when another choice is made further
    // down.
    std::lock_guard lock(pending.mu);
    ASSERT_TRUE(pending.choice);
    EXPECT_EQ(pending.choice->token, summary->token);
    EXPECT_EQ(pending.choice->file, good);
  }
  const std::string dto = json::write(summary->to_json());
  EXPECT_EQ(dto.substr(0, 10), "{\"token\":\"");
  // The search starts at the quote that closes the token, so the fixed part of the JSON is checked
  // in order without knowing the token's value.
  EXPECT_NE(dto.find("\",\"fileName\":\"bom.norvo-backup\",\"noteCount\":2,\"notebookCount\":1,\"eventCount\":0,"
                     "\"savedAt\":\""),
            std::string::npos);
  ASSERT_EQ(dialogs.open_requests.size(), 1u);
  EXPECT_EQ(dialogs.open_requests[0].title, "Restaurar backup do Norvo");
  EXPECT_EQ(dialogs.open_requests[0].filters[0].name, "Backup do Norvo");
  EXPECT_EQ(dialogs.open_requests[0].filters[0].extensions, (std::vector<std::string>{"norvo-backup", "db"}));

  // Neither a cancelled nor a refused choice replaces the pending one.
  const fs::path text = dir.path() / "texto.norvo-backup";
  std::ofstream(text) << "não";
  // In order: a cancelled dialog, a file that is no backup, and a location that has an address but
  // no path on this computer.
  dialogs.answers = {std::nullopt, platform::ChosenLocation{text, {}},
                     platform::ChosenLocation{std::nullopt, "https://exemplo.com/b"}};
  EXPECT_FALSE(choose_backup_to_restore(*state, pending, "main"));
  for (const char* expected : {kNotABackup.data(), "O arquivo escolhido não está numa pasta do computador."}) {
    try {
      choose_backup_to_restore(*state, pending, "main");
      // Reached when no exception came. It records the failure without throwing, so the loop goes
      // on to the next answer.
      ADD_FAILURE() << "chosen: " << expected;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
      EXPECT_EQ(e.message, expected);
    }
  }
  std::lock_guard lock(pending.mu);
  // The token of the first choice is still there after a cancel and two refusals, so a restore
  // that was already offered stays valid.
  EXPECT_EQ(pending.choice->token, summary->token);
}

TEST(BackupInspectionTimes, SavedAtIsUtcWithAsManyFractionDigitsAsNeeded) {
  // The fraction takes no digits or a group of 3, 6 or 9, the shortest that loses nothing:
  // 250'000'000 ns gives .250 and 123'456'000 gives .123456. Leading zeros are kept, so a single
  // nanosecond needs all nine digits.
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> cases = {
      {1772600767, 0, "2026-03-04T05:06:07+00:00"},
      {1772600767, 250'000'000, "2026-03-04T05:06:07.250+00:00"},
      {1772600767, 123'456'000, "2026-03-04T05:06:07.123456+00:00"},
      {1772600767, 123'456'789, "2026-03-04T05:06:07.123456789+00:00"},
      {0, 1, "1970-01-01T00:00:00.000000001+00:00"},
  };
  for (const auto& [s, ns, expected] : cases) EXPECT_EQ(saved_at_text(s, ns), expected);
}

}  // namespace
}  // namespace norvo
