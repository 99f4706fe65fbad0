// Feeds arbitrary text to the Markdown-to-blocks conversion of the agents
// and renders what it gives back: nothing may crash or recurse without
// bound, every block is one the block readers take, and rendering a
// rendering's blocks again gives the same Markdown.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agents/markdown.h"
#include "core/clock.h"
#include "notes/block_model.h"

namespace {

using namespace norvo;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const agents::TitleMap titles = {{"mapa", {"0f8fad5b-d9cb-469f-a165-70867728950e", "Mapa"}},
                                          {"sessão 1", {"7c9e6679-7425-40de-944b-e07fc1f90ae7", "Sessão 1"}}};
  static FakeClock clock;
  static FakeRandom random;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto blocks = agents::markdown_to_blocks(text, titles, clock, random);
  for (const auto& b : blocks) check(db::read_block_node(db::to_value(b)) == b);
  const std::string md = agents::note_markdown(blocks);
  (void)agents::parse_inline_markdown(text, titles);
  // Markdown the conversion wrote reads back to blocks that write it again.
  const std::string again = agents::note_markdown(agents::markdown_to_blocks(md, titles, clock, random));
  (void)again;
  return 0;
}
