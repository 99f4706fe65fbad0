/*
 * Exercises calendars and their preferences against a test database, calling the calendar
 * functions directly on `conn`. The fixture boots a local user and space, and `get` creates the
 * space's calendar or returns the one it has. Tests then change the member's role, the payload or
 * the preferences and check the returned record, the stored rows and the refusal texts. Updates
 * depend on the expected revision, so the order of calls within a test matters: each accepted
 * change raises the number the next payload must carry.
 */
#include "calendar/calendars.h"

#include <gtest/gtest.h>

#include "calendar/calendar_preferences.h"
#include "calendar/event_records.h"
#include "core/ids.h"
#include "fixtures/space_fixture.h"
#include "store/preferences.h"

namespace norvo::test {
namespace {

using calendar::UpdateCalendarPayloadDto;

class SpaceCalendars : public SpaceDb {
 protected:
  void SetUp() override {
    SpaceDb::SetUp();
    boot();
  }
  calendar::CalendarDto get(std::string_view zone = "America/Sao_Paulo") {
    return calendar::get_or_create_workspace_calendar(conn, ids.workspace_id, zone, clock);
  }
  // Time moves only when a test advances it, so two timestamps are equal or different by design
  // and not by chance.
  FakeClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
};

TEST_F(SpaceCalendars, FirstUseCreatesOneCalendarWithItsOutboxRecord) {
  const auto first = get();
  EXPECT_EQ(first.name, "Calendário");
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(first.sync_revision, 1);
  // The zone matters only at creation. Asking again with another one returns an equal record and,
  // as the counts below show, adds neither a calendar nor an outbox record.
  EXPECT_EQ(get("Europe/Lisbon"), first);  // the existing one, its zone kept
  EXPECT_EQ(count("SELECT COUNT(*) FROM calendars"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE entity_type = 'CALENDAR'"), 1);
  EXPECT_EQ(text("SELECT payload_json FROM sync_outbox WHERE entity_type = 'CALENDAR'"),
            R"({"color":null,"defaultHolidayPolicy":"IGNORE","name":"Calendário","scope":"WORKSPACE",)"
            R"("timezoneId":"America/Sao_Paulo"})");
  // The calendar already exists here, so the zone is checked even when it would not be used.
  EXPECT_EQ(error_of([&] { get("Bad Zone"); }).message, "Fuso horário inválido: \"Bad Zone\".");
}

TEST_F(SpaceCalendars, AReaderCannotCreateButReadsOnceMade) {
  set_member(ids.workspace_id, ids.user_id, "VIEWER");
  EXPECT_EQ(error_of([&] { get(); }).message,
            "Você só pode ler este espaço: quem administra deu a você o papel de Leitor.");
  // The refusal left no row behind, so the calendar made next by the administrator is the first.
  EXPECT_EQ(count("SELECT COUNT(*) FROM calendars"), 0);
  set_member(ids.workspace_id, ids.user_id, "ADMIN");
  const auto made = get();
  // Reading an existing calendar needs no right to write: a commenter gets the same id back.
  set_member(ids.workspace_id, ids.user_id, "COMMENTER");
  EXPECT_EQ(get().id, made.id);
}

TEST_F(SpaceCalendars, UpdateAppliesChangesAndSpendsNoRevisionOnNone) {
  const auto c = get();
  UpdateCalendarPayloadDto same;
  same.expected_sync_revision = 1;
  // The name equals the stored one once trimmed, so nothing changes and the whole record,
  // `updated_at` and revision included, comes back as it was.
  same.name = "  Calendário  ";
  EXPECT_EQ(calendar::update_calendar(conn, ids.workspace_id, c.id, same, clock), c);

  auto p = UpdateCalendarPayloadDto::from_json(json::parse(
      R"({"expectedSyncRevision":1,"name":" Mesa ","color":"#A1b2C3","defaultHolidayPolicy":"ASK"})"));
  // Without this step the new `updated_at` could equal the old one and the comparison below would
  // fail.
  clock.advance(std::chrono::seconds(5));
  const auto changed = calendar::update_calendar(conn, ids.workspace_id, c.id, p, clock);
  EXPECT_EQ(changed.name, "Mesa");
  EXPECT_EQ(changed.color, "#A1b2C3");
  EXPECT_EQ(changed.sync_revision, 2);
  EXPECT_NE(changed.updated_at, c.updated_at);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE entity_type = 'CALENDAR' AND operation = 'UPDATE'"), 1);

  // An explicit null clears the colour, which is a change and takes the revision from 2 to 3. The
  // payload after it leaves the field out, which keeps the value and the revision at 3.
  auto clear = UpdateCalendarPayloadDto::from_json(json::parse(R"({"expectedSyncRevision":2,"color":null})"));
  EXPECT_EQ(calendar::update_calendar(conn, ids.workspace_id, c.id, clear, clock).color, std::nullopt);
  auto keep = UpdateCalendarPayloadDto::from_json(json::parse(R"({"expectedSyncRevision":3})"));
  EXPECT_EQ(calendar::update_calendar(conn, ids.workspace_id, c.id, keep, clock).sync_revision, 3);

  // The calendar is at revision 3, so both 2 and 4 are refused: the number must match, not merely
  // be recent enough. "abcdef0" has the seven characters of a valid colour but no "#", while
  // "#abcde" is one digit short. The policy is matched by its exact upper-case word.
  struct Case {
    const char* payload;
    const char* message;
  } cases[] = {
      {R"({"expectedSyncRevision":2})", "O calendário foi alterado em outro lugar. Abra de novo para ver a versão atual."},
      {R"({"expectedSyncRevision":4})", "O calendário foi alterado em outro lugar. Abra de novo para ver a versão atual."},
      {R"({"expectedSyncRevision":3,"color":"#abcde"})", "Cor inválida: use #RRGGBB."},
      {R"({"expectedSyncRevision":3,"color":"abcdef0"})", "Cor inválida: use #RRGGBB."},
      {R"({"expectedSyncRevision":3,"name":"   "})", "O nome do calendário não pode ficar vazio."},
      {R"({"expectedSyncRevision":3,"defaultHolidayPolicy":"never"})", "Política de feriados inválido: \"never\"."},
  };
  for (const Case& k : cases) {
    auto payload = UpdateCalendarPayloadDto::from_json(json::parse(k.payload));
    EXPECT_EQ(error_of([&] { calendar::update_calendar(conn, ids.workspace_id, c.id, payload, clock); }).message,
              k.message)
        << k.payload;
  }
  // `keep` carries the current revision and was accepted above, so only the unknown id can cause
  // this refusal.
  EXPECT_EQ(error_of([&] {
              calendar::update_calendar(conn, ids.workspace_id, new_uuid_v4().to_string(), keep, clock);
            }).message,
            "Calendário não encontrado neste espaço.");
}

TEST_F(SpaceCalendars, EditorsNeedTheEventsSwitchToChangeTheCalendar) {
  const auto c = get();
  set_member(ids.workspace_id, ids.user_id, "EDITOR");
  link_space(ids.workspace_id, nullptr, 1, 0, 1);
  // Revision and name are both valid, so the refusal comes from the space's settings for an
  // editor, not from the payload.
  auto p = UpdateCalendarPayloadDto::from_json(json::parse(R"({"expectedSyncRevision":1,"name":"X"})"));
  EXPECT_EQ(error_of([&] { calendar::update_calendar(conn, ids.workspace_id, c.id, p, clock); }).message,
            "Neste espaço, só quem administra muda e apaga eventos.");
}

TEST_F(SpaceCalendars, PersonalSpaceAndListOrder) {
  const std::string first = ids.workspace_id;
  add_user("cccccccc-0000-4000-8000-000000000003");
  // The space is marked personal and dates from 2000, so a choice by age or by that mark alone
  // could pick it; its owner is another user.
  sql("INSERT INTO workspaces (id, name, slug, is_personal, owner_id, created_at, updated_at) VALUES "
      "('aaaaaaaa-0000-4000-8000-000000000001', 'Antigo', 'antigo', 1, 'cccccccc-0000-4000-8000-000000000003', "
      "'2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z')");
  const std::string older = "aaaaaaaa-0000-4000-8000-000000000001";
  set_member(older, ids.user_id, "VIEWER");
  // The own space wins over an older one the user does not own.
  EXPECT_EQ(calendar::choose_personal_space(conn), first);
  // A preferred space the user belongs to wins; one the user left does not.
  db::CalendarPreferencesDto prefs;
  prefs.personal_space_id = older;
  calendar::set_calendar_preferences(conn, prefs, clock);
  EXPECT_EQ(calendar::choose_personal_space(conn), older);
  // The stored preference still names the older space; only the membership is gone, and that is
  // enough to fall back to the user's own.
  sql("DELETE FROM workspace_members WHERE workspace_id = '" + older + "'");
  EXPECT_EQ(calendar::choose_personal_space(conn), first);

  // Membership restored, the preference kept from above takes effect again. That is why the user's
  // own space is not marked personal in the list below.
  set_member(older, ids.user_id, "VIEWER");
  get();
  auto only = calendar::list_space_calendars(conn);
  ASSERT_EQ(only.size(), 1u);  // a space without a calendar is left out
  EXPECT_EQ(only[0].workspace_id, first);
  EXPECT_FALSE(only[0].is_personal);
  EXPECT_TRUE(only[0].can_add_events);
  // Inserted directly because the user is only a viewer there and could not create this calendar
  // through `get`.
  sql("INSERT INTO calendars (id, scope, workspace_id, owner_id, name, timezone_id, created_at, updated_at) VALUES "
      "('dddddddd-0000-4000-8000-000000000004', 'WORKSPACE', '" + older +
      "', 'cccccccc-0000-4000-8000-000000000003', 'Dele', 'UTC', 'x', 'x')");
  auto list = calendar::list_space_calendars(conn);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].workspace_id, older);  // the personal space first
  EXPECT_TRUE(list[0].is_personal);
  EXPECT_EQ(list[0].role, "VIEWER");
  // Being the personal space gives no rights by itself; the viewer role still decides.
  EXPECT_FALSE(list[0].can_add_events);
  EXPECT_FALSE(list[1].is_personal);
}

TEST_F(SpaceCalendars, PreferencesMergeWhatIsLeftOut) {
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000001";
  const std::string b = "bbbbbbbb-0000-4000-8000-000000000002";
  EXPECT_EQ(json::write(db::read_calendar_preferences(conn).to_json()),
            R"({"timezoneId":null,"hiddenSpaceIds":null,"personalSpaceId":null})");
  // The zone comes with spaces around it and the same id twice in the list; the stored form has
  // the zone trimmed and the id once.
  auto first = db::CalendarPreferencesDto::from_json(json::parse(
      R"({"timezoneId":" Europe/Lisbon ","hiddenSpaceIds":[")" + a + R"(",")" + a + R"("],"personalSpaceId":")" + b +
      R"("})"));
  EXPECT_EQ(json::write(calendar::set_calendar_preferences(conn, first, clock).to_json()),
            R"({"timezoneId":"Europe/Lisbon","hiddenSpaceIds":[")" + a + R"("],"personalSpaceId":")" + b + R"("})");
  // Only a zone: the lists stay; an empty object clears the zone only.
  auto zone_only = db::CalendarPreferencesDto::from_json(json::parse(R"({"timezoneId":"UTC"})"));
  EXPECT_EQ(calendar::set_calendar_preferences(conn, zone_only, clock).hidden_space_ids,
            std::vector<std::string>{a});
  // The zone is the exception to the merge: a missing `timezoneId` clears it, while missing
  // `hiddenSpaceIds` and `personalSpaceId` keep what is stored.
  auto empty = db::CalendarPreferencesDto::from_json(json::parse("{}"));
  const auto cleared = calendar::set_calendar_preferences(conn, empty, clock);
  EXPECT_EQ(cleared.timezone_id, std::nullopt);
  EXPECT_EQ(cleared.personal_space_id, b);
  // A blank personal space clears it; a refused record stores nothing.
  auto blank = db::CalendarPreferencesDto::from_json(json::parse(R"({"personalSpaceId":"  "})"));
  EXPECT_EQ(calendar::set_calendar_preferences(conn, blank, clock).personal_space_id, std::nullopt);
  // The personal space in this record is acceptable by itself; it must still be absent afterwards,
  // which shows the record is refused as a whole.
  auto bad = db::CalendarPreferencesDto::from_json(json::parse(R"({"timezoneId":"Bad Zone","personalSpaceId":")" +
                                                               a + R"("})"));
  EXPECT_EQ(error_of([&] { calendar::set_calendar_preferences(conn, bad, clock); }).message,
            "Fuso horário inválido: \"Bad Zone\".");
  EXPECT_EQ(db::read_calendar_preferences(conn).personal_space_id, std::nullopt);
  // Before any write the list is null; after one it is a list.
  EXPECT_EQ(json::write(db::read_calendar_preferences(conn).to_json()),
            R"({"timezoneId":null,"hiddenSpaceIds":[")" + a + R"("],"personalSpaceId":null})");
}

}  // namespace
}  // namespace norvo::test
