/*
 * Checks a user's event reminders against a real store: which offsets are accepted, what is
 * recorded when one is removed, on which devices each one is off, and how the changes reach the
 * account document. Setting a list replaces the former one and raises a dirty counter when
 * something changed. That counter is later handed back to set_account_data_state, which clears it
 * only if nothing changed in the meantime.
 */
#include "calendar/event_reminders.h"

#include <gtest/gtest.h>

#include "calendar/event_store_fixture.h"
#include "core/ids.h"
#include "core/time.h"

namespace norvo::test {
namespace {

using calendar::set_event_reminders;

class Reminders : public EventStore {
 protected:
  std::vector<std::int32_t> set(const std::string& event, std::vector<std::int32_t> minutes) {
    return set_event_reminders(conn, space, event, minutes, clock);
  }
  // MAX over an empty table gives NULL, so COALESCE makes a store without a state row read as 0.
  std::int64_t dirty() { return count("SELECT COALESCE(MAX(dirty), 0) FROM account_data_state"); }
  calendar::EventDto all_day() {
    auto f = timed("Dia todo");
    // Drops the local and UTC times that timed() filled in, so that none of them is left beside
    // the all-day dates.
    f.timing = {};
    f.timing.is_all_day = true;
    f.timing.timezone_id = "America/Sao_Paulo";
    f.timing.start_date = "2026-03-05";
    f.timing.end_date = "2026-03-05";
    return create(f);
  }
};

TEST_F(Reminders, OffsetsBoundsLimitAndOrder) {
  // Kept in named variables because the cases below hold pointers to them.
  const std::string timed_event = create().id, day_event = all_day().id;
  const std::string bound = "O aviso pode ser de até 4 semanas antes do evento.";
  struct Case {
    const std::string* event;
    std::int32_t minutes;
    // Offsets are minutes before the event. The upper bound is 4 * 7 * 24 * 60 = 40320 for both
    // kinds; the lower one is 0 for a timed event and -1440, one day the other way, for an all-day
    // event. Each bound is tried together with its neighbour outside.
    bool ok;
  } cases[] = {{&timed_event, 0, true},      {&timed_event, -1, false},    {&day_event, -1440, true},
               {&day_event, -1441, false},   {&timed_event, 40320, true},  {&day_event, 40320, true},
               {&timed_event, 40321, false}, {&day_event, 40321, false}};
  for (const Case& k : cases) {
    if (k.ok)
      EXPECT_EQ(set(*k.event, {k.minutes}), std::vector<std::int32_t>{k.minutes}) << k.minutes;
    else
      EXPECT_EQ(error_of([&] { set(*k.event, {k.minutes}); }).message, bound) << k.minutes;
  }
  // Duplicates are dropped and the largest offset comes first.
  EXPECT_EQ(set(timed_event, {15, 60, 15}), (std::vector<std::int32_t>{60, 15}));
  const auto before = dirty();
  EXPECT_EQ(error_of([&] { set(timed_event, {1, 2, 3, 4, 5, 6}); }).message, "Cada evento pode ter até 5 avisos.");
  EXPECT_EQ(calendar::get_event_reminders(conn, space, timed_event), (std::vector<std::int32_t>{60, 15}));
  set(timed_event, {15, 60});  // the same list again writes nothing
  // The counter was read before the refused call as well, so this also shows that the refusal left
  // it alone.
  EXPECT_EQ(dirty(), before);
  // Readers keep reminders of their own; no change goes to the outbox.
  set_member(space, ids.user_id, "VIEWER");
  EXPECT_EQ(set(timed_event, {30}), std::vector<std::int32_t>{30});
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE entity_type NOT IN ('CALENDAR', 'EVENT')"), 0);
}

TEST_F(Reminders, RemovalsAreRecordedAndUndoneByAddingAgain) {
  const std::string e = create().id;
  set(e, {30, 60});
  // Moves the clock so that the reminder added again gets a later created_at than the untouched
  // one at 60 minutes.
  clock.advance(std::chrono::seconds(10));
  set(e, {60});
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_reminder_removals WHERE minutes_before = 30"), 1);
  clock.advance(std::chrono::seconds(10));
  set(e, {60, 30});
  // Adding the offset again deletes its removal row, so an offset is not recorded as both set and
  // removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_reminder_removals"), 0);
  EXPECT_EQ(text("SELECT off_devices FROM event_reminders WHERE minutes_before = 30"), "[]");
  EXPECT_NE(text("SELECT created_at FROM event_reminders WHERE minutes_before = 30"),
            text("SELECT created_at FROM event_reminders WHERE minutes_before = 60"));
}

TEST_F(Reminders, DevicesAndTheTargetsOfThisDevice) {
  const std::string e = create().id, other = create(timed("Outra")).id;
  set(e, {15, 60});
  set(other, {10});
  const auto details = calendar::set_reminder_devices(conn, space, e, 15, {"b2", "a1", "b2"}, clock);
  EXPECT_EQ(text("SELECT off_devices FROM event_reminders WHERE event_id = '" + e + "' AND minutes_before = 15"),
            R"(["a1","b2"])");
  // The details come largest offset first, so index 1 is the 15-minute reminder.
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[1].off_devices, (std::vector<std::string>{"a1", "b2"}));
  EXPECT_EQ(error_of([&] { calendar::set_reminder_devices(conn, space, e, 15, {"tem espaço"}, clock); }).message,
            "Aparelho inválido.");
  // All 51 ids differ, so dropping duplicates cannot shorten the list.
  std::vector<std::string> many;
  for (int i = 0; i < 51; ++i) many.push_back("d" + std::to_string(i));
  EXPECT_EQ(error_of([&] { calendar::set_reminder_devices(conn, space, e, 15, many, clock); }).message,
            "Aparelhos demais.");
  EXPECT_EQ(error_of([&] { calendar::set_reminder_devices(conn, space, e, 5, {}, clock); }).message,
            "Este aviso não existe mais.");

  EXPECT_EQ(calendar::get_event_reminder_devices(conn, space, e).this_device, std::nullopt);
  auto targets = calendar::list_reminder_targets(conn);  // no device id yet: every reminder counts
  ASSERT_EQ(targets.size(), 2u);
  // The column holds JSON, hence the double quotes inside the SQL string.
  sql("INSERT INTO app_settings (key, value_json, updated_at) VALUES ('account.this_device', '\"a1\"', 'x')");
  calendar::set_reminder_devices(conn, space, other, 10, {"a1"}, clock);
  targets = calendar::list_reminder_targets(conn);
  ASSERT_EQ(targets.size(), 1u);  // the other event is all off here
  EXPECT_EQ(targets[0].event.id, e);
  // The 15-minute reminder was switched off for a1 above, which leaves only 60 on this device.
  EXPECT_EQ(targets[0].minutes, std::vector<std::int32_t>{60});
  EXPECT_EQ(calendar::get_event_reminder_devices(conn, space, e).this_device, "a1");
  calendar::trash_event(conn, space, e, clock);
  EXPECT_TRUE(calendar::list_reminder_targets(conn).empty());
}

TEST_F(Reminders, AccountDocumentPrunesAndCountsChangesMadeDuringASend) {
  const std::string e = create().id;
  set(e, {15});
  const std::string gone = new_uuid_v4().to_string();
  // Exactly 120 days back. The row with this time must survive, which shows that the limit itself
  // is still kept.
  const std::string cutoff = format_record_time(clock.now_utc() - std::chrono::hours(24 * 120));
  sql("INSERT INTO event_reminder_removals (user_id, event_id, minutes_before, removed_at) VALUES ('" + ids.user_id +
      "', '" + gone + "', 5, '" + cutoff + "'), ('" + ids.user_id + "', '" + gone + "', 6, '2000-01-01T00:00:00.000Z')");
  const auto doc = calendar::build_account_reminders_doc(conn, clock);
  ASSERT_EQ(doc.reminders.size(), 2u);  // the old removal is forgotten, the one at the cut-off kept
  // Entries are ordered by event id and both ids are random, so the removal's place has to be
  // worked out on each run.
  const auto& removal = doc.reminders[e < gone ? 1 : 0];
  // The removal's event id was made up and has no event behind it, so there is no workspace to
  // name.
  EXPECT_EQ(removal.workspace_id, "");
  EXPECT_FALSE(removal.on);
  EXPECT_EQ(json::write(calendar::AccountRemindersDoc{{removal}}.to_json()),
            R"({"v":1,"reminders":[{"eventId":")" + gone + R"(","workspaceId":"","minutes":5,"on":false,)"
            R"("offDevices":[],"updatedAt":")" + cutoff + R"("}]})");

  const auto read = dirty();  // 1, read before a send
  set(e, {15, 30});           // a change while the send is under way
  calendar::set_account_data_state(conn, 7, read, true);
  // The send reports the count it started from, 1, but the counter is now 2, so the later change
  // stays pending while the revision still moves to 7.
  EXPECT_EQ(dirty(), read + 1);
  EXPECT_EQ(count("SELECT revision FROM account_data_state"), 7);
  // Now the reported count matches the current one, and the counter goes back to 0.
  calendar::set_account_data_state(conn, 8, read + 1, true);
  EXPECT_EQ(dirty(), 0);
}

}  // namespace
}  // namespace norvo::test
