// The page's commands of calendar shares; the ones that ask the server run
// on the pool for outside calls (their table rows say so).
#include "dispatch/commands.h"
#include "sharing/calendar_share_commands.h"
#include "sharing/calendar_share_round.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo {

// Binds the page's command names to the sharing functions. Each handler works in two steps: the
// outer part reads arguments and state from the Call, and the returned body, holding its own
// copies of them, does the work later. Nothing in a body may refer to the Call itself. The clock
// is captured as a plain pointer, so env.clock must outlive the registry's commands.
void register_calendar_share_commands(CommandRegistry& r, const CommandEnv& env) {
  // Without this the sync loop has no share round to run, and shares would move only through the
  // commands below.
  sharing::install_calendar_share_round();
  Clock* clock = env.clock;

  r.async("sync_share_calendar", [clock](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto target = c.arg<std::string>("target");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(sharing::sync_share_calendar(*engine, *db, workspace, target, *clock).to_json()); };
  });

  r.async("sync_calendar_shares", [clock](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(sharing::sync_calendar_shares(*engine, *db, *clock).to_json()); };
  });

  r.async("sync_stop_calendar_share", [clock](const Call& c) -> Body {
    auto share = c.arg<std::string>("shareId");
    auto remove_events = c.arg<bool>("removeEvents");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sharing::sync_stop_calendar_share(*engine, *db, share, remove_events, *clock);
      // The function returns nothing, so the body answers with the JSON text null.
      return std::string("null");
    };
  });

  r.async("sync_accept_calendar_share", [clock](const Call& c) -> Body {
    auto share = c.arg<std::string>("shareId");
    auto workspace = c.arg<std::string>("workspaceId");
    auto calendar = c.arg<std::string>("calendarId");
    // Optional: without a color the function gets nullopt and decides for itself.
    auto color = c.arg<std::optional<std::string>>("color");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      return json::write(
          sharing::sync_accept_calendar_share(*engine, *db, share, workspace, calendar, color, *clock).to_json());
    };
  });

  r.async("sync_decline_calendar_share", [](const Call& c) -> Body {
    auto share = c.arg<std::string>("shareId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sharing::sync_decline_calendar_share(*engine, share);
      return std::string("null");
    };
  });

  r.async("db_set_received_calendar_color", [](const Call& c) -> Body {
    auto subscription = c.arg<std::string>("subscriptionId");
    auto color = c.arg<std::optional<std::string>>("color");
    auto db = c.state<db::DbState>("db");
    // Purely local: it takes the database and no engine, and the connection is held while the
    // answer is written.
    return [=] {
      return db->with_conn([&](sqlite3* conn) {
        return json::write(sharing::set_received_calendar_color(conn, subscription, color).to_json());
      });
    };
  });
}

}  // namespace norvo
