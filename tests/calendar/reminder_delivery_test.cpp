/*
 * Drives reminder delivery with a notifier that records what it is shown. A plan goes into the
 * scheduler; a pass shows what is due, stores its key in the database so that it is not shown
 * again, and returns how long to wait. Snoozed reminders sit in a list of their own. Most of this
 * runs on a fake clock, while the last test runs the loop on a thread in real time.
 */
#include "calendar/reminder_delivery.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/reminder_actions.h"
#include "fixtures/space_fixture.h"
#include "platform/fake/fake_platform.h"

namespace norvo::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class Delivery : public SpaceDb {
 protected:
  void SetUp() override {
    SpaceDb::SetUp();
    db_state = &state();
  }
  // late counts back from now, so a negative value puts the reminder in the future; left counts
  // from now to the end of its occurrence.
  PlannedReminder reminder(std::string key, std::chrono::system_clock::duration late,
                           std::chrono::system_clock::duration left = std::chrono::hours(2)) {
    PlannedReminder r;
    r.key = std::move(key);
    r.fire_at = clock.now_utc() - late;
    r.ends_at = clock.now_utc() + left;
    r.title = "Mesa";
    r.body = "Sessão";
    return r;
  }
  std::vector<std::string> pass() {
    // Cleared first, so the result holds just what this pass showed.
    notifier.shown.clear();
    calendar::run_reminder_pass(scheduler, db_state, &notifier, clock);
    std::vector<std::string> bodies;
    for (const auto& n : notifier.shown) bodies.push_back(n.body);
    return bodies;
  }
  db::DbState* db_state = nullptr;
  ReminderScheduler scheduler;
  platform::RecordingNotifier notifier;
  FakeClock clock{std::chrono::system_clock::time_point(seconds(1'800'000'000))};
};

TEST_F(Delivery, LatenessDecidesShownMarkedOrDropped) {
  const std::string late = "Aviso atrasado (o computador estava desligado ou dormindo). Sessão";
  // Lateness counts in whole seconds: 3600.999 s is still 3600 and is shown, 3601 s is dropped. At
  // 120 s the plain text is used, at 121 s the late prefix. In the table, a body of "late" stands
  // for this long text.
  struct Case {
    const char* key;
    std::chrono::system_clock::duration late;
    std::chrono::system_clock::duration left;
    const char* body;  // nullptr: dropped, no delivery row
  } cases[] = {
      {"a", seconds(3600) + milliseconds(999), std::chrono::hours(1), "late"},
      {"b", seconds(3601), std::chrono::hours(1), nullptr},
      {"c", seconds(120), std::chrono::hours(1), "Sessão"},
      {"d", seconds(121), std::chrono::hours(1), "late"},
      {"e", seconds(10), seconds(0), nullptr},  // its occurrence ends now
  };
  for (const Case& k : cases) {
    scheduler.replace({reminder(k.key, k.late, k.left)});
    const auto shown = pass();
    if (k.body) {
      ASSERT_EQ(shown.size(), 1u) << k.key;
      EXPECT_EQ(shown[0], std::string(k.body) == "late" ? late : k.body) << k.key;
    } else {
      EXPECT_TRUE(shown.empty()) << k.key;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM reminder_deliveries WHERE reminder_key = '" + std::string(k.key) + "'"),
              k.body ? 1 : 0)
        << k.key;
  }
}

TEST_F(Delivery, TheSamePlanTwiceIsShownOnceAndAFutureOneWaits) {
  const auto plan = std::vector<PlannedReminder>{reminder("x|1", seconds(5)), reminder("x|2", -seconds(30))};
  scheduler.replace(plan);
  EXPECT_EQ(pass().size(), 1u);
  scheduler.replace(plan);
  EXPECT_TRUE(pass().empty());  // x|1 was shown before; x|2 is not due
  // The pass returns the time to the next reminder due: 30 s for x|2, and 60 s below when the plan
  // is empty.
  EXPECT_EQ(calendar::run_reminder_pass(scheduler, db_state, &notifier, clock), seconds(30));
  clock.advance(seconds(30));
  EXPECT_EQ(pass().size(), 1u);
  scheduler.replace({});
  EXPECT_EQ(calendar::run_reminder_pass(scheduler, db_state, &notifier, clock), seconds(60));
  // A refused notification keeps its delivery row: it is not tried again.
  notifier.fail_with = "sem servidor";
  scheduler.replace({reminder("y", seconds(1))});
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM reminder_deliveries WHERE reminder_key = 'y'"), 1);
}

TEST_F(Delivery, SnoozeOnlyWhenTheOccurrenceOutlastsItAndKeepsTheNewest50) {
  platform::FakeWindowHost windows;
  auto snooze = [&](const std::string& key, std::chrono::minutes left) {
    // Takes the path of a button press: the action gets the reminder through the notification's id
    // and extra data.
    const platform::Notification n = reminder_notification(reminder(key, seconds(0), left), false);
    handle_reminder_action({n.id, "adiar", "norvo-aviso", n.extra}, scheduler, &windows, clock);
  };
  // A snooze lasts five minutes, so with four left the occurrence would be over and nothing is
  // queued; with six it is.
  snooze("k|1", std::chrono::minutes(4));
  EXPECT_TRUE(scheduler.snoozed.empty());
  snooze("k|1", std::chrono::minutes(6));
  ASSERT_EQ(scheduler.snoozed.size(), 1u);
  EXPECT_EQ(scheduler.snoozed[0].key, "k|1|adiado|" + utc_seconds_text(clock.now_utc() + std::chrono::minutes(5)));
  snooze(scheduler.snoozed[0].key, std::chrono::minutes(6));  // the same second: replaced, one mark
  ASSERT_EQ(scheduler.snoozed.size(), 1u);
  EXPECT_EQ(scheduler.snoozed[0].key.find("|adiado|"), scheduler.snoozed[0].key.rfind("|adiado|"));
  // A new plan leaves snoozed reminders alone; the snoozed one shows with its prefix.
  scheduler.replace({});
  clock.advance(std::chrono::minutes(5));
  EXPECT_EQ(pass(), std::vector<std::string>{"Aviso adiado. Sessão"});

  // 51 snoozes against a cap of 50 push out s|0, the oldest. The closing bar in s|1| tells it from
  // s|10.
  for (int i = 0; i < 51; ++i) snooze("s|" + std::to_string(i), std::chrono::minutes(60));
  ASSERT_EQ(scheduler.snoozed.size(), 50u);
  EXPECT_EQ(scheduler.snoozed.front().key.substr(0, 4), "s|1|");
}

TEST_F(Delivery, TheLoopWakesForANewPlanAndStops) {
  std::atomic<bool> stop{false};
  // The thread uses the test's locals by reference, so it must be joined before they go.
  std::thread t([&] { calendar::run_reminder_loop(scheduler, db_state, &notifier, system_clock(), stop); });
  PlannedReminder r;
  r.key = "agora";
  r.fire_at = std::chrono::system_clock::now();
  r.ends_at = r.fire_at + std::chrono::hours(1);
  r.title = "Mesa";
  scheduler.replace({r});
  // Polls for up to 2 s, far less than the 60 s wait of an empty plan, so a loop already asleep
  // has to be woken by replace.
  for (int i = 0; i < 200 && notifier.shown_count() == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  // EXPECT rather than ASSERT: returning here would destroy a thread not yet joined, which ends
  // the process.
  EXPECT_EQ(notifier.shown_count(), 1u);
  // stop is set before replace wakes the loop; the other way round, the loop could look at stop
  // too early and go back to sleep.
  stop = true;
  scheduler.replace({});
  t.join();
}

}  // namespace
}  // namespace norvo::test
