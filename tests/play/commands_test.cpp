// The play commands as the built norvo-invoke runs them, one data folder
// over several runs, with the outbox read back from the database file: the
// polls, and the session records of a space whose calendar a seeded
// outgoing share gives to an organization with the session feature.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/ids.h"
#include "core/json.h"
#include "fixtures/tool_run.h"
#include "play/poll_records.h"
#include "fixtures/db_fixture.h"
#include "store/mod.h"
#include "store/rows.h"

namespace norvo::test {
namespace {

// One parsed value for each line of standard output; err is the raw error text. The -1 remains
// until a run has filled the status in.
struct ToolAnswers {
  int status = -1;
  std::vector<json::Value> answers;
  std::string err;
};

// Every run works on the same data folder, so what one run stores is there for the next. SetUp
// creates the local space and its user, whose ids the tests put into their arguments.
class PollCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const ToolAnswers boot = run({"db_bootstrap_local", "{}"});
    ASSERT_EQ(boot.status, 0) << boot.err;
    ws = boot.answers.at(0)["workspaceId"];
    user = boot.answers.at(0)["userId"];
  }
  void TearDown() override { std::filesystem::remove_all(data); }

  // norvo-invoke --data DIR name args name args ...
  ToolAnswers run(std::vector<std::string> calls) {
    // The folder option has to come before the pairs of command name and arguments, which are run
    // in the order given.
    calls.insert(calls.begin(), {"--data", data.string()});
    const ToolRun r = invoke(calls);
    ToolAnswers out{r.status, {}, r.err};
    std::istringstream lines(r.out);
    // Relies on each answer being written on a single line; a value spread over several would fail
    // to parse.
    for (std::string line; std::getline(lines, line);) out.answers.push_back(json::parse(line));
    return out;
  }

  // Uses EXPECT because ASSERT cannot leave a function that returns a value. After a failure the
  // caller gets null, or the first answer if there was one.
  json::Value ok(const std::string& name, const json::Value& args) {
    const ToolAnswers r = run({name, json::write(args)});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return r.answers.empty() ? json::Value() : r.answers[0];
  }

  // Writes straight to the database file between runs. The connection closes on return, before the
  // next run of the tool opens the file.
  void sql(const std::string& text) {
    db::Connection conn = db::open_database(data / "norvo.db");
    db::exec(conn.get(), text);
  }

  // A second member of the space, made the current user until act_as(user).
  std::string join_as(const std::string& name) {
    // The texts are pasted into the statement as they are, so a name must not hold an apostrophe.
    const std::string id = new_uuid_v4().to_string();
    sql("INSERT INTO users (id, display_name, is_provisional, created_at, updated_at) VALUES ('" + id + "', '" +
        name + "', 0, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');"
        "INSERT INTO workspace_members (workspace_id, user_id, role, joined_at) VALUES ('" + ws + "', '" + id +
        "', 'VIEWER', '2026-01-01T00:00:00.000Z');");
    act_as(id);
    return id;
  }
  // The current user is read from this row, so the change holds for later runs until it is changed
  // again.
  void act_as(const std::string& id) {
    sql("UPDATE active_session SET user_id = '" + id + "' WHERE slot = 'current_user'");
  }

  // "KIND OPERATION id base>resulting payload", oldest first.
  std::vector<std::string> outbox() {
    // A row without a base revision shows a dash, so a creation reads "->1" (no base, result 1)
    // and a first change "1>2". The filter keeps out the rows of other kinds that setting up the
    // space may leave.
    db::Connection conn = db::open_database(data / "norvo.db");
    db::Statement st(conn.get(),
                     "SELECT entity_type || ' ' || operation || ' ' || entity_id || ' ' || "
                     "ifnull(base_sync_revision, '-') || '>' || resulting_sync_revision || ' ' || payload_json "
                     "FROM sync_outbox WHERE entity_type IN ('POLL', 'POLL_VOTE') ORDER BY local_sequence");
    return db::collect_text_rows(st);
  }

  // A new id for each test keeps runs that happen at the same time out of each other's folder.
  std::filesystem::path data = std::filesystem::temp_directory_path() / ("norvo-polls-" + new_uuid_v4().to_string());
  std::string ws, user;
};

// Shows the options in the order stored. An option without a time has an empty text there, which
// prints as "(2026-03-09 )" with the space kept.
std::string days(const json::Value& poll) {
  std::string out;
  for (const auto& o : poll["options"]) out += "(" + o["date"].get<std::string>() + " " + o["time"].get<std::string>() + ")";
  return out;
}

// Follows one poll from creation to deletion and compares the outbox as exact text, since those
// rows are the record of each change with its revisions.
TEST_F(PollCommands, CreateVoteAndDeleteThroughTheTool) {
  // Given out of order on purpose: the 10th at 20:00, the 9th, the 10th without a time. They come
  // back sorted by day, and within a day the one without a time goes first.
  const json::Value dates = {
      {"workspaceId", ws},
      {"payload",
       {{"title", "Quando jogamos?"},
        {"kind", "DATES"},
        {"multiple", true},
        {"options", {{{"date", "2026-03-10"}, {"time", "20:00"}}, {{"date", "2026-03-09"}}, {{"date", "2026-03-10"}}}}}}};
  const json::Value text = {
      {"workspaceId", ws},
      {"payload", {{"title", "Qual sistema?"}, {"kind", "TEXT"}, {"options", {{{"label", "A"}}, {{"label", "B"}}}}}}};
  // Both go in one run. The first is created and printed, the second is refused for having no
  // deadline, so there is one answer, status 1 and one line of error.
  const ToolAnswers created = run({"db_create_poll", json::write(dates), "db_create_poll", json::write(text)});
  EXPECT_EQ(created.status, 1);
  ASSERT_EQ(created.answers.size(), 1u) << created.err;
  const json::Value poll = created.answers[0];
  EXPECT_EQ(days(poll), "(2026-03-09 )(2026-03-10 )(2026-03-10 20:00)");
  EXPECT_EQ(created.err,
            "{\"code\":\"VALIDATION_ERROR\",\"message\":\"Diga até quando dá para votar: é nesse dia que a enquete "
            "aparece no calendário.\"}\n");
  const std::string id = poll["id"], first = poll["options"][0]["id"], second = poll["options"][1]["id"];

  const json::Value vote = {{"workspaceId", ws}, {"pollId", id}, {"optionIds", {first, second}}};
  const json::Value withdraw = {{"workspaceId", ws}, {"pollId", id}, {"optionIds", json::Value::array()}};
  // Three votes but two new outbox rows: the repeated vote changes nothing and is not recorded,
  // and the withdrawal is the second row.
  const ToolAnswers voted = run({"db_vote_poll", json::write(vote), "db_vote_poll", json::write(vote), "db_vote_poll",
                         json::write(withdraw)});
  ASSERT_EQ(voted.status, 0) << voted.err;
  EXPECT_EQ(voted.answers[1]["myOptionIds"], (json::Value{first, second}));
  EXPECT_EQ(voted.answers[2]["votes"], json::Value::array());
  // The id is worked out from the poll and the voter, so a voter has one vote per poll. Voting
  // again changes that row, and withdrawing is an UPDATE to an empty list, not a DELETE.
  const std::string mine = play::poll_vote_id(id, user);
  // The expected payload as exact text, so the order of its keys matters as well as their values.
  auto state = [&](const std::string& ids, const std::string& voter, const std::string& name) {
    return "{\"optionIds\":" + ids + ",\"pollId\":\"" + id + "\",\"voterId\":\"" + voter + "\",\"voterName\":\"" +
           name + "\"}";
  };
  std::vector<std::string> rows = outbox();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].rfind("POLL CREATE " + id + " ->1 {", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1], "POLL_VOTE CREATE " + mine + " ->1 " +
                         state("[\"" + first + "\",\"" + second + "\"]", user, "Usuário Local"));
  EXPECT_EQ(rows[2], "POLL_VOTE UPDATE " + mine + " 1>2 " + state("[]", user, "Usuário Local"));

  // Two more voters, then the poll goes with its three votes.
  const std::string ana = join_as("Ana");
  ok("db_vote_poll", vote);
  const std::string bia = join_as("Bia");
  ok("db_vote_poll", {{"workspaceId", ws}, {"pollId", id}, {"optionIds", {second}}});
  act_as(user);
  // Two, not three: the withdrawn vote is no longer listed, although its row still exists and gets
  // its own deletion below.
  EXPECT_EQ(ok("db_list_polls", {{"workspaceIds", {ws}}})[0]["votes"].size(), 2u);
  // The second deletion finds no poll, still answers null and adds nothing to the outbox.
  const ToolAnswers deleted = run({"db_delete_poll", json::write(json::Value{{"workspaceId", ws}, {"pollId", id}}),
                           "db_delete_poll", json::write(json::Value{{"workspaceId", ws}, {"pollId", id}})});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.answers, (std::vector<json::Value>{nullptr, nullptr}));
  rows = outbox();
  // Three rows from before, one for each of the two new voters, then three vote deletions and the
  // poll's own: 3 + 2 + 4 = 9.
  ASSERT_EQ(rows.size(), 9u);
  const std::string gone = " {\"pollId\":\"" + id + "\"}";
  // The votes go before the poll they belong to. The withdrawn vote was at revision 2 and goes to
  // 3, the other two go from 1 to 2. The first voter's row comes last, so this is not the order of
  // voting.
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 5, rows.end()),
            (std::vector<std::string>{
                "POLL_VOTE DELETE " + play::poll_vote_id(id, ana) + " 1>2" + gone,
                "POLL_VOTE DELETE " + play::poll_vote_id(id, bia) + " 1>2" + gone,
                "POLL_VOTE DELETE " + mine + " 2>3" + gone,
                "POLL DELETE " + id + " 1>2 {\"title\":\"Quando jogamos?\"}",
            }));
}

// Covers arguments that may be left out or given as null, commands that have nothing to do, and
// arguments of the wrong type, which must leave no trace.
TEST_F(PollCommands, OptionalArgumentsAndRefusals) {
  json::Value text = {{"workspaceId", ws},
                      {"payload",
                       {{"title", "Qual sistema?"},
                        {"kind", "TEXT"},
                        {"deadlineDate", "2999-12-31"},
                        {"options", {{{"id", "a"}, {"label", "A"}}, {{"id", "b"}, {"label", "B"}}}}}}};
  const std::string id = ok("db_create_poll", text)["id"];
  // Here the chosen option and the event are left out; the reopening below passes both as null.
  // Either way the command is accepted.
  const json::Value closed = ok("db_set_poll_status", {{"workspaceId", ws}, {"pollId", id}, {"closed", true}});
  EXPECT_EQ(closed["status"], "CLOSED");
  EXPECT_EQ(closed["chosenOptionId"], nullptr);
  EXPECT_EQ(closed["eventId"], nullptr);
  const json::Value reopened = ok("db_set_poll_status", {{"workspaceId", ws},
                                                         {"pollId", id},
                                                         {"closed", false},
                                                         {"chosenOptionId", nullptr},
                                                         {"eventId", nullptr}});
  EXPECT_EQ(reopened["status"], "OPEN");
  text["pollId"] = id;
  text["payload"]["title"] = "Qual sistema, afinal?";
  // Creation gives revision 1, closing 2, reopening 3 and this change 4.
  EXPECT_EQ(ok("db_update_poll", text)["syncRevision"], 4);
  EXPECT_EQ(ok("db_list_polls", {{"workspaceIds", json::Value::array()}}), json::Value::array());
  // A poll that does not exist counts as already deleted, so the answer is null and not an error.
  EXPECT_EQ(ok("db_delete_poll", {{"workspaceId", ws}, {"pollId", new_uuid_v4().to_string()}}), nullptr);

  // Refused by the dispatcher with a plain text naming the key, before any job.
  for (const json::Value& args : {
           // The list is missing, then null, then holds a number where a text is expected.
           json::Value{{"workspaceId", ws}, {"pollId", id}},
           json::Value{{"workspaceId", ws}, {"pollId", id}, {"optionIds", nullptr}},
           json::Value{{"workspaceId", ws}, {"pollId", id}, {"optionIds", {1}}},
       }) {
    const ToolAnswers r = run({"db_vote_poll", json::write(args)});
    EXPECT_EQ(r.status, 1);
    // A leading quote means the error is a plain JSON text; the commands' own errors are objects
    // with a code and a message.
    EXPECT_EQ(r.err.substr(0, 1), "\"") << r.err;
    EXPECT_NE(r.err.find("optionIds"), std::string::npos) << r.err;
  }
  // A text where a yes or no is expected. The error names the outer argument, payload.
  text["payload"]["multiple"] = "sim";
  const ToolAnswers bad = run({"db_update_poll", json::write(text)});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("payload"), std::string::npos) << bad.err;
  // The four rows are the creation, the closing, the reopening and the change. The deletion of an
  // unknown poll and the refused calls added none.
  EXPECT_EQ(outbox().size(), 4u);
}

}  // namespace
}  // namespace norvo::test

namespace norvo::test {
namespace {

// Runs one command at a time, giving the arguments as ready JSON text. The folder belongs to the
// fixture, so the records of one call are there for the next.
class SessionCommands : public ::testing::Test {
 protected:
  ToolRun run(const std::string& name, const std::string& args) {
    return invoke({"--data", dir.path().string(), name, args});
  }
  // For calls that must succeed: the whole output is parsed as one value. A failed run marks the
  // test and gives null; calls expected to fail use run and look at the error text.
  json::Value call(const std::string& name, const std::string& args) {
    const ToolRun r = run(name, args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return r.status == 0 ? json::parse(r.out) : json::Value();
  }
  void sql(const std::string& text) {
    db::Connection conn = db::open_database(dir.path() / "norvo.db");
    db::exec(conn.get(), text);
  }
  // Opened for reading alone, so the check cannot change what it looks at. The session records are
  // picked out because creating the calendar and the event may fill the outbox too.
  std::vector<std::string> session_outbox() {
    auto conn = testing::open_read_only(dir.path() / "norvo.db");
    db::Statement st(conn.get(),
                     "SELECT operation || ' ' || payload_json FROM sync_outbox WHERE entity_type = 'SESSION_RECORD' "
                     "ORDER BY local_sequence");
    return db::collect_text_rows(st);
  }
  testing::TempDir dir;
};

// Goes from a space that may not record sessions, through the share that allows it, to creating,
// repeating, changing, reporting and deleting records.
TEST_F(SessionCommands, RecordChangeDeleteAndReportThroughTheTool) {
  const std::string space = call("db_bootstrap_local", "{}")["workspaceId"].get<std::string>();
  const std::string ws = R"({"workspaceId":")" + space + R"("})";
  const std::string cal = call("db_get_workspace_calendar", R"({"workspaceId":")" + space +
                                                                R"(","defaultTimezoneId":"America/Sao_Paulo"})")["id"]
                              .get<std::string>();
  // A weekly all-day event starting on 2026-03-05, so the later records on the 12th and the 19th
  // also fall on its occurrences.
  const std::string event =
      call("db_create_event", R"({"workspaceId":")" + space + R"(","calendarId":")" + cal +
                                  R"(","fields":{"title":"Mesa","rrule":"FREQ=WEEKLY","timing":{"isAllDay":true,)"
                                  R"("timezoneId":"America/Sao_Paulo","startDate":"2026-03-05","endDate":"2026-03-05"}}})")
          ["id"]
              .get<std::string>();
  // Builds the arguments for a session that was held, with the same one absence each time. The day
  // serves both as the occurrence's original start and as the session's date.
  auto record = [&](const std::string& day, const std::string& notes) {
    return R"({"workspaceId":")" + space + R"(","eventId":")" + event + R"(","payload":{"originalStart":")" + day +
           R"(","outcome":"HELD","sessionDate":")" + day + R"(","absences":[{"name":"Ana"}],"notes":")" + notes +
           R"("}})";
  };

  EXPECT_EQ(call("db_can_record_sessions", ws), false);
  const ToolRun refused = run("db_set_session_record", record("2026-03-05", ""));
  EXPECT_NE(refused.err.find("O registro das sessões vale nos espaços cujo calendário vai para a organização (com o "
                             "código dela)."),
            std::string::npos);
  std::string unknown = record("2026-03-05", "");
  // The six characters replaced are HELD with its two quotes.
  unknown.replace(unknown.find("\"HELD\""), 6, "\"TALVEZ\"");
  // The space still has no share here, yet the complaint is about the outcome, so the outcome is
  // checked before the right to record.
  EXPECT_NE(run("db_set_session_record", unknown).err.find("Escolha se a sessão foi realizada: Sim ou Não."),
            std::string::npos);

  // The share is still PENDING and that is already enough. The features are stored as the text of
  // a JSON list.
  sql("INSERT INTO calendar_shares_out (id, workspace_id, target_label, status, created_at, updated_at, "
      "organization_features) VALUES ('s1', '" + space + "', 'org', 'PENDING', 'x', 'x', '[\"registro-de-sessoes\"]')");
  EXPECT_EQ(call("db_can_record_sessions", ws), true);
  const json::Value first = call("db_set_session_record", record("2026-03-05", ""));
  EXPECT_EQ(first["syncRevision"], 1);
  // The same content again gives back the same record, still at revision 1, and leaves no outbox
  // row; the changed notes below raise it to 2.
  EXPECT_EQ(call("db_set_session_record", record("2026-03-05", "")), first);
  EXPECT_EQ(call("db_set_session_record", record("2026-03-05", "outra"))["syncRevision"], 2);
  call("db_set_session_record", record("2026-03-12", ""));
  call("db_set_session_record", record("2026-03-19", ""));

  // The range holds the 19th alone, so one session is reported, but the streak is 3: the absences
  // of the 5th and the 12th count although they lie before the range.
  const json::Value report = call("db_session_report", R"({"workspaceId":")" + space +
                                                           R"(","from":"2026-03-19","to":"2026-03-19"})");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["streaks"], json::parse("[3]"));
  EXPECT_EQ(call("db_has_session_records", ws), true);
  EXPECT_EQ(json::write(call("db_session_features", ws)), R"({"canRecord":true,"report":true})");

  EXPECT_EQ(call("db_delete_session_record", R"({"workspaceId":")" + space + R"(","eventId":")" + event +
                                                 R"(","originalStart":"2026-03-05"})"),
            nullptr);
  const auto rows = session_outbox();
  // The rows are CREATE and UPDATE for the 5th, CREATE for the 12th, CREATE for the 19th and the
  // DELETE of the 5th. The two refusals and the repeated record left none.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].rfind("CREATE ", 0), 0u);
  EXPECT_EQ(rows[1].rfind("UPDATE ", 0), 0u);
  // A deletion carries just the event and the original start, the pair that names the occurrence.
  EXPECT_EQ(rows[4], R"(DELETE {"eventId":")" + event + R"(","originalStart":"2026-03-05"})");
}

}  // namespace
}  // namespace norvo::test
