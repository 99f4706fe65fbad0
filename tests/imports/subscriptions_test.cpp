/*
 * Runs the subscription calls against the ImportStore fixture's database and checks both what they
 * return and what they leave in the tables. A test makes its rows with subscribe, which goes
 * through the ordinary checks, or with insert_row, which writes straight to the table. It then
 * moves the fixture's clock by hand and reads back DTOs or row counts. The calls that need the
 * time take that same clock, so due times and timestamps are compared exactly. Within a test the
 * steps build on one another: rows, colours and rights left by one step decide what the next one
 * meets, so reordering them changes the expected results.
 */
#include "imports/subscriptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar/events.h"
#include "core/ids.h"
#include "core/time.h"
#include "import_store_fixture.h"
#include "store/workspaces.h"

namespace norvo::test {
namespace {

using imports::SubscriptionDto;

class Subscription : public ImportStore {
 protected:
  // A row as the shared-calendar feeds or another space would leave it.
  void insert_row(const std::string& space_id, const std::string& calendar, std::optional<std::string> share_id,
                  const std::string& created_at = "2026-01-01T00:00:00.000Z") {
    // Writing the row directly passes by the limit and the rights check of create_subscription.
    // The row still belongs to ids.user_id whatever the space, which is why it counts towards that
    // user's limit. A share_id of nullopt makes an ordinary row, a value makes a shared one.
    db::Statement(conn,
                  "INSERT INTO calendar_subscriptions (id, user_id, workspace_id, calendar_id, name, created_at, "
                  "share_id) VALUES (?1, ?2, ?3, ?4, 'Linha', ?5, ?6)")
        .bind(1, new_uuid_v4().to_string())
        .bind(2, ids.user_id)
        .bind(3, space_id)
        .bind(4, calendar)
        .bind(5, created_at)
        .bind(6, share_id)
        .run();
  }
};

TEST_F(Subscription, NamesAndColoursAreCleaned) {
  struct Name {
    std::string given, kept;
  };
  // In the first name the tab and the DEL become spaces, and the trailing U+0085 is trimmed with
  // the blanks. The third shows that the limit is 255 characters, not bytes, and that trimming
  // comes first: without the no-break space, 254 b's and two ç make 256 characters, so one ç goes
  // and 256 bytes remain. Had the space been counted, both ç would be lost.
  const Name names[] = {
      {"  Clube\tde\x7fquinta \u0085 ", "Clube de quinta"},
      {std::string(300, 'a'), std::string(255, 'a')},
      {"\u00a0" + std::string(254, 'b') + "çç", std::string(254, 'b') + "ç"},
  };
  for (const Name& n : names) EXPECT_EQ(imports::check_subscription_name(n.given), n.kept);
  // Blanks and control characters alone clean down to nothing, so they are refused just like the
  // empty name.
  for (const char* refused : {"", " \t\n\x01\u009f "})
    EXPECT_EQ(error_of([&] { imports::check_subscription_name(refused); }).message, "Dê um nome para a agenda.");

  struct Colour {
    std::optional<std::string> given, kept;
  };
  // Blank text means no colour, the same as nullopt, and is not an error. Anything else is trimmed
  // and lowercased, so later comparisons of colours need not care about case.
  const Colour colours[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {" #A1b2C3\t", "#a1b2c3"},
      {"#000000", "#000000"},
  };
  for (const Colour& c : colours) EXPECT_EQ(imports::check_subscription_color(c.given), c.kept);
  // Exactly six hex digits after an ASCII # are accepted: five, seven and the three-digit short
  // form are refused, and so is the full-width number sign of the last entry.
  for (const char* refused : {"#GGGGGG", "a1b2c3", "#a1b2c", "#a1b2c3d", "#abc", "＃a1b2c3"})
    EXPECT_EQ(error_of([&] { imports::check_subscription_color(std::string(refused)); }).message, "Cor inválida.")
        << refused;
}

TEST_F(Subscription, CreatingChecksRightsCalendarAndTheLimitOfThirty) {
  const SubscriptionDto sub = subscribe("  Clube  ", " #ABCDEF ");
  // Comparing the whole text pins the key order and the explicit nulls as well as the values.
  EXPECT_EQ(json::write(sub.to_json()),
            R"({"id":")" + sub.id + R"(","workspaceId":")" + space + R"(","calendarId":")" + calendar_id +
                R"(","importId":null,"name":"Clube","color":"#abcdef","createdAt":")" + now_text(clock) +
                R"(","lastCheckedAt":null,"lastOkAt":null,"lastError":null,"eventCount":0,"shareId":null,)"
                R"("shareOwner":null})");

  // Shared subscriptions and those of other spaces count too.
  const std::string other = db::create_workspace(conn, "Outro").id;
  const std::string other_calendar = calendar::get_or_create_workspace_calendar(conn, other, "UTC", clock).id;
  // With the subscription made above this gives 1 + 20 + 8 = 29 rows, so the next subscribe is the
  // thirtieth and the one after it is refused.
  for (int i = 0; i < 20; ++i) insert_row(other, other_calendar, std::nullopt);
  for (int i = 0; i < 8; ++i) insert_row(space, calendar_id, new_uuid_v4().to_string());
  const SubscriptionDto thirtieth = subscribe("Trigésima");
  EXPECT_EQ(error_of([&] { subscribe("Trigésima primeira"); }).message, "Dá para manter até 30 agendas atualizadas.");
  // Deleting frees a place at once, and the next subscribe brings the total back to thirty.
  imports::delete_subscription(conn, thirtieth.id, false, clock);
  subscribe("Outra vez");

  // Thirty rows exist again from here on. Getting the calendar message, and the rights message
  // further down, therefore also shows that both checks come before the limit.
  EXPECT_EQ(error_of([&] {
              imports::create_subscription(conn, space, other_calendar, "x", std::nullopt, clock);
            }).message,
            "Calendário não encontrado neste espaço.");
  // The member's role and the link of the space together produce the state in which the rights
  // check refuses an EDITOR.
  set_member(space, ids.user_id, "EDITOR");
  link_space(space, nullptr, 1, 0, 1);
  EXPECT_EQ(error_of([&] { subscribe("x"); }).message, "Neste espaço, só quem administra muda e apaga eventos.");
  // Name and colour are refused before any of that.
  EXPECT_EQ(error_of([&] { subscribe("x", "#12"); }).message, "Cor inválida.");
}

TEST_F(Subscription, DueSixHoursAfterTheLastCheck) {
  const SubscriptionDto never = subscribe("Nunca");
  // Keeps the two creation times from being equal.
  clock.advance(std::chrono::milliseconds(1));
  const SubscriptionDto checked = subscribe("Conferida");
  insert_row(space, calendar_id, new_uuid_v4().to_string());  // shared: never due
  imports::record_subscription_check(conn, checked.id, std::nullopt, clock);
  // Reads the clock at the moment of the call, so the same lambda answers differently after each
  // advance.
  auto due_ids = [&] {
    std::vector<std::string> out;
    for (const SubscriptionDto& s : imports::due_subscriptions(conn, clock)) out.push_back(s.id);
    return out;
  };
  // A subscription without any recorded check is due at once, while the one checked a moment ago
  // is not.
  EXPECT_EQ(due_ids(), std::vector<std::string>{never.id});
  clock.advance(std::chrono::hours(6));
  // The bound is exclusive: at exactly six hours the checked row still waits, and one millisecond
  // later it is due.
  EXPECT_EQ(due_ids(), std::vector<std::string>{never.id});
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(due_ids(), (std::vector<std::string>{never.id, checked.id}));
  // A failed check also waits its six hours.
  imports::record_subscription_check(conn, never.id, std::string("O servidor caiu."), clock);
  // The failure was recorded at the current time, so that row drops out, while the other one's
  // check is still six hours and a millisecond old.
  EXPECT_EQ(due_ids(), std::vector<std::string>{checked.id});
}

TEST_F(Subscription, AFailedCheckKeepsTheLastSuccess) {
  const SubscriptionDto sub = subscribe();
  imports::record_subscription_check(conn, sub.id, std::nullopt, clock);
  // Taken before the clock moves, so that it can be told apart from the time of the failed check.
  const std::string ok_at = now_text(clock);
  clock.advance(std::chrono::minutes(1));
  // This is 499 + 3 + 100 = 602 characters. The stored text ends after the ç, at 500 characters
  // and 501 bytes, so the cut counts characters and does not split the two-byte letter.
  const std::string long_error = std::string(499, 'e') + "ção" + std::string(100, 'x');
  imports::record_subscription_check(conn, sub.id, long_error, clock);
  SubscriptionDto s = imports::load_subscription(conn, sub.id);
  EXPECT_EQ(s.last_error, std::string(499, 'e') + "ç");
  EXPECT_EQ(s.last_ok_at, ok_at);
  // A failure moves the time of the last check but leaves that of the last success.
  EXPECT_EQ(s.last_checked_at, now_text(clock));
  clock.advance(std::chrono::minutes(1));
  imports::record_subscription_check(conn, sub.id, std::nullopt, clock);
  s = imports::load_subscription(conn, sub.id);
  // A success clears the stored error and brings both times up to now.
  EXPECT_EQ(s.last_error, std::nullopt);
  EXPECT_EQ(s.last_ok_at, now_text(clock));
  // A row that is gone is no error.
  imports::record_subscription_check(conn, new_uuid_v4().to_string(), std::nullopt, clock);
}

TEST_F(Subscription, RenamingKeepsTheFingerprintsUnlessTheColourChanges) {
  const SubscriptionDto sub = subscribe("Clube", "#a1b2c3");
  struct Case {
    std::string name;
    std::optional<std::string> color;
    // Whether the rows of calendar_subscription_items are expected to survive the rename.
    bool fingerprints_kept;
  } cases[] = {
      {"Novo nome", "#A1B2C3", true},
      {"Novo nome", "#a1b2c4", false},
      {"Novo nome", std::nullopt, false},
      {"Outro nome", "", true},  // blank is no colour, as before
      {"Outro nome", "#a1b2c4", false},
  };
  // The cases share one subscription, so each starts from the colour the one before it left:
  // #a1b2c3, the same in capitals, #a1b2c4, none, blank (still none), then #a1b2c4 again. Changing
  // their order would change which of them count as a colour change.
  for (const Case& k : cases) {
    // Puts back the two fingerprints that a colour change in the previous case has removed. The
    // assertion makes sure that a later count of 0 comes from the rename.
    apply(sub.id, {item("a"), item("b")});
    ASSERT_EQ(count("SELECT COUNT(*) FROM calendar_subscription_items"), 2);
    const SubscriptionDto renamed = imports::rename_subscription(conn, sub.id, k.name, k.color);
    EXPECT_EQ(renamed.name, k.name);
    EXPECT_EQ(count("SELECT COUNT(*) FROM calendar_subscription_items"), k.fingerprints_kept ? 2 : 0)
        << k.name << " " << k.color.value_or("null");
  }
  EXPECT_EQ(error_of([&] { imports::rename_subscription(conn, sub.id, "  ", std::nullopt); }).message,
            "Dê um nome para a agenda.");
  EXPECT_EQ(error_of([&] { imports::rename_subscription(conn, new_uuid_v4().to_string(), "x", std::nullopt); })
                .message,
            "Agenda não encontrada.");

  // The new colour and the forgotten fingerprints go together or not at all.
  apply(sub.id, {item("a"), item("b")});
  // A row trigger does not fire on an empty table, so the items applied just before are needed:
  // the last case had removed them. Going from #a1b2c4 to no colour then makes the rename delete
  // them, and the abort turns that into a StorageError.
  sql("CREATE TRIGGER keep_items BEFORE DELETE ON calendar_subscription_items BEGIN SELECT RAISE(ABORT, 'não'); END");
  EXPECT_EQ(error_of([&] { imports::rename_subscription(conn, sub.id, "Sem cor", std::nullopt); }).code,
            CommandErrorCode::StorageError);
  const SubscriptionDto kept = imports::load_subscription(conn, sub.id);
  EXPECT_EQ(kept.name, "Outro nome");
  EXPECT_EQ(kept.color, "#a1b2c4");
}

TEST_F(Subscription, ListedOldestFirstWithTheirLiveEvents) {
  const SubscriptionDto a = subscribe("A");
  const SubscriptionDto b = subscribe("B");
  // Same creation time: by id.
  sql("UPDATE calendar_subscriptions SET created_at = '2026-01-01T00:00:00.000Z'");
  apply(a.id, {item("1"), item("2"), item("3")});
  // One of A's three events goes to the trash, so its count below is 3 - 1 = 2.
  calendar::trash_event(conn, space, event_by_uid("2"), clock);
  const auto list = imports::list_subscriptions(conn);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_LT(list[0].id, list[1].id);
  // The ids are generated, so either subscription can come first once the creation times are
  // equal. The two are found by id here, not by position.
  const SubscriptionDto& listed_a = list[0].id == a.id ? list[0] : list[1];
  EXPECT_EQ(listed_a.event_count, 2);
  EXPECT_EQ((list[0].id == b.id ? list[0] : list[1]).event_count, 0);

  // Another user's rows are not listed, nor loaded.
  add_user("00000000-0000-4000-8000-0000000000cc");
  sql("UPDATE calendar_subscriptions SET user_id = '00000000-0000-4000-8000-0000000000cc' WHERE id = '" + b.id + "'");
  EXPECT_EQ(imports::list_subscriptions(conn).size(), 1u);
  // A well-formed id that belongs to another user is answered as not found, whereas text that is
  // no id at all fails validation before that.
  EXPECT_EQ(error_of([&] { imports::load_subscription(conn, b.id); }).code, CommandErrorCode::ResourceNotFound);
  EXPECT_EQ(error_of([&] { imports::load_subscription(conn, "nada"); }).code, CommandErrorCode::ValidationError);
}

TEST_F(Subscription, DeletingWithOrWithoutItsEvents) {
  const SubscriptionDto never_refreshed = subscribe("Nunca");
  // The third argument asks for the events to go too, and the result is how many were trashed.
  // Without a refresh there are none, and that is no error.
  EXPECT_EQ(imports::delete_subscription(conn, never_refreshed.id, true, clock), 0u);

  const SubscriptionDto kept = subscribe("Fica");
  apply(kept.id, {item("1"), item("2")});
  EXPECT_EQ(imports::delete_subscription(conn, kept.id, false, clock), 0u);
  // Its events stay as an ordinary import, which can still be undone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE is_trashed = 0 AND import_id IS NOT NULL"), 2);
  EXPECT_EQ(imports::list_calendar_imports(conn, space, calendar_id).size(), 1u);

  const SubscriptionDto removed = subscribe("Sai");
  apply(removed.id, {item("3"), item("4"), item("5")});
  EXPECT_EQ(imports::delete_subscription(conn, removed.id, true, clock), 3u);
  // Counted over the whole table: the two events of the subscription deleted with false are not
  // among the trashed ones.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE is_trashed = 1"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM calendar_subscriptions"), 0);
  // Both ways of deleting take the fingerprints along, since two refreshed subscriptions are gone
  // by now.
  EXPECT_EQ(count("SELECT COUNT(*) FROM calendar_subscription_items"), 0);

  // A refused undo keeps the subscription.
  const SubscriptionDto stays = subscribe("Fica de novo");
  apply(stays.id, {item("6")});
  set_member(space, ids.user_id, "EDITOR");
  link_space(space, nullptr, 1, 0, 1);
  EXPECT_EQ(error_of([&] { imports::delete_subscription(conn, stays.id, true, clock); }).message,
            "Neste espaço, só quem administra muda e apaga eventos.");
  // With events to trash, the rights are checked and the row must survive the refusal; otherwise
  // the events would stay behind without their subscription.
  EXPECT_EQ(count("SELECT COUNT(*) FROM calendar_subscriptions"), 1);
}

}  // namespace
}  // namespace norvo::test
