/*
 * Checks how UUID texts are accepted or refused, down to the exact messages, and how new UUIDs and
 * block ids are laid out and ordered. The parsing tests go through refusal(), which turns a thrown
 * CommandError into its message, so acceptance and refusal compare as plain strings. The creation
 * tests use a fake clock and fake random source, which makes the time part of an id predictable.
 */
#include "core/ids.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/errors.h"
#include "core/validators.h"

namespace norvo {
namespace {

// Returns the message of the CommandError that check throws, or an empty string when the text is
// accepted. Another kind of exception passes through and fails the test. The error code is checked
// here, so the callers compare just the message.
std::string refusal(void (*check)(std::string_view), std::string_view text) {
  try {
    check(text);
  } catch (const CommandError& e) {
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    return e.message;
  }
  return "";
}
// These wrappers drop the parsed Uuid so that both parsers fit the function pointer refusal()
// takes.
void v4(std::string_view t) { parse_uuid_v4(t); }
void v7(std::string_view t) { parse_uuid_v7(t); }

TEST(Uuid, AcceptedTextForms) {
  const std::string canonical = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  for (const char* text : {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", "3F2504E0-4F89-41D3-9A0C-0305E82C3301",
                           "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", "urn:uuid:3F2504E0-4f89-41d3-9a0c-0305e82c3301",
                           "3f2504e04f8941d39a0c0305e82c3301",
                           // variant bits of another family pass: only the version is checked
                           "3f2504e0-4f89-41d3-ca0c-0305e82c3301"}) {
    EXPECT_EQ(refusal(v4, text), "") << text;
    // Eighteen characters cover the first three groups with their hyphens. The comparison stops
    // there because the last sample differs in the fourth group, ca0c instead of 9a0c.
    EXPECT_EQ(parse_uuid_v4(text).to_string().substr(0, 18), canonical.substr(0, 18)) << text;
  }
}

TEST(Uuid, RefusalMessages) {
  struct Case {
    const char* text;
    const char* v4_message;
    const char* v7_message;
  };
  // Each text goes to both parsers. Malformed text gets the "puro" message, and well-formed text
  // of another version gets the version message, where v7 also names the version found: the digit
  // f is reported as v15. The near misses matter: an upper-case URN prefix, parentheses instead of
  // braces, and 36 characters with a hyphen out of place are refused.
  const Case cases[] = {
      {"URN:UUID:3f2504e0-4f89-41d3-9a0c-0305e82c3301",
       "Identificador 'URN:UUID:3f2504e0-4f89-41d3-9a0c-0305e82c3301' inválido: deve ser um UUIDv4 puro RFC 4122.",
       "Identificador 'URN:UUID:3f2504e0-4f89-41d3-9a0c-0305e82c3301' inválido: deve ser um UUIDv7 puro RFC "
       "4122/RFC 9562."},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301",
       "Identificador '3f2504e0-4f89-11d3-9a0c-0305e82c3301' inválido: versão do UUID deve ser v4.",
       "Identificador '3f2504e0-4f89-11d3-9a0c-0305e82c3301' inválido: versão do UUID deve ser v7 (obtido v1)."},
      {"3f2504e0-4f89-f1d3-9a0c-0305e82c3301",
       "Identificador '3f2504e0-4f89-f1d3-9a0c-0305e82c3301' inválido: versão do UUID deve ser v4.",
       "Identificador '3f2504e0-4f89-f1d3-9a0c-0305e82c3301' inválido: versão do UUID deve ser v7 (obtido v15)."},
      {"", "Identificador '' inválido: deve ser um UUIDv4 puro RFC 4122.",
       "Identificador '' inválido: deve ser um UUIDv7 puro RFC 4122/RFC 9562."},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330g",
       "Identificador '3f2504e0-4f89-41d3-9a0c-0305e82c330g' inválido: deve ser um UUIDv4 puro RFC 4122.",
       "Identificador '3f2504e0-4f89-41d3-9a0c-0305e82c330g' inválido: deve ser um UUIDv7 puro RFC 4122/RFC 9562."},
      {"3f2504e0-4f8941d3-9a0c-0305e82c33011",
       "Identificador '3f2504e0-4f8941d3-9a0c-0305e82c33011' inválido: deve ser um UUIDv4 puro RFC 4122.",
       "Identificador '3f2504e0-4f8941d3-9a0c-0305e82c33011' inválido: deve ser um UUIDv7 puro RFC 4122/RFC 9562."},
      {"(3f2504e0-4f89-41d3-9a0c-0305e82c3301)",
       "Identificador '(3f2504e0-4f89-41d3-9a0c-0305e82c3301)' inválido: deve ser um UUIDv4 puro RFC 4122.",
       "Identificador '(3f2504e0-4f89-41d3-9a0c-0305e82c3301)' inválido: deve ser um UUIDv7 puro RFC 4122/RFC "
       "9562."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(v4, c.text), c.v4_message);
    EXPECT_EQ(refusal(v7, c.text), c.v7_message);
  }
}

TEST(Uuid, NewV4IsRandomVersion4) {
  FakeRandom random(3);
  const Uuid a = new_uuid_v4(random), b = new_uuid_v4(random);
  EXPECT_NE(a, b);
  // The third group must start with the version digit 4, and the fourth with 8, 9, a or b, the
  // digits whose top two bits are 10.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a.to_string(), shape)) << a.to_string();
  EXPECT_EQ(parse_uuid_v4(a.to_string()), a);
}

TEST(Uuid, NewV7LayoutAndOrder) {
  using namespace std::chrono;
  // 0x0194_0a6b_1c2d ms since the epoch
  const std::int64_t ms = 0x01940a6b1c2dLL;
  // The fake clock stands still until advance() is called, so the ids made before that share one
  // millisecond.
  FakeClock clock{system_clock::time_point(milliseconds(ms))};
  FakeRandom random(9);
  const Uuid first = new_uuid_v7(clock, random);
  const std::string text = first.to_string();
  // The first 48 bits are the milliseconds, which is twelve hex digits, or thirteen characters
  // with the hyphen after the eighth.
  EXPECT_EQ(text.substr(0, 13), "01940a6b-1c2d");
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << text;
  EXPECT_EQ(parse_uuid_v7(text), first);

  // Ids of one millisecond still rise; a later millisecond sorts later.
  Uuid previous = first;
  // With the clock stopped, the order has to come from the bits after the time. 5000 is more than
  // the 4096 values that fit in the twelve bits behind the version digit, so a counter kept to
  // those bits would run out. Comparing texts works because lower-case hex of fixed width sorts
  // like the bytes.
  for (int i = 0; i < 5000; ++i) {
    const Uuid next = new_uuid_v7(clock, random);
    ASSERT_GT(next.to_string(), previous.to_string()) << i;
    previous = next;
  }
  clock.advance(milliseconds(10));
  const Uuid later = new_uuid_v7(clock, random);
  EXPECT_GT(later.to_string(), previous.to_string());
  // Ten milliseconds on, 0x2d + 0x0a = 0x37. The exact match also requires that the long run
  // before did not leave the time part ahead of the clock.
  EXPECT_EQ(later.to_simple_string().substr(0, 12), "01940a6b1c37");
}

TEST(BlockId, NewIdsHaveTheTimeAndEightHexDigits) {
  using namespace std::chrono;
  FakeClock clock{system_clock::time_point(milliseconds(1772719629042))};
  FakeRandom random(5);
  const std::string id = new_block_id(clock, random);
  // The time stands in decimal here, unlike in a UUID.
  EXPECT_TRUE(std::regex_match(id, std::regex("blk_1772719629042_[0-9a-f]{8}"))) << id;
  EXPECT_NO_THROW(validate_block_id(id));
  // The clock has not moved, so the eight random digits alone have to tell the two ids apart.
  EXPECT_NE(new_block_id(clock, random), id);
}

}  // namespace
}  // namespace norvo
