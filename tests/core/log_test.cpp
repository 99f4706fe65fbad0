/*
 * Exercises the log in three layers: the text of one line, the file it goes into, and what is left
 * behind when the process dies. The line functions are pure, while install_log_file and write_log
 * share one log target for the whole process, so no handle is passed around. File tests therefore
 * install a log in their own folder, write, read the bytes back and close it again before the next
 * test. When no file is installed, or rotation or writing fails, the output is expected on
 * standard error instead.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/time.h"

namespace norvo {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Gives each test a folder of its own with a log path in it; the path is not opened until the test
// installs it, so a test can first put old content there.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps concurrent runs from sharing a folder, whose files TearDown deletes.
    dir_ = fs::temp_directory_path() / ("norvo-log-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    log_ = dir_ / "norvo.log";
  }
  void TearDown() override {
    // The target outlives the test object, so it is closed before its folder goes; otherwise later
    // tests would still write to this file.
    close_log_file();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  fs::path log_;
};

// 2026-03-05T14:07:09.042Z
constexpr std::int64_t kSampleMs = 1'772'719'629'042;

TEST(LogLine, FormatAndSanitising) {
  struct Case {
    std::string message;
    std::string written;
  };
  // Each control character turns into one space, including tab, line breaks, U+007F and the U+0080
  // to U+009F range, so a message can't span two lines. The no-break space is not a control and
  // stays. Invalid bytes become U+FFFD one by one: FF gives one, and C3 gives another because the
  // bracket after it can't continue a sequence, while the bracket itself is kept.
  const Case cases[] = {
      {"[Norvo] Iniciado", "[Norvo] Iniciado"},
      {"a\tb\rc\nd", "a b c d"},
      {"x\u0085y\u007Fz\u009F", "x y z "},
      {"no\u00A0break ç ☃", "no\u00A0break ç ☃"},
      {"bad\xFF\xC3(", "bad\uFFFD\uFFFD("},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_log_line(kSampleMs, LogLevel::Aviso, c.message),
              "2026-03-05T14:07:09.042Z [AVISO] " + c.written + "\n")
        << c.message;
  }
  EXPECT_EQ(format_log_line(kSampleMs, LogLevel::Info, "m"), "2026-03-05T14:07:09.042Z [INFO] m\n");
  EXPECT_EQ(format_log_line(kSampleMs, LogLevel::Erro, "m"), "2026-03-05T14:07:09.042Z [ERRO] m\n");
}

TEST(LogLine, CutAtFourThousandCharacters) {
  struct Case {
    std::string message;
    std::string written;
  };
  // The limit counts characters, not bytes: 4000 times ç is 8000 bytes and passes whole. The cut
  // mark comes on top of the limit, so 4001 characters give 4000 plus a space and an ellipsis,
  // 4002 in all.
  const Case cases[] = {
      {repeat("a", 4000), repeat("a", 4000)},
      {repeat("a", 4001), repeat("a", 4000) + " …"},
      {repeat("ç", 4000), repeat("ç", 4000)},
      {repeat("ç", 4001), repeat("ç", 4000) + " …"},
      {repeat("\n", 5000), repeat(" ", 4000) + " …"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_log_message(c.message), c.written);
}

TEST(LogLine, RotatedPath) {
  // The number is added after the full file name; the .log extension is not replaced.
  EXPECT_EQ(rotated_log_path("/d/logs/norvo.log", 1), fs::path("/d/logs/norvo.log.1"));
  EXPECT_EQ(rotated_log_path("/d/logs/norvo.log", 3), fs::path("/d/logs/norvo.log.3"));
}

TEST(LogStderr, WithoutFileLineGoesToStandardError) {
  // Makes sure no file is installed, whatever ran earlier in the process, so the line has to fall
  // back to standard error.
  close_log_file();
  testing::internal::CaptureStderr();
  write_log(LogLevel::Info, "antes\tdo setup");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[INFO\] antes do setup\n)")))
      << err;
}

TEST_F(LogFileTest, AppendsLinesFromManyThreads) {
  write_file(log_, "earlier run\n");
  // A false result means the file was opened. The old content must survive, so installing appends
  // and does not truncate.
  ASSERT_FALSE(install_log_file(log_));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Four threads times 50 lines give the 200 counted below. The 200 x characters make each
      // line long, so interleaved writes would break the pattern.
      for (int i = 0; i < 50; ++i) write_log(LogLevel::Info, "t" + std::to_string(t) + repeat("x", 200));
    });
  for (auto& th : threads) th.join();
  std::istringstream lines(read_file(log_));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "earlier run");
  int count = 0;
  // The timestamp is 24 characters long, from the four-digit year to the Z, which is also why
  // other tests cut the first 24 off with substr.
  const std::regex shape(R"(\S{24} \[INFO\] t[0-3]x{200})");
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    ++count;
  }
  EXPECT_EQ(count, 200);
}

TEST_F(LogFileTest, RotatesOnlyFromOneMebibyte) {
  // The size is looked at before a line is written, not after. One byte under the limit still
  // takes the first line and grows past it; only the second line finds the file too big and moves
  // it away.
  write_file(log_, std::string(kLogRotateBytes - 1, 'a'));
  ASSERT_FALSE(install_log_file(log_));
  write_log(LogLevel::Info, "first");
  EXPECT_FALSE(fs::exists(rotated_log_path(log_, 1)));
  EXPECT_GT(fs::file_size(log_), kLogRotateBytes);

  write_log(LogLevel::Info, "second");
  ASSERT_TRUE(fs::exists(rotated_log_path(log_, 1)));
  const std::string rotated = read_file(rotated_log_path(log_, 1));
  EXPECT_NE(rotated.find("[INFO] first\n"), std::string::npos);
  EXPECT_EQ(rotated.find("second"), std::string::npos);
  const std::string fresh = read_file(log_);
  // Past the timestamp the new file holds the second line and nothing more, so rotation itself
  // writes no line into it.
  EXPECT_EQ(fresh.substr(24), " [INFO] second\n");
}

TEST_F(LogFileTest, RotationShiftsOlderFiles) {
  write_file(log_, std::string(kLogRotateBytes, 'L'));
  write_file(rotated_log_path(log_, 1), "one");
  // Leaves a gap at number 2. The file at 3 is still dropped, although 1 could move to 2 without
  // needing its place.
  write_file(rotated_log_path(log_, 3), "three");
  ASSERT_FALSE(install_log_file(log_));
  write_log(LogLevel::Erro, "after");
  // Compared inside EXPECT_TRUE, so a mismatch does not print both huge strings.
  EXPECT_TRUE(read_file(rotated_log_path(log_, 1)) == std::string(kLogRotateBytes, 'L'));
  EXPECT_EQ(read_file(rotated_log_path(log_, 2)), "one");
  EXPECT_FALSE(fs::exists(rotated_log_path(log_, 3)));
  EXPECT_EQ(read_file(log_).substr(24), " [ERRO] after\n");

  // A full set: the oldest is dropped and at most four files remain.
  write_file(rotated_log_path(log_, 3), "three");
  // Refills the log while it is installed, without going through write_log, so the next write has
  // to notice a size it did not produce. The set then moves from M, L, one, three to M in 1, L in
  // 2 and one in 3.
  write_file(log_, std::string(kLogRotateBytes, 'M'));
  write_log(LogLevel::Erro, "again");
  EXPECT_EQ(read_file(rotated_log_path(log_, 3)), "one");
  EXPECT_TRUE(read_file(rotated_log_path(log_, 2)) == std::string(kLogRotateBytes, 'L'));
  EXPECT_FALSE(fs::exists(rotated_log_path(log_, 4)));
}

TEST_F(LogFileTest, FailedRotationSendsPendingAndLaterLinesToStandardError) {
  write_file(log_, std::string(kLogRotateBytes, 'L'));
  // A folder that cannot be deleted where the oldest rotated file would be.
  fs::create_directories(rotated_log_path(log_, 3) / "inner");
  ASSERT_FALSE(install_log_file(log_));

  testing::internal::CaptureStderr();
  write_log(LogLevel::Info, "pending");
  write_log(LogLevel::Aviso, "later");
  const std::string err = testing::internal::GetCapturedStderr();

  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the failure report comes before the line that was waiting.
  EXPECT_EQ(err.rfind("[Norvo Log] Falha ao rotacionar o log: ", 0), 0u) << err;
  EXPECT_NE(err.find(" [INFO] pending\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" [AVISO] later\n"), std::string::npos) << err;
  EXPECT_TRUE(read_file(log_) == std::string(kLogRotateBytes, 'L'));
}

TEST(LogWriteFailure, IsReportedOnStandardErrorAndRetried) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // On Linux this device opens normally and then fails each write for lack of space, which
  // separates a write failure from an open failure.
  ASSERT_FALSE(install_log_file("/dev/full"));
  testing::internal::CaptureStderr();
  write_log(LogLevel::Info, "um");
  write_log(LogLevel::Info, "dois");
  const std::string err = testing::internal::GetCapturedStderr();
  close_log_file();
  const std::string line = "[Norvo Log] Falha ao gravar no log: ";
  EXPECT_EQ(err.rfind(line, 0), 0u) << err;
  // Starts searching after the first report, so a second one must exist: a failed write does not
  // switch the file off.
  EXPECT_NE(err.find(line, line.size()), std::string::npos) << "the second line tries again: " << err;
}

TEST_F(LogFileTest, OpenInDataFolder) {
  // The data folder does not exist yet; opening has to create it along with the logs folder
  // inside.
  ASSERT_TRUE(open_log_in_data_dir(dir_ / "data"));
  write_log(LogLevel::Info, "[Norvo] Iniciado, versão 1.0.");
  EXPECT_EQ(read_file(dir_ / "data" / "logs" / "norvo.log").substr(24),
            " [INFO] [Norvo] Iniciado, versão 1.0.\n");

  close_log_file();
  write_file(dir_ / "blocked", "");  // a file where the data folder should be
  testing::internal::CaptureStderr();
  EXPECT_FALSE(open_log_in_data_dir(dir_ / "blocked"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[Norvo Log] Não foi possível abrir o log em arquivo: ", 0), 0u) << err;
}

using PanicTest = LogFileTest;

TEST_F(PanicTest, InternalFaultLogsAndEnds) {
  // The body runs in a child process, so the hook and the installed log never reach this one; the
  // parent reads the file afterwards. Both must agree on log_, whose folder is random, so the
  // child has to be a plain fork, the default style, and not a fresh run of the test with a SetUp
  // of its own.
  EXPECT_DEATH(
      {
        install_log_file(log_);
        install_panic_hook();
        NORVO_PANIC("x");
      },
      "panicked at");
  const std::string text = read_file(log_);
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\S{24} \[ERRO\] \[Norvo Panic\] panicked at \S+log_test\.cpp:\d+:\d+: x\n)")))
      << text;
}

TEST_F(PanicTest, UncaughtExceptionLogsItsText) {
  EXPECT_DEATH(
      {
        install_log_file(log_);
        install_panic_hook();
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      "");
  const std::string text = read_file(log_);
  EXPECT_NE(text.find(" [ERRO] [Norvo Panic] panicked at uncaught exception (std::runtime_error): boom\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("SIGABRT"), std::string::npos) << "one fault, one line: " << text;
}

TEST_F(PanicTest, FatalSignalLogsItsName) {
  EXPECT_DEATH(
      {
        install_log_file(log_);
        install_panic_hook();
        ::raise(SIGSEGV);
      },
      "");
  const std::string text = read_file(log_);
  // Text may follow the signal name, but it must all stay on the one line.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\S{24} \[ERRO\] \[Norvo Panic\] panicked at fatal signal: SIGSEGV.*\n)")))
      << text;
}

}  // namespace
}  // namespace norvo
