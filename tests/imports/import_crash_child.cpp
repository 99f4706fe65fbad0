// Helper process of the import crash tests: writes in a loop and prints a
// number after each answered write, one per line, until killed.
//   norvo_import_crash_child <db file> <backups> <space> <calendar> import
//     imports 40 new events (each with a moved occurrence) per round as
//     "r<round>.ics"; prints the round.
//   ... refresh <subscription>
//     refreshes the subscription's 40 events titled "t<round>"; prints it.
//   ... override <event>
//     moves one occurrence of the series, titled "o<round>"; prints it.
// Each run goes on from the rounds the database already holds.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calendar/event_overrides.h"
#include "calendar/event_rows.h"
#include "imports/calendar_imports.h"
#include "imports/subscription_refresh.h"
#include "store/mod.h"

namespace {

using namespace norvo;

calendar::EventFieldsDto day_fields(const std::string& title, int day) {
  calendar::EventFieldsDto f;
  f.title = title;
  f.rrule = "FREQ=DAILY;COUNT=3";
  f.timing.is_all_day = true;
  f.timing.timezone_id = "America/Sao_Paulo";
  f.timing.start_date = "2026-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
  f.timing.end_date = f.timing.start_date;
  return f;
}

std::vector<imports::ImportItemDto> items(const std::string& uid_prefix, const std::string& title) {
  std::vector<imports::ImportItemDto> out;
  for (int i = 0; i < 40; ++i) {
    imports::ImportItemDto item;
    item.external_uid = uid_prefix + std::to_string(i);
    item.fields = day_fields(title, 1 + i % 20);
    calendar::SetEventOverridePayloadDto moved;
    moved.original_start = *item.fields.timing.start_date;
    moved.override_type = "CANCELLED";
    item.overrides.push_back(moved);
    out.push_back(std::move(item));
  }
  return out;
}

std::int64_t first_number(sqlite3* conn, const char* sql) {
  db::Statement st(conn, sql);
  return st.step() && !st.is_null(0) ? st.int64(0) : 0;
}

bool say(std::int64_t n) {
  const std::string line = std::to_string(n) + "\n";
  return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  try {
    db::Connection conn = db::open_database(argv[1]);
    const std::string backups = argv[2], space = argv[3], calendar_id = argv[4], mode = argv[5];
    if (mode == "import") {
      for (std::int64_t round = first_number(conn.get(), "SELECT COUNT(*) FROM event_imports") + 1;; ++round) {
        imports::ImportEventsPayloadDto payload;
        payload.source_name = "r" + std::to_string(round) + ".ics";
        payload.items = items("r" + std::to_string(round) + "-", "Importado");
        imports::import_calendar_events(conn.get(), backups, space, calendar_id, payload);
        if (!say(round)) return 3;
      }
    }
    if (mode == "refresh" && argc == 7) {
      const std::string subscription = argv[6];
      for (std::int64_t round =
               first_number(conn.get(), "SELECT MAX(CAST(SUBSTR(title, 2) AS INTEGER)) FROM events WHERE "
                                        "import_id = (SELECT import_id FROM calendar_subscriptions)") + 1;
           ; ++round) {
        imports::apply_subscription_items(conn.get(), subscription, items("s", "t" + std::to_string(round)));
        if (!say(round)) return 3;
      }
    }
    if (mode == "override" && argc == 7) {
      const std::string event = argv[6];
      for (std::int64_t round =
               first_number(conn.get(), "SELECT CAST(SUBSTR(title, 2) AS INTEGER) FROM event_overrides") + 1;
           ; ++round) {
        calendar::SetEventOverridePayloadDto moved;
        moved.original_start = "2026-03-02";
        moved.override_type = "MODIFIED";
        moved.title = "o" + std::to_string(round);
        calendar::EventTimingDto timing;
        timing.is_all_day = true;
        timing.timezone_id = "America/Sao_Paulo";
        timing.start_date = "2026-03-03";
        timing.end_date = "2026-03-03";
        moved.timing = timing;
        calendar::set_event_override_command(conn.get(), space, event, moved);
        if (!say(round)) return 3;
      }
    }
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
