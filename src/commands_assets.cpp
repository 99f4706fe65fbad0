// The note images' commands: adding an image, reading it back, and saving
// it to a file the user picks in the desktop's save dialog.
#include <optional>
#include <string>

#include "commands.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "db/assets.h"
#include "db/images_ref.h"
#include "db/mod.h"
#include "shell_services.h"

namespace norvo {

namespace {

// Returns the dialog's answer, which is empty when nothing was chosen. A missing dialog service
// and an exception from the dialog end in the same place: the cause goes to the log, and the page
// gets one general message.
std::optional<platform::ChosenLocation> ask_where_to_save(const platform::SaveFileRequest& request) {
  std::string cause;
  try {
    if (auto* dialogs = platform_services().dialogs) return dialogs->save_file(request);
    cause = "nenhum diálogo de arquivo nesta execução";
  } catch (const std::exception& e) {
    cause = e.what();
  }
  write_log(LogLevel::Erro, "[Norvo Imagens] Falha no diálogo de salvar: " + cause);
  throw storage_error("Não foi possível abrir o Salvar como.");
}

}  // namespace

void register_asset_commands(CommandRegistry& r, const CommandEnv& env) {
  // The environment is copied into the handler and its body, as both run after registration. The
  // clock and the random source are reached through it and must outlive them.
  r.async("db_add_asset", [env](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto payload = c.arg<db::AddAssetPayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return json::write(db::add_asset(conn, workspace, payload, *env.clock, *env.random).to_json());
      });
    };
  });

  r.async("db_get_asset", [](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto file = c.arg<std::string>("file");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        const db::StoredAsset asset = db::read_asset(conn, workspace, file);
        json::Ordered o = json::Ordered::object();
        o["mime"] = asset.mime;
        // JSON has no binary type, so the bytes travel as base64 text next to their MIME type.
        o["dataBase64"] = db::encode_base64(asset.bytes);
        return json::write(o);
      });
    };
  });

  r.async("save_asset_as", [](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto file = c.arg<std::string>("file");
    auto suggested = c.arg<std::string>("suggestedName");
    auto state = c.state<db::DbState>("state");
    // An owned copy, so that the body does not depend on the call when it runs.
    std::string window(c.window());
    return [=] {
      // The lock is held only while the image is read: the dialog waits for
      // the user without it.
      const db::StoredAsset asset =
          state->with_conn([&](sqlite3* conn) { return db::read_asset(conn, workspace, file); });
      // The extension comes from the stored image's MIME type and not from the suggested name, so
      // the dialog's filter matches the bytes to be written.
      const std::string ext(db::image_extension_for_mime(asset.mime));
      platform::SaveFileRequest request{
          .parent_window = window,
          .title = "Salvar imagem",
          .file_name = db::proposed_asset_file_name(suggested, asset.mime),
          .filters = {{"Imagem", {ext}}},
          .start_folder = std::nullopt,
      };
      const auto chosen = ask_where_to_save(request);
      // There are two levels of absence. No choice at all is a cancellation and is answered with
      // null, without an error; a choice that has no path is refused, because there is no file to
      // write to.
      if (!chosen) return std::string("null");
      if (!chosen->path) throw validation_error("O local escolhido não é um arquivo do computador.");
      // The writer reports failure through its return value, where a value present means an error.
      // Its detail goes to the log and the page gets a general message.
      if (auto err = write_file_atomically(*chosen->path, asset.bytes)) {
        write_log(LogLevel::Erro, "[Norvo Imagens] Falha ao gravar a imagem: " + err->message);
        throw storage_error("Não foi possível salvar a imagem nesse local.");
      }
      // Written as a JSON string, so a backslash in a path is escaped; a bare null is left to mean
      // that the user cancelled.
      return json::write(json::Value(chosen->path->string()));
    };
  });
}

}  // namespace norvo
