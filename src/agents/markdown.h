// Notes as agents read and write them: a block becomes Markdown, a note's
// blocks joined become its Markdown, and an agent's Markdown becomes new
// blocks, with [[Title]] and [[Title|text]] turned into internal links to
// live notes of the space. Four inline marks (bold, italic, strike, code)
// travel; everything else a block carries is left out, and constructs
// outside this subset stay plain text of their block.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/tool_host.h"
#include "core/clock.h"
#include "core/json.h"
#include "notes/block_model.h"

namespace norvo::agents {

// Lower-cased title -> (note id, stored title).
using TitleMap = std::map<std::string, std::pair<std::string, std::string>>;

// Counts the steps a conversion takes (a step looks at one character, or a
// few) and, every so many, asks whether its call is still wanted: when not,
// the conversion throws CallAbandoned. The count is what shows a reader to
// be linear in its input.
class WorkMeter {
 public:
  static constexpr std::size_t kStepsBetweenChecks = std::size_t{1} << 16;
  explicit WorkMeter(AbandonCheck abandoned = {}) : abandoned_(std::move(abandoned)) {}
  void step(std::size_t n = 1) {
    steps_ += n;
    if (steps_ >= next_check_) check();
  }
  std::size_t steps() const { return steps_; }

 private:
  void check();
  AbandonCheck abandoned_;
  std::size_t steps_ = 0;
  std::size_t next_check_ = kStepsBetweenChecks;
};

// Nesting of marks past this reads as text, so no text recurses without bound.
inline constexpr int kMaxMarkNesting = 64;

std::string block_to_markdown(const db::BlockNodeDto& block);
std::string inline_to_markdown(const db::InlineContentDto& item, bool inside_code);
std::string note_markdown(const std::vector<db::BlockNodeDto>& blocks);

// From the space's note listing (a JSON list of notes, most recently
// changed first): for equal titles the one listed later wins.
TitleMap title_map_from_listing(const json::Value& listing);

db::InlineList parse_inline_markdown(std::string_view text, const TitleMap& titles, WorkMeter* meter = nullptr);
// Every block gets a new block id.
std::vector<db::BlockNodeDto> markdown_to_blocks(std::string_view text, const TitleMap& titles,
                                                 const Clock& clock = system_clock(),
                                                 Random& random = system_random(), WorkMeter* meter = nullptr);
// The same over the space's live notes; fails (ToolError) only when the
// listing fails, or with CallAbandoned when the context's call is.
std::vector<db::BlockNodeDto> markdown_to_blocks(ToolContext& context, std::string_view space_id,
                                                 std::string_view text);

}  // namespace norvo::agents
