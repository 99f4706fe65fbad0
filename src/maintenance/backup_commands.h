// Registration of the backup and restore commands.
#pragma once

#include "dispatch/commands.h"

namespace norvo {

void register_backup_commands(CommandRegistry& r, const CommandEnv& env);

}  // namespace norvo
