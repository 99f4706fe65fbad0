// The calendar commands: each space's calendar and the calendar
// preferences, creating, changing, trashing and restoring events, and each
// person's reminders of them.
// Identifiers are checked by the operations before any database access; the
// job holds the database lock for the whole operation.
#include <optional>
#include <string>

#include "calendar/calendar_preferences.h"
#include "calendar/calendars.h"
#include "calendar/event_reminders.h"
#include "calendar/event_records.h"
#include "calendar/events.h"
#include "core/json.h"
#include "dispatch/commands.h"
#include "store/mod.h"
#include "store/sync_engine.h"

namespace norvo {

namespace {

calendar::EventFieldsDto fields_arg(const Call& c, std::string_view key) {
  return c.arg(key, [](const json::Value& v) { return calendar::read_event_fields(v); });
}

}  // namespace

void register_calendar_commands(CommandRegistry& r, const CommandEnv& env) {
  const Clock* clock = env.clock;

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

  r.async("db_list_space_calendars", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([](sqlite3* conn) { return json::write(list_json(calendar::list_space_calendars(conn))); });
    };
  });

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

  r.async("calendar_set_preferences", [clock](const Call& c) -> Body {
    auto prefs = c.arg<db::CalendarPreferencesDto>("preferences");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return json::write(calendar::set_calendar_preferences(conn, prefs, *clock).to_json());
      });
    };
  });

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
    auto minutes = c.arg<std::vector<std::int32_t>>("minutes");
    auto state = c.state<db::DbState>("state");
    auto engine = c.state<SyncEngine>("syncEngine");
    return [=] {
      const std::string answer = state->with_conn([&](sqlite3* conn) {
        return json::write(json::Value(calendar::set_event_reminders(conn, space, event, minutes, *clock)));
      });
      engine->account_data_changed();
      return answer;
    };
  });

  r.async("db_set_reminder_devices", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
    auto minutes = c.arg<std::int32_t>("minutes");
    auto devices = c.arg<std::vector<std::string>>("offDevices");
    auto state = c.state<db::DbState>("state");
    auto engine = c.state<SyncEngine>("syncEngine");
    return [=] {
      const std::string answer = state->with_conn([&](sqlite3* conn) {
        return json::write(list_json(calendar::set_reminder_devices(conn, space, event, minutes, devices, *clock)));
      });
      engine->account_data_changed();
      return answer;
    };
  });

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

  r.async("db_list_reminder_targets", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([](sqlite3* conn) { return json::write(list_json(calendar::list_reminder_targets(conn))); });
    };
  });
}

}  // namespace norvo
