// The import screen's file and link commands: choosing a calendar file,
// finding and reading the newest one in Downloads, fetching a pasted link,
// and saving an exported calendar as .ics. Each runs as one job on the
// worker pool; none takes the database lock.
//
// The holiday commands: settings, the yearly list and the cities hold the
// database lock for their whole job; the refresh takes it only for its
// reads and writes, never while a catalog file downloads.
#include <memory>
#include <string>
#include <vector>

#include "dispatch/commands.h"
#include "core/errors.h"
#include "core/json.h"
#include "imports/calendar_files.h"
#include "imports/calendar_links.h"
#include "imports/google_calendar.h"
#include "imports/holiday_commands.h"
#include "imports/holiday_list.h"
#include "imports/holiday_refresh.h"
#include "imports/holiday_settings.h"
#include "imports/municipal_cities.h"
#include "store/mod.h"
#include "platform/shell_services.h"

namespace norvo {

namespace {

// The words of a job that ended without an answer of its own.
FailureFn answer_with(std::string message) {
  return [message = std::move(message)](const std::string&) -> void { throw storage_error(message); };
}

std::filesystem::path downloads() { return imports::downloads_folder(*platform_services().paths); }

}  // namespace

void register_holiday_commands(CommandRegistry& r, const CommandEnv& env,
                               std::shared_ptr<const imports::HolidaySite> site) {
  const Clock* clock = env.clock;

  r.async("holidays_get_settings", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([](sqlite3* conn) { return json::write(imports::load_holiday_settings(conn).to_json()); });
    };
  });

  r.async("holidays_set_settings", [clock](const Call& c) -> Body {
    auto settings = c.arg<imports::HolidaySettingsDto>("settings");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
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

  r.async("holidays_refresh", [clock, site](const Call& c) -> Body {
    auto years = c.arg<std::vector<std::int32_t>>("years");
    auto state = c.state<db::DbState>("state");
    return [=] { return json::write(imports::refresh_holidays(*state, *site, years, *clock).to_json()); };
  });

  r.async("holidays_search_cities", [](const Call& c) -> Body {
    auto query = c.arg<std::string>("query");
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

void register_imports_commands(CommandRegistry& r, const CommandEnv& env) {
  register_holiday_commands(r, env, std::make_shared<const imports::HolidaySite>());

  r.async(
      "calendar_import_pick_file",
      [](const Call& c) -> Body {
        std::string window(c.window());
        return [window] {
          auto source = imports::pick_calendar_file(platform_services().dialogs, window);
          return source ? json::write(source->to_json()) : std::string("null");
        };
      },
      answer_with("Não foi possível ler o arquivo."));

  r.async(
      "calendar_import_find_download",
      [](const Call& c) -> Body {
        auto since = c.arg<std::int64_t>("sinceMs");
        return [since] {
          const auto folder = downloads();
          auto found = imports::find_recent_download(folder, since);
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
          return json::write(imports::read_download(folder, name).to_json());
        };
      },
      answer_with("Não foi possível ler o arquivo."));

  r.async(
      "calendar_import_fetch_link",
      [](const Call& c) -> Body {
        auto url = c.arg<std::string>("url");
        return [url] {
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
          auto saved = imports::save_exported_calendar(services.dialogs, window, documents.path,
                                                       suggested, text);
          return saved ? json::write(json::Value(saved->string())) : std::string("null");
        };
      },
      answer_with("Não foi possível salvar o arquivo."));

  // The sign-in waits on the browser for up to five minutes and the reads
  // go to the service; no database lock is taken.
  r.async(
      "google_calendar_fetch",
      [](const Call&) -> Body {
        return [] { return json::write(list_json(imports::google_calendar_fetch())); };
      },
      answer_with("Falha interna ao conectar com o Google."));
}

}  // namespace norvo
