/*
 * Checks the validation rules for ids, titles, names, keys, tags, colours and revisions, mostly by
 * comparing the exact message of a refusal. The first part calls the validators directly: run
 * feeds a table through outcome, which turns a thrown CommandError into text, so accepted and
 * refused inputs sit side by side. The second part reaches the same rules through the JSON field
 * decoders, where type errors and the position in the text come into play as well.
 */
#include "core/validators.h"

#include <gtest/gtest.h>

#include <functional>

namespace norvo {
namespace {

// The answer of a check, or "!" + its VALIDATION_ERROR message.
using Check = std::function<std::string(const std::string&)>;
// The leading exclamation mark keeps a refusal apart from a returned value. An exception of
// another type is not caught and fails the test.
std::string outcome(const Check& check, const std::string& input) {
  try {
    return check(input);
  } catch (const CommandError& e) {
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_FALSE(e.details.has_value());
    return "!" + e.message;
  }
}

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  std::string input;
  std::string answer;  // "!" + message for a refusal
};

// The name and input are added to a failure, since the cases share one assertion.
void run(const char* name, const Check& check, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome(check, c.input), c.answer) << name << ": " << c.input;
}

TEST(Validators, BlockId) {
  const std::string prefix = "inválido: deve iniciar com prefixo 'blk_'.";
  const std::string suffix = "inválido: sufixo após 'blk_' contém caracteres proibidos.";
  run("block id",
      [](const std::string& s) {
        validate_block_id(s);
        return std::string("ok");
      },
      {
          {"blk_", "!Block ID 'blk_' " + suffix},
          {"BLK_a", "!Block ID 'BLK_a' " + prefix},
          {"", "!Block ID '' " + prefix},
          {"blk_a.b", "!Block ID 'blk_a.b' " + suffix},
          {"blk_açaí", "!Block ID 'blk_açaí' " + suffix},
          {"blk_a b", "!Block ID 'blk_a b' " + suffix},
          {"blk_AZaz09-_", "ok"},
      });
}

TEST(Validators, TitlesNamesAndKeys) {
  const std::string t255 = times("a", 255);
  // The title is returned as given and its outer spaces count towards the length: 255 letters and
  // one space make 256 and are refused. The count is in characters, so 255 times ç passes at 510
  // bytes.
  run("note title", [](const std::string& s) { return validate_note_title(s); },
      {
          {" \t\u3000", "!Título da nota não pode ser vazio ou conter apenas espaços."},
          {t255 + " ", "!Título da nota excede o limite máximo de 255 caracteres."},
          {times("ç", 255), times("ç", 255)},
          {"  Sessão 1 ", "  Sessão 1 "},
      });
  // A looser rule than the one above: outer spaces don't count, so 255 letters and a space pass,
  // and a blank title is let through as well.
  run("title length at creation",
      [](const std::string& s) {
        check_note_title_length(s);
        return std::string("ok");
      },
      {{t255 + " ", "ok"}, {"   ", "ok"}, {t255 + "b", "!Título da nota excede o limite máximo de 255 caracteres."}});
  // Unlike a title, a notebook name is trimmed before it is measured and is returned trimmed.
  run("notebook name", [](const std::string& s) { return validate_notebook_name(s); },
      {
          {"  " + t255 + "  ", t255},
          {"\n", "!Nome do caderno não pode ser vazio ou conter apenas espaços."},
          {t255 + "b", "!Nome do caderno excede o limite máximo de 255 caracteres."},
      });
  // Trimmed first too, but with a limit of 50: the case with a space on either side is 52
  // characters long as given and passes.
  run("property key", [](const std::string& s) { return validate_property_key(s); },
      {
          {" nível ", "nível"},
          {"\u00A0", "!Chave de propriedade não pode ser vazia ou conter apenas espaços."},
          {times("k", 51), "!Chave de propriedade excede o limite máximo de 50 caracteres."},
          {" " + times("k", 50) + " ", times("k", 50)},
      });
}

TEST(Validators, TagNames) {
  const std::string blank = "!Nome da tag não pode ser vazio ou conter apenas espaços.";
  // 50 characters once collapsed: "a" + 48 x "b" + U+0130
  const std::string dotted = "a" + times("b", 48) + "\u0130";
  // Each inner run of white space shrinks to one space before the length is taken: 24 + 1 + 25
  // makes exactly 50, although the input is longer.
  run("tag name", [](const std::string& s) { return validate_tag_name(s); },
      {
          {" \t \t", blank},
          {"", blank},
          {"  Vilão\nFinal\u00A0\u00A0Boss ", "Vilão Final Boss"},
          {times("x", 24) + " \t " + times("y", 25), times("x", 24) + " " + times("y", 25)},
          {times("x", 51), "!Nome da tag excede o limite máximo de 50 caracteres."},
          {dotted, dotted},
      });
  // The limit is applied again after lowering the case. U+0130 becomes two scalars, so the 50
  // characters accepted above grow to 51 and are refused here: a valid name does not always have a
  // valid normalised form.
  run("normalized tag name", [](const std::string& s) { return normalize_tag_name(s); },
      {
          {"  ÉPICO  ΟΔΟΣ ", "épico οδος"},
          {dotted, "!Nome normalizado da tag deve ter entre 1 e 50 caracteres."},
          {"\t", blank},
      });
}

TEST(Validators, TagColour) {
  // The order is length, then the # sign, then the digits, and the length is in bytes. #a1b2ç has
  // six characters but 1 + 4 + 2 = 7 bytes, so it passes the length check and fails on the digits,
  // while #a1b2cç has 8 bytes and fails at once.
  run("tag colour", [](const std::string& s) { return validate_tag_color(s); },
      {
          {"#a1b2c3", "#a1b2c3"},
          {"#A1B2C3", "!Cor da tag deve conter exatamente seis caracteres hexadecimais em minúsculas [0-9a-f]."},
          {"a1b2c3", "!Cor da tag deve obedecer estritamente ao formato hexadecimal '#rrggbb' (7 caracteres)."},
          {"#a1b2cç", "!Cor da tag deve obedecer estritamente ao formato hexadecimal '#rrggbb' (7 caracteres)."},
          {"xa1b2c3", "!Cor da tag deve iniciar com '#'."},
          {"#a1b2ç", "!Cor da tag deve conter exatamente seis caracteres hexadecimais em minúsculas [0-9a-f]."},
          {"#a1b2cg", "!Cor da tag deve conter exatamente seis caracteres hexadecimais em minúsculas [0-9a-f]."},
      });
}

TEST(Validators, NonBlankAndSafeIntegers) {
  EXPECT_NO_THROW(require_non_blank(" x ", "server_cursor"));
  EXPECT_EQ(outcome(
                [](const std::string& s) {
                  // The field name is put into the message unchanged, so callers decide how it
                  // reads.
                  require_non_blank(s, "serverCursor");
                  return std::string();
                },
                " \u2028"),
            "!serverCursor não pode ser vazio ou conter apenas espaços.");

  // Both checks have the same signature and message and differ only in the lower bound, so one
  // table with a function pointer serves them.
  struct Range {
    void (*check)(std::int64_t, std::string_view);
    std::int64_t min;
    std::vector<std::int64_t> accepted, refused;
  };
  // The upper bound is 2^53 - 1, the largest integer a JavaScript number holds without ambiguity;
  // one more must be refused even though it fits in 64 bits.
  const Range ranges[] = {
      {check_safe_integer, 1, {1, kMaxSafeInteger}, {0, -1, kMaxSafeInteger + 1}},
      {check_non_negative_safe_integer, 0, {0, 1, kMaxSafeInteger}, {-1, kMaxSafeInteger + 1}},
  };
  for (const Range& r : ranges) {
    for (std::int64_t value : r.accepted) EXPECT_NO_THROW(r.check(value, "sync_revision")) << value;
    for (std::int64_t value : r.refused) {
      try {
        r.check(value, "sync_revision");
        ADD_FAILURE() << value;
      } catch (const CommandError& e) {
        EXPECT_EQ(e.message, "sync_revision deve ser um inteiro seguro do JavaScript entre " + std::to_string(r.min) +
                                 " e 9007199254740991 (obtido " + std::to_string(value) + ").");
      }
    }
  }
}

TEST(Validators, NotebookIdListsAndRevisions) {
  const std::string a = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const std::string b = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  auto ids = [](std::vector<std::string> list) {
    try {
      check_unique_notebook_ids(list);
      return std::string("ok");
    } catch (const CommandError& e) {
      return e.message;
    }
  };
  EXPECT_EQ(ids({a, b}), "ok");
  EXPECT_EQ(ids({a, "3F2504E0-4F89-41D3-9A0C-0305E82C3301"}), "ok");  // exact text decides
  EXPECT_EQ(ids({a, b, a}), "IDs de cadernos duplicados não são permitidos.");
  // The list is both malformed and has a duplicate; the malformed id is the one reported.
  EXPECT_EQ(ids({a, "x", a}), "Identificador 'x' inválido: deve ser um UUIDv4 puro RFC 4122.");

  // The accepted revision is handed back, so the check can be used inside an expression.
  EXPECT_EQ(check_content_revision(1), 1);
  for (std::int64_t bad : {0, -3}) {
    try {
      check_content_revision(bad);
      ADD_FAILURE() << bad;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message, "Revisão de concorrência inválida (" + std::to_string(bad) +
                               "): deve ser um número inteiro maior ou igual a 1.");
    }
  }
}

}  // namespace
}  // namespace norvo

namespace norvo {
namespace {

// The reader's failure text, or "ok:" + what was read.
template <class F>
std::string decoded(F&& read) {
  // Takes readers that return text. Only a DecodeError becomes a result; anything else thrown
  // fails the test.
  try {
    return "ok:" + read();
  } catch (const json::DecodeError& e) {
    return e.message();
  }
}

TEST(FieldDecoders, RevisionsTitlesAndTagsFromValues) {
  struct Case {
    json::Value value;
    std::string revision;
  };
  // Two kinds of refusal: 0 and -3 are integers and fail the revision rule, while the others never
  // become an i64. 18446744073709551615 is 2^64 - 1, which fits only an unsigned 64-bit integer,
  // so it is reported as a wrong value and not as a wrong type.
  const Case cases[] = {
      {json::Value(7), "ok:7"},
      {json::Value(0), "Revisão de concorrência inválida (0): deve ser um número inteiro maior ou igual a 1."},
      {json::Value(-3), "Revisão de concorrência inválida (-3): deve ser um número inteiro maior ou igual a 1."},
      {json::Value(1.5), "invalid type: floating point `1.5`, expected i64"},
      {json::Value(18446744073709551615ULL), "invalid value: integer `18446744073709551615`, expected i64"},
      {json::Value("3"), "invalid type: string \"3\", expected i64"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decoded([&] { return std::to_string(content_revision_from_value(c.value)); }), c.revision);

  // A null means no title and gives an empty optional; it is not an error.
  EXPECT_FALSE(note_title_from_value(json::Value(nullptr)));
  EXPECT_EQ(*note_title_from_value(json::Value(" Mapa ")), " Mapa ");
  // Here the rule's message carries its error code in front, which the revision messages above do
  // not.
  EXPECT_EQ(decoded([] { return *note_title_from_value(json::Value("  ")); }),
            "[VALIDATION_ERROR] Título da nota não pode ser vazio ou conter apenas espaços.");

  EXPECT_FALSE(tag_names_from_value(json::Value(nullptr)));
  const std::vector<std::string> tags{"a b", "c"};
  // The names come back with white space collapsed and trimmed, in the order given.
  EXPECT_EQ(*tag_names_from_value(json::Value::array({" a\tb", "c "})), tags);
  // One bad entry refuses the whole list, so the index is never reached; it only gives the lambda
  // a text to return.
  EXPECT_EQ(decoded([] { return (*tag_names_from_value(json::Value::array({"ok", "\t"})))[0]; }),
            "[VALIDATION_ERROR] Nome da tag não pode ser vazio ou conter apenas espaços.");
}

TEST(FieldDecoders, RevisionReadFromTextCarriesItsPosition) {
  try {
    json::read_text("\n  0", [](json::Node n) { return deserialize_content_revision(n); });
    ADD_FAILURE();
  } catch (const json::ParseError& e) {
    EXPECT_EQ(e.message(), "Revisão de concorrência inválida (0): deve ser um número inteiro maior ou igual a 1.");
    EXPECT_EQ(e.line(), 2u);
  }
}

}  // namespace
}  // namespace norvo
