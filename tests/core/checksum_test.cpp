/*
 * Checks crc32 against fixed values, including empty input.
 */
#include "core/checksum.h"

#include <gtest/gtest.h>

#include <string>

namespace norvo {
namespace {

TEST(Checksum, Crc32KnownValues) {
  EXPECT_EQ(crc32(""), 0x00000000u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);  // the standard check value
  // The explicit length keeps the four zero bytes; without it the string would end at the first
  // and be empty.
  EXPECT_EQ(crc32(std::string("\0\0\0\0", 4)), 0x2144DF1Cu);
  EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

}  // namespace
}  // namespace norvo
