/*
 * Starts the program twice over the same fixture paths to show that old trash is purged at
 * startup. The first run creates the store and plants a note trashed in the year 2000; the second
 * must delete it and log the count. The purge is expected after `start_after_first_answer`, so
 * both runs call `setup` first and that method next.
 */
#include "app/app.h"
#include "fixtures/startup_fixture.h"
#include "store/bootstrap.h"
#include "store/mod.h"

namespace norvo {
namespace {

using PurgeAtStart = testing::StartupTest;

TEST_F(PurgeAtStart, OldTrashGoesWhenTheProgramStarts) {
  {
    // The inner block destroys the first `App` before the second opens the same data.
    App first(build_context(), {&env, &paths, &shell, &windows});
    ASSERT_EQ(first.setup(), std::nullopt);
    first.start_after_first_answer();  // no user yet: nothing to purge, no complaint
    first.states()->find<db::DbState>()->with_conn([](sqlite3* c) {
      const auto ids = db::bootstrap_local(c);
      // Inserted after this run's purge has had its turn, so the note is still there for the
      // second start. Its trash date is far beyond the 30 days.
      db::exec(c, "INSERT INTO notes (id, workspace_id, title, is_trashed, trashed_at, created_at, updated_at) "
                  "VALUES ('6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f', '" + ids.workspace_id +
                  "', 'Velha', 1, '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z', "
                  "'2000-01-01T00:00:00.000Z')");
    });
    first.handle_exit();
  }
  close_log_file();
  App second(build_context(), {&env, &paths, &shell, &windows});
  ASSERT_EQ(second.setup(), std::nullopt);
  second.start_after_first_answer();
  second.states()->find<db::DbState>()->with_conn([](sqlite3* c) {
    db::Statement st(c, "SELECT COUNT(*) FROM notes");
    st.step();
    EXPECT_EQ(st.int64(0), 0);
  });
  const std::string log = log_text();
  EXPECT_NE(log.find("[LIXEIRA] Apagados para sempre depois de 30 dias: 0 caderno(s), 1 nota(s), 0 evento(s)."),
            std::string::npos);
  // Covers both runs, including the first, which had no user when the purge was due.
  EXPECT_EQ(log.find("Limpeza da lixeira não concluída"), std::string::npos);
  second.handle_exit();
}

}  // namespace
}  // namespace norvo
