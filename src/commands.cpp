/*
 * Fills one registry with the commands of nine areas by handing it, together with the shared
 * environment, to each area's own registration function in turn.
 */
#include "commands.h"

namespace norvo {

void register_all_commands(CommandRegistry& registry, const CommandEnv& env) {
  // One line per area: register_<area>_commands(registry, env);
  register_app_commands(registry, env);
  register_workspace_commands(registry, env);
  register_notebook_commands(registry, env);
  register_note_commands(registry, env);
  register_asset_commands(registry, env);
  register_desktop_commands(registry, env);
  register_trash_commands(registry, env);
  register_note_change_commands(registry, env);
  register_imports_commands(registry, env);
}

}  // namespace norvo
