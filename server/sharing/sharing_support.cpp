/*
 * Wraps libsodium's base64 for the sharing routes and hands account ticks on to the sync code.
 */
#include "server/sharing/sharing_support.h"

#include "server/sync/sync_routes.h"

#include <sodium.h>

namespace norvo::server::sharing {

std::optional<std::string> bytes_of_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t size = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at a foreign character without failing, so the
  // comparison with the text's end refuses trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string base64_of(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // ENCODED_LEN counts the closing NUL, which must not travel.
  out.resize(out.size() - 1);
  return out;
}

void raise_account_tick(Database& db, const std::string& account_id) {
  // Qualified because a plain call would also find this very function.
  norvo::server::raise_account_tick(db, account_id);
}

}  // namespace norvo::server::sharing
