/*
 * Exercises creating, saving, listing and loading notes, comparing the returned records with the
 * stored rows and the queued outbox payloads. A save names the content revision it expects: a
 * stale one is a conflict, a payload equal to what is stored writes nothing, and a real change
 * raises the revisions and queues a record holding only the changed members. The save tests start
 * from one two-block note at revision 1, so their expected numbers count up from there. The
 * reading tests use the full list as the reference for its JSON text and for the shortened head.
 * Many tests write SQL directly to reach states that the note functions refuse or would not
 * produce.
 */
#include "notes/notes.h"

#include <string>
#include <tuple>
#include <vector>

#include "core/ids.h"
#include "fixtures/failing_write.h"
#include "fixtures/note_fixture.h"
#include "notes/blocks.h"
#include "notes/note_links.h"
#include "notes/rich_text.h"

namespace norvo::test {
namespace {

constexpr const char* kOther = "6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* kConflict =
    "Conflito de concorrência: expected_content_revision diverge da revisão atual da nota.";

// Gives stored blocks back in the JSON form a payload uses, so a test can resend exactly what is
// stored.
std::string blocks_json(const std::vector<db::BlockNodeDto>& blocks) { return json::write(db::to_ordered(blocks)); }

// The id and text are inserted without escaping, so they must hold no quotes or backslashes.
std::string para(std::string_view id, std::string_view text) {
  return R"({"id":")" + std::string(id) + R"(","type":"paragraph","content":")" + std::string(text) + R"("})";
}

using NotesCreate = NoteDb;

TEST_F(NotesCreate, WritesRowFirstBlockVersionOneAndOutboxCreate) {
  const auto m = create(R"({"title":"  Mapa do reino  "})");
  EXPECT_EQ(m.title, "Mapa do reino");
  EXPECT_EQ(m.content_revision, 1);
  EXPECT_EQ(m.current_version, 1);
  EXPECT_TRUE(m.tags.empty());
  EXPECT_FALSE(m.is_favorite);
  EXPECT_FALSE(m.is_trashed);
  EXPECT_FALSE(m.trashed_at);
  EXPECT_EQ(m.snippet, "");
  // The time comes from the fixture's clock, which is why an exact timestamp can be expected.
  EXPECT_EQ(m.created_at, "2026-03-01T10:00:00.000Z");
  EXPECT_EQ(m.created_at, m.updated_at);
  // No notebook was given: a new "Meu caderno" owned by the user takes it.
  ASSERT_TRUE(m.notebook_id);
  EXPECT_EQ(text("SELECT name FROM notebooks WHERE id = '" + *m.notebook_id + "'"), "Meu caderno");
  EXPECT_EQ(m.visibility, "PRIVATE");
  EXPECT_TRUE(m.can_edit);
  EXPECT_TRUE(m.can_change_visibility);

  const auto blocks = db::load_note_blocks(conn, m.id);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, db::BlockType::Paragraph);
  // rfind with position 0 can only match at the start, so this tests the "blk_" prefix of the
  // generated id.
  EXPECT_EQ(blocks[0].id.rfind("blk_", 0), 0u);
  // The version row must hold the same canonical text and hash that the stored blocks give when
  // read back, so the expected values are computed from the blocks and not written out.
  const auto canonical = db::canonical_blocks_json(blocks);
  EXPECT_EQ(text("SELECT materialized_content_json || '|' || content_hash || '|' || change_summary || '|' || "
                 "version_number FROM note_versions WHERE note_id = '" + m.id + "'"),
            canonical.json + "|" + canonical.sha256_hex + "|Criação inicial|1");

  // A create has no earlier revision: base_sync_revision is NULL, which coalesce shows as "-", and
  // the resulting revision is 1.
  EXPECT_EQ(last_outbox("entity_type || ' ' || operation || ' ' || coalesce(base_sync_revision, '-') || ' ' || "
                        "resulting_sync_revision"),
            "NOTE CREATE - 1");
  // The record carries the generated first block and the chosen notebook although the caller gave
  // neither. The text is compared whole, so the order of the members matters too.
  EXPECT_EQ(last_payload(), R"({"blocks":[{"content":"","id":")" + blocks[0].id +
                                R"(","properties":{},"type":"paragraph"}],"notebookId":")" + *m.notebook_id +
                                R"(","title":"Mapa do reino"})");
}

TEST_F(NotesCreate, TitleIsTrimmedDefaultedAndLimitedInCharacters) {
  struct Case {
    std::optional<std::string> title;
    std::string stored;  // empty: refused
  };
  // In UTF-8 "á" takes two bytes, so 255 of them are 510 bytes. Accepting that title shows that
  // the limit counts characters.
  std::string a255, a256;
  for (int i = 0; i < 255; ++i) a255 += "á";
  a256 = a255 + "á";
  // The no-break space is trimmed like the others, so a title made of blanks gets the default. The
  // title padded with two spaces has 257 characters before trimming and is still accepted, so the
  // limit applies to the trimmed text.
  const Case cases[] = {
      {std::nullopt, "Sem Título"}, {"", "Sem Título"}, {" \t\u00a0 ", "Sem Título"},
      {"  x y ", "x y"},           {a255, a255},       {" " + a255 + " ", a255},
      {a256, ""},
  };
  for (const auto& c : cases) {
    db::CreateNotePayloadDto p;
    p.title = c.title;
    if (c.stored.empty()) {
      auto e = error_of([&] { db::create_note_in_default_notebook(conn, space, p, clock); });
      EXPECT_EQ(e.message, "Título da nota excede o limite máximo de 255 caracteres.");
    } else {
      EXPECT_EQ(db::create_note_in_default_notebook(conn, space, p, clock).title, c.stored);
    }
  }
}

TEST_F(NotesCreate, VisibilityAndRightsFollowTheNotebook) {
  const std::string mine = add_notebook(user);
  const std::string shared = add_notebook(std::nullopt);
  const std::string others = add_notebook(std::string(kOther));
  const std::string trashed = add_notebook(user, 1);
  // The notebook sets the first visibility: a note in the user's own notebook starts PRIVATE, and
  // one in an ownerless notebook starts EDITABLE.
  EXPECT_EQ(create(R"({"notebookId":")" + mine + R"("})").visibility, "PRIVATE");
  const auto free = create(R"({"notebookId":")" + shared + R"("})");
  EXPECT_EQ(free.visibility, "EDITABLE");
  EXPECT_TRUE(free.can_edit);
  // Everyone who may write can edit this note, but its notebook has no owner, so the right to
  // change the visibility is given to nobody.
  EXPECT_FALSE(free.can_change_visibility);
  EXPECT_EQ(error_of([&] { create(R"({"notebookId":")" + others + R"("})"); }).message,
            "Só o dono do caderno cria notas nele.");
  // The user owns this notebook, yet being in the trash makes it count as missing, with the same
  // message as an unknown id.
  auto gone = error_of([&] { create(R"({"notebookId":")" + trashed + R"("})"); });
  EXPECT_EQ(gone.code, CommandErrorCode::ResourceNotFound);
  EXPECT_EQ(gone.message, "Caderno não encontrado no workspace.");
}

TEST_F(NotesCreate, DefaultNotebookSkipsOtherMembersNotebooksAndIsReused) {
  // Leaves another member's notebook as the only one, so the first create cannot pick an existing
  // notebook and has to make one, which the second create then finds.
  sql("DELETE FROM notebooks");
  add_notebook(std::string(kOther));
  const auto first = create();
  const auto second = create();
  ASSERT_TRUE(first.notebook_id);
  EXPECT_EQ(first.notebook_id, second.notebook_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notebooks WHERE name = 'Meu caderno' AND owner_id = '" + user + "'"), 1);
}

TEST_F(NotesCreate, ViewerIsRefusedAndNoNotebookIsMadeForIt) {
  sql("DELETE FROM notebooks");
  set_member(space, user, "VIEWER");
  auto e = error_of([&] { create(); });
  EXPECT_EQ(e.code, CommandErrorCode::WorkspaceAccessDenied);
  // The default notebook is normally made on the way to creating a note, so the count of 0 shows
  // that the refusal leaves none behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notebooks"), 0);
}

TEST_F(NotesCreate, RefusedBlocksLeaveNothingBehind) {
  const std::string nb = add_notebook(user);
  // Counted after the notebook is added, so only records queued by the refused create could change
  // it.
  const auto before = outbox_count();
  auto e = error_of([&] {
    create(R"({"notebookId":")" + nb + R"(","blocks":[)" + para("blk_a", "x") + "," + para("blk_a", "y") + "]}");
  });
  EXPECT_EQ(e.message, "ID de bloco duplicado 'blk_a' no payload.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_versions"), 0);
  EXPECT_EQ(outbox_count(), before);
}

// Starts each test with the note "Taverna", holding blk_a "Primeira" and blk_b "Segunda" at
// content and sync revision 1. Payloads that resend these texts count as unchanged.
class NotesSave : public NoteDb {
 protected:
  // The base SetUp has to run first, because create needs the fixture it prepares.
  void SetUp() override {
    NoteDb::SetUp();
    note = create(R"({"title":"Taverna","blocks":[)" + para("blk_a", "Primeira") + "," + para("blk_b", "Segunda") +
                  "]}");
  }
  std::int64_t sync_revision() { return count("SELECT sync_revision FROM notes WHERE id = '" + note.id + "'"); }
  // The record as returned by the create. Later saves do not refresh it, so its updated_at still
  // serves as the value from before them.
  db::NoteMetadataDto note;
};

TEST_F(NotesSave, SavesThatChangeNothingWriteNothing) {
  // Moves the clock so that a save which wrongly touched the note would show a different
  // updated_at.
  advance_seconds(10);
  const auto before = outbox_count();
  const std::string stored = blocks_json(db::load_note_blocks(conn, note.id));
  // Three ways to change nothing: members left out, members equal to what is stored, and members
  // set to null. Null means "leave as it is", while an empty list clears, as the last case of the
  // next test shows.
  const std::string payloads[] = {
      R"({"expectedContentRevision":1})",
      R"({"expectedContentRevision":1,"title":"Taverna","blocks":)" + stored + R"(,"properties":[],"tags":[]})",
      R"({"expectedContentRevision":1,"title":null,"blocks":null,"properties":null,"tags":null})",
  };
  for (const auto& p : payloads) {
    const auto m = save(note.id, p);
    EXPECT_EQ(m.content_revision, 1) << p;
    EXPECT_EQ(m.current_version, 1) << p;
    EXPECT_EQ(m.updated_at, note.updated_at) << p;
  }
  EXPECT_EQ(sync_revision(), 1);
  EXPECT_EQ(outbox_count(), before);
}

TEST_F(NotesSave, EachChangeRaisesTheRevisionsAndSendsOnlyWhatChanged) {
  // The tag exists beforehand, so the "tags" case queues no record for a new tag and each save
  // adds exactly one record.
  sql("INSERT INTO tags (id, workspace_id, name, normalized_name, created_at) VALUES "
      "('" + new_uuid_v4().to_string() + "', '" + space + "', 'Mapa', 'mapa', '2026-01-01T00:00:00.000Z')");
  struct Case {
    std::string payload_rest;
    std::string members;
  };
  // The cases build on each other, each starting from what the one before it stored. A single
  // trailing blank in the title already counts as a change here, although creating a note trims
  // it. The last case clears three lists and changes the title in one save.
  const Case cases[] = {
      {R"("title":"Taverna ")", "title"},
      {R"("blocks":[)" + para("blk_a", "Outra") + "]", "blocks"},
      {R"("properties":[{"key":"Nível","type":"number","value":"3"}])", "properties"},
      {R"("tags":["mapa"])", "tags"},
      {R"("title":"T","blocks":[],"properties":[],"tags":[])", "blocks,properties,tags,title"},
  };
  // Follows the revision the next save must expect. Five changing saves take it from 1 to 6, and
  // the sync revision keeps step because nothing else changes the note.
  std::int64_t rev = 1;
  for (const auto& c : cases) {
    const auto before = outbox_count();
    const auto m = save(note.id, R"({"expectedContentRevision":)" + std::to_string(rev) + "," + c.payload_rest + "}");
    ++rev;
    EXPECT_EQ(m.content_revision, rev) << c.payload_rest;
    EXPECT_EQ(sync_revision(), rev) << c.payload_rest;
    EXPECT_EQ(outbox_count(), before + 1) << c.payload_rest;
    EXPECT_EQ(last_outbox("operation || ' ' || base_sync_revision || ' ' || resulting_sync_revision"),
              "UPDATE " + std::to_string(rev - 1) + " " + std::to_string(rev));
    const json::Value payload = json::parse(last_payload());
    std::string keys;
    // Joins the member names in the order the parsed object gives them, which is why the expected
    // strings are alphabetical.
    for (auto it = payload.begin(); it != payload.end(); ++it) keys += (keys.empty() ? "" : ",") + it.key();
    EXPECT_EQ(keys, c.members) << c.payload_rest;
  }
  // The members carry what was stored: the title with its blank, the
  // properties as read back, the tags by their stored names.
  EXPECT_EQ(text("SELECT group_concat(payload_json, '\n') FROM (SELECT payload_json FROM sync_outbox "
                 "WHERE entity_type = 'NOTE' AND operation = 'UPDATE' ORDER BY local_sequence LIMIT 1)"),
            R"({"title":"Taverna "})");
  // The LIKE pattern matches only a payload that begins with "properties", so the last case, whose
  // payload begins with "blocks", is not picked up. The value stays the text "3" although the type
  // is number.
  const std::string props = text(
      "SELECT json_extract(payload_json, '$.properties[0].value') || json_extract(payload_json, '$.properties[0].key') "
      "FROM sync_outbox WHERE payload_json LIKE '{\"properties\"%'");
  EXPECT_EQ(props, "3Nível");
  // The payload asked for "mapa" and the record carries "Mapa": the tag is found by its normalized
  // name and sent under its stored one.
  EXPECT_EQ(text("SELECT payload_json FROM sync_outbox WHERE payload_json LIKE '{\"tags\"%'"), R"({"tags":["Mapa"]})");
  EXPECT_EQ(json::write(json::parse(last_payload())["tags"]), "[]");
}

// A save compares the payload with the stored texts first; a row stored in
// another form than the writer's (older rows, other writers) is compared by
// the block it holds, so resending that block is still no change.
TEST_F(NotesSave, RowsInAnotherStoredFormCompareByTheirBlock) {
  // The forms are plain text, a bare JSON array, and the prefixed form with its keys swapped, an
  // escaped letter and spaced-out properties. Each differs as text from what the writer would
  // store.
  struct Case {
    const char* content;
    const char* properties;
    const char* block;  // the same block as the editor sends it
  } cases[] = {
      {"Primeira", "{}", R"({"id":"blk_a","type":"paragraph","content":"Primeira"})"},
      {R"([{"type":"text","text":"Pri"}])", "{}",
       R"({"id":"blk_a","type":"paragraph","content":[{"type":"text","text":"Pri"}]})"},
      {R"(NORVO_BLOCK_CONTENT_V1:{"c":"Prim\u00e9ira","t":"s"})", R"({ "level": 2 })",
       R"({"id":"blk_a","type":"paragraph","properties":{"level":2},"content":"Priméira"})"},
  };
  std::int64_t revision = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // Written directly to the row, so the note's revisions do not move and the next save still
    // expects the current one.
    db::Statement(conn, "UPDATE blocks SET content = ?1, properties_json = ?2 WHERE id = 'blk_a'")
        .bind(1, c.content)
        .bind(2, c.properties)
        .run();
    const auto before = outbox_count();
    const std::string blocks = std::string("[") + c.block + "," + para("blk_b", "Segunda") + "]";
    auto m = save(note.id, R"({"expectedContentRevision":)" + std::to_string(revision) + R"(,"blocks":)" + blocks + "}");
    EXPECT_EQ(m.content_revision, revision);
    EXPECT_EQ(outbox_count(), before);
    // The unchanged save must not tidy the row either: the old form stays until something really
    // changes.
    EXPECT_EQ(text("SELECT content FROM blocks WHERE id = 'blk_a'"), c.content);
    // Changing the other block rewrites this row in the writer's form too.
    m = save(note.id, R"({"expectedContentRevision":)" + std::to_string(revision) + R"(,"blocks":[)" + c.block + "," +
                          para("blk_b", "Mudou") + "]}");
    // Only the second save of each case raises the revision, so the next case takes its expected
    // revision from that result.
    revision = m.content_revision;
    const auto stored = db::load_note_blocks(conn, note.id);
    // blk_a means the same as before, yet the save that changed blk_b has also brought this row
    // into the writer's form.
    EXPECT_EQ(text("SELECT content FROM blocks WHERE id = 'blk_a'"), db::physical_block_content_serialize(stored[0].content));
    // Puts "Segunda" back without a save, so the next case can resend it as unchanged.
    sql("UPDATE blocks SET content = 'NORVO_BLOCK_CONTENT_V1:{\"t\":\"s\",\"c\":\"Segunda\"}' WHERE id = 'blk_b'");
  }
}

// A row that cannot be read fails every save of its note, whatever the
// payload holds, and nothing is written.
TEST_F(NotesSave, ADamagedRowFailsTheSave) {
  // The JSON breaks off after "c":, so the prefix promises a form that cannot be parsed.
  sql(R"(UPDATE blocks SET content = 'NORVO_BLOCK_CONTENT_V1:{"t":"s","c":' WHERE id = 'blk_b')");
  const auto before = outbox_count();
  // The payloads change only the title, resend equal blocks, and drop the damaged block. Even the
  // last one fails, because the stored rows are read before they are replaced.
  for (const std::string& rest : {std::string(R"("title":"Nova")"),
                                 R"("blocks":[)" + para("blk_a", "Primeira") + "," + para("blk_b", "Segunda") + "]",
                                 R"("blocks":[)" + para("blk_a", "Outra") + "]"}) {
    auto e = error_of([&] { save(note.id, R"({"expectedContentRevision":1,)" + rest + "}"); });
    EXPECT_EQ(e.code, CommandErrorCode::StorageError) << rest;
  }
  EXPECT_EQ(text("SELECT title FROM notes"), "Taverna");
  // Both rows are still there, including blk_b, which the last payload would have removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM blocks"), 2);
  EXPECT_EQ(outbox_count(), before);
}

TEST_F(NotesSave, StaleRevisionIsAConflictBeforeAnyContentCheck) {
  auto e = error_of([&] {
    // The payload also repeats a block id and gives a number property the value "x". The conflict
    // is what gets reported, so the revision is compared before either of them is looked at.
    save(note.id, R"({"expectedContentRevision":2,"blocks":[)" + para("blk_x", "a") + "," + para("blk_x", "b") +
                      R"(],"properties":[{"key":"a","type":"number","value":"x"}]})");
  });
  EXPECT_EQ(e.code, CommandErrorCode::Conflict);
  EXPECT_EQ(e.message, kConflict);
  // The id is well formed but belongs to no note, so this is the answer for a missing note and not
  // a conflict.
  auto missing = error_of([&] { save(new_uuid_v4().to_string(), R"({"expectedContentRevision":1})"); });
  EXPECT_EQ(missing.message, "Nota não encontrada.");
}

// The note's own outbox record is the save's last write: failing it comes
// after the version, the blocks, the new tag and its record, the property
// and the note row were written, and only the rollback takes them back.
TEST_F(NotesSave, AFailureAtTheLastWriteRollsEverythingBack) {
  // Compares the whole database and not just the note, so a leftover in another table would show
  // as well.
  const std::string before = testing::database_snapshot(conn);
  {
    // Insert number 1 into sync_outbox is the record for the new tag "nova" and number 2 is the
    // note's own, the one made to fail. The inner scope lifts the failure before the database is
    // read again.
    testing::FailingWrite fail(conn, "sync_outbox", testing::FailingWrite::Insert, 2);
    auto e = error_of([&] {
      save(note.id, R"({"expectedContentRevision":1,"title":"Nova","tags":["nova"],"blocks":[)" + para("blk_c", "c") +
                        R"(],"properties":[{"key":"d","type":"date","value":"2026-02-28"}]})");
    });
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  }
  EXPECT_EQ(testing::snapshot_difference(before, testing::database_snapshot(conn)), "");
  const auto m = db::get_note_metadata(conn, space, note.id);
  EXPECT_EQ(m.title, "Taverna");
  EXPECT_EQ(m.content_revision, 1);
  EXPECT_EQ(db::load_note_blocks(conn, note.id).size(), 2u);
}

TEST_F(NotesSave, TagsAreDedupedByNormalizedNameAndNewOnesAreAnnouncedFirst) {
  const auto before = outbox_count();
  // The first two names are one tag: runs of blanks become a single blank and case is ignored. The
  // first spelling given is the one kept.
  const auto m = save(note.id, R"({"expectedContentRevision":1,"tags":["Dragões  Antigos","dragões antigos","ΟΔΟΣ"]})");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"Dragões Antigos", "ΟΔΟΣ"}));
  // The normalized names are lower case, with the Greek word ending in its final sigma.
  EXPECT_EQ(text("SELECT group_concat(normalized_name, '|') FROM (SELECT normalized_name FROM tags ORDER BY name)"),
            "dragões antigos|οδος");
  // Two new tags and the note make three records.
  EXPECT_EQ(outbox_count(), before + 3);
  // Read newest first, so the NOTE line on top was written last: each tag is announced before the
  // note that names it.
  EXPECT_EQ(text("SELECT group_concat(entity_type || ':' || payload_json, '\n') FROM "
                 "(SELECT * FROM sync_outbox ORDER BY local_sequence DESC LIMIT 3)"),
            "NOTE:{\"tags\":[\"Dragões Antigos\",\"ΟΔΟΣ\"]}\nTAG:{\"color\":null,\"name\":\"ΟΔΟΣ\"}\n"
            "TAG:{\"color\":null,\"name\":\"Dragões Antigos\"}");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE sync_revision = 1 AND color IS NULL"), 2);

  // A second note reuses the tags; removing every tag keeps the tags.
  save(note.id, R"({"expectedContentRevision":2,"tags":[]})");
  EXPECT_EQ(last_payload(), R"({"tags":[]})");
  // Only the links between note and tags are removed; the tags themselves stay for other notes.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_tags"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 2);
}

TEST_F(NotesSave, BlocksOfAnotherNoteGetIdsDerivedFromThisNote) {
  const auto other = create(R"({"blocks":[)" + para("blk_shared", "colado") + "]}");
  // A block id can belong to only one note. When the given id is taken by another, the new one is
  // "blk_" plus the first 32 hex digits of the hash over the note id, a colon and the given id.
  const std::string expected = "blk_" + db::sha256_hex(note.id + ":blk_shared").substr(0, 32);
  const std::string payload =
      R"({"expectedContentRevision":1,"blocks":[)" + para("blk_a", "Primeira") + "," + para("blk_shared", "colado") + "]}";
  auto m = save(note.id, payload);
  auto blocks = db::load_note_blocks(conn, note.id);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].id, expected);
  // The note that had the id first keeps it.
  EXPECT_EQ(db::load_note_blocks(conn, other.id)[0].id, "blk_shared");
  // The queued record must name the block by its derived id, the one actually stored.
  EXPECT_NE(last_payload().find(expected), std::string::npos);

  // The same paste again maps to the same id, so nothing changes.
  const auto again = save(note.id, R"({"expectedContentRevision":2,"blocks":[)" + para("blk_a", "Primeira") + "," +
                                       para("blk_shared", "colado") + "]}");
  // The payload still says blk_shared, but it maps to the block already stored here, so the
  // revision stays at 2.
  EXPECT_EQ(again.content_revision, 2);
  EXPECT_EQ(db::load_note_blocks(conn, note.id)[1].id, expected);

  // When the derived id is taken by yet another note, the counter moves on.
  const auto third = create(R"({"blocks":[)" + para("blk_x", "x") + "]}");
  const std::string taken = "blk_" + db::sha256_hex(third.id + ":blk_shared").substr(0, 32);
  // Gives a block of the first note the very id that the third note would derive, which forces a
  // second attempt.
  sql("UPDATE blocks SET id = '" + taken + "' WHERE id = 'blk_a'");
  std::string input = third.id + ":blk_shared";
  // The second attempt hashes the same text followed by the counter 1 as four bytes, highest
  // first. The length is passed explicitly because the leading zero bytes would otherwise end the
  // string.
  input.append("\0\0\0\1", 4);
  save(third.id, R"({"expectedContentRevision":1,"blocks":[)" + para("blk_shared", "y") + "]}");
  EXPECT_EQ(db::load_note_blocks(conn, third.id)[0].id, "blk_" + db::sha256_hex(input).substr(0, 32));
}

TEST_F(NotesSave, NumbersInBlockPropertiesKeepTheirKind) {
  // Turns blk_a into a heading with the whole number 1 and brings the note to revision 2. The next
  // save sends 1.0, which equals 1 as a number but is stored as another kind, so it counts as a
  // change and gives revision 3.
  save(note.id, R"({"expectedContentRevision":1,"blocks":[{"id":"blk_a","type":"heading","properties":{"level":1}}]})");
  const auto m = save(note.id,
                      R"({"expectedContentRevision":2,"blocks":[{"id":"blk_a","type":"heading","properties":{"level":1.0}}]})");
  EXPECT_EQ(m.content_revision, 3);
}

TEST_F(NotesSave, ANoteOfAnotherMembersNotebookIsReadOnlyUnlessEditable) {
  // Changes the owner under an existing note, since creating one in another member's notebook is
  // refused.
  sql("UPDATE notebooks SET owner_id = '" + std::string(kOther) + "' WHERE id = '" + *note.notebook_id + "'");
  for (const char* vis : {"PRIVATE", "VISIBLE"}) {
    sql("UPDATE notes SET visibility = '" + std::string(vis) + "'");
    auto e = error_of([&] { save(note.id, R"({"expectedContentRevision":1,"title":"x"})"); });
    EXPECT_EQ(e.message, "Esta nota está só para ler: o dono do caderno não liberou a edição.") << vis;
    // Losing the right to edit does not hide the note: it is still listed, with both rights false,
    // and its document still opens with its two blocks.
    const auto listed = db::list_notes(conn, space, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].can_edit);
    EXPECT_FALSE(listed[0].can_change_visibility);
    EXPECT_EQ(db::load_note_document(conn, space, note.id).blocks.size(), 2u);
  }
  sql("UPDATE notes SET visibility = 'EDITABLE'");
  // EDITABLE is enough for a member who does not own the notebook. This save raises the revision
  // to 2, which the last one expects.
  EXPECT_EQ(save(note.id, R"({"expectedContentRevision":1,"title":"x"})").title, "x");
  // An owner id that differs only in case is another member.
  std::string upper = user;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The note goes back to PRIVATE because EDITABLE would let the save through whoever the owner
  // is.
  sql("UPDATE notebooks SET owner_id = '" + upper + "'; UPDATE notes SET visibility = 'PRIVATE'");
  EXPECT_EQ(error_of([&] { save(note.id, R"({"expectedContentRevision":2,"title":"y"})"); }).code,
            CommandErrorCode::WorkspaceAccessDenied);
}

using NotesRead = NoteDb;

TEST_F(NotesRead, ListOrdersNewestFirstAndFilters) {
  const std::string nb = add_notebook(user);
  const auto a = create(R"({"title":"A","notebookId":")" + nb + R"("})");
  // The one-second steps give each note its own creation time, which decides the order once
  // updated_at is made equal below.
  advance_seconds(1);
  const auto b = create(R"({"title":"B"})");
  advance_seconds(1);
  const auto c = create(R"({"title":"C","notebookId":")" + nb + R"("})");
  // Equal updated_at falls back to the newer creation, then the smaller id.
  sql("UPDATE notes SET updated_at = '2026-03-02T00:00:00.000Z'");
  sql("UPDATE notes SET is_favorite = 1 WHERE id = '" + b.id + "'");
  sql("UPDATE notes SET is_trashed = 1, trashed_at = '2026-03-03T00:00:00.000Z' WHERE id = '" + c.id + "'");
  // Collects titles, which are easier to compare than the generated ids.
  auto ids = [](const std::vector<db::NoteMetadataDto>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.title);
    return out;
  };
  using V = std::vector<std::string>;
  // Without a trash filter the list leaves out trashed notes, so C is missing. B comes before A
  // because it was created later.
  EXPECT_EQ(ids(db::list_notes(conn, space, std::nullopt, std::nullopt, std::nullopt)), (V{"B", "A"}));
  // A false favorite filter means "only those that are not favorites", unlike no value, which lets
  // both through.
  EXPECT_EQ(ids(db::list_notes(conn, space, std::nullopt, false, false)), (V{"A"}));
  EXPECT_EQ(ids(db::list_notes(conn, space, std::nullopt, true, std::nullopt)), (V{"B"}));
  EXPECT_EQ(ids(db::list_notes(conn, space, nb, std::nullopt, true)), (V{"C"}));
  // An unknown notebook id gives an empty list and not an error.
  EXPECT_EQ(ids(db::list_notes(conn, space, new_uuid_v4().to_string(), std::nullopt, std::nullopt)), V{});
  // Reading a single note by id still works while it is in the trash.
  const auto trashed = db::get_note_metadata(conn, space, c.id);
  EXPECT_TRUE(trashed.is_trashed);
  EXPECT_EQ(trashed.trashed_at, "2026-03-03T00:00:00.000Z");
  // A viewer may list notes although it may not create them.
  set_member(space, user, "VIEWER");
  EXPECT_EQ(db::list_notes(conn, space, std::nullopt, std::nullopt, std::nullopt).size(), 2u);
}

// Each listed record is the note's own record, tags and rights included,
// and the command's text is the list written record by record.
TEST_F(NotesRead, ListedRecordsAreTheNotesOwnRecords) {
  const std::string nb = add_notebook(user);
  const auto a = create(R"({"title":"A","notebookId":")" + nb + R"("})");
  advance_seconds(1);
  const auto b = create(R"({"title":"B"})");
  advance_seconds(1);
  const auto c = create(R"({"title":"C","notebookId":")" + nb + R"("})");
  sql("UPDATE notes SET is_favorite = 1 WHERE id = '" + b.id + "'");
  sql("UPDATE notes SET is_trashed = 1, trashed_at = '2026-03-03T00:00:00.000Z' WHERE id = '" + c.id + "'");
  save(a.id, R"({"expectedContentRevision":1,"tags":["Zebra","alfa","Mapa"]})");
  save(c.id, R"({"expectedContentRevision":1,"tags":["Mapa"]})");
  add_user(kOther);
  set_member(space, kOther, "EDITOR");
  const auto others = create(R"({"title":"D"})");
  // Note D was created PRIVATE in the user's default notebook and is then moved to another
  // member's, so it is listed without the right to edit it.
  sql("UPDATE notes SET notebook_id = '" + add_notebook(std::string(kOther)) + "' WHERE id = '" + others.id + "'");
  using Filter = std::tuple<std::optional<std::string>, std::optional<bool>, std::optional<bool>>;
  // The filters cover all live notes, one notebook's trash, live notes that are not favorites, one
  // notebook alone, and favorites alone.
  for (const auto& [notebook, favorite, trashed] :
       {Filter{std::nullopt, std::nullopt, std::nullopt}, Filter{nb, false, true}, Filter{std::nullopt, false, false},
        Filter{nb, std::nullopt, std::nullopt}, Filter{std::nullopt, true, std::nullopt}}) {
    const auto list = db::list_notes(conn, space, notebook, favorite, trashed);
    std::string text = "[";
    for (const auto& m : list) {
      // Compares the written text, so the order and presence of members must agree too, not only
      // the values.
      EXPECT_EQ(m.to_json_text(), db::get_note_metadata(conn, space, m.id).to_json_text());
      text += (text.size() > 1 ? "," : "") + m.to_json_text();
    }
    EXPECT_EQ(db::list_notes_json(conn, space, notebook, favorite, trashed), text + "]");
    // The head is the top of that same list, tags included, with the whole count.
    for (const std::int64_t limit : {0, 1, 2, 100}) {
      // Builds the expected head from the full list. With limit 0 the notes are empty but the
      // total is still the full count, and with 100 the loop stops at the end of the list.
      std::string top = R"({"notes":[)";
      for (std::size_t i = 0; i < list.size() && i < static_cast<std::size_t>(limit); ++i)
        top += (i ? "," : "") + list[i].to_json_text();
      EXPECT_EQ(db::list_notes_head_json(conn, space, notebook, favorite, trashed, limit),
                top + R"(],"total":)" + std::to_string(list.size()) + "}")
          << limit;
    }
  }
  EXPECT_EQ(error_of([&] { db::list_notes_head_json(conn, space, std::nullopt, std::nullopt, std::nullopt, -1); }).code,
            CommandErrorCode::ValidationError);
  // The two notes left are D and A. A's save and D's creation fall on the same second, so the
  // later creation puts D first.
  const auto live = db::list_notes(conn, space, std::nullopt, false, false);
  ASSERT_EQ(live.size(), 2u);
  // Tags are sorted with upper case before lower case, so "alfa" comes after "Zebra" although it
  // was given in between.
  EXPECT_EQ(live[1].tags, (std::vector<std::string>{"Mapa", "Zebra", "alfa"}));
  EXPECT_FALSE(live[0].can_edit);
  EXPECT_FALSE(live[0].can_change_visibility);
}

// The head narrows as the screen narrows the whole list: under a tag (its
// exact name) and, in the trash, without the notes that went there with
// their notebook; its rows and total are then the top of what the screen
// would show from the whole list.
TEST_F(NotesRead, HeadNarrowsAsTheScreenDoes) {
  const std::string nb = add_notebook(user);
  const std::string gone_nb = add_notebook(user, 1);  // trashed at 2026-01-02T00:00:00.000Z
  const std::string with_notebook = "2026-01-02T00:00:00.000Z";
  // Creates the note in `nb` and changes the notebook by SQL afterwards, because creating one in a
  // trashed notebook is refused. The clock step gives each note its own time, so later titles are
  // listed first.
  auto note = [&](const char* title, const std::string& notebook, const char* tags) {
    const auto n = create(std::string(R"({"title":")") + title + R"(","notebookId":")" + nb + R"("})");
    save(n.id, std::string(R"({"expectedContentRevision":1,"tags":)") + tags + "}");
    sql("UPDATE notes SET notebook_id = '" + notebook + "' WHERE id = '" + n.id + "'");
    advance_seconds(1);
    return n.id;
  };
  note("A", nb, R"(["Mapa","Zebra"])");
  note("B", nb, R"(["Zebra"])");
  const auto c = note("C", nb, R"(["Mapa"])");
  const auto e = note("E", gone_nb, R"(["Mapa"])");
  const auto f = note("F", gone_nb, R"([])");
  const auto g = note("G", gone_nb, R"(["Mapa"])");
  auto trash = [&](const std::string& id, const std::string& at) {
    sql("UPDATE notes SET is_trashed = 1, trashed_at = '" + at + "' WHERE id = '" + id + "'");
  };
  trash(c, "2026-03-03T00:00:00.000Z");
  trash(e, with_notebook);
  trash(f, with_notebook);
  trash(g, "2026-01-01T00:00:00.000Z");  // trashed alone, before its notebook

  // `hide` asks for the trash without the notes that went there with their notebook; `titles` is
  // the expected result in order.
  struct Case {
    std::optional<std::string> notebook;
    std::optional<bool> favorite, trashed;
    std::optional<std::string> tag;
    bool hide;
    std::vector<std::string> titles;
  };
  // E and F share their notebook's trash time, so hiding removes them and leaves G and C. G lies
  // in the same notebook but was trashed at another time, so it stays. "mapa" finds nothing
  // because the tag must match exactly, unlike when a save looks up a tag.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, true, std::nullopt, true, {"G", "C"}},
      {std::nullopt, std::nullopt, true, std::nullopt, false, {"G", "F", "E", "C"}},
      {std::nullopt, std::nullopt, true, "Mapa", true, {"G", "C"}},
      {std::nullopt, std::nullopt, false, "Zebra", false, {"B", "A"}},
      {nb, false, false, "Mapa", false, {"A"}},
      {std::nullopt, std::nullopt, false, "mapa", false, {}},
      {std::nullopt, std::nullopt, false, "Nenhuma", false, {}},
  };
  for (const auto& k : cases) {
    // What the screen shows from the whole list.
    std::vector<db::NoteMetadataDto> shown;
    for (auto& m : db::list_notes(conn, space, k.notebook, k.favorite, k.trashed)) {
      if (k.tag && std::find(m.tags.begin(), m.tags.end(), *k.tag) == m.tags.end()) continue;
      // Both the notebook and the time must match: C fails on the notebook and G on the time.
      if (k.hide && m.notebook_id == gone_nb && m.trashed_at == with_notebook) continue;
      shown.push_back(std::move(m));
    }
    std::vector<std::string> titles;
    for (const auto& m : shown) titles.push_back(m.title);
    // Checks the reference list against fixed titles first, so that a mistake in the filter above
    // cannot pass unnoticed in the comparison with the head.
    EXPECT_EQ(titles, k.titles) << k.tag.value_or("-") << k.hide;
    for (const std::int64_t limit : {0, 1, 100}) {
      std::string top = R"({"notes":[)";
      for (std::size_t i = 0; i < shown.size() && i < static_cast<std::size_t>(limit); ++i)
        top += (i ? "," : "") + shown[i].to_json_text();
      // The total counts the notes left after the tag and the hiding, not the whole list and not
      // just the rows returned.
      EXPECT_EQ(db::list_notes_head_json(conn, space, k.notebook, k.favorite, k.trashed, limit, k.tag, k.hide),
                top + R"(],"total":)" + std::to_string(shown.size()) + "}")
          << k.tag.value_or("-") << k.hide << limit;
    }
  }
}

TEST_F(NotesRead, DocumentCarriesBlocksPropertiesTagsAndBacklinks) {
  const auto target = create(R"({"title":"Alvo"})");
  // The property value keeps its outer blanks, unlike the title of a new note. The tags are given
  // out of order so that their sorting shows.
  save(target.id, R"({"expectedContentRevision":1,"properties":[{"key":"Local","type":"text","value":" Vale "}],)"
                  R"("tags":["zeta","Zulu","alfa"]})");
  const auto linker = create(R"({"title":"bruxa"})");
  const auto gone = create(R"({"title":"Apagada"})");
  // Writes the link row directly, so the anchor text can be chosen freely and the blocks need no
  // link in them.
  auto link = [&](const std::string& from, const char* anchor) {
    sql("INSERT INTO note_links (source_note_id, target_note_id, anchor_text, created_at) VALUES ('" + from + "', '" +
        target.id + "', '" + anchor + "', '2026-01-01T00:00:00.000Z')");
  };
  link(linker.id, "bola");
  link(linker.id, "Arco");
  link(linker.id, "");
  link(gone.id, "x");
  // Trashing the source takes its link out of the backlinks, which leaves three of the four.
  sql("UPDATE notes SET is_trashed = 1, trashed_at = '2026-03-03T00:00:00.000Z' WHERE id = '" + gone.id + "'");

  const auto doc = db::load_note_document(conn, space, target.id);
  EXPECT_EQ(doc.metadata.tags, (std::vector<std::string>{"Zulu", "alfa", "zeta"}));
  ASSERT_EQ(doc.properties.size(), 1u);
  EXPECT_EQ(doc.properties[0].value, " Vale ");
  ASSERT_EQ(doc.backlinks.size(), 3u);
  // An empty anchor is returned as no value and sorts before the named ones, although it was
  // inserted third.
  EXPECT_FALSE(doc.backlinks[0].anchor_text);
  EXPECT_EQ(doc.backlinks[1].anchor_text, "Arco");
  EXPECT_EQ(doc.backlinks[2].anchor_text, "bola");
  const std::string written = json::write(doc.to_json());
  // Searches the written text, so it fixes the names and order of the members as well as the
  // values.
  EXPECT_NE(written.find(R"({"sourceNoteId":")" + linker.id + R"(","sourceNoteTitle":"bruxa","targetNoteId":")" +
                         target.id + R"(","updatedAt":")"),
            std::string::npos);
  EXPECT_NE(written.find(R"("snippet":"","createdAt")"), std::string::npos);
  // The note's own members sit at the top level of the document, directly followed by the blocks.
  EXPECT_NE(written.find(R"("canChangeVisibility":true,"blocks":[)"), std::string::npos);
}

TEST_F(NotesRead, ANoteIsOnlyFoundInItsOwnSpace) {
  const auto m = create();
  const std::string elsewhere = new_uuid_v4().to_string();
  sql("INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) VALUES ('" + elsewhere +
      "', 'Outro', 'outro', '" + user + "', 1, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
  // With full membership in the second space the access check passes, so the refusal comes from
  // looking for the note there.
  set_member(elsewhere, user, "ADMIN");
  auto e = error_of([&] { db::load_note_document(conn, elsewhere, m.id); });
  EXPECT_EQ(e.code, CommandErrorCode::ResourceNotFound);
  EXPECT_EQ(e.message, "Nota não encontrada.");
  // This space id is unknown, so access is refused before the note is looked for, although the
  // note exists elsewhere.
  auto stranger = error_of([&] { db::load_note_document(conn, new_uuid_v4().to_string(), m.id); });
  EXPECT_EQ(stranger.message, "Acesso negado: usuário não possui acesso ao workspace.");
}

}  // namespace
}  // namespace norvo::test
