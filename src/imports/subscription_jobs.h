// The subscription commands that go beyond one database job: subscribing
// (the row, then the link into the keyring), fetching (the link out of the
// keyring, then the download) and unsubscribing (the row, then the keyring
// entry). The database lock is taken per step and never held while the
// keyring or the network is in use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/http.h"
#include "imports/calendar_files.h"
#include "imports/subscriptions.h"
#include "store/mod.h"

namespace norvo::imports {

// The link is checked before anything is written; a subscription whose link
// the keyring did not take is deleted again and does not exist.
SubscriptionDto subscribe_by_link(db::DbState& state, std::string_view space_id, std::string_view calendar_id,
                                  std::string_view url, std::string_view name,
                                  const std::optional<std::string>& color, const Clock& clock = system_clock());

// Downloads the subscription's feed. A refused download is recorded as the
// subscription's last error before it is answered; a success records
// nothing (the refresh that follows does).
ImportSourceDto fetch_subscription(db::DbState& state, std::string_view subscription_id,
                                   const Clock& clock = system_clock(), http::TransportSettings transport = {});

// Answers the events moved to the trash; the keyring entry goes after the
// row, and a keyring that does not let it go is only logged.
std::uint64_t unsubscribe(db::DbState& state, std::string_view subscription_id, bool remove_events,
                          const Clock& clock = system_clock());

}  // namespace norvo::imports
