/*
 * Calls the calendar and poll tools with JSON arguments, as an agent would, and checks their
 * answers, refusals and the kinds of change they record. The readers of local times and offsets
 * are also tested directly, without a database. Event tests run with the computer's zone pinned to
 * São Paulo, three hours behind UTC on the dates used, so the expected local times hold on any
 * machine. Many cases send a value of the wrong type, to fix whether a tool ignores it or refuses
 * the call.
 */
#include <date/tz.h>

#include "agents/tool_handlers.h"
#include "tool_calls.h"

namespace norvo::test {
namespace {

using json::Value;

class AgentToolEvents : public AgentToolCalls {
 protected:
  void SetUp() override {
    AgentToolCalls::SetUp();
    agents::set_computer_zone_for_tests(date::locate_zone("America/Sao_Paulo"));
  }
  void TearDown() override {
    // The zone is set for the whole process, so it is cleared again for the tests that follow.
    agents::set_computer_zone_for_tests(nullptr);
    AgentToolCalls::TearDown();
  }
  // args is a copy, so the space and the default title added here never reach the caller's value.
  Value event(Value args) {
    args["space"] = space();
    if (!args.contains("title")) args["title"] = "Sessão";
    return ok("create_event", args)["created"];
  }
  Value update(const Value& created, Value args) {
    args["space"] = space();
    args["event_id"] = created["id"];
    return ok("update_event", args)["updated"];
  }
};

// Folds the three outcomes into one text for the table: the UTC instant, the message of a
// ToolError, or a fixed word when the local time cannot be read.
std::string instant(std::string_view local, std::optional<std::string> offset, const char* zone = nullptr) {
  try {
    const auto t = agents::read_agent_local_time(local);
    if (!t) return "ilegível";
    return date::format("%Y-%m-%dT%H:%M:%SZ", agents::local_time_to_instant(
                                                  *t, offset, zone ? date::locate_zone(zone) : nullptr));
  } catch (const agents::ToolError& e) {
    return e.text();
  }
}

TEST(AgentToolTimes, ReadersOffsetsAndZones) {
  EXPECT_TRUE(agents::read_agent_day(" 2025-03-10 "));
  // A day that does not exist, a day with a time, another date order, and nothing at all.
  for (const char* bad : {"2025-02-30", "2025-03-10T19:00", "10/03/2025", ""}) {
    EXPECT_FALSE(agents::read_agent_day(bad)) << bad;
  }
  struct Case {
    const char* local;
    std::optional<std::string> offset;
    const char* zone;
    std::string expected;
  };
  const std::string bad_offset = " inválido: use, por exemplo, -03:00.";
  // The offset is subtracted from the local time: 19:00 at +05:30 is 13:30Z. Minutes and the plus
  // sign may be left out, so 5 means +05:00, and a blank offset counts as absent and leaves the
  // zone to decide. Of a repeated hour the earlier moment is taken: 01:30 in New York is 05:30Z,
  // still on summer time, not 06:30Z.
  const std::vector<Case> cases = {
      {"2025-03-10T19:00", "-03:00", nullptr, "2025-03-10T22:00:00Z"},
      {"2025-03-10T19:00", "-3", nullptr, "2025-03-10T22:00:00Z"},
      {"2025-03-10T19:00", "+05:30", nullptr, "2025-03-10T13:30:00Z"},
      {"2025-03-10T19:00", "5", nullptr, "2025-03-10T14:00:00Z"},
      {"2025-03-10T19:00:30", "00:00", nullptr, "2025-03-10T19:00:30Z"},
      {"2025-03-10T19:00Z", "  ", "UTC", "2025-03-10T19:00:00Z"},  // a final Z is no zone
      {"2025-03-10 19:00", std::nullopt, "America/Sao_Paulo", "2025-03-10T22:00:00Z"},
      {"2025-03-10T19:00", "24:00", nullptr, "utc_offset \"24:00\"" + bad_offset},
      {"2025-03-10T19:00", "-", nullptr, "utc_offset \"-\"" + bad_offset},
      {"2025-03-10T19:00", "três", nullptr, "utc_offset \"três\"" + bad_offset},
      {"2025-03-10T19:00", "03:x", nullptr, "utc_offset \"03:x\"" + bad_offset},
      // Clocks forward at 02:00 and back at 02:00 (01:00-02:00 twice).
      {"2025-03-09T02:30", std::nullopt, "America/New_York",
       "Essa hora não existe neste fuso (mudança de horário de verão)."},
      {"2025-11-02T01:30", std::nullopt, "America/New_York", "2025-11-02T05:30:00Z"},
      {"2025-03-10T25:00", "-03:00", nullptr, "ilegível"},
  };
  for (const auto& c : cases) EXPECT_EQ(instant(c.local, c.offset, c.zone), c.expected) << c.local;
}

TEST_F(AgentToolEvents, TimedAndAllDayEvents) {
  // No end is given, so the event lasts one hour. The answer shows local time, while the table
  // keeps UTC: 19:00 at -03:00 is stored as 22:00Z.
  const Value timed = event(Value{{"start", "2025-03-10T19:00"}, {"utc_offset", "-03:00"}});
  EXPECT_EQ(timed["start"], "2025-03-10T19:00:00");
  EXPECT_EQ(timed["end"], "2025-03-10T20:00:00");
  EXPECT_EQ(timed["allDay"], false);
  EXPECT_EQ(change_kinds(), std::vector<std::string>{"EVENT"});
  const auto stored = db->with_conn([&](sqlite3* c) {
    db::Statement st(c, "SELECT start_utc, end_utc FROM events WHERE id = ?1");
    st.bind(1, timed["id"].get<std::string>());
    EXPECT_TRUE(st.step());
    return st.text(0) + " " + st.text(1);
  });
  EXPECT_EQ(stored, "2025-03-10T22:00:00Z 2025-03-10T23:00:00Z");

  // Another offset is still one moment: shown in the calendar's own zone.
  EXPECT_EQ(event(Value{{"start", "2025-03-10T19:00"}, {"utc_offset", "+00:00"}})["start"], "2025-03-10T16:00:00");

  // An all-day event has no moment to convert, so even an unreadable offset is ignored.
  const Value day = event(Value{{"start", "2025-03-10"}, {"end", "2025-03-12"}, {"utc_offset", "nada"}});
  EXPECT_EQ(day["start"], "2025-03-10");
  EXPECT_EQ(day["end"], "2025-03-12");
  // A day without an end finishes on the day it starts.
  EXPECT_EQ(event(Value{{"start", "2025-03-10"}})["end"], "2025-03-10");

  struct Bad {
    Value args;
    std::string error;
  };
  // The form of start decides the kind of event and end must follow it: a day with a day, a time
  // with a time. A number or a blank text counts as a missing start.
  const std::vector<Bad> bad = {
      {Value{{"start", "2025-03-10"}, {"end", "2025-03-12T10:00"}},
       "Num evento de dia inteiro, \"end\" também é uma data AAAA-MM-DD."},
      {Value{{"start", "amanhã"}}, "\"start\" deve ser AAAA-MM-DD (dia inteiro) ou AAAA-MM-DDTHH:MM (hora local)."},
      {Value{{"start", "2025-03-10T19:00"}, {"end", "2025-03-10"}}, "\"end\" deve ser AAAA-MM-DDTHH:MM (hora local)."},
      {Value{{"start", 5}}, "Falta o parâmetro \"start\"."},
      {Value{{"start", "  "}}, "Falta o parâmetro \"start\"."},
  };
  for (auto b : bad) {
    b.args["space"] = space();
    b.args["title"] = "X";
    EXPECT_EQ(fails("create_event", b.args), b.error) << json::write(b.args);
  }
}

TEST_F(AgentToolEvents, RepeatRuleOnCreateAndUpdate) {
  struct Case {
    const char* name;
    // An absent member and a JSON null must stay apart: the first keeps the rule on update, the
    // second removes it.
    std::optional<Value> repeat;  // none: absent
    Value after_update;           // the rule after updating a weekly series
  };
  const Value weekly = "FREQ=WEEKLY;BYDAY=MO";
  // Blank text removes the rule just as null does, while a number is ignored as if it were absent.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, weekly},
      {"null", Value(nullptr), nullptr},
      {"blank", Value(" "), nullptr},
      {"number", Value(3), weekly},
      {"text", Value("FREQ=DAILY;COUNT=3"), "FREQ=DAILY;COUNT=3"},
  };
  for (const auto& c : cases) {
    const Value created = event(Value{{"start", "2025-03-10T19:00"}, {"repeat", weekly}});
    ASSERT_EQ(created["repeat"], weekly);
    Value args{{"title", c.name}};
    if (c.repeat) args["repeat"] = *c.repeat;
    const Value updated = update(created, args);
    EXPECT_EQ(updated["repeat"], c.after_update) << c.name;
    // Changing the title or the rule leaves the start where it was.
    EXPECT_EQ(updated["start"], "2025-03-10T19:00:00") << c.name;
  }
  // On create there is no earlier rule to keep, so the ignored number leaves an event that does
  // not repeat.
  EXPECT_EQ(event(Value{{"start", "2025-03-10"}, {"repeat", 3}})["repeat"], nullptr);
}

TEST_F(AgentToolEvents, UpdateCancelTrashAndDelete) {
  const Value series = event(Value{{"start", "2025-03-10T19:00"}, {"repeat", "FREQ=WEEKLY"}, {"location", "Casa"}});
  const std::string id = series["id"].get<std::string>();
  // Only end or utc_offset leaves the timing alone.
  EXPECT_EQ(update(series, Value{{"end", "2025-03-10T23:00"}, {"utc_offset", "+01:00"}})["end"], "2025-03-10T20:00:00");

  const Value args{{"space", space()}, {"event_id", id}};
  auto with = [&](const char* k, const char* v) {
    Value a = args;
    a[k] = v;
    return a;
  };
  // The series has a time of day, so a date alone does not name one of its occurrences.
  EXPECT_EQ(fails("cancel_occurrence", with("occurrence", "2025-03-17")),
            "\"occurrence\" é o dia (AAAA-MM-DD) ou o dia e a hora (AAAA-MM-DDTHH:MM) da ocorrência.");
  EXPECT_EQ(ok("cancel_occurrence", with("occurrence", "2025-03-17T19:00")),
            (Value{{"cancelled", "2025-03-17T19:00:00"}, {"eventId", id}}));
  // Cancelling the same occurrence again is accepted, and the listing below still shows it once.
  ok("cancel_occurrence", with("occurrence", "2025-03-17T19:00"));
  EXPECT_EQ(change_kinds(), std::vector<std::string>{"EVENT_OVERRIDE"});
  const Value listed = ok("list_events", Value{{"from", "2025-03-01"}, {"to", "2025-04-30"}});
  ASSERT_EQ(listed["events"].size(), 1u);
  EXPECT_EQ(listed["events"][0]["cancelledOccurrences"], Value::array({"2025-03-17T19:00:00"}));
  EXPECT_EQ(listed["events"][0]["location"], "Casa");
  EXPECT_EQ(listed["events"][0]["space"], "Meu Espaço");
  // A new start drops the series' exceptions.
  EXPECT_EQ(update(series, Value{{"start", "2025-03-11T19:00"}})["cancelledOccurrences"], Value::array());

  // Both ends of the limit: from 2025-01-01 to 2026-02-06 is 365 + 36 = 401 days, and one day less
  // is exactly 400.
  EXPECT_EQ(fails("list_events", Value{{"from", "2025-01-01"}, {"to", "2026-02-06"}}), "Intervalo inválido (até 400 dias).");
  EXPECT_EQ(ok("list_events", Value{{"from", "2025-01-01"}, {"to", "2026-02-05"}})["events"].size(), 1u);

  EXPECT_EQ(ok("trash_event", args), (Value{{"trashed", id}}));
  // A trashed event is out of reach for updates and listings alike, though it can still be
  // deleted.
  EXPECT_EQ(fails("update_event", args), "Evento não encontrado neste espaço. Use list_events.");
  EXPECT_EQ(ok("list_events", Value{{"from", "2025-03-01"}, {"to", "2025-04-30"}})["events"].size(), 0u);
  // Trashed first, it can still go for good.
  EXPECT_EQ(ok("delete_event_forever", args), (Value{{"deletedForever", id}}));
  EXPECT_EQ(fails("delete_event_forever", args), "Evento não encontrado neste espaço. Use list_events.");
  // Trashing first is not required: a live event can be deleted directly.
  const Value live = event(Value{{"start", "2025-03-10"}});
  EXPECT_EQ(ok("delete_event_forever", Value{{"space", space()}, {"event_id", live["id"]}})["deletedForever"], live["id"]);
  EXPECT_EQ(fails("trash_event", Value{{"space", space()}, {"event_id", "00000000-0000-4000-8000-000000000000"}}), "Evento não encontrado neste espaço.");
}

TEST_F(AgentToolEvents, PollKindsAndVotes) {
  struct Case {
    Value options;
    std::optional<bool> multiple;
    std::string kind;
    bool multiple_after;
  };
  // A poll is DATES only when each option reads as a day or a day with a time; one plain word
  // makes it TEXT. Left unsaid, multiple is true for dates and false for text, and an explicit
  // boolean wins over both.
  const std::vector<Case> cases = {
      {Value::array({"2025-05-10", "2025-05-17T20:00"}), std::nullopt, "DATES", true},
      {Value::array({"2025-05-10", " 2025-05-17 "}), false, "DATES", false},
      {Value::array({"sábado", "2025-05-17"}), std::nullopt, "TEXT", false},
      {Value::array({"A", 3, "B"}), true, "TEXT", true},
  };
  for (const auto& c : cases) {
    Value args{{"space", space()}, {"title", "Quando?"}, {"options", c.options}, {"deadline", "2025-05-01"}};
    if (c.multiple) args["multiple"] = *c.multiple;
    const auto r = call("create_poll", args);
    if (c.options[1] == 3) {  // the element that is no text gives an empty option, which the store refuses
      EXPECT_EQ(std::get<std::string>(r), "Escreva cada opção da enquete.");
      // The refused call answered a text, so reading it as a value below would throw.
      continue;
    }
    const Value poll = std::get<Value>(r)["created"];
    EXPECT_EQ(poll["kind"], c.kind);
    EXPECT_EQ(poll["multiple"], c.multiple_after);
  }
  const Value dates = ok("create_poll", Value{{"space", space()},
                                              {"title", "Dia"},
                                              {"options", Value::array({"2025-05-17T20:00", "2025-05-10"})},
                                              {"multiple", "false"}})["created"];
  // "false" sent as text is no boolean, so the default for dates stands.
  EXPECT_EQ(dates["multiple"], true);
  // The options were sent with the later day first and come back in date order. One without a time
  // has an empty text there.
  EXPECT_EQ(dates["options"][0]["date"], "2025-05-10");
  EXPECT_EQ(dates["options"][0]["time"], "");
  EXPECT_EQ(dates["options"][1]["time"], "20:00");
  EXPECT_EQ(change_kinds(), std::vector<std::string>{"POLL"});
  EXPECT_EQ(fails("create_poll", Value{{"space", space()}, {"title", "T"}, {"options", "a, b"}}),
            "Mande as opções em \"options\".");
  // A text poll needs a deadline, while the date poll above was created without one.
  EXPECT_EQ(fails("create_poll", Value{{"space", space()}, {"title", "T"}, {"options", Value::array({"a", "b"})}}),
            "Diga até quando dá para votar: é nesse dia que a enquete aparece no calendário.");

  const Value poll_args{{"space", space()}, {"poll_id", dates["id"]}};
  Value vote = poll_args;
  // The 7 is not text, so it is dropped and the valid id beside it still counts.
  vote["option_ids"] = Value::array({dates["options"][1]["id"], 7});
  const Value voted = ok("vote_poll", vote)["poll"];
  EXPECT_EQ(voted["myVote"], Value::array({dates["options"][1]["id"]}));
  EXPECT_EQ(voted["options"][1]["votes"].size(), 1u);
  EXPECT_EQ(change_kinds(), std::vector<std::string>{"POLL_VOTE"});
  // With nothing usable left, the vote is accepted as an empty choice and takes back the earlier
  // one.
  vote["option_ids"] = Value::array({1, 2});
  EXPECT_EQ(ok("vote_poll", vote)["poll"]["myVote"], Value::array());

  Value close = poll_args;
  close["chosen_option_id"] = dates["options"][0]["id"];
  // As text this does not ask for reopening, so the poll closes; the real boolean below reopens it
  // even though a chosen option is still sent.
  close["reopen"] = "true";
  EXPECT_EQ(ok("close_poll", close)["poll"]["status"], "CLOSED");
  close["reopen"] = true;
  EXPECT_EQ(ok("close_poll", close)["poll"]["status"], "OPEN");
  const Value listed = ok("list_polls", Value::object());
  // Three polls from the table, whose fourth case was refused, and the date poll.
  ASSERT_EQ(listed["polls"].size(), 4u);
  EXPECT_EQ(listed["polls"][0]["space"], "Meu Espaço");
  EXPECT_EQ(ok("delete_poll", poll_args), (Value{{"deletedForever", dates["id"]}}));
  EXPECT_EQ(ok("list_polls", Value{{"space", space()}})["polls"].size(), 3u);
}

}  // namespace
}  // namespace norvo::test
