// A bootstrapped database (one local user and its personal space) with a
// fake clock, plus helpers that create and save notes from JSON and read
// back what the store wrote: outbox rows, versions and the log.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/log.h"
#include "db/note_records.h"
#include "db/notes.h"
#include "space_fixture.h"

namespace norvo::test {

class NoteDb : public SpaceDb {
 protected:
  void SetUp() override {
    SpaceDb::SetUp();
    boot();
    space = ids.workspace_id;
    user = ids.user_id;
    // 2026-03-01T10:00:00.000Z
    clock.set(std::chrono::system_clock::time_point(std::chrono::milliseconds(1772359200000)));
  }

  void TearDown() override {
    if (!log_path_.empty()) {
      close_log_file();
      std::filesystem::remove(log_path_);
    }
  }

  db::NoteMetadataDto create(std::string_view payload_json = "{}") {
    return db::create_note_in_default_notebook(conn, space, db::read_create_note_payload(json::parse(payload_json)),
                                               clock);
  }

  db::NoteMetadataDto save(std::string_view note_id, std::string_view payload_json) {
    return db::save_note(conn, space, note_id, db::read_save_note_payload(json::parse(payload_json)), clock);
  }

  void advance_seconds(int s) { clock.advance(std::chrono::seconds(s)); }

  std::int64_t outbox_count() { return count("SELECT COUNT(*) FROM sync_outbox"); }

  // The payload of the newest outbox row.
  std::string last_payload() {
    return text("SELECT payload_json FROM sync_outbox ORDER BY local_sequence DESC LIMIT 1");
  }

  std::string last_outbox(std::string_view column) {
    return text("SELECT " + std::string(column) + " FROM sync_outbox ORDER BY local_sequence DESC LIMIT 1");
  }

  // Starts writing the log to a file of this test; log_text() reads it.
  void capture_log() {
    log_path_ = std::filesystem::temp_directory_path() /
                ("norvo-notes-log-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove(log_path_);
    ASSERT_FALSE(install_log_file(log_path_));
  }
  std::string log_text() {
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // A notebook of the space owned by `owner` (or without owner).
  std::string add_notebook(std::optional<std::string> owner, int trashed = 0) {
    static int n = 0;
    const std::string id = new_uuid_v4().to_string();
    db::Statement(conn,
                  "INSERT INTO notebooks (id, workspace_id, name, sort_order, created_at, updated_at, owner_id, "
                  "is_trashed, trashed_at) VALUES (?1, ?2, ?3, ?4, '2026-01-01T00:00:00.000Z', "
                  "'2026-01-01T00:00:00.000Z', ?5, ?6, ?7)")
        .bind(1, id)
        .bind(2, space)
        .bind(3, "Caderno " + std::to_string(++n))
        .bind(4, 100 + n)
        .bind(5, owner)
        .bind(6, trashed)
        .bind(7, trashed ? std::optional<std::string>("2026-01-02T00:00:00.000Z") : std::nullopt)
        .run();
    return id;
  }

  std::string space;
  std::string user;
  FakeClock clock;

 private:
  std::filesystem::path log_path_;
};

}  // namespace norvo::test
