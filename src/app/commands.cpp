// The application's own commands: version and application information,
// the data folder and the page's log lines; those that drive the desktop:
// folders, the windows, the tray and the title bar, start at sign-in,
// notifications, the reminder plan, and the quick signals to the Google
// flow, the sync engine and the browser; all synchronous but the saving of
// an exported text, which waits for the save dialog. None touches the
// database or the network. Also the list of every area's registration.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_config.h"
#include "app/autostart.h"
#include "app/folders.h"
#include "app/managed_states.h"
#include "app/text_export.h"
#include "app/title_bar.h"
#include "app/tray.h"
#include "app/windows.h"
#include "calendar/reminders.h"
#include "core/build_settings.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "dispatch/commands.h"
#include "imports/google_flow.h"
#include "imports/google_oauth.h"
#include "maintenance/update.h"
#include "platform/shell_services.h"
#include "platform/texts.h"
#include "store/sync_wake.h"
#include "sync/sync_engine.h"

namespace norvo {

namespace {

// The limit belongs to the clock minute, not to a sliding span: 30 lines at second 59 and 30 more
// at second 60 are all admitted, because the second group opens a new minute.
constexpr std::uint32_t kFrontendLinesPerMinute = 30;

// The clock minute in which the page last wrote and how many lines it wrote
// in it.
struct FrontendLogWindow {
  // Guards minute and count together; the test and the increment must happen under one lock, or
  // two calls could both take the last place.
  std::mutex mu;
  std::int64_t minute = 0;
  std::uint32_t count = 0;
};

// One window for the whole process, made on first use, so every page and window draws on the same
// allowance.
FrontendLogWindow& frontend_window() {
  static FrontendLogWindow w;
  return w;
}

}  // namespace

// Answers whether a line may be written and counts it if so. The minute is rounded down on both
// sides of zero: 59 gives 0, -1 gives (-1 - 59) / 60 = -1, and -61 gives -120 / 60 = -2. Plain
// division would put -1 and 1 in the same minute.
bool admit_frontend_line(std::int64_t unix_seconds) {
  const std::int64_t minute = unix_seconds >= 0 ? unix_seconds / 60 : (unix_seconds - 59) / 60;
  auto& w = frontend_window();
  std::lock_guard lock(w.mu);
  if (w.minute == minute) {
    if (w.count >= kFrontendLinesPerMinute) return false;
    ++w.count;
    return true;
  }
  // Any other minute, an earlier one included, starts a new count, so a clock set back does not
  // keep the page silenced. The count starts at 1 because this line is already admitted.
  w.minute = minute;
  w.count = 1;
  return true;
}

// Handlers work in two steps: the outer function takes arguments and states out of the call, and
// the Body it returns does the work with what it captured. A Body must not capture the Call
// itself, which is only lent to the outer function.
static void register_app_commands_core(CommandRegistry& r, const CommandEnv& env) {
  r.sync("get_app_version", [](const Call&) -> Body {
    return [] { return json::write(json::Value(app_version())); };
  });

  r.sync("app_info", [](const Call&) -> Body {
    return [] {
      // Asked once, so the three paths and the isolated-profile flag in one answer describe the
      // same folder.
      const DataFolder folder = data_folder();
      const std::string version = app_version();
      json::Ordered dto;
      dto["version"] = version;
      dto["isTestVersion"] = is_test_version(version);
      dto["dataDir"] = folder.path.string();
      dto["logsDir"] = (folder.path / "logs").string();
      dto["backupsDir"] = (folder.path / "backups").string();
      dto["isIsolatedProfile"] = folder.isolated_profile;
      // A build without the update key offers no update (the page's
      // mandatory-update bar then points to the download site instead).
      dto["canInstallUpdates"] = can_install_updates(build::kUpdatePublicKey);
      return json::write(dto);
    };
  });

  r.sync("open_data_folder", [](const Call&) -> Body {
    return [] {
      open_folder(data_folder().path);
      return std::string("null");
    };
  });

  // The pointer is copied out because env is only a reference; the clock itself must outlive the
  // registered commands.
  Clock* clock = env.clock;
  r.sync("log_frontend_event", [clock](const Call& c) -> Body {
    auto level = c.arg<std::string>("level");
    auto message = c.arg<std::string>("message");
    return [clock, level = std::move(level), message = std::move(message)] {
      LogLevel chosen;
      // The level is checked before the limit, so an unknown level is rejected even in a full
      // minute and uses up none of the allowance.
      if (level == "error") {
        chosen = LogLevel::Erro;
      } else if (level == "warn") {
        chosen = LogLevel::Aviso;
      } else {
        throw TextRejection("Nível de log inválido.");
      }
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                            clock->now_utc().time_since_epoch())
                            .count();
      // A line over the limit is dropped without an error: the page gets the same null answer
      // either way.
      if (admit_frontend_line(secs)) write_log(chosen, "[Interface] " + message);
      return std::string("null");
    };
  });
}

namespace {

// The largest plan accepted in one request: 2000 items pass, 2001 are refused as a whole.
constexpr std::size_t kMaxPlannedReminders = 2000;
constexpr std::size_t kMaxReminderKey = 300;
constexpr const char* kGoogleExportPage = "https://calendar.google.com/calendar/u/0/r/settings/export";

// One reminder as the page sends it. The times stay text here; plan_item parses them and checks
// the three optional fields together as the target to open.
struct PlannedReminderDto {
  std::string key, fire_at, ends_at, title, body;
  std::optional<std::string> workspace_id, event_id, date;

  static PlannedReminderDto from_json(const json::Value& v) {
    PlannedReminderDto d;
    json::Fields(v, "struct PlannedReminderDto")
        .required("key", d.key)
        .required("fireAt", d.fire_at)
        .required("endsAt", d.ends_at)
        .required("title", d.title)
        .required("body", d.body)
        .optional("workspaceId", d.workspace_id)
        .optional("eventId", d.event_id)
        .optional("date", d.date)
        .read();
    return d;
  }
};

// Turns one item of the page into a reminder for the scheduler, or throws. It changes no shared
// state, so a refused item leaves nothing to undo.
PlannedReminder plan_item(const PlannedReminderDto& d) {
  // The key is trimmed only for the emptiness test: three spaces are refused, while a key with
  // spaces around it is kept, and its length counted, exactly as sent.
  if (trim_white_space(d.key).empty() || scalar_count(d.key) > kMaxReminderKey) {
    throw validation_error("Aviso sem identificação.");
  }
  PlannedReminder r;
  r.key = d.key;
  r.title = sanitize_notification_text(trim_white_space(d.title), 255);
  r.fire_at = parse_reminder_time(d.fire_at);
  r.ends_at = parse_reminder_time(d.ends_at);
  // Tested after trimming and sanitizing, so a title that those steps leave empty gets the general
  // word as well.
  if (r.title.empty()) r.title = "Evento";
  r.body = sanitize_notification_text(trim_white_space(d.body), 500);
  r.open = check_open_target(d.workspace_id, d.event_id, d.date);
  return r;
}

// Answers false with the reason in error, also when there is no notifier. The callers choose what
// the page sees: app_notify adds the reason to its text, reminders_test logs it and answers a
// fixed one.
bool show_notification(const platform::Notification& n, std::string& error) {
  platform::Notifier* notifier = platform_services().notifier;
  if (notifier == nullptr) {
    error = "serviço de notificações indisponível";
    return false;
  }
  return notifier->show(n, error);
}

// Bodies answer JSON text, so a command with no result must still return the word null; an empty
// string would not be valid JSON.
std::string null_answer() { return "null"; }

}  // namespace

// The bodies ask for platform_services() when they run, not at registration, so they use the
// services in place at that moment.
static void register_desktop_commands(CommandRegistry& r, const CommandEnv& env) {
  r.sync("open_user_backups_folder", [](const Call&) -> Body {
    return [] {
      const auto folder = manual_backups_folder();
      std::error_code ec;
      // A folder that already exists is not an error here; ec is set only when it cannot be made.
      std::filesystem::create_directories(folder, ec);
      if (ec) {
        write_log(LogLevel::Erro, "[Norvo Backup] Falha ao criar a pasta de backups: " + ec.message());
        throw storage_error("Não foi possível criar a pasta de backups.");
      }
      open_folder(folder);
      return null_answer();
    };
  });

  r.sync("open_last_notes_export", [](const Call& c) -> Body {
    auto last = c.state<LastExport>("lastExport");
    return [last] {
      std::optional<std::filesystem::path> folder;
      {
        // The path is copied under the lock and used after it, so a slow disk check or folder
        // opening does not hold up whoever records the next export.
        std::lock_guard lock(last->mu);
        folder = last->folder;
      }
      std::error_code ec;
      // Covers both no export recorded and a folder since moved or deleted. With ec passed, a
      // failed check answers false instead of throwing.
      if (!folder || !std::filesystem::is_directory(*folder, ec)) {
        throw validation_error("A pasta exportada não foi encontrada.");
      }
      open_folder(*folder);
      return null_answer();
    };
  });

  r.sync("set_title_bar_colors", [](const Call& c) -> Body {
    auto caption = c.arg<std::string>("caption");
    auto text = c.arg<std::string>("text");
    auto border = c.arg<std::string>("border");
    auto light = c.arg<bool>("light");
    // The window painted is the one that made the call; the page cannot name another.
    std::string window(c.window());
    return [=] {
      const auto cap = parse_hex_color(caption), txt = parse_hex_color(text),
                 bor = parse_hex_color(border);
      // All three colours must parse before the window is looked up, so one bad value never leaves
      // the bar half painted.
      if (!cap || !txt || !bor) throw validation_error("Cor inválida para a barra de título.");
      platform::WindowHost* windows = platform_services().windows;
      platform::Window* w = windows != nullptr ? windows->find_window(window) : nullptr;
      if (w == nullptr) {
        write_log(LogLevel::Aviso, "[Norvo] Aviso: janela sem identificador nativo: janela \"" +
                                       window + "\" não encontrada");
        throw storage_error("Não foi possível pintar a barra de título.");
      }
      apply_title_bar_colors(*w, *cap, *txt, *bor, light);
      return null_answer();
    };
  });

  r.sync("tray_set_minimize_to_tray", [](const Call& c) -> Body {
    auto enabled = c.arg<bool>("enabled");
    // The same named type of state is read from the call by tray_on_close, which is where this
    // choice is passed on when a window closes.
    auto state = c.state<MinimizeToTray>("state");
    return [=] {
      state->on = enabled;
      return null_answer();
    };
  });

  r.sync("tray_on_close", [](const Call& c) -> Body {
    auto tray = c.state<MinimizeToTray>("tray");
    auto close = c.state<CloseState>("close");
    return [=] {
      return json::write(json::Value(tray_on_close(platform_services().windows, *tray, *close)));
    };
  });

  r.sync("tray_open_main", [](const Call& c) -> Body {
    auto calendar = c.arg<bool>("calendar");
    return [=] {
      platform::WindowHost* windows = platform_services().windows;
      if (windows != nullptr) {
        // The small calendar window is hidden first, whichever way the main window is then shown;
        // a missing one is simply passed over.
        if (auto* w = windows->find_window(kCalendarWindow)) w->hide();
      }
      if (calendar) {
        show_main_and_open_calendar(windows);
      } else {
        show_main_window(windows);
      }
      return null_answer();
    };
  });

  r.sync("tray_quit", [](const Call& c) -> Body {
    auto close = c.state<CloseState>("close");
    return [=] {
      quit_app(platform_services().windows, *close);
      return null_answer();
    };
  });

  r.sync("autostart_get", [](const Call&) -> Body {
    // An entry that cannot be read answers false here, not an error, since autostart_enabled logs
    // the failure itself.
    return [] { return json::write(json::Value(autostart_enabled(*platform_services().autostart))); };
  });

  r.sync("autostart_set", [](const Call& c) -> Body {
    auto enabled = c.arg<bool>("enabled");
    return [=] {
      // The answer repeats the requested value and is reached only on success; a failure leaves
      // set_autostart as an exception.
      return json::write(json::Value(set_autostart(*platform_services().autostart, enabled)));
    };
  });

  r.sync("app_notify", [](const Call& c) -> Body {
    auto title = c.arg<std::string>("title");
    auto body = c.arg<std::string>("body");
    return [=] {
      platform::Notification n;
      n.id = next_notification_id();
      n.title = sanitize_notification_text(title, 120);
      n.body = sanitize_notification_text(body, 300);
      std::string error;
      if (!show_notification(n, error)) {
        throw storage_error(platform::texts().notification_not_shown + error);
      }
      return null_answer();
    };
  });

  r.sync("reminders_plan", [](const Call& c) -> Body {
    auto items = c.arg<std::vector<PlannedReminderDto>>("items");
    auto scheduler = c.state<ReminderScheduler>("scheduler");
    return [items = std::move(items), scheduler] {
      // Checked before any item is converted, so an oversized list costs no parsing.
      if (items.size() > kMaxPlannedReminders) throw validation_error("Avisos demais de uma vez.");
      std::vector<PlannedReminder> plan;
      plan.reserve(items.size());
      // The whole list is converted before the scheduler is touched: if item 5 of 10 is refused,
      // the exception leaves the earlier plan in force. An empty list is valid and replaces the
      // plan with an empty one.
      for (const auto& item : items) plan.push_back(plan_item(item));
      scheduler->replace(std::move(plan));
      return null_answer();
    };
  });

  Clock* clock = env.clock;
  // Builds a reminder due now and shows it directly, without the scheduler, so the user's plan is
  // not changed by a test.
  r.sync("reminders_test", [clock](const Call&) -> Body {
    return [clock] {
      const auto now = clock->now_utc();
      PlannedReminder reminder;
      reminder.key = "teste|" + utc_seconds_text(now);
      reminder.fire_at = now;
      reminder.ends_at = now + std::chrono::hours(1);
      reminder.title = "Aviso do Norvo";
      reminder.body = "Os avisos dos seus eventos aparecem assim.";
      std::string error;
      if (!show_notification(reminder_notification(reminder, false), error)) {
        write_log(LogLevel::Aviso, "[Norvo Avisos] Aviso de teste não mostrado: " + error);
        throw storage_error(platform::texts().notifications_blocked);
      }
      return null_answer();
    };
  });

  r.sync("calendar_import_open_google_export", [](const Call&) -> Body {
    return [] {
      open_web_address(kGoogleExportPage);
      return null_answer();
    };
  });

  // A build without the service's registration cannot offer it.
  r.sync("google_calendar_available", [](const Call&) -> Body {
    // The words false and true are already valid JSON, so they are returned without json::write.
    return [] { return std::string(imports::GoogleEndpoints::from_build().client_id.empty() ? "false" : "true"); };
  });

  r.sync("google_calendar_cancel", [](const Call&) -> Body {
    return [] {
      // Only raises the shared flag and answers at once; it does not wait for the flow to stop.
      google_flow_cancel_flag() = true;
      return null_answer();
    };
  });
}

// The one asynchronous command of the application: the save dialog waits
// for the user on a worker, and the write runs there too.
static void register_text_export_command(CommandRegistry& r) {
  r.async(
      "export_text_file",
      [](const Call& c) -> Body {
        auto suggested = c.arg<std::string>("suggestedName");
        auto extension = c.arg<std::string>("extension");
        auto content = c.arg<std::string>("content");
        std::string window(c.window());
        // Everything is captured by value because the work runs on another thread, after this
        // function has returned.
        return [suggested, extension, content, window] {
          auto saved = export_text_file(platform_services().dialogs, window, suggested, extension, content);
          // No path back means nothing was saved, and the page gets null instead of a file name.
          return saved ? json::write(json::Value(saved->string())) : std::string("null");
        };
      },
      [](const std::string& cause) {
        // The cause goes only to the log; the page receives the fixed text.
        write_log(LogLevel::Erro, "[Norvo Export] Tarefa de gravação interrompida: " + cause);
        throw storage_error("Não foi possível gravar o arquivo exportado.");
      });
}

void register_app_commands(CommandRegistry& r, const CommandEnv& env) {
  register_app_commands_core(r, env);
  register_desktop_commands(r, env);
  register_text_export_command(r);
}

// The areas below the sync engine reach its wake flags through the store's
// slot; the engine is looked up among the call's managed states.
static void install_sync_wake_hooks() {
  set_sync_wake_hooks(SyncWakeHooks{
      .account_data_changed = [](const Call& c) -> std::function<void()> {
        // The engine is fetched while the call is at hand, and the returned function keeps hold of
        // it, so the area can signal the change later without the call.
        auto engine = c.state<SyncEngine>("syncEngine");
        return [engine] { engine->account_data_changed(); };
      },
  });
}

void register_all_commands(CommandRegistry& registry, const CommandEnv& env) {
  // Installed before any area registers, so the hooks are in place before a command of this
  // registry can run.
  install_sync_wake_hooks();
  // One line per area: register_<area>_commands(registry, env);
  register_app_commands(registry, env);
  register_store_commands(registry, env);
  register_notebooks_commands(registry, env);
  register_notes_commands(registry, env);
  register_calendar_commands(registry, env);
  register_play_commands(registry, env);
  register_imports_commands(registry, env);
  register_account_commands(registry, env);
  register_sync_commands(registry, env);
  register_sharing_commands(registry, env);
  register_maintenance_commands(registry, env);
  register_agents_commands(registry, env);
}

}  // namespace norvo
