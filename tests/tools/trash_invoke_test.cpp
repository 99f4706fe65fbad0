// Images, the notebook trash and the copy of a notebook through
// norvo-invoke, one run per call on one data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "fixtures/tool_run.h"
#include "notebooks/assets.h"

namespace norvo::test {
namespace {

// The eight bytes of the PNG signature followed by ordinary text: enough for db_add_asset to
// accept it, though no image data follows.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "imagem";

// Every test starts from a new data folder that has been bootstrapped, with the personal space's
// id in `space`. Each call is its own process, so later calls see only what earlier ones stored.
class TrashThroughInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::filesystem::temp_directory_path() / ("norvo-trash-invoke-" + std::to_string(getpid()));
    std::filesystem::remove_all(data_);
    // Has to follow the clearing of the folder, as the bootstrap creates the database in it.
    space = ok("db_bootstrap_local", json::Value::object())["workspaceId"].get<std::string>();
  }
  void TearDown() override { std::filesystem::remove_all(data_); }

  json::Value ok(const std::string& name, const json::Value& args) {
    ToolRun r = invoke({"--data", data_.string(), name, json::write(args)});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return r.status == 0 ? json::parse(r.out) : json::Value();
  }

  // Answers the stored file name, which is what an image block refers to. The bytes are the same
  // on each call, so adding them again to one space must give the same name.
  std::string add_png(const std::string& in_space) {
    return ok("db_add_asset", {{"workspaceId", in_space},
                               {"payload", {{"dataBase64", db::encode_base64(kPng)}, {"width", 4}}}})["file"]
        .get<std::string>();
  }

  std::filesystem::path data_;
  std::string space;
};

TEST_F(TrashThroughInvoke, SamePngTwiceThenCopyANotebookWithLinksAndImages) {
  const std::string file = add_png(space);
  EXPECT_EQ(add_png(space), file);

  const std::string nb =
      ok("db_create_notebook", {{"workspaceId", space}, {"payload", {{"name", "Campanha"}}}})["id"].get<std::string>();
  const std::string a =
      ok("db_create_note", {{"workspaceId", space}, {"payload", {{"title", "A"}, {"notebookId", nb}}}})["id"];
  const std::string b =
      ok("db_create_note", {{"workspaceId", space}, {"payload", {{"title", "B"}, {"notebookId", nb}}}})["id"];
  // A links to B within the same notebook, so the copy has to point the link at the new B instead
  // of the old one.
  json::Value link = {{"type", "internal_link"}, {"targetNoteId", b}, {"targetNoteTitle", "B"}};
  // Both notes are new and so at revision 1. The save gives A one paragraph with the link and one
  // image block, the two kinds of reference a copy must carry over.
  ok("db_save_note",
     {{"workspaceId", space},
      {"noteId", a},
      {"payload",
       {{"expectedContentRevision", 1},
        {"blocks",
         {{{"id", "blk_a1"}, {"type", "paragraph"}, {"content", json::Value::array({link})}},
          {{"id", "blk_a2"}, {"type", "image"}, {"properties", {{"file", file}}}}}}}}});

  const std::string target =
      ok("db_create_workspace", {{"payload", {{"name", "Outra"}}}})["id"].get<std::string>();
  // The target already has "campanha" in lower case. Names are compared without regard to case, so
  // the copy has to become "Campanha (cópia)".
  ok("db_create_notebook", {{"workspaceId", target}, {"payload", {{"name", "campanha"}}}});
  // The same image already there is used, not copied.
  const std::string there = add_png(target);

  const json::Value copied =
      ok("db_copy_notebook_to_workspace", {{"workspaceId", space}, {"notebookId", nb}, {"targetWorkspaceId", target}});
  EXPECT_EQ(copied["notebookName"], "Campanha (cópia)");
  EXPECT_EQ(copied["notes"], 2);
  // Zero because the target space already holds the same picture; only the two notes are new.
  EXPECT_EQ(copied["images"], 0);

  const json::Value notes = ok("db_list_notes", {{"workspaceId", target}, {"notebookId", copied["notebookId"]}});
  ASSERT_EQ(notes.size(), 2u);
  std::string ca, cb;
  // The copies have new ids, so they are told apart by title and the order of the list does not
  // matter. The conditional picks which of the two strings is assigned.
  for (const auto& n : notes) (n["title"] == "A" ? ca : cb) = n["id"].get<std::string>();
  const json::Value doc = ok("db_get_note", {{"workspaceId", target}, {"noteId", ca}});
  // The link must name the copied B; keeping b would lead to a note in the other space.
  EXPECT_EQ(doc["blocks"][0]["content"][0]["targetNoteId"], cb);
  EXPECT_EQ(doc["blocks"][1]["properties"]["file"], there);
}

TEST_F(TrashThroughInvoke, TrashRestoreAndEmptyANotebook) {
  auto notebook = [&](const char* name) {
    return ok("db_create_notebook", {{"workspaceId", space}, {"payload", {{"name", name}}}})["id"].get<std::string>();
  };
  auto note = [&](const std::string& nb) {
    return ok("db_create_note", {{"workspaceId", space}, {"payload", {{"title", "N"}, {"notebookId", nb}}}})["id"]
        .get<std::string>();
  };
  // A notebook that stays out of the trash throughout; the count of one notebook at the end shows
  // it was not swept away.
  notebook("Fica");
  const std::string nb = notebook("Campanha");
  const std::string a = note(nb), b = note(nb), alone = note(nb);
  // Trashed by itself before its notebook, so it is not part of the notebook's own trashing. That
  // is why the counts below are 2 and not 3.
  ok("db_trash_note", {{"workspaceId", space}, {"noteId", alone}});

  const json::Value ids = {{"workspaceId", space}, {"notebookId", nb}};
  EXPECT_EQ(ok("db_trash_notebook", ids), 2);
  const json::Value listed = ok("db_list_trashed_notebooks", {{"workspaceId", space}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["noteCount"], 2);
  // Only the two notes that went with the notebook return; the one trashed earlier stays in the
  // trash, and the live list confirms it.
  EXPECT_EQ(ok("db_restore_notebook", ids), 2);
  const json::Value live = ok("db_list_notes", {{"workspaceId", space}, {"notebookId", nb}, {"isTrashed", false}});
  ASSERT_EQ(live.size(), 2u);
  for (const auto& n : live) EXPECT_TRUE(n["id"] == a || n["id"] == b) << n["id"];

  // Deleting puts the notebook in the trash again and does not erase it, as the next call still
  // finds it there.
  EXPECT_EQ(ok("db_delete_notebook", ids), json::Value({{"success", true}}));
  // Three notes go: the two trashed with the notebook and the one trashed alone.
  EXPECT_EQ(ok("db_empty_trash", {{"workspaceId", space}}), json::parse(R"({"events":0,"notebooks":1,"notes":3})"));
  EXPECT_TRUE(ok("db_list_trashed_notebooks", {{"workspaceId", space}}).empty());
  // With the trash just emptied there is nothing to expire, and the answer still lists each kind
  // with a zero.
  EXPECT_EQ(ok("db_purge_expired_trash", json::Value::object()), json::parse(R"({"events":0,"notebooks":0,"notes":0})"));
}

}  // namespace
}  // namespace norvo::test
