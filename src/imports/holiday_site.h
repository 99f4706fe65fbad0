// Where the holiday catalogs come from: the maker's site under
// "/feriados/v1/" (the national files at its root, the municipal ones under
// "municipios/"). Every file is one capped GET; what it brings is checked
// against the SHA-256 that the index lists before anything is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/http.h"

namespace norvo::imports {

// The most each file may weigh. A download reads one byte more than its
// limit at most and refuses the file when that byte arrives.
struct HolidayDownloadLimits {
  std::uint64_t national_index = 65'536;
  std::uint64_t national_year = 524'288;
  std::uint64_t municipal_index = 65'536;
  std::uint64_t municipal_cities = 1'048'576;
  std::uint64_t municipal_year = 2'097'152;
};

inline constexpr std::chrono::seconds kHolidayDownloadTimeLimit{20};

// A download that brought no usable body; what() is the text for the log
// and the refusal reasons.
class DownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HolidaySite {
 public:
  // The site of this build: the site-address build setting + "/feriados/v1/".
  HolidaySite();
  // Only for tests: a loopback fake's base (ending in "/"), its transport,
  // and limits small enough that a stall or an oversized file ends fast.
  HolidaySite(std::string base, http::TransportSettings transport, std::chrono::milliseconds time_limit,
              HolidayDownloadLimits limits);

  const std::string& base() const { return base_; }
  const HolidayDownloadLimits& limits() const { return limits_; }
  std::chrono::milliseconds time_limit() const { return client_.time_limit(); }

  // One GET of base + `path` with the product's User-Agent, no redirects and
  // the time limit; answers the whole body. Throws DownloadError when no
  // answer came, the status is not a success, the body broke off, or it is
  // longer than `limit` ("arquivo maior que {limit} bytes"). Touches no
  // database.
  std::string download_limited(std::string_view path, std::uint64_t limit) const;

 private:
  std::string base_;
  http::Client client_;
  HolidayDownloadLimits limits_;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// Exactly 64 characters of 0-9 and a-f.
bool is_sha256_text(std::string_view text) noexcept;

}  // namespace norvo::imports
