// Synchronous commands that drive the desktop: folders, the windows, the
// tray and the title bar, start at sign-in, notifications, the reminder
// plan, and the quick signals to the Google flow, the sync engine and the
// browser. None touches the database or the network.
#include <string>
#include <system_error>
#include <vector>

#include "autostart.h"
#include "commands.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "folders.h"
#include "google_flow.h"
#include "managed_states.h"
#include "platform/texts.h"
#include "reminders.h"
#include "shell_services.h"
#include "sync_engine.h"
#include "title_bar.h"
#include "tray.h"
#include "windows.h"

namespace norvo {

namespace {

// A plan of 2000 items is accepted and one of 2001 is refused whole.
constexpr std::size_t kMaxPlannedReminders = 2000;
// Counted in Unicode scalars, unlike the link limit below, which is in bytes.
constexpr std::size_t kMaxReminderKey = 300;
constexpr std::size_t kMaxNoticeLinkBytes = 500;
constexpr const char* kGoogleExportPage = "https://calendar.google.com/calendar/u/0/r/settings/export";

// One reminder as the page sends it. The times stay text here and are parsed in plan_item, so a
// missing time fails while the arguments are read, and a malformed one only when the plan is
// built.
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

// Turns one item into a scheduler entry or throws. The key is trimmed only to test for blankness
// and is stored exactly as sent; 300 scalars pass and 301 do not, with surrounding spaces counted.
PlannedReminder plan_item(const PlannedReminderDto& d) {
  if (trim_white_space(d.key).empty() || scalar_count(d.key) > kMaxReminderKey) {
    throw validation_error("Aviso sem identificação.");
  }
  PlannedReminder r;
  r.key = d.key;
  r.title = sanitize_notification_text(trim_white_space(d.title), 255);
  r.fire_at = parse_reminder_time(d.fire_at);
  r.ends_at = parse_reminder_time(d.ends_at);
  // The fallback comes after trimming and sanitizing, so a title that ends up empty through either
  // of them gets it too. An empty body is left empty.
  if (r.title.empty()) r.title = "Evento";
  r.body = sanitize_notification_text(trim_white_space(d.body), 500);
  r.open = check_open_target(d.workspace_id, d.event_id, d.date);
  return r;
}

// A missing notifier is reported like a failed show: false, with the reason in error. Callers thus
// have one failure path and choose their own message.
bool show_notification(const platform::Notification& n, std::string& error) {
  platform::Notifier* notifier = platform_services().notifier;
  if (notifier == nullptr) {
    error = "serviço de notificações indisponível";
    return false;
  }
  return notifier->show(n, error);
}

std::string null_answer() { return "null"; }

}  // namespace

// The bodies ask platform_services() for the desktop services when they run, so a service need not
// be there yet when the commands are registered.
void register_desktop_commands(CommandRegistry& r, const CommandEnv& env) {
  r.sync("open_user_backups_folder", [](const Call&) -> Body {
    return [] {
      const auto folder = manual_backups_folder();
      std::error_code ec;
      // A folder that already exists is not an error for this call, so the command works the first
      // time and every later time.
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
        // The path is copied under the lock and the lock released at the end of the block, so the
        // disk check and the opening of the folder do not hold up other users of the state.
        std::lock_guard lock(last->mu);
        folder = last->folder;
      }
      std::error_code ec;
      // With an error code is_directory returns false instead of throwing, so a folder never set,
      // one since deleted and one that cannot be examined all get the same answer.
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
    std::string window(c.window());
    return [=] {
      // All three colours are parsed before a window is looked up, so one bad value leaves the
      // title bar as it was.
      const auto cap = parse_hex_color(caption), txt = parse_hex_color(text),
                 bor = parse_hex_color(border);
      if (!cap || !txt || !bor) throw validation_error("Cor inválida para a barra de título.");
      platform::WindowHost* windows = platform_services().windows;
      // The window is the one the call came from. A missing window host and an unknown name both
      // give null and share the error path below.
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
    auto state = c.state<MinimizeToTray>("state");
    return [=] {
      // No window changes here; the setting is kept in the state, which the tray_on_close command
      // passes on.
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
        // The calendar window is hidden before the main window is shown, whichever of the two
        // views was asked for.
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
    return [] { return json::write(json::Value(autostart_enabled(*platform_services().autostart))); };
  });

  r.sync("autostart_set", [](const Call& c) -> Body {
    auto enabled = c.arg<bool>("enabled");
    return [=] {
      // The answer is what set_autostart returns, not the value requested, so the two may differ.
      return json::write(json::Value(set_autostart(*platform_services().autostart, enabled)));
    };
  });

  r.sync("app_notify", [](const Call& c) -> Body {
    auto title = c.arg<std::string>("title");
    auto body = c.arg<std::string>("body");
    return [=] {
      platform::Notification n;
      n.id = next_notification_id();
      // The limits of 120 and 300 are tighter than the 255 and 500 that planned reminders get.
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
      if (items.size() > kMaxPlannedReminders) throw validation_error("Avisos demais de uma vez.");
      std::vector<PlannedReminder> plan;
      plan.reserve(items.size());
      // Every item is converted before the scheduler is touched, so one invalid item throws and
      // leaves the current plan in place. An empty list passes the checks and hands over an empty
      // plan.
      for (const auto& item : items) plan.push_back(plan_item(item));
      scheduler->replace(std::move(plan));
      return null_answer();
    };
  });

  // Copied out of the environment so that the handler does not hold a reference to it after
  // registration.
  Clock* clock = env.clock;
  r.sync("reminders_test", [clock](const Call&) -> Body {
    return [clock] {
      const auto now = clock->now_utc();
      PlannedReminder reminder;
      // The current second is part of the key, so tests made in different seconds have different
      // keys.
      reminder.key = "teste|" + utc_seconds_text(now);
      reminder.fire_at = now;
      reminder.ends_at = now + std::chrono::hours(1);
      reminder.title = "Aviso do Norvo";
      reminder.body = "Os avisos dos seus eventos aparecem assim.";
      std::string error;
      // Shown directly and not through the scheduler, so the page learns at once whether it worked
      // and the planned reminders stay untouched.
      if (!show_notification(reminder_notification(reminder, false), error)) {
        // The reason goes only to the log, whereas app_notify adds it to the message the page
        // receives.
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

  r.sync("google_calendar_available", [](const Call&) -> Body {
    // A fixed answer, written directly as JSON text; it depends on no state.
    return [] { return std::string("true"); };
  });

  r.sync("google_calendar_cancel", [](const Call&) -> Body {
    return [] {
      // This only raises a flag, so the null answer means that cancelling was requested and not
      // that the flow has ended.
      google_flow_cancel_flag() = true;
      return null_answer();
    };
  });

  r.sync("sync_kick", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      engine->kick();
      // The null says only that the engine was kicked; it carries no result of a sync.
      return null_answer();
    };
  });

  r.sync("open_notice_link", [](const Call& c) -> Body {
    auto url = c.arg<std::string>("url");
    return [=] {
      bool blank = false;
      for (std::size_t pos = 0; pos < url.size() && !blank;) {
        // next_scalar moves pos forward itself, which is why the loop header has no increment.
        // Reading whole scalars also catches white space that takes several bytes; "a b" stops at
        // its second scalar.
        blank = is_white_space(next_scalar(url, pos));
      }
      // The length is measured in bytes, so 500 pass and 501 do not, and accented letters count
      // for more than one.
      if (url.size() > kMaxNoticeLinkBytes || blank) throw validation_error("Endereço inválido.");
      open_web_address(url);
      return null_answer();
    };
  });
}

}  // namespace norvo
