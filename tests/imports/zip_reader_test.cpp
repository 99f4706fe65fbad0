/*
 * Feeds archives made by build_zip to read_zip_entries and compares the refusal text and the
 * members it returns. A good archive is the starting point, and a test changes one declared field,
 * name or length, so that a refusal can be traced to that change. Tables of such archives go
 * through check, while tests that look at the unpacked bytes call the reader themselves. An empty
 * refusal means the archive was read, and a refused one must not hand over any member, even if
 * earlier ones were fine.
 */
#include "imports/zip_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip_fixture.h"

namespace norvo::imports {
namespace {

using test::build_zip;
using test::kCalendarText;
using test::ZipEntry;
using test::ZipLayout;

// The refusal texts as std::string, the type that the cases hold.
const std::string kCorrupt(kZipCorruptText);
const std::string kZip64(kZip64Text);
const std::string kPassword(kZipEncryptedText);
const std::string kMethod(kZipMethodText);
const std::string kTooLarge(kZipTooLargeText);

struct Case {
  std::string what;
  std::string archive;
  std::string refusal;             // empty: read
  std::vector<std::string> names;  // the members read, in order
};

// Runs all the cases even when one fails, with what naming the one at fault. Names are compared in
// order, so the sequence of the members is checked too.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const ZipRead r = read_zip_entries(c.archive);
    EXPECT_EQ(r.refusal, c.refusal) << c.what;
    std::vector<std::string> names;
    for (const auto& m : r.members) names.push_back(m.name);
    EXPECT_EQ(names, c.names) << c.what;
    if (!c.refusal.empty()) {
      EXPECT_TRUE(r.members.empty()) << c.what << ": no partial list";
    }
  }
}

// Replaces 4 bytes at `at` with a little-endian value.
std::string patch32(std::string s, std::size_t at, std::uint32_t v) {
  // Lowest byte first: 0x0000FFFF becomes FF FF 00 00. The caller must see to it that at + 4 lies
  // within the string.
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

TEST(ZipReader, ReadsStoredAndDeflatedCalendarMembersInDirectoryOrder) {
  const std::string archive = build_zip({
      {.name = "agenda/Mesa de Quinta.ics", .content = kCalendarText},
      {.name = "leia-me.txt", .content = "não é agenda"},
      {.name = "b.ICAL", .content = "BEGIN:VCALENDAR\r\nX-B:1\r\n", .method = 0},
      {.name = "vazio.icalendar", .content = ""},
  });
  const ZipRead r = read_zip_entries(archive);
  ASSERT_TRUE(r.ok()) << r.refusal;
  // Four entries but three members: the text file is passed over without an error. The extension
  // matches in any case, as b.ICAL shows, and .icalendar counts as well.
  ASSERT_EQ(r.members.size(), 3u);
  EXPECT_EQ(r.members[0].name, "agenda/Mesa de Quinta.ics");
  EXPECT_EQ(r.members[0].bytes, kCalendarText);
  EXPECT_EQ(r.members[1].name, "b.ICAL");
  EXPECT_EQ(r.members[1].bytes, "BEGIN:VCALENDAR\r\nX-B:1\r\n");
  // Empty content still has a deflate stream of a few bytes, and it must unpack to nothing without
  // being taken for damage.
  EXPECT_EQ(r.members[2].bytes, "");
  EXPECT_EQ(corrupt_zip_error(), kCorrupt);
}

TEST(ZipReader, FindsTheEndRecordOnlyWhereItMayBe) {
  const std::string good = build_zip({{.name = "a.ics", .content = kCalendarText}});
  const std::string longest_comment =
      build_zip({{.name = "a.ics", .content = kCalendarText}}, {.comment = std::string(65535, 'c')});
  // A comment holding an end record of its own: the highest hit wins, and
  // that one points at no directory.
  std::string fake_end("PK\x05\x06\0\0\0\0\x01\0\x01\0\0\0\0\0\0\0\0\0\0\0", 22);
  // The length 22 is spelled out because the literal contains NUL bytes and would otherwise end at
  // the first. The fake record declares one entry with the directory at offset 0, but this archive
  // has no entries, so what lies there is the real end record.
  const std::string comment_end = build_zip({}, {.comment = fake_end});
  // An end record is 22 bytes plus a comment of up to 65535, hence the window of 65557. With 65536
  // bytes appended, the record starts 65558 bytes from the end, one too far, while the longest
  // comment just fits.
  check({
      {"empty input", "", kCorrupt, {}},
      {"21 bytes", std::string(21, '\0'), kCorrupt, {}},
      {"22 bytes without a signature", std::string(22, '\0'), kCorrupt, {}},
      {"an empty archive", build_zip({}), "", {}},
      {"the longest comment", longest_comment, "", {"a.ics"}},
      {"the end record beyond the last 65557 bytes", good + std::string(65536, 'x'), kCorrupt, {}},
      {"an end record inside the comment", comment_end, kCorrupt, {}},
  });
}

TEST(ZipReader, RefusesExtendedArchivesPasswordsAndOtherMethods) {
  // The two largest values are the ZIP64 markers, so they get a refusal of their own instead of
  // being read as a count or an offset. The password flag (bit 0) and an unknown method matter for
  // calendars alone: on a text member the same values do not stop the rest from being read.
  check({
      {"entry count 0xFFFF", build_zip({}, {.count = 0xFFFF}), kZip64, {}},
      {"directory offset 0xFFFFFFFF", build_zip({}, {.directory_offset = 0xFFFFFFFF}), kZip64, {}},
      {"an encrypted text member is passed over",
       build_zip({{.name = "senha.txt", .content = "x", .flags = 1}, {.name = "a.ics", .content = kCalendarText}}),
       "",
       {"a.ics"}},
      {"an encrypted calendar", build_zip({{.name = "a.ics", .content = kCalendarText, .flags = 1}}), kPassword, {}},
      {"method 12 on a calendar", build_zip({{.name = "a.ics", .content = kCalendarText, .method = 12}}), kMethod, {}},
      {"method 14 on a calendar", build_zip({{.name = "a.ics", .content = kCalendarText, .method = 14}}), kMethod, {}},
      {"method 14 on a text file",
       build_zip({{.name = "a.txt", .content = "x", .method = 14}, {.name = "b.ics", .content = kCalendarText}}),
       "",
       {"b.ics"}},
  });
}

TEST(ZipReader, NormalisesNamesAndSkipsFoldersAndOtherFiles) {
  // The folder entries carry method 99, and one the password flag too, so they would be refused if
  // they were taken for calendars. The name ending in a backslash must be normalised before the
  // folder test for that to work. In the last case each invalid byte, FF and FE, becomes one
  // U+FFFD, written here as EF BF BD.
  check({
      {"backslashes become slashes",
       build_zip({{.name = "pasta\\sub\\a.ics", .content = kCalendarText}}), "", {"pasta/sub/a.ics"}},
      {"a folder entry named like a calendar",
       build_zip({{.name = "x.ics/", .content = "", .method = 99, .flags = 1}}), "", {}},
      {"a folder written with a backslash", build_zip({{.name = "y.ics\\", .content = "", .method = 99}}), "", {}},
      {"an archive without calendars", build_zip({{.name = "a.txt", .content = "x"}, {.name = "b.zip", .content = "y"}}), "", {}},
      {"parent folders stay text, never a path",
       build_zip({{.name = "../../etc/a.ics", .content = kCalendarText}}), "", {"../../etc/a.ics"}},
      {"invalid UTF-8 in a name", build_zip({{.name = "\xFF\xFE.ics", .content = kCalendarText}}), "",
       {"\xEF\xBF\xBD\xEF\xBF\xBD.ics"}},
  });
}

TEST(ZipReader, ChecksDeclaredSizesAndChecksums) {
  const std::string text = kCalendarText;
  // Except in the stored case, where the two sizes contradict each other, the compressed size is
  // true, so the reader gets as far as inflating or comparing. The stream cut short also declares
  // its real 10 bytes: what gives it away is that it ends too early, not a length past the buffer.
  check({
      {"inflates to more than declared", build_zip({{.name = "a.ics", .content = text, .size = 10}}), kCorrupt, {}},
      {"inflates to less than declared", build_zip({{.name = "a.ics", .content = text, .size = 1000}}), kCorrupt, {}},
      {"declared empty but not", build_zip({{.name = "a.ics", .content = text, .size = 0}}), kCorrupt, {}},
      {"another checksum", build_zip({{.name = "a.ics", .content = text, .crc = 1}}), kCorrupt, {}},
      {"stored with sizes that differ",
       build_zip({{.name = "a.ics", .content = text, .method = 0, .size = static_cast<std::uint32_t>(text.size() - 1)}}),
       kCorrupt,
       {}},
      {"not a deflate stream", build_zip({{.name = "a.ics", .content = text, .data = std::string(40, '\xFF')}}), kCorrupt, {}},
      {"a deflate stream cut short",
       build_zip({{.name = "a.ics", .content = text, .data = test::deflate_raw(text).substr(0, 10)}}), kCorrupt, {}},
  });
}

TEST(ZipReader, CapsTheUnpackedTotalBeforeInflating) {
  // Two members of this size fill the limit to the byte, 30 MiB + 30 MiB. The failing case below
  // declares half + half + 1.
  const std::uint32_t half = static_cast<std::uint32_t>(kZipMaxTotalBytes / 2);
  const std::string big(half, 'A');
  // Exactly 60 MiB in two members is read.
  const ZipRead at_limit = read_zip_entries(
      build_zip({{.name = "a.ics", .content = big}, {.name = "b.ics", .content = big}}));
  // The limit itself is still allowed.
  ASSERT_TRUE(at_limit.ok()) << at_limit.refusal;
  ASSERT_EQ(at_limit.members.size(), 2u);
  EXPECT_EQ(at_limit.members[1].bytes.size(), half);

  // One byte more: the member that crosses the limit is refused before its
  // data (which is garbage here) is read. Text members do not count.
  check({
      {"one byte past 60 MiB",
       build_zip({{.name = "a.ics", .content = big},
                  {.name = "leia.txt", .content = "x", .size = 0xFFFFFFF0},
                  {.name = "b.ics", .content = "x", .size = half + 1, .data = "lixo"}}),
       kTooLarge,
       {}},
      // A bomb: a few bytes that claim gigabytes.
      {"a declared size of 4 GiB", build_zip({{.name = "a.ics", .content = "x", .size = 0xFFFFFFFF}}), kTooLarge, {}},
  });
}

TEST(ZipReader, MembersThatShareTheirDataAreEachReadAndCounted) {
  std::string one_member = build_zip({{.name = "a.ics", .content = kCalendarText}});
  // Two directory entries pointing at the same local header.
  const std::string shared = build_zip({{.name = "a.ics", .content = kCalendarText},
                                        {.name = "b.ics", .content = kCalendarText, .local_offset = 0}});
  // Both directory entries lead to the first member's data. Their checksums and sizes agree with
  // it because the contents are equal, so sharing data is not in itself a reason to refuse.
  const ZipRead r = read_zip_entries(shared);
  ASSERT_TRUE(r.ok()) << r.refusal;
  ASSERT_EQ(r.members.size(), 2u);
  EXPECT_EQ(r.members[1].bytes, kCalendarText);

  // The same 40 MiB of data twice is 80 MiB unpacked.
  const std::string forty(40u << 20, 'B');
  check({{"overlapping members past the total",
          build_zip({{.name = "a.ics", .content = forty}, {.name = "b.ics", .content = forty, .local_offset = 0}}),
          kTooLarge,
          {}}});
}

TEST(ZipReader, EveryOffsetIsCheckedAgainstTheBuffer) {
  const std::string text = kCalendarText;
  const std::string good = build_zip({{.name = "a.ics", .content = text}});
  // Counted back from the end: 22 bytes of end record without a comment, 46 of fixed directory
  // entry and 5 for the name a.ics.
  const std::size_t directory = good.size() - 22 - 46 - 5;

  // Each archive has one position or length that leads outside the buffer or to bytes without the
  // expected signature. In the last one the name length sits 28 bytes into the directory entry.
  // The patch writes four bytes, so the extra length after it stays 0.
  std::vector<Case> cases = {
      {"directory offset past the end", build_zip({{.name = "a.ics", .content = text}}, {.directory_offset = 0x7FFFFFFF}), kCorrupt, {}},
      {"directory offset on garbage", build_zip({{.name = "a.ics", .content = text}}, {.directory_offset = 1}), kCorrupt, {}},
      {"more entries than there are", build_zip({{.name = "a.ics", .content = text}}, {.count = 2}), kCorrupt, {}},
      {"local header past the end", build_zip({{.name = "a.ics", .content = text, .local_offset = 0xFFFFFFF0}}), kCorrupt, {}},
      {"local header on garbage", build_zip({{.name = "a.ics", .content = text, .local_offset = 3}}), kCorrupt, {}},
      {"data past the end", build_zip({{.name = "a.ics", .content = text, .compressed = 0xFFFFFFFF}}), kCorrupt, {}},
      {"a local extra field running past the end",
       build_zip({{.name = "a.ics", .content = text, .local_extra = 0xFFFF}}), kCorrupt, {}},
      {"a name length past the end", patch32(good, directory + 28, 0x0000FFFF), kCorrupt, {}},
  };
  // The archive cut at every length: refused, never read past its end.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    // The archive ends with its 22-byte end record and has no comment, so even the longest cut,
    // one byte short, leaves that record incomplete. That is why the same refusal is expected for
    // all lengths, 0 included.
    const std::string part = good.substr(0, cut);
    const ZipRead r = read_zip_entries(part);
    EXPECT_FALSE(r.ok()) << "cut at " << cut;
    EXPECT_EQ(r.refusal, kCorrupt) << "cut at " << cut;
  }
  check(cases);
}

}  // namespace
}  // namespace norvo::imports
