// The keyring through libsecret against a real Secret Service: the desktop's
// own daemon (gnome-keyring), started by the test on a private session bus
// with a home folder of its own, so no real keyring is ever touched. The
// whole program runs under dbus-run-session with a bus that starts no
// service by itself (see the CMake rule).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/db_fixture.h"
#include "platform/linux/linux_secrets.h"

namespace norvo::platform {
namespace {

constexpr const char* kSchema = "com.zentharovilmanex.norvo";

// Asks the bus daemon whether the name has an owner right now, a question that starts no service.
// A missing bus or a failed call also gives false, so false alone does not prove that the bus was
// reached.
bool secret_service_running() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    // The b format writes a gboolean, which is as wide as an int, so the target must not be a C++
    // bool.
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  // The session connection is shared within the process; this gives back just the reference taken
  // above.
  g_object_unref(bus);
  return owned == TRUE;
}

// The check that no service runs comes first, since with one the write could succeed and the test
// would prove nothing. Each operation must report its failure with a text, not pass it off as an
// absent secret.
TEST(CredentialVault, WithoutASecretServiceEveryOperationFails) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run on a private session bus";
  ASSERT_FALSE(secret_service_running());
  LinuxSecretStore store(kSchema);
  std::string error;
  EXPECT_FALSE(store.write("Norvo/teste/agenda/x", "https://a.exemplo/segredo", error));
  EXPECT_TRUE(error.starts_with("Secret Service: ")) << error;
  // The address being stored ends in this word, so finding it would mean that the error text gives
  // the secret away.
  EXPECT_EQ(error.find("segredo"), std::string::npos);
  const SecretRead r = store.read("Norvo/teste/agenda/x");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.starts_with("Secret Service: ")) << r.error;
  // Emptied so that a text found after remove must come from remove and not from the failed write.
  error.clear();
  EXPECT_FALSE(store.remove("Norvo/teste/agenda/x", error));
  EXPECT_FALSE(error.empty());
}

// A keyring daemon of the test's own, unlocked with a password on its
// standard input, ended by its process id.
class CredentialVaultOnGnomeKeyring : public ::testing::Test {
 protected:
  // Prepares the folders, starts the daemon, hands it the password and returns once its name is on
  // the bus. A failed assertion here skips the test body, but TearDown still runs and ends a
  // daemon already started.
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run on a private session bus";
    ASSERT_FALSE(secret_service_running()) << "the bus must start no keyring by itself";
    const auto home = dir.path() / "home";
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "run");
    // A runtime folder has to belong to its user alone (mode 0700), and what create_directories
    // gives depends on the umask.
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    daemon = fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
      // The read end becomes the child's standard input. Both original descriptors are then
      // closed: a write end left open in the child would keep its own input from ever reaching end
      // of file.
      dup2(input[0], STDIN_FILENO);
      close(input[0]);
      close(input[1]);
      // These strings are named locals because envp keeps pointers into them until the exec. The
      // new environment replaces the old one whole, so the bus address and PATH have to be passed
      // on by hand, while the home and XDG folders point into the test's own folder.
      const std::string env_home = "HOME=" + home.string();
      const std::string env_data = "XDG_DATA_HOME=" + (home / "data").string();
      const std::string env_config = "XDG_CONFIG_HOME=" + (home / "config").string();
      const std::string env_run = "XDG_RUNTIME_DIR=" + (home / "run").string();
      const std::string env_bus = std::string("DBUS_SESSION_BUS_ADDRESS=") + std::getenv("DBUS_SESSION_BUS_ADDRESS");
      const char* path = std::getenv("PATH");
      const std::string env_path = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
      std::vector<char*> envp{const_cast<char*>(env_home.c_str()), const_cast<char*>(env_data.c_str()),
                              const_cast<char*>(env_config.c_str()), const_cast<char*>(env_run.c_str()),
                              const_cast<char*>(env_bus.c_str()),  const_cast<char*>(env_path.c_str()), nullptr};
      const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
      execvpe(argv[0], const_cast<char**>(argv), envp.data());
      // Reached when the exec failed. Leaving with _exit skips the exit handlers and the buffered
      // output copied from the parent; the parent then notices the ended child in its waiting
      // loop.
      _exit(127);
    }
    close(input[0]);
    const std::string password = "senha-só-do-teste";
    // The password is far smaller than a pipe's buffer, so this does not block even if the daemon
    // has not begun to read.
    ASSERT_EQ(write(input[1], password.data(), password.size()), static_cast<ssize_t>(password.size()));
    // Closing the last write end gives the daemon the end of file that marks the end of the
    // password, as no newline is sent.
    close(input[1]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!secret_service_running()) {
      int status = 0;
      // With WNOHANG the result is 0 while the child still runs and its process id once it has
      // ended, so a daemon that is not installed fails here at once and not after the 20 seconds.
      ASSERT_EQ(waitpid(daemon, &status, WNOHANG), 0) << "gnome-keyring-daemon ended (is it installed?)";
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "no Secret Service after 20 s";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The guard matters: daemon is -1 until the fork, and kill with -1 would signal every process
  // the user may signal. Waiting for the child ensures it has ended before its folder is removed.
  void TearDown() override {
    if (daemon <= 0) return;
    kill(daemon, SIGTERM);
    int status = 0;
    waitpid(daemon, &status, 0);
  }

  testing::TempDir dir;
  pid_t daemon = -1;
};

// An absent secret is a successful read with no value, unlike the failed read of the test without
// a service. The second write to target a replaces the first, and removing a leaves b in place.
TEST_F(CredentialVaultOnGnomeKeyring, KeepsReplacesAndForgetsOneSecretPerTarget) {
  LinuxSecretStore store(kSchema);
  const std::string a = "Norvo/conta/teste-0000/agenda/a", b = "Norvo/conta/teste-0000/agenda/b";
  std::string error;
  SecretRead r = store.read(a);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.secret, std::nullopt);

  ASSERT_TRUE(store.write(a, "https://agenda.exemplo/ç/um", error)) << error;
  ASSERT_TRUE(store.write(a, "https://agenda.exemplo/ç/dois", error)) << error;
  ASSERT_TRUE(store.write(b, "https://outra.exemplo", error)) << error;
  r = store.read(a);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.secret, "https://agenda.exemplo/ç/dois");
  // One target is not a prefix of another.
  EXPECT_EQ(store.read("Norvo/conta/teste-0000/agenda").secret, std::nullopt);

  EXPECT_TRUE(store.remove(a, error)) << error;
  EXPECT_TRUE(store.remove(a, error)) << error;  // nothing left is fine
  EXPECT_EQ(store.read(a).secret, std::nullopt);
  EXPECT_EQ(store.read(b).secret, "https://outra.exemplo");
  // Another schema's items with the same target are not ours.
  EXPECT_EQ(LinuxSecretStore("com.exemplo.outro").read(b).secret, std::nullopt);
}

}  // namespace
}  // namespace norvo::platform
