// Helper process of the event crash test: changes one event over and over
// and prints each revision it got back, one per line, until killed.
//   norvo_event_save_child <db file> <space id> <event id>
// Revision r is titled "r<r>".
#include <unistd.h>

#include <cstdio>
#include <string>

#include "calendar/event_rows.h"
#include "calendar/events.h"
#include "store/mod.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  try {
    norvo::db::Connection conn = norvo::db::open_database(argv[1]);
    const std::string space = argv[2], event = argv[3];
    for (;;) {
      const auto current = norvo::calendar::load_event(conn.get(), space, event);
      norvo::calendar::UpdateEventPayloadDto payload;
      payload.expected_sync_revision = current.sync_revision;
      payload.fields.title = "r" + std::to_string(current.sync_revision + 1);
      payload.fields.timing.is_all_day = true;
      payload.fields.timing.timezone_id = "America/Sao_Paulo";
      payload.fields.timing.start_date = "2026-03-05";
      payload.fields.timing.end_date = "2026-03-05";
      const auto saved = norvo::calendar::update_event(conn.get(), space, event, payload);
      const std::string line = std::to_string(saved.event.sync_revision) + "\n";
      if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
