/*
 * Serves the account's picture from the local cache or the server, and changes or removes it on
 * both. account_avatar reads the cached record and picture together, lets avatar_step choose from
 * them without side effects, and sends a request only for Fetch; avatar_data_url then turns the
 * reply into the text to show. No database lock is held during the request, and the result is
 * stored under a second one. Setting and deleting go to the server first and touch the cache only
 * once it has answered.
 */
#include "account/avatar.h"

#include <array>
#include <string_view>

#include "account/profile_cache.h"
#include "core/db_error.h"
#include "store/mod.h"

namespace norvo::account {

namespace {

constexpr std::array<std::string_view, 3> kImageTypes{"image/png", "image/jpeg", "image/webp"};

// Looks at the characters alone, so a line break, the colon of a "data:" prefix or the URL-safe
// "-" and "_" make it false.
bool is_base64_text(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

AvatarStep avatar_step(const std::optional<std::string>& stamp, const std::optional<CachedAvatar>& cached) {
  if (!stamp) return cached ? AvatarStep::RemoveThenNull : AvatarStep::AnswerNull;
  // Stamps are compared for equality, not order: a different stamp leads to Fetch even if it is an
  // earlier one.
  if (cached && cached->updated_at == *stamp) return AvatarStep::AnswerCached;
  return AvatarStep::Fetch;
}

std::optional<std::string> avatar_data_url(const ServerReply& reply) {
  if (reply.status == 404) return std::nullopt;
  if (reply.status < 200 || reply.status > 299) throw server_error(reply.status, reply.body);
  if (!reply.body.is_object()) return std::nullopt;
  const auto type = reply.body.find("contentType");
  const auto image = reply.body.find("image");
  if (type == reply.body.end() || !type->is_string() || image == reply.body.end() || !image->is_string()) {
    return std::nullopt;
  }
  const std::string content_type = type->get<std::string>();
  bool known = false;
  // The match is exact: "image/png" passes, "image/png; charset=x" and "IMAGE/PNG" do not.
  for (std::string_view t : kImageTypes) known = known || content_type == t;
  const std::string data = image->get<std::string>();
  if (!known || !is_base64_text(data)) return std::nullopt;
  return "data:" + content_type + ";base64," + data;
}

std::optional<std::string> account_avatar(AccountClient& client, db::DbState& db, const Clock& clock) {
  struct Cached {
    std::optional<AccountDto> profile;
    std::optional<CachedAvatar> picture;
  };
  // Both reads share one lock, so stamp and picture belong to the same moment.
  const Cached cached = db::locked(db, [](sqlite3* conn) { return Cached{read_cached_profile(conn), read_cached_avatar(conn)}; });
  const std::optional<std::string> stamp = cached.profile ? cached.profile->avatar_updated_at : std::nullopt;

  switch (avatar_step(stamp, cached.picture)) {
    case AvatarStep::AnswerNull:
      return std::nullopt;
    case AvatarStep::RemoveThenNull:
      db::locked(db, [&](sqlite3* conn) { cached_avatar(conn, std::nullopt, clock); });
      return std::nullopt;
    case AvatarStep::AnswerCached:
      return cached.picture->data_url;
    // A stamp is certain to be present here, which the *stamp further down relies on.
    case AvatarStep::Fetch:
      break;
  }

  std::optional<std::string> fetched;
  try {
    fetched = avatar_data_url(client.authorized_request("GET", "/me/avatar"));
  } catch (const CommandError&) {
    // An older picture is better than none while the server cannot say.
    if (cached.picture) return cached.picture->data_url;
    throw;
  }
  // No picture in the reply leaves the cache as it is, so an unchanged stamp leads to Fetch again
  // next time.
  if (!fetched) return std::nullopt;
  // The stamp is the one the picture was fetched for, read from the cached
  // record, whatever the record says by now.
  db::locked(db, [&](sqlite3* conn) { cached_avatar(conn, CachedAvatar{*stamp, *fetched}, clock); });
  return fetched;
}

AccountDto account_set_avatar(AccountClient& client, db::DbState& db, const std::string& image, const Clock& clock) {
  json::Value body = json::Value::object();
  body["image"] = image;
  const AccountDto account = account_from_reply(client.authorized_call("PUT", "/me/avatar", body));
  run_account_blocking(db, account, clock);
  return account;
}

AccountDto account_delete_avatar(AccountClient& client, db::DbState& db, const Clock& clock) {
  const AccountDto account = account_from_reply(client.authorized_call("DELETE", "/me/avatar"));
  run_account_blocking(db, account, clock);
  // Removes the picture now instead of leaving it to the RemoveThenNull of a later account_avatar.
  db::locked(db, [&](sqlite3* conn) { cached_avatar(conn, std::nullopt, clock); });
  return account;
}

}  // namespace norvo::account
