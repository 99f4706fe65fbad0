/*
 * Extends reminders with per-device switches and change times, and adds tables for removed
 * reminders, parked reminders and the state of each user's data by kind.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// Removals and parked reminders have no foreign key on event_id, so their rows can exist without
// the event. Reminders stored earlier keep updated_at NULL.
std::string m0013_account_reminders() {
  // The trigger is dropped and created again because SQLite cannot alter one in place. It now
  // copies off_devices too and stamps updated_at with the new event's created_at. A new
  // account_data_state row starts with dirty at 1.
  return R"sql(
ALTER TABLE event_reminders ADD COLUMN off_devices TEXT NOT NULL DEFAULT '[]';
ALTER TABLE event_reminders ADD COLUMN updated_at TEXT NULL;

CREATE TABLE event_reminder_removals (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  event_id TEXT NOT NULL,
  minutes_before INTEGER NOT NULL,
  removed_at TEXT NOT NULL CHECK (trim(removed_at) <> ''),
  PRIMARY KEY (user_id, event_id, minutes_before)
);

CREATE TABLE parked_reminders (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  event_id TEXT NOT NULL,
  minutes_before INTEGER NOT NULL CHECK (minutes_before BETWEEN -1440 AND 40320),
  workspace_id TEXT NOT NULL,
  off_devices TEXT NOT NULL DEFAULT '[]',
  updated_at TEXT NOT NULL CHECK (trim(updated_at) <> ''),
  PRIMARY KEY (user_id, event_id, minutes_before)
);

CREATE TABLE account_data_state (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (length(kind) BETWEEN 1 AND 40),
  revision INTEGER NOT NULL DEFAULT 0 CHECK (revision >= 0),
  dirty INTEGER NOT NULL DEFAULT 1 CHECK (dirty >= 0),
  PRIMARY KEY (user_id, kind)
);

DROP TRIGGER event_reminders_follow_split;
CREATE TRIGGER event_reminders_follow_split
AFTER INSERT ON events
WHEN NEW.split_from_event_id IS NOT NULL
BEGIN
  INSERT OR IGNORE INTO event_reminders
      (user_id, event_id, minutes_before, created_at, off_devices, updated_at)
    SELECT user_id, NEW.id, minutes_before, NEW.created_at, off_devices, NEW.created_at
    FROM event_reminders WHERE event_id = NEW.split_from_event_id;
END;
)sql";
}

}  // namespace norvo::db::migrations
