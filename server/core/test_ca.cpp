/*
 * Builds a self-signed CA in memory and uses its key to sign server certificates. Both kinds start
 * from new_cert, which fills in serial, validity, public key and subject; the caller then sets the
 * issuer, adds extensions and signs. Signing must stay last, since the signature covers all the
 * other fields. A failed check throws, and the smart pointers release what was made so far.
 */
#include "server/core/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace norvo::server {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

// The context tells OpenSSL which certificates to read: "hash" is computed from the subject's
// public key, and "keyid" is copied from the issuer. The public key must therefore be set before
// this is called.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

X509Ptr new_cert(const std::string& common_name, EVP_PKEY* key) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "certificate");
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial a positive number within 16 bytes.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past lets a client whose clock runs slightly behind accept the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

TestCa::TestCa(const std::string& name) : key_(new_key()) {
  cert_ = new_cert(name, key_.get());
  X509_set_issuer_name(cert_.get(), X509_get_subject_name(cert_.get()));
  add_extension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Needed by issue(): "keyid:always" there fails if the CA carries no key identifier.
  add_extension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert_.get(), key_.get(), EVP_sha256()) > 0, "CA signature");
}

IssuedCertificate TestCa::issue(const std::vector<std::string>& dns_names,
                                const std::vector<std::string>& ip_addresses) const {
  IssuedCertificate out;
  out.key = new_key();
  out.cert = new_cert(dns_names.empty() ? "127.0.0.1" : dns_names.front(), out.key.get());
  X509_set_issuer_name(out.cert.get(), X509_get_subject_name(cert_.get()));
  std::string san;
  for (const auto& d : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  add_extension(out.cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(out.cert.get(), cert_.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(out.cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
  if (!san.empty()) add_extension(out.cert.get(), cert_.get(), NID_subject_alt_name, san);
  add_extension(out.cert.get(), cert_.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(out.cert.get(), key_.get(), EVP_sha256()) > 0, "server signature");
  return out;
}

std::string TestCa::certificate_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, cert_.get()) == 1, "PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The data pointer refers to memory owned by the BIO, so the text is copied before the BIO is
  // freed.
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

}  // namespace norvo::server
