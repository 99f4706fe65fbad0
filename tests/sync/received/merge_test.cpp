// Conflicts settled here: notes joined field by field against their base
// or kept as a copy, deletions on either side, other kinds, images, and a
// merge that fails leaving nothing.
#include "sync/received/merge.h"
#include "sync/received/received_traces.h"

#include <gtest/gtest.h>

#include "calendar/calendars.h"
#include "calendar/events.h"
#include "core/ids.h"
#include "fixtures/failing_write.h"
#include "notes/blocks.h"
#include "sync/received/received_entities.h"
#include "sync/received/sync_base.h"
#include "sync/sync_fixture.h"

namespace norvo::test {
namespace {

// Each test plays a conflict from one side. A note is agreed at revision 3, its rows are changed
// or removed locally, and the server's version goes through merge_received_change. The outcome is
// then read back with SQL from four places that have to agree: the entity rows, the outbox,
// sync_base and sync_notices. Setup order matters, because agreed must write rows and base before
// edit_here moves the rows away from that base.
class SyncMergeTest : public ::testing::Test {
 protected:
  // Copy titles carry the day's date, so the clock is fixed for the expected “01/03/2026” to hold
  // on any day.
  void SetUp() override { s.clock.set_today(date::year{2026} / 3 / 1); }

  // A note both computers agreed on at revision 3 (its base).
  std::string agreed(const json::Value& state) {
    // A fresh id per call lets one test hold several notes in the same store. The check on applied
    // stops a refused setup from passing as a merge result.
    const std::string id = new_uuid_v4().to_string();
    EXPECT_EQ(s.apply({received("NOTE", id, state, 3)}).applied, 1u);
    return id;
  }
  // A change made here since: rows only, the base stays.
  void edit_here(const std::string& id, const json::Value& state) {
    // The revision stays 3 and existed is true, so the row looks like an edit made on top of the
    // agreed state. No outbox row is added here; a test that needs a write in flight calls
    // queue_sync_echo itself.
    sync::upsert_received_entity(s.conn, s.space, "NOTE", id, 3, state, true, "Edição local", s.clock);
  }
  // What the server holds now. No state means the item was deleted there, and the default revision
  // 4 is one past the 3 that agreed writes.
  static sync::ConflictVersion theirs(std::optional<json::Value> state, std::int64_t current = 4) {
    sync::ConflictVersion v;
    v.has_current_revision = true;
    v.current_revision = current;
    v.state = std::move(state);
    // Has to follow the move above and read v.state, not the parameter, which has been moved from
    // by then.
    v.deleted = !v.state;
    return v;
  }
  // Runs the merge in its own transaction, committed once the merge returns; if it throws, the
  // commit is not reached.
  sync::MergeReport merge(std::string_view kind, const std::string& id, const sync::ConflictVersion& v,
                          std::string_view cursor = "c-9") {
    db::Transaction tx(s.conn);
    auto report = sync::merge_received_change(s.conn, s.space, kind, id, 0, v, cursor, s.clock);
    tx.commit();
    return report;
  }
  // "KIND message" of the notices, oldest first.
  std::string notices() {
    // With no notices group_concat gives NULL, which ifnull turns into the empty text that tests
    // compare with. The rowid settles the order of notices sharing a created_at.
    return s.text("SELECT ifnull(group_concat(kind || ' ' || message, ' | '), '') FROM "
                  "(SELECT * FROM sync_notices ORDER BY created_at, rowid)");
  }
  std::string blocks_of(const std::string& id) {
    // Gives “id=text” pairs in position order, such as “blk_1=um blk_2=DOIS”. Whatever stands
    // before the first brace of content is cut off so that json_extract receives an object. The
    // ordering sits in the subquery because group_concat is given none of its own.
    return s.text("SELECT group_concat(id || '=' || json_extract(content, '$.c'), ' ') FROM "
                  "(SELECT id, substr(content, instr(content, '{')) AS content FROM blocks WHERE note_id = '" + id +
                  "' ORDER BY position_order)");
  }
  std::string block_ids(const std::string& id) {
    return s.text("SELECT group_concat(id, ' ') FROM (SELECT id FROM blocks WHERE note_id = '" + id +
                  "' ORDER BY position_order)");
  }
  // The state is taken by value, so the caller's base is left alone and can serve for both the
  // local and the remote version.
  static json::Value with(json::Value state, std::string_view key, json::Value value) {
    state[std::string(key)] = std::move(value);
    return state;
  }
  // Block ids are unique across notes: each case gets its own.
  static json::Value suffixed(json::Value state, int n) {
    // With n = 2, “blk_1” becomes “blk_1_2”. Base, here and there of one case must get the same n,
    // or the merge would see unrelated blocks.
    for (json::Value& b : state["blocks"]) b["id"] = b["id"].get<std::string>() + "_" + std::to_string(n);
    return state;
  }
  // The same renaming for an expected id list: “blk_1 blk_h” with n = 2 gives “blk_1_2 blk_h_2”.
  static std::string suffixed(const std::string& ids, int n) {
    std::string out;
    for (std::size_t start = 0; start < ids.size();) {
      // The last id has no space after it, so find returns npos and min brings that down to the
      // size. The start then moves past the end and the loop stops.
      const std::size_t end = std::min(ids.find(' ', start), ids.size());
      out += (out.empty() ? "" : " ") + ids.substr(start, end - start) + "_" + std::to_string(n);
      start = end + 1;
    }
    return out;
  }
  static json::Value blocks(std::initializer_list<std::pair<const char*, const char*>> list) {
    json::Value out = json::Value::array();
    for (const auto& [id, text] : list) out.push_back(paragraph(id, text));
    return out;
  }
  // GoogleTest builds a new fixture for each test, so tests share no rows. Cases looped inside one
  // test do share this store, hence the suffixed block ids and the DELETE statements between
  // rounds.
  Store s;
};

// The two sides touched different fields, so both changes survive. Theirs is revision 4 and the
// joined note is a further change on top of it, which makes it revision 5.
TEST_F(SyncMergeTest, ATitleChangedHereAndABlockChangedThereAreJoined) {
  const json::Value base = note_state("Diário", blocks({{"blk_1", "um"}, {"blk_2", "dois"}}));
  const std::string id = agreed(base);
  edit_here(id, with(base, "title", "Diário da mesa"));
  // Leaves an outbox row going from 3 to 4, the local write that collides with the server's own
  // revision 4.
  sync::queue_sync_echo(s.conn, s.space, s.user, "NOTE", id, db::OutboxOperation::Update, 3, 4);

  // The cursor is a blank text on purpose; the outbox check below expects it to be stored as 0.
  const sync::MergeReport r = merge("NOTE", id, theirs(with(base, "blocks", blocks({{"blk_1", "um"}, {"blk_2", "DOIS"}}))), " ");
  EXPECT_EQ(s.text("SELECT title || ' ' || sync_revision FROM notes WHERE id = '" + id + "'"), "Diário da mesa 5");
  EXPECT_EQ(blocks_of(id), "blk_1=um blk_2=DOIS");
  // The write that lost the race is closed rather than sent again. It is found by its resulting
  // revision, since the joined note adds a second outbox row.
  EXPECT_EQ(s.text("SELECT status || ' ' || last_error_code || ' ' || server_cursor FROM sync_outbox WHERE "
                   "resulting_sync_revision = 4"),
            "ACKNOWLEDGED CONFLICT_RESOLVED 0");
  // The query lists all pending rows, so it also proves that the old 3->4 write is no longer
  // waiting.
  EXPECT_EQ(s.text("SELECT group_concat(entity_type || ' ' || operation || ' ' || base_sync_revision || '->' || "
                   "resulting_sync_revision) FROM sync_outbox WHERE status = 'PENDING'"),
            "NOTE UPDATE 4->5");
  // The base becomes theirs, not the joined note: the title is still “Diário”. The next comparison
  // has to start from what the server is known to hold, and the join has not been sent yet.
  EXPECT_EQ(s.text("SELECT revision || ' ' || json_extract(state_json, '$.title') FROM sync_base"), "4 Diário");
  EXPECT_EQ(notices(), "MERGED “Diário da mesa” mudou nos dois computadores; as duas mudanças foram juntadas.");
  EXPECT_EQ(r.notes, std::vector<std::string>{id});
  EXPECT_EQ(r.kinds, std::vector<std::string>{"NOTE"});
  EXPECT_TRUE(r.notice.has_value());
}

// When both sides changed the same part there is nothing to join. The note takes their version
// under its own id and ours moves to a new note.
TEST_F(SyncMergeTest, TheSamePartChangedOnBothSidesKeepsTheirsAndACopyOfOurs) {
  const json::Value base = note_state("Mapa", blocks({{"blk_1", "norte"}}));
  const struct {
    std::string name;
    json::Value here, there;
  } cases[] = {
      {"block", with(base, "blocks", blocks({{"blk_1", "sul"}})), with(base, "blocks", blocks({{"blk_1", "leste"}}))},
      {"title", with(base, "title", "Mapa A"), with(base, "title", "Mapa B")},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    // The copy is looked up below through a query with no WHERE, so notices and outbox rows of the
    // previous case must be gone.
    s.sql("DELETE FROM sync_notices; DELETE FROM sync_outbox");
    const std::string id = agreed(suffixed(base, n));
    edit_here(id, suffixed(c.here, n));
    const sync::MergeReport r = merge("NOTE", id, theirs(suffixed(c.there, n)));
    EXPECT_EQ(sync::entity_state_json(s.conn, s.space, "NOTE", id)->state["blocks"], suffixed(c.there, n)["blocks"])
        << c.name;
    // Revision 4 and not 5: the note now equals the server's version, so there is nothing of it to
    // send.
    EXPECT_EQ(s.text("SELECT title || ' ' || sync_revision FROM notes WHERE id = '" + id + "'"),
              c.there["title"].get<std::string>() + " 4");

    // The copy gets a new id, and the notice is where the test can learn it.
    const std::string copy = s.text("SELECT copy_id FROM sync_notices");
    // The copy is named after the local title: “Mapa” in the block case, “Mapa A” in the title
    // case.
    const std::string copy_title = c.here["title"].get<std::string>() + " (conflito de sincronização, 01/03/2026)";
    EXPECT_EQ(s.text("SELECT title || ' ' || is_trashed || ' ' || sync_revision FROM notes WHERE id = '" + copy + "'"),
              copy_title + " 0 1");
    const std::string copy_blocks = block_ids(copy);
    // Block ids cannot repeat across notes, so the copy must not reuse “blk_1_1” while the
    // original still holds it.
    EXPECT_TRUE(copy_blocks.starts_with("blk_") && copy_blocks != "blk_1_" + std::to_string(n)) << copy_blocks;
    EXPECT_EQ(notices(), "FORKED “" + c.there["title"].get<std::string>() +
                             "” mudou nos dois computadores ao mesmo tempo. A nota ficou com a versão do outro "
                             "computador; a sua está em “" + copy_title + "”.");
    // The dash before the arrow stands for no base revision: the copy is new to the server and
    // starts at 1. The original note adds no row.
    EXPECT_EQ(s.outbox(), std::vector<std::string>{"NOTE CREATE -->1"});
    EXPECT_EQ(r.notes, (std::vector<std::string>{id, copy}));
  }
}

// A new block is placed after the block it followed on the side that added it. In the first case
// blk_h followed blk_1 here and blk_t followed blk_2 there, giving 1, h, 2, t. In the second,
// blk_h had nothing before it and so opens the note.
TEST_F(SyncMergeTest, BlocksAddedOnEachSideLandAfterTheirOwnPredecessors) {
  const struct {
    json::Value base, here, there;
    std::string expected;
  } cases[] = {
      {blocks({{"blk_1", "a"}, {"blk_2", "b"}}), blocks({{"blk_1", "a"}, {"blk_h", "h"}, {"blk_2", "b"}}),
       blocks({{"blk_1", "a"}, {"blk_2", "b"}, {"blk_t", "t"}}), "blk_1 blk_h blk_2 blk_t"},
      {blocks({{"blk_1", "a"}, {"blk_2", "b"}}), blocks({{"blk_h", "h"}, {"blk_1", "a"}, {"blk_2", "b"}}),
       blocks({{"blk_1", "a"}, {"blk_t", "t"}, {"blk_2", "b"}}), "blk_h blk_1 blk_t blk_2"},
      // Blocks moved here while theirs kept the base's order: ours lead, and
      // theirs' new block follows its predecessor there (blk_3).
      {blocks({{"blk_1", "a"}, {"blk_2", "b"}, {"blk_3", "c"}}), blocks({{"blk_3", "c"}, {"blk_1", "a"}, {"blk_2", "b"}}),
       blocks({{"blk_1", "a"}, {"blk_2", "B"}, {"blk_3", "c"}, {"blk_t", "t"}}), "blk_3 blk_t blk_1 blk_2"},
      // A block deleted on one side and untouched on the other goes.
      {blocks({{"blk_1", "a"}, {"blk_2", "b"}}), blocks({{"blk_1", "a"}}), blocks({{"blk_1", "A"}, {"blk_2", "b"}}),
       "blk_1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    const std::string id = agreed(suffixed(note_state("Lista", c.base), n));
    edit_here(id, suffixed(note_state("Lista", c.here), n));
    merge("NOTE", id, theirs(suffixed(note_state("Lista", c.there), n)));
    EXPECT_EQ(block_ids(id), suffixed(c.expected, n));
  }
  // Notices are not cleared between these cases, so one count covers all of them. MERGED notices
  // may exist; a fork would mean a case was treated as a clash.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM sync_notices WHERE kind = 'FORKED'"), 0);
}

// Tags are joined as a set against the base. In the last case the base is t5: they dropped it and
// added t2, we added t3, so the result is t2, t3 in sorted order.
TEST_F(SyncMergeTest, TagsRemovedOnEitherSideGoAndAddedOnesStaySorted) {
  const struct {
    json::Value base, here, there, expected;
  } cases[] = {
      {{"t1", "t2"}, {"t2"}, {"t1", "t2"}, {"t2"}},
      {{"t1"}, {"t1", "t9"}, {"t1"}, {"t1", "t9"}},
      {{"t5"}, {"t5", "t3"}, {"t2"}, {"t2", "t3"}},
  };
  // The tags must exist before the notes, because a received note drops tag ids it cannot find.
  for (const auto& tag : {"t1", "t2", "t3", "t5", "t9"})
    s.apply({received("TAG", tag, {{"name", std::string("tag ") + tag}}, 1)});
  for (const auto& c : cases) {
    const json::Value base = note_state("Etiquetas", json::Value::array(), c.base);
    const std::string id = agreed(base);
    edit_here(id, with(base, "tagIds", c.here));
    merge("NOTE", id, theirs(with(base, "tagIds", c.there)));
    EXPECT_EQ(sync::entity_state_json(s.conn, s.space, "NOTE", id)->state["tagIds"], c.expected) << c.here;
  }
}

TEST_F(SyncMergeTest, WithoutABaseOnlyTheFlagsMayDifferQuietly) {
  const json::Value here = note_state("Sem base", blocks({{"blk_1", "a"}}));
  const std::string nb = new_uuid_v4().to_string();
  // Must arrive before the merge: a note naming an unknown notebook is stored without one.
  s.apply({received("NOTEBOOK", nb, {{"name", "Caderno"}}, 1)});
  const std::string id = agreed(here);
  // With no base there is no way to tell which side changed a field, only that the two versions
  // differ.
  s.sql("DELETE FROM sync_base");
  // Notebook, favorite and trash differ while title and blocks are equal. Such differences take
  // theirs, with no copy, notice or outbox row.
  json::Value there = with(with(here, "notebookId", nb), "isFavorite", true);
  there["isTrashed"] = true;
  there["trashedAt"] = "2026-02-02T00:00:00.000Z";
  merge("NOTE", id, theirs(there));
  EXPECT_EQ(s.text("SELECT notebook_id || ' ' || is_favorite || ' ' || is_trashed || ' ' || sync_revision FROM notes "
                   "WHERE id = '" + id + "'"),
            nb + " 1 1 4");
  EXPECT_EQ(notices(), "");
  EXPECT_EQ(s.outbox(), std::vector<std::string>{});

  // Cleared again so that the second merge also starts without a base, even if the first one
  // stored its own.
  s.sql("DELETE FROM sync_base");
  // Only the title differs now, but without a base it could be a change made here, so the local
  // version is kept as a copy.
  merge("NOTE", id, theirs(with(there, "title", "Outro título"), 5));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM sync_notices WHERE kind = 'FORKED'"), 1);
}

TEST_F(SyncMergeTest, ChangesTheirsAlreadyHoldsEndWithTheirsAsItIs) {
  const json::Value base = note_state("Igual", blocks({{"blk_1", "a"}}));
  const std::string id = agreed(base);
  // Both sides arrived at the same title. Their version differs from ours in updatedAt alone,
  // which does not count as a change to keep.
  const json::Value both = with(base, "title", "Igual de novo");
  edit_here(id, both);
  merge("NOTE", id, theirs(with(both, "updatedAt", "2026-02-03T00:00:00.000Z")));
  // Stays at 4 because no joined change is made, and takes their updated_at along with the rest.
  EXPECT_EQ(s.text("SELECT title || ' ' || sync_revision || ' ' || updated_at FROM notes WHERE id = '" + id + "'"),
            "Igual de novo 4 2026-02-03T00:00:00.000Z");
  EXPECT_EQ(notices(), "");
  EXPECT_EQ(s.outbox(), std::vector<std::string>{});
  EXPECT_EQ(s.count("SELECT revision FROM sync_base"), 4);
}

// A deletion never silently discards the other side's edit: the surviving version goes to the
// trash as a new note, and the title says which side had changed or deleted it.
TEST_F(SyncMergeTest, ADeletionOnEitherSideKeepsTheOtherVersionInTheTrash) {
  const json::Value base = note_state("Rumores", blocks({{"blk_1", "a"}}));
  const std::string deleted_here = agreed(base);
  s.sql("DELETE FROM notes WHERE id = '" + deleted_here + "'");
  const sync::MergeReport here = merge("NOTE", deleted_here, theirs(with(base, "title", "Rumores novos")));
  const std::string copy1 = s.text("SELECT copy_id FROM sync_notices");
  EXPECT_EQ(s.text("SELECT title || ' ' || is_trashed FROM notes WHERE id = '" + copy1 + "'"),
            "Rumores novos (mudada em outro computador) 1");
  // The copy is created first, then the deletion made here is sent again, now based on their
  // revision 4.
  EXPECT_EQ(s.outbox(), (std::vector<std::string>{"NOTE CREATE -->1", "NOTE DELETE 4->5"}));
  EXPECT_EQ(notices(), "KEPT_IN_TRASH Você apagou a nota “Rumores novos” aqui, mas ela tinha mudado em outro "
                       "computador. A versão de lá está na lixeira.");
  // The deleted note is not reported, since it has no row left to show.
  EXPECT_EQ(here.notes, std::vector<std::string>{copy1});

  s.sql("DELETE FROM sync_notices; DELETE FROM sync_outbox");
  const std::string deleted_there = agreed(base);
  edit_here(deleted_there, with(base, "title", "Rumores daqui"));
  merge("NOTE", deleted_there, theirs(std::nullopt));
  const std::string copy2 = s.text("SELECT copy_id FROM sync_notices");
  // Counts cannot be negative, so a sum of 0 means that both the note and its base are gone.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM notes WHERE id = '" + deleted_there + "'") +
                s.count("SELECT COUNT(*) FROM sync_base WHERE entity_id = '" + deleted_there + "'"),
            0);
  EXPECT_EQ(s.text("SELECT title || ' ' || is_trashed FROM notes WHERE id = '" + copy2 + "'"),
            "Rumores daqui (apagada em outro computador) 1");
  EXPECT_EQ(notices(), "KEPT_IN_TRASH A nota “Rumores daqui” foi apagada em outro computador enquanto mudava aqui. A "
                       "versão daqui está na lixeira.");
  // No DELETE this time: the server has already deleted the note, so just the copy needs sending.
  EXPECT_EQ(s.outbox(), std::vector<std::string>{"NOTE CREATE -->1"});
}

// Events and tags are not joined or copied. Theirs wins, and a notice tells what was given up.
TEST_F(SyncMergeTest, OtherKindsKeepTheirsAndSayWhatWasLost) {
  const auto cal = calendar::get_or_create_workspace_calendar(s.conn, s.space, "UTC", s.clock);
  calendar::EventFieldsDto f;
  f.title = "Mesa de quinta";
  f.timing.timezone_id = "UTC";
  f.timing.start_local = "2026-03-05T20:00:00";
  f.timing.end_local = "2026-03-05T23:00:00";
  f.timing.start_utc = "2026-03-05T20:00:00Z";
  f.timing.end_utc = "2026-03-05T23:00:00Z";
  const auto event = calendar::create_event(s.conn, s.space, cal.id, f, s.clock);
  merge("EVENT", event.id, theirs(std::nullopt));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(notices(),
            "DELETE_KEPT O evento “Mesa de quinta” foi apagado em outro computador; a mudança feita aqui não ficou.");

  s.sql("DELETE FROM sync_notices");
  const std::string tag = new_uuid_v4().to_string();
  s.apply({received("TAG", tag, {{"name", "Mesa"}, {"createdAt", "2026-01-01T00:00:00.000Z"}}, 2)});
  // The color is null there and absent here, which counts as equal, and the creation times are
  // ignored, so there is nothing to report.
  merge("TAG", tag, theirs(json::Value{{"name", "Mesa"}, {"createdAt", "2026-02-01T00:00:00.000Z"}, {"color", nullptr}}));
  EXPECT_EQ(notices(), "") << "only the times differ";
  // Revision 6 and a real difference in name: the row takes “Mesas”, and the notice quotes the
  // local “Mesa” because no copy is kept.
  merge("TAG", tag, theirs(json::Value{{"name", "Mesas"}, {"color", nullptr}}, 6));
  EXPECT_EQ(s.text("SELECT name || ' ' || sync_revision FROM tags"), "Mesas 6");
  EXPECT_EQ(notices(), "THEIRS_KEPT A tag “Mesas” mudou nos dois computadores; ficou a mudança que chegou primeiro ao "
                       "servidor. O nome daqui era “Mesa”.");

  s.sql("DELETE FROM sync_notices; DELETE FROM sync_outbox");
  // Left at its defaults, with no state or revision filled in. The local tag is kept and queued as
  // a new item, so its revision goes from 6 back to 1.
  sync::ConflictVersion lost;
  merge("TAG", tag, lost);
  EXPECT_EQ(s.count("SELECT sync_revision FROM tags"), 1);
  EXPECT_EQ(s.outbox(), std::vector<std::string>{"TAG CREATE -->1"});
  EXPECT_EQ(notices(), "");
}

// An image follows its use, not the last write: while a note still shows it, a deletion on the
// server is undone.
TEST_F(SyncMergeTest, AnImageStillShownIsRestoredOnTheServer) {
  const std::string asset = new_uuid_v4().to_string();
  s.sql("INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, created_at, sync_revision) VALUES ('" +
        asset + "', '" + s.space + "', 'image/png', 3, '" + std::string(64, 'a') + "', x'010203', 'x', 2)");
  const std::string note = agreed(note_state("Retrato"));
  // The block names the image by file, “<asset id>.png”; this is what counts as still being shown.
  db::write_note_blocks(s.conn, s.space, note,
                        db::read_block_list(json::parse(R"([{"id":"blk_i","type":"image","properties":{"file":")" +
                                                        asset + R"(.png"}}])")));
  // The deletion is the server's revision 7, so the restore is built on it and produces 8.
  merge("ASSET", asset, theirs(std::nullopt, 7));
  EXPECT_EQ(s.count("SELECT sync_revision FROM note_assets"), 8);
  EXPECT_EQ(s.outbox(), std::vector<std::string>{"ASSET RESTORE 7->8"});

  // With no block showing the image, the next deletion is accepted and the row goes.
  s.sql("DELETE FROM blocks");
  merge("ASSET", asset, theirs(std::nullopt, 9));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM note_assets"), 0);
  // The image exists there but not here. Its bytes are not part of the state, so a download is
  // queued for revision 10 instead of a row being written.
  merge("ASSET", asset, theirs(json::Value{{"mime", "image/png"}}, 10));
  EXPECT_EQ(s.count("SELECT json_extract(state_json, '$.revision') FROM sync_asset_downloads"), 10);
  EXPECT_EQ(notices(), "");
}

// Both sides edit the same block, which leads to the fork path: acknowledgement, their version,
// copy and notice are all due, and a failure in one must undo the rest.
TEST_F(SyncMergeTest, AFailingMergeLeavesNoAcknowledgementWriteCopyOrNotice) {
  const json::Value base = note_state("Frágil", blocks({{"blk_1", "a"}}));
  const std::string id = agreed(base);
  edit_here(id, with(base, "blocks", blocks({{"blk_1", "aqui"}})));
  sync::queue_sync_echo(s.conn, s.space, s.user, "NOTE", id, db::OutboxOperation::Update, 3, 4);
  // Taken after the whole setup, so any difference found later comes from the failed merge.
  const std::string before = testing::database_snapshot(s.conn);
  {
    // Declared before the transaction, so it is destroyed after it and the failure stays in force
    // until the transaction has ended.
    testing::FailingWrite fail(s.conn, "sync_notices", testing::FailingWrite::Insert);
    db::Transaction tx(s.conn);
    EXPECT_THROW(sync::merge_received_change(s.conn, s.space, "NOTE", id, 0,
                                             theirs(with(base, "blocks", blocks({{"blk_1", "lá"}}))), "c", s.clock),
                 CommandError);
  }
  EXPECT_EQ(testing::snapshot_difference(before, testing::database_snapshot(s.conn)), "");
}

// The limit is 255 characters, counted as characters and not bytes. The conflict text has 37, and
// the space and parentheses add 3, so 255 - 40 = 215 letters of the long title remain. A text that
// leaves no room for a title is kept whole behind “Sem título”, which also replaces a blank title.
TEST_F(SyncMergeTest, CopyTitlesFitTheColumn) {
  const std::string suffix_text = "conflito de sincronização, 01/03/2026";
  const struct {
    std::string title, text, expected;
  } cases[] = {
      {"  Mapa  ", "x", "Mapa (x)"},
      {"   ", "x", "Sem título (x)"},
      {std::string(300, 'a'), suffix_text, std::string(255 - 40, 'a') + " (" + suffix_text + ")"},
      {"Mapa", std::string(260, 'y'), "Sem título (" + std::string(260, 'y') + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::conflict_copy_title(c.title, c.text), c.expected) << c.title;
}

}  // namespace
}  // namespace norvo::test
