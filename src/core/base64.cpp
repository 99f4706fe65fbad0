/*
 * Converts between bytes and Base64 text through libsodium, in one of two alphabets. Both
 * directions start libsodium first and then size their buffer for the worst case before trimming
 * it.
 */
#include "core/base64.h"

#include <sodium.h>

namespace norvo {
namespace {

int sodium_variant(Base64 variant) {
  return variant == Base64::Original ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text, Base64 variant) {
  if (sodium_init() < 0) return std::nullopt;
  // An upper bound, trimmed below: 7 unpadded characters give 7 / 4 * 3 + 3 = 6 bytes of room for
  // 5 decoded bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // libsodium stops at the first character it cannot use and may still report success, so `end`
  // must also have reached the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_variant(variant)) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string encode_base64(std::string_view bytes, Base64 variant) {
  if (sodium_init() < 0) return {};
  const int v = sodium_variant(variant);
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), v), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), v);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace norvo
