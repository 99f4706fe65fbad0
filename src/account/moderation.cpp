/*
 * Screens and forwards staff calls to the server, and saves a report's picture to disk.
 * moderation_request runs check_moderation_request before the client sees the call, so a refused
 * method or path is never sent. save_report_image decodes the data, builds the offered name with
 * saved_image_name, asks for a place and only then writes. Nothing is kept between calls, and
 * refusals leave as thrown validation or storage errors.
 */
#include "account/moderation.h"

#include <sodium.h>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "notes/images_ref.h"
#include "platform/file_dialog_ask.h"
#include "core/base64.h"

namespace norvo::account {

namespace {

constexpr std::string_view kPrefix = "/moderacao/";
constexpr std::size_t kMaxPathBytes = 300;
constexpr std::size_t kMaxBaseNameChars = 80;

bool dropped_from_name(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

}  // namespace

void check_moderation_request(std::string_view method, std::string_view path) {
  const bool method_ok = method == "GET" || method == "POST" || method == "PUT";
  // The dots are looked for twice because escapes hide them from the raw search:
  // "/moderacao/%2e%2e/x" shows ".." only once decoded. A path of exactly 300 bytes still passes.
  bool path_ok = path.size() <= kMaxPathBytes && path.starts_with(kPrefix) && path.find("..") == std::string_view::npos &&
                 percent_decoded(path).find("..") == std::string::npos;
  // The bytes are read as unsigned because, where char is signed, the bytes of accented UTF-8
  // letters would be negative and fall under the 0x20 test.
  for (const unsigned char c : path) {
    if (c == '\\' || c == '#' || c == ' ' || c < 0x20 || c == 0x7F) path_ok = false;
  }
  if (!method_ok || !path_ok) throw validation_error("Pedido da moderação inválido.");
}

json::Value moderation_request(AccountClient& client, const std::string& method, const std::string& path,
                               const std::optional<json::Value>& body) {
  check_moderation_request(method, path);
  return client.authorized_call(method, path, body);
}

std::string saved_image_name(std::string_view suggested_name, std::string_view mime) {
  const auto dot = suggested_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? suggested_name : suggested_name.substr(0, dot);
  std::string kept;
  std::size_t count = 0;
  std::size_t pos = 0;
  // Only kept characters count toward the 80, as code points and not bytes. "a:b*c.png" has the
  // stem "a:b*c", which keeps "abc" with a count of 3.
  while (pos < stem.size() && count < kMaxBaseNameChars) {
    const char32_t c = next_scalar(stem, pos);
    if (dropped_from_name(c)) continue;
    append_utf8(kept, c);
    ++count;
  }
  std::string base(trim_white_space(kept));
  // A suggestion such as ".png" has nothing before its last dot, so it ends up here.
  if (base.empty()) base = "print";
  return base + "." + std::string(db::image_extension_for_mime(mime));
}

std::optional<std::string> save_report_image(platform::FileDialogs* dialogs, const std::string& window,
                                             const std::string& data_base64, const std::string& mime,
                                             const std::string& suggested_name) {
  const std::optional<std::string> bytes = decode_base64(data_base64);
  if (!bytes) throw validation_error("Imagem em formato inesperado.");
  const std::string extension(db::image_extension_for_mime(mime));
  const platform::SaveFileRequest request{
      .parent_window = window,
      .title = "Baixar imagem do relato",
      .file_name = saved_image_name(suggested_name, mime),
      .filters = {{"Imagem", {extension}}},
      .start_folder = std::nullopt,
  };
  const auto chosen = platform::ask_save_location(dialogs, request, "[Norvo Conta] Falha no diálogo de salvar: ",
                                                  "Não foi possível abrir o Salvar como.");
  if (!chosen) return std::nullopt;
  // A choice without a path is not a cancel: the user did pick a place, but not one that can be
  // written as a file.
  if (!chosen->path) throw validation_error("O local escolhido não é um arquivo do computador.");
  // A true result means the write failed.
  if (write_file_atomically(*chosen->path, *bytes)) throw storage_error("Não foi possível salvar a imagem nesse local.");
  return to_valid_utf8(chosen->path->string());
}

}  // namespace norvo::account
