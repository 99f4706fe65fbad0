/*
 * Keeps programs to one per data folder by two independent means: a bus name derived from the
 * folder's path, and an exclusive lock on a file inside the folder.
 */
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/linux/linux_platform.h"

namespace norvo::platform {

std::string single_instance_name(const std::string& app_identifier,
                                 const std::filesystem::path& data_dir) {
  // One folder spelt two ways ("a/../b", a link, a trailing "/") is one
  // folder.
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(data_dir, ec);
  if (ec) folder = data_dir.lexically_normal();
  // Normalising can leave a trailing slash, which would change the hash; the root folder keeps its
  // only one.
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.c_str(), gssize(text.size()));
  // An element of a bus name must not begin with a digit.
  std::string name = app_identifier + ".p" + std::string(sum, 16);
  g_free(sum);
  return name;
}

// Sets out only on Held. The folder must already exist, since open creates just the file.
InstanceLock::Result InstanceLock::acquire(const std::filesystem::path& data_dir,
                                           std::unique_ptr<InstanceLock>& out, std::string& error) {
  const std::filesystem::path path = data_dir / "norvo.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = path.string() + ": " + std::strerror(errno);
    return Result::Failed;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved because close may change errno, which still has to tell Busy from Failed.
    const int err = errno;
    ::close(fd);
    error = path.string() + ": " + std::strerror(err);
    return err == EWOULDBLOCK ? Result::Busy : Result::Failed;
  }
  out.reset(new InstanceLock(fd));
  return Result::Held;
}

// Closing the descriptor releases the lock; the file stays behind, and its presence alone does not
// mean Busy.
InstanceLock::~InstanceLock() { ::close(fd_); }

}  // namespace norvo::platform
