/*
 * Recognises an image by its leading bytes and maps between image types, file extensions and asset
 * references. Sniffing yields a type with its extension, and the reference parser accepts just
 * those four extensions behind a version 4 UUID. A new kind has to be added to the sniffer, the
 * type mapping and the extension list together.
 */
#include "notes/images_ref.h"

#include <array>

#include "core/ids.h"

namespace norvo::db {

namespace {

bool starts_with(std::string_view bytes, std::string_view sig) {
  // substr stops at the end of the data, so input shorter than the signature compares unequal
  // instead of failing.
  return bytes.substr(0, sig.size()) == sig;
}

}  // namespace

std::optional<ImageKind> sniff_image_mime(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return ImageKind{"image/png", "png"};
  if (starts_with(bytes, "\xff\xd8\xff"sv)) return ImageKind{"image/jpeg", "jpg"};
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return ImageKind{"image/gif", "gif"};
  // "RIFF" fills bytes 0 to 3, bytes 4 to 7 hold a size that is not looked at, and "WEBP" fills
  // bytes 8 to 11. The length test comes first because substr(8, 4) throws on input shorter than 8
  // bytes.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) {
    return ImageKind{"image/webp", "webp"};
  }
  return std::nullopt;
}

std::string_view image_extension_for_mime(std::string_view mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/gif") return "gif";
  return "webp";
}

bool is_uuid_v4_text(std::string_view text) {
  const auto uuid = parse_uuid_text(text);
  return uuid && uuid->version() == 4;
}

std::optional<std::string> parse_asset_ref(std::string_view ref) {
  const auto dot = ref.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // The extension is everything after the first dot, so "<id>.old.png" gives "old.png" and is
  // refused, as is "PNG" in capitals.
  const auto ext = ref.substr(dot + 1);
  static constexpr std::array<std::string_view, 4> kExtensions{"png", "jpg", "gif", "webp"};
  bool known = false;
  for (auto e : kExtensions) known = known || ext == e;
  if (!known) return std::nullopt;
  const auto id = ref.substr(0, dot);
  if (!is_uuid_v4_text(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace norvo::db
