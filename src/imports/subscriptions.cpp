/*
 * Keeps the subscription rows: checks what the user typed, enforces the limit per user, and reads,
 * lists, renames and deletes. Reads share one column list and one row mapper, and
 * load_subscription filters by the current user, so other operations call it first to check that
 * the id is theirs. A new row has no import yet; the first refresh adds it. The check times
 * written here decide which subscriptions due_subscriptions offers next.
 */
#include "imports/subscriptions.h"

#include <fmt/format.h>

#include "calendar/calendars.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "imports/calendar_imports.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"

namespace norvo::imports {

using db::Statement;

namespace {

json::Ordered nullable(const std::optional<std::string>& text) {
  return text ? json::Ordered(*text) : json::Ordered(nullptr);
}

}  // namespace

json::Ordered SubscriptionDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["workspaceId"] = workspace_id;
  o["calendarId"] = calendar_id;
  o["importId"] = nullable(import_id);
  o["name"] = name;
  o["color"] = nullable(color);
  o["createdAt"] = created_at;
  o["lastCheckedAt"] = nullable(last_checked_at);
  o["lastOkAt"] = nullable(last_ok_at);
  o["lastError"] = nullable(last_error);
  o["eventCount"] = event_count;
  o["shareId"] = nullable(share_id);
  o["shareOwner"] = nullable(share_owner);
  return o;
}

// The indexes follow the order of kSubscriptionColumns, which both SELECTs here use. A column
// added or moved there must be changed here too, or values land in the wrong fields.
SubscriptionDto map_subscription_row(const Statement& row) {
  SubscriptionDto s;
  s.id = row.text(0);
  s.workspace_id = row.text(1);
  s.calendar_id = row.text(2);
  s.import_id = row.optional_text(3);
  s.name = row.text(4);
  s.color = row.optional_text(5);
  s.created_at = row.text(6);
  s.last_checked_at = row.optional_text(7);
  s.last_ok_at = row.optional_text(8);
  s.last_error = row.optional_text(9);
  s.event_count = row.int64(10);
  s.share_id = row.optional_text(11);
  s.share_owner = row.optional_text(12);
  return s;
}

std::string check_subscription_name(std::string_view name) {
  std::string cleaned;
  cleaned.reserve(name.size());
  // Walks whole characters, so the bytes of an accented letter are copied together. Control
  // characters, 0x7F to 0x9F included, become spaces: "A", tab, "B" turns into "A B".
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const char32_t c = next_scalar(name, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      cleaned.push_back(' ');
    } else {
      cleaned.append(name.substr(start, pos - start));
    }
  }
  // Trimming comes before the cut, so leading blanks do not use up the limit, and a name of
  // nothing but tabs ends up empty and is refused. The result is a view into cleaned, hence the
  // copy on return.
  const std::string_view kept = first_scalars(trim_white_space(cleaned), kMaxSubscriptionNameChars);
  if (kept.empty()) throw validation_error("Dê um nome para a agenda.");
  return std::string(kept);
}

std::optional<std::string> check_subscription_color(const std::optional<std::string>& color) {
  if (!color) return std::nullopt;
  const std::string_view c = trim_white_space(*color);
  // A blank colour means the same as none.
  if (c.empty()) return std::nullopt;
  // Only the long form passes: "#FFAA00" is stored as "#ffaa00", while "#FA0" has 4 bytes and is
  // refused. The lower case lets rename_subscription compare colours as plain text.
  if (c.size() != 7 || c[0] != '#') throw validation_error("Cor inválida.");
  std::string out(c);
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (hex_value(out[i]) < 0) throw validation_error("Cor inválida.");
    out[i] = ascii_lower(out[i]);
  }
  return out;
}

SubscriptionDto load_subscription(sqlite3* conn, std::string_view id) {
  // Called for its check alone; a malformed id throws before the database is asked.
  parse_uuid_v4(id);
  const std::string user = db::current_user_id(conn);
  return db::with_storage_errors([&] {
    // With the user in the condition, another user's subscription gives the same "not found" as
    // one that does not exist.
    Statement st(conn, fmt::format("SELECT {} FROM calendar_subscriptions s WHERE s.id = ?1 AND s.user_id = ?2",
                                   kSubscriptionColumns));
    st.bind(1, id).bind(2, user);
    if (!st.step()) throw not_found_error("Agenda não encontrada.");
    return map_subscription_row(st);
  });
}

std::vector<SubscriptionDto> list_subscriptions(sqlite3* conn) {
  const std::string user = db::current_user_id(conn);
  return db::with_storage_errors([&] {
    Statement st(conn, fmt::format("SELECT {} FROM calendar_subscriptions s WHERE s.user_id = ?1 ORDER BY "
                                   "s.created_at, s.id",
                                   kSubscriptionColumns));
    st.bind(1, user);
    return db::collect_rows(st, map_subscription_row);
  });
}

std::vector<SubscriptionDto> due_subscriptions(sqlite3* conn, const Clock& clock) {
  // Record times compare as texts in time order, so the cut-off is written
  // the way they are.
  const std::string cutoff = format_record_time(clock.now_utc() - kSubscriptionRefreshAge);
  std::vector<SubscriptionDto> due;
  for (SubscriptionDto& s : list_subscriptions(conn)) {
    // Subscriptions with a share_id are left out, and one never checked is due at once. The
    // comparison is strict: if the age were one hour, at 10:00 a check from 08:59 would be due and
    // one from exactly 09:00 would not.
    if (!s.share_id && (!s.last_checked_at || *s.last_checked_at < cutoff)) due.push_back(std::move(s));
  }
  return due;
}

void write_subscription_check(sqlite3* conn, std::string_view id, const std::optional<std::string>& error,
                              const Clock& clock) {
  std::optional<std::string> cut;
  if (error) cut = std::string(first_scalars(*error, kMaxSubscriptionErrorChars));
  // A null ?3 means success and sets both times to the same moment; an error moves only
  // last_checked_at, so last_ok_at still tells when the feed last worked. An id without a row
  // updates nothing and raises no error.
  Statement(conn,
            "UPDATE calendar_subscriptions SET last_checked_at = ?2, last_error = ?3, "
            "last_ok_at = CASE WHEN ?3 IS NULL THEN ?2 ELSE last_ok_at END WHERE id = ?1")
      .bind(1, id)
      .bind(2, now_text(clock))
      .bind(3, cut)
      .run();
}

void record_subscription_check(sqlite3* conn, std::string_view id, const std::optional<std::string>& error,
                               const Clock& clock) {
  db::with_storage_errors([&] { write_subscription_check(conn, id, error, clock); });
}

SubscriptionDto create_subscription(sqlite3* conn, std::string_view space_id, std::string_view calendar_id,
                                    std::string_view name, const std::optional<std::string>& color,
                                    const Clock& clock) {
  // Identifiers, name and colour are all checked before the transaction opens, so bad input never
  // starts one.
  parse_uuid_v4(space_id);
  parse_uuid_v4(calendar_id);
  const std::string checked_name = check_subscription_name(name);
  const std::optional<std::string> checked_color = check_subscription_color(color);
  const std::string id = db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext ctx = calendar::authorize_event_change(conn, space_id, clock);
    calendar::load_space_calendar(conn, space_id, calendar_id);
    // Counted across all the user's spaces, and in the same transaction as the insert, so the
    // count still holds when the row is added. A count equal to the limit already refuses.
    Statement count(conn, "SELECT COUNT(*) FROM calendar_subscriptions WHERE user_id = ?1");
    count.bind(1, ctx.user_id);
    count.step();
    if (count.int64(0) >= kMaxSubscriptionsPerUser)
      throw validation_error("Dá para manter até 30 agendas atualizadas.");
    std::string new_id = new_uuid_v4().to_string();
    Statement(conn,
              "INSERT INTO calendar_subscriptions (id, user_id, workspace_id, calendar_id, name, color, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bind(1, new_id)
        .bind(2, ctx.user_id)
        .bind(3, space_id)
        .bind(4, calendar_id)
        .bind(5, checked_name)
        .bind(6, checked_color)
        .bind(7, ctx.now)
        .run();
    tx.commit();
    return new_id;
  });
  // Read back so the caller gets the row as stored, with the columns the insert did not set.
  return load_subscription(conn, id);
}

SubscriptionDto rename_subscription(sqlite3* conn, std::string_view id, std::string_view name,
                                    const std::optional<std::string>& color) {
  // Besides checking the owner, this keeps the old colour for the comparison below.
  const SubscriptionDto stored = load_subscription(conn, id);
  const std::string checked_name = check_subscription_name(name);
  const std::optional<std::string> checked_color = check_subscription_color(color);
  db::with_storage_errors([&] {
    // Name, colour and the forgotten fingerprints go together: a new colour
    // kept with the old fingerprints would never reach the events.
    db::Transaction tx(conn);
    Statement(conn, "UPDATE calendar_subscriptions SET name = ?2, color = ?3 WHERE id = ?1")
        .bind(1, id)
        .bind(2, checked_name)
        .bind(3, checked_color)
        .run();
    // Both sides are in checked form, so typing "#FF0000" over "#ff0000" changes nothing and a new
    // name alone keeps the fingerprints. After a real change the next refresh finds none and
    // rewrites the subscription's events, replacing their overrides.
    if (checked_color != stored.color)
      Statement(conn, "DELETE FROM calendar_subscription_items WHERE subscription_id = ?1").bind(1, id).run();
    tx.commit();
  });
  return load_subscription(conn, id);
}

std::uint64_t delete_subscription(sqlite3* conn, std::string_view id, bool remove_events, const Clock& clock) {
  const SubscriptionDto stored = load_subscription(conn, id);
  std::uint64_t trashed = 0;
  // Comes before the row is deleted because the row holds the import's id; if it throws, the
  // subscription is still there to try again. A subscription never refreshed has no import, and
  // the answer is 0.
  if (remove_events && stored.import_id)
    trashed = remove_calendar_import(conn, stored.workspace_id, *stored.import_id, clock);
  delete_subscription_row(conn, id);
  return trashed;
}

// Does not check the owner, so pass only an id that was just loaded or created for the current
// user. Deleting a row that is already gone is no error.
void delete_subscription_row(sqlite3* conn, std::string_view id) {
  db::with_storage_errors(
      [&] { Statement(conn, "DELETE FROM calendar_subscriptions WHERE id = ?1").bind(1, id).run(); });
}

}  // namespace norvo::imports
