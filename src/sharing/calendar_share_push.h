// The owner's half of a shared calendar: each accepted share gets a key of
// its own (made once, kept sealed under the account key), that key
// delivered to the recipient's public key until the server says it has it,
// and the space's calendar uploaded as a sealed feed whenever the feed's
// fingerprint changed. Runs on the sync thread, the database lock taken
// per step and never held across a request.
#pragma once

#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"
#include "play/session_features.h"
#include "sharing/calendar_share_feed.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sharing {

inline constexpr std::size_t kMaxShareErrorChars = 500;

// The context of the share key's delivery and the associated data of the
// feed, each naming the share.
std::string calendar_key_context(std::string_view share_id);
std::string shared_calendar_context(std::string_view share_id);
// The account-data purpose that keeps the share key on this computer.
std::string share_key_purpose(std::string_view share_id);

// The feed of a space as it stands, read under the caller's lock: its
// live events but those a received shared calendar brought, by id, with
// their overrides and session records. The text is what is fingerprinted
// and sealed, written straight from the rows: the same rows always give the
// same bytes, as write_calendar_feed writes the records they load as.
std::string outgoing_feed_text(sqlite3* conn, std::string_view space_id);
// The same feed as its records, as a recipient reads them.
CalendarFeedDto build_outgoing_feed(sqlite3* conn, std::string_view space_id);

// One accepted share, given the server's list.
void push_outgoing_calendar_share(SyncEngine& engine, db::DbState& db, const json::Value& list,
                                  const play::ShareOutRow& row, const Clock& clock = system_clock());

}  // namespace norvo::sharing
