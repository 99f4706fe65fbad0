// The sharing area's commands, one registration per concern.
#include "dispatch/commands.h"

namespace norvo {

void register_calendar_share_commands(CommandRegistry& registry, const CommandEnv& env);

void register_sharing_commands(CommandRegistry& registry, const CommandEnv& env) {
  register_calendar_share_commands(registry, env);
}

}  // namespace norvo
