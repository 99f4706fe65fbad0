// The reminders a person sets belong to the account, not to a space: one
// document per account, sealed with a key derived from the account key,
// kept on the server and merged here entry by entry (the later change of
// each reminder wins). Reminders of events this computer does not hold
// wait in parked_reminders until their space arrives.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <sqlite3.h>

#include "calendar/event_reminders.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sync {

using UtcInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

// An RFC 3339 date-time ("T", "t" or a blank between date and time; "Z",
// "z" or a numeric offset; any fraction of a second; second 60 allowed) as
// a UTC instant; anything else is nothing.
std::optional<UtcInstant> parse_rfc3339_opt(std::string_view text);

// The document's text read strictly: a key twice, a missing required key
// or a wrong type makes the whole of it unreadable (throws
// "Avisos da conta em formato inesperado.").
calendar::AccountRemindersDoc read_account_reminders_doc(std::string_view text);

struct MergeOutcome {
  bool need_upload = false;  // this computer knows something the server does not
  bool changed = false;      // local reminder rows were written
};

// Merges the server's document into the current user's reminder tables in
// one transaction (the caller holds the database lock).
MergeOutcome merge_account_reminders(sqlite3* conn, const calendar::AccountRemindersDoc& doc,
                                     const Clock& clock = system_clock());

// Parked reminders whose event has arrived move into place (one
// transaction); true when any was moved.
bool place_parked_reminders(sqlite3* conn);

// One step of the sync pass: true when local reminder rows changed.
bool sync_account_reminders(SyncEngine& engine, db::DbState& db);

}  // namespace norvo::sync
