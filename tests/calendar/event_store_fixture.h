// A bootstrapped space with its calendar, and event fields to create from.
#pragma once

#include <string>
#include <string_view>

#include "calendar/calendars.h"
#include "calendar/event_records.h"
#include "calendar/events.h"
#include "fixtures/space_fixture.h"

namespace norvo::test {

// SetUp has a fixed order: the space id is read from ids after boot(), and the calendar is then
// made inside that space. Making the calendar already writes an outbox record, so tests that want
// only their own records take last_sequence() first and pass it to outbox().
class EventStore : public SpaceDb {
 protected:
  void SetUp() override {
    SpaceDb::SetUp();
    boot();
    space = ids.workspace_id;
    calendar_id = calendar::get_or_create_workspace_calendar(conn, space, "America/Sao_Paulo", clock).id;
  }

  // São Paulo is three hours behind UTC here, so 20:00 to 23:00 local is 23:00Z to 02:00Z, and the
  // UTC end falls on the next day.
  static calendar::EventFieldsDto timed(std::string title = "Mesa de quinta") {
    calendar::EventFieldsDto f;
    f.title = std::move(title);
    f.timing.timezone_id = "America/Sao_Paulo";
    f.timing.start_local = "2026-03-05T20:00:00";
    f.timing.end_local = "2026-03-05T23:00:00";
    f.timing.start_utc = "2026-03-05T23:00:00Z";
    f.timing.end_utc = "2026-03-06T02:00:00Z";
    return f;
  }

  calendar::EventDto create(const calendar::EventFieldsDto& f = timed()) {
    return calendar::create_event(conn, space, calendar_id, f, clock);
  }

  // The outbox rows "TYPE OPERATION" in order, from `after` on.
  std::vector<std::string> outbox(std::int64_t after = 0) {
    db::Statement st(conn,
                     "SELECT entity_type || ' ' || operation FROM sync_outbox WHERE local_sequence > ?1 "
                     "ORDER BY local_sequence");
    st.bind(1, after);
    return db::collect_text_rows(st);
  }
  // COALESCE turns the NULL that MAX gives for an empty outbox into 0, which outbox() reads as
  // "from the start".
  std::int64_t last_sequence() { return count("SELECT COALESCE(MAX(local_sequence), 0) FROM sync_outbox"); }
  std::string last_payload() {
    return text("SELECT payload_json FROM sync_outbox ORDER BY local_sequence DESC LIMIT 1");
  }

  FakeClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  std::string space;
  std::string calendar_id;
};

}  // namespace norvo::test
