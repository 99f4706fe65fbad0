#include "sharing/calendar_share_push.h"

#include "account/account_client.h"
#include "account/devices.h"
#include "calendar/event_rows.h"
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

constexpr std::size_t kMaxFeedNameChars = 255;

std::string with_share(std::string_view fixed, std::string_view share_id) {
  std::string out(fixed);
  out += sync::contexts::kContextSeparator;
  out += share_id;
  return out;
}

bool ok_status(const account::ServerReply& r) { return r.status >= 200 && r.status <= 299; }

std::string share_path(std::string_view share_id, std::string_view tail) {
  return "/sync/calendar-shares/" + account::path_segment(share_id) + std::string(tail);
}

// The events are read for the feed alone, so their texts move into it.
imports::ImportItemDto item_of(calendar::EventDto& e) {
  imports::ImportItemDto item;
  item.external_uid = e.id;
  calendar::EventFieldsDto& f = item.fields;
  f.title = std::move(e.title);
  f.description = std::move(e.description);
  f.location = std::move(e.location);
  f.timing = {e.is_all_day,          e.timezone_id,         std::move(e.start_local), std::move(e.end_local),
              std::move(e.start_utc), std::move(e.end_utc), std::move(e.start_date),  std::move(e.end_date)};
  f.rrule = std::move(e.rrule);
  f.holiday_policy = std::move(e.holiday_policy);
  f.availability = std::move(e.availability);
  f.status = std::move(e.status);
  f.color = std::move(e.color);
  item.overrides.reserve(e.overrides.size());
  for (calendar::EventOverrideDto& o : e.overrides) {
    calendar::SetEventOverridePayloadDto p;
    p.original_start = std::move(o.original_start);
    p.source = std::move(o.source);
    if (o.override_type == "MODIFIED") {
      p.timing = calendar::EventTimingDto{e.is_all_day,           e.timezone_id,         std::move(o.start_local),
                                          std::move(o.end_local), std::move(o.start_utc), std::move(o.end_utc),
                                          std::move(o.start_date), std::move(o.end_date)};
    }
    p.override_type = std::move(o.override_type);
    p.title = std::move(o.title);
    p.description = std::move(o.description);
    p.location = std::move(o.location);
    item.overrides.push_back(std::move(p));
  }
  return item;
}

SharedRecordDto record_of(const std::string& event_id, calendar::SessionRecordDto& r) {
  return {event_id,
          std::move(r.original_start),
          std::move(r.outcome),
          std::move(r.session_date),
          std::move(r.absences),
          std::move(r.attendance),
          std::move(r.notes),
          std::move(r.makeup_of),
          std::move(r.extras),
          std::move(r.recorded_by_name)};
}

const json::Value* outgoing_entry(const json::Value& list, std::string_view id) {
  for (const auto& e : share_list_part(list, "outgoing")) {
    if (!e.is_object()) continue;
    const auto s = e.find("shareId");
    if (s != e.end() && s->is_string() && s->get<std::string>() == id) return &e;
  }
  return nullptr;
}

std::optional<std::int64_t> integer_member(const json::Value* o, std::string_view key) {
  if (o == nullptr || !o->is_object()) return std::nullopt;
  const auto it = o->find(key);
  if (it == o->end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

sync::Key32 share_key_of(SyncEngine& engine, db::DbState& db, const play::ShareOutRow& row, const Clock& clock) {
  const auto account = sync::held_account_key(engine);
  if (!account) throw sync::account_key_needed();
  const std::string purpose = share_key_purpose(row.share.id);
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
  if (opened.value->size() != 32) {
    sync::wipe(*opened.value);
    throw storage_error("Chave do calendário em formato inesperado.");
  }
  sync::Key32 key{};
  std::copy(opened.value->begin(), opened.value->end(), key.begin());
  sync::wipe(*opened.value);
  return key;
}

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

CalendarFeedDto build_outgoing_feed(sqlite3* conn, std::string_view space_id) {
  parse_uuid_v4(space_id);
  const std::string user = db::current_user_id(conn);
  return db::with_storage_errors([&] {
    // The feed is many short statements (each event's overrides and records
    // after the events): one deferred read transaction takes SQLite's shared
    // lock once for all of them, and the feed is of one moment of the file.
    // Inside a caller's transaction it is a savepoint of that one.
    db::Transaction tx(conn, "BEGIN DEFERRED");
    CalendarFeedDto feed;
    {
      db::Statement st(conn, "SELECT name FROM workspaces WHERE id = ?1");
      st.bind(1, space_id);
      if (!st.step()) throw not_found_error("Espaço não encontrado.");
      feed.name = std::string(first_scalars(st.text(0), kMaxFeedNameChars));
    }
    {
      db::Statement st(conn, "SELECT display_name FROM users WHERE id = ?1");
      st.bind(1, user);
      if (st.step()) feed.owner_name = std::string(first_scalars(st.text(0), kMaxFeedNameChars));
    }
    // One read of the events, then their overrides and records for all of
    // them at once: the feed is rebuilt on every pass.
    std::vector<calendar::EventDto> events;
    {
      db::Statement st(conn, "SELECT " + std::string(calendar::kEventColumns) +
                                 " FROM events e JOIN calendars c ON c.id = e.calendar_id WHERE c.workspace_id = ?1 "
                                 "AND e.is_trashed = 0 AND (e.import_id IS NULL OR e.import_id NOT IN (SELECT "
                                 "s.import_id FROM calendar_subscriptions s WHERE s.share_id IS NOT NULL AND "
                                 "s.import_id IS NOT NULL)) ORDER BY e.id");
      st.bind(1, space_id);
      while (st.step()) events.push_back(calendar::map_event_row(st));
    }
    std::vector<std::string> ids;
    ids.reserve(events.size());
    for (const auto& e : events) ids.push_back(e.id);
    auto overrides = calendar::load_event_overrides(conn, ids);
    auto records = calendar::load_event_session_records(conn, ids);
    for (auto& e : events) {
      if (auto it = overrides.find(e.id); it != overrides.end()) e.overrides = std::move(it->second);
      if (auto it = records.find(e.id); it != records.end()) e.session_records = std::move(it->second);
    }
    feed.items.reserve(events.size());
    for (auto& e : events)
      for (auto& r : e.session_records) feed.records.push_back(record_of(e.id, r));
    for (auto& e : events) feed.items.push_back(item_of(e));
    tx.commit();
    return feed;
  });
}

std::string outgoing_feed_text(sqlite3* conn, std::string_view space_id) {
  return write_calendar_feed(build_outgoing_feed(conn, space_id));
}

void push_outgoing_calendar_share(SyncEngine& engine, db::DbState& db, const json::Value& list,
                                  const play::ShareOutRow& row, const Clock& clock) {
  // The client is needed only once something must be sent.
  auto client = [&]() -> account::AccountClient& {
    if (!engine.account) throw account::not_signed_in();
    return *engine.account;
  };
  const json::Value* entry = outgoing_entry(list, row.share.id);

  sync::Key32 key = share_key_of(engine, db, row, clock);
  struct Wipe {
    sync::Key32& k;
    ~Wipe() { sync::wipe(k); }
  } wipe_key{key};

  const bool delivered = entry != nullptr && entry->contains("keyDelivered") && (*entry)["keyDelivered"].is_boolean() &&
                         (*entry)["keyDelivered"].get<bool>();
  if (!delivered) deliver_key(client(), entry, row, key);

  const std::string text =
      db.with_conn([&](sqlite3* conn) { return outgoing_feed_text(conn, row.share.workspace_id); });
  const auto fingerprint = sha256_hex(text);
  if (!fingerprint) throw storage_error("Falha ao mandar o calendário.");
  if (row.feed_fingerprint && *row.feed_fingerprint == *fingerprint) return;

  const sync::Bytes sealed = sync::seal_payload(key, text, shared_calendar_context(row.share.id));
  const std::string sealed64 = sync::encode_base64(sealed);
  std::int64_t base = integer_member(entry, "feedRevision").value_or(row.share.feed_revision);
  const std::string feed_path = share_path(row.share.id, "/feed");
  for (int attempt = 0; attempt < 2; ++attempt) {
    json::Value body = json::Value::object();
    body["baseRevision"] = base;
    body["sealed"] = sealed64;
    const account::ServerReply reply = client().authorized_request("PUT", feed_path, body);
    if (ok_status(reply)) {
      const std::int64_t revision = integer_member(&reply.body, "revision").value_or(base + 1);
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
    if (reply.status != 409) throw server_error_message(reply.body, "Falha ao mandar o calendário.");
    const account::ServerReply current = client().authorized_request("GET", feed_path);
    if (!ok_status(current)) throw server_error_message(current.body, "Falha ao mandar o calendário.");
    base = integer_member(&current.body, "revision").value_or(base);
  }
  throw storage_error("O calendário mudou no servidor; vai de novo na próxima volta.");
}

}  // namespace norvo::sharing
