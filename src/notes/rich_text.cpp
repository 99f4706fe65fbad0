/*
 * Converts block content to and from its stored text. Serializing writes a fixed prefix followed
 * by JSON, and decoding uses that prefix to tell this form from bare inline lists and plain text.
 */
#include "notes/rich_text.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"

namespace norvo::db {

std::string physical_block_content_serialize(const BlockContentDto& content) {
  std::string out;
  out.reserve(128);
  out.append(kBlockContentPrefix);
  try {
    out.append(physical_content_json(content));
  } catch (const std::exception& e) {
    throw validation_error(std::string("Falha ao serializar conteúdo físico do bloco: ") + e.what());
  }
  return out;
}

// Without the prefix there is no answer, even if the text is plain; such rows need
// decode_block_content.
std::optional<std::string_view> stored_plain_text(std::string_view stored) {
  if (!stored.starts_with(kBlockContentPrefix)) return std::nullopt;
  return plain_physical_text(stored.substr(kBlockContentPrefix.size()));
}

BlockContentDto decode_block_content(std::string_view stored) {
  if (stored.starts_with(kBlockContentPrefix)) {
    try {
      return read_physical_content_text(stored.substr(kBlockContentPrefix.size()));
    } catch (const json::DecodeError& e) {
      // One line only: the storage answer below carries no second log line.
      write_log(LogLevel::Erro,
                std::string("[STORAGE_ERROR] Envelope de conteúdo prefixado corrompido ou inválido: ") + e.what());
      throw storage_error("Falha interna ao acessar o armazenamento local.");
    }
  }
  // Without the prefix, brackets are only a hint. Text the list reader rejects with a decode error
  // falls through and is kept as plain text, with its original outer spaces.
  const auto trimmed = trim_white_space(stored);
  if (trimmed.starts_with('[') && trimmed.ends_with(']')) {
    try {
      return BlockContentDto(read_inline_list_text(trimmed));
    } catch (const json::DecodeError&) {
    }
  }
  return BlockContentDto(std::string(stored));
}

}  // namespace norvo::db
