// The event store fixture with short ways to make the events, overrides,
// calendars and notes that listings, overrides, splits and links work on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "calendar/event_overrides.h"
#include "calendar/event_records.h"
#include "calendar/event_store_fixture.h"
#include "core/ids.h"
#include "notes/note_records.h"
#include "notes/notes.h"

namespace norvo::test {

// The static helpers build argument structs and touch no database; the others work on the
// fixture's connection.
class OccurrenceStore : public EventStore {
 protected:
  // A timed event in UTC, so its wall-clock times are its UTC times.
  static calendar::EventFieldsDto timed_utc(std::string title, std::string_view start_utc, std::string_view end_utc,
                                            std::optional<std::string> rrule = std::nullopt) {
    calendar::EventFieldsDto f;
    f.title = std::move(title);
    f.timing = utc_timing(start_utc, end_utc);
    f.rrule = std::move(rrule);
    return f;
  }
  // A one-day event gives the same date twice, as in 2026-03-03 to 2026-03-03.
  static calendar::EventFieldsDto all_day(std::string title, std::string start_date, std::string end_date,
                                          std::optional<std::string> rrule = std::nullopt) {
    calendar::EventFieldsDto f;
    f.title = std::move(title);
    f.timing = date_timing(std::move(start_date), std::move(end_date));
    f.rrule = std::move(rrule);
    return f;
  }
  static calendar::EventTimingDto utc_timing(std::string_view start_utc, std::string_view end_utc) {
    calendar::EventTimingDto t;
    t.timezone_id = "UTC";
    t.start_utc = std::string(start_utc);
    t.end_utc = std::string(end_utc);
    // The first 19 characters drop the Z: 2026-03-02T19:00:00Z becomes 2026-03-02T19:00:00. That
    // is right as local time because the zone is UTC.
    t.start_local = std::string(start_utc.substr(0, 19));
    t.end_local = std::string(end_utc.substr(0, 19));
    return t;
  }
  static calendar::EventTimingDto date_timing(std::string start_date, std::string end_date) {
    calendar::EventTimingDto t;
    // Dates alone are filled in; the local and UTC times stay unset.
    t.is_all_day = true;
    t.timezone_id = "UTC";
    t.start_date = std::move(start_date);
    t.end_date = std::move(end_date);
    return t;
  }

  static calendar::SetEventOverridePayloadDto cancelled(std::string key) {
    calendar::SetEventOverridePayloadDto p;
    p.original_start = std::move(key);
    p.override_type = "CANCELLED";
    return p;
  }
  // The key stays the occurrence's original start, even though it moves; the new time goes in
  // timing alone.
  static calendar::SetEventOverridePayloadDto moved(std::string key, calendar::EventTimingDto timing) {
    calendar::SetEventOverridePayloadDto p;
    p.original_start = std::move(key);
    p.override_type = "MODIFIED";
    p.timing = std::move(timing);
    return p;
  }
  calendar::EventOverrideDto set_override(const calendar::EventDto& e, const calendar::SetEventOverridePayloadDto& p) {
    return calendar::set_event_override_command(conn, space, e.id, p, clock);
  }

  // A second calendar of the space, trashed or not.
  std::string add_calendar(bool trashed) {
    const std::string id = new_uuid_v4().to_string();
    // Inserted straight into the table, without a calendar command. trashed_at is kept in step
    // with is_trashed: a fixed time when trashed, NULL when not.
    db::Statement(conn,
                  "INSERT INTO calendars (id, scope, workspace_id, owner_id, name, timezone_id, is_trashed, "
                  "trashed_at, created_at, updated_at) VALUES (?1, 'WORKSPACE', ?2, ?3, 'Outro', 'UTC', ?4, ?5, "
                  "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')")
        .bind(1, id)
        .bind(2, space)
        .bind(3, ids.user_id)
        .bind(4, trashed ? 1 : 0)
        .bind(5, trashed ? std::optional<std::string>("2026-01-02T00:00:00.000Z") : std::nullopt)
        .run();
    return id;
  }

  std::string add_note(std::string title) {
    db::CreateNotePayloadDto p;
    p.title = std::move(title);
    return db::create_note_in_default_notebook(conn, space, p, clock).id;
  }

  // The failure road: every outbox row of the kind is refused from now on.
  void refuse_outbox(std::string_view entity_type, std::string_view operation = {}) {
    // The kind must match exactly, so EVENT does not cover EVENT_OVERRIDE. An empty operation
    // covers all of them. Both texts go into the SQL as they are and must hold no quote.
    std::string when = "NEW.entity_type = '" + std::string(entity_type) + "'";
    if (!operation.empty()) when += " AND NEW.operation = '" + std::string(operation) + "'";
    // RAISE(ABORT) undoes the refused insert but leaves an open transaction standing, so writes
    // made before it vanish only if the command rolls back. The trigger name is fixed, so a second
    // call on the same database fails.
    sql("CREATE TRIGGER refuse_outbox BEFORE INSERT ON sync_outbox WHEN " + when +
        " BEGIN SELECT RAISE(ABORT, 'outbox refused'); END");
  }
};

}  // namespace norvo::test
