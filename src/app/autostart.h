// Starting the program when the user signs in: the commands' answers and
// setup's refresh of the executable's path, on the platform's entry.
#pragma once

#include "platform/platform.h"

namespace norvo {

// Present: true; absent: false; a read failure is logged at AVISO, false.
bool autostart_enabled(platform::Autostart& entry);

// Writes the running executable's path, or removes the entry. Answers
// `enabled`; a failure throws the plain-text rejection (logged).
bool set_autostart(platform::Autostart& entry, bool enabled);

// Setup: an existing entry that names another path is rewritten with the
// running executable's. Never creates the entry.
void refresh_autostart_path(platform::Autostart& entry);

}  // namespace norvo
