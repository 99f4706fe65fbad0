/*
 * Applies lists of feed items to a subscription and checks what each refresh does to the local
 * events. An item is reduced to a fingerprint kept with the subscription. On the next refresh an
 * equal fingerprint leaves the event alone, a different one rewrites it, and an item missing from
 * the feed sends its event to the trash. The tests compare the returned counts with the event
 * rows, the outbox and the subscription row. Events, fingerprints and outbox records are committed
 * or rolled back together, and the time of the check is recorded after that.
 */
#include "imports/subscription_refresh.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "calendar/event_overrides.h"
#include "calendar/event_rows.h"
#include "calendar/events.h"
#include "core/time.h"
#include "import_store_fixture.h"

namespace norvo::test {
namespace {

using imports::ImportItemDto;
using imports::ImportRejectedDto;
using imports::RefreshResultDto;

// The numbers of a refresh result without its list of rejected items, so that one comparison
// covers them. The order matters when reading the tests: {0, 0, 1, 2} is one event removed and two
// unchanged.
struct Counts {
  std::uint64_t added = 0, updated = 0, removed = 0, unchanged = 0;
  bool operator==(const Counts&) const = default;
};
Counts counts(const RefreshResultDto& r) { return {r.added, r.updated, r.removed, r.unchanged}; }

// GoogleTest finds this operator because it sits in the namespace of Counts, and a mismatch is
// then printed in words instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "added " << c.added << ", updated " << c.updated << ", removed " << c.removed << ", unchanged "
            << c.unchanged;
}

class SubscriptionRefresh : public ImportStore {
 protected:
  // A field of one event, read by its source identifier.
  std::string event_field(const std::string& uid, const std::string& column) {
    db::Statement st(conn, "SELECT coalesce(CAST(" + column + " AS TEXT), 'NULL') FROM events WHERE external_uid = ?1");
    st.bind(1, uid);
    return st.step() ? st.text(0) : "<none>";
  }
  // How many items the subscription would recognise on its next refresh. Zero means that none can
  // be found unchanged by comparison.
  std::int64_t fingerprints(const std::string& subscription) {
    return count("SELECT COUNT(*) FROM calendar_subscription_items WHERE subscription_id = '" + subscription + "'");
  }
};

TEST_F(SubscriptionRefresh, FingerprintIsTheSha256OfAFixedJsonText) {
  calendar::EventFieldsDto f = weekly("Sessão \"Zero\"/ \\ ç\n\t\b\f\r\x01\x1f🎲\x7f");
  f.rrule = "FREQ=WEEKLY;BYDAY=TH";
  f.description = "Mesa na loja — 2º andar";
  f.availability = "BUSY";
  f.color = "#A1B2C3";
  calendar::SetEventOverridePayloadDto moved;
  moved.original_start = "2026-03-12T20:00:00";
  moved.override_type = "MODIFIED";
  moved.timing = calendar::EventTimingDto{false, "America/Sao_Paulo", "2026-03-12T19:00:00", "2026-03-12T22:00:00",
                                          "2026-03-12T22:00:00Z", "2026-03-13T01:00:00Z", std::nullopt,
                                          std::nullopt};
  moved.title = "Especial ✨";
  moved.location = "Café";
  const ImportItemDto it = item("fp-1", f, {moved, cancelled("2026-03-19T20:00:00")});

  // Keys are in alphabetical order at each level and missing values are written as null. The
  // identifier "fp-1" is not part of the text. If this form changed, stored fingerprints would
  // stop matching, and the next refresh would rewrite events the source never touched, local edits
  // included. The \x7f stands in an ordinary literal because a raw one would not read the escape.
  const std::string expected =
      R"({"color":"#0a0b0c","fields":{"availability":"BUSY","color":"#A1B2C3",)"
      R"("description":"Mesa na loja — 2º andar","holidayPolicy":null,"location":"",)"
      R"("rrule":"FREQ=WEEKLY;BYDAY=TH","status":null,"timing":{"endDate":null,"endLocal":"2026-03-05T23:00:00",)"
      R"("endUtc":"2026-03-06T02:00:00Z","isAllDay":false,"startDate":null,"startLocal":"2026-03-05T20:00:00",)"
      R"("startUtc":"2026-03-05T23:00:00Z","timezoneId":"America/Sao_Paulo"},)"
      R"("title":"Sessão \"Zero\"/ \\ ç\n\t\b\f\r\u0001\u001f🎲)"
      "\x7f"
      R"("},"overrides":[{"description":null,"location":"Café","originalStart":"2026-03-12T20:00:00",)"
      R"("overrideType":"MODIFIED","source":null,"timing":{"endDate":null,"endLocal":"2026-03-12T22:00:00",)"
      R"("endUtc":"2026-03-13T01:00:00Z","isAllDay":false,"startDate":null,"startLocal":"2026-03-12T19:00:00",)"
      R"("startUtc":"2026-03-12T22:00:00Z","timezoneId":"America/Sao_Paulo"},"title":"Especial ✨"},)"
      R"({"description":null,"location":null,"originalStart":"2026-03-19T20:00:00","overrideType":"CANCELLED",)"
      R"("source":null,"timing":null,"title":null}]})";
  // The colour passed here is the subscription's and sits at the top level, apart from the item's
  // own colour inside "fields".
  EXPECT_EQ(imports::item_fingerprint_text(it, "#0a0b0c"), expected);
  // The same text the JSON module writes for the item as a value.
  json::Value value = json::Value::object();
  value["color"] = "#0a0b0c";
  value["fields"] = calendar::to_value(it.fields);
  value["overrides"] = json::Value::array();
  for (const auto& o : it.overrides) value["overrides"].push_back(calendar::to_value(o));
  EXPECT_EQ(json::write(value), expected);
  // The two digests differ only through the subscription's colour, so a new colour is enough to
  // make an item count as changed.
  EXPECT_EQ(imports::item_fingerprint(it, "#0a0b0c"),
            "c756c890e2561d1624884782745d5f7eb597b1cb3dc21c6963a77c1e3b7f6e18");
  EXPECT_EQ(imports::item_fingerprint(it, std::nullopt),
            "b7f7d0ac6cc6685f1624b68aad09fabd6c34cededc523da92f876df005a84143");
  // Bytes that are not UTF-8 count as U+FFFD, as the JSON writer puts them.
  EXPECT_EQ(imports::item_fingerprint_text(item("x", timed("a\xff\xfe")), std::nullopt),
            imports::item_fingerprint_text(item("x", timed("a\uFFFD\uFFFD")), std::nullopt));
}

TEST_F(SubscriptionRefresh, TheSameItemsTwiceWriteNothingAndDroppedItemsGoToTheTrash) {
  const auto sub = subscribe();
  // Only "b" carries an override, which shows up as an extra outbox record below.
  const std::vector<ImportItemDto> feed{item("a", timed("A")), item("b", weekly("B"), {cancelled("2026-03-12T20:00:00")}),
                                        item("c", timed("C"))};
  const auto before_first = last_sequence();
  EXPECT_EQ(counts(apply(sub.id, feed)), (Counts{3, 0, 0, 0}));
  // Three items give four records in feed order, since the override of "b" is recorded right after
  // the event it belongs to.
  EXPECT_EQ(outbox(before_first), (std::vector<std::string>{"EVENT CREATE", "EVENT CREATE", "EVENT_OVERRIDE CREATE",
                                                            "EVENT CREATE"}));
  const auto loaded = imports::load_subscription(conn, sub.id);
  ASSERT_TRUE(loaded.import_id);
  EXPECT_EQ(loaded.event_count, 3);
  EXPECT_EQ(loaded.last_checked_at, loaded.last_ok_at);
  EXPECT_TRUE(loaded.last_ok_at);
  EXPECT_EQ(text("SELECT source_name || ' ' || imported_count FROM event_imports"), "Agenda do clube 3");
  EXPECT_EQ(fingerprints(sub.id), 3);

  // Half an hour passes so that the last_ok_at checked below can only come from the second
  // refresh.
  clock.advance(std::chrono::minutes(30));
  const auto before_second = last_sequence();
  const RefreshResultDto again = apply(sub.id, feed);
  EXPECT_EQ(counts(again), (Counts{0, 0, 0, 3}));
  EXPECT_TRUE(again.rejected.empty());
  // Neither an outbox record nor a new revision comes from an unchanged feed, so a periodic
  // refresh gives sync nothing to send. The time of the check is still recorded.
  EXPECT_EQ(last_sequence(), before_second);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE sync_revision <> 1"), 0);
  EXPECT_EQ(imports::load_subscription(conn, sub.id).last_ok_at, now_text(clock));

  // "b" left the feed; the import keeps counting it, trashed.
  imports::rename_subscription(conn, sub.id, "Clube", std::nullopt);
  // The rename left the colour alone, so the fingerprints survive it and "a" and "c" still count
  // as unchanged.
  const RefreshResultDto dropped = apply(sub.id, {feed[0], feed[2]});
  EXPECT_EQ(counts(dropped), (Counts{0, 0, 1, 2}));
  // Counting from before_second also covers the unchanged refresh, which added nothing. Trashing
  // by a refresh is recorded as an UPDATE of the event.
  EXPECT_EQ(outbox(before_second), std::vector<std::string>{"EVENT UPDATE"});
  EXPECT_EQ(event_field("b", "is_trashed"), "1");
  EXPECT_EQ(event_field("b", "sync_revision"), "2");
  // The fingerprint of "b" goes when the refresh trashes it, leaving those of "a" and "c".
  EXPECT_EQ(fingerprints(sub.id), 2);
  // The import takes over the subscription's new name at this refresh.
  EXPECT_EQ(text("SELECT source_name || ' ' || imported_count FROM event_imports"), "Clube 3");

  // An empty feed is a feed too: everything left goes.
  EXPECT_EQ(counts(apply(sub.id, {})), (Counts{0, 0, 2, 0}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE is_trashed = 0"), 0);
  // event_count leaves out trashed events: it was 3 after the first refresh and is 0 now.
  EXPECT_EQ(imports::load_subscription(conn, sub.id).event_count, 0);
}

// What the source did against what was done here.
TEST_F(SubscriptionRefresh, SourceChangesWinOnlyWhereTheSourceChanged) {
  // Each case starts from an event created by a first refresh. The function here changes it
  // locally, source picks the second feed, and check reads what is left of it.
  struct Case {
    const char* name;
    std::function<void(const std::string& event_id)> here;
    enum { Same, Changed, Gone } source;
    Counts expected;
    std::function<void(const std::string& uid, const std::string& event_id)> check;
  };
  const std::string key = "2026-03-12T20:00:00";
  // The rule under test is that the incoming item is compared with the stored fingerprint, not
  // with the event. A local change is therefore invisible to the comparison and survives until the
  // source itself changes.
  const Case cases[] = {
      {"edited here, same at the source",
       [&](const std::string& id) { calendar::update_event(conn, space, id, {1, weekly("Mudado aqui")}, clock); },
       Case::Same, {0, 0, 0, 1},
       [&](const std::string& uid, const std::string&) { EXPECT_EQ(event_field(uid, "title"), "Mudado aqui"); }},
      {"overridden here, same at the source",
       [&](const std::string& id) {
         calendar::set_event_override_command(conn, space, id, cancelled("2026-03-19T20:00:00"), clock);
       },
       Case::Same, {0, 0, 0, 1},
       [&](const std::string&, const std::string& id) {
         // The two are the feed's override of 12 March and the one added here for 19 March.
         EXPECT_EQ(count("SELECT COUNT(*) FROM event_overrides WHERE event_id = '" + id + "'"), 2);
       }},
      {"trashed here, same at the source", [&](const std::string& id) { calendar::trash_event(conn, space, id, clock); },
       Case::Same, {0, 0, 0, 1},
       [&](const std::string& uid, const std::string&) { EXPECT_EQ(event_field(uid, "is_trashed"), "1"); }},
      {"deleted for good here, same at the source",
       [&](const std::string& id) {
         calendar::trash_event(conn, space, id, clock);
         calendar::delete_event_forever(conn, space, id, clock);
       },
       Case::Same, {1, 0, 0, 0},
       [&](const std::string& uid, const std::string& id) {
         // No event is left to keep, so an equal fingerprint is not enough to count as unchanged:
         // the item is added again under a new id.
         EXPECT_NE(event_by_uid(uid), id);
         EXPECT_EQ(event_field(uid, "title"), "Fonte");
       }},
      {"edited and overridden here, changed at the source",
       [&](const std::string& id) {
         calendar::update_event(conn, space, id, {1, weekly("Mudado aqui")}, clock);
         calendar::set_event_override_command(conn, space, id, cancelled("2026-03-19T20:00:00"), clock);
       },
       Case::Changed, {0, 1, 0, 0},
       [&](const std::string& uid, const std::string& id) {
         // A changed item replaces the event as a whole: the local title is lost, and so is the
         // local override of 19 March, which leaves only the feed's key.
         EXPECT_EQ(event_field(uid, "title"), "Fonte mudada");
         EXPECT_EQ(text("SELECT group_concat(original_start) FROM event_overrides WHERE event_id = '" + id + "'"),
                   key);
       }},
      {"trashed here, changed at the source",
       [&](const std::string& id) { calendar::trash_event(conn, space, id, clock); }, Case::Changed, {0, 1, 0, 0},
       [&](const std::string& uid, const std::string& id) {
         // A change at the source brings the event back out of the trash and clears trashed_at.
         EXPECT_EQ(event_field(uid, "is_trashed"), "0");
         EXPECT_EQ(event_field(uid, "trashed_at"), "NULL");
         // Only the newest record of the event is read, because creating and trashing it left
         // older ones.
         EXPECT_EQ(text("SELECT operation FROM sync_outbox WHERE entity_id = '" + id +
                        "' AND entity_type = 'EVENT' ORDER BY local_sequence DESC LIMIT 1"),
                   "RESTORE");
       }},
      {"edited here, gone at the source",
       [&](const std::string& id) { calendar::update_event(conn, space, id, {1, weekly("Mudado aqui")}, clock); },
       Case::Gone, {0, 0, 1, 0},
       [&](const std::string& uid, const std::string&) { EXPECT_EQ(event_field(uid, "is_trashed"), "1"); }},
      {"trashed here, gone at the source",
       [&](const std::string& id) { calendar::trash_event(conn, space, id, clock); }, Case::Gone, {0, 0, 0, 0},
       [&](const std::string& uid, const std::string&) {
         // An event already in the trash does not count as removed. Its fingerprint stays, unlike
         // that of "b" in the test above, which the refresh itself trashed.
         EXPECT_EQ(event_field(uid, "is_trashed"), "1");
         EXPECT_EQ(count("SELECT COUNT(*) FROM calendar_subscription_items WHERE external_uid = '" + uid + "'"), 1);
       }},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The cases share one database, so each gets its own identifier ("caso-0", "caso-1" and so on)
    // and its own subscription. A reused identifier would meet the event of an earlier case.
    const std::string uid = "caso-" + std::to_string(n++);
    const auto sub = subscribe(k.name);
    ASSERT_EQ(counts(apply(sub.id, {item(uid, weekly("Fonte"), {cancelled(key)})})), (Counts{1, 0, 0, 0}));
    const std::string id = event_by_uid(uid);
    k.here(id);
    // Gone assigns nothing, and the empty list then means that the source dropped the item.
    std::vector<ImportItemDto> feed;
    if (k.source == Case::Same) feed = {item(uid, weekly("Fonte"), {cancelled(key)})};
    if (k.source == Case::Changed) feed = {item(uid, weekly("Fonte mudada"), {cancelled(key)})};
    // Read after the local change, so that only records written by the second refresh count.
    const auto before = last_sequence();
    EXPECT_EQ(counts(apply(sub.id, feed)), k.expected);
    // Applies to the cases that expect just one unchanged item: they must add nothing to the
    // outbox either.
    if (k.expected == Counts{0, 0, 0, 1}) { EXPECT_EQ(last_sequence(), before); }
    k.check(uid, id);
  }

  // A new item whose identifier an event of another import (or of none)
  // holds: that event is left alone and no fingerprint is kept for it.
  import({item("de-outra", timed("De outra importação"))});
  // The event is created without an import and given its identifier by hand, which makes it the
  // "or of none" half of the rule.
  sql("UPDATE events SET external_uid = 'sem-importacao' WHERE id = '" + create(timed("Sem importação")).id + "'");
  const auto sub = subscribe("Outra");
  const auto before = last_sequence();
  // Both items are reported as unchanged although nothing of theirs is stored: the counts describe
  // events left alone, not fingerprints matched.
  EXPECT_EQ(counts(apply(sub.id, {item("de-outra", timed("Da assinatura")), item("sem-importacao")})),
            (Counts{0, 0, 0, 2}));
  EXPECT_EQ(event_field("de-outra", "title"), "De outra importação");
  EXPECT_EQ(event_field("sem-importacao", "title"), "Sem importação");
  EXPECT_EQ(fingerprints(sub.id), 0);
  EXPECT_EQ(last_sequence(), before);
}

TEST_F(SubscriptionRefresh, RefusedItemsAreListedAndTheOthersApplied) {
  const auto sub = subscribe();
  apply(sub.id, {item("existe", timed("Existe"))});
  // Identifiers are trimmed before they are compared, so "  novo  " and "novo" are the same item
  // and the first one wins. The length 6 in the last item is needed to keep the zero byte: four
  // letters, the zero and the "x".
  const auto r = apply(sub.id, {
                                   item(" ", timed(" Sem id ")),
                                   item("  novo  ", weekly("Novo"), {cancelled("dia 12"), cancelled("2026-03-12T20:00:00")}),
                                   item("novo", timed("Repetido")),
                                   item("vazio", timed("  ")),
                                   item("existe", timed("")),
                                   item(std::string("nulo\0x", 6), timed("Nulo")),
                               });
  // Of the six items only "novo" is added. The refused "existe" counts neither as unchanged nor as
  // removed.
  EXPECT_EQ(counts(r), (Counts{1, 0, 0, 0}));
  // Entries follow the feed's order and carry the trimmed title. "Novo" is listed for its bad
  // override alone, as the event goes in with the other one. The repeated "novo" is passed over
  // without an entry.
  EXPECT_EQ(r.rejected,
            (std::vector<ImportRejectedDto>{
                {"Sem id", "Identificador de origem inválido."},
                {"Novo", "Ocorrência dia 12: A ocorrência deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida."},
                {"", "O título não pode ficar vazio."},
                {"", "O título não pode ficar vazio."},
                {"Nulo", "Identificador de origem inválido."},
            }));
  EXPECT_EQ(event_field("novo", "title"), "Novo");
  // Of the two overrides given for "novo", the one with the unreadable date is left out.
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_overrides"), 1);
  EXPECT_EQ(event_by_uid("vazio"), "<none>");
  // An item refused while its event exists leaves that event as it was,
  // neither changed nor trashed.
  EXPECT_EQ(event_field("existe", "title"), "Existe");
  EXPECT_EQ(event_field("existe", "is_trashed"), "0");
}

TEST_F(SubscriptionRefresh, TheSubscriptionsColourReachesEveryEvent) {
  const auto sub = subscribe();
  calendar::EventFieldsDto red = timed("Vermelho"), plain = timed("Sem cor");
  red.color = "#FF0000";
  const std::vector<ImportItemDto> feed{item("r", red), item("p", plain)};
  apply(sub.id, feed);
  // The event gets the item's own colour here, stored in lower case.
  EXPECT_EQ(event_field("r", "color"), "#ff0000");

  imports::rename_subscription(conn, sub.id, sub.name, " #A1B2C3 ");
  // The rename itself drops the fingerprints, before any refresh. Without that, the same feed
  // would count as unchanged and the new colour would never reach the events.
  EXPECT_EQ(fingerprints(sub.id), 0);
  EXPECT_EQ(counts(apply(sub.id, feed)), (Counts{0, 2, 0, 0}));
  // The subscription's colour, trimmed and in lower case, wins over the red that the item brings.
  EXPECT_EQ(event_field("r", "color"), "#a1b2c3");
  EXPECT_EQ(event_field("p", "color"), "#a1b2c3");

  // The same colour in other letters keeps the fingerprints.
  imports::rename_subscription(conn, sub.id, sub.name, "#a1b2C3");
  // Colours are compared after being put in lower case, so "#a1b2C3" is the "#a1b2c3" already
  // stored.
  EXPECT_EQ(fingerprints(sub.id), 2);
  EXPECT_EQ(counts(apply(sub.id, feed)), (Counts{0, 0, 0, 2}));

  imports::rename_subscription(conn, sub.id, sub.name, std::nullopt);
  // Clearing the colour also forces a rewrite, and each event falls back to its item's own colour,
  // or to none.
  EXPECT_EQ(counts(apply(sub.id, feed)), (Counts{0, 2, 0, 0}));
  EXPECT_EQ(event_field("r", "color"), "#ff0000");
  EXPECT_EQ(event_field("p", "color"), "NULL");
}

TEST_F(SubscriptionRefresh, RefusedRefreshesWriteAndRecordNothing) {
  const auto sub = subscribe();
  // One item more than a refresh accepts. The whole list is refused, not cut down to the limit.
  const std::vector<ImportItemDto> too_many(20001, item(""));
  EXPECT_EQ(error_of([&] { apply(sub.id, too_many); }).message,
            "Essa agenda tem eventos demais para manter atualizada.");
  // The row still equals the one subscribing returned, so a refused refresh leaves neither a check
  // time nor an error in it.
  EXPECT_EQ(imports::load_subscription(conn, sub.id), sub);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_imports"), 0);
  // The most a refresh takes (items without identifiers are only refused).
  const std::vector<ImportItemDto> most(20000, item(""));
  EXPECT_EQ(apply(sub.id, most).rejected.size(), 20000u);

  const auto other = subscribe("Outra");
  // The role is refused only together with the link to the space, so both are set here and both
  // are undone below. Otherwise the next refusal could come from the role instead of the owner.
  set_member(space, ids.user_id, "EDITOR");
  link_space(space, nullptr, 1, 0, 1);
  EXPECT_EQ(error_of([&] { apply(other.id, {item("x")}); }).message,
            "Neste espaço, só quem administra muda e apaga eventos.");
  sql("DELETE FROM sync_links");
  set_member(space, ids.user_id, "ADMIN");
  // Another user's subscription is not found.
  add_user("00000000-0000-4000-8000-0000000000bb");
  sql("UPDATE calendar_subscriptions SET user_id = '00000000-0000-4000-8000-0000000000bb' WHERE id = '" + other.id +
      "'");
  EXPECT_EQ(error_of([&] { apply(other.id, {item("x")}); }).message, "Agenda não encontrada.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  // Each column needs its own coalesce, because in SQL joining text with a NULL gives NULL.
  // "NULLNULL" shows that neither refusal left an import or a check time.
  EXPECT_EQ(text("SELECT coalesce(import_id, 'NULL') || coalesce(last_checked_at, 'NULL') FROM "
                 "calendar_subscriptions WHERE id = '" + other.id + "'"),
            "NULLNULL");
}

TEST_F(SubscriptionRefresh, AFailureLeavesEverythingAsItWas) {
  const auto sub = subscribe();
  apply(sub.id, {item("a", timed("A")), item("b", timed("B"))});
  const auto loaded = imports::load_subscription(conn, sub.id);
  const auto before = last_sequence();
  // The hour makes a check time recorded by the failing refresh visible in the comparison of the
  // whole row below.
  clock.advance(std::chrono::hours(1));
  // The refresh changes "a", adds "c" and drops "b"; the second record fails.
  sql("CREATE TRIGGER fail_second BEFORE INSERT ON sync_outbox WHEN (SELECT COUNT(*) FROM sync_outbox WHERE "
      "local_sequence > " + std::to_string(before) + ") >= 1 BEGIN SELECT RAISE(ABORT, 'falha de teste'); END");
  // The trigger counts the records made since "before": the first insert finds 0 and passes, the
  // second finds 1 and aborts. The failure thus comes with one change already written, which is
  // what makes the rollback worth checking.
  EXPECT_EQ(error_of([&] { apply(sub.id, {item("a", timed("A2")), item("c", timed("C"))}); }).code,
            CommandErrorCode::StorageError);
  // The record that did get through is rolled back as well, together with the event it described.
  EXPECT_EQ(last_sequence(), before);
  EXPECT_EQ(event_field("a", "title"), "A");
  EXPECT_EQ(event_field("b", "is_trashed"), "0");
  EXPECT_EQ(event_by_uid("c"), "<none>");
  EXPECT_EQ(fingerprints(sub.id), 2);
  EXPECT_EQ(imports::load_subscription(conn, sub.id), loaded);  // no check recorded either

  // A first refresh that fails leaves no import behind.
  sql("DROP TRIGGER fail_second");
  // Now even the first record fails, so the refresh breaks down before it has completed one event.
  sql("CREATE TRIGGER fail_all BEFORE INSERT ON sync_outbox BEGIN SELECT RAISE(ABORT, 'falha de teste'); END");
  const auto fresh = subscribe("Nova");
  EXPECT_EQ(error_of([&] { apply(fresh.id, {item("d")}); }).code, CommandErrorCode::StorageError);
  EXPECT_EQ(imports::load_subscription(conn, fresh.id).import_id, std::nullopt);
  // The one import left belongs to the first subscription.
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_imports"), 1);
}

TEST_F(SubscriptionRefresh, ACommittedRefreshIsAnsweredWhenItsCheckCannotBeRecorded) {
  const auto sub = subscribe();
  // The trigger fires only when last_checked_at is written, so the events are committed first and
  // the failure hits just the recording of the check.
  sql("CREATE TRIGGER refuse_check BEFORE UPDATE OF last_checked_at ON calendar_subscriptions "
      "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END");
  // The caller gets the normal counts. An error here would report as failed a refresh whose events
  // are already stored.
  EXPECT_EQ(counts(apply(sub.id, {item("a")})), (Counts{1, 0, 0, 0}));
  EXPECT_NE(event_by_uid("a"), "<none>");
  EXPECT_EQ(imports::load_subscription(conn, sub.id).last_checked_at, std::nullopt);
  EXPECT_NE(log_text().find("[AVISO] [Norvo Agenda] Agenda atualizada, mas o horário da conferência não foi "
                            "guardado: disco cheio"),
            std::string::npos)
      << log_text();
}

TEST_F(SubscriptionRefresh, AfterItsImportIsUndoneTheFeedComesBackAsNewEvents) {
  const auto sub = subscribe();
  apply(sub.id, {item("a"), item("b")});
  const std::string old_import = *imports::load_subscription(conn, sub.id).import_id;
  // Undoing the import trashes its two events and also clears the subscription's import_id, so the
  // next refresh starts a new import.
  EXPECT_EQ(imports::remove_calendar_import(conn, space, old_import, clock), 2u);
  EXPECT_EQ(imports::load_subscription(conn, sub.id).import_id, std::nullopt);

  // The same items count as added here, whereas an event trashed on its own, with its import still
  // in place, stays in the trash when the source has not changed.
  EXPECT_EQ(counts(apply(sub.id, {item("a"), item("b")})), (Counts{2, 0, 0, 0}));
  const auto now = imports::load_subscription(conn, sub.id);
  ASSERT_TRUE(now.import_id);
  EXPECT_NE(*now.import_id, old_import);
  EXPECT_EQ(now.event_count, 2);
  // The old pair stays in the trash beside the new events, which are the two that event_count
  // reports.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE is_trashed = 1"), 2);
}

}  // namespace
}  // namespace norvo::test
