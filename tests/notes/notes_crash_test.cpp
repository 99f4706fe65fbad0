// Kills a process that saves one note in a loop at random moments, many
// times, and checks after every kill that the database is sound and holds
// the note at a revision no older than the last one the process was told
// about, with that revision's blocks, tags and properties (the saves move,
// add and remove blocks, change tags and properties, ask for checkpoints
// and checkpoint the WAL now and then).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "fixtures/db_fixture.h"
#include "fixtures/killed_child.h"
#include "notebooks/notebooks.h"
#include "notes/blocks.h"
#include "notes/notes.h"
#include "notes/properties.h"
#include "save_plan.h"
#include "store/bootstrap.h"

namespace norvo::db {
namespace {

using testing::SteadyClock;

// The note holds exactly the document the saver wrote at `r`: its blocks in
// order, its two tags and its two properties.
void expect_whole_revision(sqlite3* conn, const std::string& note, std::int64_t r, int kill) {
  namespace plan = test::save_plan;
  const auto blocks = load_note_blocks(conn, note);
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(plan::block_count(r))) << "after kill " << kill;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(blocks[i].id, plan::block_id(r, static_cast<int>(i))) << "after kill " << kill;
    ASSERT_EQ(blocks[i].content.text(), plan::block_text(r, static_cast<int>(i))) << "after kill " << kill;
  }
  auto tags = note_tag_names(conn, note);
  std::sort(tags.begin(), tags.end());
  std::vector<std::string> expected_tags{plan::first_tag(r), plan::second_tag(r)};
  std::sort(expected_tags.begin(), expected_tags.end());
  ASSERT_EQ(tags, expected_tags) << "after kill " << kill;
  std::map<std::string, std::string> props;
  for (const auto& p : read_note_properties(conn, note)) props[p.key] = p.value;
  ASSERT_EQ(props, (std::map<std::string, std::string>{{"rodada", std::to_string(r)},
                                                       {plan::moving_key(r), "v" + std::to_string(r)}}))
      << "after kill " << kill;
}

TEST(NoteSaveCrash, EveryAnsweredSaveSurvivesAKill) {
  testing::TempDir dir;
  const auto db_path = dir.path() / "norvo.db";
  std::string space, note;
  {
    install_notebook_hooks();
    Connection conn = open_database(db_path);
    run_migrations(conn.get(), dir.path() / "backups");
    space = bootstrap_local(conn.get()).workspace_id;
    note = create_note_in_default_notebook(conn.get(), space, CreateNotePayloadDto{}).id;
  }

  std::mt19937 rng(20261219);
  std::uniform_int_distribution<int> wait_ms(5, 400);
  const auto stop = SteadyClock::now() + std::chrono::seconds(30);
  std::int64_t last_printed = 1;
  int kills = 0;
  while (SteadyClock::now() < stop && kills < 200) {
    const testing::Child child =
        testing::spawn_child({NORVO_NOTE_SAVE_CHILD, db_path.string(), space, note});
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(testing::run_and_kill(child, last_printed,
                                      SteadyClock::now() + std::chrono::milliseconds(wait_ms(rng))))
        << "the saver ended by itself";
    ++kills;

    Connection conn = open_database(db_path);
    Statement check(conn.get(), "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    ASSERT_EQ(check.text(0), "ok") << "after kill " << kills;
    Statement row(conn.get(), "SELECT content_revision, current_version FROM notes WHERE id = ?1");
    row.bind(1, note);
    ASSERT_TRUE(row.step());
    const std::int64_t stored = row.int64(0);
    ASSERT_GE(stored, last_printed) << "after kill " << kills;
    if (stored > 1) expect_whole_revision(conn.get(), note, stored, kills);
    Statement versions(conn.get(), "SELECT MAX(version_number) FROM note_versions WHERE note_id = ?1");
    versions.bind(1, note);
    ASSERT_TRUE(versions.step());
    ASSERT_EQ(versions.int64(0), row.int64(1));
  }
  std::printf("%d kills, last answered revision %lld\n", kills, static_cast<long long>(last_printed));
  EXPECT_GT(last_printed, 1) << "the saver never answered a save";
  EXPECT_GE(kills, 20);
}

}  // namespace
}  // namespace norvo::db
