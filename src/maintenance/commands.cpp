// The commands of backups, exports, diagnostics and updates, each group
// registered from the file that holds it.
#include "dispatch/commands.h"
#include "maintenance/backup_commands.h"
#include "maintenance/diagnostic_commands.h"
#include "maintenance/export_commands.h"

namespace norvo {

void register_maintenance_commands(CommandRegistry& r, const CommandEnv& env) {
  register_backup_commands(r, env);
  register_export_commands(r, env);
  register_diagnostic_commands(r, env);
}

}  // namespace norvo
