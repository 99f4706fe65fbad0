// The one place where anything is sealed: the envelope (XChaCha20-Poly1305
// under a 32-byte key, version byte and nonce in front), the delivery of a
// key to an X25519 public key, the private-item mark, the account-data
// keys, the security code people compare, and the encodings around sealed
// bytes. Pure functions of their inputs and of the secure random source
// (libsodium's, never the program's seam: a seeded stand-in would repeat
// nonces).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace norvo::sync {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kEnvelopeOverhead = 41;
inline constexpr std::size_t kDeliveryOverhead = 73;
inline constexpr std::uint8_t kSealVersion = 0x01;
inline constexpr std::uint8_t kPrivateMark = 0x50;

// Overwrites with zeros in a way the compiler keeps.
void wipe(void* data, std::size_t size);
template <class C>
void wipe(C& c) {
  wipe(c.data(), c.size());
}

// An X25519 pair; the secret is kept as drawn (X25519 clamps when it uses
// it). Wiped when dropped.
struct KeyPair {
  Key32 secret{};
  Key32 public_key{};
  KeyPair() = default;
  KeyPair(const KeyPair&) = default;
  KeyPair& operator=(const KeyPair&) = default;
  ~KeyPair() { wipe(secret); }
  static KeyPair from_secret(const Key32& secret);
  static KeyPair generate();
};

enum class SealError { Malformed, NotOpened, RecoveryKeyMistyped };
CommandError seal_error(SealError e);

// Either the bytes or the reason they did not open.
template <class T>
struct Opened {
  std::optional<T> value;
  SealError error = SealError::Malformed;
  explicit operator bool() const { return value.has_value(); }
  // The value, or the error's CommandError thrown.
  T take() {
    if (!value) throw seal_error(error);
    return std::move(*value);
  }
};

Key32 random_key();
void random_fill(void* data, std::size_t size);

Bytes seal_payload(const Key32& key, std::string_view plaintext, std::string_view aad);
Opened<Bytes> open_payload(const Key32& key, const Bytes& envelope, std::string_view aad);

Opened<Bytes> seal_delivery(const Key32& recipient, const Key32& key, std::string_view context);
Opened<Bytes> open_delivery(const KeyPair& own, const Bytes& delivery, std::string_view context);

std::string delivery_context(std::string_view space_id, std::uint32_t key_version);
Opened<Bytes> seal_delivery_for(const Key32& recipient, const Key32& space_key, std::string_view space_id,
                                std::uint32_t key_version);
Opened<Key32> open_delivered_key(const KeyPair& own, const Bytes& delivery, std::string_view space_id,
                                 std::uint32_t key_version);
std::string device_approval_context(std::string_view account_id);

std::string security_code(const Key32& a, const Key32& b);
// 7045 -> "007 045".
std::string format_security_code(std::uint32_t value);

std::string item_aad(std::string_view space_id, std::string_view kind, std::string_view entity_id);
Key32 account_data_key(const Key32& account_secret, std::string_view purpose);
std::string account_data_aad(std::string_view purpose);
Bytes seal_account_data(const Key32& account_secret, std::string_view purpose, std::string_view plaintext);
Opened<Bytes> open_account_data(const Key32& account_secret, std::string_view purpose, const Bytes& envelope);
Bytes seal_private_item(const Key32& account_secret, std::string_view plaintext, std::string_view aad);
Opened<Bytes> open_private_item(const Key32& account_secret, const Bytes& item, std::string_view aad);

// HKDF-SHA256: extract with the salt, expand with the info to 32 bytes.
Key32 derive_key32(const void* ikm, std::size_t ikm_size, std::string_view salt, std::string_view info);
Key32 delivery_key(const Key32& shared, const Key32& ephemeral_public, const Key32& recipient_public,
                   std::string_view context);
std::array<std::uint8_t, 32> sha256(std::string_view data);

std::string crockford_base32(const std::uint8_t* data, std::size_t size);
std::string encode_base64(const std::uint8_t* data, std::size_t size);
inline std::string encode_base64(const Bytes& b) { return encode_base64(b.data(), b.size()); }
// Canonical padded base64 only; else "Resposta do servidor em formato
// inesperado.".
Bytes decode_base64(std::string_view text);
std::optional<Key32> decode_key32(std::string_view text);
CommandError unexpected_reply();

inline std::string_view as_text(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace norvo::sync
