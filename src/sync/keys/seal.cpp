/*
 * Builds sealed formats in layers over one envelope of version, nonce, ciphertext and tag.
 * Deliveries, account data and private items each derive a 32-byte key with HKDF, pass it to
 * seal_payload or open_payload, and wipe it afterwards. Context texts go into the derivation, the
 * associated data or both, and are not written into the output, so the opener must rebuild them
 * exactly. Opening reports failure through Opened, while failures of the crypto libraries that are
 * checked throw. The rest turns hashes and bytes into text for people or for the server.
 */
#include "sync/keys/seal.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "sync/keys/seal_contexts.h"
#include "core/base64.h"

namespace norvo::sync {

namespace {

constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;  // 24
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;       // 16

// The static runs sodium_init once, even with several threads arriving together. It returns 1 when
// the library was already initialized, so any non-negative result counts as ready.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium indisponível");
}

// The separator goes before each part, so space "s1", kind "NOTE" and id "n1" after the item text
// give "norvo.v1.item/s1/NOTE/n1". The order of parts belongs to the format.
std::string joined(std::string_view fixed, std::initializer_list<std::string_view> parts) {
  std::string out(fixed);
  for (std::string_view p : parts) {
    out += contexts::kContextSeparator;
    out += p;
  }
  return out;
}

template <class T>
Opened<T> failed(SealError e) {
  Opened<T> o;
  o.error = e;
  return o;
}

// The error field keeps its default of Malformed on success too, so it means something only when
// the value is empty.
template <class T>
Opened<T> ok(T v) {
  Opened<T> o;
  o.value = std::move(v);
  return o;
}

const auto* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

void wipe(void* data, std::size_t size) { sodium_memzero(data, size); }

// The public half is computed from the secret, which is why 32 stored or recovered bytes are
// enough to rebuild the whole pair.
KeyPair KeyPair::from_secret(const Key32& secret) {
  ensure_sodium();
  KeyPair p;
  p.secret = secret;
  crypto_scalarmult_base(p.public_key.data(), p.secret.data());
  return p;
}

KeyPair KeyPair::generate() {
  Key32 s = random_key();
  KeyPair p = from_secret(s);
  // The pair holds its own copy and wipes it when destroyed; this loose copy has no such
  // destructor.
  wipe(s);
  return p;
}

// A typing error is reported as a validation error the person can correct, while the other two are
// storage errors.
CommandError seal_error(SealError e) {
  switch (e) {
    case SealError::Malformed:
      return {CommandErrorCode::StorageError, "Conteúdo trancado em formato desconhecido."};
    case SealError::NotOpened:
      return {CommandErrorCode::StorageError,
              "Não foi possível destrancar: a chave não confere ou o conteúdo foi alterado."};
    case SealError::RecoveryKeyMistyped:
      break;
  }
  return {CommandErrorCode::ValidationError, "Confira a chave de recuperação: parece haver um erro de digitação."};
}

void random_fill(void* data, std::size_t size) {
  ensure_sodium();
  randombytes_buf(data, size);
}

Key32 random_key() {
  Key32 k;
  random_fill(k.data(), k.size());
  return k;
}

// Byte 0 is the version, bytes 1 to 24 the nonce, then ciphertext as long as the plaintext and a
// 16-byte tag: a 32-byte key becomes 73 bytes. The nonce is drawn anew on each call, since
// repeating one under the same key would break the cipher, so sealing the same text twice gives
// different envelopes.
Bytes seal_payload(const Key32& key, std::string_view plaintext, std::string_view aad) {
  ensure_sodium();
  Bytes out(1 + kNonce + plaintext.size() + kTag);
  out[0] = kSealVersion;
  randombytes_buf(out.data() + 1, kNonce);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 1 + kNonce, &written, bytes_of(plaintext),
                                             plaintext.size(), bytes_of(aad), aad.size(), nullptr, out.data() + 1,
                                             key.data());
  return out;
}

Opened<Bytes> open_payload(const Key32& key, const Bytes& envelope, std::string_view aad) {
  ensure_sodium();
  // The length test also protects the unsigned subtractions below from wrapping. At exactly 41
  // bytes the sealed part is the 16-byte tag alone and the plaintext is empty.
  if (envelope.size() < kEnvelopeOverhead || envelope[0] != kSealVersion) return failed<Bytes>(SealError::Malformed);
  const std::size_t sealed = envelope.size() - 1 - kNonce;
  Bytes plain(sealed - kTag);
  unsigned long long written = 0;
  // The tag is checked in constant time before anything is decrypted.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, envelope.data() + 1 + kNonce,
                                                 sealed, bytes_of(aad), aad.size(), envelope.data() + 1,
                                                 key.data()) != 0) {
    // A wrong key, different associated data and altered bytes all end here and cannot be told
    // apart.
    return failed<Bytes>(SealError::NotOpened);
  }
  return ok(std::move(plain));
}

// Same inputs give the same key, so derived keys can be recomputed on demand instead of being
// stored. Either text changing gives an unrelated key.
Key32 derive_key32(const void* ikm, std::size_t ikm_size, std::string_view salt, std::string_view info) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
  if (!kdf) throw std::runtime_error("HKDF indisponível");
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  if (!ctx) throw std::runtime_error("HKDF indisponível");
  // The parameter constructors take non-const pointers, hence this writable array and the casts
  // below. They keep pointers rather than copies, so the buffers must live until the derive call;
  // length 0 makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<void*>(ikm), ikm_size),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  Key32 out{};
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) throw std::runtime_error("HKDF falhou");
  return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32) {
    throw std::runtime_error("SHA-256 falhou");
  }
  return out;
}

// The salt is the 64 bytes of ephemeral then recipient public key, tying the key to this exact
// exchange. Sealer and opener must pass them in this order, though each reaches the shared secret
// from its own side.
Key32 delivery_key(const Key32& shared, const Key32& ephemeral_public, const Key32& recipient_public,
                   std::string_view context) {
  std::string salt(reinterpret_cast<const char*>(ephemeral_public.data()), 32);
  salt.append(reinterpret_cast<const char*>(recipient_public.data()), 32);
  return derive_key32(shared.data(), shared.size(), salt, joined(contexts::kDelivery, {context}));
}

// A throwaway pair is made for each delivery and its public half travels with it, so the recipient
// needs only their own secret to open it. The layout is version, 32-byte public key, nonce,
// ciphertext and tag: a 32-byte key takes 105 bytes.
Opened<Bytes> seal_delivery(const Key32& recipient, const Key32& key, std::string_view context) {
  ensure_sodium();
  KeyPair ephemeral = KeyPair::generate();
  Key32 shared{};
  // crypto_scalarmult fails when the result is all zeros, which happens for degenerate public
  // keys; no key is derived from such a result.
  if (crypto_scalarmult(shared.data(), ephemeral.secret.data(), recipient.data()) != 0) {
    wipe(shared);
    return failed<Bytes>(SealError::Malformed);
  }
  Key32 dk = delivery_key(shared, ephemeral.public_key, recipient, context);
  wipe(shared);
  Bytes envelope = seal_payload(dk, {reinterpret_cast<const char*>(key.data()), key.size()}, context);
  wipe(dk);
  Bytes out;
  out.reserve(envelope.size() + 32);
  out.push_back(kSealVersion);
  out.insert(out.end(), ephemeral.public_key.begin(), ephemeral.public_key.end());
  // The inner envelope's version byte is skipped because the delivery already starts with one;
  // open_delivery puts it back.
  out.insert(out.end(), envelope.begin() + 1, envelope.end());
  return ok(std::move(out));
}

Opened<Bytes> open_delivery(const KeyPair& own, const Bytes& delivery, std::string_view context) {
  ensure_sodium();
  // The smallest delivery is 73 bytes: 1 + 32 + 24 + 16, around an empty plaintext.
  if (delivery.size() <= 72 || delivery[0] != kSealVersion) return failed<Bytes>(SealError::Malformed);
  Key32 ephemeral{};
  std::memcpy(ephemeral.data(), delivery.data() + 1, 32);
  Key32 shared{};
  if (crypto_scalarmult(shared.data(), own.secret.data(), ephemeral.data()) != 0) {
    wipe(shared);
    return failed<Bytes>(SealError::NotOpened);
  }
  Key32 dk = delivery_key(shared, ephemeral, own.public_key, context);
  wipe(shared);
  Bytes envelope;
  envelope.reserve(delivery.size() - 32);
  envelope.push_back(kSealVersion);
  // Offset 33 is past the version and the ephemeral key. A 105-byte delivery thus rebuilds the
  // 73-byte envelope that open_payload expects.
  envelope.insert(envelope.end(), delivery.begin() + 33, delivery.end());
  auto opened = open_payload(dk, envelope, context);
  wipe(dk);
  return opened;
}

// Space "abc" at version 3 gives "norvo.v1.space-key/abc/3". A delivery opened under another space
// or version number fails its tag check.
std::string delivery_context(std::string_view space_id, std::uint32_t key_version) {
  return joined(contexts::kSpaceKeyDelivery, {space_id, std::to_string(key_version)});
}

Opened<Bytes> seal_delivery_for(const Key32& recipient, const Key32& space_key, std::string_view space_id,
                                std::uint32_t key_version) {
  return seal_delivery(recipient, space_key, delivery_context(space_id, key_version));
}

Opened<Key32> open_delivered_key(const KeyPair& own, const Bytes& delivery, std::string_view space_id,
                                 std::uint32_t key_version) {
  auto opened = open_delivery(own, delivery, delivery_context(space_id, key_version));
  if (!opened) return failed<Key32>(opened.error);
  // A valid tag says nothing about length, so the size is checked before 32 bytes are copied.
  if (opened.value->size() != 32) {
    wipe(*opened.value);
    return failed<Key32>(SealError::Malformed);
  }
  Key32 key{};
  std::memcpy(key.data(), opened.value->data(), 32);
  wipe(*opened.value);
  return ok(key);
}

std::string device_approval_context(std::string_view account_id) {
  return joined(contexts::kDeviceApproval, {account_id});
}

// The remainder keeps both halves at three digits, which with the space and the terminator fill
// the 8-byte buffer exactly: 1234567 becomes "234 567".
std::string format_security_code(std::uint32_t value) {
  value %= 1'000'000;
  char out[8];
  std::snprintf(out, sizeof out, "%03u %03u", value / 1000, value % 1000);
  return out;
}

// The smaller key by byte order is hashed first, so both people get the same code whichever key
// each passes first. The first four digest bytes are read big-endian: 00 0F 42 47 is 1000007,
// shown as "000 007".
std::string security_code(const Key32& a, const Key32& b) {
  const bool swap = std::memcmp(b.data(), a.data(), 32) < 0;
  const Key32& first = swap ? b : a;
  const Key32& second = swap ? a : b;
  std::string input(contexts::kSecurityCode);
  input.append(reinterpret_cast<const char*>(first.data()), 32);
  input.append(reinterpret_cast<const char*>(second.data()), 32);
  const auto d = sha256(input);
  const std::uint32_t n = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) |
                          std::uint32_t{d[3]};
  return format_security_code(n % 1'000'000);
}

std::string item_aad(std::string_view space_id, std::string_view kind, std::string_view entity_id) {
  return joined(contexts::kItem, {space_id, kind, entity_id});
}

// Each purpose gets its own key from the one account secret, so data sealed for one purpose does
// not open under another.
Key32 account_data_key(const Key32& account_secret, std::string_view purpose) {
  return derive_key32(account_secret.data(), account_secret.size(), contexts::kAccountDataSalt,
                      joined(contexts::kAccountDataInfo, {purpose}));
}

std::string account_data_aad(std::string_view purpose) { return joined(contexts::kAccountData, {purpose}); }

Bytes seal_account_data(const Key32& account_secret, std::string_view purpose, std::string_view plaintext) {
  Key32 k = account_data_key(account_secret, purpose);
  Bytes out = seal_payload(k, plaintext, account_data_aad(purpose));
  wipe(k);
  return out;
}

Opened<Bytes> open_account_data(const Key32& account_secret, std::string_view purpose, const Bytes& envelope) {
  Key32 k = account_data_key(account_secret, purpose);
  auto out = open_payload(k, envelope, account_data_aad(purpose));
  wipe(k);
  return out;
}

// Private items share one derived key, so it is the caller's associated data that tells one item
// from another. The mark goes in front of the complete envelope, version byte included, making the
// item 42 bytes longer than its plaintext.
Bytes seal_private_item(const Key32& account_secret, std::string_view plaintext, std::string_view aad) {
  Key32 k = account_data_key(account_secret, contexts::kPrivateItems);
  Bytes envelope = seal_payload(k, plaintext, aad);
  wipe(k);
  Bytes out;
  out.reserve(envelope.size() + 1);
  out.push_back(kPrivateMark);
  out.insert(out.end(), envelope.begin(), envelope.end());
  return out;
}

Opened<Bytes> open_private_item(const Key32& account_secret, const Bytes& item, std::string_view aad) {
  // The mark lies outside the encryption and merely identifies the format; it is stripped before
  // the envelope is opened.
  if (item.empty() || item[0] != kPrivateMark) return failed<Bytes>(SealError::Malformed);
  Key32 k = account_data_key(account_secret, contexts::kPrivateItems);
  auto out = open_payload(k, Bytes(item.begin() + 1, item.end()), aad);
  wipe(k);
  return out;
}

// Takes bits from the top, five at a time, and pads the last character with zero bits on the
// right. The byte FF gives 11111, "Z", then 111 padded to 11100, "W". Old bits remain in the
// buffer until they shift out, and the mask hides them.
std::string crockford_base32(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    buffer = (buffer << 8) | data[i];
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::string encode_base64(const std::uint8_t* data, std::size_t size) {
  // The namespace is spelled out because the overloads in norvo::sync hide the outer function of
  // the same name.
  return norvo::encode_base64(std::string_view(reinterpret_cast<const char*>(data), size));
}

CommandError unexpected_reply() {
  return {CommandErrorCode::StorageError, "Resposta do servidor em formato inesperado."};
}

Bytes decode_base64(std::string_view text) {
  std::optional<std::string> bytes = norvo::decode_base64(text);
  if (!bytes) throw unexpected_reply();
  Bytes out(bytes->begin(), bytes->end());
  // The decoded bytes may be key material, so the intermediate string is cleared once copied.
  sodium_memzero(bytes->data(), bytes->size());
  return out;
}

// Bad base64 and a wrong length both give an empty result, so callers handle one case instead of
// an exception. Exceptions other than CommandError still pass through.
std::optional<Key32> decode_key32(std::string_view text) {
  try {
    Bytes b = decode_base64(text);
    if (b.size() != 32) return std::nullopt;
    Key32 k{};
    std::memcpy(k.data(), b.data(), 32);
    wipe(b);
    return k;
  } catch (const CommandError&) {
    return std::nullopt;
  }
}

}  // namespace norvo::sync
