// The pass's cleanup of images no note uses: a day old at least, and,
// after the first cleanup of the process, seen unused for an hour.
#include "sync/transport/image_cleanup.h"

#include <gtest/gtest.h>

#include "core/time.h"
#include "fixtures/db_fixture.h"
#include "notes/notes.h"
#include "store/bootstrap.h"
#include "store/rows.h"

namespace norvo::sync {
namespace {

// Runs delete_unused_images on a temporary database whose images and blocks are written straight
// by SQL, so each test sets an image's age, use and revision itself. An image's age comes from
// created_at on the wall clock, while the hour seen unused runs on a steady time that each cleanup
// call is given, so no test has to sleep. Successive calls share one engine and one database.
constexpr const char* kOld = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kUsed = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kYoung = "16fd2706-8baf-433b-82eb-8c7fada847da";

class SyncPassImages : public ::testing::Test {
 protected:
  void SetUp() override {
    space = tdb.state().with_conn([](sqlite3* c) { return db::bootstrap_local(c).workspace_id; });
    note = tdb.state().with_conn([&](sqlite3* c) {
      db::CreateNotePayloadDto p;
      p.title = "Mapa";
      return db::create_note_in_default_notebook(c, space, p).id;
    });
  }
  void add_image(const std::string& id, int hours_old) {
    const std::string created =
        format_record_time(std::chrono::system_clock::now() - std::chrono::hours(hours_old));
    std::string hex;
    // Without its 4 hyphens the id is 32 hex digits; written twice below, they fill the 64 of a
    // SHA-256.
    for (char ch : id)
      if (ch != '-') hex += ch;
    tdb.exec("INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, created_at, sync_revision) "
             "VALUES ('" + id + "', '" + space + "', 'image/png', 1, '" + hex + hex + "', x'00', '" + created +
             "', 4)");
  }
  void use_image(const std::string& id, bool used) {
    if (used) {
      // The block names its image only in the JSON, and takes the id's first 8 characters, which
      // differ among the three constants, so the DELETE below finds it again.
      tdb.exec("INSERT INTO blocks (id, note_id, type, properties_json, position_order) VALUES ('blk_" +
               id.substr(0, 8) + "', '" + note + "', 'image', '{\"file\":\"" + id + ".png\"}', 90)");
    } else {
      tdb.exec("DELETE FROM blocks WHERE id = 'blk_" + id.substr(0, 8) + "'");
    }
  }
  bool present(const std::string& id) {
    return tdb.count("SELECT count(*) FROM note_assets WHERE id = '" + id + "'") == 1;
  }
  std::uint64_t cleanup(bool first, std::int64_t at_seconds) {
    return delete_unused_images(engine, tdb.state(), first, t0 + std::chrono::seconds(at_seconds));
  }

  testing::TempDb tdb;
  SyncEngine engine;
  std::string space, note;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
};

TEST_F(SyncPassImages, TheFirstCleanupDeletesEveryOldUnusedImageAndSendsTheDeletion) {
  add_image(kOld, 25);
  add_image(kUsed, 25);
  use_image(kUsed, true);
  add_image(kYoung, 23);
  EXPECT_EQ(cleanup(true, 0), 1u);
  EXPECT_FALSE(present(kOld));
  EXPECT_TRUE(present(kUsed));
  EXPECT_TRUE(present(kYoung));
  // The image was stored at revision 4, so its deletion is queued as 4 to 5.
  EXPECT_EQ(tdb.text("SELECT operation || ' ' || base_sync_revision || ' ' || resulting_sync_revision || ' ' || "
                     "payload_json FROM sync_outbox WHERE entity_type = 'ASSET' AND entity_id = '" +
                     std::string(kOld) + "'"),
            "DELETE 4 5 {\"reason\":\"unused\"}");
}

TEST_F(SyncPassImages, LaterAnImageGoesOnlyAfterAnHourSeenUnusedAndAUseInBetweenStartsOver) {
  add_image(kOld, 25);
  struct Step {
    std::int64_t at;
    std::optional<bool> used;  // changed before this cleanup
    bool kept;
  };
  // The use at 1800 voids the sighting at 0, and 3000 starts a new hour: 6599 is 3599 seconds in
  // and keeps the image, 6600 is exactly 3600 and deletes it. Counted from 0, it would already be
  // gone at 6599.
  const std::vector<Step> steps = {
      {0, std::nullopt, true},   {1800, true, true},       {3000, false, true},
      {6599, std::nullopt, true}, {6600, std::nullopt, false},
  };
  for (const auto& s : steps) {
    if (s.used) use_image(kOld, *s.used);
    cleanup(false, s.at);
    EXPECT_EQ(present(kOld), s.kept) << s.at;
  }
}

TEST_F(SyncPassImages, AFailedOutboxRecordKeepsTheImage) {
  add_image(kOld, 25);
  // With the outbox insert refused, the image survives only if its deletion and its record stand
  // or fall together.
  tdb.exec("CREATE TRIGGER refuse_asset BEFORE INSERT ON sync_outbox WHEN NEW.entity_type = 'ASSET' "
           "BEGIN SELECT RAISE(ABORT, 'recusado'); END");
  EXPECT_ANY_THROW(cleanup(true, 0));
  EXPECT_TRUE(present(kOld));
  EXPECT_EQ(tdb.count("SELECT count(*) FROM sync_outbox WHERE entity_type = 'ASSET'"), 0);
}

}  // namespace
}  // namespace norvo::sync
