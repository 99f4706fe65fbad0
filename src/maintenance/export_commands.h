// The commands of the notes export and of the export of all the user's data.
#pragma once

#include "dispatch/commands.h"

namespace norvo {

void register_export_commands(CommandRegistry& registry, const CommandEnv& env);

}  // namespace norvo
