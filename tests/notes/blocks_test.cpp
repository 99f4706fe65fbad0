/*
 * Exercises the storage of a note's blocks as rows: a write replaces the whole list of a note, and
 * a load gives it back in position order. A write checks the blocks in list order, then moves the
 * rows by way of a temporary range of positions; on failure the note stays as it was, even inside
 * a caller's transaction. The row tests each get a database with one space and two notes and
 * compare the rows with what was written. Turning payloads into block rows needs no database and
 * is tested apart.
 */
#include "notes/blocks.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/errors.h"
#include "core/validators.h"
#include "fixtures/block_fixture.h"
#include "fixtures/db_fixture.h"
#include "notes/rich_text.h"

namespace norvo::db {
namespace {

constexpr const char* kSpace = "ws1";
constexpr const char* kNote = "0f8fad5b-d9cb-469f-a165-70867728950e";
// A second note in the same space, used for blocks that belong elsewhere and as an empty note to
// compare a rewrite with.
constexpr const char* kOtherNote = "9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";

// The defaults give an empty paragraph, so a test names just what matters to it. props has to be
// valid JSON, but neither the id nor the formatting is checked here, which lets tests build blocks
// that the writer must refuse.
BlockNodeDto block(std::string id, BlockType type = BlockType::Paragraph, std::string_view props = "{}",
                   BlockContentDto content = {}) {
  return BlockNodeDto{std::move(id), type, json::parse(props), std::move(content)};
}

class BlockRows : public ::testing::Test {
 protected:
  void SetUp() override {
    tdb_.seed_space(kSpace);
    for (const char* id : {kNote, kOtherNote}) {
      tdb_.exec(std::string("INSERT INTO notes (id, workspace_id, title, created_at, updated_at) VALUES ('") + id +
                "', 'ws1', 'Nota', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
    }
  }

  void write(const std::vector<BlockNodeDto>& blocks, const char* note = kNote) {
    tdb_.state().with_conn([&](sqlite3* db) { write_note_blocks(db, kSpace, note, blocks); });
  }
  std::vector<BlockNodeDto> load(const char* note = kNote) {
    return tdb_.state().with_conn([&](sqlite3* db) { return load_note_blocks(db, note); });
  }
  // "id@position" of the note's rows in position order.
  std::string rows(const char* note = kNote) {
    // Positions are read raw, so a gap or a row left behind in the temporary range shows up here;
    // comparing loaded lists would miss it.
    std::string out;
    tdb_.state().with_conn([&](sqlite3* db) {
      Statement s(db, "SELECT id, position_order FROM blocks WHERE note_id = ?1 ORDER BY position_order");
      s.bind(1, note);
      while (s.step()) out += (out.empty() ? "" : " ") + s.text(0) + "@" + std::to_string(s.int64(1));
    });
    return out;
  }
  CommandError write_error(const std::vector<BlockNodeDto>& blocks) {
    try {
      write(blocks);
    } catch (const CommandError& e) {
      return e;
    }
    // A write that goes through yields a text that no expected message equals, so a missing
    // refusal fails the comparison instead of passing unnoticed.
    return validation_error("<no error>");
  }

  norvo::testing::TempDb tdb_;
};

TEST_F(BlockRows, EveryTypeAndMarkRoundTripsThroughTheRows) {
  const auto all = fixture::every_type_and_mark();
  write(all);
  EXPECT_EQ(load(), all);
  const auto fixture = fixture::fixture_blocks();
  // Written over the first list without clearing it, so the load must show no block of the earlier
  // write.
  write(fixture);
  EXPECT_EQ(load(), fixture);
  EXPECT_EQ(tdb_.text("SELECT properties_json FROM blocks WHERE id = 'blk_p1'"),
            R"({"align":"center","lineHeight":1.15})");
  // Even empty content is stored in the tagged form: the prefix, then an object with t as the
  // kind, here s for a string, and c as the content.
  EXPECT_EQ(tdb_.text("SELECT content FROM blocks WHERE id = 'blk_img'"),
            std::string(kBlockContentPrefix) + R"({"t":"s","c":""})");
}

TEST_F(BlockRows, OlderRowsReadBack) {
  // None of these rows has the content prefix. Plain text is taken as it stands, a valid item list
  // is read as a list in spite of the blanks around it, and [nota], which starts like a list but
  // is not valid JSON, stays text.
  tdb_.exec(std::string("INSERT INTO blocks (id, note_id, type, content, properties_json, position_order) VALUES "
                        "('blk_a', '") + kNote + "', 'paragraph', 'texto de antes', '{}', 0),"
                        "('blk_b', '" + kNote + "', 'heading', ' [{\"type\":\"text\",\"text\":\"t\"}] ', '{\"level\":1}', 1),"
                        "('blk_c', '" + kNote + "', 'callout', '[nota]', '{}', 2)");
  const auto blocks = load();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].content, BlockContentDto(std::string("texto de antes")));
  EXPECT_EQ(blocks[1].content, BlockContentDto(InlineList{InlineText{"t", std::nullopt}}));
  EXPECT_EQ(blocks[1].properties, json::parse(R"({"level":1})"));
  EXPECT_EQ(blocks[2].content, BlockContentDto(std::string("[nota]")));
}

TEST_F(BlockRows, RewriteGoesThroughTheTemporaryRange) {
  std::vector<BlockNodeDto> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(block("blk_" + std::to_string(i)));
  write(ten);
  EXPECT_EQ(rows(), "blk_0@0 blk_1@1 blk_2@2 blk_3@3 blk_4@4 blk_5@5 blk_6@6 blk_7@7 blk_8@8 blk_9@9");

  // Three blocks replace ten: eight rows go, blk_7 moves from 7 to 0 and changes type, blk_new
  // takes 1 and blk_2 stays at 2.
  write({block("blk_7", BlockType::Heading), block("blk_new"), block("blk_2")});
  EXPECT_EQ(rows(), "blk_7@0 blk_new@1 blk_2@2");
  EXPECT_EQ(load()[0].type, BlockType::Heading);

  // blk_2 is to take position 0, where blk_7 still sits. Moving rows straight to their targets in
  // list order would put two blocks on one position for a moment.
  write({block("blk_2"), block("blk_7")});
  EXPECT_EQ(rows(), "blk_2@0 blk_7@1");

  // An empty list clears the note, and a second one finds no rows and must still succeed.
  write({});
  EXPECT_EQ(rows(), "");
  write({});
  EXPECT_EQ(rows(), "");
}

TEST_F(BlockRows, FormattingRefusals) {
  const std::string kLayout = "alinhamento, espaçamento e recuo só valem para parágrafos e títulos";
  // Builds content of one text item with one mark. The reader takes the attrs as a free object, so
  // a bad colour or size gets past it and is met by the checks of the writer.
  auto run = [](std::string_view mark_json) {
    json::Value item = {{"type", "text"}, {"text", "x"}, {"marks", json::Value::array({json::parse(mark_json)})}};
    return BlockContentDto(read_inline_list(json::Value::array({item})));
  };
  // A fragment without braces; each image case adds its own and further keys, so the reference is
  // valid and the refusal concerns the added key.
  const std::string img = R"("file":"0f8fad5b-d9cb-469f-a165-70867728950e.png")";
  struct Case {
    BlockNodeDto b;
    std::string reason;  // empty: accepted
  };
  // Ranges are tried close to their edges: font sizes 8 and 72 pass and 7 fails; indentLevel 8
  // passes, 0 and 9 fail; image width 100 passes, 9 fails. The kind of value counts too: size
  // 12.0, width 50.0 and the string 12 are refused although they lie in range. A colour needs the
  // # and six hex digits, with letters in lower case. lineHeight allows for rounding:
  // 1.150000000001 passes, 1.25 does not. Attributes on bold are not looked at.
  const Case cases[] = {
      {block("blk_c1", BlockType::Paragraph, "{}", run(R"({"type":"text_color","attrs":{"color":"#A0B1C2"}})")),
       "a cor precisa estar no formato #rrggbb"},
      {block("blk_c2", BlockType::Paragraph, "{}", run(R"({"type":"highlight","attrs":{"color":"#a0b1c2"}})")), ""},
      {block("blk_c3", BlockType::Paragraph, "{}", run(R"({"type":"highlight","attrs":{"color":"a0b1c2"}})")),
       "a cor precisa estar no formato #rrggbb"},
      {block("blk_c4", BlockType::Paragraph, "{}", run(R"({"type":"text_color","attrs":{"color":"#a0b1c2d"}})")),
       "a cor precisa estar no formato #rrggbb"},
      {block("blk_c5", BlockType::Paragraph, "{}", run(R"({"type":"text_color"})")),
       "a cor precisa estar no formato #rrggbb"},
      {block("blk_f1", BlockType::Paragraph, "{}", run(R"({"type":"font","attrs":{"family":"comic-sans"}})")),
       "fonte fora da lista"},
      {block("blk_f2", BlockType::Paragraph, "{}", run(R"({"type":"font","attrs":{"family":"ink-free"}})")), ""},
      {block("blk_s1", BlockType::Paragraph, "{}", run(R"({"type":"font_size","attrs":{"size":12.0}})")),
       "tamanho de texto fora de 8 a 72"},
      {block("blk_s2", BlockType::Paragraph, "{}", run(R"({"type":"font_size","attrs":{"size":7}})")),
       "tamanho de texto fora de 8 a 72"},
      {block("blk_s3", BlockType::Paragraph, "{}", run(R"({"type":"font_size","attrs":{"size":8}})")), ""},
      {block("blk_s4", BlockType::Paragraph, "{}", run(R"({"type":"font_size","attrs":{"size":72}})")), ""},
      {block("blk_s5", BlockType::Paragraph, "{}", run(R"({"type":"font_size","attrs":{"size":"12"}})")),
       "tamanho de texto fora de 8 a 72"},
      {block("blk_b1", BlockType::Paragraph, "{}", run(R"({"type":"bold","attrs":{"anything":[1]}})")), ""},
      {block("blk_i1", BlockType::Image, "{}"), "imagem sem referência válida"},
      {block("blk_i2", BlockType::Image, R"({"file":"0f8fad5b-d9cb-469f-a165-70867728950e.bmp"})"),
       "imagem sem referência válida"},
      {block("blk_i3", BlockType::Image, "{" + img + R"(,"width":100,"alt":"ok"})"), ""},
      {block("blk_i4", BlockType::Image, "{" + img + R"(,"width":9})"), "largura da imagem fora de 10 a 100%"},
      {block("blk_i5", BlockType::Image, "{" + img + R"(,"width":50.0})"), "largura da imagem fora de 10 a 100%"},
      {block("blk_i6", BlockType::Image, "{" + img + R"(,"alt":7})"), "descrição da imagem longa demais"},
      {block("blk_i7", BlockType::Image, "{" + img + R"(,"alt":")" + std::string(501, 'a') + "\"}"),
       "descrição da imagem longa demais"},
      {block("blk_i8", BlockType::Image, "{" + img + R"(,"zoom":2,"caption":"c"})"),
       "propriedade 'caption' não vale para imagem"},
      {block("blk_i9", BlockType::Image, "{" + img + R"(,"align":"left"})"), "propriedade 'align' não vale para imagem"},
      {block("blk_l1", BlockType::BulletListItem, R"({"indentLevel":2})"), kLayout},
      {block("blk_l2", BlockType::Paragraph, R"({"indentLevel":0})"), "indentLevel"},
      {block("blk_l3", BlockType::Heading, R"({"indentLevel":9})"), "indentLevel"},
      {block("blk_l4", BlockType::Paragraph, R"({"indentLevel":8,"align":"justify","lineHeight":2})"), ""},
      {block("blk_l5", BlockType::Paragraph, R"({"lineHeight":1.150000000001})"), ""},
      {block("blk_l6", BlockType::Paragraph, R"({"lineHeight":1.25})"), "lineHeight"},
      {block("blk_l7", BlockType::Heading, R"({"align":"middle"})"), "align"},
      {block("blk_l8", BlockType::Paragraph, R"({"align":"middle","lineHeight":3})"), "align"},
  };
  // With several faults, one reason is given: align before lineHeight in blk_l8, and caption
  // before zoom in blk_i8 although zoom is written first, as properties keep their keys sorted.
  for (const auto& c : cases) {
    // Accepted blocks stay in the note until the next accepted write replaces them, so the rows to
    // compare with are read anew on each turn.
    const auto before = rows();
    if (c.reason.empty()) {
      EXPECT_NO_THROW(write({c.b})) << c.b.id;
      continue;
    }
    const auto e = write_error({c.b});
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message, "Formatação inválida no bloco '" + c.b.id + "': " + c.reason + ".") << c.b.id;
    EXPECT_EQ(rows(), before) << c.b.id;
  }
}

TEST_F(BlockRows, ChecksRunInListOrderBeforeAnythingIsWritten) {
  // This row must outlive the refusals below; finding it alone at the end shows that the checks
  // ran before the first change.
  write({block("blk_keep")});
  // Size 1 is well formed for the reader and out of range for the writer, so the fault appears at
  // write time.
  const auto bad_size = BlockContentDto(read_inline_list(
      json::parse(R"([{"type":"text","text":"x","marks":[{"type":"font_size","attrs":{"size":1}}]}])")));
  struct Case {
    std::vector<BlockNodeDto> blocks;
    std::string message;
  };
  // The order of checks decides the message. In the second case the first block's formatting is
  // reported, not the duplicate that comes after it. In the third, the second block is both a
  // duplicate and badly formatted, and the formatting is reported, so within one block it is
  // checked before duplicates.
  const Case cases[] = {
      {{block("blk_a"), block("blk_a")}, "ID de bloco duplicado 'blk_a' no payload."},
      {{block("blk_a", BlockType::Divider, R"({"align":"left"})"), block("blk_a")},
       "Formatação inválida no bloco 'blk_a': alinhamento, espaçamento e recuo só valem para parágrafos e títulos."},
      {{block("blk_a"), block("blk_a", BlockType::Paragraph, "{}", bad_size)},
       "Formatação inválida no bloco 'blk_a': tamanho de texto fora de 8 a 72."},
      {{block("blk_ok"), block("bad id")}, "Block ID 'bad id' inválido: deve iniciar com prefixo 'blk_'."},
  };
  for (const auto& c : cases) EXPECT_EQ(write_error(c.blocks).message, c.message);

  write({block("blk_theirs")}, kOtherNote);
  // A block id belongs to one note. blk_mine comes first and is valid, yet it is not written
  // either, as the rows of the note show.
  EXPECT_EQ(write_error({block("blk_mine"), block("blk_theirs")}).message,
            "Bloco 'blk_theirs' já pertence a outra nota.");
  EXPECT_EQ(rows(), "blk_keep@0");

  try {
    // The block lies in ws1, so naming ws2 is refused even though note and block id match.
    tdb_.state().with_conn([&](sqlite3* db) { write_note_blocks(db, "ws2", kNote, {block("blk_keep")}); });
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "Bloco 'blk_keep' pertence a outro workspace.");
  }
}

// A statement refused halfway through the rewrite (here by a trigger on the
// last insert) must not leave the shifted, half-updated rows behind.
// A rewrite over existing rows must leave exactly the rows that a first write
// of the same list into an empty note leaves, whatever mix of kept, changed,
// moved, new and dropped blocks it meets.
TEST_F(BlockRows, RewriteEndsWithTheRowsOfAFreshWrite) {
  // Gives the stored text of each column, not the loaded blocks, so a difference in how content or
  // properties are written down counts as well.
  const auto raw = [&](const char* note) {
    std::string out;
    tdb_.state().with_conn([&](sqlite3* db) {
      Statement s(db, "SELECT id, type, content, properties_json, position_order FROM blocks "
                      "WHERE note_id = ?1 ORDER BY position_order");
      s.bind(1, note);
      while (s.step()) {
        out += s.text(0) + "|" + s.text(1) + "|" + s.text(2) + "|" + s.text(3) + "|" + std::to_string(s.int64(4)) +
               "\n";
      }
    });
    return out;
  };
  const auto text = [](const char* t) { return BlockContentDto(std::string(t)); };
  const std::vector<BlockNodeDto> start{block("blk_a", BlockType::Paragraph, "{}", text("a")),
                                        block("blk_b", BlockType::Paragraph, "{}", text("b")),
                                        block("blk_c", BlockType::Paragraph, "{}", text("c")),
                                        block("blk_d", BlockType::Paragraph, "{}", text("d"))};
  // Each list is written over start, so together they cover rows that stay, change in place, move,
  // appear and go.
  const std::vector<std::vector<BlockNodeDto>> nexts{
      // unchanged
      start,
      // one content, one type and one property change in place
      {block("blk_a", BlockType::Paragraph, "{}", text("a2")), block("blk_b", BlockType::Heading, "{}", text("b")),
       block("blk_c", BlockType::Paragraph, R"({"align":"right"})", text("c")), start[3]},
      // swap of the ends, a kept middle, a new block, one dropped
      {start[3], start[1], block("blk_new", BlockType::Paragraph, "{}", text("n")), start[0]},
      // every block shifted one place down by a new first block
      {block("blk_new"), start[0], start[1], start[2], start[3]},
  };
  for (const auto& next : nexts) {
    // Puts the four starting blocks back, whatever the previous turn left.
    write(start);
    write(next);
    // The other note has to be empty, or its write would be a rewrite too and the comparison would
    // prove nothing.
    tdb_.exec(std::string("DELETE FROM blocks WHERE note_id = '") + kOtherNote + "'");
    auto fresh = next;
    // The same id cannot be used in two notes, so the copies get a suffix.
    for (auto& b : fresh) b.id += "_x";
    write(fresh, kOtherNote);
    std::string expected = raw(kOtherNote);
    // Takes the suffix out again: blk_a_x| becomes blk_a|, since two characters are erased and the
    // separator stays. The loop ends when no suffixed id is left.
    for (std::size_t at; (at = expected.find("_x|")) != std::string::npos;) expected.erase(at, 2);
    EXPECT_EQ(raw(kNote), expected);
    EXPECT_EQ(load(), next);
  }
}

TEST_F(BlockRows, FailureMidwayLeavesTheNoteAsItWas) {
  const std::vector<BlockNodeDto> original{block("blk_1"), block("blk_2"), block("blk_3")};
  write(original);
  // A TEMP trigger belongs to the connection that made it, so it takes effect because exec and
  // write work on the same one.
  tdb_.exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON blocks WHEN NEW.id = 'blk_boom' "
            "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  // Before the last block fails, the rewrite has a move, a change of type and a dropped blk_2 to
  // deal with, and all of that must be undone.
  const std::vector<BlockNodeDto> next{block("blk_3"), block("blk_1", BlockType::Heading), block("blk_boom")};

  EXPECT_EQ(write_error(next).code, CommandErrorCode::StorageError);
  EXPECT_EQ(rows(), "blk_1@0 blk_2@1 blk_3@2");
  EXPECT_EQ(load(), original);

  // Inside a caller's transaction the caller may still go on and commit.
  tdb_.exec("BEGIN IMMEDIATE");
  // The failure must undo the write's own changes and leave the outer transaction open. If half of
  // the rewrite stayed, the COMMIT would make it permanent; if the whole transaction were rolled
  // back, the COMMIT itself would fail.
  EXPECT_EQ(write_error(next).code, CommandErrorCode::StorageError);
  tdb_.exec("COMMIT");
  EXPECT_EQ(load(), original);
}

TEST_F(BlockRows, PositionOverflowIsRefused) {
  struct Case {
    const char* position;
    const char* message;
  };
  // The first position is the largest signed 64-bit integer, so no offset above it exists. The
  // second is 2^62: an offset beyond it still fits, but adding the position to that offset passes
  // 2^63 - 1, so the upper end of the range is refused.
  const Case cases[] = {
      {"9223372036854775807", "Overflow de ordenação ao calcular offset temporário de blocos."},
      {"4611686018427387904", "Overflow de ordenação no limite superior da faixa temporária de blocos."},
  };
  for (const auto& c : cases) {
    tdb_.exec(std::string("DELETE FROM blocks; INSERT INTO blocks (id, note_id, type, content, properties_json, "
                          "position_order) VALUES ('blk_far', '") + kNote + "', 'paragraph', '', '{}', " +
              c.position + ")");
    EXPECT_EQ(write_error({block("blk_far")}).message, c.message);
    // The row keeps its far position, so the overflow is noticed before a row is moved.
    EXPECT_EQ(rows(), std::string("blk_far@") + c.position);
  }
}

TEST_F(BlockRows, UnreadableRowsFailAsStorageErrors) {
  const std::string insert = "INSERT INTO blocks (id, note_id, type, content, properties_json, position_order) VALUES ";
  // One fault per row: an unknown type name, properties that are an array instead of an object,
  // and prefixed content whose JSON breaks off. Without the prefix, that last content would be
  // read as plain text.
  const std::string cases[] = {
      insert + "('blk_t', '" + kNote + "', 'imagem', '', '{}', 0)",
      insert + "('blk_p', '" + kNote + "', 'paragraph', '', '[]', 0)",
      insert + "('blk_e', '" + kNote + "', 'paragraph', '" + std::string(kBlockContentPrefix) + "{', '{}', 0)",
  };
  for (const auto& sql : cases) {
    // The check constraints are switched off so that the table takes the bad rows, and on again
    // for whatever follows.
    tdb_.exec("DELETE FROM blocks; PRAGMA ignore_check_constraints = ON;" + sql +
              "; PRAGMA ignore_check_constraints = OFF");
    try {
      load();
      ADD_FAILURE() << sql;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.code, CommandErrorCode::StorageError) << sql;
      // The caller gets a general message; which row or column could not be read does not appear
      // in it.
      EXPECT_EQ(e.message, "Falha interna ao acessar o armazenamento local.");
    }
  }
}

TEST(BlockPayload, KeepsItsIdOrGetsANewOne) {
  BlockPayloadDto p{"blk_given", BlockType::Callout, json::parse(R"({"emoji":"!"})"), BlockContentDto("t")};
  const auto kept = block_row_from_payload(p);
  EXPECT_EQ(kept.id, "blk_given");
  EXPECT_EQ(kept.properties, p.properties);
  EXPECT_EQ(kept.content, p.content);
  // Without an id in the payload, a valid one is made for each call, so converting the same
  // payload twice gives two different blocks.
  p.id.reset();
  const auto fresh = block_row_from_payload(p);
  EXPECT_NO_THROW(validate_block_id(fresh.id));
  EXPECT_NE(fresh.id, block_row_from_payload(p).id);
}

}  // namespace
}  // namespace norvo::db
