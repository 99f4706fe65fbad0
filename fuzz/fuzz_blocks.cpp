// Feeds arbitrary text to the block readers (stored envelopes, legacy rows,
// block lists, note payloads) and checks that whatever they accept is
// written back and read again unchanged, and hashes the same way twice.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "notes/block_model.h"
#include "notes/blocks.h"
#include "notes/note_links.h"
#include "notes/note_records.h"
#include "notes/rich_text.h"

namespace {

using namespace norvo::db;

// Tries one input against each reader in turn. Whatever a reader accepts goes through
// check_blocks, where a failed check aborts, which the fuzzer reports as a crash. A DecodeError
// ends just its own attempt, while any other exception escapes and counts as a finding.
void check(bool ok) {
  if (!ok) std::abort();
}

void check_blocks(const std::vector<BlockNodeDto>& blocks) {
  check(read_block_list(to_value(blocks)) == blocks);
  check(read_block_list_text(to_json_text(blocks)) == blocks);
  for (const auto& b : blocks) {
    const auto stored = physical_block_content_serialize(b.content);
    // The stored form starts with the prefix, which this reader does not take, so it is cut off
    // first.
    check(read_physical_content_text(stored.substr(kBlockContentPrefix.size())) == b.content);
    (void)block_format_refusal(b);
  }
  check(canonical_blocks_json(blocks).sha256_hex == canonical_blocks_json(read_block_list(to_value(blocks))).sha256_hex);
  const auto snippet = note_snippet(blocks);
  // size() counts bytes and the limit counts characters, and a UTF-8 character takes up to four
  // bytes.
  check(snippet.size() <= 4 * kSnippetMaxChars);
  (void)collect_note_links("0f8fad5b-d9cb-469f-a165-70867728950e", blocks);
}

template <typename F>
void attempt(F&& f) {
  try {
    f();
  } catch (const norvo::json::DecodeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  attempt([&] { check_blocks(read_block_list_text(text)); });
  attempt([&] {
    const auto content = read_physical_content_text(text);
    check_blocks({BlockNodeDto{"blk_f", BlockType::Paragraph, norvo::json::Value::object(), content}});
  });
  if (!text.starts_with(kBlockContentPrefix)) {
    // Runs outside attempt, so the decoder of legacy rows must not throw for any text.
    const auto legacy = decode_block_content(text);
    check(!legacy.is_text() || legacy.text() == text);
  }
  attempt([&] {
    const auto p = norvo::json::read_text(text, read_save_note_payload);
    if (p.blocks) check_blocks(*p.blocks);
  });
  attempt([&] { (void)norvo::json::read_text(text, read_mutate_block_payload); });
  attempt([&] { (void)norvo::json::read_text(text, read_create_note_payload); });
  return 0;
}
