// The note commands that change notes after they exist, driven through the
// built norvo-invoke on one data folder as a user of the page would.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "fixtures/tool_run.h"

namespace {

namespace fs = std::filesystem;

// Gives the test a fresh data folder and a bootstrapped workspace, then drives it through separate
// runs of the tool. Nothing carries over between runs but the files in that folder, so sql and
// scalar can open the database directly between two commands to plant rows or look at columns that
// the commands don't return.
class NoteChangeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder. Ids
    // get reused, so a folder left by an earlier run is removed before the new one is made.
    dir_ = fs::temp_directory_path() / ("norvo-note-changes-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    // This has to come before any use of ids, which puts space_ into the arguments it builds.
    space_ = call("db_bootstrap_local", "{}")["workspaceId"];
  }
  void TearDown() override { fs::remove_all(dir_); }

  norvo::test::ToolRun invoke(const std::string& name, const std::string& args) {
    return norvo::test::invoke({"--data", (dir_ / "data").string(), name, args});
  }

  // A failed run is recorded without stopping the test, and an empty value comes back so that
  // output of a failed command is never parsed.
  norvo::json::Value call(const std::string& name, const std::string& args) {
    norvo::test::ToolRun r = invoke(name, args);
    EXPECT_EQ(r.status, 0) << name << " " << args << ": " << r.err;
    if (r.status != 0) return norvo::json::Value();
    return norvo::json::parse(r.out);
  }

  // Returns the output unparsed, so that a test can pin key order and the closing newline, which
  // parsing would lose.
  std::string call_text(const std::string& name, const std::string& args) {
    norvo::test::ToolRun r = invoke(name, args);
    EXPECT_EQ(r.status, 0) << name << " " << args << ": " << r.err;
    return r.out;
  }

  // Expects exit status 1 exactly, and takes the JSON error object from the error stream, not from
  // the output.
  norvo::json::Value error(const std::string& name, const std::string& args) {
    norvo::test::ToolRun r = invoke(name, args);
    EXPECT_EQ(r.status, 1) << name << " " << r.out;
    return norvo::json::parse(r.err);
  }

  // Text may hold several statements split by semicolons, since sqlite3_exec runs them in turn. A
  // failed open leaves only this helper, because ASSERT returns from the function it stands in;
  // the test itself goes on.
  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "data" / "norvo.db").c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(db);
  }

  std::string scalar(const std::string& text) {
    sqlite3* db = nullptr;
    sqlite3_open((dir_ / "data" / "norvo.db").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr);
    std::string v = "<none>";
    // The null check comes first because sqlite3_column_text returns a null pointer for NULL. The
    // text is copied into v before the statement is finalized, which would invalidate the pointer.
    if (sqlite3_step(st) == SQLITE_ROW)
      v = sqlite3_column_type(st, 0) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
  }

  // The object is left open on purpose: callers append further fields and the closing brace, or
  // just "}" when the two ids are enough.
  std::string ids(const std::string& note) { return R"({"workspaceId":")" + space_ + R"(","noteId":")" + note + "\""; }

  fs::path dir_;
  std::string space_;
};

TEST_F(NoteChangeCommandsTest, MutateSearchHideTrashRestoreDelete) {
  const auto note = call("db_create_note", R"({"workspaceId":")" + space_ + R"(","payload":{"title":"Taverna 100%"}})");
  const std::string id = note["id"];
  const std::string notebook = note["notebookId"];

  // A new note is at content revision 1, so this append must name 1 and moves the note to 2. The
  // next call names 1 again and is refused as stale.
  EXPECT_EQ(call_text("db_mutate_block", ids(id) + R"(,"payload":{"expectedContentRevision":1,"mutation":)"
                                                  R"({"operation":"append","block":{"type":"paragraph",)"
                                                  R"("content":"O dragão_vermelho dorme"}}}})"),
            "{\"success\":true,\"newContentRevision\":2}\n");
  const auto stale = error("db_mutate_block", ids(id) + R"(,"payload":{"expectedContentRevision":1,"mutation":)"
                                                        R"({"operation":"append","block":{"type":"paragraph"}}}})");
  EXPECT_EQ(stale["code"], "CONFLICT");

  // Search: wildcards match themselves, accents are not folded, limits hold.
  const std::string ws = R"({"workspaceId":")" + space_ + "\"";
  // Read as LIKE wildcards, 10_% would match "100%" in the title; the zero shows that both signs
  // are taken literally.
  EXPECT_EQ(call("db_search_notes_basic", ws + R"(,"query":"100%"})")["total"], 1);
  EXPECT_EQ(call("db_search_notes_basic", ws + R"(,"query":"10_%"})")["total"], 0);
  EXPECT_EQ(call("db_search_notes_basic", ws + R"(,"query":"o_v"})")["total"], 1);
  // SQL folds only ASCII letters: the upper-case accented letter misses.
  EXPECT_EQ(call("db_search_notes_basic", ws + R"(,"query":"DRAGÃO"})")["total"], 0);
  // The text has "dragão_vermelho", so the trailing space of the query would miss if it were not
  // trimmed for matching. The answer still echoes the query untrimmed, and a null limit is
  // accepted.
  auto hit = call("db_search_notes_basic", ws + R"(,"query":"  DRAGão ","limit":null})");
  EXPECT_EQ(hit["total"], 1);
  EXPECT_EQ(hit["query"], "  DRAGão ");
  EXPECT_EQ(hit["results"][0]["matchType"], "content");
  EXPECT_EQ(hit["results"][0]["snippet"], "O dragão_vermelho dorme");
  EXPECT_EQ(call("db_search_notes_basic", ws + R"(,"query":"dragao"})")["total"], 0);
  // A negative limit still yields the hit, while a fractional one is an error.
  EXPECT_EQ(call("db_search_notes_basic", ws + R"(,"query":"o","limit":-3})")["total"], 1);
  EXPECT_EQ(invoke("db_search_notes_basic", ws + R"(,"query":"o","limit":1.5})").status, 1);

  // An image of the note follows it into privacy and back.
  const std::string asset = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The row is planted by hand, and it is the only one in note_assets, so the later queries on
  // private_owner need no WHERE. The second statement makes the user of the active session the
  // owner of the notebook.
  sql("INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, created_at) VALUES ('" + asset +
      "', '" + space_ + "', 'image/png', 1, '" + std::string(64, 'c') + "', x'00', '2026-01-01T00:00:00.000Z');"
      "UPDATE notebooks SET owner_id = (SELECT user_id FROM active_session) WHERE id = '" + notebook + "';");
  // The block names the image as asset id plus extension, which is what ties the planted row to
  // this note. It takes the note from revision 2 to 3.
  call("db_mutate_block", ids(id) + R"(,"payload":{"expectedContentRevision":2,"mutation":{"operation":"append",)"
                                    R"("block":{"id":"blk_img","type":"image","properties":{"file":")" + asset + R"(.png"}}}}})");
  EXPECT_EQ(call("db_set_note_visibility", ids(id) + R"(,"visibility":"VISIBLE"})")["visibility"], "VISIBLE");
  EXPECT_EQ(scalar("SELECT private_owner FROM note_assets"), "NULL");
  auto hidden = call("db_set_note_visibility", ids(id) + R"(,"visibility":"PRIVATE"})");
  EXPECT_EQ(hidden["visibility"], "PRIVATE");
  // Still 3 after two changes of visibility: they do not count as content changes.
  EXPECT_EQ(hidden["contentRevision"], 3);
  EXPECT_EQ(scalar("SELECT private_owner FROM note_assets"), scalar("SELECT user_id FROM active_session"));
  // Both the id and the visibility are wrong here, and the message is about the id, so ids are
  // checked first.
  EXPECT_EQ(error("db_set_note_visibility", ids("x") + R"(,"visibility":"hidden"})")["message"],
            "Identificador 'x' inválido: deve ser um UUIDv4 puro RFC 4122.");
  call("db_set_note_visibility", ids(id) + R"(,"visibility":"EDITABLE"})");
  EXPECT_EQ(scalar("SELECT private_owner FROM note_assets"), "NULL");

  EXPECT_EQ(call("db_set_note_favorite", ids(id) + R"(,"isFavorite":true})")["isFavorite"], true);
  EXPECT_EQ(invoke("db_set_note_favorite", ids(id) + "}").status, 1);
  EXPECT_EQ(error("db_set_note_notebook", ids(id) + R"(,"notebookId":null})")["message"],
            "Toda nota fica num caderno: escolha um caderno.");
  // The notebook is missing as well, yet the bad id is again what gets reported.
  EXPECT_EQ(error("db_set_note_notebook", ids("x") + "}")["message"],
            "Identificador 'x' inválido: deve ser um UUIDv4 puro RFC 4122.");
  EXPECT_EQ(call("db_set_note_notebook", ids(id) + R"(,"notebookId":")" + notebook + "\"}")["notebookId"], notebook);

  // Trash, restore, delete for good.
  EXPECT_EQ(call("db_trash_note", ids(id) + "}")["isTrashed"], true);
  EXPECT_EQ(call("db_search_notes_basic", ws + R"(,"query":"dragão"})")["total"], 0);
  EXPECT_EQ(call("db_restore_note", ids(id) + "}")["isTrashed"], false);
  const std::string upper_id = [&] {
    std::string u = id;
    for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }();
  // Well formed, but the lookup is case-sensitive. This must run before the real delete, after
  // which not found would prove nothing.
  EXPECT_EQ(error("db_delete_note_permanent", ids(upper_id) + "}")["code"], "RESOURCE_NOT_FOUND");
  // The note was restored above, so deleting for good does not require it to be in the trash.
  EXPECT_EQ(call_text("db_delete_note_permanent", ids(id) + "}"), R"({"success":true,"noteId":")" + id + "\"}\n");
  EXPECT_EQ(error("db_get_note", ids(id) + "}")["message"], "Nota não encontrada.");
  // The image row outlives the note that used it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM note_assets"), "1");
  // The inner query sorts, so that group_concat receives the rows in sequence. Eight successful
  // changes lie between create and restore, counting the trashing, but only seven UPDATE rows: at
  // least one call adds no row of its own.
  EXPECT_EQ(scalar("SELECT group_concat(operation, ',') FROM (SELECT operation FROM sync_outbox WHERE entity_type = 'NOTE' "
                   "AND entity_id = '" + id + "' ORDER BY local_sequence)"),
            "CREATE,UPDATE,UPDATE,UPDATE,UPDATE,UPDATE,UPDATE,UPDATE,RESTORE,DELETE");
}

}  // namespace
