/*
 * Splits a repeating event at one occurrence and checks what the store holds afterwards: the old
 * series under a rule that ends, an optional new series for the rest, the overrides, the reminders
 * and the records queued in sync_outbox. The fixture creates a weekly series, ending() builds a
 * valid request against its stored revision, and split() sends it. Tests bend one part of that
 * request or prepare rows around it. Setup writes come before last_sequence() is read, so the
 * outbox checks that follow see just what the split wrote.
 */
#include "calendar/series_split.h"

#include <gtest/gtest.h>

#include <functional>

#include "calendar/event_rows.h"
#include "calendar/occurrence_fixture.h"

namespace norvo::test {
namespace {

using calendar::EventDto;
using calendar::SplitEventSeriesPayloadDto;

// Gives each test a fresh weekly series of ten occurrences, 2 March at 19:00 UTC being the first.
// The third falls on 16 March, which is where the default request splits.
class SeriesSplit : public OccurrenceStore {
 protected:
  // The base SetUp must run first, because create() writes into the store it prepares.
  void SetUp() override {
    OccurrenceStore::SetUp();
    series = create(timed_utc("Mesa", "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z", "FREQ=WEEKLY;COUNT=10"));
  }
  // Builds a request that succeeds as it stands: the rule stops at 18:59:59Z, one second before
  // the split at 19:00:00, so 2 and 9 March stay in the old series. The revision is read from the
  // store at call time, so a request built before another edit of the series goes stale. Leaving
  // fields unset asks for no new series.
  SplitEventSeriesPayloadDto ending(std::string split_at = "2026-03-16T19:00:00") {
    SplitEventSeriesPayloadDto p;
    p.expected_sync_revision = calendar::load_event(conn, space, series.id).sync_revision;
    p.split_at = std::move(split_at);
    p.previous_rrule = "RRULE:FREQ=WEEKLY;UNTIL=20260316T185959Z";
    return p;
  }
  // Eight occurrences are what remains of ten once two stay behind. The start is an hour later
  // than the split key, so the new series may differ in time as well as title.
  static calendar::EventFieldsDto rest() {
    return timed_utc("Mesa nova", "2026-03-16T20:00:00Z", "2026-03-16T23:00:00Z", "FREQ=WEEKLY;COUNT=8");
  }
  // Without an event the shared series is split. Only the id is taken from the event, so a copy
  // with old contents still works.
  calendar::SplitEventSeriesResultDto split(const SplitEventSeriesPayloadDto& p, const EventDto* e = nullptr) {
    return calendar::split_event_series(conn, space, (e ? *e : series).id, p, clock);
  }
  // Writes the row directly, with dates in January that match neither series, so copied dates can
  // be told from fresh ones.
  void add_reminder(const std::string& event_id, int minutes) {
    sql("INSERT INTO event_reminders (user_id, event_id, minutes_before, created_at, off_devices, updated_at) "
        "VALUES ('" + ids.user_id + "', '" + event_id + "', " + std::to_string(minutes) +
        ", '2026-01-01T00:00:00.000Z', '[\"d1\"]', '2026-01-01T00:00:00.000Z')");
  }
  // The event as it was when created. Later writes do not refresh this copy, so tests reload by id
  // to see the stored state.
  EventDto series;
};

// Covers the full path in one split: overrides from the split key onwards go, the old rule is
// replaced, and a new event is created with copies of the reminders.
TEST_F(SeriesSplit, EndsTheSeriesAndCarriesTheRestIntoANewOne) {
  // Stored out of date order on purpose: the delete records checked below must come out sorted by
  // original start, not by insertion. The one on 9 March lies before the split and must survive.
  for (const char* key : {"2026-03-23T19:00:00", "2026-03-09T19:00:00", "2026-03-16T19:00:00"})
    set_override(series, cancelled(key));
  add_reminder(series.id, 30);
  add_reminder(series.id, 1440);
  // Moves time on so that the dates written by the split differ from those of the setup.
  clock.advance(std::chrono::seconds(60));
  const auto before = last_sequence();
  auto p = ending();
  p.fields = rest();
  const auto result = split(p);

  EXPECT_EQ(result.removed_overrides, 2);
  // The stored rule has lost the "RRULE:" prefix that the request carried.
  EXPECT_EQ(result.previous.rrule, "FREQ=WEEKLY;UNTIL=20260316T185959Z");
  // Adding overrides did not raise the event's own revision, so the split takes it from 1 to 2.
  EXPECT_EQ(result.previous.sync_revision, 2);
  EXPECT_EQ(result.previous.title, "Mesa");  // only the rule changes
  EXPECT_EQ(result.previous.start_utc, series.start_utc);
  ASSERT_EQ(result.previous.overrides.size(), 1u);
  EXPECT_EQ(result.previous.overrides[0].original_start, "2026-03-09T19:00:00");
  // The answer must match a fresh read, overrides included, so a caller can use it without loading
  // the event again.
  EXPECT_EQ(result.previous, calendar::load_event(conn, space, series.id));
  ASSERT_TRUE(result.created);
  EXPECT_EQ(result.created->split_from_event_id, series.id);
  EXPECT_EQ(result.created->calendar_id, series.calendar_id);
  EXPECT_EQ(result.created->title, "Mesa nova");
  EXPECT_EQ(result.created->sync_revision, 1);
  EXPECT_TRUE(result.created->overrides.empty());

  // The order matters to whoever replays the queue: overrides are removed first, then the old
  // series changes, and the new one appears last.
  EXPECT_EQ(outbox(before), (std::vector<std::string>{"EVENT_OVERRIDE DELETE", "EVENT_OVERRIDE DELETE",
                                                      "EVENT UPDATE", "EVENT CREATE"}));
  // The subquery sorts by local_sequence before group_concat joins the keys, so the text shows the
  // order in which the deletes were queued.
  EXPECT_EQ(text("SELECT group_concat(json_extract(payload_json, '$.originalStart'), ' ') FROM (SELECT payload_json "
                 "FROM sync_outbox WHERE operation = 'DELETE' AND local_sequence > " + std::to_string(before) +
                 " ORDER BY local_sequence)"),
            "2026-03-16T19:00:00 2026-03-23T19:00:00");
  // The operation filter is needed because the new series queues an EVENT record too.
  EXPECT_EQ(text("SELECT base_sync_revision || '>' || resulting_sync_revision FROM sync_outbox WHERE "
                 "entity_type = 'EVENT' AND operation = 'UPDATE' AND local_sequence > " + std::to_string(before)),
            "1>2");
  // The link to the old series travels in the queued CREATE payload, not just in the local row.
  EXPECT_NE(last_payload().find(R"("splitFromEventId":")" + series.id + "\""), std::string::npos);

  // Every reminder of the old series holds for the new one, dated by it.
  EXPECT_EQ(text("SELECT group_concat(minutes_before || ' ' || off_devices || ' ' || (created_at = '" +
                 result.created->created_at + "') || (updated_at = created_at), ', ') FROM (SELECT * FROM "
                 "event_reminders WHERE event_id = '" + result.created->id + "' ORDER BY minutes_before)"),
            R"(30 ["d1"] 11, 1440 ["d1"] 11)");
  // Reminders are copied, not moved: the two originals stay with the old series.
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_reminders WHERE event_id = '" + series.id + "'"), 2);

  // The new series can itself be split later.
  SplitEventSeriesPayloadDto again;
  // A new event starts at revision 1, whatever revision the old series had reached.
  again.expected_sync_revision = 1;
  // The third occurrence of the new series (16, 23, 30 March at 20:00), so COUNT=2 ends it just
  // before the split.
  again.split_at = "2026-03-30T20:00:00";
  again.previous_rrule = "FREQ=WEEKLY;COUNT=2";
  EXPECT_EQ(split(again, &*result.created).previous.rrule, "FREQ=WEEKLY;COUNT=2");
}

// An all-day series uses plain dates for the split key and for UNTIL. With no fields given, the
// split shortens the series and creates nothing.
TEST_F(SeriesSplit, WithoutFieldsOnlyEndsTheSeries) {
  const EventDto days = create(all_day("Feira", "2026-03-02", "2026-03-02", "FREQ=WEEKLY"));
  // One day before the split key, so it stays; the next one equals the key and is removed. That
  // pins the boundary as "at or after".
  set_override(days, cancelled("2026-03-08"));
  set_override(days, cancelled("2026-03-09"));
  const auto before = last_sequence();
  SplitEventSeriesPayloadDto p;
  p.expected_sync_revision = 1;
  p.split_at = "2026-03-09";  // the occurrence right after the first
  // Lower case and without the prefix; the stored form is upper case.
  p.previous_rrule = "freq=weekly;until=20260308";
  const auto result = split(p, &days);
  EXPECT_EQ(result.created, std::nullopt);
  EXPECT_EQ(result.removed_overrides, 1);
  EXPECT_EQ(result.previous.rrule, "FREQ=WEEKLY;UNTIL=20260308");
  EXPECT_EQ(outbox(before), (std::vector<std::string>{"EVENT_OVERRIDE DELETE", "EVENT UPDATE"}));
  EXPECT_EQ(calendar::to_json_text(result.previous),
            calendar::to_json_text(calendar::load_event(conn, space, days.id)));
  const std::string answer = json::write(result.to_json());
  // rfind with position 0 can match only at the start of the text, so this tests the prefix:
  // "previous" comes first, and its object opens with the id.
  EXPECT_EQ(answer.rfind(R"({"previous":{"id":")" + days.id + "\"", 0), 0u);
  // A missing new series is written as null instead of being left out.
  EXPECT_TRUE(answer.ends_with(R"(,"created":null,"removedOverrides":1})"));
}

// Many cases break two rules or more at once, so the message shows which check ran first. The
// sequence is: fields, trash, revision, presence of a rule, split key, position after the first
// occurrence, validity of the old rule, and its end.
TEST_F(SeriesSplit, ChecksComeInOrderAndWriteNothing) {
  const EventDto single = create(timed_utc("Única", "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z"));
  const EventDto trashed = create(timed_utc("Lixo", "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z", "FREQ=DAILY"));
  calendar::trash_event(conn, space, trashed.id, clock);
  using Change = std::function<void(SplitEventSeriesPayloadDto&)>;
  // One refused request: change spoils a valid payload, and code with message names the check that
  // must stop it.
  struct Case {
    const char* what;
    const EventDto* event;
    Change change;
    CommandErrorCode code;
    const char* message;
  } cases[] = {
      {"bad fields before anything is read", &trashed,
       [](auto& p) { p.fields = rest(); p.fields->title = " "; p.expected_sync_revision = 9; },
       CommandErrorCode::ValidationError, "O título não pode ficar vazio."},
      {"trashed before the revision", &trashed, [](auto& p) { p.expected_sync_revision = 9; },
       CommandErrorCode::ValidationError, "Restaure o evento da lixeira antes de editar."},
      {"stale revision though all else is valid", &series, [](auto& p) { p.expected_sync_revision = 2; },
       CommandErrorCode::Conflict, "O evento foi alterado em outro lugar. Abra de novo para ver a versão atual."},
      {"no rule", &single, [](auto& p) { p.split_at = "x"; }, CommandErrorCode::ValidationError,
       "Só uma série pode ser dividida."},
      {"split key of the other kind", &series, [](auto& p) { p.split_at = "2026-03-16"; p.previous_rrule = "x"; },
       CommandErrorCode::ValidationError, "A ocorrência deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida."},
      {"at the first occurrence", &series, [](auto& p) { p.split_at = "2026-03-02T19:00:00"; p.previous_rrule = "x"; },
       CommandErrorCode::ValidationError, "A partir da primeira ocorrência, edite a série inteira."},
      {"before the first occurrence", &series, [](auto& p) { p.split_at = "2026-03-01T19:00:00"; },
       CommandErrorCode::ValidationError, "A partir da primeira ocorrência, edite a série inteira."},
      {"bad rule", &series, [](auto& p) { p.previous_rrule = "FREQ=HOURLY;COUNT=2"; },
       CommandErrorCode::ValidationError, "Regra de repetição inválida: \"FREQ=HOURLY;COUNT=2\"."},
      {"an all-day end on a timed series", &series, [](auto& p) { p.previous_rrule = "FREQ=WEEKLY;UNTIL=20260315"; },
       CommandErrorCode::ValidationError, "Regra de repetição inválida: \"FREQ=WEEKLY;UNTIL=20260315\"."},
      {"rule without an end", &series, [](auto& p) { p.previous_rrule = "FREQ=WEEKLY;INTERVAL=2"; },
       CommandErrorCode::ValidationError, "A série antiga precisa terminar antes da ocorrência escolhida."},
      {"an end only inside a value", &series, [](auto& p) { p.previous_rrule = "FREQ=WEEKLY;BYDAY=UNTIL=1"; },
       CommandErrorCode::ValidationError, "A série antiga precisa terminar antes da ocorrência escolhida."},
  };
  // Lies after the split key, so a refused split that had already deleted overrides would show up
  // in the comparison with stored.
  set_override(series, cancelled("2026-03-23T19:00:00"));
  const auto seq = last_sequence();
  const EventDto stored = calendar::load_event(conn, space, series.id);
  for (const Case& k : cases) {
    SplitEventSeriesPayloadDto p = ending();
    // ending() took the revision of the shared series, so it is replaced by that of the case's own
    // event. This must come before change, which may set a wrong revision deliberately.
    p.expected_sync_revision = calendar::load_event(conn, space, k.event->id).sync_revision;
    k.change(p);
    const CommandError err = error_of([&] { split(p, k.event); });
    EXPECT_EQ(err.code, k.code) << k.what;
    EXPECT_EQ(err.message, k.message) << k.what;
  }
  EXPECT_EQ(calendar::load_event(conn, space, series.id), stored);
  EXPECT_EQ(last_sequence(), seq);
  // The shared series, the single event and the trashed one, whose row is still in the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 3);

  // The end test reads the upper-cased stored form.
  auto p = ending();
  p.previous_rrule = "freq=weekly;count=2";
  EXPECT_EQ(split(p).previous.rrule, "FREQ=WEEKLY;COUNT=2");
}

// The rule is read part by part, and a part counts only if its whole key is UNTIL or COUNT.
// Searching the text for "COUNT=" would wrongly accept BYDAY=XCOUNT=2.
TEST_F(SeriesSplit, RuleEndIsAPartKeyedUntilOrCount) {
  struct Case {
    const char* rule;
    bool ends;
  } cases[] = {
      {"FREQ=WEEKLY;COUNT=3", true},          {"COUNT=3;FREQ=WEEKLY", true},
      {"FREQ=DAILY;UNTIL=20260101", true},    {"FREQ=WEEKLY", false},
      {"FREQ=WEEKLY;BYDAY=UNTIL=1", false},   {"FREQ=WEEKLY;BYDAY=XCOUNT=2", false},
      {"FREQ=WEEKLY;WKST=MO;BYSETPOS=COUNT", false},
  };
  for (const Case& k : cases) EXPECT_EQ(calendar::rrule_has_end(k.rule), k.ends) << k.rule;
}

// The split is one unit: when queuing a record fails, the deletes, the rule change, the new event
// and its reminders are undone together.
TEST_F(SeriesSplit, AFailingStepLeavesTheSeriesAsItWas) {
  set_override(series, cancelled("2026-03-16T19:00:00"));
  set_override(series, cancelled("2026-03-23T19:00:00"));
  add_reminder(series.id, 30);
  const EventDto stored = calendar::load_event(conn, space, series.id);
  // The new series' record is the last write: everything before it goes too.
  for (const char* operation : {"CREATE", "UPDATE"}) {
    // Refusing CREATE stops the split at its end; refusing UPDATE stops it after the override
    // deletes were queued.
    refuse_outbox("EVENT", operation);
    const auto seq = last_sequence();
    const auto events = count("SELECT COUNT(*) FROM events");
    auto p = ending();
    p.fields = rest();
    EXPECT_EQ(error_of([&] { split(p); }).code, CommandErrorCode::StorageError) << operation;
    EXPECT_EQ(calendar::load_event(conn, space, series.id), stored) << operation;
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), events) << operation;
    // Just the original reminder: no copy made for the abandoned new series remains.
    EXPECT_EQ(count("SELECT COUNT(*) FROM event_reminders"), 1) << operation;
    EXPECT_EQ(last_sequence(), seq) << operation;
    // Removed so that the next round can install its own refusal and fail at its own step.
    sql("DROP TRIGGER refuse_outbox");
  }
}

}  // namespace
}  // namespace norvo::test
