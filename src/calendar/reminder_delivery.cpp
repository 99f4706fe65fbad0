/*
 * Delivers reminders on a loop: take what is due, record and show it, then sleep until the next
 * one or until woken. The scheduler's lists are touched only under its mutex, while database and
 * notification work happens after the lock is released. The record is written before the
 * notification is shown, so an interruption between the two loses a reminder rather than showing
 * it twice.
 */
#include "calendar/reminder_delivery.h"

#include <algorithm>
#include <vector>

#include "core/log.h"
#include "platform/texts.h"
#include "store/rows.h"

namespace norvo::calendar {

namespace {

// Records the delivery; answers false when the reminder was shown before or
// cannot be recorded (then it is not shown).
bool record_delivery(db::DbState* db, const PlannedReminder& r, const Clock& clock) {
  if (db == nullptr) {
    write_log(LogLevel::Aviso, "[Norvo Avisos] Banco indisponível para o aviso: banco não aberto");
    return false;
  }
  try {
    return db->with_conn([&](sqlite3* conn) {
      // Two layers of handling: this one reports a failing statement, the outer one a failure to
      // get at the connection. Either way the pass goes on with the next reminder.
      try {
        db::Statement seen(conn, "SELECT EXISTS(SELECT 1 FROM reminder_deliveries WHERE reminder_key = ?1)");
        seen.bind(1, r.key);
        // `EXISTS` yields one row whether or not the key is found, so the value is read without
        // testing for a row.
        seen.step();
        if (seen.int64(0) == 1) return false;
        const UtcTime t = clock.now_utc();
        db::Statement(conn, "INSERT OR IGNORE INTO reminder_deliveries (reminder_key, delivered_at) VALUES (?1, ?2)")
            .bind(1, r.key)
            .bind(2, utc_seconds_text(t))
            .run();
        // Forgets deliveries older than 40 days, which keeps the table small. Comparing texts
        // works because `utc_seconds_text` writes fixed-width UTC times that sort as the times do.
        db::Statement(conn, "DELETE FROM reminder_deliveries WHERE delivered_at < ?1")
            .bind(1, utc_seconds_text(t - std::chrono::hours(24 * 40)))
            .run();
        return true;
      } catch (const std::exception& e) {
        write_log(LogLevel::Aviso, std::string("[Norvo Avisos] Registro de aviso indisponível: ") + e.what());
        return false;
      }
    });
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, std::string("[Norvo Avisos] Banco indisponível para o aviso: ") + e.what());
    return false;
  }
}

}  // namespace

std::chrono::milliseconds run_reminder_pass(ReminderScheduler& scheduler, db::DbState* db,
                                            platform::Notifier* notifier, const Clock& clock) {
  const UtcTime now = clock.now_utc();
  std::vector<DueReminder> due;
  std::chrono::milliseconds wait;
  {
    std::lock_guard lock(scheduler.mu);
    // Cleared under the same lock that reads the lists. A plan arriving later in the pass sets it
    // again, and the wait then returns at once.
    scheduler.woken = false;
    due = take_due_reminders(scheduler.planned, now);
    std::vector<DueReminder> snoozed = take_due_reminders(scheduler.snoozed, now);
    due.insert(due.end(), std::make_move_iterator(snoozed.begin()), std::make_move_iterator(snoozed.end()));
    // Each list comes sorted, but joined they need sorting again. At equal times planned reminders
    // stay ahead of snoozed ones.
    std::stable_sort(due.begin(), due.end(), [](const DueReminder& a, const DueReminder& b) {
      return a.reminder.fire_at < b.reminder.fire_at;
    });
    // Measured after the due reminders were taken out, as they would otherwise make the wait zero.
    wait = std::min(next_reminder_wait(scheduler.planned, now), next_reminder_wait(scheduler.snoozed, now));
  }
  for (const DueReminder& d : due) {
    // The reminder has already left its list, so one that is skipped here or fails to show is not
    // tried again from this plan.
    if (!record_delivery(db, d.reminder, clock)) continue;
    std::string error;
    if (notifier == nullptr) {
      error = "notificações indisponíveis";
    } else if (notifier->show(reminder_notification(d.reminder, d.late), error)) {
      continue;
    }
    write_log(LogLevel::Aviso, std::string("[Norvo Avisos] ") + platform::texts().notification_not_shown + error);
  }
  return wait;
}

void wait_for_reminders(ReminderScheduler& scheduler, std::chrono::milliseconds wait) {
  std::unique_lock lock(scheduler.mu);
  // The condition is tested before sleeping, so a wake-up sent during the pass is not missed, and
  // a spurious one does not end the wait.
  scheduler.wake.wait_for(lock, wait, [&] { return scheduler.woken; });
}

void run_reminder_loop(ReminderScheduler& scheduler, db::DbState* db, platform::Notifier* notifier,
                       const Clock& clock, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    const auto wait = run_reminder_pass(scheduler, db, notifier, clock);
    // Spares a last wait when `stop` was set during the pass. Setting it during a wait wakes
    // nobody: it is noticed when the wait ends, at most a minute later.
    if (stop.load()) return;
    wait_for_reminders(scheduler, wait);
  }
}

}  // namespace norvo::calendar
