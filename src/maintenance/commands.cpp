// Every command of backups, exports, diagnostics and updates is registered
// here, one group after the other.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/time.h"
#include "dispatch/commands.h"
#include "maintenance/backup_inspection.h"
#include "maintenance/diagnostic_report.h"
#include "maintenance/error_report.h"
#include "maintenance/feedback_package.h"
#include "maintenance/maintenance_states.h"
#include "maintenance/my_data_export.h"
#include "maintenance/notes_export.h"
#include "maintenance/update.h"
#include "maintenance/user_backup.h"
#include "maintenance/user_restore.h"
#include "store/mod.h"

namespace norvo {

// The backup and restore commands: saving a user backup, choosing one to
// restore (a summary and a one-use token) and restoring it. The two that
// show a dialog wait on the user on the outside pool and take the database
// lock only for their own step; the restore holds it from its safety copy
// to the reopen.
static void register_backup_commands(CommandRegistry& r, const CommandEnv& env) {
  // The handlers outlive this call, so they capture the clock pointer and not env. The clock
  // itself must live as long as the registry can run them.
  const Clock* clock = env.clock;

  // Every command here works in two steps: the outer lambda takes arguments and states out of the
  // call, and the returned body does the work. The body captures by value and must not refer to c,
  // which may be gone when it runs.
  r.async("create_user_backup", [clock](const Call& c) -> Body {
    auto choose = c.arg<bool>("chooseLocation");
    auto db = c.state<db::DbState>("state");
    std::string window(c.window());
    return [=] {
      const auto dto = create_user_backup(*db, choose, window, clock->now_utc());
      // A cancelled dialog is not an error: the caller gets the JSON text null.
      return dto ? json::write(dto->to_json()) : std::string("null");
    };
  });

  r.async("choose_backup_to_restore", [](const Call& c) -> Body {
    auto db = c.state<db::DbState>("state");
    // The same "pendingRestore" state is given to restore_user_backup, which is how the path
    // chosen here reaches the restore without passing through the caller.
    auto pending = c.state<PendingRestore>("pendingRestore");
    std::string window(c.window());
    return [=] {
      const auto dto = choose_backup_to_restore(*db, *pending, window);
      return dto ? json::write(dto->to_json()) : std::string("null");
    };
  });

  r.async("restore_user_backup", [clock](const Call& c) -> Body {
    // The caller sends back only the token from the summary, never a path, so a choice must have
    // been made before.
    auto token = c.arg<std::string>("token");
    auto db = c.state<db::DbState>("state");
    auto pending = c.state<PendingRestore>("pendingRestore");
    return [=] { return json::write(restore_user_backup(*db, *pending, token, clock->now_utc()).to_json()); };
  });
}

// The notes export and the export of all the user's data.
static void register_export_commands(CommandRegistry& r, const CommandEnv& env) {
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
        // The notes are moved into the body to avoid copying a large list. The body has to be
        // mutable, because std::move on a const capture would quietly copy. After one run the
        // notes are gone, so the body is good for a single run.
        return [=, notes = std::move(notes)]() mutable {
          return export_all_notes(*state, *last, workspace, choose, std::move(notes), window, *clock);
        };
      },
      [](const std::string& cause) {
        // This second handler receives the cause when the task is interrupted. The cause goes to
        // the log only, and the user reads the general message.
        write_log(LogLevel::Erro, "[Norvo Exportação] Tarefa de gravação interrompida: " + cause);
        throw storage_error("Não foi possível exportar as notas.");
      });

  r.async(
      "export_my_data",
      [clock](const Call& c) -> Body {
        auto choose = c.arg<bool>("chooseLocation");
        // The spaces go through a reader of their own, read_space_data, while the call is still at
        // hand; the body then owns the result.
        auto spaces = c.record("spaces", read_space_data);
        auto readme = c.arg<std::string>("readme");
        auto state = c.state<db::DbState>("state");
        auto last = c.state<LastExport>("lastExport");
        std::string window(c.window());
        // Moved and mutable for the same reason as the notes above: the data is handed on once,
        // without a copy.
        return [=, spaces = std::move(spaces)]() mutable {
          return export_my_data(*state, *last, choose, std::move(spaces), readme, window, *clock);
        };
      },
      [](const std::string& cause) {
        write_log(LogLevel::Erro, "[Norvo Meus dados] Tarefa de gravação interrompida: " + cause);
        throw storage_error("Não foi possível gravar os seus dados.");
      });
}

namespace {

// One bad item fails the whole list, since a missing "dataBase64" or a value that is not a string
// throws. An empty array is fine and gives no images. The text stays in base64 here.
std::vector<std::string> read_images(const json::Value& v) {
  if (!v.is_array()) throw std::invalid_argument("esperava uma lista");
  std::vector<std::string> out;
  for (const json::Value& item : v) out.push_back(item.at("dataBase64").get<std::string>());
  return out;
}

}  // namespace

// The diagnostic, feedback, error report and update commands. Building the
// report reads the database under its lock once; the dialogs wait on the
// user on the outside pool without holding it.
static void register_diagnostic_commands(CommandRegistry& r, const CommandEnv& env) {
  const Clock* clock = env.clock;

  r.async("error_report_get", [](const Call& c) -> Body {
    auto db = c.state<db::DbState>("state");
    return [=] {
      // The bare words true and false are already valid JSON, so json::write is not needed.
      return std::string(db->with_conn([](sqlite3* conn) { return read_auto_report_setting(conn); }) ? "true"
                                                                                                     : "false");
    };
  });

  r.async("error_report_set", [clock](const Call& c) -> Body {
    auto enabled = c.arg<bool>("enabled");
    auto db = c.state<db::DbState>("state");
    return [=] {
      // Capturing by reference is fine here, because the callback is used within this with_conn
      // call while the body's own copies are alive.
      db->with_conn([&](sqlite3* conn) { write_auto_report_setting(conn, enabled, now_text(*clock)); });
      return std::string("null");
    };
  });

  r.async("update_check", [](const Call& c) -> Body {
    auto pending = c.state<PendingUpdate>("pendingUpdate");
    return [=] {
      const auto version = update_check(*pending);
      // No version to offer is answered with null, not with an object that has an empty field.
      if (!version) return std::string("null");
      json::Ordered o;
      o["version"] = *version;
      return json::write(o);
    };
  });

  r.async("update_install", [](const Call& c) -> Body {
    // Gets the same "pendingUpdate" state that update_check was given, so the two commands share
    // what is known about the update.
    auto pending = c.state<PendingUpdate>("pendingUpdate");
    return [=] {
      update_install(*pending);
      return std::string("null");
    };
  });

  r.async("prepare_diagnostic", [clock](const Call& c) -> Body {
    auto db = c.state<db::DbState>("state");
    auto draft = c.state<DiagnosticDraft>("draft");
    return [=] {
      // The time is read once, so the report and the stamp in its file name agree even if building
      // takes a while.
      const auto now = clock->now_utc();
      std::string text = build_diagnostic_report(*db, now);
      const std::string name = "Norvo-diagnostico-" + diagnostic_file_stamp(now) + ".txt";
      // The text is kept in the shared draft, which save_diagnostic reads later; preparing has to
      // come before saving.
      return json::write(store_draft(*draft, std::move(text), name, "Salvar diagnóstico do Norvo").to_json());
    };
  });

  r.async("save_diagnostic", [](const Call& c) -> Body {
    auto draft = c.state<DiagnosticDraft>("draft");
    std::string window(c.window());
    return [=] {
      // Work on a copy: the dialog can stay open for long, and a draft prepared meanwhile must not
      // change the text or the name being saved.
      const DiagnosticDraft::Draft d = take_draft_copy(*draft);
      const auto path = save_through_dialog(window, d.dialog_title, d.file_name, "Texto", "txt", d.text,
                                            "[Norvo Diagnóstico] Falha ao gravar: ", true);
      if (!path) return std::string("null");
      // Only the size is logged, so neither the report's content nor the chosen path ends up in
      // the log.
      write_log(LogLevel::Info, fmt::format("[Norvo Diagnóstico] Arquivo salvo ({} bytes).", d.text.size()));
      return json::write(json::Value(*path));
    };
  });

  r.async("prepare_feedback", [clock](const Call& c) -> Body {
    auto kind = c.arg<std::string>("kind");
    auto message = c.arg<std::string>("message");
    auto include = c.arg<bool>("includeDiagnostic");
    auto db = c.state<db::DbState>("state");
    auto draft = c.state<DiagnosticDraft>("draft");
    return [=] {
      // Its result is not used, so bad input can only be refused by throwing. Being first, it then
      // stops the command before the database is read or the draft is replaced.
      check_feedback_input(kind, message);
      const auto now = clock->now_utc();
      // Left empty when the user did not ask for the diagnostic, which feedback_text can tell
      // apart from an empty report.
      std::optional<std::string> diagnostic;
      if (include) diagnostic = build_diagnostic_report(*db, now);
      // Feedback goes into the same DiagnosticDraft state as the plain diagnostic, so the save
      // commands are not tied to one kind of draft.
      return json::write(store_draft(*draft, feedback_text(kind, message, now, diagnostic),
                                     feedback_file_name(kind, now), feedback_dialog_title(kind))
                             .to_json());
    };
  });

  r.async("save_feedback_with_images", [clock](const Call& c) -> Body {
    // The list is parsed before the body exists, so a malformed one fails the call without a
    // dialog being opened.
    auto images = c.arg("images", read_images);
    auto draft = c.state<DiagnosticDraft>("draft");
    std::string window(c.window());
    return [=] {
      const DiagnosticDraft::Draft d = take_draft_copy(*draft);
      const auto now = clock->now_utc();
      // The whole package is built in memory before the dialog opens; if the user cancels, it is
      // simply dropped. Its text comes from the draft, so prepare_feedback must have run first.
      const std::string package = build_zip(feedback_entries(d.text, images), now);
      const auto path = save_through_dialog(window, d.dialog_title, package_file_name(d.file_name),
                                            "Arquivo compactado", "zip", package,
                                            "[Norvo Diagnóstico] Falha ao gravar o zip: ", false);
      if (!path) return std::string("null");
      write_log(LogLevel::Info, fmt::format("[Norvo Diagnóstico] Relato com {} imagem(ns) salvo ({} bytes).",
                                            images.size(), package.size()));
      return json::write(json::Value(*path));
    };
  });
}

// The groups do not depend on each other's order, as their command names are all distinct. The
// three share env's clock, which must outlive the registered handlers.
void register_maintenance_commands(CommandRegistry& r, const CommandEnv& env) {
  register_backup_commands(r, env);
  register_export_commands(r, env);
  register_diagnostic_commands(r, env);
}

}  // namespace norvo
