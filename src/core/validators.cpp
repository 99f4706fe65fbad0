/*
 * Checks single fields and either answers the accepted value or throws a validation error whose
 * Portuguese message is meant for the user. The name, title and property key checks refuse U+0000
 * first, then test blankness and length, counting characters with scalar_count instead of bytes.
 * The JSON decoders at the end reuse the same checks and turn a refusal into a failure of the node
 * being read. Nothing is kept between calls, so the checks can run in whatever order a caller
 * needs.
 */
#include "core/validators.h"

#include <unordered_set>

#include "core/ids.h"
#include "core/text.h"

namespace norvo {
namespace {

// Compared by explicit ASCII ranges, so the locale has no say and every byte of a multi-byte UTF-8
// character is refused.
bool is_block_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

constexpr const char* kNulInTitle = "Título da nota não pode conter o caractere nulo.";

// SQLite's text functions (the schema's length() and trim() checks among
// them) stop at U+0000, so a name holding one would pass the checks here and
// then fail in the database, or be stored looking shorter than it is.
void refuse_nul(std::string_view text, const char* message) {
  // A string_view is searched over its whole length, so a null in the middle is found as well.
  if (text.find('\0') != std::string_view::npos) throw validation_error(message);
}

std::string trimmed_within(std::string_view text, std::size_t max_chars, const char* empty_message,
                           const char* long_message) {
  // Trimming comes before both tests, so surrounding blanks never count towards the limit, which
  // is itself allowed: 255 letters between two blanks pass a limit of 255.
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) throw validation_error(empty_message);
  if (scalar_count(trimmed) > max_chars) throw validation_error(long_message);
  return std::string(trimmed);
}

void check_range(std::int64_t value, std::int64_t min, std::string_view field) {
  if (value < min || value > kMaxSafeInteger)
    throw validation_error(std::string(field) + " deve ser um inteiro seguro do JavaScript entre " +
                           std::to_string(min) + " e " + std::to_string(kMaxSafeInteger) +
                           " (obtido " + std::to_string(value) + ").");
}

}  // namespace

void validate_block_id(std::string_view id) {
  if (id.substr(0, 4) != "blk_")
    throw validation_error("Block ID '" + std::string(id) + "' inválido: deve iniciar com prefixo 'blk_'.");
  // The prefix test above guarantees at least four characters; on a shorter id this substr would
  // throw std::out_of_range. A bare "blk_" leaves an empty rest, which is refused too.
  const std::string_view rest = id.substr(4);
  bool ok = !rest.empty();
  for (char c : rest) ok = ok && is_block_id_char(c);
  if (!ok)
    throw validation_error("Block ID '" + std::string(id) +
                           "' inválido: sufixo após 'blk_' contém caracteres proibidos.");
}

std::string validate_note_title(std::string_view title) {
  refuse_nul(title, kNulInTitle);
  // Blankness is judged on the trimmed text, but length on the text as given, because that is what
  // is returned. A title of 254 letters with a blank at each end counts 256 and is refused here,
  // while check_note_title_length counts 254 and accepts it.
  if (trim_white_space(title).empty())
    throw validation_error("Título da nota não pode ser vazio ou conter apenas espaços.");
  if (scalar_count(title) > kNoteTitleMaxChars)
    throw validation_error("Título da nota excede o limite máximo de 255 caracteres.");
  return std::string(title);
}

// Answers nothing and lets an empty or blank title pass, so a caller that needs a visible title
// must use validate_note_title.
void check_note_title_length(std::string_view title) {
  refuse_nul(title, kNulInTitle);
  if (scalar_count(trim_white_space(title)) > kNoteTitleMaxChars)
    throw validation_error("Título da nota excede o limite máximo de 255 caracteres.");
}

std::string validate_notebook_name(std::string_view name) {
  refuse_nul(name, "Nome do caderno não pode conter o caractere nulo.");
  return trimmed_within(name, kNotebookNameMaxChars,
                        "Nome do caderno não pode ser vazio ou conter apenas espaços.",
                        "Nome do caderno excede o limite máximo de 255 caracteres.");
}

std::string validate_property_key(std::string_view key) {
  refuse_nul(key, "Chave de propriedade não pode conter o caractere nulo.");
  return trimmed_within(key, kPropertyKeyMaxChars,
                        "Chave de propriedade não pode ser vazia ou conter apenas espaços.",
                        "Chave de propriedade excede o limite máximo de 50 caracteres.");
}

std::string validate_tag_name(std::string_view name) {
  refuse_nul(name, "Nome da tag não pode conter o caractere nulo.");
  std::string joined;
  // Rejoining the pieces gives one spelling per name: "  a   b " becomes "a b". The length is
  // measured on this joined form, so extra blanks in the input cost nothing.
  for (std::string_view piece : split_white_space(name)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  if (joined.empty()) throw validation_error("Nome da tag não pode ser vazio ou conter apenas espaços.");
  if (scalar_count(joined) > kTagNameMaxChars)
    throw validation_error("Nome da tag excede o limite máximo de 50 caracteres.");
  return joined;
}

std::string normalize_tag_name(std::string_view name) {
  std::string lower = to_lower_full(validate_tag_name(name));
  // Full lower-casing can lengthen a text, so the limit is tested again: U+0130 becomes two
  // characters, and 50 of them pass validate_tag_name but count 100 here.
  const std::size_t n = scalar_count(lower);
  if (n == 0 || n > kTagNameMaxChars)
    throw validation_error("Nome normalizado da tag deve ter entre 1 e 50 caracteres.");
  return lower;
}

std::string validate_tag_color(std::string_view color) {
  // This size is in bytes. Testing it first makes the access to color[0] valid and leaves exactly
  // six characters for the digit loop.
  if (color.size() != 7)
    throw validation_error(
        "Cor da tag deve obedecer estritamente ao formato hexadecimal '#rrggbb' (7 caracteres).");
  if (color[0] != '#') throw validation_error("Cor da tag deve iniciar com '#'.");
  for (char c : color.substr(1))
    if (!is_lower_hex(c))
      throw validation_error(
          "Cor da tag deve conter exatamente seis caracteres hexadecimais em minúsculas [0-9a-f].");
  return std::string(color);
}

void require_non_blank(std::string_view text, std::string_view field) {
  if (trim_white_space(text).empty())
    throw validation_error(std::string(field) + " não pode ser vazio ou conter apenas espaços.");
}

void check_safe_integer(std::int64_t value, std::string_view field) { check_range(value, 1, field); }

void check_non_negative_safe_integer(std::int64_t value, std::string_view field) {
  check_range(value, 0, field);
}

void check_unique_notebook_ids(const std::vector<std::string>& ids) {
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    // The form of each id is checked before its duplicate test, so the first offending element in
    // list order decides the error. The set holds views into the strings of `ids`, which outlive
    // it. An empty list passes.
    parse_uuid_v4(id);
    if (!seen.insert(id).second) throw validation_error("IDs de cadernos duplicados não são permitidos.");
  }
}

std::int64_t check_content_revision(std::int64_t revision) {
  if (revision < 1)
    throw validation_error("Revisão de concorrência inválida (" + std::to_string(revision) +
                           "): deve ser um número inteiro maior ou igual a 1.");
  return revision;
}

std::int64_t deserialize_content_revision(json::Node value) {
  // Read outside the try block, so a value of the wrong JSON type fails with the reader's own
  // error; only a refusal by check_content_revision is translated below.
  const std::int64_t revision = value.int64();
  try {
    return check_content_revision(revision);
  } catch (const CommandError& e) {
    value.fail(e.message);
  }
}

std::int64_t content_revision_from_value(const json::Value& value) {
  return deserialize_content_revision(json::Node(value));
}

std::optional<std::string> note_title_from_value(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  return checked_string(json::Node(value), validate_note_title);
}

std::optional<std::vector<std::string>> tag_names_from_value(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  // A refused name fails on its own element's node, not on the list's.
  return json::Node(value).list<std::string>(
      [](json::Node item) { return checked_string(item, validate_tag_name); });
}

}  // namespace norvo
