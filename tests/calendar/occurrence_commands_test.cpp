// Listings, search, overrides, splits and note links as the built
// norvo-invoke runs them on a fresh data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <date/date.h>
#include <fmt/format.h>

#include "core/json.h"
#include "fixtures/db_fixture.h"
#include "fixtures/tool_folder.h"
#include "fixtures/tool_run.h"
#include "store/mod.h"
#include "store/rows.h"

namespace norvo::test {
namespace {

// Runs commands by name with JSON text and gets JSON back. What the replies don't show is read
// from, or planted in, the tool's database file directly.
class OccurrenceCommands : public ToolFolder {
 protected:
  void SetUp() override {
    space = call("db_bootstrap_local", "{}")["workspaceId"].get<std::string>();
    calendar = call("db_get_workspace_calendar",
                    R"({"workspaceId":")" + space + R"(","defaultTimezoneId":"America/Sao_Paulo"})")["id"]
                   .get<std::string>();
  }
  // Arguments: the space, then the given keys.
  std::string args(const std::string& rest) { return R"({"workspaceId":")" + space + "\"," + rest + "}"; }
  // An evening from 20:00 to 23:00 in São Paulo, three hours behind UTC: it starts at 23:00Z on
  // the same date and ends at 02:00Z on the next. So start_utc is the UTC date of the end, and
  // callers pass the day after start_local.
  json::Value create(const std::string& title, const std::string& start_local, const std::string& start_utc,
                     const std::string& rrule) {
    // Values go into the JSON unescaped, so a title or rule must hold no quote or backslash. An
    // empty rrule becomes JSON null, which makes a single event.
    const std::string fields = fmt::format(
        R"({{"title":"{}","timing":{{"isAllDay":false,"timezoneId":"America/Sao_Paulo","startLocal":"{}T20:00:00",)"
        R"("endLocal":"{}T23:00:00","startUtc":"{}T23:00:00Z","endUtc":"{}T02:00:00Z"}},"rrule":{}}})",
        title, start_local, start_local, start_local, start_utc, rrule.empty() ? "null" : "\"" + rrule + "\"");
    return call("db_create_event", args(R"("calendarId":")" + calendar + R"(","fields":)" + fields));
  }
  std::vector<std::string> outbox_after(std::int64_t sequence) {
    // Opened anew for each call, so it sees what the tool has committed. Rows come in sequence
    // order, which lets tests compare the order of the writes.
    auto conn = testing::open_read_only(dir.path() / "norvo.db");
    db::Statement st(conn.get(),
                     "SELECT entity_type || ' ' || operation FROM sync_outbox WHERE local_sequence > ?1 "
                     "ORDER BY local_sequence");
    st.bind(1, sequence);
    return db::collect_text_rows(st);
  }
  // Reads the first column of the first row, so the query must return at least one row.
  std::int64_t scalar(const std::string& query) {
    auto conn = testing::open_read_only(dir.path() / "norvo.db");
    db::Statement st(conn.get(), query);
    st.step();
    return st.int64(0);
  }
  void write(const std::string& statement) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "norvo.db").c_str(), &raw), SQLITE_OK);
    db::Connection conn(raw);
    db::exec(conn.get(), statement);
  }
  static std::vector<std::string> ids_of(const json::Value& events) {
    std::vector<std::string> out;
    for (const json::Value& e : events) out.push_back(e["id"].get<std::string>());
    return out;
  }

  std::string space;
  std::string calendar;
};

TEST_F(OccurrenceCommands, ListingsAndSearch) {
  // Of two weekly series that began three years ago, the one whose rule
  // ended two years ago is left out of this month and the one that runs on
  // is handed out: the page expands it.
  const auto today = date::year_month_day{date::floor<date::days>(std::chrono::system_clock::now())};
  // The dates of the series hang on the month of the run. In May 2026 the first two begin on
  // 2023-05-01, the old rule ends with UNTIL=20240501T235959Z, and the future one begins on
  // 2027-05-01.
  const int year = static_cast<int>(today.year());
  const unsigned month = static_cast<unsigned>(today.month());
  const std::string began = fmt::format("{:04d}-{:02d}-01", year - 3, month);
  const std::string began_utc = fmt::format("{:04d}-{:02d}-02", year - 3, month);
  create("Campanha antiga", began, began_utc,
         fmt::format("FREQ=WEEKLY;UNTIL={:04d}{:02d}01T235959Z", year - 2, month));
  const json::Value running = create("Campanha em curso", began, began_utc, "FREQ=WEEKLY");
  create("Campanha futura", fmt::format("{:04d}-{:02d}-01", year + 1, month),
                                    fmt::format("{:04d}-{:02d}-02", year + 1, month), "FREQ=WEEKLY");
  // The last day follows the month and leap years: 28 for February 2026, 29 for February 2028.
  const auto last = date::year_month_day_last{today.year(), date::month_day_last{today.month()}};
  const std::string from = fmt::format("{:04d}-{:02d}-01", year, month);
  const std::string to = fmt::format("{:04d}-{:02d}-{:02d}", year, month, static_cast<unsigned>(last.day()));
  // Left open after the to key: the call appends the date and the closing quote.
  const std::string window = R"("calendarId":")" + calendar + R"(","from":")" + from + R"(","to":")";
  EXPECT_EQ(ids_of(call("db_list_events", args(window + to + "\""))),
            std::vector<std::string>{running["id"].get<std::string>()});
  // This listing takes no window, so the ended and the future series count too.
  EXPECT_EQ(call("db_list_all_events", args(R"("calendarId":")" + calendar + "\"")).size(), 3u);

  // The limit is 400 days: from 2026-01-01 to 2027-02-05 is 365 + 35 = 400 and passes, one day
  // more is refused.
  const std::string base = R"("calendarId":")" + calendar + R"(","from":"2026-01-01","to":")";
  EXPECT_TRUE(call("db_list_events", args(base + "2027-02-05\"")).is_array());
  EXPECT_NE(refusal("db_list_events", args(base + "2027-02-06\"")).find("Intervalo inválido (até 400 dias)."),
            std::string::npos);

  // In an SQL LIKE pattern a bare % matches any text, so 50% would also find Pague 500 moedas. A
  // single hit shows that the query is taken literally.
  const json::Value percent = create("Desconto de 50%", "2026-03-05", "2026-03-06", "");
  create("Pague 500 moedas", "2026-03-05", "2026-03-06", "");
  EXPECT_EQ(ids_of(call("db_search_events", args(R"("query":"50%")"))),
            std::vector<std::string>{percent["id"].get<std::string>()});
  EXPECT_EQ(call("db_search_events", args(R"("query":")" + std::string(200, 'x') + "\"")).size(), 0u);
  EXPECT_NE(refusal("db_search_events", args(R"("query":")" + std::string(201, 'x') + "\""))
                .find("A busca pode ter até 200 caracteres."),
            std::string::npos);

  call("db_trash_event", args(R"("eventId":")" + percent["id"].get<std::string>() + "\""));
  EXPECT_EQ(ids_of(call("db_list_trashed_events", args(R"("calendarId":")" + calendar + "\""))),
            std::vector<std::string>{percent["id"].get<std::string>()});
}

TEST_F(OccurrenceCommands, OverridesSplitsAndLinks) {
  // Thursdays at 20:00 from 5 March, so 12, 19 and 26 March are occurrences that the overrides
  // below can name by their original start.
  const json::Value series = create("Campanha", "2026-03-05", "2026-03-06", "FREQ=WEEKLY");
  const std::string id = series["id"].get<std::string>();
  const std::string event = R"("eventId":")" + id + "\"";

  // Cancelled twice: one override, revision 2, CREATE then UPDATE.
  const auto start = scalar("SELECT MAX(local_sequence) FROM sync_outbox");
  const std::string cancel =
      args(event + R"(,"payload":{"originalStart":"2026-03-12T20:00:00","overrideType":"CANCELLED"})");
  const json::Value first = call("db_set_event_override", cancel);
  const json::Value second = call("db_set_event_override", cancel);
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["syncRevision"], 2);
  EXPECT_EQ(outbox_after(start), (std::vector<std::string>{"EVENT_OVERRIDE CREATE", "EVENT_OVERRIDE UPDATE"}));
  const json::Value restored =
      call("db_delete_event_override", args(event + R"(,"originalStart":"2026-03-12T20:00:00")"));
  EXPECT_EQ(restored["id"], id);
  EXPECT_TRUE(restored["overrides"].empty());

  // Split with new fields: the old rule ends, the new series names the old
  // one and has its reminders.
  for (const char* key : {"2026-03-19T20:00:00", "2026-03-26T20:00:00"})
    call("db_set_event_override",
         args(event + R"(,"payload":{"originalStart":")" + key + R"(","overrideType":"CANCELLED"})"));
  // Written straight to the table, one 60-minute reminder per user. The count of 1 further down
  // therefore also rests on there being one user.
  write("INSERT INTO event_reminders (user_id, event_id, minutes_before, created_at, off_devices, updated_at) "
        "SELECT id, '" + id + "', 60, 'x', '[]', 'x' FROM users");
  // Taken after the two overrides, so their own outbox rows stay out of the comparison below.
  const auto before_split = scalar("SELECT MAX(local_sequence) FROM sync_outbox");
  // The revision is still 1, since override changes leave the event's own revision alone. splitAt
  // is the old start, 20:00 or 23:00Z on the 19th, and the old rule ends one second before it, at
  // 22:59:59Z, leaving the 12th as its last date. The new series may start at another hour: 21:00
  // there, which is 00:00Z on the 20th.
  const json::Value split = call(
      "db_split_event_series",
      args(event + R"(,"payload":{"expectedSyncRevision":1,"splitAt":"2026-03-19T20:00:00",)"
                   R"("previousRrule":"FREQ=WEEKLY;UNTIL=20260319T225959Z","fields":{"title":"Campanha, parte 2",)"
                   R"("timing":{"isAllDay":false,"timezoneId":"America/Sao_Paulo","startLocal":"2026-03-19T21:00:00",)"
                   R"("endLocal":"2026-03-19T23:00:00","startUtc":"2026-03-20T00:00:00Z",)"
                   R"("endUtc":"2026-03-20T02:00:00Z"},"rrule":"FREQ=WEEKLY"}})"));
  EXPECT_EQ(split["previous"]["rrule"], "FREQ=WEEKLY;UNTIL=20260319T225959Z");
  EXPECT_EQ(split["created"]["splitFromEventId"], id);
  EXPECT_EQ(split["removedOverrides"], 2);
  const std::string created = split["created"]["id"].get<std::string>();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM event_reminders WHERE minutes_before = 60 AND event_id = '" + created + "'"),
            1);
  // The order is fixed: overrides go first, then the old series is shortened, then the new one is
  // made.
  EXPECT_EQ(outbox_after(before_split), (std::vector<std::string>{"EVENT_OVERRIDE DELETE", "EVENT_OVERRIDE DELETE",
                                                                  "EVENT UPDATE", "EVENT CREATE"}));
  // expectedSyncRevision is left out here, and the refusal must name the missing key.
  EXPECT_NE(refusal("db_split_event_series",
                    args(event + R"(,"payload":{"splitAt":"2026-03-19T20:00:00","previousRrule":"FREQ=DAILY"})"))
                .find("expectedSyncRevision"),
            std::string::npos);

  // Linked twice: one link, one revision raise; the note lists the event.
  const std::string note =
      call("db_create_note", args(R"("payload":{"title":"Roteiro"})"))["id"].get<std::string>();
  const std::string link = args(event + R"(,"noteId":")" + note + R"(","relationType":"PREPARATION")");
  const json::Value once = call("db_link_note_event", link);
  const json::Value twice = call("db_link_note_event", link);
  // The base is the revision in the split's reply, because the split has already changed the old
  // event.
  EXPECT_EQ(once["syncRevision"], split["previous"]["syncRevision"].get<std::int64_t>() + 1);
  EXPECT_EQ(twice, once);
  EXPECT_EQ(once["noteLinks"].size(), 1u);
  EXPECT_EQ(once["noteLinks"][0]["noteTitle"], "Roteiro");
  const json::Value listed = call("db_list_note_events", args(R"("noteId":")" + note + "\""));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["relationType"], "PREPARATION");
  EXPECT_EQ(listed[0]["event"]["id"], id);
  // Unlinking takes the very same arguments as linking and leaves both sides empty.
  EXPECT_EQ(call("db_unlink_note_event", link)["noteLinks"].size(), 0u);
  EXPECT_TRUE(call("db_list_note_events", args(R"("noteId":")" + note + "\"")).empty());
}

}  // namespace
}  // namespace norvo::test
