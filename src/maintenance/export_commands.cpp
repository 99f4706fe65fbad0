/*
 * Binds three export commands to the functions that do the exporting. Each works in two steps: the
 * outer function reads arguments and states from the call, then hands back a body that holds them
 * by value and does the work. The two commands that write files also share the LastExport state
 * and carry a handler for an interrupted task.
 */
#include "maintenance/export_commands.h"

#include "maintenance/maintenance_states.h"
#include "core/errors.h"
#include "core/log.h"
#include "maintenance/my_data_export.h"
#include "maintenance/notes_export.h"
#include "store/mod.h"

namespace norvo {

void register_export_commands(CommandRegistry& r, const CommandEnv& env) {
  // The two writing commands capture only this pointer, so the clock must outlive them.
  const Clock* clock = env.clock;

  r.async("plan_notes_export", [](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto state = c.state<db::DbState>("state");
    return [=] { return json::write(export_links_json(build_notes_export_plan(*state, workspace))); };
  });

  // The notes are read straight from the call's text: they may be large.
  r.async(
      "export_all_notes",
      [clock](const Call& c) -> Body {
        auto workspace = c.arg<std::string>("workspaceId");
        auto choose = c.arg<bool>("chooseLocation");
        auto notes = c.record("notes", read_exported_notes);
        auto state = c.state<db::DbState>("state");
        auto last = c.state<LastExport>("lastExport");
        std::string window(c.window());
        // Moving the notes into the body and on into the export spares copies of a large set. It
        // needs a mutable lambda, and the body has its notes for one run only.
        return [=, notes = std::move(notes)]() mutable {
          return export_all_notes(*state, *last, workspace, choose, std::move(notes), window, *clock);
        };
      },
      [](const std::string& cause) {
        write_log(LogLevel::Erro, "[Norvo Exportação] Tarefa de gravação interrompida: " + cause);
        throw storage_error("Não foi possível exportar as notas.");
      });

  r.async(
      "export_my_data",
      [clock](const Call& c) -> Body {
        auto choose = c.arg<bool>("chooseLocation");
        auto spaces = c.record("spaces", read_space_data);
        auto readme = c.arg<std::string>("readme");
        auto state = c.state<db::DbState>("state");
        auto last = c.state<LastExport>("lastExport");
        std::string window(c.window());
        return [=, spaces = std::move(spaces)]() mutable {
          return export_my_data(*state, *last, choose, std::move(spaces), readme, window, *clock);
        };
      },
      [](const std::string& cause) {
        // The cause goes to the log alone; the thrown error carries a fixed text.
        write_log(LogLevel::Erro, "[Norvo Meus dados] Tarefa de gravação interrompida: " + cause);
        throw storage_error("Não foi possível gravar os seus dados.");
      });
}

}  // namespace norvo
