// The stored envelope of a block's content: a fixed prefix and the compact
// {"t","c"} record. Rows written before the envelope existed hold bare
// text or a bare inline-item array and still read back.
#pragma once

#include <optional>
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

// The text of a stored content in the writer's plain form with nothing
// escaped in it: that text, written as a JSON string, is its stored bytes
// between the quotes. Nothing for any other stored content.
std::optional<std::string_view> stored_plain_text(std::string_view stored);

}  // namespace norvo::db
