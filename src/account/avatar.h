// The account's picture. The last one fetched is kept with the account
// record's picture stamp of that moment, so it shows without a request
// while the stamp stays, shows offline, and is fetched again only when the
// cached record carries another stamp. Pictures are neither checked nor
// converted here: the server decides what it accepts.
#pragma once

#include <optional>
#include <string>

#include "account/account_client.h"
#include "account/account_records.h"
#include "core/clock.h"
#include "store/mod.h"

namespace norvo::account {

// What account_avatar does before any request, from the cached record's
// stamp and the cached picture.
enum class AvatarStep {
  AnswerNull,         // no stamp, no picture
  RemoveThenNull,     // no stamp: the picture kept is stale
  AnswerCached,       // the picture kept has the record's stamp
  Fetch,              // another stamp, or no picture kept
};
AvatarStep avatar_step(const std::optional<std::string>& stamp, const std::optional<CachedAvatar>& cached);

// A picture reply as a data URL: nothing for a 404 or a reply that is not
// one of the three image types in plain base64; other refusals are the
// server's error.
std::optional<std::string> avatar_data_url(const ServerReply& reply);

std::optional<std::string> account_avatar(AccountClient& client, db::DbState& db, const Clock& clock = system_clock());
AccountDto account_set_avatar(AccountClient& client, db::DbState& db, const std::string& image,
                              const Clock& clock = system_clock());
AccountDto account_delete_avatar(AccountClient& client, db::DbState& db, const Clock& clock = system_clock());

}  // namespace norvo::account
