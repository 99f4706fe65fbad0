/*
 * Plays an identity provider for tests: it makes RSA keys, publishes the public half of one as a
 * JWK set, signs JWTs, and answers token and revocation POSTs over loopback. A test sets the token
 * reply, starts the service and later reads back the revocation bodies. Handlers run on server
 * threads, so one mutex guards the reply and the recorded bodies; the keys do not change after
 * construction and are read without it.
 */
#include "fakes/google_identity_fake.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sodium.h>

#include <fstream>
#include <stdexcept>

namespace norvo::test {

namespace {

std::string b64url(std::string_view bytes) {
  // The encoded length counts a terminating NUL, so 3 bytes ask for 5 characters; cutting at the
  // first NUL leaves the 4 that belong in the token.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) throw std::runtime_error("google fake: no RSA key");
  return key;
}

std::string bn_bytes(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("google fake: key parameter");
  // BN_num_bytes gives the shortest big-endian form, which a JWK wants for n and e: an exponent of
  // 65537 becomes the bytes 01 00 01 and then "AQAB".
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

std::string rs256(EVP_PKEY* key, std::string_view data) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::size_t len = 0;
  std::string sig;
  // With no output buffer, EVP_DigestSign only reports the largest possible signature size; the
  // second call below writes the signature and sets its real length.
  if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    EVP_MD_CTX_free(md);
    throw std::runtime_error("google fake: cannot sign");
  }
  sig.resize(len);
  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  sig.resize(len);
  EVP_MD_CTX_free(md);
  return sig;
}

}  // namespace

struct GoogleIdentityFake::Keys {
  EVP_PKEY* own = new_key();
  EVP_PKEY* stranger = new_key();
  ~Keys() {
    EVP_PKEY_free(own);
    EVP_PKEY_free(stranger);
  }
};

GoogleIdentityFake::GoogleIdentityFake() : keys_(std::make_unique<Keys>()) {
  if (sodium_init() < 0) throw std::runtime_error("google fake: libsodium");
  auto& s = service_.server();
  s.Post("/token", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    res.set_content(json::write(token_reply_), "application/json");
  });
  s.Post("/revoke", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    revoked_.push_back(req.body);
    res.status = 200;
  });
}

// Stops the server first: the mutex, the reply and the revocation list are declared after
// service_, so they are destroyed before it, and a running handler would still use them.
GoogleIdentityFake::~GoogleIdentityFake() { service_.stop(); }

json::Value GoogleIdentityFake::key_set() const {
  json::Value jwk = {{"kty", "RSA"},
                     {"kid", "chave-1"},
                     {"alg", "RS256"},
                     {"use", "sig"},
                     {"n", b64url(bn_bytes(keys_->own, OSSL_PKEY_PARAM_RSA_N))},
                     {"e", b64url(bn_bytes(keys_->own, OSSL_PKEY_PARAM_RSA_E))}};
  return json::Value{{"keys", json::Value::array({jwk})}};
}

void GoogleIdentityFake::write_server_setting(const std::filesystem::path& folder) const {
  std::filesystem::create_directories(folder);
  const auto keys = folder / "google-chaves.json";
  // The temporary stream closes at the end of the statement, so the key set is fully written
  // before the setting that names it.
  std::ofstream(keys) << json::write(key_set());
  json::Value setting = {{"clientId", kClientId}, {"keys", keys.string()}};
  std::ofstream(folder / "google.json") << json::write(setting);
}

std::string GoogleIdentityFake::sign(const json::Value& claims, bool foreign) const {
  const json::Value header = {{"alg", "RS256"}, {"kid", "chave-1"}, {"typ", "JWT"}};
  const std::string head = b64url(json::write(header)) + "." + b64url(json::write(claims));
  // A foreign token still carries the published kid, so a verifier finds this fake's key and fails
  // on the signature, not on an unknown key.
  return head + "." + b64url(rs256(foreign ? keys_->stranger : keys_->own, head));
}

json::Value GoogleIdentityFake::claims(const std::string& subject, const std::string& email,
                                       std::int64_t now_seconds) const {
  return json::Value{{"iss", kIssuer},   {"aud", kClientId},  {"sub", subject},
                     {"email", email},   {"email_verified", true}, {"name", "Ana Google"},
                     {"iat", now_seconds}, {"exp", now_seconds + 3600}};
}

void GoogleIdentityFake::start() { service_.start(); }

void GoogleIdentityFake::set_token_reply(json::Value reply) {
  std::lock_guard lock(mu_);
  token_reply_ = std::move(reply);
}

std::vector<std::string> GoogleIdentityFake::revoked() const {
  std::lock_guard lock(mu_);
  return revoked_;
}

}  // namespace norvo::test
