// Calendars read from a link the user pasted (a published calendar of any
// service): the link is checked and rewritten to https, downloaded once
// with a client of its own, and its answer turned into calendar texts as a
// file's bytes are. The subscriptions download their links the same way.
#pragma once

#include <string>
#include <string_view>

#include "core/http.h"
#include "imports/calendar_files.h"

namespace norvo::imports {

inline constexpr std::size_t kMaxLinkChars = 2000;
inline constexpr std::chrono::seconds kLinkTimeLimit{60};
inline constexpr int kLinkRedirects = 5;

// The link to download ("https://" and the rest as pasted), or a
// VALIDATION_ERROR for the user.
std::string normalize_calendar_link(std::string_view pasted);

// The name a link's calendar is given: "iCloud" for the published calendars
// of that service, else the host in lower case (no user, no port), or
// "Agenda do link".
std::string link_source_name(std::string_view link);

// A client for one download: 60 seconds for the whole request, at most 5
// redirects, the product's User-Agent. Tests pass their transport.
http::Client calendar_link_agent(http::TransportSettings transport = {});

// Downloads a normalised link and extracts its calendars. Throws
// CommandError.
ImportSourceDto download_calendar_link(const http::Client& client, const std::string& link);

// A new client, one download.
ImportSourceDto calendar_link_fetch_blocking(const std::string& link,
                                             http::TransportSettings transport = {});

}  // namespace norvo::imports
