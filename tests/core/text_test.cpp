/*
 * Pins down the UTF-8 text helpers: white space, lower case, validity and counting, cutting,
 * percent decoding and hex digits. Most tests are tables of input and expected output, weighted
 * towards input that is malformed or changes length.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace norvo {
namespace {

TEST(Text, WhiteSpaceTrimAndSplit) {
  EXPECT_EQ(trim_white_space("\u3000\t a b \u00A0\u2029"), "a b");
  EXPECT_EQ(trim_white_space(" \u0085 "), "");
  // U+200B (zero width space) is not White_Space.
  EXPECT_EQ(trim_white_space("\u200Bx\u200B"), "\u200Bx\u200B");
  const std::vector<std::string_view> want{"um", "dois", "três"};
  // Runs of mixed Unicode spaces count as one separator, and those at the ends produce no empty
  // pieces.
  EXPECT_EQ(split_white_space("  um\n\tdois\u00A0\u202Ftrês\u205F"), want);
  EXPECT_TRUE(split_white_space(" \t\r\n").empty());
}

TEST(Text, FullLowerCase) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Lower case can depend on position and change length: capital sigma becomes ς at the end of a
  // word but σ elsewhere, and U+0130 turns into two scalars.
  const Case cases[] = {
      {"ÁRVORE Ç", "árvore ç"},
      {"\u0130", "i\u0307"},
      {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
      {"ΣΑ", "σα"},
      {"ǅ", "ǆ"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(Text, Utf8Scalars) {
  struct Case {
    std::string bytes;
    bool valid;
    std::size_t count;
  };
  // In invalid text each bad byte counts as one, so the cut-off sequence gives 1 + 2 = 3. A NUL is
  // an ordinary scalar.
  const Case cases[] = {
      {"açé☃😀", true, 5},
      {"\xC0\x80", false, 2},          // overlong
      {"\xED\xA0\x80", false, 3},      // surrogate
      {"\xF4\x90\x80\x80", false, 4},  // past U+10FFFF
      {"a\xE2\x98", false, 3},         // cut short
      {std::string("\0x", 2), true, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(scalar_count(c.bytes), c.count) << c.bytes;
  }
  // The literal is in two parts because b would otherwise be read as another digit of the hex
  // escape.
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\uFFFDb");
}

TEST(Text, FirstScalarsNeverSplitACharacter) {
  EXPECT_EQ(first_scalars("açé☃😀", 4), "açé☃");
  EXPECT_EQ(first_scalars("açé", 10), "açé");
  EXPECT_EQ(first_scalars("açé", 0), "");
}

// The router, the moderation paths and the sign-in answer all read their
// percent-encoded text through this one decoder.
TEST(Text, PercentDecodedKeepsWhatIsNotAnEscape) {
  struct Case {
    std::string_view in, out;
  };
  // After a percent sign that starts no escape, reading resumes at the very next character, so
  // %%41 keeps the first sign and still decodes %41 to A.
  const Case cases[] = {
      {"a%20b", "a b"},   {"%2f%2F", "//"},  {"%C3%A7", "ç"},  {"100%", "100%"},
      {"%4", "%4"},       {"%4g%41", "%4gA"}, {"%%41", "%A"},  {"%00", std::string_view("\0", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decoded(c.in), c.out) << c.in;
}

TEST(Text, HexDigits) {
  EXPECT_EQ(hex_value('0'), 0);
  EXPECT_EQ(hex_value('f'), 15);
  EXPECT_EQ(hex_value('F'), 15);
  EXPECT_EQ(hex_value('g'), -1);
  EXPECT_TRUE(is_lower_hex('a'));
  EXPECT_FALSE(is_lower_hex('A'));
  EXPECT_FALSE(is_lower_hex('/'));
}

}  // namespace
}  // namespace norvo
