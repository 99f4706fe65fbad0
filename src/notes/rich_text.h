// The stored envelope of a block's content: a fixed prefix and the compact
// {"t","c"} record. Rows written before the envelope existed hold bare
// text or a bare inline-item array and still read back.
#pragma once

#include <string>
#include <string_view>

#include "notes/block_model.h"

namespace norvo::db {

inline constexpr std::string_view kBlockContentPrefix = "NORVO_BLOCK_CONTENT_V1:";

// Throws CommandError (VALIDATION_ERROR) when the JSON writer fails.
std::string physical_block_content_serialize(const BlockContentDto& content);

// A damaged envelope logs one ERRO line and throws STORAGE_ERROR; legacy
// values never fail (anything but a readable bracketed item list is text).
BlockContentDto decode_block_content(std::string_view stored);

}  // namespace norvo::db
