/*
 * Runs event creation, update, trash, restore and final deletion against a real database and
 * checks both the stored rows and the outbox. Each change is expected to raise the event's
 * revision and add its records in a set order, and a refused or empty change to add nothing. Many
 * tests take last_sequence() before the step they study and read only the records after it.
 * Permissions and failing outbox writes are covered too, the latter through triggers that refuse
 * the insert.
 */
#include "calendar/events.h"

#include <gtest/gtest.h>

#include "calendar/event_rows.h"
#include "calendar/event_store_fixture.h"
#include "core/ids.h"

namespace norvo::test {
namespace {

using calendar::EventDto;
using calendar::UpdateEventPayloadDto;

class Events : public EventStore {
 protected:
  // Sends the revision held in `e` as the expected one. Passing an event read before a later
  // change therefore makes a stale edit, which some tests do on purpose.
  calendar::UpdateEventResultDto update(const EventDto& e, const calendar::EventFieldsDto& f) {
    return calendar::update_event(conn, space, e.id, UpdateEventPayloadDto{e.sync_revision, f}, clock);
  }
  // An override row on the event, written as the override store would.
  void add_override(const std::string& event_id, const std::string& original_start) {
    // Goes straight to the table, so no outbox record is written and the event's revision stays as
    // it was.
    sql("INSERT INTO event_overrides (id, event_id, original_start, override_type, source, sync_revision, "
        "created_at, updated_at) VALUES ('" + new_uuid_v4().to_string() + "', '" + event_id + "', '" +
        original_start + "', 'CANCELLED', 'USER', 1, 'x', 'x')");
  }
};

TEST_F(Events, CreateAnswersTheEventAndRecordsItsState) {
  auto f = timed();
  f.description = "  ";
  f.color = " #A1B2C3 ";
  const EventDto e = create(f);
  EXPECT_EQ(e.sync_revision, 1);
  EXPECT_EQ(e.created_at, e.updated_at);
  EXPECT_EQ(e.color, "#a1b2c3");
  EXPECT_TRUE(e.overrides.empty() && e.note_links.empty() && e.session_records.empty());
  // The calendar record comes from SetUp and stands first, because the whole outbox is read here.
  EXPECT_EQ(outbox(), (std::vector<std::string>{"CALENDAR CREATE", "EVENT CREATE"}));
  // The whole payload is compared as text, so key order counts: keys are sorted by name and unset
  // fields are written as null. Description and colour appear in their normalised form. A field
  // added to the payload has to be added here as well.
  EXPECT_EQ(last_payload(),
            R"({"availability":"BUSY","calendarId":")" + calendar_id +
                R"(","color":"#a1b2c3","description":"","endDate":null,"endLocal":"2026-03-05T23:00:00",)"
                R"("endUtc":"2026-03-06T02:00:00Z","holidayPolicy":null,"isAllDay":false,"isTrashed":false,)"
                R"("location":"","noteLinks":[],"rrule":null,"splitFromEventId":null,"startDate":null,)"
                R"("startLocal":"2026-03-05T20:00:00","startUtc":"2026-03-05T23:00:00Z","status":"CONFIRMED",)"
                R"("timezoneId":"America/Sao_Paulo","title":"Mesa de quinta","trashedAt":null})");
  EXPECT_EQ(text("SELECT created_at FROM sync_outbox ORDER BY local_sequence DESC LIMIT 1"), e.created_at);
  EXPECT_EQ(error_of([&] { calendar::create_event(conn, space, new_uuid_v4().to_string(), timed(), clock); }).message,
            "Calendário não encontrado neste espaço.");
}

TEST_F(Events, UpdateWithoutChangeOrStaleChangesNothing) {
  const EventDto e = create();
  const auto seq = last_sequence();
  const auto same = update(e, timed());
  // Comparing the whole event also shows that the revision and the update time did not move when
  // the same fields were saved again.
  EXPECT_EQ(same.event, e);
  EXPECT_EQ(same.removed_overrides, 0);
  EXPECT_EQ(last_sequence(), seq);
  auto renamed = timed("Outra mesa");
  EXPECT_EQ(update(e, renamed).event.sync_revision, 2);
  // `e` still holds revision 1 while the row is at 2, so this edit is refused even though its
  // fields are valid.
  EXPECT_EQ(error_of([&] { update(e, timed()); }).message,
            "O evento foi alterado em outro lugar. Abra de novo para ver a versão atual.");
  calendar::trash_event(conn, space, e.id, clock);
  // This edit is stale as well as aimed at a trashed event. The trash message shows that the trash
  // check comes before the revision check.
  EXPECT_EQ(error_of([&] { update(e, timed()); }).message, "Restaure o evento da lixeira antes de editar.");
}

TEST_F(Events, OnlyTimingOrRuleChangesDropTheOverrides) {
  // `removed` is how many of the two overrides added below must disappear: 0 for changes that
  // leave the occurrences alone, 2 for a change to timing or rule. The rule is compared as text,
  // so adding INTERVAL=1 drops them although it is the default interval and means the same.
  struct Case {
    const char* what;
    void (*change)(calendar::EventFieldsDto&);
    std::int64_t removed;
  } cases[] = {
      {"title", [](calendar::EventFieldsDto& f) { f.title = "Outra"; }, 0},
      {"description", [](calendar::EventFieldsDto& f) { f.description = "texto"; }, 0},
      {"location", [](calendar::EventFieldsDto& f) { f.location = "Loja"; }, 0},
      {"holiday policy", [](calendar::EventFieldsDto& f) { f.holiday_policy = "ASK"; }, 0},
      {"availability", [](calendar::EventFieldsDto& f) { f.availability = "FREE"; }, 0},
      {"status", [](calendar::EventFieldsDto& f) { f.status = "TENTATIVE"; }, 0},
      {"colour", [](calendar::EventFieldsDto& f) { f.color = "#112233"; }, 0},
      {"zone", [](calendar::EventFieldsDto& f) { f.timing.timezone_id = "America/Recife"; }, 2},
      {"one time", [](calendar::EventFieldsDto& f) { f.timing.end_local = "2026-03-05T23:30:00";
                                                     f.timing.end_utc = "2026-03-06T02:30:00Z"; }, 2},
      {"rule worded", [](calendar::EventFieldsDto& f) { f.rrule = "FREQ=WEEKLY;INTERVAL=1"; }, 2},
      {"rule removed", [](calendar::EventFieldsDto& f) { f.rrule.reset(); }, 2},
      {"all day", [](calendar::EventFieldsDto& f) {
         // Clears the old local and UTC times first, since an all-day timing that still has them
         // is refused.
         f.timing = {};
         f.timing.is_all_day = true;
         f.timing.timezone_id = "America/Sao_Paulo";
         f.timing.start_date = "2026-03-05";
         f.timing.end_date = "2026-03-05";
       }, 2},
  };
  // Each case gets a new event, so overrides dropped by one case cannot affect the next.
  for (const Case& k : cases) {
    auto f = timed();
    f.rrule = "FREQ=WEEKLY";
    const EventDto e = create(f);
    add_override(e.id, "2026-03-12T20:00:00");
    add_override(e.id, "2026-03-19T20:00:00");
    const auto before = last_sequence();
    k.change(f);
    // Loads the event again so the update starts from the stored state, including the overrides
    // inserted directly.
    const auto result = update(calendar::load_event(conn, space, e.id), f);
    EXPECT_EQ(result.removed_overrides, k.removed) << k.what;
    EXPECT_EQ(static_cast<std::int64_t>(result.event.overrides.size()), 2 - k.removed) << k.what;
    // Deleted overrides are recorded one by one before the event's own update. With `removed` at 2
    // the list is two EVENT_OVERRIDE DELETE entries and then EVENT UPDATE; with 0 it is the update
    // alone.
    std::vector<std::string> expected(static_cast<std::size_t>(k.removed), "EVENT_OVERRIDE DELETE");
    expected.push_back("EVENT UPDATE");
    EXPECT_EQ(outbox(before), expected) << k.what;
  }
}

TEST_F(Events, TrashRestoreAndDeleteForGood) {
  const EventDto e = create();
  const EventDto trashed = calendar::trash_event(conn, space, e.id, clock);
  EXPECT_TRUE(trashed.is_trashed);
  EXPECT_EQ(trashed.trashed_at, trashed.updated_at);
  EXPECT_EQ(calendar::trash_event(conn, space, e.id, clock), trashed);  // nothing written twice
  EXPECT_NE(last_payload().find(R"("isTrashed":true,)"), std::string::npos);
  const EventDto back = calendar::set_event_trashed(conn, space, e.id, false, clock);
  EXPECT_FALSE(back.is_trashed);
  EXPECT_EQ(back.sync_revision, 3);
  // Trashing is recorded as an ordinary update, restoring as its own operation. The single EVENT
  // UPDATE also proves that the second trash call wrote no record.
  EXPECT_EQ(outbox(), (std::vector<std::string>{"CALENDAR CREATE", "EVENT CREATE", "EVENT UPDATE", "EVENT RESTORE"}));
  EXPECT_EQ(error_of([&] { calendar::delete_event_forever(conn, space, e.id, clock); }).message,
            "Só eventos na lixeira podem ser apagados para sempre.");

  // A series split from it survives; its session records go first, each
  // with its own record naming the occurrence.
  auto split = timed("Parte dois");
  split.timing.start_local = "2026-04-05T20:00:00";
  split.timing.end_local = "2026-04-05T23:00:00";
  split.timing.start_utc = "2026-04-05T23:00:00Z";
  split.timing.end_utc = "2026-04-06T02:00:00Z";
  const auto ctx = db::SpaceWriteContext{ids.user_id, ids.device_id, "2026-01-01T00:00:00.000Z"};
  // The last argument makes `e` the event this one was split from, the link that must be cleared
  // when `e` is deleted.
  const EventDto child = calendar::insert_event_row(conn, ctx, space, calendar_id,
                                                     calendar::validate_event_fields(split), e.id);
  // Inserted with the later occurrence first, so the payload check below can tell order by
  // occurrence from order of insertion. The first ten characters of the start are its date.
  for (const char* start : {"2026-03-12T20:00:00", "2026-03-05T20:00:00"})
    sql(std::string("INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, session_date, "
                    "created_at, updated_at, attendance) VALUES ('") +
        new_uuid_v4().to_string() + "', '" + space + "', '" + e.id + "', '" + start + "', 'HELD', '" +
        std::string(start).substr(0, 10) + "', 'x', 'x', 'NONE')");
  calendar::trash_event(conn, space, e.id, clock);
  // Taken after trashing, which writes an update of its own that must not appear among the records
  // of the deletion.
  const auto before = last_sequence();
  calendar::delete_event_forever(conn, space, e.id, clock);
  EXPECT_EQ(outbox(before),
            (std::vector<std::string>{"SESSION_RECORD DELETE", "SESSION_RECORD DELETE", "EVENT DELETE"}));
  // The inner query sorts before group_concat joins the payloads. The session records come out
  // with 5 March before 12 March, and the event's own delete carries an empty object.
  EXPECT_EQ(text("SELECT group_concat(payload_json, ' ') FROM (SELECT payload_json FROM sync_outbox WHERE "
                 "local_sequence > " + std::to_string(before) + " ORDER BY local_sequence)"),
            R"({"eventId":")" + e.id + R"(","originalStart":"2026-03-05T20:00:00"} {"eventId":")" + e.id +
                R"(","originalStart":"2026-03-12T20:00:00"} {})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE id = '" + e.id + "'"), 0);
  EXPECT_EQ(calendar::load_event(conn, space, child.id).split_from_event_id, std::nullopt);
}

TEST_F(Events, PermissionsByRoleAndSwitch) {
  const EventDto e = create();
  struct Case {
    const char* role;
    // Bit 0 lets editors add events and bit 1 lets them change events, so 1 is adding only, 2 is
    // changing only and 3 is both. An editor with no link row may do both.
    int link;  // -1: no sync link row; else editors_add_events | editors_events << 1
    const char* create;
    const char* change;
  } cases[] = {
      {"ADMIN", 0, nullptr, nullptr},
      {"EDITOR", -1, nullptr, nullptr},
      {"EDITOR", 3, nullptr, nullptr},
      {"EDITOR", 1, nullptr, "Neste espaço, só quem administra muda e apaga eventos."},
      {"EDITOR", 2, "Neste espaço, só quem administra adiciona eventos.", nullptr},
      {"COMMENTER", -1, "Você só pode ler este espaço: quem administra deu a você o papel de Leitor.",
       "Você só pode ler este espaço: quem administra deu a você o papel de Leitor."},
      {"VIEWER", 0, "Você só pode ler este espaço: quem administra deu a você o papel de Leitor.",
       "Você só pode ler este espaço: quem administra deu a você o papel de Leitor."},
  };
  // Success gives "", which matches the cases whose expected message is nullptr.
  auto message = [&](auto&& f) -> std::string {
    try {
      f();
      return "";
    } catch (const CommandError& err) {
      return err.message;
    }
  };
  for (const Case& k : cases) {
    // Removes the link left by the previous case, so a case with -1 really has none.
    sql("DELETE FROM sync_links");
    if (k.link >= 0) link_space(space, nullptr, k.link & 1, (k.link >> 1) & 1, 1);
    set_member(space, ids.user_id, k.role);
    const std::string what = std::string(k.role) + " " + std::to_string(k.link);
    EXPECT_EQ(message([&] { create(); }), k.create ? k.create : "") << what;
    // Reads the current revision each time, because allowed cases before this one have moved it
    // on.
    const EventDto now = calendar::load_event(conn, space, e.id);
    // Switches between "A" and "B" so the update is always a real change; saving equal fields
    // would write nothing.
    auto f = timed(now.title == "A" ? "B" : "A");
    EXPECT_EQ(message([&] { update(now, f); }), k.change ? k.change : "") << what;
    EXPECT_EQ(message([&] { calendar::trash_event(conn, space, e.id, clock); }), k.change ? k.change : "") << what;
    // Restoring after the trash step leaves the event editable for the next case.
    EXPECT_EQ(message([&] { calendar::set_event_trashed(conn, space, e.id, false, clock); }),
              k.change ? k.change : "")
        << what;
    set_member(space, ids.user_id, "ADMIN");
  }
  // Bad fields are refused before any access check.
  set_member(space, ids.user_id, "VIEWER");
  // A viewer gets the title error here and not the read-only one, which fixes the order of the two
  // checks.
  EXPECT_EQ(message([&] { create(timed("   ")); }), "O título não pode ficar vazio.");
}

TEST_F(Events, AFailingOutboxWriteLeavesNothing) {
  const EventDto e = create();
  // Refuses records for EVENT only, so records for deleted overrides still go in. The update below
  // thus fails after part of its work is done. ABORT undoes just the failing statement, so the
  // earlier ones disappear only if the whole change runs in one transaction.
  sql("CREATE TRIGGER fail_event_outbox BEFORE INSERT ON sync_outbox WHEN NEW.entity_type = 'EVENT' "
      "BEGIN SELECT RAISE(ABORT, 'outbox refused'); END");
  const auto events = count("SELECT COUNT(*) FROM events");
  const auto seq = last_sequence();
  EXPECT_EQ(error_of([&] { create(); }).code, CommandErrorCode::StorageError);
  auto renamed = timed("Outra");
  add_override(e.id, "2026-03-12T20:00:00");
  // A zone change drops overrides, so the count of 1 further down shows that the deleted override
  // came back with the rollback.
  renamed.timing.timezone_id = "America/Recife";
  EXPECT_EQ(error_of([&] { update(e, renamed); }).code, CommandErrorCode::StorageError);
  EXPECT_EQ(error_of([&] { calendar::trash_event(conn, space, e.id, clock); }).code, CommandErrorCode::StorageError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), events);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_overrides"), 1);
  EXPECT_EQ(last_sequence(), seq);
  EXPECT_EQ(calendar::load_event(conn, space, e.id).sync_revision, 1);
  EXPECT_FALSE(calendar::load_event(conn, space, e.id).is_trashed);

  // A calendar made on first use goes too when its record is refused.
  sql("CREATE TRIGGER fail_calendar_outbox BEFORE INSERT ON sync_outbox WHEN NEW.entity_type = 'CALENDAR' "
      "BEGIN SELECT RAISE(ABORT, 'outbox refused'); END");
  // The calendar from SetUp has to go first, or the call would find it and never try to write a
  // record.
  sql("DELETE FROM calendars");
  EXPECT_EQ(error_of([&] { calendar::get_or_create_workspace_calendar(conn, space, "UTC", clock); }).code,
            CommandErrorCode::StorageError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM calendars"), 0);
}

}  // namespace
}  // namespace norvo::test
