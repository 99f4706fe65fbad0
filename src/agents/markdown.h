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
#include "store/outbox.h"

namespace norvo::agents {

// Lower-cased title -> (note id, stored title).
using TitleMap = std::map<std::string, std::pair<std::string, std::string>>;

// Counts the steps a conversion takes (a step looks at one character, or a
// few) and, every so many, asks whether its call is still wanted: when not,
// the conversion throws CallAbandoned. The count is what shows a reader to
// be linear in its input.
//
// It also counts the bytes of compact JSON the blocks made so far take (the
// list as the notes core writes it). A few bytes of Markdown can make many
// small runs, each far larger in memory than in the text; past what the
// store takes in one change the conversion stops with the store's own
// refusal (ToolError), before those blocks take the machine's memory for a
// payload that would be refused anyway.
class WorkMeter {
 public:
  static constexpr std::size_t kStepsBetweenChecks = std::size_t{1} << 16;
  static constexpr std::size_t kOutputLimit = db::kMaxSyncPayloadBytes;
  explicit WorkMeter(AbandonCheck abandoned = {}, std::size_t output_limit = kOutputLimit)
      : abandoned_(std::move(abandoned)), output_limit_(output_limit) {}
  void step(std::size_t n = 1) {
    steps_ += n;
    if (steps_ >= next_check_) check();
  }
  void produced(std::size_t bytes) {
    output_ += bytes;
    if (output_ > output_limit_) refuse();
  }
  std::size_t steps() const { return steps_; }
  std::size_t output() const { return output_; }

 private:
  void check();
  [[noreturn]] void refuse() const;
  AbandonCheck abandoned_;
  std::size_t output_limit_;
  std::size_t steps_ = 0;
  std::size_t next_check_ = kStepsBetweenChecks;
  std::size_t output_ = 0;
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
// Every block gets a new block id. Past the meter's output limit it throws
// ToolError with the store's payload refusal.
std::vector<db::BlockNodeDto> markdown_to_blocks(std::string_view text, const TitleMap& titles,
                                                 const Clock& clock = system_clock(),
                                                 Random& random = system_random(), WorkMeter* meter = nullptr);
// The same over the space's live notes; fails (ToolError) when the listing
// fails or the blocks pass the store's payload limit, or with CallAbandoned
// when the context's call is.
std::vector<db::BlockNodeDto> markdown_to_blocks(ToolContext& context, std::string_view space_id,
                                                 std::string_view text);

}  // namespace norvo::agents
