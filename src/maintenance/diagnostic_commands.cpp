// The diagnostic and feedback commands. Building the report reads the
// database under its lock once; the dialogs wait on the user on the
// outside pool without holding it.
#include "maintenance/diagnostic_commands.h"

#include <fmt/format.h>

#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/time.h"
#include "maintenance/diagnostic_report.h"
#include "maintenance/error_report.h"
#include "maintenance/feedback_package.h"
#include "maintenance/update.h"
#include "store/mod.h"

namespace norvo {

namespace {

// Checks the shape only: a value that is not an array, an item without "dataBase64" or one that is
// not text throws and rejects the whole list. The strings are passed on still encoded.
std::vector<std::string> read_images(const json::Value& v) {
  if (!v.is_array()) throw std::invalid_argument("esperava uma lista");
  std::vector<std::string> out;
  for (const json::Value& item : v) out.push_back(item.at("dataBase64").get<std::string>());
  return out;
}

}  // namespace

void register_diagnostic_commands(CommandRegistry& r, const CommandEnv& env) {
  // Taken out of env because the lambdas below run after this function has returned; the clock has
  // to outlive them.
  const Clock* clock = env.clock;

  // The outer lambda picks up arguments and states from the call, and the body it returns holds
  // its own copies, so it does not depend on the call still existing.
  r.async("error_report_get", [](const Call& c) -> Body {
    auto db = c.state<db::DbState>("state");
    return [=] {
      return std::string(db->with_conn([](sqlite3* conn) { return read_auto_report_setting(conn); }) ? "true"
                                                                                                     : "false");
    };
  });

  r.async("error_report_set", [clock](const Call& c) -> Body {
    auto enabled = c.arg<bool>("enabled");
    auto db = c.state<db::DbState>("state");
    return [=] {
      // The timestamp is taken inside the callback, so it is the time of the write and not of the
      // moment the call came in.
      db->with_conn([&](sqlite3* conn) { write_auto_report_setting(conn, enabled, now_text(*clock)); });
      return std::string("null");
    };
  });

  r.async("update_check", [](const Call& c) -> Body {
    auto pending = c.state<PendingUpdate>("pendingUpdate");
    return [=] {
      const auto version = update_check(*pending);
      // Null tells the caller that there is no version to offer; an object always carries one.
      if (!version) return std::string("null");
      json::Ordered o;
      o["version"] = *version;
      return json::write(o);
    };
  });

  r.async("update_install", [](const Call& c) -> Body {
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
      // One reading of the clock serves both the report and the file name, so the two cannot
      // disagree.
      const auto now = clock->now_utc();
      std::string text = build_diagnostic_report(*db, now);
      const std::string name = "Norvo-diagnostico-" + diagnostic_file_stamp(now) + ".txt";
      // The draft stored here is what save_diagnostic writes, so the user saves the text that was
      // prepared and not a freshly built one.
      return json::write(store_draft(*draft, std::move(text), name, "Salvar diagnóstico do Norvo").to_json());
    };
  });

  r.async("save_diagnostic", [](const Call& c) -> Body {
    auto draft = c.state<DiagnosticDraft>("draft");
    std::string window(c.window());
    return [=] {
      // The copy keeps the text and the name fixed while the dialog waits, even if another draft
      // is prepared in that time.
      const DiagnosticDraft::Draft d = take_draft_copy(*draft);
      const auto path = save_through_dialog(window, d.dialog_title, d.file_name, "Texto", "txt", d.text,
                                            "[Norvo Diagnóstico] Falha ao gravar: ", true);
      // Without a path, the success line below must not be logged.
      if (!path) return std::string("null");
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
      // Comes first so that refused input, which can only be reported by an exception here,
      // neither reads the database nor touches the stored draft.
      check_feedback_input(kind, message);
      const auto now = clock->now_utc();
      std::optional<std::string> diagnostic;
      // The database is read only when the user asked for the diagnostic; otherwise the optional
      // stays empty.
      if (include) diagnostic = build_diagnostic_report(*db, now);
      return json::write(store_draft(*draft, feedback_text(kind, message, now, diagnostic),
                                     feedback_file_name(kind, now), feedback_dialog_title(kind))
                             .to_json());
    };
  });

  r.async("save_feedback_with_images", [clock](const Call& c) -> Body {
    // Parsing happens outside the body, so a malformed list is refused before any dialog appears.
    auto images = c.arg("images", read_images);
    auto draft = c.state<DiagnosticDraft>("draft");
    std::string window(c.window());
    return [=] {
      const DiagnosticDraft::Draft d = take_draft_copy(*draft);
      const auto now = clock->now_utc();
      // Needs the draft from prepare_feedback for its text. The zip is complete in memory before
      // the user picks a place, and cancelling discards it.
      const std::string package = build_zip(feedback_entries(d.text, images), now);
      const auto path = save_through_dialog(window, d.dialog_title, package_file_name(d.file_name),
                                            "Arquivo compactado", "zip", package,
                                            "[Norvo Diagnóstico] Falha ao gravar o zip: ", false);
      if (!path) return std::string("null");
      // The log gets the number of images and the package size, not the message or the path.
      write_log(LogLevel::Info, fmt::format("[Norvo Diagnóstico] Relato com {} imagem(ns) salvo ({} bytes).",
                                            images.size(), package.size()));
      return json::write(json::Value(*path));
    };
  });
}

}  // namespace norvo
