// A throwaway certificate authority made in memory when a server (the
// stand-in or a loopback fake of a test) starts, and the server
// certificates it signs. Nothing of it is ever written but the CA's public
// certificate, for the client to trust.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace norvo::server {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct IssuedCertificate {
  X509Ptr cert;
  KeyPtr key;
};

class TestCa {
 public:
  explicit TestCa(const std::string& name = "Norvo Test CA");

  // A certificate for a server known by these DNS names and IP addresses.
  IssuedCertificate issue(const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses) const;

  // The CA's certificate in PEM form.
  std::string certificate_pem() const;

 private:
  X509Ptr cert_;
  KeyPtr key_;
};

}  // namespace norvo::server
