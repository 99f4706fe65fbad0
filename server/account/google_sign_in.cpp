/*
 * Signs a device in with a Google ID token. The route loads the configured key set, has the
 * token's signature and claims checked against it, and only then opens a database transaction. In
 * that transaction it finds the account by subject, links one by verified e-mail, or inserts a new
 * one, and then opens the device session. Faults in the token end in a 401, while a key set that
 * can't be loaded or parsed counts as an internal failure.
 */
#include "server/account/google_sign_in.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sodium.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/http.h"
#include "core/ids.h"
#include "server/account/rules.h"
#include "server/account/sessions.h"
#include "core/base64.h"

namespace norvo::server {

namespace {

ApiError not_configured() { return {503, "NOT_CONFIGURED", "Este servidor não aceita essa forma de entrar."}; }
ApiError refused_token() {
  return {401, "INVALID_ID_TOKEN", "Não foi possível confirmar a sua conta Google. Entre de novo."};
}

// Decodes one dot-separated segment of the token. Bad base64, bad JSON and JSON that is not an
// object all give the same 401, so callers can look up members in the result directly.
json::Value json_part(std::string_view text) {
  const auto bytes = decode_base64(text, Base64::UrlSafeUnpadded);
  if (!bytes) throw refused_token();
  try {
    json::Value v = json::parse(*bytes);
    if (!v.is_object()) throw refused_token();
    return v;
  } catch (const json::DecodeError&) {
    throw refused_token();
  }
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The RSA public key of one JWK, or nothing for anything else.
Pkey rsa_key(const json::Value& jwk) {
  if (!jwk.is_object() || jwk.value("kty", "") != "RSA") return nullptr;
  if (!jwk.contains("n") || !jwk["n"].is_string() || !jwk.contains("e") || !jwk["e"].is_string()) return nullptr;
  const auto n = decode_base64(jwk["n"].get<std::string>(), Base64::UrlSafeUnpadded);
  const auto e = decode_base64(jwk["e"].get<std::string>(), Base64::UrlSafeUnpadded);
  if (!n || !e || n->empty() || e->empty()) return nullptr;
  // A JWK carries the modulus and exponent as big-endian bytes, which is the order BN_bin2bn
  // reads.
  BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr);
  BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  // The chain stops at the first failing step and leaves key null. The builder refers to the two
  // numbers until OSSL_PARAM_BLD_to_param has run, so they can't be freed before that.
  if (bn_n && bn_e && bld && ctx && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e) == 1 && (params = OSSL_PARAM_BLD_to_param(bld)) &&
      EVP_PKEY_fromdata_init(ctx) == 1) {
    if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
  }
  // These free functions accept null, so this one cleanup path serves success and partial failure
  // alike. The finished key does not depend on what is released here.
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn_n);
  BN_free(bn_e);
  return Pkey(key);
}

// SHA-256 with an RSA key and OpenSSL's default PKCS#1 v1.5 padding, which is what RS256 means.
// The verify call can return 0 or a negative number on failure, so only an exact 1 counts.
bool signature_holds(EVP_PKEY* key, std::string_view signed_part, const std::string& signature) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (md == nullptr) return false;
  const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("não foi possível ler " + path.string());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The key set named by the setting, read at each sign-in so a rotated set
// is taken at once.
json::Value load_key_set(const GoogleSetting& setting) {
  std::string text;
  if (setting.keys.rfind("https://", 0) == 0) {
    http::Client client;
    http::Request request;
    request.url = setting.keys;
    // Sign-in waits for this request, so it is bounded to 10 seconds and a 1 MiB body. A body that
    // did not arrive complete is refused below even with status 200.
    request.time_limit = std::chrono::seconds(10);
    request.max_body_bytes = 1'048'576;
    const http::Outcome outcome = client.send(request);
    if (!outcome.answered() || outcome.response->status != 200 ||
        outcome.response->body_state != http::BodyState::Complete) {
      throw internal_failure();
    }
    text = outcome.response->body;
  } else {
    try {
      text = read_whole(setting.keys);
    } catch (const std::exception&) {
      throw internal_failure();
    }
  }
  try {
    return json::parse(text);
  } catch (const json::DecodeError&) {
    throw internal_failure();
  }
}

// Accepts a claim that is either one string or a list holding the wanted string, as JWT allows for
// "aud". A missing claim or another type is a plain no.
bool claim_is(const json::Value& claims, const char* key, const std::string& wanted) {
  const auto it = claims.find(key);
  if (it == claims.end()) return false;
  if (it->is_string()) return it->get<std::string>() == wanted;
  if (it->is_array()) {
    for (const auto& v : *it)
      if (v.is_string() && v.get<std::string>() == wanted) return true;
  }
  return false;
}

// A free user name made from the e-mail's local part.
std::string free_username(Database& db, const std::string& email) {
  std::string base;
  for (char c : ascii_lower(email.substr(0, email.find('@')))) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_') base.push_back(c);
  }
  if (base.size() > 24) base.resize(24);
  while (base.size() < 3) base.push_back('_');
  // The first try is the bare base, then the base followed by 2, 3 and so on, so a taken "ana"
  // leads to "ana2". The number is added after the cut to 24 characters and can make the name
  // longer. The caller runs this in the transaction that inserts the account, so the name is still
  // free at the insert.
  for (int n = 1;; ++n) {
    const std::string candidate = n == 1 ? base : base + std::to_string(n);
    auto st = db.prepare("SELECT 1 FROM accounts WHERE username = ?1");
    st.bind(1, candidate);
    if (!st.step()) return candidate;
  }
}

// Holds the context by reference, so the context must outlive the router that keeps this handler.
// The setting is its own copy.
struct GoogleRoute {
  AccountContext& ctx;
  std::optional<GoogleSetting> setting;

  Reply operator()(Call& call) const {
    auto body = call.body();
    const auto id_token = body.text("idToken");
    const auto device_name = body.text("deviceName");
    if (!setting) throw not_configured();
    // Done before the transaction opens, so a slow key fetch does not hold up the database.
    const json::Value claims = checked_id_token(id_token, *setting, load_key_set(*setting), ctx.clock.now_ms());

    const std::string subject = claims["sub"].get<std::string>();
    std::optional<std::string> email;
    if (claims.contains("email") && claims["email"].is_string()) email = trimmed(claims["email"].get<std::string>());
    const auto verified_claim = claims.find("email_verified");
    // The claim may come as a boolean or as the string "true"; anything else counts as unverified.
    const bool verified = verified_claim != claims.end() &&
                          ((verified_claim->is_boolean() && verified_claim->get<bool>()) ||
                           (verified_claim->is_string() && verified_claim->get<std::string>() == "true"));
    std::string name;
    if (claims.contains("name") && claims["name"].is_string()) name = claims["name"].get<std::string>();

    return ctx.db.transaction([&] {
      const auto now = ctx.clock.now_ms();
      std::optional<std::string> account_id;
      bool disabled = false;
      // The subject is tried first, so an account once linked is still found after its Google
      // e-mail changes.
      auto by_subject = ctx.db.prepare("SELECT id, disabled FROM accounts WHERE google_subject = ?1");
      by_subject.bind(1, subject);
      if (by_subject.step()) {
        account_id = by_subject.text(0);
        disabled = by_subject.integer(1) != 0;
      } else if (email && verified) {
        // Only an account with no subject yet can be linked. One already tied to another subject
        // is not matched here and ends in the 409 below.
        auto by_email = ctx.db.prepare("SELECT id, disabled FROM accounts WHERE email_key = ?1 AND google_subject IS NULL");
        by_email.bind(1, ascii_lower(*email));
        if (by_email.step()) {
          account_id = by_email.text(0);
          disabled = by_email.integer(1) != 0;
          // Stores the subject so that the next sign-in matches on it directly. The address counts
          // as confirmed because this branch requires the verified claim.
          ctx.db.prepare("UPDATE accounts SET google_subject = ?1, email_verified = 1 WHERE id = ?2")
              .bind(1, subject)
              .bind(2, *account_id)
              .run();
        }
      }
      if (!account_id) {
        // A new account needs an address that is free.
        if (!email) throw refused_token();
        const std::string address = checked_email(*email);
        // Also reached when the address belongs to an existing account but the token does not
        // vouch for it: that account is neither linked nor entered.
        auto taken = ctx.db.prepare("SELECT 1 FROM accounts WHERE email_key = ?1");
        taken.bind(1, ascii_lower(address));
        if (taken.step()) throw ApiError(409, "EMAIL_TAKEN", "Já existe uma conta com esse e-mail.");
        const std::string username = free_username(ctx.db, address);
        account_id = new_uuid_v4().to_string();
        ctx.db
            .prepare(
                "INSERT INTO accounts (id, username, email, email_key, email_verified, display_name, google_subject, "
                "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
            .bind(1, *account_id)
            .bind(2, username)
            .bind(3, address)
            .bind(4, ascii_lower(address))
            .bind(5, verified)
            .bind(6, display_name_or(name, username))
            .bind(7, subject)
            .bind(8, record_time(now))
            .run();
      }
      // Checked after both lookups and before a session is opened, so neither way of finding the
      // account gets round a disabled one.
      if (disabled) throw ApiError(403, "ACCOUNT_DISABLED", "Esta conta foi desativada pela equipe do Norvo.");
      auto tokens = open_device_session(ctx.db, now, *account_id, device_name, ctx.access_token_seconds);
      return Reply::json(session_reply(ctx.db, tokens, ctx.access_token_seconds, *account_id));
    });
  }
};

}  // namespace

std::optional<GoogleSetting> read_google_setting(const std::filesystem::path& data_dir) {
  const auto file = data_dir / "google.json";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  const json::Value v = json::parse(read_whole(file));
  GoogleSetting s;
  if (!v.is_object() || !v.contains("clientId") || !v["clientId"].is_string() || !v.contains("keys") ||
      !v["keys"].is_string()) {
    throw std::runtime_error("google.json precisa de clientId e keys");
  }
  s.client_id = v["clientId"].get<std::string>();
  s.keys = v["keys"].get<std::string>();
  if (v.contains("issuers")) {
    // A list in the file replaces the default issuers instead of adding to them; an empty list
    // makes every token fail the issuer check.
    s.issuers.clear();
    for (const auto& i : v["issuers"])
      if (i.is_string()) s.issuers.push_back(i.get<std::string>());
  }
  return s;
}

json::Value checked_id_token(const std::string& token, const GoogleSetting& setting, const json::Value& key_set,
                             std::int64_t now_ms) {
  // Exactly two dots are required. In "aa.bb.cc" first is 2 and second is 5, so the header is
  // characters 0 to 1, the claims 3 to 4, and the signature starts at 6.
  const auto first = token.find('.');
  const auto second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) throw refused_token();
  const json::Value header = json_part(std::string_view(token).substr(0, first));
  const json::Value claims = json_part(std::string_view(token).substr(first + 1, second - first - 1));
  const auto signature = decode_base64(std::string_view(token).substr(second + 1), Base64::UrlSafeUnpadded);
  // The algorithm is fixed here and not taken from the token, so a header naming "none" or "HS256"
  // is refused before any key is tried.
  if (!signature || header.value("alg", "") != "RS256") throw refused_token();

  const std::string kid = header.contains("kid") && header["kid"].is_string() ? header["kid"].get<std::string>() : "";
  bool holds = false;
  if (key_set.is_object() && key_set.contains("keys") && key_set["keys"].is_array()) {
    for (const auto& jwk : key_set["keys"]) {
      // With a key id in the header only keys bearing that id are tried; without one, each key is
      // tried until a signature holds.
      if (!kid.empty() && !(jwk.contains("kid") && jwk["kid"] == kid)) continue;
      const Pkey key = rsa_key(jwk);
      // What is signed is the encoded text up to the second dot, first dot included, so it is
      // taken from the token as received and not rebuilt from the parsed JSON.
      if (key && signature_holds(key.get(), std::string_view(token).substr(0, second), *signature)) {
        holds = true;
        break;
      }
    }
  }
  if (!holds) throw refused_token();

  bool issuer_ok = false;
  for (const auto& issuer : setting.issuers) issuer_ok = issuer_ok || claim_is(claims, "iss", issuer);
  if (!issuer_ok || !claim_is(claims, "aud", setting.client_id)) throw refused_token();
  const auto exp = claims.find("exp");
  // The claim is in seconds and the clock in milliseconds. With exp 1000, a token passes at
  // 999,999 ms and is refused from 1,000,000 ms on; there is no leeway.
  if (exp == claims.end() || !exp->is_number() || exp->get<double>() * 1000.0 <= static_cast<double>(now_ms)) {
    throw refused_token();
  }
  // The route reads this claim without testing it again and uses it as the account's lasting key,
  // so an empty one must not pass.
  if (!claims.contains("sub") || !claims["sub"].is_string() || claims["sub"].get<std::string>().empty()) {
    throw refused_token();
  }
  return claims;
}

void add_google_route(Router& router, AccountContext& ctx, std::optional<GoogleSetting> setting) {
  router.add("POST", "/v1/auth/google", GoogleRoute{ctx, std::move(setting)});
}

}  // namespace norvo::server
