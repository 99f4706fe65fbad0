// The calendar commands: each space's calendar and the calendar
// preferences; creating, changing, trashing and restoring events; listing
// and searching them; occurrence overrides, series splits, note links, and
// each person's reminders of them.
// Identifiers are checked by the operations before any database access; the
// job holds the database lock for the whole operation.
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar_preferences.h"
#include "calendar/calendars.h"
#include "calendar/event_listing.h"
#include "calendar/event_overrides.h"
#include "calendar/event_reminders.h"
#include "calendar/event_records.h"
#include "calendar/events.h"
#include "calendar/note_event_links.h"
#include "calendar/series_split.h"
#include "core/json.h"
#include "dispatch/commands.h"
#include "store/mod.h"
#include "store/sync_wake.h"

namespace norvo {

namespace {

// Reads an event's fields through read_event_fields, handed over as the reader for the argument.
calendar::EventFieldsDto fields_arg(const Call& c, std::string_view key) {
  return c.arg(key, [](const json::Value& v) { return calendar::read_event_fields(v); });
}

// Shared by the four commands that answer a list of events; with none found the answer is an empty
// JSON array.
std::string events_json(const std::vector<calendar::EventDto>& events) {
  json::Ordered list = json::Ordered::array();
  for (const calendar::EventDto& e : events) list.push_back(calendar::to_ordered(e));
  return json::write(list);
}

}  // namespace

// Each handler works in two stages. It first takes the arguments and the database state out of the
// call, so an argument that cannot be read fails before any job exists; it then returns a closure
// that does the work. The closure copies what it uses, because the handler's locals are gone by
// the time it runs. The inner lambdas may capture by reference, as with_conn needs their result
// before it can return.
void register_calendar_commands(CommandRegistry& r, const CommandEnv& env) {
  // The handlers copy this pointer and not the clock, so the clock has to outlive the registered
  // commands.
  const Clock* clock = env.clock;

  // Can write in spite of its name: the first call for a space without a calendar creates one. The
  // time zone given is used for that new calendar and does not change an existing one.
  r.async("db_get_workspace_calendar", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto zone = c.arg<std::string>("defaultTimezoneId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return calendar::to_json_text(calendar::get_or_create_workspace_calendar(conn, space, zone, *clock));
      });
    };
  });

  // Lists only spaces that already have a calendar; a new space shows up after
  // db_get_workspace_calendar has created its calendar.
  r.async("db_list_space_calendars", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([](sqlite3* conn) { return json::write(list_json(calendar::list_space_calendars(conn))); });
    };
  });

  // The answer holds the calendar with its current revision, which the page needs as
  // expectedSyncRevision for its next change. When nothing differed, that is still the old
  // revision.
  r.async("db_update_calendar", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto calendar_id = c.arg<std::string>("calendarId");
    auto payload = c.arg<calendar::UpdateCalendarPayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return calendar::to_json_text(calendar::update_calendar(conn, space, calendar_id, payload, *clock));
      });
    };
  });

  r.async("db_personal_space", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([](sqlite3* conn) {
        const std::optional<std::string> space = calendar::choose_personal_space(conn);
        // A user without any space gets the JSON word null, so the answer can be parsed either
        // way; an empty string would not be valid JSON.
        return space ? json::write(json::Value(*space)) : std::string("null");
      });
    };
  });

  r.async("calendar_get_preferences", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([](sqlite3* conn) { return json::write(db::read_calendar_preferences(conn).to_json()); });
    };
  });

  // Answers the record after merging and cleaning, which can differ from what the page sent, so
  // the page should go on with the answer.
  r.async("calendar_set_preferences", [clock](const Call& c) -> Body {
    auto prefs = c.arg<db::CalendarPreferencesDto>("preferences");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return json::write(calendar::set_calendar_preferences(conn, prefs, *clock).to_json());
      });
    };
  });

  // The fields are read into an EventFieldsDto before the job starts, so a malformed record is
  // refused without the database being touched.
  r.async("db_create_event", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto calendar_id = c.arg<std::string>("calendarId");
    auto fields = fields_arg(c, "fields");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return calendar::to_json_text(calendar::create_event(conn, space, calendar_id, fields, *clock));
      });
    };
  });

  // Answers through the result's own to_json, unlike creating, trashing and restoring, which go
  // through to_json_text.
  r.async("db_update_event", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
    auto payload = c.arg<calendar::UpdateEventPayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return json::write(calendar::update_event(conn, space, event, payload, *clock).to_json());
      });
    };
  });

  // Registers two commands with one body: true gives db_trash_event and false gives
  // db_restore_event. The flag is captured by value, so each command keeps its own after the loop
  // has ended, and set_event_trashed receives it as the state wanted.
  for (const bool trashed : {true, false}) {
    r.async(trashed ? "db_trash_event" : "db_restore_event", [clock, trashed](const Call& c) -> Body {
      auto space = c.arg<std::string>("workspaceId");
      auto event = c.arg<std::string>("eventId");
      auto state = c.state<db::DbState>("state");
      return [=] {
        return state->with_conn([&](sqlite3* conn) {
          return calendar::to_json_text(calendar::set_event_trashed(conn, space, event, trashed, *clock));
        });
      };
    });
  }

  // Only reads, so unlike the two commands that set reminders it does not wake the sync loop.
  r.async("db_get_event_reminders", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return json::write(json::Value(calendar::get_event_reminders(conn, space, event)));
      });
    };
  });

  // Reminders travel with the account: after every successful change, even
  // one that found nothing to change, the sync loop exchanges them at once.
  r.async("db_set_event_reminders", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
    // The whole list of minutes is passed on in one call, whereas db_set_reminder_devices works on
    // a single minutes value.
    auto minutes = c.arg<std::vector<std::int32_t>>("minutes");
    auto state = c.state<db::DbState>("state");
    // The hook is made here because it needs the call, which the returned closure does not keep;
    // the closure holds only the callable and runs it later.
    auto account_data_changed = sync_wake_hooks().account_data_changed(c);
    return [=] {
      const std::string answer = state->with_conn([&](sqlite3* conn) {
        return json::write(json::Value(calendar::set_event_reminders(conn, space, event, minutes, *clock)));
      });
      // Comes after with_conn has returned, so the change is finished before the loop is told. A
      // failed change throws past this line and wakes nothing, which is why the answer is kept in
      // a variable first.
      account_data_changed();
      return answer;
    };
  });

  r.async("db_set_reminder_devices", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
    // One number, not a list: with the space and the event it tells which reminder the device list
    // belongs to.
    auto minutes = c.arg<std::int32_t>("minutes");
    auto devices = c.arg<std::vector<std::string>>("offDevices");
    auto state = c.state<db::DbState>("state");
    // Made while the call is at hand and run after the change, as in db_set_event_reminders.
    auto account_data_changed = sync_wake_hooks().account_data_changed(c);
    return [=] {
      const std::string answer = state->with_conn([&](sqlite3* conn) {
        return json::write(list_json(calendar::set_reminder_devices(conn, space, event, minutes, devices, *clock)));
      });
      account_data_changed();
      return answer;
    };
  });

  // The reading side of db_set_reminder_devices. It takes no minutes, so the answer is for the
  // event as a whole.
  r.async("db_get_event_reminder_devices", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return json::write(calendar::get_event_reminder_devices(conn, space, event).to_json());
      });
    };
  });

  // Takes no space and no event, so the selection is left entirely to list_reminder_targets.
  r.async("db_list_reminder_targets", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([](sqlite3* conn) { return json::write(list_json(calendar::list_reminder_targets(conn))); });
    };
  });

  // Both bounds are passed on as the texts received; nothing here checks their form or their
  // order, which is left to list_events_in_range.
  r.async("db_list_events", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto calendar_id = c.arg<std::string>("calendarId");
    auto from = c.arg<std::string>("from");
    auto to = c.arg<std::string>("to");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return events_json(calendar::list_events_in_range(conn, space, calendar_id, from, to));
      });
    };
  });

  // The same arguments as db_list_events without the range, so the size of the answer is not
  // bounded by dates.
  r.async("db_list_all_events", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto calendar_id = c.arg<std::string>("calendarId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn(
          [&](sqlite3* conn) { return events_json(calendar::list_calendar_events(conn, space, calendar_id)); });
    };
  });

  r.async("db_list_trashed_events", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto calendar_id = c.arg<std::string>("calendarId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn(
          [&](sqlite3* conn) { return events_json(calendar::list_trashed_events(conn, space, calendar_id)); });
    };
  });

  // Takes a space but no calendar id, unlike the three listings above.
  r.async("db_search_events", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto query = c.arg<std::string>("query");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) { return events_json(calendar::search_events(conn, space, query)); });
    };
  });

  // The payload is read by a function named for this command, so its form is checked before the
  // job starts, as with the event fields.
  r.async("db_set_event_override", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
    auto payload =
        c.arg("payload", [](const json::Value& v) { return calendar::read_set_event_override_payload(v); });
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return calendar::to_json_text(calendar::set_event_override_command(conn, space, event, payload, *clock));
      });
    };
  });

  r.async("db_delete_event_override", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
    // The key of the occurrence whose override goes, passed on as text in the form the page uses
    // for occurrences.
    auto original_start = c.arg<std::string>("originalStart");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return calendar::to_json_text(calendar::delete_event_override(conn, space, event, original_start, *clock));
      });
    };
  });

  // Answers through the result's own to_json, as db_update_event does, and not as a single event
  // record.
  r.async("db_split_event_series", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
    auto payload = c.arg<calendar::SplitEventSeriesPayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return json::write(calendar::split_event_series(conn, space, event, payload, *clock).to_json());
      });
    };
  });

  // One body for both directions, as with trashing: true links and false unlinks. Unlinking needs
  // the relation type as well, since the relation is part of what names the link and not only a
  // detail of it.
  for (const bool link : {true, false}) {
    r.async(link ? "db_link_note_event" : "db_unlink_note_event", [clock, link](const Call& c) -> Body {
      auto space = c.arg<std::string>("workspaceId");
      auto event = c.arg<std::string>("eventId");
      auto note = c.arg<std::string>("noteId");
      auto relation = c.arg<std::string>("relationType");
      auto state = c.state<db::DbState>("state");
      return [=] {
        return state->with_conn([&](sqlite3* conn) {
          return calendar::to_json_text(
              calendar::set_note_event_link(conn, space, event, note, relation, link, *clock));
        });
      };
    });
  }

  // Looks at the links from the note's side: given a note, it answers the entries list_note_events
  // finds, while an event's own links travel in its synchronised state.
  r.async("db_list_note_events", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn(
          [&](sqlite3* conn) { return json::write(list_json(calendar::list_note_events(conn, space, note))); });
    };
  });
}

}  // namespace norvo
