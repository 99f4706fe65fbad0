// The backup and restore commands: saving a user backup, choosing one to
// restore (a summary and a one-use token) and restoring it. The two that
// show a dialog wait on the user on the outside pool and take the database
// lock only for their own step; the restore holds it from its safety copy
// to the reopen.
#include <memory>
#include <string>

#include "core/json.h"
#include "dispatch/commands.h"
#include "maintenance/backup_commands.h"
#include "maintenance/backup_inspection.h"
#include "maintenance/user_backup.h"
#include "maintenance/user_restore.h"
#include "store/mod.h"

namespace norvo {

void register_backup_commands(CommandRegistry& r, const CommandEnv& env) {
  const Clock* clock = env.clock;

  r.async("create_user_backup", [clock](const Call& c) -> Body {
    auto choose = c.arg<bool>("chooseLocation");
    auto db = c.state<db::DbState>("state");
    std::string window(c.window());
    return [=] {
      const auto dto = create_user_backup(*db, choose, window, clock->now_utc());
      return dto ? json::write(dto->to_json()) : std::string("null");
    };
  });

  r.async("choose_backup_to_restore", [](const Call& c) -> Body {
    auto db = c.state<db::DbState>("state");
    auto pending = c.state<PendingRestore>("pendingRestore");
    std::string window(c.window());
    return [=] {
      const auto dto = choose_backup_to_restore(*db, *pending, window);
      return dto ? json::write(dto->to_json()) : std::string("null");
    };
  });

  r.async("restore_user_backup", [clock](const Call& c) -> Body {
    auto token = c.arg<std::string>("token");
    auto db = c.state<db::DbState>("state");
    auto pending = c.state<PendingRestore>("pendingRestore");
    return [=] { return json::write(restore_user_backup(*db, *pending, token, clock->now_utc()).to_json()); };
  });
}

}  // namespace norvo
