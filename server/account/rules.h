// What the server accepts of an account: the sign-up checks, the picture
// and the six-digit codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"  // ascii_lower for user names and e-mail keys
#include "server/core/api.h"

namespace norvo::server {

inline constexpr std::size_t kMaxAvatarBytes = 1024 * 1024;

// Each throws its refusal (INVALID_USERNAME, INVALID_EMAIL, INVALID_PHONE,
// WEAK_PASSWORD) and answers the form kept.
std::string checked_username(std::string_view text);  // trimmed, lower case
std::string checked_email(std::string_view text);     // trimmed
std::string checked_phone(std::string_view text);     // trimmed, as sent
void check_password(std::string_view text);
std::string display_name_or(std::string_view text, const std::string& username);
// A computer's name as every computer of the account will see it: trimmed,
// cut to kMaxDeviceNameChars characters.
inline constexpr std::size_t kMaxDeviceNameChars = 100;
std::string device_name_of(std::string_view text);
// A file name as sent, without the folders before it, cut to 200
// characters.
std::string file_name_of(std::string_view text);

std::string trimmed(std::string_view text);

struct Picture {
  std::string content_type;
  std::string bytes;
};
// Bare base64 or a data URL of a PNG, JPEG or WebP of at most 1 MiB, the
// type found from the bytes; else INVALID_IMAGE.
Picture read_picture(std::string_view image);

// Six random digits.
std::string new_code();

}  // namespace norvo::server
