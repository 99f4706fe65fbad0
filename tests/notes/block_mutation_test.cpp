/*
 * Checks single changes to a note's blocks: insert before or after a block, append, replace and
 * delete. Each call carries the content revision the caller last saw; if it matches, the change is
 * made, the revision goes up by one and an outbox row is left, while a mismatch is a conflict. A
 * test that makes several changes therefore has to pass the revision left by the call before.
 * Refusals and changes that alter nothing must leave blocks, revision and outbox untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "fixtures/note_change_fixture.h"
#include "notes/block_mutation.h"

namespace norvo::test {
namespace {

// Goes through the JSON reader, as input from outside would. mutation_json is pasted in unquoted,
// so it has to be a complete JSON object.
db::MutateBlockPayloadDto payload(std::int64_t revision, std::string_view mutation_json) {
  return db::read_mutate_block_payload(json::parse(
      R"({"expectedContentRevision":)" + std::to_string(revision) + R"(,"mutation":)" + std::string(mutation_json) +
      "}"));
}

class BlockMutationTest : public NoteChangeDb {
 protected:
  void SetUp() override {
    NoteChangeDb::SetUp();
    // The note starts at content revision 1 with blk_a before blk_b; the revisions and orders
    // expected in the tests count from there.
    add_note(kNote1, std::nullopt, "Nota",
             R"([{"id":"blk_a","type":"paragraph","content":"primeiro"},
                 {"id":"blk_b","type":"heading","properties":{"level":2},"content":"segundo"}])");
  }

  db::BlockMutationResultDto mutate(std::int64_t revision, std::string_view mutation_json) {
    return db::mutate_block(conn, space, kNote1, payload(revision, mutation_json), clock);
  }

  std::vector<std::string> block_ids() {
    // Sorted by position, so comparing the result checks the order of the blocks as well as which
    // ones exist.
    db::Statement st(conn, "SELECT id FROM blocks WHERE note_id = ?1 ORDER BY position_order");
    st.bind(1, kNote1);
    return db::collect_text_rows(st);
  }
};

TEST_F(BlockMutationTest, EachOperationLandsWhereItSays) {
  EXPECT_EQ(mutate(1, R"({"operation":"insert_before","referenceBlockId":"blk_a","block":{"id":"blk_0","type":"paragraph"}})")
                .new_content_revision,
            2);
  EXPECT_EQ(block_ids(), (std::vector<std::string>{"blk_0", "blk_a", "blk_b"}));
  mutate(2, R"({"operation":"insert_after","referenceBlockId":"blk_a","block":{"id":"blk_1","type":"paragraph"}})");
  mutate(3, R"({"operation":"append","block":{"id":"blk_z","type":"paragraph","content":"fim"}})");
  EXPECT_EQ(block_ids(), (std::vector<std::string>{"blk_0", "blk_a", "blk_1", "blk_b", "blk_z"}));
  mutate(4, R"({"operation":"delete","targetBlockId":"blk_0"})");
  // The new block has no id and takes over that of its target, so blk_a keeps both its name and
  // its place.
  mutate(5, R"({"operation":"replace","targetBlockId":"blk_a","block":{"type":"paragraph","content":"novo texto"}})");
  EXPECT_EQ(block_ids(), (std::vector<std::string>{"blk_a", "blk_1", "blk_b", "blk_z"}));
  // With blk_0 deleted, blk_a is the first block, and the snippet follows its new text.
  EXPECT_EQ(text("SELECT snippet FROM notes"), "novo texto");
  // Five changes from revision 1 give 6, and the sync revision moves in step. None of them adds a
  // row to note_versions.
  EXPECT_EQ(note_int(kNote1, "content_revision"), 6);
  EXPECT_EQ(note_int(kNote1, "sync_revision"), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_versions"), 0);
  EXPECT_EQ(text("SELECT updated_at FROM notes"), "2026-03-01T10:00:00.000Z");
}

TEST_F(BlockMutationTest, OutboxCarriesTheCompletedMutation) {
  // The block comes without an id, so one is made up during the call.
  mutate(1, R"({"operation":"append","block":{"type":"paragraph","content":"x"}})");
  const auto ids = block_ids();
  ASSERT_EQ(ids.size(), 3u);
  const auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].entity_type, "NOTE");
  EXPECT_EQ(rows[0].operation, "UPDATE");
  EXPECT_EQ(rows[0].base, 1);
  EXPECT_EQ(rows[0].resulting, 2);
  // The payload carries the id that was stored, read back here as the third block, and the
  // properties that the input left out. Sending the mutation as received would leave the new
  // block's id unknown to whoever applies the row.
  EXPECT_EQ(rows[0].payload, R"({"mutation":{"block":{"content":"x","id":")" + ids[2] +
                                 R"(","properties":{},"type":"paragraph"},"operation":"append"}})");

  mutate(2, R"({"operation":"replace","targetBlockId":"blk_a","block":{"type":"paragraph","content":"y"}})");
  // For a replace, the block in the payload stays without an id, since targetBlockId already names
  // it.
  EXPECT_EQ(outbox().back().payload,
            R"({"mutation":{"block":{"content":"y","properties":{},"type":"paragraph"},"operation":"replace","targetBlockId":"blk_a"}})");
}

TEST_F(BlockMutationTest, RefusalsChangeNothing) {
  struct Case {
    std::int64_t revision;
    const char* mutation;
    CommandErrorCode code;
    std::string message;
  } cases[] = {
      {2, R"({"operation":"delete","targetBlockId":"blk_a"})", CommandErrorCode::Conflict,
       "Conflito de concorrência: expected_content_revision diverge da revisão atual da nota."},
      {1, R"({"operation":"delete","targetBlockId":"blk_x"})", CommandErrorCode::ResourceNotFound,
       "Bloco alvo não encontrado na nota."},
      {1, R"({"operation":"insert_after","referenceBlockId":"blk_x","block":{"type":"paragraph"}})",
       CommandErrorCode::ResourceNotFound, "Bloco de referência não encontrado na nota."},
      {1, R"({"operation":"replace","targetBlockId":"blk_a","block":{"id":"blk_b","type":"paragraph"}})",
       CommandErrorCode::ValidationError, "ID do bloco no payload de replace diverge do targetBlockId."},
      {1, R"({"operation":"insert_after","referenceBlockId":"blk_a","block":{"id":"blk_b","type":"paragraph"}})",
       CommandErrorCode::ValidationError, ""},  // a duplicate id, refused by the block writer
  };
  for (const auto& c : cases) {
    const auto e = error_of([&] { mutate(c.revision, c.mutation); });
    EXPECT_EQ(e.code, c.code) << c.mutation << " " << e.message;
    // An empty message in the table means that just the code is compared.
    if (!c.message.empty()) { EXPECT_EQ(e.message, c.message); }
  }
  EXPECT_EQ(block_ids(), (std::vector<std::string>{"blk_a", "blk_b"}));
  EXPECT_EQ(note_int(kNote1, "content_revision"), 1);
  EXPECT_TRUE(outbox().empty());

  auto direct = payload(1, R"({"operation":"delete","targetBlockId":"blk_a"})");
  // The revision is set to 0 after the payload has been read, so the refusal comes from
  // mutate_block's own check.
  direct.expected_content_revision = 0;
  EXPECT_EQ(error_of([&] { db::mutate_block(conn, space, kNote1, direct); }).message,
            "expectedContentRevision deve ser maior ou igual a 1.");
  // kNote2 has not been added in this test, so the note itself is missing.
  EXPECT_EQ(error_of([&] { db::mutate_block(conn, space, kNote2, payload(1, R"({"operation":"delete","targetBlockId":"blk_a"})")); })
                .message,
            "Nota não encontrada.");
}

TEST_F(BlockMutationTest, SameContentWritesNothingAndSecondCallConflicts) {
  // The replacement equals the stored block. The revision stays at 1, which is why the next call
  // may pass 1 again.
  const auto same = mutate(1, R"({"operation":"replace","targetBlockId":"blk_b","block":{"id":"blk_b","type":"heading","properties":{"level":2},"content":"segundo"}})");
  EXPECT_EQ(same.new_content_revision, 1);
  EXPECT_TRUE(outbox().empty());
  // 2 and 2.0 are different values: that is a change.
  EXPECT_EQ(mutate(1, R"({"operation":"replace","targetBlockId":"blk_b","block":{"type":"heading","properties":{"level":2.0},"content":"segundo"}})")
                .new_content_revision,
            2);
  // The change from 2 to 2.0 raised the revision to 2, so a caller still holding 1 is now refused.
  EXPECT_EQ(error_of([&] { mutate(1, R"({"operation":"delete","targetBlockId":"blk_a"})"); }).code,
            CommandErrorCode::Conflict);
}

TEST_F(BlockMutationTest, DeletingTheOnlyBlockClearsSnippetAndLinks) {
  add_note(kNote2, std::nullopt, "Alvo");
  // The link's target is added first, and the source note's one block holds its one link, so
  // deleting that block must take the link row with it.
  add_note(kNote3, std::nullopt, "Fonte",
           std::string(R"([{"id":"blk_l","type":"paragraph","content":[{"type":"internal_link","targetNoteId":")") +
               kNote2 + R"(","targetNoteTitle":"Alvo"}]}])");
  ASSERT_EQ(count("SELECT COUNT(*) FROM note_links"), 1);
  db::mutate_block(conn, space, kNote3, payload(1, R"({"operation":"delete","targetBlockId":"blk_l"})"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_links"), 0);
  EXPECT_EQ(text(std::string("SELECT snippet FROM notes WHERE id = '") + kNote3 + "'"), "");
}

TEST_F(BlockMutationTest, ReadOnlyNoteOrRoleIsRefused) {
  add_notebook(kBook1, std::string(kOtherUser));
  sql(std::string("UPDATE notes SET notebook_id = '") + kBook1 + "', visibility = 'VISIBLE'");
  EXPECT_EQ(error_of([&] { mutate(1, R"({"operation":"delete","targetBlockId":"blk_a"})"); }).message,
            "Esta nota está só para ler: o dono do caderno não liberou a edição.");
  // The notebook now allows editing, so what refuses the next call is the COMMENTER role alone.
  sql("UPDATE notes SET visibility = 'EDITABLE'");
  set_member(space, user, "COMMENTER");
  EXPECT_EQ(error_of([&] { mutate(1, R"({"operation":"delete","targetBlockId":"blk_a"})"); }).code,
            CommandErrorCode::WorkspaceAccessDenied);
  EXPECT_EQ(note_int(kNote1, "content_revision"), 1);
}

}  // namespace
}  // namespace norvo::test
