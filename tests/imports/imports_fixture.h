// A temporary folder, the log captured to a file in it, the import
// commands behind the real dispatcher, and fake platform pieces (paths and
// file dialogs) for the tests of calendar files and links.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "dispatch/commands.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_platform.h"
#include "platform/shell_services.h"

namespace norvo::test {

// The CommandError a call throws; a failure of the test when it throws none.
inline CommandError error_of(const std::function<void()>& call) {
  // Only CommandError is caught; any other exception passes through and fails the test by itself.
  try {
    call();
  } catch (const CommandError& e) {
    return e;
  }
  // ADD_FAILURE does not leave the function, so a value must still be returned; its code is only a
  // filler.
  ADD_FAILURE() << "no CommandError";
  return CommandError(CommandErrorCode::NotInitialized, "");
}

// Replaces what the file held. Binary mode keeps the bytes, line ends included, exactly as given.
inline void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets a file's modification time in milliseconds since the epoch.
inline void set_mtime_ms(const std::filesystem::path& p, std::int64_t ms) {
  // Splits the time into seconds and nanoseconds: 1500 ms becomes 1 s and 500,000,000 ns. `ms`
  // should not be negative, as utimensat refuses a negative nanosecond part.
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
  // With AT_SYMLINK_NOFOLLOW a symbolic link gets the time itself, not the file it points to.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class ImportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh UUID gives each test its own folder, so tests running at once do not meet.
    dir = std::filesystem::temp_directory_path() / ("norvo-imports-" + new_uuid_v4().to_string());
    downloads = dir / "Downloads";
    documents = dir / "Documentos";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(documents);
    // The log lives in `dir`, which exists only once the folders above are created.
    ASSERT_FALSE(install_log_file(dir / "norvo.log"));
    paths.downloads.path = downloads;
    paths.documents.path = documents;
    install_platform_services({.paths = &paths, .shell = &shell, .dialogs = &dialogs});
    CommandRegistry registry;
    // Commands are registered before the registry is moved into the dispatcher.
    register_imports_commands(registry, env);
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), std::make_shared<ManagedStates>(),
                                              pool, queue.poster());
  }
  void TearDown() override {
    // The dispatcher goes first, while the services, the log and the folder it may reach are still
    // there. The log is closed before its folder is deleted.
    dispatcher.reset();
    install_platform_services({});
    close_log_file();
    std::filesystem::remove_all(dir);
  }

  std::string log_text() const { return read_bytes(dir / "norvo.log"); }

  Answer call(std::string_view name, const json::Value& args, std::string_view window = "main") {
    std::optional<Answer> got;
    // The answer arrives through `queue`, which this thread must run itself; without the loop
    // below the callback would never be called.
    dispatcher->dispatch(name, json::write(args), [&](Answer a) { got = std::move(a); }, window);
    // Up to 3000 turns of 10 ms give a command about 30 seconds before the test reports it as
    // unanswered.
    for (int spins = 0; spins < 3000 && !got; ++spins) queue.run_one(std::chrono::milliseconds(10));
    if (!got) ADD_FAILURE() << name << " was never answered";
    return got.value_or(Answer{});
  }
  json::Value ok(std::string_view name, const json::Value& args) {
    Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    // The EXPECT does not stop the test, so a failed call yields a null value and the test goes on
    // with it.
    return a.ok ? json::parse(a.json) : json::Value();
  }
  // The CommandErrorDto of a call that must fail.
  json::Value refused(std::string_view name, const json::Value& args) {
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    return json::parse(a.json);
  }

  std::filesystem::path dir, downloads, documents;
  // The installed services point to these members; TearDown uninstalls them before they are
  // destroyed.
  platform::FakePaths paths;
  platform::RecordingShell shell;
  platform::RecordingFileDialogs dialogs;
  CommandEnv env;
  WorkerPool pool{2};
  InterfaceQueue queue;
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace norvo::test
