// What the note crash test's saver writes at each content revision, so that
// after a kill the test can tell whether the stored note is whole: from one
// revision to the next blocks move, appear and go, tags and properties
// change, and every fourth save asks for a checkpoint.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"

namespace norvo::test::save_plan {

inline constexpr int kIdPool = 50;

inline int block_count(std::int64_t r) { return 30 + static_cast<int>(r % 11); }
// 7 and 50 share no factor, so the ids of one revision are distinct; the
// shift by 3r moves them around.
inline std::string block_id(std::int64_t r, int i) {
  return "blk_" + std::to_string((7 * i + 3 * r) % kIdPool);
}
inline std::string block_text(std::int64_t r, int i) {
  return "r" + std::to_string(r) + "-" + std::to_string(i);
}
inline std::string first_tag(std::int64_t r) { return "t" + std::to_string(r % 5); }
inline std::string second_tag(std::int64_t r) { return "t" + std::to_string((r + 2) % 5); }
inline std::string moving_key(std::int64_t r) { return "p" + std::to_string(r % 3); }
inline bool asks_checkpoint(std::int64_t r) { return r % 4 == 0; }

// The save payload that takes the note from `current` to `current + 1`.
inline json::Value payload(std::int64_t current) {
  const std::int64_t r = current + 1;
  json::Value blocks = json::Value::array();
  for (int i = 0; i < block_count(r); ++i)
    blocks.push_back({{"id", block_id(r, i)}, {"type", "paragraph"}, {"content", block_text(r, i)}});
  json::Value p = {
      {"expectedContentRevision", current},
      {"blocks", std::move(blocks)},
      {"tags", json::Value::array({first_tag(r), second_tag(r)})},
      {"properties", json::Value::array({
                         {{"key", "rodada"}, {"type", "number"}, {"value", std::to_string(r)}},
                         {{"key", moving_key(r)}, {"type", "text"}, {"value", "v" + std::to_string(r)}},
                     })},
  };
  if (asks_checkpoint(r)) p["checkpointIntent"] = "manualSave";
  return p;
}

}  // namespace norvo::test::save_plan
