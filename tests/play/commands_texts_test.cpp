// The texts people type into the calendar and the play screens, sent with
// U+0000 in them: each is refused as a validation error in the user's words
// before anything is written, where SQLite's text functions would stop at
// the NUL and let a cut text through.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/dispatch_fixture.h"

namespace norvo::test {
namespace {

// Each test starts with a bootstrapped workspace, one calendar and one weekly event, whose
// identifiers are pasted into the JSON arguments.
class CalendarTexts : public DispatchTest {
 protected:
  void SetUp() override {
    // The base fixture must be up first. Then each answer feeds the next call: in_space needs the
    // workspace, and creating the event needs the calendar.
    DispatchTest::SetUp();
    space = ok("db_bootstrap_local", "{}")["workspaceId"].get<std::string>();
    calendar = ok("db_get_workspace_calendar", in_space(R"("defaultTimezoneId":"America/Sao_Paulo")"))["id"]
                   .get<std::string>();
    event = ok("db_create_event", in_space(R"("calendarId":")" + calendar + R"(","fields":)" + fields("Mesa")))
                ["id"]
                    .get<std::string>();
  }

  // Pastes rest after a comma, so it must hold at least one member and bring no trailing comma of
  // its own. Nothing is escaped here.
  std::string in_space(const std::string& rest) { return R"({"workspaceId":")" + space + R"(",)" + rest + "}"; }

  static std::string fields(const std::string& title, const std::string& more = "") {
    return R"({"title":")" + title + R"(",)" + more +
           R"("rrule":"FREQ=WEEKLY","timing":{"isAllDay":true,"timezoneId":"America/Sao_Paulo",)"
           R"("startDate":"2026-03-05","endDate":"2026-03-05"}})";
  }

  // The count rises when a row is added to one of the six tables. The sum of revisions is there
  // for updates in place, which leave COUNT(*) as it was. SUM over no rows would be NULL and turn
  // the whole result NULL; the event made in SetUp prevents that.
  std::int64_t writes() {
    auto state = states->find<db::DbState>();
    return state->with_conn([&](sqlite3* c) {
      db::Statement st(c,
                       "SELECT (SELECT COUNT(*) FROM sync_outbox) + (SELECT COUNT(*) FROM events) + "
                       "(SELECT COUNT(*) FROM event_overrides) + (SELECT COUNT(*) FROM polls) + "
                       "(SELECT COUNT(*) FROM session_records) + (SELECT COUNT(*) FROM calendars) + "
                       "(SELECT SUM(sync_revision) FROM events)");
      return st.step() ? st.int64(0) : -1;
    });
  }

  std::string space, calendar, event;
};

TEST_F(CalendarTexts, ANulAnywhereIsAValidationErrorBeforeTheDatabase) {
  const std::string on_event = R"("eventId":")" + event + R"(",)";
  // Leaves the payload open: the case appends the fields and one brace, and in_space closes the
  // outer object.
  const std::string update = on_event + R"("payload":{"expectedSyncRevision":1,"fields":)";
  // 2026-03-12 is one week after the event's start, so it is an occurrence of the weekly rule. The
  // trailing comma waits for the text under test.
  const std::string override_of = on_event + R"("payload":{"originalStart":"2026-03-12","overrideType":"MODIFIED",)"
                                             R"("timing":{"isAllDay":true,"timezoneId":"America/Sao_Paulo",)"
                                             R"("startDate":"2026-03-13","endDate":"2026-03-13"},)";
  // A TEXT poll needs a deadline, and two options are the minimum, so the NUL is the only reason
  // left to refuse.
  const std::string poll = R"("payload":{"kind":"TEXT","deadlineDate":"2026-03-20",)";
  const std::string options = R"("options":[{"label":"A"},{"label":"B"}])";
  const std::string session = on_event + R"("payload":{"originalStart":"2026-03-05","outcome":"HELD",)"
                                         R"("sessionDate":"2026-03-05",)";
  struct Case {
    std::string command, args, message;
  } cases[] = {
      {"db_create_event", in_space(R"("calendarId":")" + calendar + R"(","fields":)" + fields(R"(Me\u0000sa)")),
       "O título não pode conter o caractere nulo."},
      {"db_create_event",
       in_space(R"("calendarId":")" + calendar + R"(","fields":)" + fields("Mesa", R"("location":"\u0000",)")),
       "O local não pode conter o caractere nulo."},
      {"db_update_event", in_space(update + fields("Mesa", R"("description":"a\u0000b",)") + "}"),
       "A descrição não pode conter o caractere nulo."},
      {"db_set_event_override", in_space(override_of + R"("title":"\u0000"})"),
       "O título não pode conter o caractere nulo."},
      {"db_set_event_override", in_space(override_of + R"("description":"x\u0000"})"),
       "A descrição não pode conter o caractere nulo."},
      {"db_create_poll", in_space(poll + R"("title":"Qual\u0000?",)" + options + "}"),
       "A pergunta não pode conter o caractere nulo."},
      {"db_create_poll", in_space(poll + R"("title":"Qual?","description":"\u0000",)" + options + "}"),
       "A explicação não pode conter o caractere nulo."},
      {"db_create_poll", in_space(poll + R"("title":"Qual?","options":[{"label":"A"},{"label":"B\u0000"}]})"),
       "Uma opção da enquete não pode conter o caractere nulo."},
      {"db_set_session_record", in_space(session + R"("absences":[{"name":"A\u0000na"}]})"),
       "O nome de quem faltou não pode conter o caractere nulo."},
      {"db_set_session_record", in_space(session + R"("notes":"\u0000"})"),
       "As informações adicionais não podem conter o caractere nulo."},
  };
  // Taken after SetUp's own writes and compared once after the loop, so a row left by a refused
  // command shows.
  const std::int64_t before = writes();
  for (const auto& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    EXPECT_NE(a.json.find("VALIDATION_ERROR"), std::string::npos) << c.command << ": " << a.json;
    // The message tells which field was refused, which the error code alone would not.
    EXPECT_NE(a.json.find(c.message), std::string::npos) << c.command << ": " << a.json;
  }
  EXPECT_EQ(writes(), before);
}

}  // namespace
}  // namespace norvo::test
