/*
 * Makes user backups of a small database and checks where each file lands, what it is called and
 * what a failure leaves behind. create_user_backup takes false to save in the default folder and
 * true to ask through a dialog, whose answer the test sets beforehand. A fixed moment makes the
 * names predictable, and finished copies are opened again read-only to look inside. Refusals
 * arrive as CommandError, with the technical reason looked for in the log. The last test tries the
 * search for a free name by itself, in a folder of its own.
 */
#include "maintenance/user_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "core/errors.h"
#include "maintenance/backup_fixture.h"

namespace norvo {
namespace {

namespace fs = std::filesystem;
using Code = CommandErrorCode;

// 2026-03-04 05:06:07 in the local zone of the test run.
std::chrono::system_clock::time_point local_moment() {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 126 is 2026 and 2 is March. With tm_isdst
  // at -1, mktime works out daylight saving for the local zone. The 250 ms added at the end must
  // not show in a name that stops at the second.
  t.tm_year = 126;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  t.tm_sec = 7;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(250);
}

// Sorted, because a folder is listed in no fixed order. A folder that does not exist makes the
// iterator throw, so call this only once the folder is there.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The tests expect "delete" here: a backup in that mode is complete in one file and can be moved
// alone, while one in WAL mode would make side files when opened. An answer without a row gives an
// empty string.
std::string journal_mode(const fs::path& file) {
  db::Connection conn = testing::open_read_only(file);
  db::Statement st(conn.get(), "PRAGMA journal_mode");
  return st.step() ? st.text(0) : "";
}

class UserBackup : public testing::BackupTest {};

TEST_F(UserBackup, SavesIntoTheBackupsFolderNamedByTheTimeAndNeverOverAnEarlierOne) {
  add_notes("n", 3);
  // A fourth note that is in the trash. The count reported for the backup must stay at 3, which
  // shows that trashed notes are left out of it.
  exec("INSERT INTO notes (id, workspace_id, title, is_trashed, trashed_at, created_at, updated_at) VALUES "
       "('lixo', '" + space + "', 'Apagada', 1, 'x', 'x', 'x')");
  const auto first = create_user_backup(*state, false, "main", local_moment());
  // The same moment again gives the same default name, so the second backup must step aside to "
  // (2)" and not overwrite the first. In the sorted list it comes first, since a space sorts
  // before a dot.
  const auto second = create_user_backup(*state, false, "main", local_moment());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->path, (manual() / "Norvo-backup-2026-03-04_050607.norvo-backup").string());
  EXPECT_EQ(second->file_name, "Norvo-backup-2026-03-04_050607 (2).norvo-backup");
  EXPECT_EQ(first->folder, manual().string());
  EXPECT_EQ(first->note_count, 3);
  EXPECT_EQ(first->event_count, 0);
  EXPECT_EQ(first->size_bytes, fs::file_size(first->path));
  // Nothing else is left in the folder: no temporary, no side file.
  EXPECT_EQ(names_in(manual()), (std::vector<std::string>{"Norvo-backup-2026-03-04_050607 (2).norvo-backup",
                                                         "Norvo-backup-2026-03-04_050607.norvo-backup"}));
  EXPECT_EQ(journal_mode(first->path), "delete");
  EXPECT_EQ(json::write(first->to_json()),
            "{\"path\":\"" + first->path + "\",\"fileName\":\"Norvo-backup-2026-03-04_050607.norvo-backup\","
            "\"folder\":\"" + manual().string() + "\",\"sizeBytes\":" + std::to_string(first->size_bytes) +
            ",\"noteCount\":3,\"eventCount\":0}");
  EXPECT_NE(log_text().find("[Norvo Backup] Backup salvo: Norvo-backup-2026-03-04_050607.norvo-backup (3 notas, "
                            "0 eventos, " + std::to_string(first->size_bytes) + " bytes)."),
            std::string::npos);
}

TEST_F(UserBackup, AChosenLocationIsCompletedButNeitherMadeUniqueNorCreated) {
  struct Case {
    const char* what;
    std::optional<platform::ChosenLocation> answer;
    std::string fail_with;
    std::string expect_file;  // empty: no backup written
    std::optional<Code> error = std::nullopt;
    std::string message = {};
  };
  const fs::path elsewhere = dir.path() / "escolhida";
  fs::create_directories(elsewhere);
  // An existing file at the chosen place: it is replaced under its own name, with no " (2)" added,
  // because the user picked that name in the dialog.
  std::ofstream(elsewhere / "antigo.db") << "será substituído";
  const std::vector<Case> cases = {
      {"no extension", platform::ChosenLocation{elsewhere / "meu backup", {}}, {}, "meu backup.norvo-backup"},
      {"another extension stays", platform::ChosenLocation{elsewhere / "antigo.db", {}}, {}, "antigo.db"},
      {"cancelled", std::nullopt, {}, {}},
      {"not on this computer", platform::ChosenLocation{std::nullopt, "smb://servidor/x"}, {}, {},
       Code::ValidationError, "O local escolhido não é uma pasta do computador."},
      {"dialog cannot be shown", std::nullopt, "sem janela", {}, Code::StorageError,
       "Não foi possível abrir o diálogo de salvar."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.answers = {c.answer};
    dialogs.fail_with = c.fail_with;
    try {
      const auto dto = create_user_backup(*state, true, "main", local_moment());
      EXPECT_FALSE(c.error);
      // A cancelled dialog is no error: the call returns an empty result, and expect_file is empty
      // for that row. The rows that carry an error throw before this line is reached.
      EXPECT_EQ(dto.has_value(), !c.expect_file.empty());
      if (dto) {
        EXPECT_EQ(dto->path, (elsewhere / c.expect_file).string());
        EXPECT_EQ(journal_mode(dto->path), "delete");
      }
    } catch (const CommandError& e) {
      ASSERT_TRUE(c.error) << e.message;
      EXPECT_EQ(e.code, *c.error);
      EXPECT_EQ(e.message, c.message);
    }
  }
  // The dialog offered the default name and the filter; the folder of user
  // backups did not exist, so it was not offered, and none made it.
  ASSERT_FALSE(dialogs.requests.empty());
  const auto& request = dialogs.requests.front();
  EXPECT_EQ(request.title, "Salvar backup do Norvo");
  EXPECT_EQ(request.file_name, "Norvo-backup-2026-03-04_050607.norvo-backup");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Backup do Norvo");
  EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"norvo-backup"});
  EXPECT_FALSE(request.start_folder);
  EXPECT_FALSE(fs::exists(manual()));
}

TEST_F(UserBackup, WithoutAnIsolatedProfileTheFolderIsInTheDocuments) {
  // With the app folder equal to the data folder, the profile no longer counts as isolated, and
  // the default place moves from the data folder to the user's documents.
  paths.app_dir.path = data();
  EXPECT_EQ(manual_backups_folder(), dir.path() / "Documentos" / "Backups do Norvo");
  // No path, only a reason. The user gets a plain message, while the reason, "sem pasta", appears
  // in the log.
  paths.documents = {std::nullopt, "sem pasta"};
  try {
    create_user_backup(*state, false, "main", local_moment());
    ADD_FAILURE() << "no documents folder, yet a backup";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.code, Code::StorageError);
    EXPECT_EQ(e.message, "Não foi possível localizar a pasta Documentos.");
  }
  EXPECT_NE(log_text().find("[Norvo Backup] Pasta Documentos indisponível: sem pasta"), std::string::npos);
}

TEST_F(UserBackup, AFailedCopyLeavesNothingAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
    std::string log;
  };
  // A plain file where a folder is needed, so nothing can be created below it whatever rights the
  // test runs with. Taking away write permission would not stop a test run as root.
  const fs::path blocked = dir.path() / "arquivo-no-caminho";
  std::ofstream(blocked) << "x";
  const std::vector<Case> cases = {
      {"folder cannot be written",
       [&] { dialogs.answers = {platform::ChosenLocation{blocked / "b.norvo-backup", {}}}; },
       "Não foi possível gravar o backup. Verifique se a pasta permite gravação e se há espaço livre.",
       "[Norvo Backup] Falha ao gravar o backup: "},
      {"no open database",
       [&] {
         dialogs.answers = {platform::ChosenLocation{dir.path() / "c.norvo-backup", {}}};
         // Closes the database and leaves its slot empty for the rest of the test, so this case
         // has to stay the last one in the table.
         state->with_slot([](db::Connection& slot) { slot.reset(); });
       },
       "Não foi possível criar o backup.", "[Norvo Backup] Banco indisponível para o backup: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    try {
      create_user_backup(*state, true, "main", local_moment());
      ADD_FAILURE() << "the backup succeeded";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.code, Code::StorageError);
      EXPECT_EQ(e.message, c.message);
    }
    EXPECT_NE(log_text().find(c.log), std::string::npos);
  }
  // Neither failure may leave a temporary in the test's folder. The check runs after both cases,
  // so it covers the two at once.
  for (const auto& name : names_in(dir.path())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  EXPECT_FALSE(fs::exists(dir.path() / "c.norvo-backup"));
}

TEST(UserBackupNames, UniquePathsCountFromTwoBeforeTheLastExtension) {
  testing::TempDir dir;
  struct Case {
    std::vector<std::string> existing;
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "a.norvo-backup", "a.norvo-backup"},
      {{"a.norvo-backup"}, "a.norvo-backup", "a (2).norvo-backup"},
      {{"a.norvo-backup", "a (2).norvo-backup"}, "a.norvo-backup", "a (3).norvo-backup"},
      {{"norvo.antes.db"}, "norvo.antes.db", "norvo.antes (2).db"},
      {{"semponto"}, "semponto", "semponto (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder; files left from the case before would count as taken
    // names and push the number up.
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    for (const auto& e : c.existing) std::ofstream(dir.path() / e) << "x";
    // The number goes before the last dot only, so norvo.antes.db becomes norvo.antes (2).db, and
    // a name without a dot gets it at the end. With both a and a (2) taken, the search goes on to
    // 3.
    EXPECT_EQ(unique_file_path(dir.path(), c.name), dir.path() / c.expected);
  }
}

}  // namespace
}  // namespace norvo
