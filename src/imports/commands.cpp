// The import screen's file and link commands: choosing a calendar file,
// finding and reading the newest one in Downloads, fetching a pasted link,
// and saving an exported calendar as .ics. Each runs as one job on the
// worker pool; none takes the database lock.
//
// The holiday commands: settings, the yearly list and the cities hold the
// database lock for their whole job; the refresh takes it only for its
// reads and writes, never while a catalog file downloads.
//
// Imports, their undo and the subscriptions: see
// register_calendar_import_commands.
#include <memory>
#include <string>
#include <vector>

#include "dispatch/commands.h"
#include "core/errors.h"
#include "core/json.h"
#include "imports/calendar_files.h"
#include "imports/calendar_imports.h"
#include "imports/calendar_links.h"
#include "imports/google_calendar.h"
#include "imports/holiday_commands.h"
#include "imports/holiday_list.h"
#include "imports/holiday_refresh.h"
#include "imports/holiday_settings.h"
#include "imports/municipal_cities.h"
#include "imports/subscription_jobs.h"
#include "imports/subscription_refresh.h"
#include "imports/subscriptions.h"
#include "store/mod.h"
#include "platform/shell_services.h"

namespace norvo {

namespace {

// The words of a job that ended without an answer of its own.
FailureFn answer_with(std::string message) {
  // The returned function throws instead of returning, and ignores the text it is passed, so the
  // user sees the fixed message. The message is moved into the closure because it must outlive
  // this call.
  return [message = std::move(message)](const std::string&) -> void { throw storage_error(message); };
}

// The path is looked up at each call, so the commands that use it do not keep a folder from an
// earlier run.
std::filesystem::path downloads() { return imports::downloads_folder(*platform_services().paths); }

}  // namespace

// Each handler has two parts: the outer lambda reads the arguments and the database state out of
// the call, and the body it returns does the work and answers with JSON text. The body runs after
// the handler has returned, so it must capture copies and never the call itself.
void register_holiday_commands(CommandRegistry& r, const CommandEnv& env,
                               std::shared_ptr<const imports::HolidaySite> site) {
  // The pointer is copied out because the handlers outlive this function's use of env. They do not
  // own the clock, so it must live as long as they can run.
  const Clock* clock = env.clock;

  r.async("holidays_get_settings", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [=] {
      // The JSON is written inside the callback, while the connection is still held, and with_conn
      // passes the text back as the job's answer.
      return state->with_conn([](sqlite3* conn) { return json::write(imports::load_holiday_settings(conn).to_json()); });
    };
  });

  r.async("holidays_set_settings", [clock](const Call& c) -> Body {
    auto settings = c.arg<imports::HolidaySettingsDto>("settings");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // Capturing by reference is enough here: the callback gives its result back through
      // with_conn, so it has finished before the body's own copies go away.
      return state->with_conn([&](sqlite3* conn) {
        // The answer is built from what the save returns, not from the argument, so the screen
        // receives the settings as the save reports them.
        return json::write(imports::save_holiday_settings(conn, settings, *clock).to_json());
      });
    };
  });

  r.async("holidays_list", [](const Call& c) -> Body {
    auto years = c.arg<std::vector<std::int32_t>>("years");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) { return json::write(list_json(imports::list_holidays(conn, years))); });
    };
  });

  // The handler holds a shared pointer to the site, which keeps it alive after the registering
  // function has returned.
  r.async("holidays_refresh", [clock, site](const Call& c) -> Body {
    auto years = c.arg<std::vector<std::int32_t>>("years");
    auto state = c.state<db::DbState>("state");
    // The state itself is passed, not a connection, so that the refresh can choose when to lock.
    // Wrapping this call in with_conn would hold the database through the downloads.
    return [=] { return json::write(imports::refresh_holidays(*state, *site, years, *clock).to_json()); };
  });

  r.async("holidays_search_cities", [](const Call& c) -> Body {
    auto query = c.arg<std::string>("query");
    // The state filter is optional; it reaches the search as an empty optional when the caller
    // gives none.
    auto uf = c.arg<std::optional<std::string>>("uf");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn(
          [&](sqlite3* conn) { return json::write(list_json(imports::search_cities(conn, query, uf))); });
    };
  });

  r.async("holidays_chosen_cities", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([](sqlite3* conn) { return json::write(list_json(imports::chosen_cities(conn))); });
    };
  });
}

// Imports and their undo hold the database lock for their whole job; the
// subscription commands that use the keyring or the network take it per
// step, never while either is in use.
void register_calendar_import_commands(CommandRegistry& r, const CommandEnv& env) {
  // As with the holiday commands, the handlers keep this bare pointer and need the clock to
  // outlive them.
  const Clock* clock = env.clock;

  r.async("db_import_calendar_events", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto calendar_id = c.arg<std::string>("calendarId");
    auto payload = c.arg<imports::ImportEventsPayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // One callback covers the whole import, so no other user of the locked connection can come
      // between its steps. The backups folder comes from the same state object that owns the
      // connection.
      return state->with_conn([&](sqlite3* conn) {
        return json::write(
            imports::import_calendar_events(conn, state->backups_dir(), space, calendar_id, payload, *clock)
                .to_json());
      });
    };
  });

  r.async("db_list_calendar_imports", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto calendar_id = c.arg<std::string>("calendarId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return json::write(list_json(imports::list_calendar_imports(conn, space, calendar_id)));
      });
    };
  });

  r.async("db_calendar_import_existing", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto calendar_id = c.arg<std::string>("calendarId");
    auto uids = c.arg<std::vector<std::string>>("uids");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        // The result is wrapped in a JSON value directly, as it has no to_json of its own in this
        // call.
        return json::write(json::Value(imports::calendar_import_existing(conn, space, calendar_id, uids)));
      });
    };
  });

  r.async("db_remove_calendar_import", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto import_id = c.arg<std::string>("importId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // The import is identified together with its workspace, so both have to come from the same
      // screen state.
      return state->with_conn([&](sqlite3* conn) {
        return json::write(json::Value(imports::remove_calendar_import(conn, space, import_id, *clock)));
      });
    };
  });

  r.async("calendar_subscriptions", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([](sqlite3* conn) { return json::write(list_json(imports::list_subscriptions(conn))); });
    };
  });

  r.async("calendar_subscriptions_due", [clock](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [=] {
      // What counts as due is worked out from the injected clock, which lets a different clock
      // change the answer without touching the stored rows.
      return state->with_conn(
          [&](sqlite3* conn) { return json::write(list_json(imports::due_subscriptions(conn, *clock))); });
    };
  });

  r.async("calendar_subscribe", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto calendar_id = c.arg<std::string>("calendarId");
    auto url = c.arg<std::string>("url");
    auto name = c.arg<std::string>("name");
    auto color = c.arg<std::optional<std::string>>("color");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // This takes the state instead of a connection, because the work inside locks step by step;
      // the same holds for the fetch and unsubscribe commands below.
      return json::write(imports::subscribe_by_link(*state, space, calendar_id, url, name, color, *clock).to_json());
    };
  });

  // The last argument supplies the words for a job that ends without an answer of its own; the
  // commands registered without it leave that case to the registry.
  r.async(
      "calendar_subscription_fetch",
      [clock](const Call& c) -> Body {
        auto id = c.arg<std::string>("id");
        auto state = c.state<db::DbState>("state");
        return [=] { return json::write(imports::fetch_subscription(*state, id, *clock).to_json()); };
      },
      answer_with("Não foi possível baixar a agenda."));

  r.async("db_apply_subscription", [clock](const Call& c) -> Body {
    auto id = c.arg<std::string>("id");
    auto items = c.arg<std::vector<imports::ImportItemDto>>("items");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // The items were fetched and prepared before this command, so the lock covers just the
      // applying of them and no network wait.
      return state->with_conn([&](sqlite3* conn) {
        return json::write(imports::apply_subscription_items(conn, id, items, *clock).to_json());
      });
    };
  });

  r.async("calendar_subscription_failed", [clock](const Call& c) -> Body {
    auto id = c.arg<std::string>("id");
    auto message = c.arg<std::string>("message");
    auto state = c.state<db::DbState>("state");
    return [=] {
      state->with_conn([&](sqlite3* conn) {
        // The loaded value is not used, but the order matters: if the load throws, the line after
        // it does not run and no check is recorded for that id.
        imports::load_subscription(conn, id);
        imports::record_subscription_check(conn, id, message, *clock);
      });
      // There is nothing to report back, yet the answer must still be JSON text, hence the literal
      // null.
      return std::string("null");
    };
  });

  r.async("calendar_update_subscription", [](const Call& c) -> Body {
    auto id = c.arg<std::string>("id");
    auto name = c.arg<std::string>("name");
    auto color = c.arg<std::optional<std::string>>("color");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn(
          [&](sqlite3* conn) { return json::write(imports::rename_subscription(conn, id, name, color).to_json()); });
    };
  });

  r.async("calendar_unsubscribe", [clock](const Call& c) -> Body {
    auto id = c.arg<std::string>("id");
    auto remove_events = c.arg<bool>("removeEvents");
    auto state = c.state<db::DbState>("state");
    // The lock is left to the called function, and its plain result is wrapped as a JSON value.
    return [=] { return json::write(json::Value(imports::unsubscribe(*state, id, remove_events, *clock))); };
  });
}

// The entry point for the whole import area: it registers the two groups above, giving the holiday
// commands a default-built site, and then adds the file, link, export and Google commands itself.
// These last ones read no database state.
void register_imports_commands(CommandRegistry& r, const CommandEnv& env) {
  register_holiday_commands(r, env, std::make_shared<const imports::HolidaySite>());
  register_calendar_import_commands(r, env);

  r.async(
      "calendar_import_pick_file",
      [](const Call& c) -> Body {
        // An owned copy of the window's name is needed, since the body uses it after the call has
        // ended.
        std::string window(c.window());
        return [window] {
          auto source = imports::pick_calendar_file(platform_services().dialogs, window);
          // An empty result is not an error: it becomes a JSON null, which the caller must tell
          // apart from a source object.
          return source ? json::write(source->to_json()) : std::string("null");
        };
      },
      answer_with("Não foi possível ler o arquivo."));

  r.async(
      "calendar_import_find_download",
      [](const Call& c) -> Body {
        auto since = c.arg<std::int64_t>("sinceMs");
        // The folder is resolved inside the body, so a failure there is a failure of the job and
        // not of reading the arguments.
        return [since] {
          const auto folder = downloads();
          auto found = imports::find_recent_download(folder, since);
          // Finding no matching file also answers null instead of throwing.
          return found ? json::write(found->to_json()) : std::string("null");
        };
      },
      answer_with("Não foi possível olhar a pasta Downloads."));

  r.async(
      "calendar_import_read_download",
      [](const Call& c) -> Body {
        auto name = c.arg<std::string>("name");
        return [name] {
          const auto folder = downloads();
          // The name is looked up against the Downloads folder found now, not against a path
          // remembered from the search command.
          return json::write(imports::read_download(folder, name).to_json());
        };
      },
      answer_with("Não foi possível ler o arquivo."));

  r.async(
      "calendar_import_fetch_link",
      [](const Call& c) -> Body {
        auto url = c.arg<std::string>("url");
        return [url] {
          // The pasted text has to be normalised before the fetch, which sends its link unchanged:
          // this is the step that turns webcal into https. Both run in the job, so a refused link
          // is thrown from there.
          const std::string link = imports::normalize_calendar_link(url);
          return json::write(imports::calendar_link_fetch_blocking(link).to_json());
        };
      },
      answer_with("Não foi possível baixar a agenda."));

  r.async(
      "calendar_export_save",
      [](const Call& c) -> Body {
        auto suggested = c.arg<std::string>("suggestedName");
        auto text = c.arg<std::string>("text");
        std::string window(c.window());
        return [suggested, text, window] {
          const auto services = platform_services();
          const platform::FolderResult documents = services.paths->documents_dir();
          // The documents folder, the suggested name and the calendar text are all passed on
          // together; a saved file is answered with its path as a JSON string.
          auto saved = imports::save_exported_calendar(services.dialogs, window, documents.path,
                                                       suggested, text);
          // No saved path means nothing was written to report, so the answer is null.
          return saved ? json::write(json::Value(saved->string())) : std::string("null");
        };
      },
      answer_with("Não foi possível salvar o arquivo."));

  // The sign-in waits on the browser for up to five minutes and the reads
  // go to the service; no database lock is taken.
  r.async(
      "google_calendar_fetch",
      [](const Call&) -> Body {
        // No arguments are captured: the fetch runs with its default environment, and its list of
        // calendars is written as one JSON array.
        return [] { return json::write(list_json(imports::google_calendar_fetch())); };
      },
      answer_with("Falha interna ao conectar com o Google."));
}

}  // namespace norvo
