// Every write path of notes and notebooks, made to fail at one of its later
// writes: the database must be exactly as it was before the call, and the
// same call without the failure must go through (so the failure, not a bad
// call, is what stopped it).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/failing_write.h"
#include "fixtures/note_fixture.h"
#include "notebooks/assets.h"
#include "notebooks/notebook_copy.h"
#include "notebooks/notebook_tag_records.h"
#include "notebooks/notebook_trash.h"
#include "notebooks/notebooks.h"
#include "notebooks/tags.h"
#include "notes/block_mutation.h"
#include "notes/note_trash.h"
#include "notes/note_visibility.h"
#include "notes/version_restore.h"
#include "notes/versions.h"
#include "store/workspaces.h"

namespace norvo::test {
namespace {

using testing::FailingWrite;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

std::string para(std::string_view id, std::string_view text) {
  return R"({"id":")" + std::string(id) + R"(","type":"paragraph","content":")" + std::string(text) + R"("})";
}

// A space with something of everything: a notebook whose first note has
// blocks, an image, tags, a property and two versions; a second note beside
// it; another live notebook; a notebook and a note in the trash; and a
// second space to copy into.
struct Case;

class FailedWrites : public NoteDb, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    NoteDb::SetUp();
    first = create(R"({"title":"Mapa"})");
    image = add_image("GIF89a-retrato", first.id);  // private, as the note is
    book = *first.notebook_id;
    advance_seconds(700);
    first = save(first.id, R"({"expectedContentRevision":1,"blocks":[)" + para("blk_a", "Norte") + "," +
                               para("blk_b", "Sul") + R"(,{"id":"blk_i","type":"image","properties":{"file":")" +
                               image + R"("}}],"tags":["Vilão","Herói"],)"
                               R"("properties":[{"key":"nível","type":"number","value":"3"}]})");
    second = create(R"({"title":"Taverna","notebookId":")" + book + R"("})");
    other_book = db::create_notebook(conn, space, "Bestiário").id;
    trashed_book = db::create_notebook(conn, space, "Antigo").id;
    create(R"({"title":"Esquecida","notebookId":")" + trashed_book + R"("})");
    advance_seconds(10);
    db::trash_notebook(conn, space, trashed_book, clock);
    trashed_note = create(R"({"title":"Rascunho","notebookId":")" + other_book + R"("})").id;
    db::trash_note(conn, space, trashed_note, clock);
    target = db::create_workspace(conn, "Mesa de Quinta").id;
    villain = text("SELECT id FROM tags WHERE name = 'Vilão'");
    first_version = text("SELECT id FROM note_versions WHERE note_id = '" + first.id + "' AND version_number = 1");
    advance_seconds(700);
  }

 public:
  std::string add_image(std::string_view bytes, std::optional<std::string> note = std::nullopt) {
    db::AddAssetPayloadDto p;
    p.data_base64 = db::encode_base64(bytes);
    p.note_id = std::move(note);
    return db::add_asset(conn, space, p, clock).file;
  }


 public:
  // What the cases below reach.
  using NoteDb::clock;
  using NoteDb::conn;
  using NoteDb::save;
  using NoteDb::space;
  std::string image, book, other_book, trashed_book, trashed_note, target, villain, first_version;
  db::NoteMetadataDto first, second;
};

struct Case {
  const char* name;   // also the test's name
  const char* table;  // where the failing write lands
  FailingWrite::Op op;
  int nth;
  std::function<void(FailedWrites&)> run;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

TEST_P(FailedWrites, AWriteThatFailsHalfwayLeavesNothingChanged) {
  const Case& c = GetParam();
  const std::string before = testing::database_snapshot(conn);
  const auto writes_before = sqlite3_total_changes64(conn);
  {
    FailingWrite fail(conn, c.table, c.op, c.nth);
    EXPECT_ANY_THROW(c.run(*this)) << "the failure point was never reached";
  }
  // Something was written before the failure, and all of it went again.
  EXPECT_GT(sqlite3_total_changes64(conn), writes_before) << "the failure came before any write";
  EXPECT_NE(sqlite3_get_autocommit(conn), 0) << "a transaction was left open";
  EXPECT_EQ(testing::snapshot_difference(before, testing::database_snapshot(conn)), "");

  // Without the failure the same call goes through and changes things.
  try {
    c.run(*this);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the call fails without the injected failure too: " << e.what();
  }
  EXPECT_NE(testing::snapshot_difference(before, testing::database_snapshot(conn)), "");
}

using W = FailedWrites;
INSTANTIATE_TEST_SUITE_P(
    WritePaths, FailedWrites,
    ::testing::Values(
      Case{"Save", "sync_outbox", FailingWrite::Insert, 2,
       [](W& t) {
         // A new tag is announced first; the note's own record comes last.
         t.save(t.first.id, R"({"expectedContentRevision":2,"title":"Mapa novo","blocks":[)" +
                                para("blk_b", "Sul") + "," + para("blk_c", "Leste") +
                                R"(],"tags":["Novo"],"properties":[{"key":"era","type":"text","value":"II"}]})");
       }},
      Case{"SaveNoteRow", "notes", FailingWrite::Update, 1,
       [](W& t) { t.save(t.first.id, R"({"expectedContentRevision":2,"blocks":[)" + para("blk_a", "Oeste") + "]}"); }},
      Case{"BlockChange", "sync_outbox", FailingWrite::Insert, 1,
       [](W& t) {
         db::mutate_block(t.conn, t.space, t.first.id,
                          db::read_mutate_block_payload(json::parse(
                              R"({"expectedContentRevision":2,"mutation":{"operation":"insert_after",)"
                              R"("referenceBlockId":"blk_a","block":{"id":"blk_n","type":"paragraph","content":"Meio"}}})")),
                          t.clock);
       }},
      Case{"VersionRestore", "sync_outbox", FailingWrite::Insert, 1,
       [](W& t) {
         db::RestoreNoteVersionPayloadDto p;
         p.version_id = t.first_version;
         p.expected_content_revision = 2;
         db::restore_note_version(t.conn, t.space, t.first.id, p, t.clock);
       }},
      Case{"Visibility", "sync_outbox", FailingWrite::Insert, 2,
       [](W& t) { db::set_note_visibility(t.conn, t.space, t.first.id, "EDITABLE", t.clock); }},
      Case{"Favourite", "sync_outbox", FailingWrite::Insert, 1,
       [](W& t) { db::set_note_favorite(t.conn, t.space, t.first.id, true, t.clock); }},
      Case{"Move", "sync_outbox", FailingWrite::Insert, 1,
       [](W& t) { db::move_note(t.conn, t.space, t.first.id, t.other_book, t.clock); }},
      Case{"TagRename", "sync_outbox", FailingWrite::Insert, 1,
       [](W& t) {
         db::UpdateTagPayloadDto p;
         p.name = "Vilã";
         db::update_space_tag(t.conn, t.space, t.villain, p);
       }},
      Case{"TagDelete", "notes", FailingWrite::Update, 1,
       [](W& t) { db::delete_space_tag(t.conn, t.space, t.villain); }},
      Case{"NotebookTrash", "sync_outbox", FailingWrite::Insert, 3,
       [](W& t) { db::trash_notebook(t.conn, t.space, t.book, t.clock); }},
      Case{"NotebookRestore", "sync_outbox", FailingWrite::Insert, 2,
       [](W& t) { db::restore_notebook(t.conn, t.space, t.trashed_book, t.clock); }},
      Case{"NotebookReorder", "sync_outbox", FailingWrite::Insert, 2,
       [](W& t) { db::reorder_notebooks(t.conn, t.space, {t.other_book, t.book}); }},
      Case{"AddImage", "sync_outbox", FailingWrite::Insert, 1, [](W& t) { t.add_image(kPng); }},
      Case{"CopyImage", "note_assets", FailingWrite::Insert, 1,
       [](W& t) { db::copy_notebook_to_workspace(t.conn, t.space, t.book, t.target, t.clock); }},
      Case{"CopyLastNote", "notes", FailingWrite::Update, 2,
       [](W& t) { db::copy_notebook_to_workspace(t.conn, t.space, t.book, t.target, t.clock); }},
      Case{"EmptyTrash", "notes", FailingWrite::Delete, 2,
       [](W& t) { db::empty_space_trash(t.conn, t.space, t.clock); }}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvo::test
