/*
 * Carries an event from creation through edits and the trash to its final deletion, all in SQLite.
 * The operations share one path: ids and input are checked before a transaction opens, then the
 * right to write is settled, the stored event is loaded, and only then are rows changed. Calls
 * that alter an existing event hand the outbox both the revision they loaded and the next one. A
 * request that would change nothing commits early and leaves the revision alone.
 */
#include "calendar/events.h"

#include "calendar/calendars.h"
#include "calendar/event_rows.h"
#include "calendar/event_validation.h"
#include "calendar/session_rows.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/time.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"

namespace norvo::calendar {

using db::Statement;

// The readers fill `p` by reference while `read()` runs, so `p` is complete only after that call.
// Both members are required; an edit always carries the revision its sender last saw.
UpdateEventPayloadDto UpdateEventPayloadDto::from_json(const json::Value& value) {
  UpdateEventPayloadDto p;
  json::Fields(value, "struct UpdateEventPayloadDto")
      .required("expectedSyncRevision", [&](json::Node v) { p.expected_sync_revision = read_expected_sync_revision(v); })
      .required("fields", [&](json::Node v) { p.fields = read_event_fields(v); })
      .read();
  return p;
}

json::Ordered UpdateEventResultDto::to_json() const {
  json::Ordered o;
  o["event"] = to_ordered(event);
  o["removedOverrides"] = removed_overrides;
  return o;
}

EventDto create_event(sqlite3* conn, std::string_view space_id, std::string_view calendar_id,
                      const EventFieldsDto& fields, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(calendar_id);
  // Validation runs before the transaction opens, so bad fields are refused without touching the
  // database.
  const ValidatedEventFields values = validate_event_fields(fields);
  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const std::string user = db::current_user_id(conn);
    const db::SpaceRole role = db::require_space_role(conn, user, space_id, db::AccessMode::Write);
    // Write access to the space is not enough here: a further rule of the space can keep its
    // members from adding events, and that case gets its own message.
    if (!db::role_may_add_events(conn, space_id, role))
      throw access_denied_error("Neste espaço, só quem administra adiciona eventos.");
    const db::SpaceWriteContext ctx{user, db::local_device_id(conn), now_text(clock)};
    // The loaded calendar is not used. The call is here to look the calendar up under this space
    // before the insert names it.
    load_space_calendar(conn, space_id, calendar_id);
    EventDto created = insert_event_row(conn, ctx, space_id, calendar_id, values, std::nullopt);
    tx.commit();
    return created;
  });
}

UpdateEventResultDto update_event(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                                  const UpdateEventPayloadDto& payload, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  const ValidatedEventFields values = validate_event_fields(payload.fields);
  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext ctx = authorize_event_change(conn, space_id, clock);
    EventDto stored = load_event(conn, space_id, event_id);
    if (stored.is_trashed) throw validation_error("Restaure o evento da lixeira antes de editar.");
    // The revision is compared before the values, so an edit based on an old revision does not
    // slip through the no-change path below.
    check_expected_revision(stored.sync_revision, payload.expected_sync_revision, kEventRevisionLabel);
    const ValidatedEventFields before = event_row_values(stored);
    // Saving the same values writes nothing: no new revision, no outbox record, no override
    // removed.
    if (before == values) {
      tx.commit();
      return UpdateEventResultDto{std::move(stored), 0};
    }
    // Overrides go only when the timing or the repetition rule changes. An edit that leaves both
    // alike keeps them and reports 0. The test needs `before`, the values as they stood ahead of
    // the update.
    std::int64_t removed = 0;
    if (!same_timing(before.timing, values.timing) || before.rrule != values.rrule)
      removed = delete_event_override_row(conn, ctx, space_id, event_id, std::nullopt);
    const std::int64_t next = db::next_sync_revision(stored.sync_revision);
    update_event_row(conn, event_id, values, next, ctx.now);
    // Read again after the update, so that the outbox state and the answer both show the row as
    // stored, with its new revision and time. `stored` still holds the old revision, which the
    // outbox record needs as its starting point.
    EventDto reloaded = load_event(conn, space_id, event_id);
    db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::Event, event_id, db::OutboxOperation::Update,
                             stored.sync_revision, next, event_sync_state(reloaded));
    tx.commit();
    return UpdateEventResultDto{std::move(reloaded), removed};
  });
}

// Trashes or restores, depending on `trashed`. Trashing sets the flag and the time together;
// restoring clears the flag and sets the time back to null, so the two columns agree.
EventDto set_event_trashed(sqlite3* conn, std::string_view space_id, std::string_view event_id, bool trashed,
                           const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext ctx = authorize_event_change(conn, space_id, clock);
    EventDto stored = load_event(conn, space_id, event_id);
    // Trashing twice keeps the first `trashed_at`, because the second call stops here.
    if (stored.is_trashed == trashed) {
      tx.commit();
      return stored;
    }
    const std::int64_t next = db::next_sync_revision(stored.sync_revision);
    // The row is matched by id alone; that it belongs to the space was settled by `load_event`
    // above, so the load must stay ahead of the update.
    Statement(conn,
              "UPDATE events SET is_trashed = ?1, trashed_at = ?2, sync_revision = ?3, updated_at = ?4 WHERE id = ?5")
        .bind(1, std::int64_t{trashed ? 1 : 0})
        .bind(2, trashed ? std::optional<std::string>(ctx.now) : std::nullopt)
        .bind(3, next)
        .bind(4, ctx.now)
        .bind(5, event_id)
        .run();
    EventDto reloaded = load_event(conn, space_id, event_id);
    // Moving to the trash counts as an ordinary update of the event, and only the way back has its
    // own operation. Delete is kept for `delete_event_forever`.
    db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::Event, event_id,
                             trashed ? db::OutboxOperation::Update : db::OutboxOperation::Restore,
                             stored.sync_revision, next, event_sync_state(reloaded));
    tx.commit();
    return reloaded;
  });
}

EventDto trash_event(sqlite3* conn, std::string_view space_id, std::string_view event_id, const Clock& clock) {
  return set_event_trashed(conn, space_id, event_id, true, clock);
}

void delete_event_forever(sqlite3* conn, std::string_view space_id, std::string_view event_id, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext ctx = authorize_event_change(conn, space_id, clock);
    const EventDto stored = load_event(conn, space_id, event_id);
    if (!stored.is_trashed) throw validation_error("Só eventos na lixeira podem ser apagados para sempre.");
    // Works from the records loaded with the event, before its row is deleted. Deleting the event
    // first would leave these calls working on records whose event is gone.
    for (const SessionRecordDto& record : stored.session_records) delete_session_record(conn, ctx, space_id, record);
    // The revision comes from the loaded copy, since there is no row left to read afterwards. An
    // empty object takes the place of the event's state.
    db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::Event, event_id, db::OutboxOperation::Delete,
                             stored.sync_revision, db::next_sync_revision(stored.sync_revision),
                             json::Value::object());
    Statement(conn, "DELETE FROM events WHERE id = ?1").bind(1, event_id).run();
    tx.commit();
  });
}

}  // namespace norvo::calendar
