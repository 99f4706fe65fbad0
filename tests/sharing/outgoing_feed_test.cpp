// The text of a space's shared calendar, held against a recorded copy. Every
// computer keeps the fingerprint of the text it last uploaded and uploads
// again whenever the text differs, and recipients read it: the same rows
// must give the same bytes from one version of the program to the next.
// The fixture's rows are written by hand so that they hold what the
// commands would refuse or tidy (control characters, broken UTF-8, stored
// lists that do not read, escapes in the stored lists), besides series with
// changed and cancelled occurrences, all-day events, other zones, a
// reminder, trashed events and events brought by a received share.
//
// After a deliberate change of the feed's form, rewrite the recorded copy
// with NORVO_UPDATE_GOLDEN=1 and review its diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "calendar/event_store_fixture.h"
#include "core/checksum.h"
#include "sharing/calendar_share_feed.h"
#include "sharing/calendar_share_push.h"

namespace norvo::test {
namespace {

const std::filesystem::path kGoldenDir = NORVO_SHARING_GOLDEN_DIR;

struct EventRow {
  std::string id;
  std::string title;
  std::string description;
  std::string location;
  bool all_day = false;
  std::string zone = "America/Sao_Paulo";
  std::string start;  // local time, or the first day when all day
  std::string end;
  std::optional<std::string> rrule;
  std::optional<std::string> holiday;
  std::string availability = "BUSY";
  std::string status = "CONFIRMED";
  std::optional<std::string> color;
  std::optional<std::string> import_id;
  bool trashed = false;
};

std::optional<std::string> some(const std::string& s, bool when) {
  return when ? std::optional<std::string>(s) : std::nullopt;
}

class OutgoingFeed : public EventStore {
 protected:
  void SetUp() override {
    EventStore::SetUp();
    user = text("SELECT user_id FROM active_session");
  }

  // Times in UTC are the local ones with a Z: the feed copies them, it
  // does not compute them.
  void event(const EventRow& e, const std::string& calendar) {
    const bool timed = !e.all_day;
    db::Statement(conn,
                  "INSERT INTO events (id, calendar_id, creator_id, title, description, location, is_all_day, "
                  "timezone_id, start_local, end_local, start_utc, end_utc, start_date, end_date, rrule, "
                  "holiday_policy, availability, status, is_trashed, trashed_at, created_at, updated_at, color, "
                  "import_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
                  "?18, ?19, ?20, 'c', 'u', ?21, ?22)")
        .bind(1, e.id).bind(2, calendar).bind(3, user).bind(4, e.title).bind(5, e.description)
        .bind(6, e.location).bind(7, e.all_day ? 1 : 0).bind(8, e.zone)
        .bind(9, some(e.start, timed)).bind(10, some(e.end, timed))
        .bind(11, some(e.start + "Z", timed)).bind(12, some(e.end + "Z", timed))
        .bind(13, some(e.start, !timed)).bind(14, some(e.end, !timed))
        .bind(15, e.rrule).bind(16, e.holiday).bind(17, e.availability).bind(18, e.status)
        .bind(19, e.trashed ? 1 : 0).bind(20, some("2026-01-02T00:00:00.000Z", e.trashed))
        .bind(21, e.color).bind(22, e.import_id)
        .run();
  }
  void event(const EventRow& e) { event(e, calendar_id); }

  // A changed occurrence with `start`/`end` (times or days as the series
  // is); a cancelled one without them.
  void change(const std::string& event_id, const std::string& original, const std::string& type,
              const std::string& source = "USER", const std::optional<std::string>& start = std::nullopt,
              const std::optional<std::string>& end = std::nullopt,
              const std::optional<std::string>& title = std::nullopt,
              const std::optional<std::string>& description = std::nullopt,
              const std::optional<std::string>& location = std::nullopt) {
    const bool days = start && start->size() == 10;
    db::Statement(conn,
                  "INSERT INTO event_overrides (id, event_id, original_start, override_type, source, start_local, "
                  "end_local, start_utc, end_utc, start_date, end_date, title, description, location, created_at, "
                  "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 'c', 'u')")
        .bind(1, event_id + "/" + original).bind(2, event_id).bind(3, original).bind(4, type).bind(5, source)
        .bind(6, days ? std::nullopt : start).bind(7, days ? std::nullopt : end)
        .bind(8, start && !days ? std::optional(*start + "Z") : std::nullopt)
        .bind(9, end && !days ? std::optional(*end + "Z") : std::nullopt)
        .bind(10, days ? start : std::nullopt).bind(11, days ? end : std::nullopt)
        .bind(12, title).bind(13, description).bind(14, location)
        .run();
  }

  void record(const std::string& event_id, const std::string& original, const std::string& outcome,
              const std::string& absences = "[]", const std::string& attendance = "",
              const std::string& notes = "", const std::string& makeup_of = "", const std::string& extras = "[]",
              const std::string& by = "") {
    db::Statement(conn,
                  "INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, session_date, "
                  "absences, recorded_by_name, created_at, updated_at, attendance, notes, makeup_of, extras) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'c', 'u', ?9, ?10, ?11, ?12)")
        .bind(1, event_id + "@" + original).bind(2, space).bind(3, event_id).bind(4, original)
        .bind(5, outcome).bind(6, original.substr(0, 10)).bind(7, absences).bind(8, by).bind(9, attendance)
        .bind(10, notes).bind(11, makeup_of).bind(12, extras)
        .run();
  }

  // A text with bytes that are no UTF-8, stored as text all the same.
  void set_raw_text(const std::string& table, const std::string& column, const std::string& id,
                    const std::string& hex_bytes) {
    sql("UPDATE " + table + " SET " + column + " = CAST(X'" + hex_bytes + "' AS TEXT) WHERE id = '" + id + "'");
  }

  std::string feed_text() { return sharing::outgoing_feed_text(conn, space); }

  void fill() {
    // The space's name is cut at 255 characters, not bytes.
    std::string name = "Campanha \"Sombras de Ávila\" \\ mesa\n";
    for (int i = 0; i < 300; ++i) name += "ç";
    db::Statement(conn, "UPDATE workspaces SET name = ?2 WHERE id = ?1").bind(1, space).bind(2, name).run();
    db::Statement(conn, "UPDATE users SET display_name = ?2 WHERE id = ?1")
        .bind(1, user)
        .bind(2, "Ana \"Tocha\" Araújo 🐉\t")
        .run();

    std::string long_text;
    for (int i = 0; i < 40; ++i)
      long_text += "Parágrafo " + std::to_string(i) + ": o grupo atravessa a ponte — \"cuidado!\", diz o mestre.\n\t";

    // Inserted out of their id order: the feed is by id.
    const std::string series = "e5000000-0000-4000-8000-000000000005";
    EventRow e = row(series, "Sessão \"Zero\" \\ aspas \x01\x1f\x7f fim", "2026-03-05T20:00:00", "2026-03-05T23:30:00");
    e.description = long_text;
    e.rrule = "FREQ=WEEKLY;BYDAY=TH";
    e.holiday = "MOVE_AFTER";
    e.availability = "FREE";
    e.status = "TENTATIVE";
    e.color = "#A1b2C3";
    event(e);
    change(series, "2026-03-26T20:00:00", "CANCELLED");
    change(series, "2026-03-12T20:00:00", "MODIFIED", "USER", "2026-03-13T19:00:00", "2026-03-13T22:00:00",
           "Mudou para sexta 🎲", "Trazer \"dados\"\\fichas\r\n", "");
    change(series, "2026-04-02T20:00:00", "MODIFIED", "HOLIDAY_POLICY", "2026-04-03T20:00:00",
           "2026-04-03T23:30:00");
    record(series, "2026-03-19T20:00:00", "HELD",
           R"([{"accountId":null,"name":"Caio"},{"accountId":"acc-1","name":"Duda \"D\""},{"name":"Jos\u00e9 \ud83d\ude00"},{"name":"Lu","accountId":"acc-2","extra":true}])",
           "ABSENCES", "Notas com\nlinhas \"e\" \\barras", "2026-02-26", R"(["MAKEUP","DOUBLE","\u0041\n"])",
           "Bia 🐲");
    record(series, "2026-03-05T20:00:00", "NOT_HELD", R"([{"name":1}])", "", "", "", R"([1,"x"])");
    record(series, "2026-03-12T20:00:00", "EXTRA", R"([{"name":"x"},"solto"])", "NONE", "", "", R"([["MAKEUP"]])");

    const std::string all_day = "e2000000-0000-4000-8000-000000000002";
    e = row(all_day, "Feriado da guilda", "2026-06-10", "2026-06-11");
    e.all_day = true;
    e.location = "Taverna do Pônei, sala 2";
    e.zone = "Europe/Lisbon";
    e.rrule = "FREQ=MONTHLY;COUNT=3";
    e.holiday = "IGNORE";
    event(e);
    change(all_day, "2026-07-10", "MODIFIED", "USER", "2026-07-12", "2026-07-12", std::nullopt, "Adiado");
    change(all_day, "2026-08-10", "CANCELLED");
    record(all_day, "2026-06-10", "PAID_ONESHOT", "[]", "NONE");

    // A single event in another zone, nothing optional, with a reminder
    // (which stays on this computer).
    const std::string single = "e9000000-0000-4000-8000-000000000009";
    e = row(single, "Um tiro", "2026-05-01T09:15:00", "2026-05-01T09:15:00");
    e.zone = "Asia/Kolkata";
    event(e);
    sql("INSERT INTO event_reminders (user_id, event_id, minutes_before, created_at) VALUES ('" + user + "', '" +
        single + "', 30, 'c')");

    // Broken UTF-8 in a title and a description; an emoji cut in half.
    const std::string broken = "e3000000-0000-4000-8000-000000000003";
    event(row(broken, "x", "2026-05-02T10:00:00", "2026-05-02T11:00:00"));
    set_raw_text("events", "title", broken, "4FC3A9C3");              // "Oé" then a lone lead byte
    set_raw_text("events", "description", broken, "F09F8E41FF80C0AF");  // half an emoji, 0xFF, overlong

    // Another calendar of the space, itself in the trash: its events go too.
    sql("INSERT INTO calendars (id, scope, workspace_id, owner_id, name, timezone_id, is_trashed, trashed_at, "
        "created_at, updated_at) VALUES ('k2', 'WORKSPACE', '" + space + "', '" + user +
        "', 'Outro', 'UTC', 1, 't', 'c', 'u')");
    e = row("e4000000-0000-4000-8000-000000000004", "No outro calendário", "2026-01-01T00:00:00",
            "2026-01-01T01:00:00");
    e.zone = "UTC";
    event(e, "k2");

    // A file import's events go; a received share's do not.
    sql("INSERT INTO event_imports (id, calendar_id, source_name, imported_count, created_at) VALUES "
        "('imp-file', '" + calendar_id + "', 'Agenda.ics', 1, 'c'), ('imp-share', '" + calendar_id +
        "', 'Compartilhado', 1, 'c'), ('imp-sub', '" + calendar_id + "', 'Assinatura', 1, 'c')");
    sql("INSERT INTO calendar_subscriptions (id, user_id, workspace_id, calendar_id, import_id, name, created_at, "
        "share_id) VALUES ('sub-share', '" + user + "', '" + space + "', '" + calendar_id +
        "', 'imp-share', 'Calendário de Beto', 'c', '6b1d2e3f-4051-4c6d-9e7f-8091a2b3c4d5'), ('sub-plain', '" +
        user + "', '" + space + "', '" + calendar_id + "', 'imp-sub', 'Clube', 'c', NULL)");
    e = row("e1000000-0000-4000-8000-000000000001", "Importado", "2026-02-01T18:00:00", "2026-02-01T19:00:00");
    e.import_id = "imp-file";
    event(e);
    e = row("e6000000-0000-4000-8000-000000000006", "Da assinatura", "2026-02-02T18:00:00", "2026-02-02T19:00:00");
    e.import_id = "imp-sub";
    event(e);
    const std::string received = "e0000000-0000-4000-8000-000000000000";
    e = row(received, "Recebido", "2026-02-03T18:00:00", "2026-02-03T19:00:00");
    e.rrule = "FREQ=DAILY";
    e.import_id = "imp-share";
    event(e);
    change(received, "2026-02-04T18:00:00", "CANCELLED");
    record(received, "2026-02-05T18:00:00", "HELD");

    // Trashed: neither it nor its changes and records.
    const std::string trashed = "e7000000-0000-4000-8000-000000000007";
    e = row(trashed, "Na lixeira", "2026-02-03T18:00:00", "2026-02-03T19:00:00");
    e.rrule = "FREQ=DAILY";
    e.trashed = true;
    event(e);
    change(trashed, "2026-02-04T18:00:00", "CANCELLED");
    record(trashed, "2026-02-05T18:00:00", "HELD");

    // Another space's events stay out.
    sql("INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) VALUES ('w2', "
        "'Outra mesa', 'outra-mesa', '" + user + "', 1, 'c', 'u')");
    sql("INSERT INTO calendars (id, scope, workspace_id, owner_id, name, timezone_id, created_at, updated_at) "
        "VALUES ('k3', 'WORKSPACE', 'w2', '" + user + "', 'Dela', 'UTC', 'c', 'u')");
    e = row("e8000000-0000-4000-8000-000000000008", "De outro espaço", "2026-01-01T00:00:00",
            "2026-01-01T01:00:00");
    e.zone = "UTC";
    event(e, "k3");
  }

  static EventRow row(std::string id, std::string title, std::string start, std::string end) {
    EventRow e;
    e.id = std::move(id);
    e.title = std::move(title);
    e.start = std::move(start);
    e.end = std::move(end);
    return e;
  }

  std::string user;
};

std::string golden(const std::string& name, const std::string& got) {
  const std::filesystem::path path = kGoldenDir / name;
  if (std::getenv("NORVO_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << got;
    return got;
  }
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "no recorded copy at " << path << " (run with NORVO_UPDATE_GOLDEN=1)";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first byte where two texts part, with some text around it.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t from = at < 60 ? 0 : at - 60;
  return "at byte " + std::to_string(at) + "\n  recorded: " + want.substr(from, 160) +
         "\n  now:      " + got.substr(from, 160);
}

TEST_F(OutgoingFeed, AVariedCalendarGivesTheRecordedBytesWhichReadBackToTheSameText) {
  fill();
  const std::string got = feed_text();
  const std::string want = golden("outgoing_feed.json", got);
  ASSERT_EQ(got.size(), want.size()) << first_difference(got, want);
  ASSERT_TRUE(got == want) << first_difference(got, want);
  // The feed's own writer gives the same text from what a recipient reads.
  EXPECT_EQ(sharing::write_calendar_feed(sharing::read_calendar_feed(got)), got);
  EXPECT_EQ(sharing::write_calendar_feed(sharing::build_outgoing_feed(conn, space)), got);
}

TEST_F(OutgoingFeed, ASpaceWithoutEventsGivesTheRecordedBytes) {
  const std::string got = feed_text();
  // Only the space's name and its owner's are the fixture's own.
  const std::string name = text("SELECT name FROM workspaces WHERE id = '" + space + "'");
  const std::string owner = text("SELECT display_name FROM users WHERE id = '" + user + "'");
  EXPECT_EQ(got, R"({"version":1,"name":")" + name + R"(","ownerName":")" + owner +
                     R"(","items":[],"records":[]})");
}

TEST_F(OutgoingFeed, AFeedReadInsideAFailedWriteSeesTheWriteAndLeavesItToRollBack) {
  fill();
  const std::string before = feed_text();
  sql("BEGIN");
  sql("DELETE FROM events WHERE id = 'e9000000-0000-4000-8000-000000000009'");
  const std::string inside = feed_text();
  sql("ROLLBACK");
  EXPECT_NE(inside, before);
  EXPECT_EQ(inside.find("e9000000-0000-4000-8000-000000000009"), std::string::npos);
  EXPECT_EQ(feed_text(), before);
}

}  // namespace
}  // namespace norvo::test
