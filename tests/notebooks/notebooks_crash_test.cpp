// Kills a process at random moments while it trashes and restores a
// notebook, empties the trash or copies a notebook into another space, many
// times over, and checks after every kill that the database is sound and
// that no operation was left half done.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/db_fixture.h"
#include "fixtures/killed_child.h"
#include "notebooks/assets.h"
#include "notebooks/notebooks.h"
#include "notes/note_records.h"
#include "notes/notes.h"
#include "store/bootstrap.h"
#include "store/workspaces.h"

namespace norvo::db {
namespace {

constexpr int kNotes = 5;
constexpr int kBlocks = 20;

std::int64_t scalar(sqlite3* db, const std::string& sql) {
  Statement st(db, sql);
  return st.step() ? st.int64(0) : -1;
}

// A space with the notebook "Campanha" (five notes of twenty paragraphs and
// a picture each) beside a second notebook, and another space to copy into.
class NotebookCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    install_notebook_hooks();
    Connection conn = open_database(db_path());
    run_migrations(conn.get(), dir.path() / "backups");
    sqlite3* c = conn.get();
    space = bootstrap_local(c).workspace_id;
    notebook = create_notebook(c, space, "Campanha").id;
    world = create_notebook(c, space, "Mundo").id;
    target = create_workspace(c, "Outra mesa").id;
    AddAssetPayloadDto image;
    image.data_base64 = encode_base64(std::string("\x89PNG\r\n\x1a\n", 8) + "mapa");
    const std::string file = add_asset(c, space, image).file;
    for (int n = 0; n < kNotes; ++n) {
      CreateNotePayloadDto p;
      p.notebook_id = notebook;
      const auto note = create_note(c, space, p);
      json::Value blocks = json::Value::array();
      for (int i = 0; i < kBlocks; ++i)
        blocks.push_back({{"id", "blk_" + std::to_string(i)}, {"type", "paragraph"}, {"content", "texto"}});
      blocks.push_back({{"id", "blk_img"}, {"type", "image"}, {"properties", {{"file", file}}}});
      save_note(c, space, note.id,
                read_save_note_payload(json::Value{{"expectedContentRevision", 1}, {"blocks", blocks}}));
    }
  }

  std::filesystem::path db_path() const { return dir.path() / "norvo.db"; }

  // Kills the child again and again for a few seconds; after each kill the
  // database passes its integrity check, every notebook, note and image has
  // exactly one outbox record per revision it went through, and `whole`
  // holds. Answers how many operations the children finished.
  std::int64_t kill_repeatedly(std::vector<std::string> args, const std::function<void(sqlite3*, int)>& whole) {
    args.insert(args.begin(), NORVO_NOTEBOOK_CRASH_CHILD);
    std::mt19937 rng(20261219);
    std::uniform_int_distribution<int> wait_ms(5, 300);
    const auto stop = testing::SteadyClock::now() + std::chrono::seconds(8);
    std::int64_t finished = 0;
    for (int kill = 1; kill <= 60 && testing::SteadyClock::now() < stop; ++kill) {
      std::int64_t done = 0;
      const testing::Child child = testing::spawn_child(args);
      EXPECT_GT(child.pid, 0);
      EXPECT_TRUE(testing::run_and_kill(child, done,
                                        testing::SteadyClock::now() + std::chrono::milliseconds(wait_ms(rng))))
          << "the child ended by itself";
      finished += done;
      Connection conn = open_database(db_path());
      sqlite3* c = conn.get();
      Statement check(c, "PRAGMA integrity_check");
      EXPECT_TRUE(check.step() && check.text(0) == "ok") << "after kill " << kill;
      for (const char* table : {"notebooks", "notes", "note_assets"}) {
        EXPECT_EQ(scalar(c, std::string("SELECT COUNT(*) FROM ") + table +
                                " t WHERE sync_revision <> (SELECT COUNT(*) FROM sync_outbox o "
                                "WHERE o.entity_id = t.id)"),
                  0)
            << table << " after kill " << kill;
      }
      whole(c, kill);
      if (::testing::Test::HasFailure()) break;
    }
    return finished;
  }

  testing::TempDir dir;
  std::string space, notebook, world, target;
};

TEST_F(NotebookCrash, ANotebookGoesToTheTrashAndComesBackWithAllItsNotes) {
  const auto finished = kill_repeatedly(
      {db_path().string(), "trash", space, notebook}, [&](sqlite3* c, int kill) {
        // The notes are where the notebook is, with its trash time.
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM notes n JOIN notebooks b ON b.id = n.notebook_id "
                            "WHERE b.id = '" + notebook + "' AND (n.is_trashed <> b.is_trashed OR "
                            "n.trashed_at IS NOT b.trashed_at)"),
                  0)
            << "after kill " << kill;
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM notes WHERE notebook_id = '" + notebook + "'"), kNotes);
      });
  EXPECT_GT(finished, 0) << "no trash or restore ever finished";
}

TEST_F(NotebookCrash, EmptyingTheTrashTakesAllOrNothing) {
  const auto finished = kill_repeatedly(
      {db_path().string(), "empty", space, world}, [&](sqlite3* c, int kill) {
        // Every notebook in the trash still has the three notes it went
        // with, and what was never in the trash is all there.
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM notebooks b WHERE b.is_trashed = 1 AND "
                            "(SELECT COUNT(*) FROM notes n WHERE n.notebook_id = b.id) <> 3"),
                  0)
            << "after kill " << kill;
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM notes WHERE notebook_id = '" + notebook + "' AND is_trashed = 0"),
                  kNotes);
      });
  EXPECT_GT(finished, 0) << "the trash was never filled and emptied";
}

TEST_F(NotebookCrash, ACopyIsWholeOrAbsent) {
  const auto finished = kill_repeatedly(
      {db_path().string(), "copy", space, notebook, target}, [&](sqlite3* c, int kill) {
        // Each copy in the target space has every note with every block.
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM notebooks b WHERE b.workspace_id = '" + target +
                                "' AND (SELECT COUNT(*) FROM notes n WHERE n.notebook_id = b.id) <> " +
                                std::to_string(kNotes)),
                  0)
            << "after kill " << kill;
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM notes n WHERE n.workspace_id = '" + target +
                                "' AND (SELECT COUNT(*) FROM blocks k WHERE k.note_id = n.id) <> " +
                                std::to_string(kBlocks + 1)),
                  0)
            << "after kill " << kill;
        EXPECT_LE(scalar(c, "SELECT COUNT(*) FROM note_assets WHERE workspace_id = '" + target + "'"), 1);
      });
  EXPECT_GT(finished, 0) << "no copy ever finished";
}

}  // namespace
}  // namespace norvo::db
