// Links between the notes and the events of one space, under a relation
// type. A link has no revision of its own: it travels inside its event's
// state, so each change of one raises the event's revision.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "calendar/event_records.h"
#include "core/clock.h"
#include "core/json.h"

namespace norvo::calendar {

// One link seen from the note.
struct NoteEventDto {
  std::string relation_type;
  EventDto event;

  json::Ordered to_json() const;
};

// Links (`link` true) or unlinks the note and the event under the relation
// type and answers the event with its links after it. Linking what is
// linked, or unlinking what is not, writes nothing. Opens its own immediate
// transaction.
EventDto set_note_event_link(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                             std::string_view note_id, std::string_view relation_type, bool link,
                             const Clock& clock = system_clock());

// The note's links to events not in the trash, by event start, event id,
// then relation type. A note without links, or no note, gives none.
std::vector<NoteEventDto> list_note_events(sqlite3* conn, std::string_view space_id, std::string_view note_id);

}  // namespace norvo::calendar
