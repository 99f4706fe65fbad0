/*
 * Turns the raw text a client sends for an account into the form that is kept, or refuses it with
 * a 400 ApiError. User names, e-mails, phones, passwords and pictures are refused when they break
 * a rule, while display, device and file names are cut to length instead. The functions share no
 * state and touch no database, so they can be called in any order.
 */
#include "server/account/rules.h"
#include "core/base64.h"

#include <sodium.h>

#include <cstdio>

namespace norvo::server {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Counts only bytes that start a character, skipping UTF-8 continuation bytes (10xxxxxx), and
// stops at the start of the first character too many, so a character is never split. With chars =
// 1, "éa" (C3 A9 61) stops at index 2 and keeps both bytes of "é".
std::string utf8_prefix(std::string_view s, std::size_t chars) {
  std::size_t n = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == chars) break;
      ++n;
    }
  }
  return std::string(s.substr(0, i));
}

ApiError picture_refused() { return {400, "INVALID_IMAGE", "A foto precisa ser PNG, JPEG ou WebP de até 1 MB."}; }

}  // namespace

std::string trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string checked_username(std::string_view text) {
  // Lowered before the check, so capitals are accepted and folded. Only ASCII passes the loop
  // below, which makes the byte count a character count.
  auto name = ascii_lower(trimmed(text));
  bool ok = name.size() >= 3 && name.size() <= 30;
  for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_');
  if (!ok) {
    throw ApiError(400, "INVALID_USERNAME",
                   "O nome de usuário pode ter de 3 a 30 letras minúsculas, números, ponto ou sublinhado.");
  }
  return name;
}

std::string checked_email(std::string_view text) {
  auto email = trimmed(text);
  const auto at = email.find('@');
  bool ok = !email.empty() && email.size() <= 254 && at != std::string::npos && at > 0 &&
            email.find('@', at + 1) == std::string::npos;
  if (ok) {
    const auto domain = std::string_view(email).substr(at + 1);
    const auto dot = domain.find('.');
    ok = dot != std::string_view::npos && dot > 0 && domain.back() != '.';
  }
  for (char c : email) ok = ok && !is_space(c) && static_cast<unsigned char>(c) >= 0x20;
  if (!ok) throw ApiError(400, "INVALID_EMAIL", "E-mail inválido.");
  return email;
}

std::string checked_phone(std::string_view text) {
  auto phone = trimmed(text);
  // Room for the usual marks around the digits, no more.
  if (count_chars(phone) > 30) throw ApiError(400, "INVALID_PHONE", "Celular inválido: use o DDD e o número.");
  std::size_t digits = 0;
  // Only digits count towards the 10 to 13: "+55 (11) 90000-0000" has 13 and is kept with its
  // marks.
  for (char c : phone) digits += c >= '0' && c <= '9';
  if (digits < 10 || digits > 13) throw ApiError(400, "INVALID_PHONE", "Celular inválido: use o DDD e o número.");
  return phone;
}

void check_password(std::string_view text) {
  // Not trimmed, unlike the other fields: spaces at the ends are part of the password.
  const auto n = count_chars(text);
  if (n < 8) throw ApiError(400, "WEAK_PASSWORD", "A senha precisa ter pelo menos 8 caracteres.");
  if (n > 128) throw ApiError(400, "WEAK_PASSWORD", "A senha pode ter no máximo 128 caracteres.");
}

std::string display_name_or(std::string_view text, const std::string& username) {
  auto name = trimmed(text);
  if (name.empty()) return username;
  // Trimmed again because the cut can fall just after a space inside the name.
  return trimmed(utf8_prefix(name, 60));
}

std::string device_name_of(std::string_view text) { return trimmed(utf8_prefix(trimmed(text), kMaxDeviceNameChars)); }

std::string file_name_of(std::string_view text) {
  // Both separators count, whatever system the client runs: "C:\docs\a.txt" gives "a.txt". A text
  // ending in a separator gives an empty name.
  const auto slash = text.find_last_of("/\\");
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  return utf8_prefix(text, 200);
}

Picture read_picture(std::string_view image) {
  std::string_view b64 = image;
  if (b64.rfind("data:", 0) == 0) {
    const auto comma = b64.find(',');
    if (comma == std::string_view::npos) throw picture_refused();
    const auto head = b64.substr(0, comma);
    // The size test comes first, as head.size() - 7 would wrap around on a head as short as
    // "data:". The media type stated here is not used.
    if (head.size() < 7 || head.substr(head.size() - 7) != ";base64") throw picture_refused();
    b64 = b64.substr(comma + 1);
  }
  // Bounds the text before decoding it. 1 MiB encodes to 349,526 groups of 4, or 1,398,104
  // characters; the limit is 4 above that, and the exact check is made on the decoded bytes.
  if (b64.empty() || b64.size() > (kMaxAvatarBytes / 3 + 1) * 4 + 4) throw picture_refused();
  std::optional<std::string> decoded = decode_base64(b64);
  if (!decoded) throw picture_refused();
  std::string& bytes = *decoded;
  if (bytes.empty() || bytes.size() > kMaxAvatarBytes) throw picture_refused();
  const auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && std::string_view(bytes).substr(at, magic.size()) == magic;
  };
  Picture p;
  if (starts("\x89PNG\r\n\x1a\n")) {
    p.content_type = "image/png";
  } else if (starts("\xFF\xD8\xFF")) {
    // A WebP file has its four-byte RIFF size at offsets 4 to 7, so the next test looks for "WEBP"
    // at 8.
    p.content_type = "image/jpeg";
  } else if (starts("RIFF") && starts("WEBP", 8)) {
    p.content_type = "image/webp";
  } else {
    throw picture_refused();
  }
  p.bytes = std::move(bytes);
  return p;
}

std::string new_code() {
  char text[8];
  // Padded with zeros, so 42 becomes "000042"; the code must stay text to keep them.
  std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(randombytes_uniform(1'000'000)));
  return text;
}

}  // namespace norvo::server
