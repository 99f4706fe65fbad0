// Calendars subscribed by link: one row per subscription of a user of this
// computer, with the calendar that receives its events, the import that
// holds them and the outcome of its last check. The rows and their item
// fingerprints are local: they never enter the outbox. The link itself is
// not here but in the keyring (subscription_vault.h).
//
// Every operation runs on the caller's connection under the caller's lock
// and sees only the current user's subscriptions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"
#include "store/rows.h"

namespace norvo::imports {

inline constexpr std::size_t kMaxSubscriptionNameChars = 255;
inline constexpr std::size_t kMaxSubscriptionErrorChars = 500;
inline constexpr std::int64_t kMaxSubscriptionsPerUser = 30;
// A link subscription is due once its last check is older than this.
inline constexpr std::chrono::hours kSubscriptionRefreshAge{6};

// The one column list every read of a subscription uses (alias s).
inline constexpr std::string_view kSubscriptionColumns =
    "s.id, s.workspace_id, s.calendar_id, s.import_id, s.name, s.color, s.created_at, s.last_checked_at, "
    "s.last_ok_at, s.last_error, (SELECT COUNT(*) FROM events e WHERE s.import_id IS NOT NULL AND e.import_id = "
    "s.import_id AND e.is_trashed = 0), s.share_id, s.share_owner";

struct SubscriptionDto {
  std::string id;
  std::string workspace_id;
  std::string calendar_id;
  std::optional<std::string> import_id;
  std::string name;
  std::optional<std::string> color;
  std::string created_at;
  std::optional<std::string> last_checked_at;
  std::optional<std::string> last_ok_at;
  std::optional<std::string> last_error;
  std::int64_t event_count = 0;  // live events of its import
  std::optional<std::string> share_id;
  std::optional<std::string> share_owner;

  json::Ordered to_json() const;
  bool operator==(const SubscriptionDto&) const = default;
};

SubscriptionDto map_subscription_row(const db::Statement& row);

// Control characters become blanks, white space goes from both ends, the
// rest is cut to 255 characters; nothing left is refused.
std::string check_subscription_name(std::string_view name);
// No colour for an absent or blank text; else exactly "#" and six
// hexadecimal digits once trimmed, answered in lower case.
std::optional<std::string> check_subscription_color(const std::optional<std::string>& color);

SubscriptionDto load_subscription(sqlite3* conn, std::string_view id);
// Link and shared subscriptions alike, by creation time, then id.
std::vector<SubscriptionDto> list_subscriptions(sqlite3* conn);
// Link subscriptions not checked for more than 6 hours (or never), in list
// order; shared ones are never due.
std::vector<SubscriptionDto> due_subscriptions(sqlite3* conn, const Clock& clock = system_clock());

// The outcome of one check: its time, and either the error (cut to 500
// characters; the last success stays) or a success.
void record_subscription_check(sqlite3* conn, std::string_view id, const std::optional<std::string>& error,
                               const Clock& clock = system_clock());
// The same, with SQLite's failure thrown as it is, for callers that must not
// answer it.
void write_subscription_check(sqlite3* conn, std::string_view id, const std::optional<std::string>& error,
                              const Clock& clock);

// The row of a new link subscription, in its own immediate transaction
// after the name, colour, rights, calendar and the limit of 30 per user.
SubscriptionDto create_subscription(sqlite3* conn, std::string_view space_id, std::string_view calendar_id,
                                    std::string_view name, const std::optional<std::string>& color,
                                    const Clock& clock = system_clock());

// New name and colour in one immediate transaction; a new colour forgets
// the item fingerprints so that the next refresh rewrites every event.
SubscriptionDto rename_subscription(sqlite3* conn, std::string_view id, std::string_view name,
                                    const std::optional<std::string>& color);

// Deletes the row (its fingerprints go with it); first, when asked and the
// subscription has an import, undoes that import. Answers the events moved
// to the trash.
std::uint64_t delete_subscription(sqlite3* conn, std::string_view id, bool remove_events,
                                  const Clock& clock = system_clock());

// The plain delete of a row whose link could not be kept.
void delete_subscription_row(sqlite3* conn, std::string_view id);

}  // namespace norvo::imports
