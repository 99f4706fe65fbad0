/*
 * Checks the stored form of block content: a prefix followed by a JSON envelope that holds either
 * plain text or a list of inline items. Content is written and read back, older rows without the
 * prefix are read by their shape, and damaged envelopes must fail. The prefix decides the path:
 * without it unreadable JSON falls back to plain text, with it the same damage is a storage error
 * and a log line.
 */
#include "notes/rich_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/log.h"
#include "fixtures/block_fixture.h"

namespace norvo::db {
namespace {

namespace fs = std::filesystem;

const std::string kPrefix(kBlockContentPrefix);

TEST(RichText, EnvelopeHoldsBothFormsAndReadsThemBack) {
  EXPECT_EQ(physical_block_content_serialize(BlockContentDto()), kPrefix + R"({"t":"s","c":""})");
  EXPECT_EQ(physical_block_content_serialize(BlockContentDto(InlineList{InlineText{"a", std::nullopt}})),
            kPrefix + R"({"t":"i","c":[{"type":"text","text":"a"}]})");
  EXPECT_EQ(physical_block_content_serialize(BlockContentDto(std::string("tab\t\"q\"/é\x01"))),
            kPrefix + "{\"t\":\"s\",\"c\":\"tab\\t\\\"q\\\"/é\\u0001\"}");

  for (const auto& b : fixture::every_type_and_mark()) {
    EXPECT_EQ(decode_block_content(physical_block_content_serialize(b.content)), b.content) << b.id;
  }
  for (const auto& b : fixture::fixture_blocks()) {
    EXPECT_EQ(decode_block_content(physical_block_content_serialize(b.content)), b.content) << b.id;
  }
}

TEST(RichText, EnvelopeReaderTakesKeysInAnyOrderAndTheArrayForm) {
  // Spaces around the envelope and the unknown key "z" are accepted. In the array form the tag
  // comes first and the content second.
  EXPECT_EQ(decode_block_content(kPrefix + R"( {"c":"a","t":"s","z":1} )"), BlockContentDto(std::string("a")));
  EXPECT_EQ(decode_block_content(kPrefix + R"(["i",[]])"), BlockContentDto(InlineList{}));
}

TEST(RichText, RowsWrittenBeforeTheEnvelopeStillRead) {
  const InlineList one{InlineText{"x", std::nullopt}};
  struct Case {
    std::string stored;
    BlockContentDto expected;
  };
  // An array is taken as inline content when it decodes completely, with spaces around it ignored.
  // "[palavra]" is not JSON and "image" is not a known item, so both stay text, spaces and all.
  // The prefix counts at the very start alone: after an "x" it is part of the text.
  const Case cases[] = {
      {"", BlockContentDto(std::string())},
      {"[]", BlockContentDto(InlineList{})},
      {"  [{\"type\":\"text\",\"text\":\"x\"}] \n", BlockContentDto(one)},
      {"[palavra]", BlockContentDto(std::string("[palavra]"))},
      {"[{\"type\":\"image\"}]", BlockContentDto(std::string("[{\"type\":\"image\"}]"))},
      {" texto antigo ", BlockContentDto(std::string(" texto antigo "))},
      {"x" + kPrefix + R"({"t":"s","c":"a"})", BlockContentDto("x" + kPrefix + R"({"t":"s","c":"a"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_block_content(c.stored), c.expected) << c.stored;
}

class DamagedEnvelope : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's directory.
    dir_ = fs::temp_directory_path() / ("norvo-rich-text-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_FALSE(install_log_file(dir_ / "norvo.log"));
  }
  void TearDown() override {
    // The log is closed before its directory is removed, as some platforms refuse to delete an
    // open file.
    close_log_file();
    fs::remove_all(dir_);
  }
  std::string log_text() {
    std::ifstream in(dir_ / "norvo.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(DamagedEnvelope, FailsWithStorageErrorAndOneErroLine) {
  // The bytes ED A0 80 would encode a surrogate, which UTF-8 forbids, and JSON does not allow a
  // raw line break in a string. The last entry starts and ends like a plain-text envelope, but its
  // string closes after "a", so looking at both ends is not enough to accept it.
  const std::string damaged[] = {
      "",
      R"({"t":"i","c":"texto"})",
      R"({"t":"x","c":""})",
      R"({"c":""})",
      R"({"t":"s"})",
      R"({"t":"s","c":""}x)",
      R"({"t":"s","t":"s","c":""})",
      R"({"t":"i","c":[{"type":"text","text":"a","marks":[{"type":"blink"}]}]})",
      // Plain-text envelopes whose text the reader refuses.
      "{\"t\":\"s\",\"c\":\"a\xff\"}",
      "{\"t\":\"s\",\"c\":\"\xed\xa0\x80\"}",
      "{\"t\":\"s\",\"c\":\"a\nb\"}",
      R"({"t":"s","c":"a"}"})",
  };
  for (const auto& rest : damaged) {
    // The log grows over the whole loop, so the size before the call marks where this entry's
    // lines begin.
    const auto before = log_text().size();
    try {
      decode_block_content(kPrefix + rest);
      ADD_FAILURE() << "accepted: " << rest;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.code, CommandErrorCode::StorageError);
      EXPECT_EQ(e.message, "Falha interna ao acessar o armazenamento local.");
    }
    const auto lines = log_text().substr(before);
    // Counting line breaks also shows that the one inside the "a\nb" entry does not split the log
    // line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << rest << "\n" << lines;
    EXPECT_NE(lines.find("[ERRO] [STORAGE_ERROR] Envelope de conteúdo prefixado corrompido ou inválido: "),
              std::string::npos)
        << lines;
  }
  // The reader's own text reaches the log, position included.
  EXPECT_NE(log_text().find("unknown variant `x`, expected `s` or `i` at line 1 column "), std::string::npos);
  EXPECT_NE(log_text().find("unknown variant `blink`"), std::string::npos);
}

}  // namespace
}  // namespace norvo::db
