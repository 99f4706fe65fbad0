/*
 * Keeps one row per changed occurrence of a series and queues an outbox record for each write.
 * Setting an override validates the payload against the event, looks up the row already there to
 * settle id and revision, upserts, then reads the row back and builds the outbox payload from what
 * was stored. Row and record belong in one transaction: set_event_override relies on its caller's,
 * while the command and the delete open their own. Both of those authorize first and load the
 * event next, since the later checks depend on it.
 */
#include "calendar/event_overrides.h"

#include <fmt/format.h>

#include "calendar/calendars.h"
#include "calendar/event_rows.h"
#include "calendar/event_validation.h"
#include "core/errors.h"
#include "core/ids.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"

namespace norvo::calendar {

using db::Statement;

namespace {

// Keeps an absent text as an explicit JSON null, so its key is still present in the payload; an
// empty string stays an empty string.
json::Value optional_value(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// The nine value columns of a row about to be written.
struct OverrideValues {
  // Timing columns: all six stay empty for a cancellation.
  std::optional<std::string> start_local, end_local, start_utc, end_utc, start_date, end_date;
  // An empty text here is written as NULL, also over a text that an earlier override of the same
  // occurrence had stored.
  std::optional<std::string> title, description, location;
};

// Turns the payload into the columns to write. A cancellation yields nine empty values, so
// cancelling an occurrence that was moved before also wipes its old times and texts. Any other
// type must bring a timing, even if only the texts change.
OverrideValues checked_values(const EventDto& event, const SetEventOverridePayloadDto& p, bool cancelled) {
  OverrideValues v;
  if (cancelled) {
    // Presence is what counts, not content: a cancellation with an empty string as title is
    // refused too, rather than having the title dropped.
    if (p.timing || p.title || p.description || p.location)
      throw validation_error("Cancelar uma ocorrência não leva horário nem textos novos.");
    return v;
  }
  if (!p.timing) throw validation_error("Informe o novo horário da ocorrência.");
  // Only the timing returned by the validation is stored; the payload's own is not read again.
  const EventTimingDto t = validate_event_timing(*p.timing);
  if (t.is_all_day != event.is_all_day)
    throw validation_error("A ocorrência mantém o tipo da série (dia inteiro ou com hora).");
  // The zone is checked with the timing but not kept: the series' applies.
  v.start_local = t.start_local;
  v.end_local = t.end_local;
  v.start_utc = t.start_utc;
  v.end_utc = t.end_utc;
  v.start_date = t.start_date;
  v.end_date = t.end_date;
  v.title = check_optional_text_field(p.title, kTitleLabel, kEventTitleMaxChars, true);
  v.description = check_optional_text_field(p.description, kDescriptionLabel, kEventDescriptionMaxChars, false);
  v.location = check_optional_text_field(p.location, kLocationLabel, kEventLocationMaxChars, false);
  return v;
}

}  // namespace

// Finds the row by event and occurrence key, or answers nothing. The upsert's conflict target is
// the same pair, so there is at most one row. The key is compared as given, with no conversion
// between forms.
std::optional<EventOverrideDto> load_event_override(sqlite3* conn, std::string_view event_id,
                                                    std::string_view original_start) {
  return db::with_storage_errors([&]() -> std::optional<EventOverrideDto> {
    // Built once, so the connection keeps it prepared.
    static const std::string kSql =
        fmt::format("SELECT {} FROM event_overrides WHERE event_id = ?1 AND original_start = ?2", kOverrideColumns);
    Statement st(conn, std::string_view(kSql));
    st.bind(1, event_id).bind(2, original_start);
    if (!st.step()) return std::nullopt;
    return map_event_override_row(st);
  });
}

EventOverrideDto set_event_override(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                                    const EventDto& event, const SetEventOverridePayloadDto& p) {
  if (!event.rrule) throw validation_error("Só ocorrências de uma série têm exceções; edite o evento.");
  if (event.is_trashed) throw validation_error("Restaure o evento da lixeira antes de editar.");
  // The form expected of the key depends on whether the series is all-day, so it is judged by the
  // event and not by the payload's timing.
  check_occurrence_start(p.original_start, event.is_all_day);
  const std::string type = check_enum_value(p.override_type, kOverrideTypes, "Tipo de exceção");
  // An absent source takes the default before the check, so the default has to be one of the
  // allowed values as well.
  const std::string source =
      check_enum_value(p.source.value_or(std::string(kDefaultOverrideSource)), kOverrideSources, "Origem da exceção");
  const OverrideValues v = checked_values(event, p, type == "CANCELLED");

  // The row already there decides everything that differs between creating and replacing. With
  // none, the id is new, base is empty, the revision is 1 and the outbox operation is Create; with
  // one, its id is kept, base is its revision and the operation is Update. The lookup must come
  // before the upsert, which overwrites the old revision.
  const std::optional<EventOverrideDto> existing = load_event_override(conn, event.id, p.original_start);
  const std::string id = existing ? existing->id : new_uuid_v4().to_string();
  const std::optional<std::int64_t> base =
      existing ? std::optional<std::int64_t>(existing->sync_revision) : std::nullopt;
  const std::int64_t revision = base ? db::next_sync_revision(*base) : 1;

  // Sixteen parameters fill seventeen columns: ?16, the write's time, serves as both creation and
  // update time. The conflict branch leaves id and creation time out of its SET list, so a
  // replaced row keeps them. A new value column must be added to the column list, the
  // placeholders, the SET list and the binds together.
  db::with_storage_errors([&] {
    // Built once, so the connection keeps it prepared.
    static const std::string kSql = fmt::format(
        "INSERT INTO event_overrides ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
        "?12, ?13, ?14, ?15, ?16, ?16) ON CONFLICT (event_id, original_start) DO UPDATE SET "
        "override_type = excluded.override_type, source = excluded.source, "
        "start_local = excluded.start_local, end_local = excluded.end_local, "
        "start_utc = excluded.start_utc, end_utc = excluded.end_utc, "
        "start_date = excluded.start_date, end_date = excluded.end_date, "
        "title = excluded.title, description = excluded.description, "
        "location = excluded.location, sync_revision = excluded.sync_revision, "
        "updated_at = excluded.updated_at",
        kOverrideColumns);
    Statement st(conn, std::string_view(kSql));
    st.bind(1, id)
        .bind(2, event.id)
        .bind(3, p.original_start)
        .bind(4, type)
        .bind(5, source)
        .bind(6, v.start_local)
        .bind(7, v.end_local)
        .bind(8, v.start_utc)
        .bind(9, v.end_utc)
        .bind(10, v.start_date)
        .bind(11, v.end_date)
        .bind(12, v.title)
        .bind(13, v.description)
        .bind(14, v.location)
        .bind(15, revision)
        .bind(16, ctx.now);
    st.run();
  });
  // Read back because a replaced row keeps its first creation time, which is not at hand here; the
  // answer and the outbox payload then both describe the row as stored.
  std::optional<EventOverrideDto> stored = load_event_override(conn, event.id, p.original_start);
  if (!stored) throw storage_error("Falha interna ao gravar a exceção.");
  db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::EventOverride, stored->id,
                           base ? db::OutboxOperation::Update : db::OutboxOperation::Create, base, revision,
                           event_override_sync_state(*stored));
  // Dereferencing the optional gives an lvalue, so without the move the whole record would be
  // copied.
  return std::move(*stored);
}

EventOverrideDto set_event_override_command(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                                            const SetEventOverridePayloadDto& payload, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext ctx = authorize_event_change(conn, space_id, clock);
    // Loaded inside the transaction, so the all-day, rule and trash checks judge the same state
    // the write applies to.
    const EventDto event = load_event(conn, space_id, event_id);
    EventOverrideDto stored = set_event_override(conn, ctx, space_id, event, payload);
    tx.commit();
    return stored;
  });
}

EventDto delete_event_override(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                               std::string_view original_start, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext ctx = authorize_event_change(conn, space_id, clock);
    const EventDto event = load_event(conn, space_id, event_id);
    // Has to follow the load, as the key's form depends on the event's all-day flag.
    check_occurrence_start(original_start, event.is_all_day);
    const std::optional<EventOverrideDto> existing = load_event_override(conn, event_id, original_start);
    if (!existing) throw not_found_error("Esta ocorrência não tem mudança para desfazer.");
    Statement(conn, "DELETE FROM event_overrides WHERE id = ?1").bind(1, existing->id).run();
    // The row is gone by now, so the payload carries just the pair that names the occurrence
    // instead of the full state.
    json::Value payload = json::Value::object();
    payload["eventId"] = std::string(event_id);
    payload["originalStart"] = std::string(original_start);
    // A deletion also takes a revision: the removed row's is the base and the next one goes on the
    // record, though no row is left to hold it.
    db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::EventOverride, existing->id,
                             db::OutboxOperation::Delete, existing->sync_revision,
                             db::next_sync_revision(existing->sync_revision), payload);
    // Reloaded after the delete and before the commit, so the answer no longer has the override
    // and still comes from this transaction.
    EventDto reloaded = load_event(conn, space_id, event_id);
    tx.commit();
    return reloaded;
  });
}

// Leaves out the override's id, revision and creation and update times; id and revision reach the
// outbox record as separate arguments. A value column missing here would be stored locally but
// absent from the record.
json::Value event_override_sync_state(const EventOverrideDto& o) {
  json::Value s = json::Value::object();
  s["eventId"] = o.event_id;
  s["originalStart"] = o.original_start;
  s["overrideType"] = o.override_type;
  s["source"] = o.source;
  s["startLocal"] = optional_value(o.start_local);
  s["endLocal"] = optional_value(o.end_local);
  s["startUtc"] = optional_value(o.start_utc);
  s["endUtc"] = optional_value(o.end_utc);
  s["startDate"] = optional_value(o.start_date);
  s["endDate"] = optional_value(o.end_date);
  s["title"] = optional_value(o.title);
  s["description"] = optional_value(o.description);
  s["location"] = optional_value(o.location);
  return s;
}

}  // namespace norvo::calendar
