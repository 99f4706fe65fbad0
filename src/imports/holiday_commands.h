// The holiday commands: the settings, the yearly list, the refresh of both
// catalogs and the two city commands. register_imports_commands adds them
// with the site of this build; tests add them with a loopback fake's site.
#pragma once

#include <memory>

#include "dispatch/commands.h"
#include "imports/holiday_site.h"

namespace norvo {

void register_holiday_commands(CommandRegistry& registry, const CommandEnv& env,
                               std::shared_ptr<const imports::HolidaySite> site);

}  // namespace norvo
