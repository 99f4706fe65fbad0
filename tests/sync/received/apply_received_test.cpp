// Pages of received items applied to a store: the order of the checks,
// what each outcome leaves, and one failing item leaving the rest.
#include "sync/received/apply_received.h"

#include <gtest/gtest.h>

#include "calendar/calendars.h"
#include "calendar/event_overrides.h"
#include "calendar/events.h"
#include "core/ids.h"
#include "fixtures/failing_write.h"
#include "notes/blocks.h"
#include "play/polls.h"
#include "sync/received/sync_base.h"
#include "sync/sync_fixture.h"

namespace norvo::test {
namespace {

// The tests drive the apply step from outside: they fill a Store with SQL or domain calls, hand it
// a page of received items, then compare the report with the rows left behind. Each item is one
// kind, id, state and revision, and its result shows up as applied, skipped, deferred, handed on
// or failed. What has to match afterwards goes beyond the item's own row: the merge base, the
// outbox, the held items and the notes touched along the way are checked too. The page's source
// matters, because a full state is accepted in cases where an ordinary page is not.
constexpr std::string_view kT = "2026-01-05T08:00:00.000Z";

// Packs a stored item the way another store would receive it, with the state and revision read
// from the rows. The lookup has to come first, because kind and id are moved into the result on
// the last line. An item the store doesn't have makes value() throw, so a mistake in the setup
// stops the test here.
sync::ReceivedItem from(Store& store, std::string kind, std::string id) {
  const auto st = sync::entity_state_json(store.conn, store.space, kind, id).value();
  return received(std::move(kind), std::move(id), st.state, st.revision);
}

// Store A holds one item of every kind that travels as rows; they reach an
// empty store B and read back there as the same texts.
TEST(ApplyReceivedRoundTrip, EveryKindReadsBackTheSameFromAnotherStore) {
  Store a, b;
  const std::string nb = new_uuid_v4().to_string(), tag1 = new_uuid_v4().to_string(),
                    tag2 = new_uuid_v4().to_string(), target = new_uuid_v4().to_string(),
                    note = new_uuid_v4().to_string();
  const std::string t(kT);
  // The revisions differ between rows (notebook 3, tags 2 and 1, notes 1 and 7), so a revision
  // that was lost or swapped on the way would show in the comparison at the end. NULL and filled
  // columns are mixed for the same reason: one tag has a colour and the other none, and the
  // notebook is trashed with a date.
  a.sql("INSERT INTO notebooks (id, workspace_id, name, color, icon, sort_order, created_at, updated_at, is_trashed, "
        "trashed_at, owner_id, sync_revision) VALUES ('" + nb + "', '" + a.space + "', 'Campanha', '#102030', 'dado', 2, '" +
        t + "', '" + t + "', 1, '2026-01-09T00:00:00.000Z', '" + a.user + "', 3);"
        "INSERT INTO tags (id, workspace_id, name, normalized_name, color, created_at, sync_revision) VALUES "
        "('" + tag1 + "', '" + a.space + "', 'Mesa', 'mesa', NULL, '" + t + "', 2), "
        "('" + tag2 + "', '" + a.space + "', 'Vilões', 'vilões', '#aabbcc', '" + t + "', 1);"
        "INSERT INTO notes (id, workspace_id, title, created_at, updated_at, sync_revision) VALUES "
        "('" + target + "', '" + a.space + "', 'Mapa', '" + t + "', '" + t + "', 1), "
        "('" + note + "', '" + a.space + "', 'Diário', '" + t + "', '2026-01-06T09:30:00.000Z', 7);"
        "UPDATE notes SET notebook_id = '" + nb + "', is_favorite = 1, visibility = 'VISIBLE' WHERE id = '" + note + "';"
        "INSERT INTO note_tags (note_id, tag_id, created_at) VALUES ('" + note + "', '" + tag2 + "', '" + t + "'), ('" +
        note + "', '" + tag1 + "', '" + t + "');"
        "INSERT INTO note_properties (id, note_id, key, value_type, value, position_order, created_at, updated_at) "
        "VALUES ('p1', '" + note + "', 'nível', 'number', '3.5', 0, '" + t + "', '" + t + "'), "
        "('p2', '" + note + "', 'feito', 'boolean', 'true', 1, '" + t + "', '" + t + "')");
  // The paragraph links to the target note, which was inserted above. That link is what the later
  // count in note_links relies on, because a note's state text has no list of links of its own.
  db::write_note_blocks(
      a.conn, a.space, note,
      db::read_block_list(json::parse(
          R"([{"id":"blk_1","type":"heading","properties":{"level":2},"content":"Sessão 1"},)"
          R"({"id":"blk_2","type":"paragraph","content":[{"type":"text","text":"Fomos ao ","marks":[{"type":"bold"}]},)"
          R"({"type":"internal_link","targetNoteId":")" + target + R"(","targetNoteTitle":"Mapa"}]}])")));

  const auto cal = calendar::get_or_create_workspace_calendar(a.conn, a.space, "UTC", a.clock);
  calendar::EventFieldsDto f;
  f.title = "Mesa de quinta";
  f.description = "Trazer dados";
  f.timing.timezone_id = "UTC";
  f.timing.start_local = "2026-03-05T20:00:00";
  f.timing.end_local = "2026-03-05T23:00:00";
  f.timing.start_utc = "2026-03-05T20:00:00Z";
  f.timing.end_utc = "2026-03-05T23:00:00Z";
  f.rrule = "FREQ=WEEKLY";
  const auto event = calendar::create_event(a.conn, a.space, cal.id, f, a.clock);
  a.sql("INSERT INTO note_event_relations (note_id, event_id, relation_type, created_at) VALUES ('" + note + "', '" +
        event.id + "', 'PREPARATION', '" + t + "')");
  // An override is tied to the start its occurrence had in the series, not to the new time. The
  // series begins on 5 March and repeats weekly, so 12 March is its second occurrence, moved here
  // to the 13th, and 19 March is the third, cancelled below.
  calendar::SetEventOverridePayloadDto moved;
  moved.original_start = "2026-03-12T20:00:00";
  moved.override_type = "MODIFIED";
  moved.title = "Mesa adiada";
  moved.timing = calendar::EventTimingDto{};
  moved.timing->timezone_id = "UTC";
  moved.timing->start_local = "2026-03-13T20:00:00";
  moved.timing->end_local = "2026-03-13T23:00:00";
  moved.timing->start_utc = "2026-03-13T20:00:00Z";
  moved.timing->end_utc = "2026-03-13T23:00:00Z";
  const auto modified = calendar::set_event_override_command(a.conn, a.space, event.id, moved, a.clock);
  calendar::SetEventOverridePayloadDto cancel;
  cancel.original_start = "2026-03-19T20:00:00";
  cancel.override_type = "CANCELLED";
  const auto cancelled = calendar::set_event_override_command(a.conn, a.space, event.id, cancel, a.clock);
  const std::string record = new_uuid_v4().to_string();
  // The record belongs to the first occurrence, so its original_start repeats the event's own
  // local start. Absences and extras are JSON held in text columns, and they have to survive the
  // trip as well.
  a.sql("INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, session_date, absences, "
        "recorded_by, recorded_by_name, sync_revision, created_at, updated_at, attendance, notes, makeup_of, extras) "
        "VALUES ('" + record + "', '" + a.space + "', '" + event.id + "', '2026-03-05T20:00:00', 'HELD', '2026-03-05', "
        "'[{\"accountId\":\"conta-ana\",\"name\":\"Ana\"}]', '" + a.user + "', 'Usuário Local', 2, '" + t + "', '" + t +
        "', 'ABSENCES', 'Boa sessão', '', '[\"EXTRA\"]')");

  play::PollInputDto input;
  input.title = "Quando jogamos?";
  input.kind = "DATES";
  input.multiple = true;
  // One option has a time and no label, the other a label and no time, so both empty forms make
  // the trip. The vote below takes its option id from the poll that create_poll returned instead
  // of assuming it is still d1.
  input.options = {{"d1", "", "2026-03-07", "20:00"}, {"d2", "Sábado", "2026-03-08", ""}};
  const auto poll = play::create_poll(a.conn, a.space, input, a.clock);
  play::vote_poll(a.conn, a.space, poll.id, {poll.options.front().id}, a.clock);
  const std::string vote = play::poll_vote_id(poll.id, a.user);

  // Items come after the ones they refer to: the notebook, the tags and the link target before the
  // note, the calendar before its event, the event before its overrides and record, the poll
  // before its vote. The expected count of 13 is taken from this list.
  const std::vector<std::pair<std::string, std::string>> items = {
      {"WORKSPACE", a.space},       {"NOTEBOOK", nb},
      {"TAG", tag1},                {"TAG", tag2},
      {"NOTE", target},             {"NOTE", note},
      {"CALENDAR", cal.id},         {"EVENT", event.id},
      {"EVENT_OVERRIDE", modified.id}, {"EVENT_OVERRIDE", cancelled.id},
      {"SESSION_RECORD", record},   {"POLL", poll.id},
      {"POLL_VOTE", vote}};
  std::vector<sync::ReceivedItem> page;
  for (const auto& [kind, id] : items) page.push_back(from(a, kind, id));

  // The page is applied under A's space id, which B has not seen before, so B ends up with a
  // second workspace beside its own. The vote carries no account, which is accepted because the
  // source is a full state.
  const sync::ApplyReport report = b.apply(page, sync::PageSource::FullState, a.space);
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(report.failed.empty()) << report.failed.front().kind << ": " << report.failed.front().message;
  EXPECT_EQ(report.applied, items.size());

  for (const auto& [kind, id] : items) {
    std::string expected = a.state(kind, id);
    // B's own workspace already uses the slug meu-espaco, so the received one is stored with -2
    // added. This is the one difference allowed between the two texts. The search can't hit the
    // name by mistake, since that is written Meu Espaço, and 10 is the length of the slug being
    // replaced.
    if (kind == "WORKSPACE") expected.replace(expected.find("meu-espaco"), 10, "meu-espaco-2");
    EXPECT_EQ(b.state(kind, id, a.space), expected) << kind;
    EXPECT_EQ(sync::entity_state_json(b.conn, a.space, kind, id)->revision, a.revision(kind, id)) << kind;
  }
  EXPECT_NE(a.state("NOTE", note).find(R"("isFavorite":true)"), std::string::npos);
  // Links are not part of the state text, so equal texts would not prove that B rebuilt them from
  // the blocks. The count does.
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM note_links WHERE source_note_id = '" + note + "'"), 1);
  // Applying received notes must not queue them as local changes, or B would send back what it has
  // just been given.
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM sync_outbox WHERE entity_id IN (SELECT id FROM notes)"), 0);
  EXPECT_EQ(b.text("SELECT state_json FROM sync_base WHERE entity_id = '" + note + "'"), a.state("NOTE", note));
}

// The merge base is written from what the apply wrote; a state given out
// of the stored form (tags unknown, repeated or unsorted, properties out of
// order, a notebook this store lacks, no creation time) still leaves the
// base the rows read back, for a new note and for one already here.
TEST(ApplyReceivedMergeBase, IsWhatTheRowsReadBackForStatesOutOfTheirStoredForm) {
  Store s;
  // The tag ids are fixed, not random, so that their order is known: a sorts before b.
  const std::string note = new_uuid_v4().to_string(), tag_a = "10000000-0000-4000-8000-00000000000a",
                    tag_b = "10000000-0000-4000-8000-00000000000b";
  // An id has 36 characters, so substr(35) is its last one. The two tags are therefore named Ta
  // and Tb, with ta and tb as normalized names, and don't clash.
  for (const auto& tag : {tag_a, tag_b})
    s.sql("INSERT INTO tags (id, workspace_id, name, normalized_name, created_at) VALUES ('" + tag + "', '" + s.space +
          "', 'T" + tag.substr(35) + "', 't" + tag.substr(35) + "', '" + std::string(kT) + "')");
  // The list names tag b twice, puts it ahead of tag a, and includes an id no row has. The title
  // has spaces around it, so any trimming on write would also have to appear in the base.
  json::Value first = note_state(
      "  Diário  ",
      json::parse(R"([{"id":"blk_1","type":"heading","properties":{"level":2},"content":"Sessão"},)"
                  R"({"id":"blk_2","type":"paragraph","content":[{"type":"text","text":"Fomos","marks":[{"type":"bold"}]}]}])"),
      json::Value{tag_b, "20000000-0000-4000-8000-000000000000", tag_a, tag_b});
  first.erase("createdAt");
  first["notebookId"] = "30000000-0000-4000-8000-000000000000";
  // The positions 4 and 1 are listed in reverse and are not consecutive, and the third property
  // has neither a value nor a position.
  first["properties"] = json::parse(R"([{"key":"nível","valueType":"number","value":"3","positionOrder":4},)"
                                    R"({"key":"classe","valueType":"text","value":"maga","positionOrder":1},)"
                                    R"({"key":"feito","valueType":"boolean"}])");
  // This state meets the note the first one created. It takes away the blocks and properties and
  // leaves one tag, so the base must also follow removals, not only additions.
  json::Value second = note_state("Diário", json::Value::array(), json::Value{tag_a});
  second["isTrashed"] = true;
  second["trashedAt"] = "2026-02-03T10:00:00.000Z";
  second["isFavorite"] = true;
  second["visibility"] = "VISIBLE";

  // The counter is raised inside the call, so the states arrive as revisions 1 and 2. With equal
  // revisions the second would be skipped as already here and the update path would go untested.
  std::int64_t revision = 0;
  for (const json::Value* state : {&first, &second}) {
    // Settling, as a pull that has reached the server's head: what is still
    // missing is dropped rather than waited for.
    db::Transaction tx(s.conn);
    const auto report = sync::apply_received_items(s.conn, s.space, {received("NOTE", note, *state, ++revision)},
                                                   sync::PageSource::Pulled, s.clock, true);
    tx.commit();
    // These two stop the test at the first problem, since loading the base below calls value(),
    // which throws if nothing was written.
    ASSERT_TRUE(report.failed.empty()) << report.failed.front().message;
    ASSERT_EQ(report.applied, 1u);
    const auto base = sync::load_sync_base(s.conn, s.space, "NOTE", note).value();
    // The base is compared with the rows as read back, not with the state that was given. A base
    // that kept the given text would differ from the rows, and the note would look changed
    // although nobody had edited it.
    EXPECT_EQ(json::write(base.state), s.state("NOTE", note)) << revision;
    EXPECT_EQ(base.revision, s.revision("NOTE", note));
  }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own Store and
// counts over whole tables see only what that test wrote.
class ApplyReceivedTest : public ::testing::Test {
 protected:
  // The note is made by applying a received item instead of by plain SQL, so it has a merge base
  // as well as a row. Tests that expect the base to go away depend on that.
  std::string note_with_revision(std::int64_t revision) {
    const std::string id = new_uuid_v4().to_string();
    s.apply({received("NOTE", id, note_state("Aqui"), revision)});
    return id;
  }
  std::string title(const std::string& id) { return s.text("SELECT title FROM notes WHERE id = '" + id + "'"); }
  Store s;
};

TEST_F(ApplyReceivedTest, EmptyPagesRepeatsAndDeletionsOfWhatIsNotHere) {
  // Comparing snapshots of the whole database is stricter than reading the report: a stray base,
  // held item or outbox row would break the equality.
  const std::string before = testing::database_snapshot(s.conn);
  const sync::ApplyReport empty = s.apply({});
  EXPECT_TRUE(empty.failed.empty() && empty.notes.empty() && empty.kinds.empty());
  EXPECT_EQ(empty.applied + empty.skipped + empty.deferred + empty.handed_on, 0u);
  // The two deletions end differently. A note that isn't here leaves nothing to do and is skipped,
  // while the deletion of a workspace is handed on to the caller and not carried out by the apply
  // itself.
  const sync::ApplyReport gone = s.apply({received_delete("NOTE", new_uuid_v4().to_string(), 3),
                                          received_delete("WORKSPACE", s.space, 9)});
  EXPECT_EQ(gone.skipped, 1u);
  EXPECT_EQ(gone.handed_on, 1u);
  EXPECT_EQ(testing::database_snapshot(s.conn), before);

  const std::string id = new_uuid_v4().to_string();
  // The second item has the same id and revision as the first. By then the row is already at 4, so
  // it counts as a repeat and the title stays Primeira. The note is still reported only once.
  const sync::ApplyReport twice = s.apply({received("NOTE", id, note_state("Primeira"), 4),
                                           received("NOTE", id, note_state("Segunda"), 4),
                                           received("TAG", "t1", {{"name", "Mesa"}}, 1)});
  EXPECT_EQ(twice.applied, 2u);
  EXPECT_EQ(twice.skipped, 1u);
  EXPECT_EQ(twice.notes, std::vector<std::string>{id});
  EXPECT_EQ(twice.kinds, (std::vector<std::string>{"NOTE", "TAG"}));
  EXPECT_EQ(title(id), "Primeira");

  const sync::ApplyReport deleted = s.apply({received_delete("NOTE", id, 5)});
  EXPECT_EQ(deleted.applied, 1u);
  // Two counts can add up to 0 only if both are 0, so the note and its merge base must both be
  // gone.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM notes WHERE id = '" + id + "'") +
                s.count("SELECT COUNT(*) FROM sync_base WHERE entity_id = '" + id + "'"),
            0);
}

// Records up to the snapshot sequence went out with the first upload;
// only a later one, waiting or in flight, holds the received change back.
TEST_F(ApplyReceivedTest, AWaitingLocalChangeAfterTheSnapshotDefersTheItem) {
  const std::string id = note_with_revision(2);
  sync::queue_sync_echo(s.conn, s.space, s.user, "NOTE", id, db::OutboxOperation::Update, 2, 3);
  // The sequence of the only record so far becomes the snapshot sequence passed to link. That
  // record is still waiting, yet the item on the next line is applied, because the record is not
  // later than the snapshot.
  const std::int64_t first = s.count("SELECT MAX(local_sequence) FROM sync_outbox");
  s.link("00000000-0000-4000-8000-00000000000a", first);
  EXPECT_EQ(s.apply({received("NOTE", id, note_state("Lá 1"), 3)}).applied, 1u);

  const struct {
    std::string status;
    std::uint64_t deferred;
  } cases[] = {{"PENDING", 1}, {"IN_FLIGHT", 1}, {"RETRY", 1}, {"ACKNOWLEDGED", 0}, {"DEAD_LETTER", 0}};
  // The note is at 3 after the item above, so the cases run from 4 to 8. A revision that rises
  // each round keeps an item from being skipped as old, which would hide whether it was deferred.
  // The title stays Lá 1 through the three deferred rounds, then becomes Lá 7 and Lá 8.
  std::int64_t revision = 4;
  for (const auto& c : cases) {
    // Removes only the record of the previous round. The snapshot record stays, so each round also
    // shows that it doesn't hold anything back.
    s.sql("DELETE FROM sync_outbox WHERE local_sequence > " + std::to_string(first));
    sync::queue_sync_echo(s.conn, s.space, s.user, "NOTE", id, db::OutboxOperation::Update, revision - 1, revision);
    s.set_outbox_status(c.status, "local_sequence > " + std::to_string(first));
    const std::string before = title(id);
    const sync::ApplyReport r = s.apply({received("NOTE", id, note_state("Lá " + std::to_string(revision)), revision)});
    EXPECT_EQ(r.deferred, c.deferred) << c.status;
    EXPECT_EQ(title(id), c.deferred ? before : "Lá " + std::to_string(revision)) << c.status;
    ++revision;
  }
}

TEST_F(ApplyReceivedTest, AWithheldNoteTakesItsWaitingChangesAndItsBaseWithIt) {
  const std::string id = note_with_revision(2);
  sync::queue_sync_echo(s.conn, s.space, s.user, "NOTE", id, db::OutboxOperation::Update, 2, 3);
  sync::queue_sync_echo(s.conn, s.space, s.user, "NOTE", id, db::OutboxOperation::Update, 3, 4);
  // The older of the two records is marked as already being sent, and the newer one keeps waiting.
  // Only the waiting one can be dropped when the note goes.
  s.set_outbox_status("IN_FLIGHT", "local_sequence = (SELECT MIN(local_sequence) FROM sync_outbox)");
  sync::ReceivedItem withheld = received("NOTE", id, nullptr, 5);
  withheld.withheld = true;
  // This withheld note was never here, so there is nothing to remove and it is skipped.
  sync::ReceivedItem elsewhere = received("NOTE", new_uuid_v4().to_string(), nullptr, 5);
  elsewhere.withheld = true;
  const sync::ApplyReport r = s.apply({withheld, elsewhere});
  EXPECT_EQ(r.applied, 1u);
  EXPECT_EQ(r.skipped, 1u);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM notes WHERE id = '" + id + "'") + s.count("SELECT COUNT(*) FROM sync_base"), 0);
  // group_concat joins the statuses of all remaining records, so this single word also proves that
  // exactly one record is left.
  EXPECT_EQ(s.text("SELECT group_concat(status) FROM sync_outbox"), "IN_FLIGHT");
}

TEST_F(ApplyReceivedTest, ImagesAreQueuedOrOnlyRaisedInRevision) {
  const std::string asset = new_uuid_v4().to_string();
  const json::Value meta = {{"byteSize", 3}, {"mime", "image/png"}, {"sha256", std::string(64, 'a')}};
  // The item describes the image but doesn't contain its bytes, so no image row can be written
  // yet. It is handed on, and a download is queued. It arrives as revision 0 and the queued state
  // reads 1.
  EXPECT_EQ(s.apply({received("ASSET", asset, meta, 0)}).handed_on, 1u);
  EXPECT_EQ(s.count("SELECT json_extract(state_json, '$.revision') FROM sync_asset_downloads"), 1);

  s.sql("INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, created_at, sync_revision) VALUES ('" +
        asset + "', '" + s.space + "', 'image/png', 3, '" + std::string(64, 'a') + "', x'010203', 'x', 5)");
  // With the image already here nothing is downloaded, and the stored revision can only rise: 3
  // against 5 keeps 5, while 8 against 5 becomes 8. Both items count as skipped.
  for (const auto& [incoming, kept] : {std::pair{3, 5}, std::pair{8, 8}}) {
    EXPECT_EQ(s.apply({received("ASSET", asset, meta, incoming)}).skipped, 1u);
    EXPECT_EQ(s.count("SELECT sync_revision FROM note_assets"), kept);
  }
}

class ApplyReceivedImageDeletion : public ApplyReceivedTest {
 protected:
  // Links the store as kMine, so a deletion can be compared with the local account, then stores an
  // image at revision 5 and a note at revision 4 that shows it. The note must exist before its
  // blocks are written. Its image block names the file as the asset id plus .png, which is how the
  // image counts as shown.
  void SetUp() override {
    s.link(kMine);
    s.sql("INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, created_at, sync_revision) VALUES "
          "('" + asset + "', '" + s.space + "', 'image/png', 3, '" + std::string(64, 'a') + "', x'010203', 'x', 5)");
    shown = note_with_revision(4);
    db::write_note_blocks(s.conn, s.space, shown,
                          db::read_block_list(json::parse(
                              R"([{"id":"blk_a","type":"paragraph","content":"Antes"},)"
                              R"({"id":"blk_i","type":"image","properties":{"file":")" + asset + R"(.png"}}])")));
  }
  // Builds a deletion at revision 9, above the image's 5, so that who deleted the image decides
  // the outcome and not its age. Either argument may be missing.
  sync::ReceivedItem deletion(std::optional<std::string> account, std::optional<std::string> role) {
    sync::ReceivedItem item = received_delete("ASSET", asset, 9);
    item.account_id = std::move(account);
    item.author_role = std::move(role);
    return item;
  }
  static constexpr const char* kMine = "00000000-0000-4000-8000-00000000000a";
  static constexpr const char* kOther = "00000000-0000-4000-8000-00000000000b";
  const std::string asset = new_uuid_v4().to_string();
  std::string shown;
};

TEST_F(ApplyReceivedImageDeletion, AnImageStillShownIsKeptUnlessSomeoneOfHigherRankDeletedIt) {
  const struct {
    std::optional<std::string> account, author_role;
    // A deletion is refused when its account is unknown or is the local one, even with the ADMIN
    // role, and when the author's role is not enough. The last row refuses a COMMENTER even
    // against a VIEWER.
    std::string my_role;
  } refused[] = {
      {std::nullopt, "ADMIN", "EDITOR"},
      {kMine, "ADMIN", "EDITOR"},
      {kOther, "VIEWER", "ADMIN"},
      {kOther, "COMMENTER", "VIEWER"},
  };
  for (const auto& c : refused) {
    // Each round raises the image to 10 and queues a record, so both are reset before the next.
    // Otherwise the exact outbox comparison would fail from the second round on.
    s.sql("DELETE FROM sync_outbox; UPDATE note_assets SET sync_revision = 5; UPDATE workspace_members SET role = '" +
          c.my_role + "'");
    const sync::ApplyReport r = s.apply({deletion(c.account, c.author_role)});
    EXPECT_EQ(r.skipped, 1u) << c.my_role;
    // Keeping the image is itself a change to send: the stored revision goes one past the
    // deletion, 9 + 1 = 10, and a RESTORE from 9 to 10 is queued so the others get the image back.
    EXPECT_EQ(s.count("SELECT sync_revision FROM note_assets"), 10);
    EXPECT_EQ(s.outbox(), std::vector<std::string>{"ASSET RESTORE 9->10"});
  }
  s.sql("DELETE FROM sync_outbox; UPDATE workspace_members SET role = 'EDITOR'");
  // The roles are the same as in the first two refused rows, ADMIN against EDITOR, so what changes
  // the outcome is that the deletion comes from another known account.
  const sync::ApplyReport accepted = s.apply({deletion(kOther, "ADMIN")});
  EXPECT_EQ(accepted.applied, 1u);
  EXPECT_EQ(accepted.notes, std::vector<std::string>{shown});
  EXPECT_EQ(accepted.kinds, (std::vector<std::string>{"ASSET", "NOTE"}));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM note_assets"), 0);
  EXPECT_EQ(s.text("SELECT group_concat(id) FROM blocks WHERE note_id = '" + shown + "'"), "blk_a");
  // Dropping the image block edits the note that showed it. The note therefore goes from 4 to 5
  // and is queued as a local update, while the deletion of the image, which came from the server,
  // is not sent back.
  EXPECT_EQ(s.outbox(), std::vector<std::string>{"NOTE UPDATE 4->5"});
  EXPECT_EQ(s.count("SELECT sync_revision FROM notes WHERE id = '" + shown + "'"), 5);
}

TEST_F(ApplyReceivedImageDeletion, AnImageNoNoteShowsGoesAtOnce) {
  s.sql("DELETE FROM blocks WHERE type = 'image'");
  // With no block showing the image nothing would be lost, so the deletion is applied even without
  // an account or a role, and nothing is queued.
  EXPECT_EQ(s.apply({deletion(std::nullopt, std::nullopt)}).applied, 1u);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM note_assets") + s.count("SELECT COUNT(*) FROM sync_outbox"), 0);
}

// Both computers end with the tag of the smaller id, carrying the notes of both.
TEST_F(ApplyReceivedTest, TagsOfOneNameFromTwoComputersBecomeTheOneWithTheSmallerId) {
  const std::string small = "10000000-0000-4000-8000-000000000000", large = "f0000000-0000-4000-8000-000000000000";
  s.sql("INSERT INTO tags (id, workspace_id, name, normalized_name, created_at, sync_revision) VALUES ('" + large +
        "', '" + s.space + "', 'Mesa', 'mesa', 'x', 3)");
  const std::string note = note_with_revision(2);
  s.sql("INSERT INTO note_tags (note_id, tag_id, created_at) VALUES ('" + note + "', '" + large + "', 'x')");

  // MESA and the local Mesa share the normalized name mesa, so only one can stay. The received id
  // begins with 1 and the local one with f, so the received tag wins and brings its own spelling
  // and revision.
  const sync::ApplyReport wins = s.apply({received("TAG", small, {{"name", "MESA"}}, 6)});
  EXPECT_EQ(wins.applied, 1u);
  EXPECT_EQ(s.text("SELECT id || ' ' || name || ' ' || sync_revision FROM tags"), small + " MESA 6");
  EXPECT_EQ(s.text("SELECT tag_id FROM note_tags"), small);
  // The local tag's removal is queued as 3 to 4. The note now carries another tag id, which is a
  // change to the note, so it is queued as well, from 2 to 3.
  EXPECT_EQ(s.outbox(), (std::vector<std::string>{"TAG DELETE 3->4", "NOTE UPDATE 2->3"}));

  // The loser waits while the pull goes on: the winner may yet be renamed.
  const std::string later = "f1000000-0000-4000-8000-000000000000";
  const sync::ApplyReport loses = s.apply({received("TAG", later, {{"name", "mesa"}}, 9)});
  EXPECT_EQ(loses.deferred, 1u);
  EXPECT_EQ(s.text("SELECT group_concat(id) FROM tags"), small);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM sync_held_items WHERE entity_id = '" + later + "'"), 1);
  // At the server's head too: its holder deletes it on meeting the winner,
  // or the winner is renamed first, and then it fits.
  const sync::ApplyReport settled = sync::apply_held_items(s.conn, s.space, sync::PageSource::Pulled, s.clock, true);
  EXPECT_EQ(settled.deferred, 1u);
  EXPECT_EQ(s.text("SELECT group_concat(id) FROM tags"), small);
  // Renaming the winner to Aliados frees the name mesa. The held tag then applies on the next pass
  // and its held row is removed, so both tags remain.
  EXPECT_EQ(s.apply({received("TAG", small, {{"name", "Aliados"}}, 7)}).applied, 1u);
  EXPECT_EQ(sync::apply_held_items(s.conn, s.space, sync::PageSource::Pulled, s.clock, true).applied, 1u);
  // The inner query sorts by id so that the joined text is predictable: the tag starting with 1
  // comes first, then the one starting with f.
  EXPECT_EQ(s.text("SELECT group_concat(name, ',') FROM (SELECT name FROM tags ORDER BY id)"), "Aliados,mesa");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM sync_held_items"), 0);
}

TEST_F(ApplyReceivedTest, AVoteIsTakenOnlyFromTheAccountThatCastIt) {
  const std::string poll = new_uuid_v4().to_string();
  s.apply({received("POLL", poll,
                    {{"kind", "DATES"}, {"title", "Mesa"}, {"options", {{{"id", "o1"}, {"date", "2026-03-07"}}}}}, 1)},
          sync::PageSource::FullState);
  // The vote's id is derived from the poll and the voter, so the calls for ana below all concern
  // the same vote. Only the account it arrives from differs.
  auto vote = [&](std::string voter, std::optional<std::string> account) {
    return received("POLL_VOTE", play::poll_vote_id(poll, voter), {{"pollId", poll}, {"voterId", voter}}, 1,
                    std::move(account));
  };
  EXPECT_EQ(s.apply({vote("ana", "bia")}).skipped, 1u);
  // A missing account is refused here but accepted two lines down, where the page is a full state.
  // The refusals leave nothing that blocks the later vote, which is applied with the same id and
  // revision.
  EXPECT_EQ(s.apply({vote("ana", std::nullopt)}).skipped, 1u);
  EXPECT_EQ(s.apply({vote("ana", "ana")}).applied, 1u);
  EXPECT_EQ(s.apply({vote("bia", std::nullopt)}, sync::PageSource::FullState).applied, 1u);
  EXPECT_EQ(s.text("SELECT group_concat(voter_id) FROM (SELECT voter_id FROM poll_votes ORDER BY voter_id)"), "ana,bia");
}

// One item whose write fails after its first statements is rolled back
// alone; the page goes on and the failure is logged.
TEST_F(ApplyReceivedTest, AFailingItemLeavesTheRestOfThePageWritten) {
  LogCapture log;
  std::vector<sync::ReceivedItem> page;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(new_uuid_v4().to_string());
    json::Value st = note_state("Nota " + std::to_string(i), {paragraph("blk_" + std::to_string(i), "texto")});
    // Only the middle note has properties: its second one is the write that fails.
    if (i == 1) st["properties"] = {{{"key", "k"}, {"valueType", "text"}}, {{"key", "l"}, {"valueType", "text"}}};
    page.push_back(received("NOTE", ids.back(), st, 2));
  }
  // Counts inserts into note_properties and fails the second. Since only the middle note has
  // properties, that is its property l, after its first property has already been inserted. The
  // failure therefore has something to roll back.
  testing::FailingWrite fail(s.conn, "note_properties", testing::FailingWrite::Insert, 2);
  const sync::ApplyReport r = s.apply(page);
  fail.disarm();
  EXPECT_EQ(r.applied, 2u);
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0].id, ids[1]);
  // The report and the log carry this general text, not the database's own error.
  EXPECT_EQ(r.failed[0].message, "Falha interna ao acessar o armazenamento local.");
  EXPECT_EQ(r.notes, (std::vector<std::string>{ids[0], ids[2]}));
  // Each entry holds a table and its id column, so appending the id completes the query. Together
  // they show that no part of the failed note stayed behind, including its version and merge base.
  for (std::string_view table : {"notes WHERE id", "blocks WHERE note_id", "note_versions WHERE note_id",
                                 "sync_base WHERE entity_id"})
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM " + std::string(table) + " = '" + ids[1] + "'"), 0) << table;
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM notes WHERE id IN ('" + ids[0] + "', '" + ids[2] + "')"), 2);
  EXPECT_NE(log.text().find("[AVISO] [Norvo Sincronização] Item recebido não gravado (NOTE " + ids[1] +
                            "): Falha interna ao acessar o armazenamento local."),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace norvo::test
