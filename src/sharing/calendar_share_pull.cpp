/*
 * Fetches a shared calendar's sealed document, opens it and makes the local calendar match it. A
 * pull asks the server with the revision already known and ends early if nothing changed.
 * Otherwise the delivered key is opened with the account key, and that key opens the feed. Events
 * are applied first, then session records, which hang on those events, and the new revision is
 * stored last. A record is checked before it is written, and stored records the feed no longer
 * carries are deleted.
 */
#include "sharing/calendar_share_pull.h"

#include <set>
#include <utility>

#include "account/account_client.h"
#include "account/devices.h"
#include "calendar/event_rows.h"
#include "calendar/event_validation.h"
#include "calendar/session_rows.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "imports/subscription_refresh.h"
#include "imports/subscriptions.h"
#include "play/session_records.h"
#include "sharing/calendar_share_push.h"
#include "sharing/calendar_share_rows.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/outbox.h"
#include "store/rows.h"
#include "sync/keys/account_keys.h"
#include "sync/keys/seal.h"

namespace norvo::sharing {

namespace {

constexpr std::size_t kMaxNameChars = 255;

// Uses the throwing parser as a yes-or-no test. The label passed in only feeds the error message,
// which is dropped here. Exceptions other than CommandError still go through.
bool is_local_datetime(std::string_view text) {
  try {
    calendar::parse_local_datetime(text, "A ocorrência");
    return true;
  } catch (const CommandError&) {
    return false;
  }
}

std::string absences_text(const std::vector<calendar::AbsenceDto>& list) {
  return json::write(calendar::to_ordered(list));
}

std::string extras_text(const std::vector<std::string>& extras) {
  // Started as an array so that a record without extras is stored as an empty JSON list.
  json::Ordered list = json::Ordered::array();
  for (const auto& e : extras) list.push_back(e);
  return json::write(list);
}

// The uid is looked up within one import only, so an event with the same uid from another import
// is not touched.
std::optional<std::string> local_event_of(sqlite3* conn, std::string_view import_id, std::string_view uid) {
  db::Statement st(conn, "SELECT id FROM events WHERE import_id = ?1 AND external_uid = ?2");
  st.bind(1, import_id).bind(2, uid);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

void write_record(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                  std::string_view event_id, const SharedRecordDto& given, const CheckedSharedRecord& r) {
  // A record is identified by its event and the original start of the occurrence, not by an id
  // from the feed.
  const auto existing = play::find_session_record(conn, event_id, given.original_start);
  // Compares with the checked values, since those are what was stored last time. When all are
  // equal the function leaves without raising the revision or queuing an outbox change, so
  // applying the same records again writes nothing.
  if (existing && existing->outcome == r.outcome && existing->session_date == r.session_date &&
      existing->absences == r.absences && existing->attendance == r.attendance && existing->notes == r.notes &&
      existing->makeup_of == r.makeup_of && existing->extras == r.extras &&
      existing->recorded_by_name == r.recorded_by_name) {
    return;
  }
  // Reusing the stored id is what makes the statement below update the row: its conflict clause is
  // on id, and a fresh id takes the insert path. A new record starts at revision 1.
  const std::string id = existing ? existing->id : new_uuid_v4().to_string();
  const std::int64_t revision = existing ? db::next_sync_revision(existing->sync_revision) : 1;
  // An update leaves created_at, event_id and original_start as they were. ?10 fills both
  // timestamps on insert. The recorder is known by name only, so recorded_by is inserted as NULL.
  db::Statement(conn,
                "INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, session_date, "
                "absences, recorded_by, recorded_by_name, sync_revision, created_at, updated_at, attendance, notes, "
                "makeup_of, extras) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, ?9, ?10, ?10, ?11, ?12, ?13, ?14) "
                "ON CONFLICT (id) DO UPDATE SET outcome = excluded.outcome, session_date = excluded.session_date, "
                "absences = excluded.absences, recorded_by_name = excluded.recorded_by_name, sync_revision = "
                "excluded.sync_revision, updated_at = excluded.updated_at, attendance = excluded.attendance, notes = "
                "excluded.notes, makeup_of = excluded.makeup_of, extras = excluded.extras")
      .bind(1, id)
      .bind(2, space_id)
      .bind(3, event_id)
      .bind(4, given.original_start)
      .bind(5, r.outcome)
      .bind(6, r.session_date)
      .bind(7, absences_text(r.absences))
      .bind(8, r.recorded_by_name)
      .bind(9, revision)
      .bind(10, ctx.now)
      .bind(11, r.attendance)
      .bind(12, r.notes)
      .bind(13, r.makeup_of)
      .bind(14, extras_text(r.extras))
      .run();
  // Read back so that the outbox entry describes the row as it was stored.
  const auto stored = play::find_session_record(conn, event_id, given.original_start);
  if (!stored) throw not_found_error("Registro não encontrado.");
  // An update passes the revision it was based on along with the new one; a create has no base.
  // This runs on the caller's transaction, so the row and its outbox entry are committed together.
  db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::SessionRecord, stored->id,
                           existing ? db::OutboxOperation::Update : db::OutboxOperation::Create,
                           existing ? std::optional<std::int64_t>(existing->sync_revision) : std::nullopt, revision,
                           play::session_record_sync_state(*stored));
}

}  // namespace

// Decides which parts of a received record can be repaired and which cannot. A bad outcome,
// session date, original start or absence list rejects the record, because it could not be placed
// or understood. Attendance, notes, make-up reference and recorder name go through lenient checks
// or are shortened, so a flaw there does not cost the whole record.
std::optional<CheckedSharedRecord> check_shared_record(const SharedRecordDto& record, bool event_is_all_day) {
  const auto outcome = play::check_session_outcome(record.outcome, record.extras, play::CheckMode::Lenient);
  if (!outcome) return std::nullopt;
  if (!calendar::is_civil_date(record.session_date)) return std::nullopt;
  // The form must suit the local event: an all-day event's occurrence is named by a plain date, a
  // timed one's by a local date and time. A record in the other form is rejected.
  if (event_is_all_day ? !calendar::is_civil_date(record.original_start) : !is_local_datetime(record.original_start))
    return std::nullopt;
  std::vector<calendar::AbsenceDto> absences;
  // This check has no lenient mode and throws. Catching it here loses one record instead of
  // stopping the whole feed.
  try {
    absences = play::check_absences(record.absences);
  } catch (const CommandError&) {
    return std::nullopt;
  }
  const play::SessionAttendance attendance =
      play::check_attendance(outcome->outcome, record.attendance, absences, play::CheckMode::Lenient);
  CheckedSharedRecord r;
  r.outcome = outcome->outcome;
  r.session_date = record.session_date;
  // Taken from the attendance result and not from the list checked above, because that check
  // returns the absences together with the attendance they belong to.
  r.absences = attendance.absences;
  r.attendance = attendance.attendance;
  r.notes = play::check_session_notes(record.notes, play::CheckMode::Lenient);
  r.makeup_of = play::check_makeup_of(outcome->extras, record.makeup_of, play::CheckMode::Lenient);
  r.extras = outcome->extras;
  r.recorded_by_name = std::string(first_scalars(record.recorded_by_name, kMaxNameChars));
  return r;
}

void apply_shared_feed(sqlite3* conn, std::string_view subscription_id, const CalendarFeedDto& feed,
                       std::int64_t revision, const Clock& clock) {
  imports::load_subscription(conn, subscription_id);
  const std::string name(first_scalars(trim_white_space(feed.name), kMaxNameChars));
  // A name that is empty after trimming leaves the stored name alone, and the stored owner with
  // it, since both are set by this one statement.
  if (!name.empty()) {
    db::with_storage_errors([&] {
      db::Statement(conn, "UPDATE calendar_subscriptions SET name = ?2, share_owner = ?3 WHERE id = ?1")
          .bind(1, subscription_id)
          .bind(2, name)
          .bind(3, std::string(first_scalars(feed.owner_name, kMaxNameChars)))
          .run();
    });
  }
  // Must come before the records: they are matched to local events by import and uid, so an event
  // new in this feed has to exist first.
  imports::apply_subscription_items(conn, subscription_id, feed.items, clock);
  // Loaded after the items are applied, so that import_id is the one in force now. Without an
  // import there are no events to hang records on, and the record step is skipped.
  const imports::SubscriptionDto sub = imports::load_subscription(conn, subscription_id);
  if (sub.import_id) {
    db::with_storage_errors([&] {
      db::Transaction tx(conn);
      db::SpaceWriteContext ctx = db::authorize_space_write(conn, sub.workspace_id);
      ctx.now = now_text(clock);
      std::set<std::pair<std::string, std::string>> kept;
      for (const SharedRecordDto& given : feed.records) {
        const auto event_id = local_event_of(conn, *sub.import_id, given.event_uid);
        // A record whose event is not in the local import is skipped without failing the rest.
        if (!event_id) continue;
        const calendar::EventDto event = calendar::load_event(conn, sub.workspace_id, *event_id);
        const auto checked = check_shared_record(given, event.is_all_day);
        if (!checked) continue;
        // Noted only after the check has passed, and before write_record, which may return early
        // for an unchanged record. A record that fails the check is not noted, so an older stored
        // copy of it is removed below.
        kept.emplace(*event_id, given.original_start);
        write_record(conn, ctx, sub.workspace_id, *event_id, given, *checked);
      }
      // The rows are gathered first and deleted afterwards, so that the query is finished before
      // its table is changed.
      std::vector<calendar::SessionRecordDto> present;
      {
        db::Statement st(conn, std::string("SELECT ") + std::string(calendar::kSessionRecordColumns) +
                                   " FROM session_records WHERE event_id IN (SELECT id FROM events WHERE import_id = "
                                   "?1)");
        st.bind(1, *sub.import_id);
        while (st.step()) present.push_back(calendar::map_session_record_row(st));
      }
      for (const auto& r : present) {
        // With records A, B and C stored and only A and B accepted from the feed, C is deleted.
        // The pair of event and original start is compared, so a different occurrence of the same
        // event is judged separately.
        if (!kept.contains({r.event_id, r.original_start}))
          calendar::delete_session_record(conn, ctx, sub.workspace_id, r);
      }
      tx.commit();
    });
  }
  // Written last on purpose: if an earlier step throws, the old revision stays in place and the
  // feed is not marked as applied.
  db::with_storage_errors([&] {
    db::Statement(conn, "UPDATE calendar_subscriptions SET share_revision = ?2 WHERE id = ?1")
        .bind(1, subscription_id)
        .bind(2, revision)
        .run();
  });
}

CalendarFeedDto open_shared_feed(SyncEngine& engine, std::string_view share_id, const std::string& sealed64,
                                 const std::string& delivered64) {
  const sync::Bytes delivered = sync::decode_base64(delivered64);
  sync::Bytes key_bytes;
  {
    // The account key is held only within this block; what leaves it is the calendar's own key.
    const auto account = sync::held_account_key(engine);
    if (!account) throw sync::account_key_needed();
    // Both this open and the one for the document are given a context built from the share id, so
    // each is opened as belonging to this share.
    auto opened = sync::open_delivery(*account, delivered, calendar_key_context(share_id));
    if (!opened) throw storage_error("Não deu para abrir a chave do calendário compartilhado.");
    key_bytes = std::move(*opened.value);
  }
  // The copy below takes its length from the source and the target holds exactly 32 bytes, so any
  // other size must be refused first. The bytes are wiped on this path too.
  if (key_bytes.size() != 32) {
    sync::wipe(key_bytes);
    throw storage_error("Chave do calendário em formato inesperado.");
  }
  sync::Key32 key{};
  std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
  sync::wipe(key_bytes);
  const sync::Bytes sealed = sync::decode_base64(sealed64);
  auto text = sync::open_payload(key, sealed, shared_calendar_context(share_id));
  // Wiped before the result is looked at, so the key is cleared whether or not the document
  // opened.
  sync::wipe(key);
  if (!text) throw storage_error("Não deu para abrir o calendário compartilhado.");
  CalendarFeedDto feed;
  try {
    feed = read_calendar_feed(sync::as_text(*text.value));
  } catch (const json::DecodeError&) {
    throw storage_error("Calendário compartilhado em formato inesperado.");
  }
  // The version must match exactly. Reading checks only that it is a number, so this is where an
  // unsuitable feed is stopped, before anything is written.
  if (feed.version != kCalendarFeedVersion) {
    throw storage_error("Este calendário veio de uma versão mais nova do Norvo: atualize para receber.");
  }
  return feed;
}

// Returns true only after a feed has been applied. False means there was nothing to apply: the
// server reported no change, or the reply lacked the sealed document or its key. Refusals and
// documents that cannot be opened are thrown instead.
bool pull_shared_calendar_feed(SyncEngine& engine, db::DbState& db, const std::string& subscription_id,
                               const std::string& share_id, std::int64_t known_revision, const Clock& clock) {
  if (!engine.account_client()) throw account::not_signed_in();
  const account::ServerReply reply = engine.account_client()->authorized_request(
      "GET", "/sync/calendar-shares/" + account::path_segment(share_id) + "/feed?known=" +
                 std::to_string(known_revision));
  if (reply.status < 200 || reply.status > 299) {
    throw server_error_message(reply.body, "Falha ao buscar o calendário compartilhado.");
  }
  const json::Value& body = reply.body;
  if (!body.is_object()) return false;
  const auto unchanged = body.find("unchanged");
  // Only a real JSON true counts; a missing key or another type goes on to look for the document.
  if (unchanged != body.end() && unchanged->is_boolean() && unchanged->get<bool>()) return false;
  const auto sealed = body.find("sealed");
  const auto delivered = body.find("deliveredKey");
  if (sealed == body.end() || !sealed->is_string() || delivered == body.end() || !delivered->is_string()) return false;
  // A missing or non-integer revision is stored as 0, the same value set_received_calendar_color
  // writes to forget the last applied one.
  std::int64_t revision = 0;
  const auto r = body.find("revision");
  if (r != body.end() && r->is_number_integer()) revision = r->get<std::int64_t>();
  // The feed is fully opened and decoded before the connection is taken, so a damaged document
  // fails without touching the database.
  const CalendarFeedDto feed =
      open_shared_feed(engine, share_id, sealed->get<std::string>(), delivered->get<std::string>());
  db.with_conn([&](sqlite3* conn) { apply_shared_feed(conn, subscription_id, feed, revision, clock); });
  return true;
}

}  // namespace norvo::sharing
