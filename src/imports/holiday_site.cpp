/*
 * Fetches catalog files over HTTP, one capped GET at a time, and offers the digest helpers used to
 * check them. Both constructors configure their client through the same helper and differ in where
 * base, transport, time limit and size limits come from. A download ends either in a full body or
 * in a DownloadError whose text says what went wrong; comparing the body with its listed digest is
 * left to the callers.
 */
#include "imports/holiday_site.h"

#include <openssl/evp.h>

#include <algorithm>

#include "core/checksum.h"
#include "core/build_settings.h"
#include "core/text.h"

namespace norvo::imports {

namespace {

std::string site_catalog_base() {
  // Trailing slashes are dropped first, so a setting that ends in "/" or "//" gives the same base
  // as one that ends in none.
  std::string site = build::kSiteBaseUrl;
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site + "/feriados/v1/";
}

http::Client catalog_client(http::TransportSettings transport, std::chrono::milliseconds time_limit) {
  http::Client client(std::move(transport));
  client.set_time_limit(time_limit);
  client.set_max_redirects(0);
  http::set_product_user_agent(client);
  return client;
}

std::string failure_text(http::Failure failure, const std::string& detail) {
  std::string text(http::failure_name(failure));
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace

HolidaySite::HolidaySite()
    : base_(site_catalog_base()), client_(catalog_client({}, kHolidayDownloadTimeLimit)), limits_() {}

HolidaySite::HolidaySite(std::string base, http::TransportSettings transport, std::chrono::milliseconds time_limit,
                         HolidayDownloadLimits limits)
    : base_(std::move(base)), client_(catalog_client(std::move(transport), time_limit)), limits_(limits) {}

std::string HolidaySite::download_limited(std::string_view path, std::uint64_t limit) const {
  http::Request request;
  request.url = base_ + std::string(path);
  request.max_body_bytes = limit;
  http::Outcome outcome = client_.send(request);
  if (!outcome.answered()) throw DownloadError(failure_text(outcome.failure, outcome.detail));
  http::Response& response = *outcome.response;
  // The status is tested before the body state, so an error page that is also too long is reported
  // by its HTTP status.
  if (response.status < 200 || response.status > 299) {
    throw DownloadError("o servidor respondeu HTTP " + std::to_string(response.status));
  }
  if (response.body_state == http::BodyState::TooLarge) {
    throw DownloadError("arquivo maior que " + std::to_string(limit) + " bytes");
  }
  if (response.body_state == http::BodyState::Cut) throw DownloadError(failure_text(response.cut_by, ""));
  return std::move(response.body);
}

std::string sha256_hex(std::string_view bytes) {
  // Only an exhausted machine fails here; no digest matches an index then.
  return norvo::sha256_hex(bytes).value_or("");
}

bool is_sha256_text(std::string_view text) noexcept {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), is_lower_hex);
}

}  // namespace norvo::imports
