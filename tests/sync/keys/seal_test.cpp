// Sealed envelopes, deliveries, private items, the key derivation and the
// encodings around sealed bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sodium.h>

#include "sync/keys/seal.h"

namespace norvo::sync {
namespace {

// All 32 bytes get the same value, so different fills give different keys and a test can name its
// key by one number.
Key32 key_of(std::uint8_t fill) {
  Key32 k;
  k.fill(fill);
  return k;
}

// The high half of each byte comes first, in small letters: 0x3c gives 3 and then 12, so "3c".
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// An empty result means the text was decoded. Any exception other than CommandError passes through
// and fails the test.
std::string error_of_decode(const char* text) {
  try {
    decode_base64(text);
  } catch (const CommandError& e) {
    return e.message;
  }
  return "";
}

// Takes two digits at a time, so "0b" becomes the byte 11. The text needs an even number of
// digits, and stoi throws when a pair does not start with one.
std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(SealEnvelope, SizesAndRoundTrip) {
  const Key32 k = key_of(7);
  const Bytes empty = seal_payload(k, "", "aad");
  // The envelope adds 41 bytes to any text: the version byte, the nonce and the tag. Empty text
  // gives 41, and "conteúdo", nine bytes in UTF-8, gives 50.
  EXPECT_EQ(empty.size(), 41u);
  EXPECT_EQ(empty[0], 0x01);
  auto opened = open_payload(k, empty, "aad");
  // An envelope of empty text still opens, so test the result itself and not whether its value is
  // empty.
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened.value->empty());

  const Bytes a = seal_payload(k, "conteúdo", "aad");
  const Bytes b = seal_payload(k, "conteúdo", "aad");
  EXPECT_EQ(a.size(), std::string("conteúdo").size() + 41);
  EXPECT_NE(a, b);  // a new nonce every time
  EXPECT_EQ(as_text(*open_payload(k, a, "aad").value), "conteúdo");
  EXPECT_EQ(as_text(*open_payload(k, b, "aad").value), "conteúdo");
}

TEST(SealEnvelope, RefusesWhatIsNotItsOwn) {
  const Key32 k = key_of(7);
  const Bytes env = seal_payload(k, "nota", "aad");
  struct Case {
    const char* what;
    Bytes bytes;
    Key32 key;
    std::string aad;
    SealError error;
  };
  // Malformed is for bytes whose form is wrong, here one short of the smallest envelope or with an
  // unknown version. NotOpened is for a good form that the key or the associated data does not
  // fit.
  std::vector<Case> cases = {
      {"40 bytes", Bytes(40, 0x01), k, "aad", SealError::Malformed},
      {"version 2", [] { Bytes b(41, 0); b[0] = 0x02; return b; }(), k, "aad", SealError::Malformed},
      {"other key", env, key_of(8), "aad", SealError::NotOpened},
      {"other associated data", env, k, "outro", SealError::NotOpened},
  };
  // Starts at 1 because byte 0 is the version, and a change there is Malformed instead. The
  // envelope of "nota" has 45 bytes, so 44 cases are added.
  for (std::size_t i = 1; i < env.size(); ++i) {  // nonce, ciphertext and tag
    Bytes changed = env;
    changed[i] ^= 0x01;
    cases.push_back({"one byte changed", changed, k, "aad", SealError::NotOpened});
  }
  for (const auto& c : cases) {
    auto opened = open_payload(c.key, c.bytes, c.aad);
    EXPECT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error, c.error) << c.what;
  }
}

TEST(SealDelivery, KeyReachesOnlyItsRecipientSpaceAndVersion) {
  const KeyPair bob = KeyPair::generate();
  const Key32 space_key = key_of(42);
  const Bytes d = seal_delivery_for(bob.public_key, space_key, "espaco-1", 3).take();
  // The sealed 32-byte key takes 73 bytes with its envelope, and the sender's one-time public key
  // adds 32 more.
  EXPECT_EQ(d.size(), 105u);
  EXPECT_EQ(*open_delivered_key(bob, d, "espaco-1", 3).value, space_key);

  // One thing differs in each line: the space, the version, then the recipient. Each of them alone
  // has to stop the key from opening.
  EXPECT_EQ(open_delivered_key(bob, d, "espaco-2", 3).error, SealError::NotOpened);
  EXPECT_EQ(open_delivered_key(bob, d, "espaco-1", 4).error, SealError::NotOpened);
  EXPECT_EQ(open_delivered_key(KeyPair::generate(), d, "espaco-1", 3).error, SealError::NotOpened);
  // The version byte, the public key and an envelope of empty text without its own version byte
  // need 73 bytes, so 72 is one too few.
  EXPECT_EQ(open_delivered_key(bob, Bytes(d.begin(), d.begin() + 72), "espaco-1", 3).error, SealError::Malformed);

  // A well-made delivery of 33 bytes is no space key.
  const std::string ctx = delivery_context("espaco-1", 3);
  const KeyPair eph = KeyPair::generate();
  Key32 shared{};
  // The sender's half of the key exchange: its one-time secret with Bob's public key gives the
  // same shared value that Bob gets from his secret and the one-time public key.
  ASSERT_EQ(crypto_scalarmult(shared.data(), eph.secret.data(), bob.public_key.data()), 0);
  const Bytes env = seal_payload(delivery_key(shared, eph.public_key, bob.public_key, ctx), std::string(33, 'k'), ctx);
  Bytes long_key;
  long_key.reserve(1 + eph.public_key.size() + env.size());
  long_key.push_back(0x01);
  long_key.insert(long_key.end(), eph.public_key.begin(), eph.public_key.end());
  // The envelope's own version byte is left out, because the delivery already starts with one.
  long_key.insert(long_key.end(), env.begin() + 1, env.end());
  // It opens as a delivery, which shows that it was put together rightly, so the refusal on the
  // next line can only be about the length of the key.
  EXPECT_TRUE(open_delivery(bob, long_key, ctx));
  EXPECT_EQ(open_delivered_key(bob, long_key, "espaco-1", 3).error, SealError::Malformed);

  // A low-order recipient key gives an all-zero secret: nothing is made.
  EXPECT_EQ(seal_delivery(Key32{}, space_key, "x").error, SealError::Malformed);
}

TEST(SealPrivateItem, MarkedAndOpenedOnlyByItsAccount) {
  const Key32 mine = key_of(1), theirs = key_of(2);
  const Bytes item = seal_private_item(mine, "segredo", "aad");
  EXPECT_EQ(item[0], 'P');
  EXPECT_EQ(item[1], 0x01);
  EXPECT_EQ(as_text(*open_private_item(mine, item, "aad").value), "segredo");
  EXPECT_EQ(open_private_item(theirs, item, "aad").error, SealError::NotOpened);
  // Without the P in front it is an ordinary envelope, and that has to be refused by its form
  // before any key is tried.
  EXPECT_EQ(open_private_item(mine, Bytes(item.begin() + 1, item.end()), "aad").error, SealError::Malformed);
  // Account data of one purpose does not open as another.
  const Bytes doc = seal_account_data(mine, "reminders", "{}");
  EXPECT_TRUE(open_account_data(mine, "reminders", doc));
  EXPECT_EQ(open_account_data(mine, "outro", doc).error, SealError::NotOpened);
}

TEST(SealSecurityCode, SameBothWaysAndAlwaysSixDigits) {
  // Filled with zeros to six digits and split in the middle: 7045 becomes 007045 and then "007
  // 045".
  EXPECT_EQ(format_security_code(7045), "007 045");
  EXPECT_EQ(format_security_code(0), "000 000");
  EXPECT_EQ(format_security_code(999999), "999 999");
  for (int i = 0; i < 8; ++i) {
    const KeyPair a = KeyPair::generate(), b = KeyPair::generate();
    const std::string code = security_code(a.public_key, b.public_key);
    // Each of the two people puts their own key first, so the order must not change the code they
    // compare.
    EXPECT_EQ(code, security_code(b.public_key, a.public_key));
    ASSERT_EQ(code.size(), 7u);
    EXPECT_EQ(code[3], ' ');
  }
}

TEST(SealDerivation, Rfc5869Vectors) {
  struct Case {
    std::string ikm, salt, info, okm_prefix;
  };
  const Case cases[] = {
      {unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), unhex("000102030405060708090a0b0c"),
       unhex("f0f1f2f3f4f5f6f7f8f9"), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
      {unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
  };
  // The published outputs are longer than a key. HKDF makes its output from the front, so a
  // 32-byte key has to equal their first 32 bytes.
  for (const auto& c : cases) {
    const Key32 k = derive_key32(c.ikm.data(), c.ikm.size(), c.salt, c.info);
    EXPECT_EQ(hex(k.data(), k.size()), c.okm_prefix);
  }
}

TEST(SealEncodings, Base32AndBase64) {
  const std::uint8_t three[] = {0xff, 0x00, 0xff};
  // The 24 bits are cut in fives: 31, 28, 0, 15 and, with one zero bit added at the end, 30. In
  // Crockford's alphabet these are Z, W, 0, F and Y, with no padding sign.
  EXPECT_EQ(crockford_base32(three, 3), "ZW0FY");
  const std::vector<std::uint8_t> twenty(20, 0xab);
  EXPECT_EQ(crockford_base32(twenty.data(), 20).size(), 32u);

  EXPECT_EQ(encode_base64(reinterpret_cast<const std::uint8_t*>("ab"), 2), "YWI=");
  EXPECT_EQ(as_text(decode_base64("YWI=")), "ab");
  // Missing padding, leftover bits that are not zero, a space inside, too much padding, a foreign
  // sign and a line break at the end. The decoder is strict, so a byte string has only one
  // accepted spelling.
  for (const char* bad : {"YWI", "YWJ=", "YW I=", "YWI==", "*WI=", "YWI=\n"}) {
    EXPECT_EQ(error_of_decode(bad), "Resposta do servidor em formato inesperado.") << bad;
  }
  const Key32 k = key_of(9);
  EXPECT_EQ(decode_key32(encode_base64(k.data(), 32)), k);
  // The length has to be exactly 32: one byte fewer or one more gives an empty result, not a cut
  // or filled key.
  EXPECT_FALSE(decode_key32(encode_base64(k.data(), 31)));
  const std::vector<std::uint8_t> k33(33, 9);
  EXPECT_FALSE(decode_key32(encode_base64(k33.data(), 33)));
}

}  // namespace
}  // namespace norvo::sync
