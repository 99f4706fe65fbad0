// Reports to the maker and their replies, and the maker's notices with
// their pictures. Thin: each sends one request and either drops the reply
// or hands the server's JSON on unread; texts and pictures are not judged
// here. The one check of its own: a notice id must be a UUID.
#pragma once

#include <string>
#include <vector>

#include "account/account_client.h"
#include "core/json.h"

namespace norvo::account {

struct FeedbackImageDto {
  std::string name;
  std::string data_base64;  // passed on as given, never decoded here

  static FeedbackImageDto from_json(const json::Value& value);  // both keys required
};

// POST /feedback {appVersion, images[{dataBase64, name}], kind, text}.
void send_feedback(AccountClient& client, const std::string& kind, const std::string& text,
                   const std::vector<FeedbackImageDto>& images, const std::string& app_version);
// GET /feedback/mine, as it comes.
json::Value my_feedback(AccountClient& client);
// POST /feedback/replies/seen {ids}; an empty list is sent too.
void feedback_seen(AccountClient& client, const std::vector<std::string>& ids);
// GET /avisos, as it comes.
json::Value notices(AccountClient& client);
// The path of a notice's picture: the id in any UUID form, written
// hyphenated in lower case; "Anúncio inválido." before any request.
std::string notice_image_path(const std::string& id);
json::Value notice_image(AccountClient& client, const std::string& id);

}  // namespace norvo::account
