/*
 * Holds note search to its results at each level: cutting a snippet around a hit, finding a hit
 * whatever its case, escaping a query into a LIKE pattern, and whole searches against a database.
 * The database cases add notes through the fixture, sometimes alter rows with raw SQL, then search
 * and compare ids, snippets and totals. A word in a stored row is not enough for a result: it must
 * be in text a reader sees, so several cases store words that occur only in keys, markup or link
 * data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/note_change_fixture.h"
#include "notes/note_search.h"

namespace norvo::test {
namespace {

using db::find_case_insensitive;
using db::search_snippet;

// 300 distinct-looking characters with a 5-character word placed at `at`.
std::string text_with_word_at(std::size_t at) {
  std::string t;
  // The filler uses only a to g, so the upper-case word occurs nowhere else, and replacing five
  // characters with five keeps the length at 300.
  for (std::size_t i = 0; i < 300; ++i) t += static_cast<char>('a' + (i % 7));
  t.replace(at, 5, "XYZZY");
  return t;
}

// The window reaches 60 characters to each side of the hit: a word at 100 ends at 105, which gives
// 40 to 165. A small remainder is kept instead of cut. For a word at 70 the window would start at
// 10, yet the text is expected from 0 without dots, while a start at 16 is cut. At 230 it would
// end at 295, and the last five characters stay.
TEST(SearchSnippetTest, WindowsAroundTheFirstOccurrence) {
  struct Case {
    std::size_t at;
    bool lead, trail;
    std::size_t from, to;
  } cases[] = {
      {100, true, true, 40, 165},
      {70, false, true, 0, 135},
      {76, true, true, 16, 141},
      {230, true, false, 170, 300},
      {0, false, true, 0, 65},
  };
  for (const auto& c : cases) {
    const std::string text = text_with_word_at(c.at);
    const std::string expected =
        std::string(c.lead ? "..." : "") + text.substr(c.from, c.to - c.from) + (c.trail ? "..." : "");
    EXPECT_EQ(search_snippet(text, "xyzzy"), expected) << "at " << c.at;
  }
}

TEST(SearchSnippetTest, ShortTextsWholeAndCountsInCharacters) {
  EXPECT_EQ(search_snippet("  curto  ", "curto"), "curto");
  // 140 characters of two bytes each stay whole; 141 are cut.
  std::string ok;
  for (int i = 0; i < 140; ++i) ok += "é";
  EXPECT_EQ(search_snippet(ok, "é"), ok);
  const std::string cut = ok + "é";
  EXPECT_EQ(search_snippet(cut, "é"), [&] {
    std::string w;
    // The hit is the first character, so the window is that one plus the 60 after it, with no dots
    // in front.
    for (int i = 0; i < 61; ++i) w += "é";
    return w + "...";
  }());
  // Not found in a long text: the first 140 characters.
  const std::string long_text(200, 'q');
  EXPECT_EQ(search_snippet(long_text, "zz"), std::string(140, 'q') + "...");
}

// Matches are half-open ranges counted in characters: Vermelho starts at 7, although the two-byte
// ã puts it at byte 8. The last case fails at 0 on its third character and must be tried again
// from 1, not from where it failed.
TEST(FindCaseInsensitiveTest, ComparesFullLowerCaseMappingsOnly) {
  struct Case {
    const char* text;
    const char* query;
    std::optional<std::pair<std::size_t, std::size_t>> found;
  } cases[] = {
      {"Dragão Vermelho", "VERMELHO", std::pair<std::size_t, std::size_t>{7, 15}},
      {"Dragão", "DRAGÃO", std::pair<std::size_t, std::size_t>{0, 6}},
      {"Dragao", "dragão", std::nullopt},            // no accent folding
      {"ΟΔΟΣ", "οδοσ", std::pair<std::size_t, std::size_t>{0, 4}},  // a lone capital sigma is σ
      {"İx", "i̇x", std::nullopt},                   // İ maps to two characters: never equal to i
      {"abc", "", std::nullopt},
      {"ab", "abc", std::nullopt},
      {"aaab", "aab", std::pair<std::size_t, std::size_t>{1, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_case_insensitive(std::string_view(c.text), c.query), c.found) << c.text;
}

TEST(SearchLikePatternTest, EscapesWildcardsAndBackslash) {
  // The wildcards % and _ and the backslash each get a backslash in front; only the outer two %
  // stay wildcards, so the query may match anywhere in the text.
  EXPECT_EQ(db::search_like_pattern("50%_a\\b"), "%50\\%\\_a\\\\b%");
}

class NoteSearchTest : public NoteChangeDb {
 protected:
  db::SearchResponseDto search(std::string_view q, std::optional<std::int64_t> limit = std::nullopt) {
    return db::search_notes(conn, space, q, limit);
  }
  // Keeps the order of the results, so comparing the list also checks the ranking.
  static std::vector<std::string> ids_of(const db::SearchResponseDto& r) {
    std::vector<std::string> out;
    for (const auto& i : r.results) out.push_back(i.note_id);
    return out;
  }
};

// The title hit is the oldest note and still comes first. The two content hits share one
// timestamp, so only their ids can settle their order.
TEST_F(NoteSearchTest, TitleHitsFirstThenNewestAndIdOrder) {
  add_notebook(kBook1);
  add_note(kNote1, std::string(kBook1), "Notas do mapa", R"([{"id":"blk_a","type":"paragraph","content":"texto"}])",
           "EDITABLE", "2026-01-01T00:00:00.000Z");
  add_note(kNote2, std::nullopt, "Outra", R"([{"id":"blk_b","type":"paragraph","content":"um mapa antigo"}])",
           "EDITABLE", "2026-03-01T00:00:00.000Z");
  add_note(kNote3, std::nullopt, "Terceira", R"([{"id":"blk_c","type":"paragraph","content":"MAPA novo"}])",
           "EDITABLE", "2026-03-01T00:00:00.000Z");
  // With no stored snippet to show, the title hit has to fall back to "Nota: " and the title.
  sql("UPDATE notes SET snippet = '' WHERE id = '" + std::string(kNote1) + "'");

  // Matching uses the trimmed query, while the response gives it back with its spaces.
  const auto r = search("  Mapa ");
  EXPECT_EQ(r.query, "  Mapa ");
  EXPECT_EQ(ids_of(r), (std::vector<std::string>{kNote1, kNote2, kNote3}));
  EXPECT_EQ(r.total, 3);
  EXPECT_EQ(r.results[0].match_type, "title");
  EXPECT_EQ(r.results[0].snippet, "Nota: Notas do mapa");
  EXPECT_EQ(r.results[0].notebook_name, "Caderno");
  EXPECT_EQ(r.results[1].match_type, "content");
  EXPECT_EQ(r.results[1].snippet, "um mapa antigo");
  EXPECT_EQ(json::write(r.results[1].to_json()),
            std::string(R"({"noteId":")") + kNote2 +
                R"(","title":"Outra","notebookId":null,"notebookName":null,"snippet":"um mapa antigo",)"
                R"("matchType":"content","tags":[],"updatedAt":"2026-03-01T00:00:00.000Z"})");

  // Three notes match, so total counts the results returned under the limit, not all matches. A
  // negative limit acts as 1.
  EXPECT_EQ(search("mapa", 1).total, 1);
  EXPECT_EQ(search("mapa", -5).total, 1);
}

TEST_F(NoteSearchTest, WildcardsMatchOnlyThemselves) {
  add_note(kNote1, std::nullopt, "Desconto de 50% hoje");
  add_note(kNote2, std::nullopt, "Desconto de 500 hoje");
  add_note(kNote3, std::nullopt, "nome_da_coisa");
  // As a wildcard the % would also let in the note with 500.
  EXPECT_EQ(ids_of(search("50%")), (std::vector<std::string>{kNote1}));
  EXPECT_EQ(ids_of(search("e_d")), (std::vector<std::string>{kNote3}));
  // An unescaped _ would match the o of "500 hoje".
  EXPECT_TRUE(search("0 h_je").results.empty());
}

// SQLite's LIKE folds case for ASCII letters only, so Á does not find á, while ANTIGA finds
// antiga.
TEST_F(NoteSearchTest, AccentedCaseIsNotFoldedBySql) {
  add_note(kNote1, std::nullopt, "Título", R"([{"id":"blk_a","type":"paragraph","content":"a árvore antiga"}])");
  EXPECT_EQ(search("ÁRVORE").total, 0);
  EXPECT_EQ(search("árvore").total, 1);
  EXPECT_EQ(search("ANTIGA").total, 1);
}

TEST_F(NoteSearchTest, HitsOnlyInTheStoredEncodingAreDropped) {
  add_note(kNote1, std::nullopt, "Uma",
           R"([{"id":"blk_a","type":"paragraph","content":[{"type":"text","text":"negrito","marks":[{"type":"bold"}]}]},
               {"id":"blk_b","type":"paragraph","content":"<strong>forte</strong>"}])");
  EXPECT_EQ(search("marks").total, 0);    // a JSON key of the envelope
  EXPECT_EQ(search("strong").total, 0);   // markup
  EXPECT_EQ(search("NORVO_BLOCK").total, 0);
  const auto r = search("forte");
  ASSERT_EQ(r.total, 1);
  EXPECT_EQ(r.results[0].snippet, "forte");
}

// With the envelope set aside, the texts of every stored form are still
// found, and what only the stored form holds still is not.
TEST_F(NoteSearchTest, EveryStoredFormIsMatchedByItsTexts) {
  // In the case with a quoted query, the stored row has a backslash before the closing quote, so
  // the query as typed is not in its raw text. The same row is found by words without quotes, and
  // its snippet shows the quotes unescaped.
  struct Case {
    const char* block;    // the note's second block, as the editor sends it
    const char* stored;   // or its row's content as stored, when not the writer's
    const char* query;
    const char* snippet;  // nullptr: no result
  } cases[] = {
      {R"({"type":"text","text":"o type do dado"})", nullptr, "type", "o type do dado"},
      {R"({"type":"text","text":"forte","marks":[{"type":"link","attrs":{"href":"https://exemplo.com","text":"oculto"}}]})",
       nullptr, "exemplo", nullptr},
      {R"({"type":"text","text":"forte","marks":[{"type":"link","attrs":{"href":"https://exemplo.com","text":"oculto"}}]})",
       nullptr, "oculto", nullptr},
      {R"({"type":"internal_link","targetNoteId":"9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d","targetNoteTitle":"Cripta"})", nullptr,
       "cripta", "Cripta"},
      {R"({"type":"internal_link","targetNoteId":"9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d","targetNoteTitle":"Cripta","displayText":"a tumba"})",
       nullptr, "tumba", "a tumba"},
      {R"({"type":"internal_link","targetNoteId":"9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d","targetNoteTitle":"Cripta"})", nullptr,
       "9b2f3c4d", nullptr},
      {nullptr, R"(NORVO_BLOCK_CONTENT_V1:{"c":"NORVO tipo antigo","t":"s"})", "NORVO", "NORVO tipo antigo"},
      {nullptr, R"(texto solto de antes, type)", "type", "texto solto de antes, type"},
      {nullptr, R"([{"type":"text","text":"lista antiga"}])", "lista", "lista antiga"},
      {nullptr, R"(NORVO_BLOCK_CONTENT_V1:{"t":"s","c":"diga \"olá\" a todos"})", "\"olá\"", nullptr},
      {nullptr, R"(NORVO_BLOCK_CONTENT_V1:{"t":"s","c":"diga \"olá\" a todos"})", "a todos", "diga \"olá\" a todos"},
  };
  const char* ids[] = {kNote1, kNote2, kNote3};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " in " + (c.block ? c.block : c.stored));
    // Each case reuses the same note and block ids, so the previous note has to go first.
    sql("DELETE FROM notes");
    const std::string second = c.block ? std::string(R"({"id":"blk_b","type":"paragraph","content":[)") + c.block + "]}"
                                       : std::string(R"({"id":"blk_b","type":"paragraph","content":"x"})");
    add_note(ids[0], std::nullopt, "Sem nada",
             std::string(R"([{"id":"blk_a","type":"paragraph","content":"Abertura"},)") + second + "]");
    if (c.stored) {
      // Writing the row directly bypasses the save, which is how the older and plain forms get in.
      db::Statement(conn, "UPDATE blocks SET content = ?1 WHERE id = 'blk_b'").bind(1, c.stored).run();
    }
    const auto r = search(c.query);
    if (!c.snippet) {
      EXPECT_EQ(r.total, 0);
      continue;
    }
    ASSERT_EQ(r.total, 1);
    EXPECT_EQ(r.results[0].snippet, c.snippet);
  }
}

TEST_F(NoteSearchTest, BlankQueryTrashAndAccess) {
  add_note(kNote1, std::nullopt, "Mapa");
  sql("UPDATE notes SET is_trashed = 1, trashed_at = '2026-01-05T00:00:00.000Z'");
  EXPECT_EQ(search("mapa").total, 0);

  const auto blank = search(" \t ");
  EXPECT_EQ(blank.total, 0);
  EXPECT_EQ(blank.query, " \t ");

  set_member(space, user, "VIEWER");
  EXPECT_NO_THROW(search("mapa"));
  sql("DELETE FROM workspace_members");
  // Even a blank query is refused without membership, so the access check must come before the
  // early empty answer.
  EXPECT_EQ(error_of([&] { search("  "); }).code, CommandErrorCode::WorkspaceAccessDenied);
}

TEST_F(NoteSearchTest, QueryBeyondThePatternLimitIsAValidationError) {
  sqlite3_limit(conn, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 100);
  add_note(kNote1, std::nullopt, "Mapa");
  EXPECT_NO_THROW(search(std::string(98, 'a')));
  // The limit applies to the finished pattern. 98 plain letters plus the two outer % make exactly
  // 100 bytes; here the query is also 98 bytes, but its escaped % takes two, which makes 101.
  const auto e = error_of([&] { search(std::string(97, 'a') + "%"); });
  EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
  EXPECT_EQ(e.message, "A busca é longa demais: o limite é de 98 bytes.");
}

}  // namespace
}  // namespace norvo::test
