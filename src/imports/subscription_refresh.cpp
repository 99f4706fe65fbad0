/*
 * Brings the stored events of one subscription in line with a feed's items. Each item is reduced
 * to a fixed text and hashed; apply_subscription_items compares that hash with the stored one and
 * then skips, inserts or rewrites the event. Identifiers met on the way are collected in one set,
 * which afterwards tells which events have left the feed. Events, overrides, outbox records and
 * fingerprints change in a single transaction, so a stored fingerprint stands for values that were
 * applied along with it. The time of the check is written only after the commit.
 */
#include "imports/subscription_refresh.h"

#include <new>
#include <unordered_set>

#include "calendar/calendars.h"
#include "calendar/event_rows.h"
#include "calendar/event_validation.h"
#include "core/checksum.h"
#include "core/db_error.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "imports/subscriptions.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"

namespace norvo::imports {

using db::Statement;

json::Ordered RefreshResultDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["added"] = added;
  o["updated"] = updated;
  o["removed"] = removed;
  o["unchanged"] = unchanged;
  o["rejected"] = rejected_json(rejected);
  return o;
}

namespace {

// The fingerprint's text is a fixed format of its own (it is stored and
// compared across refreshes), written straight into one buffer: a refresh
// of an unchanged feed spends most of its time here. It is the text the
// JSON module writes for the same value, keys in byte order.
void put_string(std::string& out, std::string_view text) {
  // Bytes that need no escape are copied in runs. For the text a"b the quote at index 1 flushes
  // "a", sets plain to 2 and writes the escape; the append after the loop then adds "b".
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  bool beyond_ascii = false;
  out.push_back('"');
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) beyond_ascii = true;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text, plain, text.size() - plain);
  out.push_back('"');
  // Bytes that are not UTF-8 are written as U+FFFD, as the JSON writer does.
  if (beyond_ascii && !is_valid_utf8(text)) {
    // start was taken before the opening quote, so this removes everything written for the text.
    // The second pass gets valid UTF-8 and cannot come back here.
    out.resize(start);
    put_string(out, to_valid_utf8(text));
  }
}

void put_optional(std::string& out, const std::optional<std::string>& text) {
  // An absent value and an empty one stay apart, null against "", so a feed that changes one into
  // the other counts as changed.
  if (text) {
    put_string(out, *text);
  } else {
    out += "null";
  }
}

// The key goes in without escaping, so it must be a plain literal. Pass first for the member right
// after an opening brace, or a stray comma follows it.
void put_member(std::string& out, std::string_view key, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out += key;
  out += "\":";
}

// The members are sorted by hand. Adding, renaming or moving one changes the text of every item,
// so no stored fingerprint would match and the next refresh would rewrite the events, dropping the
// user's overrides.
void put_timing(std::string& out, const calendar::EventTimingDto& t) {
  out.push_back('{');
  put_member(out, "endDate", true);
  put_optional(out, t.end_date);
  put_member(out, "endLocal");
  put_optional(out, t.end_local);
  put_member(out, "endUtc");
  put_optional(out, t.end_utc);
  put_member(out, "isAllDay");
  out += t.is_all_day ? "true" : "false";
  put_member(out, "startDate");
  put_optional(out, t.start_date);
  put_member(out, "startLocal");
  put_optional(out, t.start_local);
  put_member(out, "startUtc");
  put_optional(out, t.start_utc);
  put_member(out, "timezoneId");
  put_string(out, t.timezone_id);
  out.push_back('}');
}

}  // namespace

// The subscription's colour stands at the top level and the item's own colour inside "fields", so
// a change in either gives a new fingerprint. The external identifier is left out because it is
// the key the fingerprint is stored under.
std::string item_fingerprint_text(const ImportItemDto& item, const std::optional<std::string>& color) {
  const calendar::EventFieldsDto& f = item.fields;
  std::string out;
  out.reserve(512);
  out.push_back('{');
  put_member(out, "color", true);
  put_optional(out, color);
  put_member(out, "fields");
  out.push_back('{');
  put_member(out, "availability", true);
  put_optional(out, f.availability);
  put_member(out, "color");
  put_optional(out, f.color);
  put_member(out, "description");
  put_string(out, f.description);
  put_member(out, "holidayPolicy");
  put_optional(out, f.holiday_policy);
  put_member(out, "location");
  put_string(out, f.location);
  put_member(out, "rrule");
  put_optional(out, f.rrule);
  put_member(out, "status");
  put_optional(out, f.status);
  put_member(out, "timing");
  put_timing(out, f.timing);
  put_member(out, "title");
  put_string(out, f.title);
  out += "},\"overrides\":[";
  bool first = true;
  // Overrides are written in the order received, so the same ones in another order make a
  // different fingerprint. An empty list gives [].
  for (const calendar::SetEventOverridePayloadDto& o : item.overrides) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('{');
    put_member(out, "description", true);
    put_optional(out, o.description);
    put_member(out, "location");
    put_optional(out, o.location);
    put_member(out, "originalStart");
    put_string(out, o.original_start);
    put_member(out, "overrideType");
    put_string(out, o.override_type);
    put_member(out, "source");
    put_optional(out, o.source);
    put_member(out, "timing");
    if (o.timing) {
      put_timing(out, *o.timing);
    } else {
      out += "null";
    }
    put_member(out, "title");
    put_optional(out, o.title);
    out.push_back('}');
  }
  out += "]}";
  return out;
}

std::string item_fingerprint(const ImportItemDto& item, const std::optional<std::string>& color) {
  std::optional<std::string> digest = norvo::sha256_hex(item_fingerprint_text(item, color));
  // Only an exhausted machine fails to hash.
  if (!digest) throw std::bad_alloc();
  return std::move(*digest);
}

namespace {

// An event that belongs to no import has no import_id, which never equals the subscription's, so
// it is treated as foreign and left alone.
struct FoundEvent {
  std::string id;
  std::optional<std::string> import_id;
};

// Rewrites an event of the subscription with the source's values (bringing
// it back from the trash) and drops every override it has, the user's
// included: the source's overrides follow. Answers the event as it is now.
calendar::EventDto rewrite_event(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                                 std::string_view event_id, const calendar::ValidatedEventFields& values) {
  const calendar::EventDto stored = calendar::load_event(conn, space_id, event_id);
  // When only the overrides changed at the source, the row already holds these values: it keeps
  // its revision and no outbox change is recorded for the event itself.
  if (stored.is_trashed || calendar::event_row_values(stored) != values) {
    const std::int64_t next = db::next_sync_revision(stored.sync_revision);
    calendar::update_event_row(conn, event_id, values, next, ctx.now);
    if (stored.is_trashed)
      Statement(conn, "UPDATE events SET is_trashed = 0, trashed_at = NULL WHERE id = ?1").bind(1, event_id).run();
    // Read again so that the outbox carries the state after both updates, the cleared trash flag
    // included, under the new revision.
    const calendar::EventDto reloaded = calendar::load_event(conn, space_id, event_id);
    db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::Event, event_id,
                             stored.is_trashed ? db::OutboxOperation::Restore : db::OutboxOperation::Update,
                             stored.sync_revision, next, calendar::event_sync_state(reloaded));
  }
  calendar::delete_event_override_row(conn, ctx, space_id, event_id, std::nullopt);
  return calendar::load_event(conn, space_id, event_id);
}

}  // namespace

RefreshResultDto apply_subscription_items(sqlite3* conn, std::string_view subscription_id,
                                          const std::vector<ImportItemDto>& items, const Clock& clock) {
  const SubscriptionDto sub = load_subscription(conn, subscription_id);
  // Refused before the transaction opens, so an oversized feed writes nothing, not even a new
  // import.
  if (items.size() > kMaxImportItems)
    throw validation_error("Essa agenda tem eventos demais para manter atualizada.");

  RefreshResultDto result = db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const std::string& space = sub.workspace_id;
    const db::SpaceWriteContext ctx = calendar::authorize_event_change(conn, space, clock);
    calendar::load_space_calendar(conn, space, sub.calendar_id);

    std::string import_id;
    if (sub.import_id) {
      import_id = *sub.import_id;
    } else {
      // No event belongs to a new import, so no old fingerprint may count.
      import_id = insert_import_row(conn, sub.calendar_id, sub.name, ctx.now);
      // Later refreshes find their events through this id. If it were not kept, each refresh would
      // open another import and take the events of the one before for foreign.
      Statement(conn, "UPDATE calendar_subscriptions SET import_id = ?2 WHERE id = ?1")
          .bind(1, subscription_id)
          .bind(2, import_id)
          .run();
      Statement(conn, "DELETE FROM calendar_subscription_items WHERE subscription_id = ?1")
          .bind(1, subscription_id)
          .run();
    }

    RefreshResultDto r;
    std::unordered_set<std::string> seen;
    seen.reserve(items.size());
    // These four statements are prepared once and reused for each item. Each must be reset after
    // its step or run, since SQLite refuses new bindings on a statement still in progress.
    Statement stored_fingerprint(
        conn, "SELECT fingerprint FROM calendar_subscription_items WHERE subscription_id = ?1 AND external_uid = ?2");
    Statement find_event(conn, "SELECT id, import_id FROM events WHERE calendar_id = ?1 AND external_uid = ?2");
    Statement link(conn, "UPDATE events SET external_uid = ?1, import_id = ?2 WHERE id = ?3");
    Statement keep_fingerprint(conn,
                               "INSERT INTO calendar_subscription_items (subscription_id, external_uid, fingerprint) "
                               "VALUES (?1, ?2, ?3)\nON CONFLICT DO UPDATE SET fingerprint = excluded.fingerprint");

    for (const ImportItemDto& item : items) {
      const std::string_view title = trim_white_space(item.fields.title);
      std::optional<std::string> checked = checked_external_uid(item.external_uid);
      if (!checked) {
        push_import_rejection(title, kBadExternalUidText, r.rejected);
        continue;
      }
      // A repeat of an identifier met earlier in the list is ignored.
      const auto [met, first_time] = seen.insert(std::move(*checked));
      if (!first_time) continue;
      // Elements of an unordered_set stay where they are when it grows, so this reference holds
      // for the whole turn of the loop.
      const std::string& uid = *met;

      // Taken from the item as received, before the colour is replaced and the fields are
      // validated, so it follows the source and not what validation makes of it.
      const std::string fingerprint = item_fingerprint(item, sub.color);
      stored_fingerprint.bind(1, subscription_id).bind(2, uid);
      std::optional<std::string> previous;
      if (stored_fingerprint.step()) previous = stored_fingerprint.text(0);
      stored_fingerprint.reset();
      // Trashed events are found too. That is how an unchanged item leaves an event the user
      // trashed in the trash, instead of adding it a second time.
      find_event.bind(1, sub.calendar_id).bind(2, uid);
      std::optional<FoundEvent> found;
      if (find_event.step()) found = FoundEvent{find_event.text(0), find_event.optional_text(1)};
      find_event.reset();

      // The fingerprint alone is not enough: if the event's row is gone, the item has to be
      // inserted again even though the source did not change.
      if (previous == fingerprint && found && found->import_id == import_id) {
        ++r.unchanged;
        continue;
      }

      calendar::EventFieldsDto fields = item.fields;
      // The subscription's colour wins over the item's; without one, the feed's own colour stays.
      if (sub.color) fields.color = sub.color;
      calendar::ValidatedEventFields values;
      try {
        values = calendar::validate_event_fields(fields);
      } catch (const CommandError& e) {
        // Only a validation error is the item's own fault; any other error leaves the loop and the
        // transaction is not committed. A refused item stores no new fingerprint, so the next
        // refresh tries it again, and an event it already had stays as it was.
        if (e.code != CommandErrorCode::ValidationError) throw;
        push_import_rejection(title, e.message, r.rejected);
        continue;
      }

      calendar::EventDto event;
      if (!found) {
        event = calendar::insert_event_row(conn, ctx, space, sub.calendar_id, values, std::nullopt);
        // The new row gets its identifier and import here. Without them the next refresh would not
        // find the event and would insert it again.
        link.bind(1, uid).bind(2, import_id).bind(3, event.id);
        link.run();
        link.reset();
        ++r.added;
      } else if (found->import_id != import_id) {
        // The calendar holds one event per identifier, and this one is not
        // the subscription's: nothing is written, not even the fingerprint.
        ++r.unchanged;
        continue;
      } else {
        event = rewrite_event(conn, ctx, space, found->id, values);
        ++r.updated;
      }
      // Refused overrides are listed, yet the fingerprint below is stored all the same, so they
      // are not tried again until the item changes.
      apply_item_overrides(conn, ctx, space, event, item.overrides, title, r.rejected);
      keep_fingerprint.bind(1, subscription_id).bind(2, uid).bind(3, fingerprint);
      keep_fingerprint.run();
      keep_fingerprint.reset();
    }

    // Events that left the feed; an identifier counts as met even when its
    // item was refused.
    Statement live(conn,
                   "SELECT id, sync_revision, external_uid FROM events\n"
                   "WHERE import_id = ?1 AND is_trashed = 0 AND external_uid IS NOT NULL ORDER BY id");
    live.bind(1, import_id);
    struct Live {
      std::string id;
      std::int64_t revision;
      std::string uid;
    };
    std::vector<Live> gone;
    // The rows are collected before any is trashed, because trashing changes the very flag this
    // query filters on.
    while (live.step()) {
      std::string uid = live.text(2);
      if (!seen.contains(uid)) gone.push_back({live.text(0), live.int64(1), std::move(uid)});
    }
    live.reset();
    Statement forget(conn, "DELETE FROM calendar_subscription_items WHERE subscription_id = ?1 AND external_uid = ?2");
    for (const Live& e : gone) {
      trash_imported_event(conn, ctx, space, e.id, e.revision);
      // Forgetting the fingerprint lets an event come back: if the identifier returns with the
      // same content, there is no previous fingerprint to match, so rewrite_event runs and
      // restores it from the trash.
      forget.bind(1, subscription_id).bind(2, e.uid);
      forget.run();
      forget.reset();
      ++r.removed;
    }

    // There is no filter on is_trashed, so trashed events still linked to the import are counted
    // as well.
    Statement total(conn, "SELECT COUNT(*) FROM events WHERE import_id = ?1");
    total.bind(1, import_id);
    total.step();
    const std::int64_t count = total.int64(0);
    total.reset();
    Statement(conn, "UPDATE event_imports SET imported_count = ?2, source_name = ?3 WHERE id = ?1")
        .bind(1, import_id)
        .bind(2, count)
        .bind(3, sub.name)
        .run();
    tx.commit();
    return r;
  });

  // The refresh is committed: answering a failure now would make the page
  // undo a refresh that worked (or, after a first subscribe, unsubscribe
  // and remove the events it just brought).
  try {
    // Calls the unwrapped writer because the catch below needs its SqliteError;
    // record_subscription_check sends the same write through with_storage_errors. The absent error
    // marks a success and so moves last_ok_at too.
    write_subscription_check(conn, subscription_id, std::nullopt, clock);
  } catch (const SqliteError& e) {
    write_log(LogLevel::Aviso,
              "[Norvo Agenda] Agenda atualizada, mas o horário da conferência não foi guardado: " + e.message());
  }
  return result;
}

}  // namespace norvo::imports
