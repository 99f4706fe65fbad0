/*
 * Calls the desktop commands by name with JSON arguments, as the page does, and checks the answer
 * together with what reached the fake windows, notifier, shell, autostart entry and log. Reminder
 * commands fill the shared scheduler, whose lists the tests read under its lock. Helpers behind
 * the commands, such as the notification action handler, the colour parser and the start-up
 * refresh of the autostart path, are also called directly.
 */
#include <string>

#include "app/autostart.h"
#include "app/reminder_actions.h"
#include "app/title_bar.h"
#include "core/build_settings.h"
#include "core/json.h"
#include "fixtures/desktop_fixture.h"
#include "imports/google_flow.h"
#include "sync/engine_state.h"

namespace norvo {
namespace {

using Desktop = testing::DesktopTest;

// One valid reminder. The key goes through the JSON writer, so it may hold any text, while `extra`
// is raw JSON that must begin with a comma. The two times are written in different accepted forms,
// one with an offset and one with a blank and a fraction.
std::string item(const std::string& key, const std::string& extra = "") {
  return R"({"key":)" + json::write(json::Value(key)) +
         R"(,"fireAt":"2027-01-15T09:00:00-03:00","endsAt":"2027-01-15 13:00:00.5Z","title":"Mesa","body":"Sessão")" +
         extra + "}";
}

// Puts a comma before every entry but the first; an empty list gives {"items":[]}.
std::string items(const std::vector<std::string>& list) {
  std::string out = R"({"items":[)";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
  return out + "]}";
}

TEST_F(Desktop, ReminderPlanIsCheckedWholeBeforeItReplacesTheOldOne) {
  ASSERT_TRUE(call("reminders_plan", items({item("a", R"(,"workspaceId":"ws-1","eventId":"ev-1","date":"2027-01-15")")})).ok);
  {
    // The block releases the lock before the next command, which needs the same scheduler.
    std::lock_guard lock(scheduler->mu);
    ASSERT_EQ(scheduler->planned.size(), 1u);
    const auto& r = scheduler->planned[0];
    // 09:00 at -03:00 is 12:00 UTC; the half second of the end time is not in the text below.
    EXPECT_EQ(utc_seconds_text(r.fire_at), "2027-01-15T12:00:00Z");
    EXPECT_EQ(utc_seconds_text(r.ends_at), "2027-01-15T13:00:00Z");
    ASSERT_TRUE(r.open);
    EXPECT_EQ(r.open->event_id, "ev-1");
    EXPECT_FALSE(r.snoozed);
    // The flag tells a waiting reminder thread that the list has changed and its wait must be
    // worked out again.
    EXPECT_TRUE(scheduler->woken);
  }

  struct Refusal {
    std::string args;
    std::string message;
  };
  // Each row breaks one rule: a blank key behind a good item, a key of 301 characters, a time
  // without an offset, 30 February, and 2001 items. The first row shows that good items are not
  // kept when another one fails.
  const Refusal refusals[] = {
      {items({item("ok"), item("   ")}), "Aviso sem identificação."},
      {items({item(std::string(301, 'k'))}), "Aviso sem identificação."},
      {items({R"({"key":"x","fireAt":"2027-01-15T09:00:00","endsAt":"2027-01-15T10:00:00Z","title":"t","body":"b"})"}),
       "Horário de aviso inválido."},
      {items({R"({"key":"x","fireAt":"2027-02-30T09:00:00Z","endsAt":"2027-01-15T10:00:00Z","title":"t","body":"b"})"}),
       "Horário de aviso inválido."},
      {items(std::vector<std::string>(2001, item("k"))), "Avisos demais de uma vez."},
  };
  for (const auto& r : refusals) {
    Answer a = call("reminders_plan", r.args);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.json.find("\"VALIDATION_ERROR\""), std::string::npos) << a.json;
    EXPECT_NE(a.json.find(r.message), std::string::npos) << a.json;
  }
  {
    std::lock_guard lock(scheduler->mu);
    // After all the refusals, the plan from the start of the test still stands.
    ASSERT_EQ(scheduler->planned.size(), 1u);
    EXPECT_EQ(scheduler->planned[0].key, "a");
  }

  // Exactly at both limits, 2000 items and keys of 300 characters, the plan is accepted, even with
  // the same key throughout.
  ASSERT_TRUE(call("reminders_plan", items(std::vector<std::string>(2000, item(std::string(300, 'k'))))).ok);
  // An empty plan is valid and clears the list.
  ASSERT_TRUE(call("reminders_plan", items({})).ok);
  std::lock_guard lock(scheduler->mu);
  EXPECT_TRUE(scheduler->planned.empty());
}

TEST_F(Desktop, ReminderTextsAreCleanedAndTargetsNeedAllThreeValidParts) {
  // The first item has blanks around its key, a title of control characters only and a lower-case
  // t in its time. The others lack the date, write it without padding, or have a blank in the
  // workspace id.
  ASSERT_TRUE(call("reminders_plan",
                   items({R"({"key":" k ","fireAt":"2027-01-15t09:00:00Z","endsAt":"2027-01-15T10:00:00Z","title":"\u0001\u0002","body":"  linha\n\u0085outra  "})",
                          item("b", R"(,"workspaceId":"ws","eventId":"ev")"),
                          item("c", R"(,"workspaceId":"ws","eventId":"ev","date":"2027-1-15")"),
                          item("d", R"(,"workspaceId":"w s","eventId":"ev","date":"2027-01-15")")}))
                  .ok);
  std::lock_guard lock(scheduler->mu);
  ASSERT_EQ(scheduler->planned.size(), 4u);
  EXPECT_EQ(scheduler->planned[0].key, " k ");  // kept untrimmed
  // Nothing is left of the title after cleaning, so a general word takes its place.
  EXPECT_EQ(scheduler->planned[0].title, "Evento");
  EXPECT_EQ(scheduler->planned[0].body, "linha outra");
  // A bad target costs only the target: the reminder itself stays planned and simply opens
  // nothing.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(scheduler->planned[i].open) << i;
}

TEST(NotificationText, ControlsBlankRunsCollapseAndTheLimitCountsCharacters) {
  // Control characters, the no-break space and U+0085 all count as blanks; a run of them becomes
  // one blank, and those at the ends go.
  EXPECT_EQ(sanitize_notification_text("  a\x01\x1f b\u00a0\u0085c  ", 100), "a b c");
  // The five characters kept take eight bytes. A limit of five bytes would have ended after the
  // first word.
  EXPECT_EQ(sanitize_notification_text("ção ção", 5), "ção ç");
  EXPECT_EQ(sanitize_notification_text("\x7f\t\n", 10), "");
}

TEST_F(Desktop, TestReminderShowsTheReminderNotificationAndItsActionsWork) {
  ASSERT_TRUE(call("app_notify", R"({"title":"Oi\nvocê","body":"<b>&</b>"})").ok);
  Answer a = call("reminders_test");
  ASSERT_TRUE(a.ok) << a.json;
  ASSERT_EQ(notifier.shown.size(), 2u);
  EXPECT_EQ(notifier.shown[0].title, "Oi você");
  EXPECT_EQ(notifier.shown[0].body, "<b>&</b>");  // the platform escapes for its server
  // A plain notice has no action type, unlike the test reminder, so it cannot be snoozed.
  EXPECT_TRUE(notifier.shown[0].action_type.empty());
  const auto& n = notifier.shown[1];
  EXPECT_GT(n.id, notifier.shown[0].id);
  EXPECT_EQ(n.title, "Aviso do Norvo");
  EXPECT_EQ(n.body, "Os avisos dos seus eventos aparecem assim.");
  EXPECT_EQ(n.action_type, "norvo-aviso");
  // The notification carries the whole reminder, so an action can be handled without finding it in
  // the plan. The end is one hour after the time in the key, and there is no event to open.
  EXPECT_EQ(n.extra.at("norvo"),
            R"({"key":"teste|2027-01-15T08:00:00Z","endsAt":"2027-01-15T09:00:00Z","title":"Aviso do Norvo","body":"Os avisos dos seus eventos aparecem assim.","open":null})");
  std::lock_guard lock(scheduler->mu);
  // The test reminder is shown directly and never enters the plan.
  EXPECT_TRUE(scheduler->planned.empty());
}

TEST_F(Desktop, SnoozePutsTheReminderOffFiveMinutesAndAClickOpensItsEvent) {
  auto& main = windows.add("main");
  main.visible = false;
  PlannedReminder r;
  r.key = "ev|1";
  r.ends_at = parse_reminder_time("2027-01-15T10:00:00Z");
  r.title = "Mesa";
  r.body = "Sessão";
  r.open = OpenTarget{"ws-1", "ev-1", "2027-01-15"};
  // `true` marks the reminder as late, which puts the explanation in front of its own text.
  const platform::Notification n = reminder_notification(r, true);
  EXPECT_EQ(n.body, "Aviso atrasado (o computador estava desligado ou dormindo). Sessão");

  // Everything needed comes from n.extra; the scheduler has no plan in this test. The put-off
  // reminder goes into a list apart from the planned ones.
  handle_reminder_action({n.id, "adiar", "norvo-aviso", n.extra}, *scheduler, &windows, clock);
  {
    std::lock_guard lock(scheduler->mu);
    ASSERT_EQ(scheduler->snoozed.size(), 1u);
    const auto& s = scheduler->snoozed[0];
    EXPECT_TRUE(s.snoozed);
    EXPECT_EQ(s.fire_at, clock.now_utc() + std::chrono::minutes(5));
    // A snoozed reminder that comes late gets other words, because the delay was the user's choice
    // and not the computer's.
    EXPECT_EQ(late_reminder_body(s, true), "Aviso adiado. Sessão");
    ASSERT_TRUE(s.open);
  }
  EXPECT_FALSE(main.visible);

  // An empty action is a click on the notification itself: the window is shown first, then the
  // page is told which event to open.
  handle_reminder_action({n.id, "", "norvo-aviso", n.extra}, *scheduler, &windows, clock);
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(main.calls.back(), R"(emit:norvo:abrir-aviso:{"workspaceId":"ws-1","eventId":"ev-1","date":"2027-01-15"})");
  // A damaged payload is passed over.
  handle_reminder_action({n.id, "adiar", "norvo-aviso", {{"norvo", "{"}}}, *scheduler, &windows, clock);
}

TEST_F(Desktop, NotificationFailuresAnswerThePlatformsWords) {
  notifier.fail_with = "sem servidor";
  Answer a = call("app_notify", R"({"title":"t","body":"b"})");
  EXPECT_NE(a.json.find("O sistema não mostrou o aviso: sem servidor"), std::string::npos) << a.json;
  // Here the same failure answers with a fixed sentence and an error code, where app_notify passes
  // the platform's words on.
  a = call("reminders_test");
  EXPECT_NE(a.json.find("\"STORAGE_ERROR\""), std::string::npos) << a.json;
  EXPECT_NE(a.json.find("O sistema não deixou o Norvo mostrar o aviso."), std::string::npos);
}

TEST(TitleBarColor, ParsesOnlyHashAndSixHexDigits) {
  // Red goes into the lowest byte and blue into the highest, so #1E90ff becomes 0xFF901E.
  EXPECT_EQ(parse_hex_color("#1E90ff"), 0x1Eu + 0x90u * 256 + 0xFFu * 65536);
  EXPECT_EQ(parse_hex_color("#000000"), 0u);
  // Too short, no hash, eight digits, a blank, a letter that is no hex digit, nothing, and the
  // hash alone.
  for (const char* bad : {"#1E90f", "1E90ff", "#1E90ffAA", "#1E 0ff", "#1g90ff", "", "#"}) {
    EXPECT_FALSE(parse_hex_color(bad)) << bad;
  }
}

TEST_F(Desktop, TitleBarColoursStopAtTheFirstRefusalAndSayItOnce) {
  auto& main = windows.add("main");
  const std::string ok = R"({"caption":"#102030","text":"#FFFFFF","border":"#000000","light":true})";

  // The caption lacks one digit. All values are checked before the window is touched, so even the
  // valid theme flag is not applied.
  Answer bad = call("set_title_bar_colors", R"({"caption":"#10203","text":"#FFFFFF","border":"#000000","light":true})");
  EXPECT_NE(bad.json.find("Cor inválida para a barra de título."), std::string::npos);
  EXPECT_FALSE(main.light);  // nothing changed

  ASSERT_TRUE(call("set_title_bar_colors", ok).ok);
  EXPECT_EQ(main.light, true);
  EXPECT_EQ(main.colors.at(platform::TitleBarPart::Caption), 0x302010u);
  EXPECT_EQ(main.colors.size(), 3u);

  main.colors.clear();
  main.color_calls = 0;
  // The fake refuses from the first part on, so each of the two calls below makes one attempt and
  // stops: two attempts, not six.
  main.refused_from = platform::TitleBarPart::Caption;
  main.theme_error = "tema";
  ASSERT_TRUE(call("set_title_bar_colors", ok).ok);
  ASSERT_TRUE(call("set_title_bar_colors", ok).ok);
  EXPECT_EQ(main.color_calls, 2);  // text and border were never tried
  const std::string log = log_text();
  // The refused colours are logged once for both calls, while the theme failure is logged each
  // time. Neither makes the command fail.
  EXPECT_EQ(count(log, "não aceita cores na barra de título"), 1u);
  EXPECT_EQ(count(log, "[AVISO] [Norvo] Aviso: não foi possível trocar o tema da janela: tema"), 2u);

  // Without a native handle there is nothing to paint, and unlike refused colours this does fail
  // the command.
  main.native_handle = false;
  Answer no_handle = call("set_title_bar_colors", ok);
  EXPECT_NE(no_handle.json.find("Não foi possível pintar a barra de título."), std::string::npos);
}

TEST_F(Desktop, AutostartAnswersAndLogsWithThePlatformsWords) {
  // Switching off what was never on is no error. The answer is the state after the change, not a
  // mere acknowledgement.
  Answer a = call("autostart_set", R"({"enabled":false})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "false");
  EXPECT_NE(log_text().find("[INFO] [INICIALIZAÇÃO] Abrir junto com o sistema: desligado"), std::string::npos);
  EXPECT_EQ(call("autostart_get").json, "false");

  EXPECT_EQ(call("autostart_set", R"({"enabled":true})").json, "true");
  EXPECT_EQ(call("autostart_set", R"({"enabled":true})").json, "true");
  // Setting writes the entry each time, even when it already holds the same path.
  EXPECT_EQ(autostart.writes, 2);
  EXPECT_EQ(autostart.value, "/opt/norvo/bin/norvo");
  EXPECT_EQ(call("autostart_get").json, "true");

  // A failed read counts as switched off: the page gets false and the cause goes only to the log.
  autostart.read_error = "disco";
  EXPECT_EQ(call("autostart_get").json, "false");
  EXPECT_NE(log_text().find("[AVISO] [INICIALIZAÇÃO] Não foi possível ler: disco"), std::string::npos);

  autostart.remove_error = "somente leitura";
  Answer refused = call("autostart_set", R"({"enabled":false})");
  EXPECT_FALSE(refused.ok);
  // The refusal is a plain JSON string without an error code, and the platform's own words stay in
  // the log.
  EXPECT_EQ(refused.json, "\"Não foi possível mudar a inicialização com o sistema.\"");
  EXPECT_NE(log_text().find("[AVISO] [INICIALIZAÇÃO] Não foi possível mudar: somente leitura"), std::string::npos);
}

TEST_F(Desktop, LinksFoldersAndSignals) {
  EXPECT_NE(call("open_notice_link", R"({"url":"https://a.b/c d"})").json.find("Endereço inválido."), std::string::npos);
  // The raw string keeps the escape for the JSON parser, which turns it into an em space; blanks
  // outside ASCII are refused too.
  EXPECT_NE(call("open_notice_link", R"({"url":"https://a.b/\u2003"})").json.find("Endereço inválido."), std::string::npos);
  EXPECT_NE(call("open_notice_link", R"({"url":"https://)" + std::string(493, 'a') + "\"}").json.find("Endereço inválido."),
            std::string::npos);
  EXPECT_NE(call("open_notice_link", R"({"url":"http://a.b/"})").json.find("Endereço inválido."), std::string::npos);
  ASSERT_TRUE(call("open_notice_link", R"({"url":"https://)" + std::string(492, 'a') + "\"}").ok);
  ASSERT_TRUE(call("calendar_import_open_google_export").ok);
  EXPECT_EQ(shell.opened_addresses.back(), "https://calendar.google.com/calendar/u/0/r/settings/export");

  // Offered only by a build that carries the service's registration.
  EXPECT_EQ(call("google_calendar_available").json, *norvo::build::kGoogleClientId == '\0' ? "false" : "true");
  // Cleared first so that a flag already set cannot make the check below pass.
  google_flow_cancel_flag() = false;
  ASSERT_TRUE(call("google_calendar_cancel").ok);
  EXPECT_TRUE(google_flow_cancel_flag());

  auto engine = states->find<SyncEngine>();
  ASSERT_TRUE(call("sync_kick").ok);
  // The command marks two things for the engine: refresh the spaces, and do not wait for the next
  // round.
  EXPECT_TRUE(sync::engine_state(*engine).refresh_spaces && sync::engine_state(*engine).wake_now);

  EXPECT_NE(call("open_last_notes_export").json.find("A pasta exportada não foi encontrada."), std::string::npos);
  // An export was recorded but its folder does not exist, which gets the same answer as no export
  // at all. Once the folder is created, the command succeeds.
  states->find<LastExport>()->folder = root / "exportado";
  EXPECT_NE(call("open_last_notes_export").json.find("A pasta exportada não foi encontrada."), std::string::npos);
  std::filesystem::create_directories(root / "exportado");
  ASSERT_TRUE(call("open_last_notes_export").ok);

  // Not an isolated profile: the documents folder, created when missing.
  ASSERT_TRUE(call("open_user_backups_folder").ok);
  EXPECT_EQ(shell.opened_folders.back(), root / "Documentos" / "Backups do Norvo");
  EXPECT_TRUE(std::filesystem::is_directory(root / "Documentos" / "Backups do Norvo"));
  // The profile is looked at on every call, so the same command now leads to a folder inside the
  // isolated profile.
  paths.data.path = root / "isolado";
  ASSERT_TRUE(call("open_user_backups_folder").ok);
  EXPECT_EQ(shell.opened_folders.back(), root / "isolado" / "backups-manuais");
}

TEST_F(Desktop, TrayCommandsFollowTheCloseRules) {
  auto& main = windows.add("main");
  auto& calendar = windows.add("calendario");
  EXPECT_EQ(call("tray_on_close").json, "false");  // no tray
  give_tray();
  // true means that the window was hidden instead of closed; false leaves the closing to the page.
  EXPECT_EQ(call("tray_on_close").json, "true");
  EXPECT_FALSE(main.visible);
  ASSERT_TRUE(call("tray_set_minimize_to_tray", R"({"enabled":false})").ok);
  EXPECT_FALSE(minimize->on);
  main.visible = true;
  // With the setting off the tray no longer matters, and the window is left visible for an
  // ordinary close.
  EXPECT_EQ(call("tray_on_close").json, "false");
  EXPECT_TRUE(main.visible);

  main.visible = false;
  // The request for the calendar goes out as a broadcast while the main window comes forward; the
  // separate calendar window stays hidden.
  ASSERT_TRUE(call("tray_open_main", R"({"calendar":true})").ok);
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(calendar.visible);
  EXPECT_EQ(windows.broadcasts.back(), "norvo:abrir-calendario:null");

  ASSERT_TRUE(call("tray_quit").ok);
  EXPECT_TRUE(close->quitting);
  EXPECT_EQ(main.calls.back(), "close");
}

}  // namespace
}  // namespace norvo

namespace norvo {
namespace {

TEST_F(Desktop, StartUpRewritesAMovedPathButNeverCreatesTheEntry) {
  // Without an entry the user has not asked for autostart, so the refresh must not write one.
  refresh_autostart_path(autostart);
  EXPECT_FALSE(autostart.value);
  autostart.value = "/antigo/norvo";
  refresh_autostart_path(autostart);
  EXPECT_EQ(autostart.value, "/opt/norvo/bin/norvo");
  // The entry already holds the current path, so the count stays at the single write made above.
  refresh_autostart_path(autostart);
  EXPECT_EQ(autostart.writes, 1);  // same path: left alone
  autostart.value = "/antigo/norvo";
  autostart.write_error = "cheio";
  // A failed write is only logged: the call returns normally, so the start of the program can go
  // on.
  refresh_autostart_path(autostart);
  EXPECT_NE(log_text().find("[AVISO] [INICIALIZAÇÃO] Não foi possível atualizar o caminho: cheio"),
            std::string::npos);
}

}  // namespace
}  // namespace norvo
