/*
 * Sends an accepted share's key and its space's calendar to the server, both sealed before they
 * leave. push_outgoing_calendar_share drives the steps: it gets the share key, delivers it unless
 * the server reports it delivered, writes the feed text from the database, and uploads that text
 * only when its SHA-256 differs from the stored fingerprint. The text comes from three ordered
 * queries, so unchanged rows give unchanged bytes and no upload. Progress lives in
 * calendar_shares_out, where fingerprint and revision are written only after the server took the
 * feed; an earlier failure throws and leaves the old ones standing.
 */
#include "sharing/calendar_share_push.h"

#include <fmt/format.h>

#include "account/account_client.h"
#include "account/devices.h"
#include "calendar/session_rows.h"
#include "core/checksum.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "sharing/calendar_share_rows.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "sync/keys/account_keys.h"
#include "sync/keys/seal.h"
#include "sync/keys/seal_contexts.h"

namespace norvo::sharing {

namespace {

// The limit first_scalars gets for both the space's name and the owner's. Both names are part of
// the fingerprinted text, so changing it can make feeds with long names upload again.
constexpr std::size_t kMaxFeedNameChars = 255;

// Fixed part, separator, share id: two shares never get the same context. A stored share key is
// opened with the very purpose it was sealed under, so changing this form would leave the stored
// keys unreadable.
std::string with_share(std::string_view fixed, std::string_view share_id) {
  std::string out(fixed);
  out += sync::contexts::kContextSeparator;
  out += share_id;
  return out;
}

// Only 2xx counts as success: 200 and 204 pass, 304 and 409 do not. The feed upload looks at a 409
// itself before treating the reply as a failure.
bool ok_status(const account::ServerReply& r) { return r.status >= 200 && r.status <= 299; }

// Only the id goes through path_segment. The tail is appended as it stands, so it must bring its
// own slash, as "/key" and "/feed" do.
std::string share_path(std::string_view share_id, std::string_view tail) {
  return "/sync/calendar-shares/" + account::path_segment(share_id) + std::string(tail);
}

// The feed's three reads (events, their changed occurrences, their records)
// share one filter: the space's live events but those a received shared
// calendar brought. Each read is in event id order, then occurrence order,
// so one pass over each writes the feed in the order of its items.
constexpr std::string_view kFeedEventFilter =
    "JOIN calendars c ON c.id = e.calendar_id WHERE c.workspace_id = ?1 AND e.is_trashed = 0 AND (e.import_id IS "
    "NULL OR e.import_id NOT IN (SELECT s.import_id FROM calendar_subscriptions s WHERE s.share_id IS NOT NULL AND "
    "s.import_id IS NOT NULL))";

// A column's text as SQLite holds it, until the statement moves on; other
// storage classes are refused as the row readers refuse them.
std::string_view column_text(const db::Statement& st, int column) {
  sqlite3_stmt* s = st.handle();
  // sqlite3_column_text would quietly turn an integer 5 into "5", so the storage class is checked
  // first. The text() call is made only for its refusal, and its result is dropped.
  if (sqlite3_column_type(s, column) != SQLITE_TEXT) (void)st.text(column);
  // The pointer is fetched before the byte count because fetching may convert the encoding, and
  // the count must belong to the converted text. Taking the length from SQLite also keeps text
  // with an embedded zero byte whole.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(s, column))};
}

// NULL becomes JSON null while empty text stays "", so the reader can tell a missing value from a
// blank one.
void write_optional_column(json::Writer& w, const db::Statement& st, int column) {
  if (st.is_null(column)) {
    w.null();
  } else {
    w.string(column_text(st, column));
  }
}

// The six columns from `first` on: start and end local, in UTC, as days.
void write_timing_columns(json::Writer& w, bool all_day, std::string_view zone, const db::Statement& st,
                          int first) {
  // The key order must match the column order of both queries: events pass first = 6 for columns 6
  // to 11, overrides pass first = 4 for columns 4 to 9. A column added before or among them shifts
  // all six.
  static constexpr std::string_view kKeys[] = {"startLocal", "endLocal", "startUtc", "endUtc", "startDate",
                                               "endDate"};
  w.begin_object().key("isAllDay").boolean(all_day).key("timezoneId").string(zone);
  for (int i = 0; i < 6; ++i) {
    w.key(kKeys[i]);
    write_optional_column(w, st, first + i);
  }
  w.end_object();
}

// The stored lists as a record read from its row holds them: a list that
// does not read is empty.
void write_absences(json::Writer& w, std::string_view stored) {
  w.begin_array();
  // "[]" is the plain empty list and skips the parsing; the output is the same empty array either
  // way.
  if (stored != "[]") {
    for (const calendar::AbsenceDto& a : calendar::stored_absences(stored))
      w.begin_object().key("accountId").optional_string(a.account_id).key("name").string(a.name).end_object();
  }
  w.end_array();
}

void write_extras(json::Writer& w, std::string_view stored) {
  w.begin_array();
  // Same shortcut as for the absences: an empty stored list is not parsed.
  if (stored != "[]") {
    for (const std::string& e : calendar::stored_extras(stored)) w.string(e);
  }
  w.end_array();
}

// The items and records of the feed written as their rows are read, byte
// for byte what write_calendar_feed makes of the records those rows load as.
void write_feed_rows(json::Writer& w, sqlite3* conn, std::string_view space_id) {
  static const std::string kEventsSql = fmt::format(
      "SELECT e.id, e.title, e.description, e.location, e.is_all_day, e.timezone_id, e.start_local, e.end_local, "
      "e.start_utc, e.end_utc, e.start_date, e.end_date, e.rrule, e.holiday_policy, e.availability, e.status, "
      "e.color FROM events e {} ORDER BY e.id",
      kFeedEventFilter);
  static const std::string kOverridesSql = fmt::format(
      "SELECT o.event_id, o.original_start, o.override_type, o.source, o.start_local, o.end_local, o.start_utc, "
      "o.end_utc, o.start_date, o.end_date, o.title, o.description, o.location FROM event_overrides o JOIN events "
      "e ON e.id = o.event_id {} ORDER BY o.event_id, o.original_start",
      kFeedEventFilter);
  static const std::string kRecordsSql = fmt::format(
      "SELECT r.event_id, r.original_start, r.outcome, r.session_date, r.absences, r.attendance, r.notes, "
      "r.makeup_of, r.extras, r.recorded_by_name FROM session_records r JOIN events e ON e.id = r.event_id {} "
      "ORDER BY r.event_id, r.original_start",
      kFeedEventFilter);

  // Events and overrides are stepped side by side as a merge, so both statements stay open
  // together. Records are read afterwards, as they form a list of their own.
  db::Statement events(conn, std::string_view(kEventsSql));
  events.bind(1, space_id);
  db::Statement overrides(conn, std::string_view(kOverridesSql));
  overrides.bind(1, space_id);
  // The merge always holds one override row in hand, the next one not yet written. This first step
  // fetches it, or finds that there are none.
  bool more_overrides = overrides.step();
  w.key("items").begin_array();
  while (events.step()) {
    // A view into the current row, good only until the next events.step(). The override loops
    // below rely on it and must not move the events statement on.
    const std::string_view id = column_text(events, 0);
    const bool all_day = events.int64(4) == 1;
    const std::string_view zone = column_text(events, 5);
    w.begin_object().key("externalUid").string(id).key("fields").begin_object();
    w.key("title").string(column_text(events, 1));
    w.key("description").string(column_text(events, 2));
    w.key("location").string(column_text(events, 3));
    w.key("timing");
    write_timing_columns(w, all_day, zone, events, 6);
    w.key("rrule");
    write_optional_column(w, events, 12);
    w.key("holidayPolicy");
    write_optional_column(w, events, 13);
    w.key("availability").string(column_text(events, 14));
    w.key("status").string(column_text(events, 15));
    w.key("color");
    write_optional_column(w, events, 16);
    w.end_object().key("overrides").begin_array();
    // The same filter keeps every change's event among the events, both in
    // the same order; a change whose event came earlier is passed over all
    // the same rather than holding up the rest.
    while (more_overrides && column_text(overrides, 0) < id) more_overrides = overrides.step();
    // With events a, b, c and overrides on a, c, c: a takes one and leaves the first c in hand, b
    // finds "c" and writes an empty array, c takes two. The ids are compared by bytes, so both
    // queries must keep sorting by event id in byte order or overrides would be lost.
    for (; more_overrides && column_text(overrides, 0) == id; more_overrides = overrides.step()) {
      const std::string_view type = column_text(overrides, 2);
      w.begin_object().key("originalStart").string(column_text(overrides, 1)).key("overrideType").string(type);
      w.key("source").string(column_text(overrides, 3)).key("timing");
      // Only a MODIFIED override carries a timing; other types write null whatever their columns
      // hold. The all-day flag and zone come from the event, since the override query reads none
      // of its own.
      if (type == "MODIFIED") {
        write_timing_columns(w, all_day, zone, overrides, 4);
      } else {
        w.null();
      }
      w.key("title");
      write_optional_column(w, overrides, 10);
      w.key("description");
      write_optional_column(w, overrides, 11);
      w.key("location");
      write_optional_column(w, overrides, 12);
      w.end_object();
    }
    w.end_array().end_object();
  }
  w.end_array();

  db::Statement records(conn, std::string_view(kRecordsSql));
  records.bind(1, space_id);
  w.key("records").begin_array();
  while (records.step()) {
    w.begin_object();
    // Equals the externalUid of the item it belongs to. That is the link between the two lists, as
    // records are not nested in their events.
    w.key("eventUid").string(column_text(records, 0));
    w.key("originalStart").string(column_text(records, 1));
    w.key("outcome").string(column_text(records, 2));
    w.key("sessionDate").string(column_text(records, 3));
    w.key("absences");
    write_absences(w, column_text(records, 4));
    w.key("attendance").string(column_text(records, 5));
    w.key("notes").string(column_text(records, 6));
    w.key("makeupOf").string(column_text(records, 7));
    w.key("extras");
    write_extras(w, column_text(records, 8));
    w.key("recordedByName").string(column_text(records, 9));
    w.end_object();
  }
  w.end_array();
}

// Gives a pointer into the list, so the list must outlive it. Entries that are no object or have
// no text shareId are passed over; null means the server does not name this share.
const json::Value* outgoing_entry(const json::Value& list, std::string_view id) {
  for (const auto& e : share_list_part(list, "outgoing")) {
    if (!e.is_object()) continue;
    const auto s = e.find("shareId");
    if (s != e.end() && s->is_string() && s->get<std::string>() == id) return &e;
  }
  return nullptr;
}

// Takes a null pointer too, so callers can pass an entry that was not found. A missing member, a
// string or a fraction all give nullopt, leaving the fallback to the caller.
std::optional<std::int64_t> integer_member(const json::Value* o, std::string_view key) {
  if (o == nullptr || !o->is_object()) return std::nullopt;
  const auto it = o->find(key);
  if (it == o->end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// Gives back the share's key in the clear; the caller has to wipe it. The account key is needed on
// either path, to seal a new share key or to open the stored one.
sync::Key32 share_key_of(SyncEngine& engine, db::DbState& db, const play::ShareOutRow& row, const Clock& clock) {
  const auto account = sync::held_account_key(engine);
  if (!account) throw sync::account_key_needed();
  const std::string purpose = share_key_purpose(row.share.id);
  // First push of this share. The new key is stored before it is returned, and so before anything
  // is sent: had it been delivered but not kept, the next pass would make another one the
  // recipient does not hold.
  if (!row.share_key) {
    const sync::Key32 key = sync::random_key();
    const sync::Bytes sealed =
        sync::seal_account_data(account->secret, purpose, {reinterpret_cast<const char*>(key.data()), key.size()});
    db.with_conn([&](sqlite3* conn) {
      db::with_storage_errors([&] {
        db::Statement(conn, "UPDATE calendar_shares_out SET share_key = ?2, updated_at = ?3 WHERE id = ?1")
            .bind(1, row.share.id)
            .bind_blob(2, sealed.data(), sealed.size())
            .bind(3, now_text(clock))
            .run();
      });
    });
    return key;
  }
  const sync::Bytes stored(row.share_key->begin(), row.share_key->end());
  auto opened = sync::open_account_data(account->secret, purpose, stored);
  if (!opened) throw storage_error("Não deu para abrir a chave do calendário compartilhado.");
  // Checked before the copy below, which would otherwise overrun or half fill the fixed-size key.
  // The opened bytes are wiped on this way out as well.
  if (opened.value->size() != 32) {
    sync::wipe(*opened.value);
    throw storage_error("Chave do calendário em formato inesperado.");
  }
  sync::Key32 key{};
  std::copy(opened.value->begin(), opened.value->end(), key.begin());
  sync::wipe(*opened.value);
  return key;
}

// Seals the share key to the public key in the server's entry and uploads it. Without an entry, or
// without a publicKey that decodes, it throws and nothing is sent; the next round finds the key
// still undelivered and tries again.
void deliver_key(account::AccountClient& client, const json::Value* entry, const play::ShareOutRow& row,
                 const sync::Key32& key) {
  std::optional<sync::Key32> recipient;
  if (entry != nullptr) {
    const auto pk = entry->find("publicKey");
    if (pk != entry->end() && pk->is_string()) recipient = sync::decode_key32(pk->get<std::string>());
  }
  if (!recipient) throw storage_error("Quem recebeu ainda não tem a chave da conta.");
  auto delivery = sync::seal_delivery(*recipient, key, calendar_key_context(row.share.id));
  if (!delivery) throw storage_error("Não deu para trancar a chave do calendário.");
  json::Value body = json::Value::object();
  body["deliveredKey"] = sync::encode_base64(*delivery.value);
  const account::ServerReply reply = client.authorized_request("PUT", share_path(row.share.id, "/key"), body);
  if (!ok_status(reply)) throw server_error_message(reply.body, "Falha ao entregar a chave do calendário.");
}

}  // namespace

std::string calendar_key_context(std::string_view share_id) {
  return with_share(sync::contexts::kCalendarShareKey, share_id);
}
std::string shared_calendar_context(std::string_view share_id) {
  return with_share(sync::contexts::kSharedCalendarFeed, share_id);
}
std::string share_key_purpose(std::string_view share_id) {
  return with_share(sync::contexts::kSharedCalendarPurpose, share_id);
}

std::string outgoing_feed_text(sqlite3* conn, std::string_view space_id) {
  // Called for its check alone, before the database is read.
  parse_uuid_v4(space_id);
  const std::string user = db::current_user_id(conn);
  return db::with_storage_errors([&] {
    // One deferred read transaction takes SQLite's shared lock once for all
    // three reads, and the feed is of one moment of the file. Inside a
    // caller's transaction it is a savepoint of that one.
    db::Transaction tx(conn, "BEGIN DEFERRED");
    std::string name;
    {
      db::Statement st(conn, "SELECT name FROM workspaces WHERE id = ?1");
      st.bind(1, space_id);
      // A missing space is an error, while a missing user row below just leaves ownerName empty.
      if (!st.step()) throw not_found_error("Espaço não encontrado.");
      name = first_scalars(column_text(st, 0), kMaxFeedNameChars);
    }
    std::string owner;
    {
      db::Statement st(conn, "SELECT display_name FROM users WHERE id = ?1");
      st.bind(1, user);
      if (st.step()) owner = first_scalars(column_text(st, 0), kMaxFeedNameChars);
    }
    std::string out;
    json::Writer w(out);
    // Members go out in a fixed order: version, name, ownerName, items, records. The text is
    // hashed as written, so reordering them would change every fingerprint and upload every feed
    // once more.
    w.begin_object().key("version").integer(kCalendarFeedVersion).key("name").string(name);
    w.key("ownerName").string(owner);
    write_feed_rows(w, conn, space_id);
    w.end_object();
    tx.commit();
    return out;
  });
}

// Parses the written text instead of querying again, so this form cannot drift from the one that
// is uploaded.
CalendarFeedDto build_outgoing_feed(sqlite3* conn, std::string_view space_id) {
  return read_calendar_feed(outgoing_feed_text(conn, space_id));
}

// Takes an accepted row and the list fetched in the same round. Returning means that the server
// took the feed or that it had not changed; every failure throws.
void push_outgoing_calendar_share(SyncEngine& engine, db::DbState& db, const json::Value& list,
                                  const play::ShareOutRow& row, const Clock& clock) {
  // The client is needed only once something must be sent.
  auto client = [&]() -> account::AccountClient& {
    if (!engine.account_client()) throw account::not_signed_in();
    return *engine.account_client();
  };
  const json::Value* entry = outgoing_entry(list, row.share.id);

  sync::Key32 key = share_key_of(engine, db, row, clock);
  // Wipes the local key on each way out: the early return, the upload and every throw.
  struct Wipe {
    sync::Key32& k;
    ~Wipe() { sync::wipe(k); }
  } wipe_key{key};

  // A missing entry or a flag that is not a boolean counts as not delivered. With no entry at all,
  // deliver_key then throws for want of a recipient, so no feed is uploaded either.
  const bool delivered = entry != nullptr && entry->contains("keyDelivered") && (*entry)["keyDelivered"].is_boolean() &&
                         (*entry)["keyDelivered"].get<bool>();
  // The key goes first, since a feed is of no use to a recipient who cannot open it. If delivery
  // throws, the feed is not sent.
  if (!delivered) deliver_key(client(), entry, row, key);

  // The connection is held only while the text is written, and is given back before any request.
  const std::string text =
      db.with_conn([&](sqlite3* conn) { return outgoing_feed_text(conn, row.share.workspace_id); });
  const auto fingerprint = sha256_hex(text);
  if (!fingerprint) throw storage_error("Falha ao mandar o calendário.");
  // The comparison is on the plain text, before sealing, so an unchanged calendar costs neither
  // sealing nor an upload.
  if (row.feed_fingerprint && *row.feed_fingerprint == *fingerprint) return;

  const sync::Bytes sealed = sync::seal_payload(key, text, shared_calendar_context(row.share.id));
  const std::string sealed64 = sync::encode_base64(sealed);
  // The server's own revision is preferred, as the stored one may lag behind. Example: base 4 is
  // refused with 409, the GET reports 6, the second PUT sends 6, and if its reply has no revision
  // then 7 is kept.
  std::int64_t base = integer_member(entry, "feedRevision").value_or(row.share.feed_revision);
  const std::string feed_path = share_path(row.share.id, "/feed");
  for (int attempt = 0; attempt < 2; ++attempt) {
    json::Value body = json::Value::object();
    body["baseRevision"] = base;
    body["sealed"] = sealed64;
    const account::ServerReply reply = client().authorized_request("PUT", feed_path, body);
    if (ok_status(reply)) {
      const std::int64_t revision = integer_member(&reply.body, "revision").value_or(base + 1);
      // Fingerprint and revision are written together, and only now. If this update fails, the old
      // fingerprint remains and the next round uploads the same feed again.
      db.with_conn([&](sqlite3* conn) {
        db::with_storage_errors([&] {
          db::Statement(conn,
                        "UPDATE calendar_shares_out SET feed_fingerprint = ?2, feed_revision = ?3, last_error = "
                        "NULL, updated_at = ?4 WHERE id = ?1")
              .bind(1, row.share.id)
              .bind(2, *fingerprint)
              .bind(3, revision)
              .bind(4, now_text(clock))
              .run();
        });
      });
      return;
    }
    // Only 409, a base revision that is no longer current, is worth a second try; any other
    // refusal ends the push.
    if (reply.status != 409) throw server_error_message(reply.body, "Falha ao mandar o calendário.");
    const account::ServerReply current = client().authorized_request("GET", feed_path);
    if (!ok_status(current)) throw server_error_message(current.body, "Falha ao mandar o calendário.");
    // The sealed payload is sent again unchanged; only its base moves. A reply without a revision
    // keeps the base already tried.
    base = integer_member(&current.body, "revision").value_or(base);
  }
  // Reached when both uploads met a 409. Nothing was recorded, so the next round starts again from
  // the revision in its fresh list.
  throw storage_error("O calendário mudou no servidor; vai de novo na próxima volta.");
}

}  // namespace norvo::sharing
