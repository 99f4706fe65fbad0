// Images shown in notes, stored in the space they belong to (so backups
// carry them): adding one recognises its kind by signature, checks its
// size, and reuses stored content with the same digest and private owner;
// reading one back by its reference; the services the copy, the sync engine
// and the exports use. Every operation runs on the caller's connection
// under the caller's lock and throws CommandError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"
#include "core/base64.h"

namespace norvo::db {

// Images travel to the page as base64 text; the one codec is core's.
using norvo::decode_base64;
using norvo::encode_base64;

inline constexpr std::size_t kMaxAssetBytes = 10'485'760;
// Longer base64 text cannot decode to an image of the allowed size.
inline constexpr std::size_t kMaxAssetBase64Chars = 13'981'020;
inline constexpr std::int64_t kMaxAssetDimension = 100'000;

struct AddAssetPayloadDto {
  std::string data_base64;
  std::optional<std::string> note_id;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;

  static AddAssetPayloadDto from_json(const json::Value& value);
};

struct AssetRefDto {
  std::string file;
  std::string mime;
  std::int64_t byte_size = 0;

  json::Ordered to_json() const;
};

struct StoredAsset {
  std::string mime;
  std::string bytes;
};

// Standard alphabet with padding; nothing when the text does not decode.

AssetRefDto add_asset(sqlite3* conn, std::string_view space_id, const AddAssetPayloadDto& payload,
                      const Clock& clock = system_clock(), Random& random = system_random());

// Any member of the space reads any image of it by its reference.
StoredAsset read_asset(sqlite3* conn, std::string_view space_id, std::string_view file);

// The ASSET / CREATE record of a stored image, built from its row. Runs
// inside the caller's transaction.
void record_asset_created(sqlite3* conn, std::string_view space_id, std::string_view user_id,
                          std::string_view asset_id);

// Whether an image block of a note of the space (trashed ones included)
// still refers to the image.
bool asset_referenced_in_space(sqlite3* conn, std::string_view space_id, std::string_view asset_id);

// Every image of the space as (file name, bytes), by id.
std::vector<std::pair<std::string, std::string>> list_space_assets(sqlite3* conn,
                                                                   std::string_view space_id);

// The name the save dialog proposes: characters that no file system takes
// left out, at most 80 kept, trimmed, "imagem" when nothing is left, and
// the kind's extension appended; the name is cut further (by bytes, at a
// character boundary) where it would not fit one file name.
std::string proposed_asset_file_name(std::string_view suggested, std::string_view mime);

}  // namespace norvo::db
