// The maintenance commands: backups and restore, exports.
#include "dispatch/commands.h"
#include "maintenance/backup_commands.h"

namespace norvo {

void register_maintenance_commands(CommandRegistry& r, const CommandEnv& env) {
  register_backup_commands(r, env);
}

}  // namespace norvo
