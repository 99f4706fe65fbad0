// Registration of the diagnostic, feedback, error report and update commands.
#pragma once

#include "dispatch/commands.h"

namespace norvo {

void register_diagnostic_commands(CommandRegistry& r, const CommandEnv& env);

}  // namespace norvo
