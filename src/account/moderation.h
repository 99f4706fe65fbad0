// The staff's moderation requests, forwarded under "/moderacao/" with the
// user's session (the server decides who may moderate), and saving a
// report's picture where the user chooses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_client.h"
#include "core/json.h"
#include "platform/platform.h"

namespace norvo::account {

// GET, POST or PUT exactly; a path under "/moderacao/" of at most 300
// bytes with no ".." (also once percent-decoded) and no "\", "#", white
// space or control character. Otherwise "Pedido da moderação inválido.".
void check_moderation_request(std::string_view method, std::string_view path);

// The checked request through authorized_call; null or absent `body`
// sends none. Answers the server's JSON unchanged.
json::Value moderation_request(AccountClient& client, const std::string& method, const std::string& path,
                               const std::optional<json::Value>& body);

// The name offered for a saved picture: the suggested name before its last
// dot, without the characters file names cannot hold, cut to 80
// characters and trimmed ("print" when nothing is left), then "." and the
// extension of `mime`.
std::string saved_image_name(std::string_view suggested_name, std::string_view mime);

// Decodes the picture (before any dialog), asks where to save it and
// writes it whole or not at all. Answers the path, nothing when the user
// cancelled.
std::optional<std::string> save_report_image(platform::FileDialogs* dialogs, const std::string& window,
                                             const std::string& data_base64, const std::string& mime,
                                             const std::string& suggested_name);

}  // namespace norvo::account
