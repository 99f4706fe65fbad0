/*
 * Takes one prepared text from format check to saved file. The normalized extension drives the
 * rest: it picks the dialog's filter, completes the proposed name and is applied again to the
 * chosen path. A closed dialog is an ordinary empty result, while refused input and failed writes
 * leave as exceptions carrying text for the user.
 */
#include "app/text_export.h"

#include <exception>

#include "core/errors.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/file_dialog_ask.h"

namespace norvo {

namespace {

std::string_view filter_label(std::string_view extension) {
  if (extension == "md") return "Markdown";
  if (extension == "txt") return "Texto";
  // The fallback can only mean "csv", because text_export_extension has already rejected
  // everything but the three formats.
  return "Planilha (CSV)";
}

}  // namespace

std::string text_export_extension(std::string_view extension) {
  // Blanks go before dots, and there is no second trim: ". md" leaves " md", which is refused.
  std::string_view text = trim_white_space(extension);
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  const std::string lower = ascii_lower(text);
  if (lower != "md" && lower != "txt" && lower != "csv") {
    throw validation_error("Formato de exportação não suportado. Use .md, .txt ou .csv.");
  }
  return lower;
}

std::optional<std::filesystem::path> export_text_file(platform::FileDialogs* dialogs, const std::string& window,
                                                      std::string_view suggested_name, std::string_view extension,
                                                      std::string_view content) {
  const std::string ext = text_export_extension(extension);
  // Measured in bytes, so accented letters in UTF-8 count more than once; exactly 20 MiB is
  // accepted.
  if (content.size() > kMaxTextExportBytes) throw validation_error("Conteúdo grande demais para exportar.");

  platform::SaveFileRequest request{
      .parent_window = window,
      .title = "Exportar nota",
      .file_name = safe_file_name(suggested_name, "Nota") + "." + ext,
      .filters = {{std::string(filter_label(ext)), {ext}}},
      .start_folder = std::nullopt,
  };
  const auto chosen = platform::ask_save_location(dialogs, request, "[Norvo Export] Falha no diálogo de salvar: ",
                                                  "Não foi possível abrir o diálogo de salvar.");
  if (!chosen) return std::nullopt;
  // A choice can come back without a local path; its address is then the only thing left to log.
  if (!chosen->path) {
    write_log(LogLevel::Erro, "[Norvo Export] Caminho escolhido inválido: " + chosen->address);
    throw validation_error("O local escolhido não é uma pasta do computador.");
  }

  // The caller gets this path back, not the dialog's own, so it names the file really written.
  const std::filesystem::path target = ensure_extension(*chosen->path, ext);
  if (auto err = write_file_atomically(target, content)) {
    write_log(LogLevel::Erro, "[Norvo Export] Falha ao gravar o arquivo exportado: " + err->message);
    throw storage_error(
        "Não foi possível gravar o arquivo. Verifique se a pasta permite gravação e se o arquivo não está aberto em outro "
        "programa.");
  }
  return target;
}

}  // namespace norvo
