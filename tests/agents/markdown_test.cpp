/*
 * Checks the conversion between Markdown and note blocks in both directions. Text goes in through
 * markdown_to_blocks or parse_inline_markdown together with a title map for the links; blocks_of
 * and inline_of turn the result into compact JSON, and para and text_run build the JSON it has to
 * equal. Some tests also pass a WorkMeter, which counts steps and output bytes and ends a
 * conversion by an exception: CallAbandoned when its callback says stop, ToolError when the output
 * passes its limit. The other direction goes through block_to_markdown and note_markdown, and one
 * test joins the two.
 */
#include "agents/markdown.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/clock.h"
#include "core/json.h"

namespace norvo::test {
namespace {

using agents::TitleMap;
using json::Value;

// The keys are the titles in lower case and the values hold the id and the title as written. A
// lookup has to fold the text of a link the same way: [[DIÁRIO]] finds "diário" and gives the
// title back as "Diário".
const TitleMap kTitles = {{"diário", {"n1", "Diário"}}, {"sessão 1", {"n2", "Sessão 1"}}};

// The blocks without their ids, as compact JSON.
std::string blocks_of(std::string_view markdown) {
  FakeClock clock;
  FakeRandom random;
  Value out = Value::array();
  for (const auto& b : agents::markdown_to_blocks(markdown, kTitles, clock, random)) {
    // rfind with position 0 can match at the start alone, so this is a prefix test. The id is
    // erased afterwards so that the expected JSON does not have to foretell it; this is where it
    // gets checked.
    EXPECT_EQ(b.id.rfind("blk_", 0), 0u);
    Value v = db::to_value(b);
    v.erase("id");
    out.push_back(v);
  }
  return json::write(out);
}

// Skips the block stage, so a newline or a leading "* " in the text reaches the inline reader as
// it is and no list or paragraph rule gets at it first.
std::string inline_of(std::string_view text) {
  Value out = Value::array();
  for (const auto& item : agents::parse_inline_markdown(text, kTitles)) out.push_back(db::to_value(item));
  return json::write(out);
}

// The argument is the whole content array, brackets included. The keys stand in alphabetical order
// because the written JSON has them so, and the comparison is of plain strings.
std::string para(std::string_view content_json) {
  return R"({"content":)" + std::string(content_json) + R"(,"properties":{},"type":"paragraph"})";
}
// The text is pasted in without escaping, so callers give it as JSON spells it: "\\n" in the
// source is the two characters that JSON uses for a line break, and "\\\\a" is the JSON for a
// backslash and an a.
std::string text_run(std::string_view t) { return R"({"text":")" + std::string(t) + R"(","type":"text"})"; }

TEST(AgentMarkdown, LinesBecomeBlocks) {
  // Many rows sit on an edge. Six # are the most a heading takes, so seven stay text. An item
  // numbered 0 gets order 1, and ten digits are no longer a list number. Two spaces or a tab make
  // one indent level; 18 spaces would make 9, but the level stops at 8. A fence that is never
  // closed runs to the end of the text. "---" straight after a line of text belongs to that
  // paragraph, while a closed pair at the very top is front matter and gives no block.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# Título", R"([{"content":[)" + text_run("Título") + R"(],"properties":{"level":1},"type":"heading"}])"},
      {"####### sete", "[" + para("[" + text_run("####### sete") + "]") + "]"},
      {"#sem", "[" + para("[" + text_run("#sem") + "]") + "]"},
      {"1. um\n2. dois",
       R"([{"content":[)" + text_run("um") + R"(],"properties":{"order":1},"type":"ordered_list_item"},{"content":[)" +
           text_run("dois") + R"(],"properties":{"order":2},"type":"ordered_list_item"}])"},
      {"0) zero", R"([{"content":[)" + text_run("zero") + R"(],"properties":{"order":1},"type":"ordered_list_item"}])"},
      {"1234567890. dez", "[" + para("[" + text_run("1234567890. dez") + "]") + "]"},
      {"  - a", R"([{"content":[)" + text_run("a") + R"(],"properties":{"indent":1},"type":"bullet_list_item"}])"},
      {"\t* a", R"([{"content":[)" + text_run("a") + R"(],"properties":{"indent":1},"type":"bullet_list_item"}])"},
      {std::string(18, ' ') + "+ a",
       R"([{"content":[)" + text_run("a") + R"(],"properties":{"indent":8},"type":"bullet_list_item"}])"},
      {"- [x]", R"([{"content":[],"properties":{"checked":true},"type":"task_item"}])"},
      {"- [ ] feito", R"([{"content":[)" + text_run("feito") + R"(],"properties":{"checked":false},"type":"task_item"}])"},
      {"- [ ]x", R"([{"content":[)" + text_run("[ ]x") + R"(],"properties":{},"type":"bullet_list_item"}])"},
      {"```lua\nprint(1)\n\n  x", R"([{"content":[)" + text_run("print(1)\\n\\n  x") +
                                      R"(],"properties":{"language":"lua"},"type":"code_block"}])"},
      {"```\n```", R"([{"content":[],"properties":{"language":"text"},"type":"code_block"}])"},
      {"~~~ sh \nls\n  ~~~\ndepois", R"([{"content":[)" + text_run("ls") +
                                         R"(],"properties":{"language":"sh"},"type":"code_block"},)" +
                                         para("[" + text_run("depois") + "]") + "]"},
      {"> [!dica] Título\n> segunda", R"([{"content":[)" + text_run("Título\\nsegunda") +
                                          R"(],"properties":{"variant":"DICA"},"type":"callout"}])"},
      {"> [!warning]", R"([{"content":[],"properties":{"variant":"WARNING"},"type":"callout"}])"},
      {">  citação\n>mais\nfora", R"([{"content":[)" + text_run("citação\\nmais") +
                                     R"(],"properties":{},"type":"blockquote"},)" + para("[" + text_run("fora") + "]") +
                                     "]"},
      {"linha\n---", "[" + para("[" + text_run("linha\\n---") + "]") + "]"},
      {"linha\n\n- - -", "[" + para("[" + text_run("linha") + "]") +
                             R"(,{"content":[],"properties":{},"type":"divider"}])"},
      {"---\ntitle: x\n---\ncorpo", "[" + para("[" + text_run("corpo") + "]") + "]"},
      {"---\nsó abre", R"([{"content":[],"properties":{},"type":"divider"},)" + para("[" + text_run("só abre") + "]") + "]"},
      {"a  \r\nb\n\n\nc", "[" + para("[" + text_run("a\\nb") + "]") + "," + para("[" + text_run("c") + "]") + "]"},
      {"", "[]"},
  };
  // The Markdown is printed on failure because the JSON alone does not tell which row went wrong.
  for (const auto& [md, want] : cases) EXPECT_EQ(blocks_of(md), want) << md;
}

TEST(AgentMarkdown, InlineMarksAndLinks) {
  // Marks come out in a fixed order, bold before italic, even where one run of asterisks opens
  // both. An opener without its closer stays as text, as does one followed by a space. Inside
  // backticks nothing else is read, so the asterisk in "*a `*` b*" does not end the italics. A
  // link that names no known note, or that runs over a line break, is left as it was typed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"**forte *e* forte**",
       R"([{"marks":[{"type":"bold"}],"text":"forte ","type":"text"},{"marks":[{"type":"bold"},{"type":"italic"}],"text":"e","type":"text"},{"marks":[{"type":"bold"}],"text":" forte","type":"text"}])"},
      {"snake_case_nome", "[" + text_run("snake_case_nome") + "]"},
      {"_itálico_", R"([{"marks":[{"type":"italic"}],"text":"itálico","type":"text"}])"},
      {"~~riscado~~ e ~um~", R"([{"marks":[{"type":"strike"}],"text":"riscado","type":"text"},)" + text_run(" e ~um~") + "]"},
      {"\\*não\\*", "[" + text_run("*não*") + "]"},
      {"\\a", "[" + text_run("\\\\a") + "]"},
      {"***ambos***", R"([{"marks":[{"type":"bold"},{"type":"italic"}],"text":"ambos","type":"text"}])"},
      {"*aberto", "[" + text_run("*aberto") + "]"},
      {"* solto*", "[" + text_run("* solto*") + "]"},
      {"`a*b*`", R"([{"marks":[{"type":"code"}],"text":"a*b*","type":"text"}])"},
      {"`` ` ``", R"([{"marks":[{"type":"code"}],"text":"`","type":"text"}])"},
      {"``sem fim", "[" + text_run("``sem fim") + "]"},
      {"*a `*` b*", R"([{"marks":[{"type":"italic"}],"text":"a ","type":"text"},{"marks":[{"type":"italic"},{"type":"code"}],"text":"*","type":"text"},{"marks":[{"type":"italic"}],"text":" b","type":"text"}])"},
      {"ver [[DIÁRIO|o diário]]!",
       "[" + text_run("ver ") +
           R"(,{"displayText":"o diário","targetNoteId":"n1","targetNoteTitle":"Diário","type":"internal_link"},)" +
           text_run("!") + "]"},
      {"[[ sessão 1 ]]", R"([{"targetNoteId":"n2","targetNoteTitle":"Sessão 1","type":"internal_link"}])"},
      {"[[Nenhuma]]", "[" + text_run("[[Nenhuma]]") + "]"},
      {"[[Diá\nrio]]", "[" + text_run("[[Diá\\nrio]]") + "]"},
  };
  for (const auto& [md, want] : cases) EXPECT_EQ(inline_of(md), want) << md;
}

// Text made to make a reader search again and again (openers that never
// close, links that never end or name no note, marks inside links, runs of
// backticks): the work grows with the text, not with its square, and deep
// nesting is capped instead of recursing without bound.
TEST(AgentMarkdown, HostileTextIsReadInLinearTime) {
  // The title "[[a" itself begins with an opener, so a reader can't just drop the earlier openers
  // and try the last one. The key "σας" ends in a final sigma, which makes the case folding depend
  // on where the letter stands.
  const TitleMap titles = {{"diário", {"n1", "Diário"}}, {"sessão 1", {"n2", "Sessão 1"}}, {"a", {"n3", "A"}},
                           {"[[a", {"n4", "[[A"}}, {"σας", {"n5", "ΣΑΣ"}}};
  // Each unit is repeated until the text is long enough. Some aim at the inline reader alone; the
  // last ones put the same openers inside callouts, list items and code fences, so that the block
  // reader is driven too.
  const std::vector<std::string> units = {"[[*", "[[", "[[a|", "[[a]]", "[[Diário[[", "[[ ", "*a ", "_a _", "~~a ",
                                          "`` ` ", "**", "*_~~", "\\*", "[[*a*|", "[[ΣΑΣ", "[[a\n", "> [!a\n",
                                          "- [[*\n", "```\n[[*\n"};
  FakeClock clock;
  FakeRandom random;
  // The steps a conversion takes; one that goes past 16 per byte is stopped
  // there, as a call nobody waits for would be. The output is not bounded
  // here, so every text is read to its end.
  const auto steps = [&](const std::string& unit, std::size_t bytes) -> std::size_t {
    // Whole units are appended, so the text may run past the wanted size by less than one unit.
    std::string text;
    while (text.size() < bytes) text += unit;
    // The callback needs the meter it is being handed to, which has no address to give until it is
    // built. The pointer bridges that gap and must be set before the conversion starts, since the
    // callback reads through it without a check.
    const agents::WorkMeter* self = nullptr;
    // For 128 KiB the ceiling is 16 * 131072 = 2097152 steps. SIZE_MAX as the output limit keeps
    // the size refusal out of the way, so that the steps alone can end the run.
    agents::WorkMeter meter([&] { return self->steps() > 16 * bytes; }, SIZE_MAX);
    self = &meter;
    // Going over the ceiling is recorded as a failure and not thrown on, so the remaining units
    // still get their turn. The count returned is then the one at which the run was stopped.
    try {
      EXPECT_FALSE(agents::markdown_to_blocks(text, titles, clock, random, &meter).empty()) << unit;
    } catch (const agents::CallAbandoned&) {
      ADD_FAILURE() << unit << ": past " << 16 * bytes << " steps for " << bytes << " bytes";
    }
    return meter.steps();
  };
  for (const auto& unit : units) {
    // The second text is 8 times the first. Linear work gives a ratio near 8, and 9 leaves room
    // for fixed costs; quadratic work would come out near 64.
    const std::size_t small = steps(unit, 128 * 1024), large = steps(unit, 1024 * 1024);
    EXPECT_LE(large, 9 * small) << unit << ": " << small << " then " << large << " steps";
  }
  // Ten thousand marks are opened before the x and closed after it. A reader that went one call
  // deeper for each could use up the stack, so getting any answer back is the point; what the
  // answer looks like is left open.
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += "*_";
  nested += "x";
  for (int i = 0; i < 5000; ++i) nested += "_*";
  EXPECT_FALSE(agents::parse_inline_markdown(nested, kTitles).empty());
}

// A link the map names is found however many openers come before it, and
// whatever the case of its letters, the final sigma and the dotted I
// included.
TEST(AgentMarkdown, LinksAmongManyOpeners) {
  // The key for İstanbul starts with a plain i followed by a combining dot, two code points, which
  // is what the dotted capital İ becomes in lower case. A folding that dropped the dot would miss
  // the note.
  const TitleMap titles = {{"[[a", {"n4", "[[A"}}, {"σας", {"n5", "ΣΑΣ"}}, {"i̇stanbul", {"n6", "İstanbul"}}};
  // Builds the expected link with its keys in alphabetical order. Without a display text the key
  // is left out altogether, not written as an empty string.
  const auto link = [](std::string_view id, std::string_view title, std::string_view display = {}) {
    return std::string(R"({)") + (display.empty() ? "" : R"("displayText":")" + std::string(display) + R"(",)") +
           R"("targetNoteId":")" + std::string(id) + R"(","targetNoteTitle":")" + std::string(title) +
           R"(","type":"internal_link"})";
  };
  const auto inline_with = [&](std::string_view text) {
    Value out = Value::array();
    for (const auto& item : agents::parse_inline_markdown(text, titles)) out.push_back(db::to_value(item));
    return json::write(out);
  };
  // Six brackets stand before the a. Read from the first or second bracket, the title would be
  // "[[[[a" or "[[[a", which name nothing; from the third it is "[[a", which is in the map. The
  // two brackets before it stay as text.
  EXPECT_EQ(inline_with("[[[[[[a]]"), "[" + text_run("[[") + "," + link("n4", "[[A") + "]");
  // Spaces around the title and around the display text are dropped, and capital ΣΑΣ folds to the
  // key with the final sigma, so both links reach n5.
  EXPECT_EQ(inline_with("[[ σας |os três ]] e [[ΣΑΣ]]"),
            "[" + link("n5", "ΣΑΣ", "os três") + "," + text_run(" e ") + "," + link("n5", "ΣΑΣ") + "]");
  EXPECT_EQ(inline_with("[[İSTANBUL]]"), "[" + link("n6", "İstanbul") + "]");
  EXPECT_EQ(inline_with("[[σασ]]"), "[" + text_run("[[σασ]]") + "]") << "the final sigma is not the plain one";
  // The first opener whose text names a note makes the link.
  EXPECT_EQ(inline_with("[[a|x]] [[ [[a ]]"), "[" + text_run("[[a|x]] ") + "," + link("n4", "[[A") + "]");
}

// The meter asks whether the call is still wanted as the work goes, and a
// call nobody waits for any more ends there.
TEST(AgentMarkdown, AnAbandonedConversionStops) {
  // The text is long so that the meter gets to ask several times before the work is done; with a
  // short one the third question might never come.
  std::string text;
  while (text.size() < 4 * 1024 * 1024) text += "[[*";
  FakeClock clock;
  FakeRandom random;
  // An empty callback never asks to stop, so this run goes to the end and gives the full step
  // count that the stopped run is measured against.
  agents::WorkMeter whole({}, SIZE_MAX);
  agents::markdown_to_blocks(text, kTitles, clock, random, &whole);
  int asked = 0;
  // Says stop at the third question. The count has to be exactly 3 afterwards: fewer would mean
  // the meter did not ask, more that work went on after the answer.
  agents::WorkMeter meter([&] { return ++asked == 3; }, SIZE_MAX);
  EXPECT_THROW(agents::markdown_to_blocks(text, kTitles, clock, random, &meter), agents::CallAbandoned);
  EXPECT_EQ(asked, 3);
  EXPECT_LT(meter.steps(), whole.steps() / 4);
}

// What the meter counts is the blocks' JSON byte for byte, and a text whose
// blocks pass the limit by one byte is refused with the store's own words.
TEST(AgentMarkdown, TheOutputCountIsTheBlocksJson) {
  // The samples mix block kinds and marks with characters that JSON writes longer than they are,
  // such as quotes, backslashes and control characters. The empty text matters too: its JSON is
  // "[]", so even there the count is 2 and a limit of 1 must refuse it.
  const std::string texts[] = {
      "# Título *itálico* e **negrito**\n\nTexto com [[Diário|o diário]], [[sessão 1]] e `código`",
      "- um\n  - [x] dois\n3. três\n\n> [!dica] Veja\n> bem\n\n---\n\n```cpp\nint x = \"a\\b\";\n\tfim\n```",
      "aspas \" barra \\ controle \x01 e \x1f, ~~riscado~~ e ***os dois*** _itálico_ ``a ` b``",
      "```\n```",
      "",
  };
  FakeClock clock;
  FakeRandom random;
  for (const auto& text : texts) {
    agents::WorkMeter meter;
    const auto blocks = agents::markdown_to_blocks(text, kTitles, clock, random, &meter);
    // The size is taken from the blocks with their ids. The two runs below make new ids yet are
    // held to this same figure, so it works because ids written to JSON have the same length.
    const std::size_t size = json::write(db::to_value(blocks)).size();
    EXPECT_EQ(meter.output(), size) << text;
    // A limit equal to the size has to pass: the refusal starts at one byte over, not on reaching
    // it.
    agents::WorkMeter exact({}, size);
    EXPECT_NO_THROW(agents::markdown_to_blocks(text, kTitles, clock, random, &exact)) << text;
    agents::WorkMeter under({}, size - 1);
    // The two exceptions are told apart because they mean different things. CallAbandoned would
    // say that nobody waits any more; a text that is too large has to come back as a ToolError
    // with words for the caller.
    try {
      agents::markdown_to_blocks(text, kTitles, clock, random, &under);
      ADD_FAILURE() << "not refused: " << text;
    } catch (const agents::CallAbandoned&) {
      ADD_FAILURE() << "abandoned: " << text;
    } catch (const agents::ToolError& e) {
      // The prefix alone is compared, as the figure after it depends on the sample.
      EXPECT_EQ(e.text().rfind("Payload excede o limite máximo de 5 MiB (tamanho: ", 0), 0u) << e.text();
    }
  }
}

// All blocks built here share one id, which does no harm because the Markdown written from a block
// does not show it.
db::BlockNodeDto block(db::BlockType type, Value props, db::BlockContentDto content) {
  db::BlockNodeDto b;
  b.id = "blk_1";
  b.type = type;
  b.properties = std::move(props);
  b.content = std::move(content);
  return b;
}

db::InlineText marked(std::string text, std::initializer_list<db::TextMarkType> marks) {
  std::vector<db::TextMarkDto> m;
  for (auto t : marks) m.push_back({t, std::nullopt});
  return db::InlineText{std::move(text), std::move(m)};
}

TEST(AgentMarkdown, BlocksBecomeMarkdown) {
  using T = db::BlockType;
  using M = db::TextMarkType;
  // Some rows show repairs. Spaces at the edges of a bold run move outside the asterisks, since a
  // mark followed by a space would not be read back as one. Code holding a backtick gets a longer
  // fence with padding. Level 9 becomes 6, order 0 becomes 1, and indent 20 stops at 8 levels, 16
  // spaces. The string "2" is taken as a level, but "true" is not taken as checked. String content
  // is read as HTML: tags vanish, and one that never closes takes the rest of the text with it.
  const std::vector<std::pair<db::BlockNodeDto, std::string>> cases = {
      {block(T::Paragraph, Value::object(), db::BlockContentDto(db::InlineList{marked(" forte ", {M::Bold})})),
       " **forte** "},
      {block(T::Paragraph, Value::object(), db::BlockContentDto(db::InlineList{marked("a`b", {M::Code, M::Italic})})),
       "*`` a`b ``*"},
      {block(T::Paragraph, Value::object(), db::BlockContentDto(db::InlineList{marked("x", {M::Bold, M::Italic, M::Strike})})),
       "***~~x~~***"},
      {block(T::Paragraph, Value::object(), db::BlockContentDto(std::string("<p>olá <b>mundo</b> 🔗a > b</p>  "))),
       "olá mundo a > b"},
      {block(T::Paragraph, Value::object(), db::BlockContentDto(std::string("corta <aqui"))), "corta"},
      {block(T::Heading, Value{{"level", 9}}, db::BlockContentDto(std::string("H"))), "###### H"},
      {block(T::Heading, Value{{"level", "2"}}, db::BlockContentDto(std::string("H"))), "## H"},
      {block(T::OrderedListItem, Value{{"order", 0}, {"indent", 2}}, db::BlockContentDto(std::string("um"))),
       "    1. um"},
      {block(T::TaskItem, Value{{"checked", "true"}, {"indent", 20}}, db::BlockContentDto(std::string("t"))),
       "                - [ ] t"},
      {block(T::CodeBlock, Value{{"language", ""}},
             db::BlockContentDto(db::InlineList{marked("**x**", {M::Bold}),
                                                db::InlineLink{"n1", "Diário", std::string("ver")}})),
       "```\n**x**ver\n```"},
      {block(T::CodeBlock, Value::object(), db::BlockContentDto(std::string("x"))), "```text\nx\n```"},
      {block(T::Callout, Value{{"variant", "tip"}}, db::BlockContentDto(std::string("a\nb"))), "> [!TIP]\n> a\n> b"},
      {block(T::Blockquote, Value::object(), db::BlockContentDto(std::string("a\nb"))), "> a\n> b"},
      {block(T::Divider, Value::object(), db::BlockContentDto(std::string("ignorado"))), "---"},
      {block(T::TableCell, Value::object(), db::BlockContentDto(std::string(""))), "[tabela]"},
      {block(T::Image, Value{{"alt", "  "}}, db::BlockContentDto(std::string(""))), "[imagem]"},
      {block(T::Image, Value{{"alt", " mapa "}}, db::BlockContentDto(std::string(""))), "[imagem: mapa]"},
      {block(T::Paragraph, Value::object(),
             db::BlockContentDto(db::InlineList{db::InlineLink{"n1", "Diário", std::string(" Diário ")},
                                                db::InlineLink{"n1", "Diário", std::string("o diário")}})),
       "[[Diário]][[Diário|o diário]]"},
  };
  for (const auto& [b, want] : cases) EXPECT_EQ(agents::block_to_markdown(b), want) << want;

  const auto item = [](T t) { return block(t, Value::object(), db::BlockContentDto(std::string("x"))); };
  // Bullets and tasks follow one another with a single line break, while a change to a numbered
  // list or a paragraph gets a blank line. Both numbered items say 1 because neither has an order
  // property and the writer does not count for them.
  EXPECT_EQ(agents::note_markdown({item(T::BulletListItem), item(T::TaskItem), item(T::OrderedListItem),
                                   item(T::OrderedListItem), item(T::Paragraph)}),
            "- x\n- [ ] x\n\n1. x\n1. x\n\nx");
  EXPECT_EQ(agents::note_markdown({}), "");
}

TEST(AgentMarkdown, ANoteSurvivesTheRoundTrip) {
  // The round trip holds for text already in the form the writer uses. Other spellings change on
  // the way: a tab and "* a" would come back as two spaces and "- a", and a callout kind in lower
  // case comes back in capitals.
  const std::string md =
      "# Sessão\n\nTexto com **negrito**, *itálico*, ~~tachado~~, `código` e [[Diário|o diário]].\n\n"
      "- um\n  - dois\n- [x] feito\n\n1. primeiro\n2. segundo\n\n> [!NOTE]\n> Atenção\n> cuidado\n\n"
      "```cpp\nint x = 1;\n```\n\n---";
  FakeClock clock;
  FakeRandom random;
  EXPECT_EQ(agents::note_markdown(agents::markdown_to_blocks(md, kTitles, clock, random)), md);
}

TEST(AgentMarkdown, TheTitleMapPrefersTheLeastRecentlyChanged) {
  // Both usable entries fold to "mapa", and the later one in the listing wins. The entry with a
  // number for a title and the one without an id are passed over instead of failing the whole map.
  const auto map = agents::title_map_from_listing(json::parse(
      R"([{"id":"new","title":"Mapa"},{"id":"x","title":5},{"title":"sem id"},{"id":"old","title":"MAPA"}])"));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("mapa"), (std::pair<std::string, std::string>{"old", "MAPA"}));
  // A listing that is not an array gives an empty map and no exception.
  EXPECT_TRUE(agents::title_map_from_listing(json::parse("{}")).empty());
}

}  // namespace
}  // namespace norvo::test
