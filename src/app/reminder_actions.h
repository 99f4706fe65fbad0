// What the desktop does when a reminder notification is answered: the
// action needs the windows, which the calendar area below cannot reach.
#pragma once

#include "calendar/reminders.h"
#include "core/clock.h"
#include "platform/platform.h"

namespace norvo {

// A response to a reminder notification: "adiar" puts the reminder off by 5
// minutes; a click opens its event in the main window. Never fails.
void handle_reminder_action(const platform::NotificationResponse& response,
                            ReminderScheduler& scheduler, platform::WindowHost* windows,
                            const Clock& clock);

}  // namespace norvo
