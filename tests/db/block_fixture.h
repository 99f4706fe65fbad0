// A small note document that uses text and inline content, marks with and
// without attributes, a link, an image and free properties given out of
// key order, with its canonical JSON and SHA-256 worked out by hand.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "db/block_model.h"

namespace norvo::db::fixture {

// The reader's text when the read refuses its input.
inline std::string decode_error(const std::function<void()>& read) {
  // Only json::DecodeError is caught, so an exception of another type leaves this function and
  // fails the calling test instead of being compared as text.
  try {
    read();
  } catch (const json::DecodeError& e) {
    return e.what();
  }
  // Reached when the read accepts its input; the marker then shows up in a failed comparison with
  // the expected message.
  return "<no error>";
}

// Same UUID as targetNoteId of the internal_link run in blk_p1, in both JSON texts below; the
// three have to change together.
inline constexpr std::string_view kFixtureNoteLinkTarget = "9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";

// Being a raw string, the \" and \n in the heading are JSON escapes that the parser resolves, not
// C++ ones. blk_img has no content key at all, while blk_t1 has an empty list; the canonical text
// keeps these two cases apart.
inline constexpr std::string_view kFixtureBlocksJson = R"([
 {"id":"blk_p1","type":"paragraph","properties":{"lineHeight":1.15,"align":"center"},
  "content":[{"type":"text","text":"Olá ","marks":[{"type":"bold"}]},
             {"type":"text","text":"mundo","marks":[{"type":"text_color","attrs":{"color":"#ff0000"}},{"type":"italic"}]},
             {"type":"internal_link","targetNoteId":"9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d","targetNoteTitle":"Mapa"}]},
 {"id":"blk_h1","type":"heading","properties":{"level":2},"content":"<b>Capítulo</b> \"um\"\n"},
 {"id":"blk_img","type":"image","properties":{"width":50,"file":"0f8fad5b-d9cb-469f-a165-70867728950e.png"}},
 {"id":"blk_t1","type":"task_item","properties":{"checked":true},"content":[]}
])";

// Object keys are sorted at every level and whitespace between tokens is gone, but arrays keep
// their order, so text_color still precedes italic. The absent content of blk_img comes out as ""
// and the empty list of blk_t1 stays [].
inline constexpr std::string_view kFixtureCanonicalJson =
    R"([{"content":[{"marks":[{"type":"bold"}],"text":"Olá ","type":"text"},{"marks":[{"attrs":{"color":"#ff0000"},"type":"text_color"},{"type":"italic"}],"text":"mundo","type":"text"},{"targetNoteId":"9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d","targetNoteTitle":"Mapa","type":"internal_link"}],"id":"blk_p1","properties":{"align":"center","lineHeight":1.15},"type":"paragraph"},{"content":"<b>Capítulo</b> \"um\"\n","id":"blk_h1","properties":{"level":2},"type":"heading"},{"content":"","id":"blk_img","properties":{"file":"0f8fad5b-d9cb-469f-a165-70867728950e.png","width":50},"type":"image"},{"content":[],"id":"blk_t1","properties":{"checked":true},"type":"task_item"}])";

// Belongs to the exact bytes of kFixtureCanonicalJson, so changing one character there calls for a
// new digest here.
inline constexpr std::string_view kFixtureSha256 = "8d3e27f709f8b2a430bfa62e15288c631d55ff6181460fb7ed240ab1af88199e";

inline std::vector<BlockNodeDto> fixture_blocks() { return read_block_list(json::parse(kFixtureBlocksJson)); }

// One block per type and one text run per mark type, each mark with the
// attributes the formatting rules accept.
inline std::vector<BlockNodeDto> every_type_and_mark() {
  static constexpr std::string_view kTypes[] = {
      "paragraph", "heading", "bullet_list_item", "ordered_list_item", "task_item", "code_block", "callout",
      "blockquote", "divider", "table", "table_row", "table_cell", "image"};
  static constexpr std::string_view kMarks[] = {
      "bold", "italic", "strike", "code", "link", "internal_link", "underline",
      "superscript", "subscript", "text_color", "highlight", "font", "font_size"};
  // The list of runs is built once and becomes the content of each block: 13 runs in each of 13
  // blocks, 169 in total.
  json::Value runs = json::Value::array();
  for (auto mark : kMarks) {
    json::Value m = {{"type", mark}};
    if (mark == "text_color" || mark == "highlight") m["attrs"] = {{"color", "#a0b1c2"}};
    if (mark == "font") m["attrs"] = {{"family", "georgia"}};
    if (mark == "font_size") m["attrs"] = {{"size", 12}};
    if (mark == "link") m["attrs"] = {{"href", "https://exemplo.com.br/"}};
    runs.push_back({{"type", "text"}, {"text", std::string("run ") + std::string(mark)}, {"marks", {m}}});
  }
  json::Value blocks = json::Value::array();
  // Numbers the ids in list order, from blk_0 for the paragraph to blk_12 for the image.
  int n = 0;
  for (auto type : kTypes) {
    json::Value b = {{"id", "blk_" + std::to_string(n++)}, {"type", type}, {"content", runs}};
    if (type == "image") b["properties"] = {{"file", "0f8fad5b-d9cb-469f-a165-70867728950e.webp"}, {"alt", "x"}};
    blocks.push_back(b);
  }
  return read_block_list(blocks);
}

}  // namespace norvo::db::fixture
