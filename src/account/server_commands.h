// The account's computers, its deletion, reports and replies, notices,
// moderation and organizations, registered with the other account
// commands.
#pragma once

#include "dispatch/commands.h"

namespace norvo {

void register_account_server_commands(CommandRegistry& registry, const CommandEnv& env);

}  // namespace norvo
