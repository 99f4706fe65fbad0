/*
 * Gives a recurring event a rule that has an end and, when the payload carries new fields, inserts
 * a second event in the same calendar. Identifiers and new fields are validated before the
 * transaction opens; whatever depends on the stored row is checked inside it, ahead of the first
 * write. The old row is then rewritten and its outbox change recorded before the new row is
 * inserted, and one commit covers it all.
 */
#include "calendar/series_split.h"

#include "calendar/calendars.h"
#include "calendar/event_rows.h"
#include "calendar/event_validation.h"
#include "calendar/recurrence_rule.h"
#include "core/errors.h"
#include "core/ids.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"

namespace norvo::calendar {

SplitEventSeriesPayloadDto SplitEventSeriesPayloadDto::from_json(const json::Value& value) {
  SplitEventSeriesPayloadDto p;
  json::Fields(value, "struct SplitEventSeriesPayloadDto")
      .required("expectedSyncRevision",
                [&](json::Node v) { p.expected_sync_revision = read_expected_sync_revision(v); })
      .required("splitAt", p.split_at)
      .required("previousRrule", p.previous_rrule)
      .optional("fields", [&](json::Node v) { p.fields = read_event_fields(v); })
      .read();
  return p;
}

json::Ordered SplitEventSeriesResultDto::to_json() const {
  json::Ordered o;
  o["previous"] = to_ordered(previous);
  o["created"] = created ? to_ordered(*created) : json::Ordered(nullptr);
  o["removedOverrides"] = removed_overrides;
  return o;
}

// Compares whole keys, case-sensitively: in "FREQ=DAILY;COUNT=5" the second part gives COUNT, so
// the answer is true. A part without '=' is its own key, because substr up to npos takes it whole.
// After the last part start becomes size + 1, which ends the loop.
bool rrule_has_end(std::string_view rule) {
  std::size_t start = 0;
  while (start <= rule.size()) {
    std::size_t end = rule.find(';', start);
    if (end == std::string_view::npos) end = rule.size();
    const std::string_view part = rule.substr(start, end - start);
    const std::string_view key = part.substr(0, part.find('='));
    if (key == "UNTIL" || key == "COUNT") return true;
    start = end + 1;
  }
  return false;
}

SplitEventSeriesResultDto split_event_series(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                                             const SplitEventSeriesPayloadDto& payload, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  std::optional<ValidatedEventFields> fields;
  if (payload.fields) fields = validate_event_fields(*payload.fields);
  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext ctx = authorize_event_change(conn, space_id, clock);
    const EventDto stored = load_event(conn, space_id, event_id);
    if (stored.is_trashed) throw validation_error("Restaure o evento da lixeira antes de editar.");
    check_expected_revision(stored.sync_revision, payload.expected_sync_revision, kEventRevisionLabel);
    if (!stored.rrule) throw validation_error("Só uma série pode ser dividida.");
    check_occurrence_start(payload.split_at, stored.is_all_day);
    // The comparison below is between texts, so it relies on both keys having the same form:
    // "2024-03-05" sorts after "2024-03-04", while an equal key is refused.
    const std::string& first = stored.is_all_day ? *stored.start_date : *stored.start_local;
    if (payload.split_at <= first)
      throw validation_error("A partir da primeira ocorrência, edite a série inteira.");
    const std::string rule = validate_rrule(payload.previous_rrule, stored.is_all_day);
    if (!rrule_has_end(rule))
      throw validation_error("A série antiga precisa terminar antes da ocorrência escolhida.");

    SplitEventSeriesResultDto result;
    result.removed_overrides = delete_event_override_row(conn, ctx, space_id, event_id, payload.split_at);
    const std::int64_t next = db::next_sync_revision(stored.sync_revision);
    // The row is rewritten from its own stored values with only the rule replaced, so the
    // payload's new fields never reach the old event.
    ValidatedEventFields values = event_row_values(stored);
    values.rrule = rule;
    update_event_row(conn, event_id, values, next, ctx.now);
    // Loaded again so that the answer and the outbox entry both describe the row as it was
    // written.
    result.previous = load_event(conn, space_id, event_id);
    db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::Event, event_id, db::OutboxOperation::Update,
                             stored.sync_revision, next, event_sync_state(result.previous));
    if (fields)
      result.created = insert_event_row(conn, ctx, space_id, stored.calendar_id, *fields, stored.id);
    tx.commit();
    return result;
  });
}

}  // namespace norvo::calendar
