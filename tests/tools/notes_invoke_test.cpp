// The note commands end to end through norvo-invoke: one data folder, one
// run per call, as the page would call them one after another.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "fixtures/tool_run.h"

namespace norvo::test {
namespace {

// Each call is a separate process, so nothing passes from one to the next except what was stored
// in data_. The helpers turn arguments into JSON text and read the answer back from standard
// output or, for a refusal, from standard error.
class NotesThroughInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is cleared before use as well as after, since a process id can come round again
    // and old notes would upset the counts.
    data_ = std::filesystem::temp_directory_path() / ("norvo-notes-invoke-" + std::to_string(getpid()));
    std::filesystem::remove_all(data_);
  }
  void TearDown() override { std::filesystem::remove_all(data_); }

  // Runs one call that must succeed and answers its result.
  json::Value ok(const std::string& name, const json::Value& args) {
    ToolRun r = invoke({"--data", data_.string(), name, json::write(args)});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    // A failed run has no answer to parse, so the caller gets an empty value and the failure
    // recorded above explains why.
    return r.status == 0 ? json::parse(r.out) : json::Value();
  }
  // Runs one call that must be refused and answers the rejection.
  json::Value refused(const std::string& name, const json::Value& args) {
    ToolRun r = invoke({"--data", data_.string(), name, json::write(args)});
    EXPECT_EQ(r.status, 1) << name << ": " << r.out;
    // Standard error can be parsed whole because a refused run prints only the rejection there;
    // log lines go to the log file.
    return r.status == 1 ? json::parse(r.err) : json::Value();
  }

  std::filesystem::path data_;
};

TEST_F(NotesThroughInvoke, CreateSaveConflictAndRestoreInAFreshSpace) {
  // Comes first because a fresh folder has no user session for later commands to work under.
  ok("db_bootstrap_local", json::Value::object());
  const std::string space =
      ok("db_create_workspace", {{"payload", {{"name", "Campanha"}}}})["id"].get<std::string>();

  const json::Value created = ok("db_create_note", {{"workspaceId", space}, {"payload", {{"title", "Diário"}}}});
  const std::string note = created["id"].get<std::string>();
  EXPECT_EQ(created["contentRevision"], 1);

  // Kept in a variable because the identical request is sent twice: it is right while the note is
  // at revision 1 and stale afterwards.
  const json::Value save = {{"workspaceId", space},
                            {"noteId", note},
                            {"payload",
                             {{"expectedContentRevision", 1},
                              {"title", "Diário de bordo"},
                              {"checkpointIntent", "manualSave"}}}};
  const json::Value saved = ok("db_save_note", save);
  EXPECT_EQ(saved["contentRevision"], 2);
  EXPECT_EQ(saved["currentVersion"], 2);

  // The note is now at revision 2 but the request still expects 1, so it is refused and changes
  // nothing; the restore below can therefore still expect 2.
  const json::Value conflict = refused("db_save_note", save);
  EXPECT_EQ(conflict["code"], "CONFLICT");
  EXPECT_EQ(conflict["message"], "Conflito de concorrência: expected_content_revision diverge da revisão atual da nota.");

  const json::Value versions = ok("db_list_note_versions", {{"workspaceId", space}, {"noteId", note}});
  // One version from the creation and one from the manual save; the refused save added none. The
  // newest comes first, so index 1 is version 1.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[1]["versionNumber"], 1);
  const json::Value restored =
      ok("db_restore_note_version",
         {{"workspaceId", space},
          {"noteId", note},
          {"payload", {{"versionId", versions[1]["id"]}, {"expectedContentRevision", 2}}}});
  EXPECT_EQ(restored["title"], "Diário");
  // Restoring moves forward: the old title returns as a new version 3 at revision 3, and versions
  // 1 and 2 are not reused.
  EXPECT_EQ(restored["currentVersion"], 3);
  EXPECT_EQ(restored["contentRevision"], 3);
  EXPECT_TRUE(restored.contains("backlinks"));

  const json::Value doc = ok("db_get_note", {{"workspaceId", space}, {"noteId", note}});
  EXPECT_EQ(doc["title"], "Diário");
  const json::Value listed = ok("db_list_notes", {{"workspaceId", space}, {"isTrashed", nullptr}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], note);
}

TEST_F(NotesThroughInvoke, BadIdentifiersAndPayloadsAreRefusedBeforeTheJob) {
  const json::Value bad_id = refused("db_get_note", {{"workspaceId", "x"}, {"noteId", "y"}});
  EXPECT_EQ(bad_id["code"], "VALIDATION_ERROR");
  EXPECT_EQ(bad_id["message"], "Identificador 'x' inválido: deve ser um UUIDv4 puro RFC 4122.");

  const json::Value unknown_key =
      refused("db_save_note", {{"workspaceId", "x"},
                               {"noteId", "y"},
                               {"payload", {{"expectedContentRevision", 1}, {"noteId", "y"}}}});
  // The same bad identifiers are sent here, yet the answer is about the payload key, so the
  // payload's shape is checked before the identifiers. This refusal is a plain JSON string,
  // without a code.
  ASSERT_TRUE(unknown_key.is_string());
  EXPECT_NE(unknown_key.get<std::string>().find("unknown field `noteId`"), std::string::npos);
}

}  // namespace
}  // namespace norvo::test
