// The calendar and event commands as the built norvo-invoke runs them on a
// fresh data folder, with the outbox read back from the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "fixtures/db_fixture.h"
#include "fixtures/tool_folder.h"
#include "fixtures/tool_run.h"
#include "store/mod.h"
#include "store/rows.h"

namespace norvo::test {
namespace {

// The outbox is read from the database file itself, so the tests see what a finished tool run left
// on disk and not only what it answered.
class CalendarCommands : public ToolFolder {
 protected:
  // A new read-only connection on each call picks up the rows of the latest run. Type, operation
  // and payload are joined with single blanks, so a caller can test a row by its prefix, and
  // ordering by local_sequence makes the index in the result the order of writing.
  std::vector<std::string> outbox() {
    auto conn = testing::open_read_only(dir.path() / "norvo.db");
    db::Statement st(conn.get(),
                     "SELECT entity_type || ' ' || operation || ' ' || payload_json FROM sync_outbox "
                     "WHERE entity_type IN ('CALENDAR', 'EVENT') ORDER BY local_sequence");
    return db::collect_text_rows(st);
  }
};

// Follows one event from creation to final removal. Six outbox rows remain: calendar created,
// event created, trashed, restored, trashed again, deleted. The repeated calendar read, the
// unchanged update and the refused update add none.
TEST_F(CalendarCommands, CalendarAndEventLifeThroughTheTool) {
  const std::string space = call("db_bootstrap_local", "{}")["workspaceId"].get<std::string>();
  const std::string get = R"({"workspaceId":")" + space + R"(","defaultTimezoneId":"America/Sao_Paulo"})";
  const json::Value calendar = call("db_get_workspace_calendar", get);
  EXPECT_EQ(call("db_get_workspace_calendar", get), calendar);
  EXPECT_EQ(calendar["name"], "Calendário");

  const std::string fields =
      R"({"title":"Mesa de quinta","timing":{"isAllDay":false,"timezoneId":"America/Sao_Paulo",)"
      R"("startLocal":"2026-03-05T20:00:00","endLocal":"2026-03-05T23:00:00",)"
      R"("startUtc":"2026-03-05T23:00:00Z","endUtc":"2026-03-06T02:00:00Z"},"rrule":"FREQ=WEEKLY"})";
  const json::Value event = call("db_create_event", R"({"workspaceId":")" + space + R"(","calendarId":")" +
                                                        calendar["id"].get<std::string>() + R"(","fields":)" +
                                                        fields + "}");
  const std::string id = event["id"].get<std::string>();
  const std::string ids = R"({"workspaceId":")" + space + R"(","eventId":")" + id + R"("})";
  // Sends the same fields as the creation, so the expected revision is the only thing that differs
  // between calls.
  auto update = [&](int revision) {
    return R"({"workspaceId":")" + space + R"(","eventId":")" + id + R"(","payload":{"expectedSyncRevision":)" +
           std::to_string(revision) + R"(,"fields":)" + fields + "}}";
  };
  // With nothing changed the revision stays at 1 instead of rising to 2.
  const json::Value same = call("db_update_event", update(1));
  EXPECT_EQ(same["event"]["syncRevision"], 1);
  EXPECT_EQ(same["removedOverrides"], 0);
  // An outdated revision is refused even though the fields equal the stored ones.
  EXPECT_NE(refusal("db_update_event", update(0)).find("\"CONFLICT\""), std::string::npos);
  EXPECT_EQ(call("db_trash_event", ids)["isTrashed"], true);
  // Trashing took the revision from 1 to 2 and restoring takes it to 3.
  EXPECT_EQ(call("db_restore_event", ids)["syncRevision"], 3);
  call("db_trash_event", ids);
  // Emptying counts only what is in the trash, so the restored event had to be trashed again
  // first.
  const json::Value emptied = call("db_empty_trash", R"({"workspaceId":")" + space + R"("})");
  EXPECT_EQ(emptied["events"], 1);

  const auto rows = outbox();
  ASSERT_EQ(rows.size(), 6u);
  // rfind with position 0 can match only at the start: it gives 0 for a row with this prefix and
  // npos otherwise.
  EXPECT_EQ(rows[0].rfind("CALENDAR CREATE ", 0), 0u);
  EXPECT_EQ(rows[1].rfind("EVENT CREATE ", 0), 0u);
  // Trashing is recorded as an UPDATE whose payload carries the flag, while restoring has an
  // operation of its own.
  EXPECT_EQ(rows[2].rfind("EVENT UPDATE ", 0), 0u);
  EXPECT_NE(rows[2].find(R"("isTrashed":true)"), std::string::npos);
  EXPECT_EQ(rows[3].rfind("EVENT RESTORE ", 0), 0u);
  EXPECT_EQ(rows[4].rfind("EVENT UPDATE ", 0), 0u);
  EXPECT_EQ(rows[5], "EVENT DELETE {}");
}

TEST_F(CalendarCommands, RemindersThroughTheToolWriteNoOutboxRow) {
  const std::string space = call("db_bootstrap_local", "{}")["workspaceId"].get<std::string>();
  const std::string cal =
      call("db_get_workspace_calendar", R"({"workspaceId":")" + space + R"(","defaultTimezoneId":"UTC"})")["id"]
          .get<std::string>();
  const std::string event =
      call("db_create_event", R"({"workspaceId":")" + space + R"(","calendarId":")" + cal +
                                  R"(","fields":{"title":"Mesa","timing":{"isAllDay":true,"timezoneId":"UTC",)"
                                  R"("startDate":"2026-03-05","endDate":"2026-03-05"}}})")["id"]
          .get<std::string>();
  // Left without braces so that each call can append its own keys before closing the object.
  const std::string ids = R"("workspaceId":")" + space + R"(","eventId":")" + event + R"(")";
  const std::size_t outbox_before = outbox().size();
  // The repeated 15 is dropped and the rest come back largest first.
  EXPECT_EQ(json::write(call("db_set_event_reminders", "{" + ids + R"(,"minutes":[15,60,15]})")), "[60,15]");
  // Six different values pass the limit of five, and the read that follows shows the refused list
  // replaced nothing.
  EXPECT_NE(refusal("db_set_event_reminders", "{" + ids + R"(,"minutes":[1,2,3,4,5,6]})")
                .find("Cada evento pode ter até 5 avisos."),
            std::string::npos);
  EXPECT_EQ(json::write(call("db_get_event_reminders", "{" + ids + "}")), "[60,15]");
  // Adding 30 and then leaving it out is what records a removal for 30; setting it again below
  // takes that record away.
  call("db_set_event_reminders", "{" + ids + R"(,"minutes":[60,30,15]})");
  call("db_set_event_reminders", "{" + ids + R"(,"minutes":[60,15]})");
  auto removals = [&] {
    auto conn = testing::open_read_only(dir.path() / "norvo.db");
    db::Statement st(conn.get(), "SELECT COUNT(*) FROM event_reminder_removals WHERE minutes_before = 30");
    st.step();
    return st.int64(0);
  };
  EXPECT_EQ(removals(), 1);
  call("db_set_event_reminders", "{" + ids + R"(,"minutes":[60,30,15]})");
  EXPECT_EQ(removals(), 0);
  // Only the 15-minute reminder gets the devices, with the repeated b2 dropped and the names
  // sorted.
  EXPECT_EQ(json::write(call("db_set_reminder_devices", "{" + ids + R"(,"minutes":15,"offDevices":["b2","a1","b2"]})")),
            R"([{"minutes":60,"offDevices":[]},{"minutes":30,"offDevices":[]},{"minutes":15,"offDevices":["a1","b2"]}])");
  {
    // The value is JSON text, hence the inner quotes. The block ends the connection's life before
    // the tool opens the file again.
    db::Connection conn = db::open_database(dir.path() / "norvo.db");
    db::exec(conn.get(), "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('account.this_device', "
                         "'\"a1\"', 'x')");
  }
  // This device is now a1, which is switched off for 15 minutes, so 60 and 30 are left.
  const json::Value targets = call("db_list_reminder_targets", "{}");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(json::write(targets[0]["minutes"]), "[60,30]");
  EXPECT_EQ(outbox().size(), outbox_before);
}

}  // namespace
}  // namespace norvo::test
