// Image references ("<uuid v4>.<ext>") kept by image blocks under "file",
// and the four image kinds the program accepts, told apart by their
// signature bytes alone: pixels are never decoded on the native side.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvo::db {

struct ImageKind {
  std::string_view mime;
  std::string_view extension;
};

// Kind of the image whose first bytes are given, or nothing.
std::optional<ImageKind> sniff_image_mime(std::string_view bytes);

// "png", "jpg", "gif" for their exact types; "webp" for anything else.
std::string_view image_extension_for_mime(std::string_view mime);

// A text in one of the UUID forms whose version digit is 4.
bool is_uuid_v4_text(std::string_view text);

// The image id of a valid reference (the text before the first "." as
// written), or nothing.
std::optional<std::string> parse_asset_ref(std::string_view ref);

}  // namespace norvo::db
