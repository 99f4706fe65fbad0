/*
 * Checks the four reads that return events: by date window, by calendar, from the trash and by
 * text search. Events are mostly created through the fixture's helpers, then read back and
 * compared by id or title, with the order of the answer checked where it matters. The tests share
 * the fixture's connection, space, calendar and clock, and several change them midway by deleting
 * the membership, lowering the role or advancing the clock, so the steps inside a test cannot be
 * reordered freely. Beyond the results, the tests look at the query plans of the window read and
 * at the transaction state each read leaves behind.
 */
#include "calendar/event_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "calendar/event_rows.h"
#include "calendar/occurrence_fixture.h"
#include "store/mod.h"

namespace norvo::test {
namespace {

using calendar::EventDto;
using calendar::EventFieldsDto;

// The helpers fix the connection, space and calendar, so a test names only what varies. Errors
// pass straight through them, which lets error_of wrap a call.
class EventListing : public OccurrenceStore {
 protected:
  // Both days belong to the window, so from equal to to asks for a single day.
  std::vector<EventDto> range(std::string_view from, std::string_view to) {
    return calendar::list_events_in_range(conn, space, calendar_id, from, to);
  }
  // Keeps the order and any duplicates, so comparing titles also checks the sorting and the number
  // of events.
  static std::vector<std::string> titles(const std::vector<EventDto>& events) {
    std::vector<std::string> out;
    for (const EventDto& e : events) out.push_back(e.title);
    return out;
  }
  std::vector<std::string> search(std::string_view query) {
    return titles(calendar::search_events(conn, space, query));
  }
};

// The window 2026-03-10..2026-03-20 reaches from L = 2026-03-08T00:00:00Z
// to U = 2026-03-23T00:00:00Z for timed events; all-day events overlap the
// dates themselves.
TEST_F(EventListing, WindowBounds) {
  // L lies two days before the start of from, and U two days after the end of to: 10 March gives 8
  // March, and 20 March ends at 21 March 00:00, which gives 23 March. A series counts by the reach
  // of its dates. Ten weekly dates from 7 January end on 11 March, inside the window; the four-day
  // occurrence that starts on 5 March ends on 9 March, after L. An empty `then` leaves the event
  // as created.
  struct Case {
    const char* what;
    EventFieldsDto fields;
    std::function<void(const EventDto&)> then;
    bool listed;
  } cases[] = {
      {"timed, ends exactly at L", timed_utc("a", "2026-03-07T22:00:00Z", "2026-03-08T00:00:00Z"), {}, true},
      {"timed, ends a second before L", timed_utc("a", "2026-03-07T22:00:00Z", "2026-03-07T23:59:59Z"), {}, false},
      {"timed, starts a second before U", timed_utc("a", "2026-03-22T23:59:59Z", "2026-03-23T02:00:00Z"), {}, true},
      {"timed, starts exactly at U", timed_utc("a", "2026-03-23T00:00:00Z", "2026-03-23T02:00:00Z"), {}, false},
      {"all day, ends on from", all_day("a", "2026-03-05", "2026-03-10"), {}, true},
      {"all day, ends the day before from", all_day("a", "2026-03-05", "2026-03-09"), {}, false},
      {"all day, starts on to", all_day("a", "2026-03-20", "2026-03-21"), {}, true},
      {"all day, starts the day after to", all_day("a", "2026-03-21", "2026-03-21"), {}, false},
      {"all day, spans the whole window", all_day("a", "2026-03-01", "2026-03-31"), {}, true},
      {"weekly, began three years before and ended two years before",
       timed_utc("a", "2023-03-01T19:00:00Z", "2023-03-01T22:00:00Z", "FREQ=WEEKLY;UNTIL=20240301T190000Z"), {},
       false},
      {"weekly by count, its tenth date two years before",
       timed_utc("a", "2024-01-03T19:00:00Z", "2024-01-03T22:00:00Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=WE;COUNT=10"), {},
       false},
      {"daily all day by count, ended two years before",
       all_day("a", "2024-01-03", "2024-01-03", "FREQ=DAILY;COUNT=30"), {}, false},
      {"ended two years before, one occurrence moved into the window",
       timed_utc("a", "2023-03-01T19:00:00Z", "2023-03-01T22:00:00Z", "FREQ=WEEKLY;UNTIL=20240301T190000Z"),
       [this](const EventDto& e) {
         // The rule ended in 2024, so the moved occurrence is the only thing that can bring this
         // series into the window.
         set_override(e, moved("2023-03-08T19:00:00", utc_timing("2026-03-15T19:00:00Z", "2026-03-15T22:00:00Z")));
       },
       true},
      {"weekly, last start before L, its four days long occurrence ending in the window",
       timed_utc("a", "2026-02-05T19:00:00Z", "2026-02-09T19:00:00Z", "FREQ=WEEKLY;UNTIL=20260305T190000Z"), {}, true},
      {"weekly by count whose dates reach the window",
       timed_utc("a", "2026-01-07T19:00:00Z", "2026-01-07T22:00:00Z", "FREQ=WEEKLY;COUNT=10"), {}, true},
      {"first start in the window after its own UNTIL",
       timed_utc("a", "2026-03-15T19:00:00Z", "2026-03-15T22:00:00Z", "FREQ=WEEKLY;UNTIL=20250101T000000Z"), {},
       true},

      {"weekly, first occurrence a second before U",
       timed_utc("a", "2026-03-22T23:59:59Z", "2026-03-23T01:00:00Z", "FREQ=WEEKLY"), {}, true},
      {"weekly, first occurrence after the window",
       timed_utc("a", "2026-04-01T19:00:00Z", "2026-04-01T22:00:00Z", "FREQ=WEEKLY"), {}, false},
      {"weekly after the window, one occurrence moved into it",
       timed_utc("a", "2026-04-01T19:00:00Z", "2026-04-01T22:00:00Z", "FREQ=WEEKLY"),
       [this](const EventDto& e) {
         // The reverse of the ended series: the first date of the rule lies after U, and the moved
         // occurrence alone reaches back into the window.
         set_override(e, moved("2026-04-08T19:00:00", utc_timing("2026-03-15T19:00:00Z", "2026-03-15T22:00:00Z")));
       },
       true},
      {"weekly after the window, one occurrence cancelled in it",
       timed_utc("a", "2026-04-01T19:00:00Z", "2026-04-01T22:00:00Z", "FREQ=WEEKLY"),
       [this](const EventDto& e) {
         // The key names a moment inside the window, but a cancellation carries no new time, so it
         // gives the series nothing to show there.
         set_override(e, cancelled("2026-03-15T19:00:00"));
       },
       false},
      {"weekly all day, first day on to", all_day("a", "2026-03-20", "2026-03-20", "FREQ=WEEKLY"), {}, true},
      {"weekly all day, first day after to", all_day("a", "2026-03-21", "2026-03-21", "FREQ=WEEKLY"), {}, false},
      {"weekly all day after the window, one day moved onto from",
       all_day("a", "2026-04-01", "2026-04-01", "FREQ=WEEKLY"),
       [this](const EventDto& e) {
         // The moved day runs from 8 to 10 March, and its last day is the first day of the window,
         // which is enough for an all-day event.
         set_override(e, moved("2026-04-08", date_timing("2026-03-08", "2026-03-10")));
       },
       true},
      {"in the window but in the trash", timed_utc("a", "2026-03-15T19:00:00Z", "2026-03-15T22:00:00Z"),
       [this](const EventDto& e) { calendar::trash_event(conn, space, e.id, clock); }, false},
  };
  for (Case& k : cases) {
    const EventDto e = create(k.fields);
    // Has to follow the creation, because the overrides and the trashing need the id of the stored
    // event.
    if (k.then) k.then(e);
    const auto listed = range("2026-03-10", "2026-03-20");
    // Compared by id, as the events in the table all carry the title "a".
    const bool found = std::any_of(listed.begin(), listed.end(), [&](const EventDto& l) { return l.id == e.id; });
    EXPECT_EQ(found, k.listed) << k.what;
    // Clears the table so that the next case, and the title checks after the loop, do not meet
    // this event.
    sql("DELETE FROM events");
  }

  // One-day windows, and the last day any date can name.
  create(all_day("primeiro de março", "2026-03-01", "2026-03-01"));
  // The margin after this day would fall in the year 10000, beyond a four-digit date, yet the
  // event must still be listed.
  create(timed_utc("fim dos tempos", "9999-12-31T10:00:00Z", "9999-12-31T12:00:00Z"));
  EXPECT_EQ(titles(range("2026-03-01", "2026-03-01")), std::vector<std::string>{"primeiro de março"});
  // All-day events get no two-day margin: one that ended on 1 March is already outside a window
  // that starts on 2 March.
  EXPECT_TRUE(range("2026-03-02", "2026-03-05").empty());
  EXPECT_EQ(titles(range("9999-12-31", "9999-12-31")), std::vector<std::string>{"fim dos tempos"});
}

// A window reads its events through indexes in range: no statement of the
// listing walks every event or every moved date, and the series are looked
// up by the last day they can reach.
TEST_F(EventListing, AWindowReadsNoEventOutsideAnIndexRange) {
  // One single event and one series, so that the listing has both kinds to find. Twenty weekly
  // dates from 7 January last until 20 May, well past the window.
  create(timed_utc("curto", "2026-03-15T19:00:00Z", "2026-03-15T22:00:00Z"));
  create(timed_utc("semanal", "2026-01-07T19:00:00Z", "2026-01-07T22:00:00Z", "FREQ=WEEKLY;COUNT=20"));
  // The trace keeps a pointer to this vector, so it has to outlive the tracing.
  std::vector<std::string> ran;
  // SQLite calls the function when a prepared statement starts to run and passes that statement as
  // the third argument. The last argument of the registration comes back as `into`, since a lambda
  // used as a C callback can capture nothing.
  sqlite3_trace_v2(
      conn, SQLITE_TRACE_STMT,
      [](unsigned, void* into, void* st, void*) {
        // The expanded text has the bound values written in, so it can be prepared again later
        // without binding. SQLite returns null when it cannot build the text; otherwise the caller
        // owns it and must release it with sqlite3_free, which is done after the vector has made
        // its copy.
        if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(st))) {
          static_cast<std::vector<std::string>*>(into)->push_back(sql);
          sqlite3_free(sql);
        }
        return 0;
      },
      &ran);
  // The series comes first because it began on 7 January, before the single event of 15 March.
  EXPECT_EQ(titles(range("2026-03-10", "2026-03-20")), (std::vector<std::string>{"semanal", "curto"}));
  // Tracing must stop before the plans are read. Otherwise each EXPLAIN statement would be added
  // to `ran` while the loop below walks it, and growing the vector would invalidate the loop's
  // iterators.
  sqlite3_trace_v2(conn, 0, nullptr, nullptr);
  std::string plans;
  for (const auto& sql : ran) {
    // Only the reads have a plan worth checking; the trace also catches other statements that run
    // during the call.
    if (!sql.starts_with("SELECT")) continue;
    db::Statement plan(conn, "EXPLAIN QUERY PLAN " + sql);
    while (plan.step()) {
      // Column 3 of EXPLAIN QUERY PLAN is the readable step, such as "SEARCH e USING INDEX ..."
      // for a range or "SCAN e" for a full walk.
      const std::string step = plan.text(3);
      plans += step + "\n";
      // Only the index of the long moved dates, which holds those alone, is walked whole.
      if (step.find("idx_event_overrides_moved_long") != std::string::npos) continue;
      // The name must end the step or be followed by a blank. That way "SCAN e" catches "SCAN e
      // USING INDEX ...", which still walks every entry, but not a longer name such as "SCAN
      // entries", where the next character is "n".
      for (const char* full : {"SCAN e", "SCAN x", "SCAN o", "SCAN events", "SCAN event_overrides"})
        EXPECT_FALSE(step.starts_with(full) && (step.size() == std::strlen(full) || step[std::strlen(full)] == ' '))
            << step << "\n" << sql;
    }
  }
  // Finding both index names also proves that plans were collected, so the loop above did not pass
  // merely because it had nothing to look at.
  EXPECT_NE(plans.find("idx_events_series_reach"), std::string::npos) << plans;
  EXPECT_NE(plans.find("idx_events_long_timed"), std::string::npos) << plans;
}

TEST_F(EventListing, WindowArgumentsAreCheckedInOrder) {
  // From 1 January 2026, 365 days lead to 1 January 2027 and 35 more to 5 February, the last day
  // accepted. The pair starting on 30 February is also in reverse order, and the message shows
  // that the form of the first date is checked before the order.
  struct Case {
    const char* from;
    const char* to;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"2026-01-01", "2027-02-05", nullptr},  // 400 days after
      {"2026-01-01", "2027-02-06", "Intervalo inválido (até 400 dias)."},
      {"2026-01-01", "2025-12-31", "Intervalo inválido (até 400 dias)."},
      {"2026-02-30", "2026-01-01", "Início do intervalo deve ser uma data AAAA-MM-DD válida."},
      {"2026-01-01", "2026-1-2", "Fim do intervalo deve ser uma data AAAA-MM-DD válida."},
  };
  for (const Case& k : cases) {
    if (k.message)
      EXPECT_EQ(error_of([&] { range(k.from, k.to); }).message, k.message) << k.from << " " << k.to;
    else
      EXPECT_NO_THROW(range(k.from, k.to));
  }
  // The dates are checked before the user: a stranger to the space gets
  // the date's message, then the access refusal.
  sql("DELETE FROM workspace_members");
  EXPECT_EQ(error_of([&] { range("2026-01-01", "2027-02-06"); }).message, "Intervalo inválido (até 400 dias).");
  // With a valid window the call gets past the date checks and reaches the membership check.
  EXPECT_EQ(error_of([&] { range("2026-01-01", "2026-01-02"); }).code, CommandErrorCode::WorkspaceAccessDenied);
}

// The three listings of active events attach different things: the window attaches overrides, note
// links and session records, search leaves out the session records, and the calendar listing
// brings overrides alone.
TEST_F(EventListing, WhatEachListingAttachesAndHowItOrders) {
  // The three events are created in the reverse of the expected order, so the sorting cannot come
  // from the order of insertion.
  const EventDto series = create(timed_utc("série", "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z", "FREQ=WEEKLY"));
  create(all_day("feira", "2026-03-02", "2026-03-02"));
  const EventDto early = create(timed_utc("cedo", "2026-03-01T23:00:00Z", "2026-03-02T01:00:00Z"));
  // Overrides far outside the window come along with the series.
  set_override(series, cancelled("2027-06-07T19:00:00"));
  // Stored after the override of 2027 but expected before it: overrides come back by the
  // occurrence they belong to, not by when they were set.
  set_override(series, cancelled("2026-03-09T19:00:00"));
  const std::string note = add_note("Preparação");
  sql("INSERT INTO note_event_relations (note_id, event_id, relation_type, created_at) VALUES ('" + note + "', '" +
      series.id + "', 'PREPARATION', 'x')");
  sql("INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, session_date, created_at, "
      "updated_at, attendance) VALUES ('" + new_uuid_v4().to_string() + "', '" + space + "', '" + series.id +
      "', '2026-03-02T19:00:00', 'HELD', '2026-03-02', 'x', 'x', 'NONE')");

  const auto listed = range("2026-03-01", "2026-03-07");
  // The all-day event sorts as midnight UTC of its day, before 19:00 UTC.
  ASSERT_EQ(titles(listed), (std::vector<std::string>{"cedo", "feira", "série"}));
  // The window returns the same complete event as loading it by id, attachments included.
  EXPECT_EQ(listed[2], calendar::load_event(conn, space, series.id));
  ASSERT_EQ(listed[2].overrides.size(), 2u);
  EXPECT_EQ(listed[2].overrides[0].original_start, "2026-03-09T19:00:00");
  EXPECT_EQ(listed[2].note_links.size(), 1u);
  EXPECT_EQ(listed[2].session_records.size(), 1u);

  const auto all = calendar::list_calendar_events(conn, space, calendar_id);
  ASSERT_EQ(titles(all), (std::vector<std::string>{"cedo", "feira", "série"}));
  EXPECT_EQ(all[2].overrides.size(), 2u);
  EXPECT_TRUE(all[2].note_links.empty() && all[2].session_records.empty());

  const auto found = calendar::search_events(conn, space, "série");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].overrides.size(), 2u);
  EXPECT_EQ(found[0].note_links.size(), 1u);
  EXPECT_TRUE(found[0].session_records.empty());

  // The trash holds only trashed events, the most recently trashed first,
  // with nothing attached.
  EXPECT_TRUE(calendar::list_trashed_events(conn, space, calendar_id).empty());
  calendar::trash_event(conn, space, series.id, clock);
  // The two trashings need different times, or their order in the trash would not be determined by
  // the clock.
  clock.advance(std::chrono::seconds(1));
  calendar::trash_event(conn, space, early.id, clock);
  const auto trash = calendar::list_trashed_events(conn, space, calendar_id);
  ASSERT_EQ(titles(trash), (std::vector<std::string>{"cedo", "série"}));
  // Index 1 is the series, which still had overrides and a note link in the listings above, so
  // empty lists here mean the trash read leaves them out.
  EXPECT_TRUE(trash[1].overrides.empty() && trash[1].note_links.empty());
  EXPECT_EQ(titles(calendar::list_calendar_events(conn, space, calendar_id)), std::vector<std::string>{"feira"});
  EXPECT_EQ(titles(range("2026-03-01", "2026-03-07")), std::vector<std::string>{"feira"});
  EXPECT_TRUE(search("série").empty());
}

TEST_F(EventListing, CalendarListingsNeedAnActiveCalendarOfTheSpaceAndOnlyMembership) {
  const std::string trashed = add_calendar(true);
  const std::string unknown = new_uuid_v4().to_string();
  // A trashed calendar and an id that does not exist are refused with the same message by all
  // three calendar reads.
  for (const std::string& cal : {trashed, unknown}) {
    EXPECT_EQ(error_of([&] { calendar::list_events_in_range(conn, space, cal, "2026-03-01", "2026-03-01"); }).message,
              "Calendário não encontrado neste espaço.");
    EXPECT_EQ(error_of([&] { calendar::list_calendar_events(conn, space, cal); }).message,
              "Calendário não encontrado neste espaço.");
    EXPECT_EQ(error_of([&] { calendar::list_trashed_events(conn, space, cal); }).message,
              "Calendário não encontrado neste espaço.");
  }
  // A text that is not an id at all is refused as invalid input.
  EXPECT_EQ(error_of([&] { calendar::list_calendar_events(conn, space, "nao-e-id"); }).code,
            CommandErrorCode::ValidationError);
  create(timed_utc("mesa", "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z"));
  // The event is created before the role is lowered. From here on the user is only a VIEWER, and
  // the four reads must still answer.
  set_member(space, ids.user_id, "VIEWER");
  EXPECT_EQ(range("2026-03-01", "2026-03-07").size(), 1u);
  EXPECT_EQ(calendar::list_calendar_events(conn, space, calendar_id).size(), 1u);
  EXPECT_TRUE(calendar::list_trashed_events(conn, space, calendar_id).empty());
  EXPECT_EQ(search("mesa"), std::vector<std::string>{"mesa"});
}

TEST_F(EventListing, SearchMatchesOnlyLiterally) {
  // The times are the same for each event, so only the three searched texts can decide a match.
  auto with = [](std::string title, std::string description = "", std::string location = "") {
    EventFieldsDto f = timed_utc(std::move(title), "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z");
    f.description = std::move(description);
    f.location = std::move(location);
    return f;
  };
  for (const EventFieldsDto& f : {
           with("Desconto de 50% na loja"), with("Pague 500 moedas"), with("Cinco 0%"),
           with("a_b marca"), with("axb marca"), with("Aviso", "Atenção!"), with("Atenção"),
           with("Almoço", "", "Café do Zé"), with("O'Brien \"chefe\""), with("Cem por cento", "100%!")})
    create(f);
  // The wildcards of SQL must count as plain characters: "50%" must not find "Pague 500 moedas",
  // and "a_b" must not find "axb marca". "Aviso" is found by "!" through its description and
  // "Almoço" by "cAfé" through its location, so the search covers more than the title. Blanks
  // around the query are cut off, while the one inside "O'Brien \"" stays.
  struct Case {
    const char* query;
    std::vector<std::string> found;  // sorted
  } cases[] = {
      {"50%", {"Desconto de 50% na loja"}},
      {"a_b", {"a_b marca"}},
      {"!", {"Aviso", "Cem por cento"}},
      {"%!", {"Cem por cento"}},
      {"%", {"Cem por cento", "Cinco 0%", "Desconto de 50% na loja"}},
      {"cAfé", {"Almoço"}},   // ASCII letters in any case
      {"CAFÉ", {}},           // others only as typed
      {"cafe", {}},
      {"O'Brien \"", {"O'Brien \"chefe\""}},
      {"  marca \t", {"a_b marca", "axb marca"}},
      {"inexistente", {}},
  };
  for (const Case& k : cases) {
    auto got = search(k.query);
    // These cases are about which titles match, so the order of the answer is taken out before
    // comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, k.found) << k.query;
  }
}

TEST_F(EventListing, SearchLimitsItsQueryAndItsAnswer) {
  // A blank query answers nothing before any user or role check.
  sql("DELETE FROM workspace_members");
  // The no-break space counts as blank too, although it is not ASCII.
  EXPECT_TRUE(search(" \t\u00a0").empty());
  EXPECT_EQ(error_of([&] { search("x"); }).code, CommandErrorCode::WorkspaceAccessDenied);
  // The form of the space id is checked even before the shortcut for a blank query.
  EXPECT_EQ(error_of([&] { calendar::search_events(conn, "nao-e-id", " "); }).code, CommandErrorCode::ValidationError);
  // The remaining searches need a member again.
  set_member(space, ids.user_id, "ADMIN");

  // "é" takes two bytes in UTF-8, so this text has 200 characters in 400 bytes. Its acceptance
  // shows that the limit counts characters, and that the blanks around it are not counted; one
  // more letter makes 201 and is refused.
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "é";
  EXPECT_TRUE(search("  " + accented + "  ").empty());
  EXPECT_EQ(error_of([&] { search(accented + "e"); }).message, "A busca pode ter até 200 caracteres.");

  // Every active calendar of the space, never a trashed one; at most 20,
  // the most recently updated first.
  const std::string other = add_calendar(false);
  const std::string trashed = add_calendar(true);
  auto f = timed_utc("Sessão", "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z");
  calendar::create_event(conn, space, other, f, clock);
  // Copies the event into the trashed calendar directly in the table. The SELECT gives one row for
  // each stored event, all with the same new id, so this has to run while the table holds just one
  // event.
  sql("INSERT INTO events (id, calendar_id, creator_id, title, timezone_id, start_local, end_local, start_utc, "
      "end_utc, created_at, updated_at) SELECT '" + new_uuid_v4().to_string() + "', '" + trashed +
      "', creator_id, title, timezone_id, start_local, end_local, start_utc, end_utc, created_at, updated_at "
      "FROM events");
  // With the event in the other calendar, 22 events in active calendars now match. The newest 20
  // are numbers 20 down to 1, which leaves out "Sessão 0" and the plain "Sessão".
  for (int i = 0; i < 21; ++i) {
    clock.advance(std::chrono::seconds(1));
    f.title = "Sessão " + std::to_string(i);
    create(f);
  }
  const auto found = calendar::search_events(conn, space, "sessão");
  ASSERT_EQ(found.size(), 20u);
  EXPECT_EQ(found.front().title, "Sessão 20");
  EXPECT_EQ(found.back().title, "Sessão 1");
  // The comparison puts later times first; two equal times would also count as sorted.
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                             [](const EventDto& a, const EventDto& b) { return a.updated_at > b.updated_at; }));
  clock.advance(std::chrono::seconds(1));
  f.title = "Sessão de outro calendário";
  // The newest event lies in the other calendar and must still come first, so the order runs
  // across calendars and not within each one.
  const EventDto latest = calendar::create_event(conn, space, other, f, clock);
  EXPECT_EQ(calendar::search_events(conn, space, "sessão").front().id, latest.id);
  for (const EventDto& e : calendar::search_events(conn, space, "sessão")) EXPECT_NE(e.calendar_id, trashed);
}

}  // namespace
// Each read runs in a read transaction of its own: answered or refused, it
// leaves none open; inside a caller's transaction it sees the caller's
// writes, and leaves that transaction open with its writes in place.
TEST_F(EventListing, ReadsLeaveTheCallersTransactionAsTheyFoundIt) {
  // A well-formed id that belongs to no space, so the reads are refused for what it names and not
  // for its form.
  const std::string stranger = new_uuid_v4().to_string();
  // Each entry reduces its read to a count, so one loop can check all three. The search has no
  // calendar argument and ignores `cal`.
  struct Case {
    const char* what;
    std::function<std::size_t(const std::string& space_id, const std::string& cal)> read;
  } cases[] = {
      {"range",
       [&](const std::string& s, const std::string& c) {
         return calendar::list_events_in_range(conn, s, c, "2026-03-01", "2026-03-07").size();
       }},
      {"calendar",
       [&](const std::string& s, const std::string& c) { return calendar::list_calendar_events(conn, s, c).size(); }},
      {"search",
       [&](const std::string& s, const std::string&) { return calendar::search_events(conn, s, "mesa").size(); }},
  };
  for (const Case& k : cases) {
    {
      // Nothing commits this transaction, so leaving the block undoes the event. The next case
      // therefore also starts with no match.
      db::Transaction outer(conn);
      create(timed_utc("mesa", "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z"));
      EXPECT_EQ(k.read(space, calendar_id), 1u) << k.what;
      EXPECT_THROW(k.read(stranger, stranger), CommandError) << k.what;
      // SQLite reports 0 while a transaction is open, so the refused read has not ended the
      // caller's transaction.
      EXPECT_EQ(sqlite3_get_autocommit(conn), 0) << k.what;
      // The event is still there after the refusal: the failed read undid none of the caller's
      // writes.
      EXPECT_EQ(k.read(space, calendar_id), 1u) << k.what;
    }
    // Now the same read runs outside a transaction and finds nothing, since the event went away
    // with the block.
    EXPECT_EQ(k.read(space, calendar_id), 0u) << k.what;
    EXPECT_THROW(k.read(stranger, stranger), CommandError) << k.what;
    // Nonzero means autocommit is back, so neither the answered nor the refused read left a
    // transaction open.
    EXPECT_NE(sqlite3_get_autocommit(conn), 0) << k.what;
  }
  EXPECT_TRUE(calendar::list_trashed_events(conn, space, calendar_id).empty());
  EXPECT_THROW(calendar::list_trashed_events(conn, stranger, stranger), CommandError);
  EXPECT_NE(sqlite3_get_autocommit(conn), 0);
}

}  // namespace norvo::test
