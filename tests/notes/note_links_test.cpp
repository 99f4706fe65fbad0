/*
 * Tests how links, plain text, snippets and a canonical JSON form are derived from the blocks of a
 * note. Links are first collected as candidates from markup and inline items, then stored by a
 * rebuild that filters them against the notes in the database. The rebuild tests therefore need
 * seeded spaces and notes, while the other tests work on blocks alone.
 */
#include "notes/note_links.h"

#include <gtest/gtest.h>

#include "fixtures/block_fixture.h"
#include "fixtures/db_fixture.h"

namespace norvo::db {
namespace {

// The source of the links. The three ids differ in their first four characters, which is all that
// link_rows prints of a target.
constexpr const char* kNote = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kMapa = "9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
constexpr const char* kElsewhere = "4c1b7f9e-2a3d-4e5f-9a8b-7c6d5e4f3a2b";

BlockNodeDto text_block(std::string id, std::string text) {
  return BlockNodeDto{std::move(id), BlockType::Paragraph, json::Value::object(), BlockContentDto(std::move(text))};
}

BlockNodeDto items_block(std::string id, std::string_view items_json) {
  return BlockNodeDto{std::move(id), BlockType::Paragraph, json::Value::object(),
                      BlockContentDto(read_inline_list(json::parse(items_json)))};
}

// Sorted by target and anchor, so the order of insertion does not show. The brackets make empty
// anchors and outer spaces visible.
std::string link_rows(norvo::testing::TempDb& tdb) {
  std::string out;
  tdb.state().with_conn([&](sqlite3* db) {
    Statement s(db, "SELECT target_note_id, anchor_text FROM note_links WHERE source_note_id = ?1 "
                    "ORDER BY target_note_id, anchor_text");
    s.bind(1, kNote);
    while (s.step()) out += "[" + s.text(0).substr(0, 4) + ":" + s.text(1) + "]";
  });
  return out;
}

TEST(NoteLinks, RebuildKeepsOneRowPerTargetAndAnchorInTheSameSpace) {
  norvo::testing::TempDb tdb;
  tdb.seed_space("ws1");
  tdb.seed_space("ws2");
  // Targets have to exist as rows, and their workspace decides whether a link to them is kept.
  const auto note = [&](const char* id, const char* ws) {
    tdb.exec(std::string("INSERT INTO notes (id, workspace_id, title, created_at, updated_at) VALUES ('") + id +
             "', '" + ws + "', 'N', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
  };
  note(kNote, "ws1");
  note(kMapa, "ws1");
  note(kElsewhere, "ws2");
  const std::string el = std::string("<span data-note-id=\"") + kMapa + "\" data-display-text=\"Mapa\">Mapa</span>";
  // The same span twice in blk_1 gives one row. In blk_4 the link to the note itself, the
  // malformed id and the note of ws2 are all dropped. In blk_5 a blank displayText falls back to
  // the target title, while " Ilha " is stored with its spaces.
  const std::vector<BlockNodeDto> blocks{
      text_block("blk_1", "antes " + el + " e " + el),
      text_block("blk_2", std::string("<a data-title='Título' data-note-id='") + kMapa + "'>x</a>"),
      text_block("blk_3", std::string("<a data-note-id=\"") + kMapa + "\">sem nome</a>"),
      text_block("blk_4", std::string("<a data-note-id=\"") + kNote + "\">eu</a><a data-note-id=\"nope\">x</a>" +
                              "<a data-note-id=\"" + kElsewhere + "\">fora</a>"),
      items_block("blk_5", std::string(R"([{"type":"internal_link","targetNoteId":")") + kMapa +
                               R"(","targetNoteTitle":"Mapa velho","displayText":"   "},)" +
                               R"({"type":"internal_link","targetNoteId":")" + kMapa +
                               R"(","targetNoteTitle":"x","displayText":" Ilha "}])"),
  };
  auto rebuild = [&](const std::vector<BlockNodeDto>& b) {
    tdb.state().with_conn([&](sqlite3* db) { rebuild_note_links(db, "ws1", kNote, b); });
  };
  rebuild(blocks);
  EXPECT_EQ(link_rows(tdb), "[9b2f:][9b2f: Ilha ][9b2f:Mapa][9b2f:Mapa velho][9b2f:Título]");
  // A rebuild replaces the earlier rows, so blocks without links must leave none behind.
  rebuild({text_block("blk_1", "nada aqui")});
  EXPECT_EQ(link_rows(tdb), "");
}

TEST(NoteLinks, CandidatesComeInBlockOrderDoubleQuotesFirst) {
  // Only the quotes around the id decide the order: the single-quoted link stands first in the
  // text but comes last. The unclosed data-title gives an empty name, though the next tag holds a
  // quote that could end it. The last id has no closing quote and yields no candidate. Repeated
  // targets stay at this stage.
  const std::string text = std::string("<i data-note-id='") + kElsewhere + "' data-title=\"T\">a</i>" +
                           "<b data-note-id=\"" + kMapa + "\" data-display-text='D'>b</b>" +
                           "<u data-note-id=\"" + kMapa + "\" data-title=\"sem fim>c</u>" +
                           "<s data-note-id=\"" + kMapa;
  const auto found = collect_note_links(kNote, {text_block("blk_1", text)});
  const std::vector<NoteLinkCandidate> expected{{kMapa, "D"}, {kMapa, ""}, {kElsewhere, "T"}};
  EXPECT_EQ(found, expected);
}

TEST(NoteLinks, PlainTextAndSnippet) {
  // Tags go, but entities are not decoded. A lone > is dropped, leaving two spaces, and a < that
  // is never closed swallows the rest.
  EXPECT_EQ(markup_to_plain_text("um <b>negrito</b> &amp; mais"), "um negrito &amp; mais");
  EXPECT_EQ(markup_to_plain_text("a > b"), "a  b");
  EXPECT_EQ(markup_to_plain_text("corte <aqui e resto"), "corte ");
  EXPECT_EQ(inline_list_plain_text(
                read_inline_list(json::parse(std::string(R"([{"type":"text","text":"Ver "},)") +
                                             R"({"type":"internal_link","targetNoteId":")" + kMapa +
                                             R"(","targetNoteTitle":"Mapa","displayText":" "}])"))),
            "Ver Mapa");

  struct Case {
    std::vector<BlockNodeDto> blocks;
    std::string snippet;
  };
  // Each é takes two bytes, so the text has 300 bytes. The expected 280 bytes are 140 characters:
  // the limit counts characters and never cuts one in half.
  std::string two_byte;
  for (int i = 0; i < 150; ++i) two_byte += "é";
  // The snippet comes from the first block that has text left after stripping, and later blocks
  // are not joined to it. Runs of white space become one space, the no-break space included.
  const Case cases[] = {
      {{}, ""},
      {{text_block("blk_1", "<p></p>"), text_block("blk_2", "duas\n   palavras"), text_block("blk_3", "não")},
       "duas palavras"},
      {{text_block("blk_1", std::string(200, 'a'))}, std::string(140, 'a')},
      {{text_block("blk_1", two_byte)}, two_byte.substr(0, 280)},
      {{text_block("blk_1", " \t "), items_block("blk_2", R"([{"type":"text","text":" x\u00a0 y "}])")}, "x y"},
  };
  for (const auto& c : cases) EXPECT_EQ(note_snippet(c.blocks), c.snippet);
}

TEST(NoteLinks, CanonicalFormIsSortedAndHashed) {
  const auto canonical = canonical_blocks_json(fixture::fixture_blocks());
  EXPECT_EQ(canonical.json, fixture::kFixtureCanonicalJson);
  EXPECT_EQ(canonical.sha256_hex, fixture::kFixtureSha256);
  EXPECT_EQ(note_snippet(fixture::fixture_blocks()), "Olá mundoMapa");

  // No blocks still gives a hash, that of the two characters [].
  const auto empty = canonical_blocks_json({});
  EXPECT_EQ(empty.json, "[]");
  EXPECT_EQ(empty.sha256_hex, "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");

  // The same block with its keys in another order, nested ones too, must give the same text, or
  // equal notes would hash differently. The missing content is written out as an empty string.
  const auto a = read_block_list_text(R"([{"id":"blk_1","type":"paragraph","properties":{"b":1,"a":{"y":2,"x":1}}}])");
  const auto b = read_block_list_text(R"([{"properties":{"a":{"x":1,"y":2},"b":1},"type":"paragraph","id":"blk_1"}])");
  EXPECT_EQ(canonical_blocks_json(a).json, canonical_blocks_json(b).json);
  EXPECT_EQ(canonical_blocks_json(a).json, R"([{"content":"","id":"blk_1","properties":{"a":{"x":1,"y":2},"b":1},"type":"paragraph"}])");
}

}  // namespace
}  // namespace norvo::db
