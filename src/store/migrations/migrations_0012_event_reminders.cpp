/*
 * Stores reminders per user and event, carries them over to events split from another, and records
 * which reminder keys were delivered.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// The range runs from 40320 minutes (28 days) before to 1440 minutes (one day) after. The trigger
// reads the reminders of the event named in split_from_event_id, for all users, and skips rows
// that already exist.
std::string m0012_event_reminders() {
  return R"sql(
CREATE TABLE event_reminders (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  event_id TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,
  minutes_before INTEGER NOT NULL CHECK (minutes_before BETWEEN -1440 AND 40320),
  created_at TEXT NOT NULL CHECK (trim(created_at) <> ''),
  PRIMARY KEY (user_id, event_id, minutes_before)
);
CREATE INDEX idx_event_reminders_event ON event_reminders(event_id);

CREATE TRIGGER event_reminders_follow_split
AFTER INSERT ON events
WHEN NEW.split_from_event_id IS NOT NULL
BEGIN
  INSERT OR IGNORE INTO event_reminders (user_id, event_id, minutes_before, created_at)
    SELECT user_id, NEW.id, minutes_before, NEW.created_at
    FROM event_reminders WHERE event_id = NEW.split_from_event_id;
END;

CREATE TABLE reminder_deliveries (
  reminder_key TEXT NOT NULL PRIMARY KEY CHECK (length(reminder_key) BETWEEN 1 AND 300),
  delivered_at TEXT NOT NULL CHECK (trim(delivered_at) <> '')
);
)sql";
}

}  // namespace norvo::db::migrations
