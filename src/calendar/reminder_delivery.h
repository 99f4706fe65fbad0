// The reminder thread: shows each planned reminder once when it falls due,
// marked when late, dropped when over an hour late or its occurrence is
// over. `reminder_deliveries` remembers what was shown, so a new plan or a
// restart never shows a reminder twice.
#pragma once

#include <atomic>
#include <chrono>

#include "calendar/reminders.h"
#include "core/clock.h"
#include "platform/platform.h"
#include "store/mod.h"

namespace norvo::calendar {

// One pass: takes the due reminders, records and shows each; answers how
// long to wait before the next pass.
std::chrono::milliseconds run_reminder_pass(ReminderScheduler& scheduler, db::DbState* db,
                                            platform::Notifier* notifier, const Clock& clock);

// Waits until the scheduler is woken or `wait` has passed.
void wait_for_reminders(ReminderScheduler& scheduler, std::chrono::milliseconds wait);

// Passes and waits until `stop` is set (never, in the program).
void run_reminder_loop(ReminderScheduler& scheduler, db::DbState* db, platform::Notifier* notifier,
                       const Clock& clock, const std::atomic<bool>& stop);

}  // namespace norvo::calendar
