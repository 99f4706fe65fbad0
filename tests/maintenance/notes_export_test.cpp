// export_all_notes and plan_notes_export through the dispatcher: the files
// and their bytes, the folder's name, the dialog, and every road by which
// an export fails leaving no folder behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/ids.h"
#include "maintenance/export_folder_writer.h"
#include "maintenance/notes_export.h"
#include "notebooks/assets.h"
#include "export_fixture.h"
#include "fixtures/db_fixture.h"

namespace norvo::test {
namespace {

using namespace std::chrono;

// The command tests store notes through the fixture, send their texts by id and look at what
// reached the disk, the answer and the log. The fake clock sets the stamp in the folder name,
// while the times of the files come from the notes or the real clock. Fakes stand in for the
// dialog, the Documents folder and the shell, so each test can choose the destination or make it
// fail. The last two tests work below the commands, on the cleanup of old temporaries and on the
// writer that gives a folder its final name.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const system_clock::time_point kNow = date::sys_days(date::year(2025) / 3 / 5) + hours(17) + minutes(7) + seconds(9);

class NotesExportCommand : public ExportTest {
 protected:
  void SetUp() override {
    env.clock = &clock;
    ExportTest::SetUp();
  }
  // An empty space id means the space of the fixture. The pairs are kept in order and may repeat
  // an id, which one test relies on.
  json::Value args(const std::vector<std::pair<std::string, std::string>>& notes, bool choose = false,
                   const std::string& in = {}) {
    json::Value list = json::Value::array();
    for (const auto& [id, content] : notes) list.push_back({{"noteId", id}, {"content", content}});
    return {{"workspaceId", in.empty() ? space : in}, {"chooseLocation", choose}, {"notes", list}};
  }
  Answer run(const json::Value& a) { return call("export_all_notes", json::write(a)); }
  std::string folder_name() const { return "Norvo - Meu Espaço - " + export_stamp(kNow); }

  FakeClock clock{kNow};
};

// Reads the time with its nanoseconds. When stat fails the expectation is recorded and the epoch
// is returned, so the caller goes on and its own comparison fails too.
system_clock::time_point modified(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return system_clock::time_point(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec));
}

TEST_F(NotesExportCommand, WritesEveryNoteImagesAndEmptyFoldersUnderTheFinalName) {
  const std::string mesa = notebook("Mesa A");
  // A notebook without notes must still give a folder.
  notebook("Vazio");
  const std::string image =
      ok("db_add_asset", json::write(json::Value{{"workspaceId", space},
                                                 {"payload", {{"dataBase64", db::encode_base64(kPng)}}}}))["file"]
          .get<std::string>();
  // The update time cannot be parsed. The note must be exported all the same, with the time of
  // writing on its file.
  const std::string top = note("Ata", "", "2025-01-01T00:00:01.000Z", "não é uma hora");
  const std::string in_mesa = note("Ata", mesa, "2025-01-01T00:00:02.000Z");
  // Two notes with one title in one notebook: the one created first keeps the plain name and the
  // later one gets " (2)".
  const std::string s1 = note("Sessão", mesa, "2025-01-01T00:00:03.000Z");
  const std::string s2 = note("Sessão", mesa, "2025-01-01T00:00:04.000Z");
  const std::string untitled = note("", "", "2025-01-01T00:00:05.000Z");
  const std::string up = note("..", "", "2025-01-01T00:00:06.000Z");
  const std::string climb = note("a/../../b", mesa, "2025-01-01T00:00:07.000Z");
  const std::string device = note("CON", "", "2025-01-01T00:00:08.000Z");
  // The link is written in two forms and the text has a CRLF, so the comparison also shows that
  // line endings survive.
  const std::string links = "![m](imagens/" + image + ") e ](./imagens/" + image + ")\r\nfim";
  // Inside a notebook folder only the form that starts with "imagens/" gains "../"; the one that
  // starts with "./" is expected as it was sent.
  const std::string rewritten = "![m](../imagens/" + image + ") e ](./imagens/" + image + ")\r\nfim";
  // One second of slack, since the time a file system puts on a file can lag slightly behind the
  // clock read here.
  const auto before = system_clock::now() - seconds(1);

  // s1 is sent twice. The later text wins and the note counts once, so nine entries give a
  // noteCount of 8.
  const Answer a = run(args({{top, links}, {in_mesa, links}, {s1, "um"}, {s2, "dois"}, {untitled, ""},
                             {up, "acima"}, {climb, "subida"}, {device, "dispositivo"}, {s1, "um, de novo"}}));
  ASSERT_TRUE(a.ok) << a.json;
  const fs::path folder = exports() / folder_name();
  const json::Value dto = json::parse(a.json);
  EXPECT_EQ(dto["path"], folder.string());
  EXPECT_EQ(dto["folderName"], folder_name());
  EXPECT_EQ(dto["noteCount"], 8);
  EXPECT_EQ(dto["notebookCount"], 2);
  // Listed in the order of the plan: the top level first, then Mesa A, by creation in each. A
  // number added for a repeated title counts as a rename. The note with an empty title is not
  // listed, although its file is "Sem Título.md".
  EXPECT_EQ(json::write(dto["renamed"]),
            json::write(json::Value::array({{{"file", "Nota.md"}, {"title", ".."}},
                                            {{"file", "CON (nota).md"}, {"title", "CON"}},
                                            {{"file", "Mesa A/Sessão (2).md"}, {"title", "Sessão"}},
                                            {{"file", "Mesa A/a-..-..-b.md"}, {"title", "a/../../b"}}})));
  const std::map<std::string, std::string> expected = {
      {"Ata.md", links},
      {"Sem Título.md", ""},
      {"Nota.md", "acima"},
      {"CON (nota).md", "dispositivo"},
      {"Mesa A", "/"},
      {"Mesa A/Ata.md", rewritten},
      {"Mesa A/Sessão.md", "um, de novo"},
      {"Mesa A/Sessão (2).md", "dois"},
      {"Mesa A/a-..-..-b.md", "subida"},
      {"Vazio", "/"},
      {"imagens", "/"},
      {"imagens/" + image, kPng},
  };
  // Whole maps are compared, so a file too many fails as surely as a missing one.
  EXPECT_EQ(tree(folder), expected);
  EXPECT_EQ(names_in(exports()), std::vector<std::string>{folder_name()});
  // This is the update time stored with the note. It lies three hours before the fake clock, so it
  // cannot have come from kNow.
  EXPECT_EQ(modified(folder / "Mesa A" / "Ata.md"), date::sys_days(date::year(2025) / 3 / 5) + hours(14) + minutes(7) + seconds(9));
  EXPECT_GE(modified(folder / "Ata.md"), before);
  EXPECT_NE(log_text().find("[Norvo Exportação] 8 notas e 2 cadernos exportados para \"" + folder_name() + "\"."),
            std::string::npos);

  // Takes no path: the command opens the folder remembered from the last export that finished.
  ASSERT_TRUE(call("open_last_notes_export", "{}").ok);
  EXPECT_EQ(shell.opened_folders, std::vector<fs::path>{folder});

  // The same second again: the name with its number.
  const json::Value again = json::parse(run(args({{top, "a"}, {in_mesa, "b"}, {s1, "c"}, {s2, "d"}, {untitled, "e"},
                                                  {up, "f"}, {climb, "g"}, {device, "h"}}))
                                            .json);
  EXPECT_EQ(again["folderName"], folder_name() + " (2)");
  // The second export sent other texts, so the unchanged tree proves that it wrote nothing into
  // the first folder.
  EXPECT_EQ(tree(folder), expected);
}

TEST_F(NotesExportCommand, NotesThatAreNotTheSpacesLiveNotesLeaveNoFolder) {
  const std::string nb = notebook("Mesa");
  const std::string a = note("A", nb, "2025-01-01T00:00:01.000Z");
  const std::string b = note("B", nb, "2025-01-01T00:00:02.000Z");
  const std::string trashed = note("Lixo", nb, "2025-01-01T00:00:03.000Z");
  // Leaves two live notes, a and b. An export has to send exactly that set.
  ok("db_trash_note", json::write(json::Value{{"workspaceId", space}, {"noteId", trashed}}));
  const std::string other = ok("db_create_workspace", R"({"payload":{"name":"Outro"}})")["id"].get<std::string>();
  const std::string elsewhere = note("Fora", "", "2025-01-01T00:00:04.000Z", "2025-01-01T00:00:04.000Z", other);

  // The second and third cases hold both live notes and one more, so a check for missing notes
  // alone would let them pass. The last has two entries like the space itself, so a comparison of
  // counts would let it pass.
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{a, "a"}},                                 // one missing
      {{a, "a"}, {b, "b"}, {elsewhere, "fora"}},  // one of another space
      {{a, "a"}, {b, "b"}, {trashed, "lixo"}},    // one in the trash
      {{a, "a"}, {elsewhere, "fora"}},            // as many, but not the same
  };
  for (const auto& notes : cases) {
    const json::Value e = refused("export_all_notes", json::write(args(notes)));
    EXPECT_EQ(e["code"], "VALIDATION_ERROR");
    EXPECT_EQ(e["message"], "As notas mudaram durante a exportação. Tente exportar de novo.");
    EXPECT_TRUE(names_in(exports()).empty());
  }
  EXPECT_NE(log_text().find("[Norvo Exportação] Falha ao exportar: as notas mudaram durante a exportação"),
            std::string::npos);
  EXPECT_FALSE(last->folder);
}

TEST_F(NotesExportCommand, ANoteOfMoreThanTwentyMebibytesIsRefusedBeforeAnythingElse) {
  const std::string id = note("Grande", "", "2025-01-01T00:00:01.000Z");
  // One byte over the limit: 20 * 1024 * 1024 + 1 = 20971521.
  const json::Value e = refused("export_all_notes", json::write(args({{id, std::string(20 * 1024 * 1024 + 1, 'x')}})));
  EXPECT_EQ(e["message"], "As notas são grandes demais para exportar de uma vez.");
  // The exports folder is made on demand, so its absence shows that the size is checked before the
  // destination is prepared.
  EXPECT_FALSE(fs::exists(exports()));
  // Exactly 20971520 bytes are accepted, so the limit itself is allowed.
  ASSERT_TRUE(run(args({{id, std::string(20 * 1024 * 1024, 'x')}})).ok);
  EXPECT_EQ(fs::file_size(exports() / folder_name() / "Grande.md"), 20u * 1024 * 1024);
}

TEST_F(NotesExportCommand, TheFolderDialog) {
  const std::string id = note("A", "", "2025-01-01T00:00:01.000Z");
  fs::create_directories(exports());
  // The answer is what the dialog returns, and no answer means that it was closed. A text in
  // fail_with makes the dialog itself fail, which must be told apart from closing it.
  struct Case {
    std::string name;
    std::optional<platform::ChosenLocation> answer;
    std::string fail_with;
    std::string code, message, log;  // code empty: answered
  };
  const fs::path chosen = dir / "escolhida";
  fs::create_directories(chosen);
  // The closed case has to stay first: its checks that the log has no error and that no folder is
  // remembered would be spoiled by the cases after it. The one that is not local has no path, only
  // the address that the log must show.
  const std::vector<Case> cases = {
      {"closed", std::nullopt, "", "", "", ""},
      {"not local", platform::ChosenLocation{std::nullopt, "smb://mesa/notas"}, "", "VALIDATION_ERROR",
       "O local escolhido não é uma pasta do computador.",
       "[Norvo Exportação] Pasta escolhida inválida: smb://mesa/notas"},
      {"cannot open", std::nullopt, "sem portal", "STORAGE_ERROR", "Não foi possível abrir o seletor de pastas.",
       "[Norvo Exportação] Falha no seletor de pastas: sem portal"},
      {"chosen", platform::ChosenLocation{chosen, "file://" + chosen.string()}, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.answers = {c.answer};
    dialogs.fail_with = c.fail_with;
    const Answer a = run(args({{id, "a"}}, true));
    if (c.code.empty()) {
      ASSERT_TRUE(a.ok) << a.json;
    } else {
      ASSERT_FALSE(a.ok);
      const json::Value e = json::parse(a.json);
      EXPECT_EQ(e["code"], c.code);
      EXPECT_EQ(e["message"], c.message);
      EXPECT_NE(log_text().find(c.log), std::string::npos);
    }
    if (c.name == "closed") {
      // Closing the dialog is a choice and not an error: the command succeeds and answers null.
      EXPECT_EQ(a.json, "null");
      EXPECT_EQ(log_text().find("ERRO"), std::string::npos);
      EXPECT_FALSE(last->folder);
    }
  }
  // The dialog was asked once in each case, also in the one where it failed to open.
  ASSERT_EQ(dialogs.folder_requests.size(), 4u);
  EXPECT_EQ(dialogs.folder_requests[0].title, "Escolher a pasta para exportar as notas");
  EXPECT_EQ(dialogs.folder_requests[0].start_folder, exports());
  // One export alone is in the chosen folder, so the three cases before it left nothing there.
  EXPECT_EQ(tree(chosen), (std::map<std::string, std::string>{{folder_name(), "/"},
                                                              {folder_name() + "/A.md", "a"},
                                                              {folder_name() + "/Meu caderno", "/"}}));
  EXPECT_EQ(last->folder, chosen / folder_name());
  // A chosen folder replaces the default one; nothing is written to both.
  EXPECT_TRUE(names_in(exports()).empty());
}

TEST_F(NotesExportCommand, AFullReadOnlyOrVanishedDestinationLeavesNeitherFolder) {
  const std::string id = note("A", "", "2025-01-01T00:00:01.000Z");
  // Three different failures: a file system too small for the note, one that refuses all writing,
  // and a path that is never created.
  const fs::path full = dir / "cheia", read_only = dir / "somente-leitura", gone = dir / "sumiu";
  mount_tmpfs(full, "size=64k");
  if (IsSkipped()) return;
  // Mounted read-only from the start, so even the temporary folder cannot be made, and the log
  // names that step instead of the note.
  mount_tmpfs(read_only, "size=64k", MS_RDONLY);
  for (const fs::path& where : {full, read_only, gone}) {
    SCOPED_TRACE(where.filename().string());
    dialogs.answers = {platform::ChosenLocation{where, ""}};
    // 256 KiB against the 64 KiB of the full file system. The other two fail whatever the size.
    const json::Value e = refused("export_all_notes", json::write(args({{id, std::string(256 * 1024, 'n')}}, true)));
    EXPECT_EQ(e["code"], "STORAGE_ERROR");
    EXPECT_EQ(e["message"],
              "Não foi possível exportar as notas. Verifique se a pasta permite gravação e se há espaço livre.");
    // On the full file system writing had already begun, so here the temporary folder must have
    // been removed after the failure.
    EXPECT_TRUE(names_in(where).empty());
  }
  EXPECT_NE(log_text().find("[Norvo Exportação] Falha ao exportar: gravar \"A.md\": No space left on device"),
            std::string::npos);
  EXPECT_NE(log_text().find("[Norvo Exportação] Falha ao exportar: criar a pasta temporária: Read-only file system"),
            std::string::npos);
  EXPECT_FALSE(last->folder);
}

TEST_F(NotesExportCommand, TheDefaultFolderThatCannotBeNamedOrMade) {
  const std::string id = note("A", "", "2025-01-01T00:00:01.000Z");
  // A plain file where the Documents folder should be: the path is known, but no folder can be
  // created under it.
  std::ofstream(dir / "arquivo") << "não é pasta";
  struct Case {
    platform::FolderResult documents;
    std::string message, log;
  };
  const std::vector<Case> cases = {
      {{std::nullopt, "XDG_DOCUMENTS_DIR ausente"}, "Não foi possível localizar a pasta Documentos.",
       "[Norvo Exportação] Pasta Documentos indisponível: XDG_DOCUMENTS_DIR ausente"},
      {{dir / "arquivo", ""}, "Não foi possível criar a pasta de exportações.",
       "[Norvo Exportação] Falha ao criar a pasta de exportações: "},
  };
  // The fake is changed between calls in one test, which works because the Documents folder is
  // looked up again for each export.
  for (const auto& c : cases) {
    paths.documents = c.documents;
    const json::Value e = refused("export_all_notes", json::write(args({{id, "a"}})));
    EXPECT_EQ(e["code"], "STORAGE_ERROR");
    EXPECT_EQ(e["message"], c.message);
    // The expected text of the second case ends at the colon, so the reason given by the system is
    // not fixed here.
    EXPECT_NE(log_text().find(c.log), std::string::npos) << c.log;
  }
}

TEST_F(NotesExportCommand, PlanAnswersLinkTargetsAndItsErrors) {
  // A space without notes gives an empty list and not an error.
  EXPECT_EQ(json::write(ok("plan_notes_export", json::write(json::Value{{"workspaceId", space}}))), "[]");
  const std::string a = note("Ata", notebook("Mesa A"), "2025-01-01T00:00:01.000Z");
  const std::string b = note("Ata", "", "2025-01-01T00:00:02.000Z");
  // b comes first although it was created later, since top level notes precede those in notebooks.
  // Both files have the stem "Ata", so a needs its folder in the link; for b the path from the top
  // is already the bare name.
  EXPECT_EQ(json::write(ok("plan_notes_export", json::write(json::Value{{"workspaceId", space}}))),
            json::write(json::Value::array({{{"linkTarget", "Ata"}, {"noteId", b}, {"title", "Ata"}},
                                            {{"linkTarget", "Mesa A/Ata"}, {"noteId", a}, {"title", "Ata"}}})));
  // Text that is no id is refused as invalid, while a well-formed id of an unknown space is
  // refused as no access.
  EXPECT_EQ(refused("plan_notes_export", R"({"workspaceId":"nada"})")["code"], "VALIDATION_ERROR");
  EXPECT_EQ(refused("plan_notes_export", json::write(json::Value{{"workspaceId", new_uuid_v4().to_string()}}))["code"],
            "WORKSPACE_ACCESS_DENIED");

  // Empties the connection slot as if the database were closed. It has to come last, because the
  // store cannot be used in this test afterwards.
  states->find<db::DbState>()->with_slot([](db::Connection& c) { c.reset(); });
  const json::Value closed = refused("plan_notes_export", json::write(json::Value{{"workspaceId", space}}));
  EXPECT_EQ(closed["code"], "STORAGE_ERROR");
  EXPECT_EQ(closed["message"], "Não foi possível ler as notas para exportar.");
  EXPECT_NE(log_text().find("[Norvo Exportação] Banco indisponível: "), std::string::npos);
}

TEST(NotesExportFolder, StaleTemporariesOfOursAreRemovedAndNothingElse) {
  norvo::testing::TempDir dest;
  const auto now = system_clock::now();
  // A version 7 UUID carries its time of creation, so the age of a temporary is read from its
  // name. Two hours is old enough to be removed and fifty minutes is not, as that export may still
  // be running.
  FakeClock old_clock(now - hours(2)), fresh_clock(now - minutes(50));
  const std::string old_id = new_uuid_v7(old_clock).to_string(), fresh_id = new_uuid_v7(fresh_clock).to_string();
  // After the first three, each name breaks one part of the pattern: a number before ".parcial-",
  // no stamp, no leading dot, a foreign prefix, and a version 4 id, which holds no time to judge
  // its age by.
  const std::vector<std::pair<std::string, bool>> cases = {  // name, removed
      {".Norvo - Mesa - 2025-03-05_140709.parcial-" + old_id, true},
      {".Meus dados do Norvo - 2025-03-05_140709.parcial-" + old_id, true},
      {".Norvo - Mesa - 2025-03-05_140709.parcial-" + fresh_id, false},
      {".Norvo - Mesa - 2025-03-05_140709 (2).parcial-" + old_id, false},
      {".Norvo - Mesa.parcial-" + old_id, false},
      {"Norvo - Mesa - 2025-03-05_140709.parcial-" + old_id, false},
      {".Outra - 2025-03-05_140709.parcial-" + old_id, false},
      {".Norvo - Mesa - 2025-03-05_140709.parcial-" + new_uuid_v4().to_string(), false},
  };
  for (const auto& [name, removed] : cases) {
    // Each folder holds a subfolder with a file, so removal has to be recursive to succeed.
    fs::create_directories(dest.path() / name / "Caderno");
    std::ofstream(dest.path() / name / "Caderno" / "Nota.md") << "texto";
  }
  // A link with our name is not followed into what it names.
  fs::create_directory(dest.path() / "alvo");
  // Name and age would both qualify for removal; being a link is what spares it.
  fs::create_directory_symlink(dest.path() / "alvo", dest.path() / (".Norvo - X - 2025-03-05_140709.parcial-" + old_id));
  remove_stale_export_folders(dest.path(), now);
  for (const auto& [name, removed] : cases) EXPECT_EQ(fs::exists(dest.path() / name), !removed) << name;
  // The link itself must still be there. exists would follow it and answer for the target instead.
  EXPECT_TRUE(fs::is_symlink(dest.path() / (".Norvo - X - 2025-03-05_140709.parcial-" + old_id)));
}

TEST(NotesExportFolder, ANameTakenWhileWritingTakesTheNextNumberAndReplacesNothing) {
  norvo::testing::TempDir dest;
  // The writer works in a hidden temporary folder, reached through root(), and takes the final
  // name only in finish().
  ExportFolderWriter writer(dest.path(), "Norvo - Mesa - 2025-03-05_140709", system_clock());
  // The last argument names the step for error messages, as in the log lines of the full disk
  // tests.
  writer.write_file(writer.root() / "A.md", "novo", "gravar \"A.md\"");
  // The name is taken after the writer was created, so a check made at the start would miss it.
  // finish has to find the clash when it renames.
  fs::create_directory(dest.path() / "Norvo - Mesa - 2025-03-05_140709");
  std::ofstream(dest.path() / "Norvo - Mesa - 2025-03-05_140709" / "A.md") << "antigo";
  EXPECT_EQ(writer.finish(), dest.path() / "Norvo - Mesa - 2025-03-05_140709 (2)");
  // The older folder keeps its text, the new one stands beside it, and no temporary remains.
  EXPECT_EQ(tree(dest.path()),
            (std::map<std::string, std::string>{{"Norvo - Mesa - 2025-03-05_140709", "/"},
                                                {"Norvo - Mesa - 2025-03-05_140709/A.md", "antigo"},
                                                {"Norvo - Mesa - 2025-03-05_140709 (2)", "/"},
                                                {"Norvo - Mesa - 2025-03-05_140709 (2)/A.md", "novo"}}));
}

}  // namespace
}  // namespace norvo::test
