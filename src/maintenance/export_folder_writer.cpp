/*
 * Builds an export folder under a temporary name and renames it once its contents are on the disk.
 * The constructor clears old temporaries and makes the root, make_folder and write_file fill it,
 * and finish flushes and renames. Two members tie these together: folders_ tells finish which
 * folders to flush, and finished_ tells the destructor whether the temporary must go. A writer
 * dropped without finish therefore leaves no export behind, even when every file was written.
 */
#include "maintenance/export_folder_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/files.h"
#include "core/ids.h"
#include "core/log.h"

namespace norvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartial = ".parcial-";
constexpr std::size_t kUuidText = 36;
constexpr auto kStaleAfter = std::chrono::hours(1);
// A file system that keeps renaming onto names we found free is not one we
// can finish on.
constexpr int kRenameAttempts = 100;

std::atomic<ExportStepHook> step_hook{nullptr};

void step(std::string_view what) {
  if (ExportStepHook hook = step_hook.load()) hook(what);
}

std::string system_text(int err) { return std::error_code(err, std::system_category()).message(); }

// The error number is passed in, so a caller with a descriptor to close saves errno first; close
// may change it.
[[noreturn]] void fail(std::string_view label, int err) {
  throw ExportWriteError(std::string(label) + ": " + system_text(err));
}

// "dddd-dd-dd_dddddd" at the end of `text`, after " - ".
bool ends_with_stamp(std::string_view text) {
  constexpr std::string_view kShape = " - 0000-00-00_000000";
  if (text.size() < kShape.size()) return false;
  const std::string_view tail = text.substr(text.size() - kShape.size());
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    // A 0 in the shape stands for any digit and the other characters for themselves, so month 99
    // passes too: this tests the form, not the date.
    const bool digit = tail[i] >= '0' && tail[i] <= '9';
    if (kShape[i] == '0' ? !digit : tail[i] != kShape[i]) return false;
  }
  return true;
}

// The moment the temporary of one of our exports was made, from its name;
// nothing for any other name.
std::optional<std::chrono::system_clock::time_point> our_temporary_made_at(std::string_view name) {
  if (name.size() < 1 + kPartial.size() + kUuidText || name.front() != '.') return std::nullopt;
  const std::string_view id = name.substr(name.size() - kUuidText);
  // The name is a dot, the base, 9 bytes of kPartial and 36 of id. The length test above keeps
  // this subtraction from wrapping; a name of exactly 46 bytes gives an empty base, refused below.
  const std::string_view base = name.substr(1, name.size() - 1 - kPartial.size() - kUuidText);
  if (name.substr(1 + base.size(), kPartial.size()) != kPartial) return std::nullopt;
  if (!(base.starts_with("Norvo - ") || base.starts_with("Meus dados do Norvo - ")) || !ends_with_stamp(base))
    return std::nullopt;
  const auto uuid = parse_uuid_text(id);
  // The id must read back as the same text, so another spelling of the same uuid is not taken for
  // ours.
  if (!uuid || uuid->version() != 7 || uuid->to_string() != id) return std::nullopt;
  std::int64_t ms = 0;
  // The first 48 bits of a version 7 uuid are Unix milliseconds, highest byte first.
  for (int i = 0; i < 6; ++i) ms = (ms << 8) | uuid->bytes[i];
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

timespec to_timespec(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000, rest = ns % 1'000'000'000;
  // Division rounds toward zero, but the nanoseconds may not be negative: -1.5 s gives -1 and
  // -500000000, which becomes -2 and 500000000.
  if (rest < 0) {
    rest += 1'000'000'000;
    --secs;
  }
  return timespec{static_cast<time_t>(secs), static_cast<long>(rest)};
}

void flush_folder(const fs::path& folder, std::string_view label) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(label, errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) fail(label, err);
}

}  // namespace

void set_export_step_hook(ExportStepHook hook) { step_hook.store(hook); }

void remove_stale_export_folders(const fs::path& destination, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
    const auto made = our_temporary_made_at(it->path().filename().string());
    // An age of exactly one hour, or a negative one when the id is ahead of now, keeps the folder.
    if (!made || now - *made <= kStaleAfter) continue;
    std::error_code type_ec;
    // symlink_status does not follow links, so a link with a fitting name is left alone.
    if (fs::symlink_status(it->path(), type_ec).type() != fs::file_type::directory) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (rm) write_log(LogLevel::Aviso, "[Norvo Exportação] Pasta temporária antiga não removida: " + rm.message());
  }
}

ExportFolderWriter::ExportFolderWriter(const fs::path& destination, std::string name, const Clock& clock)
    : destination_(destination), name_(std::move(name)) {
  remove_stale_export_folders(destination_, clock.now_utc());
  root_ = destination_ / ("." + name_ + std::string(kPartial) + new_uuid_v7(clock).to_string());
  if (::mkdir(root_.c_str(), 0777) != 0) fail("criar a pasta temporária", errno);
  folders_.push_back(root_);
  step("pasta");
}

ExportFolderWriter::~ExportFolderWriter() {
  if (finished_) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void ExportFolderWriter::make_folder(const fs::path& path, std::string_view label, bool existing_ok) {
  if (::mkdir(path.c_str(), 0777) != 0) {
    const int err = errno;
    std::error_code ec;
    // A link to a folder does not count as an existing one, since files written through it could
    // land outside the temporary.
    if (!(existing_ok && err == EEXIST && fs::is_directory(fs::symlink_status(path, ec)))) fail(label, err);
    return;
  }
  // Kept in order of creation: mkdir needs the parent first, so finish can walk the list backwards
  // and flush children before parents.
  folders_.push_back(path);
  step("pasta");
}

void ExportFolderWriter::write_file(const fs::path& path, std::string_view bytes, std::string_view label,
                                    std::optional<std::chrono::system_clock::time_point> modified) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) fail(label, errno);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail(label, err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Set after the last write, which would itself change the modification time; UTIME_OMIT leaves
  // the access time alone.
  if (modified) {
    // A time the file system refuses leaves the time of writing.
    const timespec times[2] = {{0, UTIME_OMIT}, to_timespec(*modified)};
    (void)::futimens(fd, times);
  }
  // A write error put off by the file system may show only here.
  if (::close(fd) != 0) fail(label, errno);
  step("arquivo");
}

fs::path ExportFolderWriter::finish() {
  // One flush of the whole file system costs about what a few single files
  // do; a flush per file made large exports several times slower.
  {
    // This comes before the rename, so that a power cut cannot leave the final name on files whose
    // bytes never arrived.
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("gravar no disco", errno);
    const int rc = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) fail("gravar no disco", err);
    step("disco");
  }
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
    flush_folder(*it, "gravar no disco");
    step("pasta no disco");
  }

  fs::path target;
  for (int attempt = 0;; ++attempt) {
    // Asked anew on each attempt: another process may take the name between this look and the
    // rename, which then fails with EEXIST. The 100th such failure is thrown.
    target = unique_folder_path(destination_, name_);
    if (::renameat2(AT_FDCWD, root_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) break;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the flag: the check of unique_folder_path is
      // all there is, and a plain rename refuses a folder that is not empty.
      if (::rename(root_.c_str(), target.c_str()) == 0) break;
      err = errno;
      if (err == ENOTEMPTY) err = EEXIST;
    }
    if (err != EEXIST || attempt + 1 >= kRenameAttempts) fail("dar o nome final", err);
  }
  // The folder has left root_, so the destructor has nothing to remove from here on.
  finished_ = true;
  step("nome final");
  try {
    flush_folder(destination_, "gravar no disco");
  } catch (const ExportWriteError& e) {
    // The folder is whole under its name; only its place in the destination
    // may not outlive a power cut.
    write_log(LogLevel::Aviso, std::string("[Norvo Exportação] Pasta de destino não descarregada: ") + e.what());
  }
  step("destino no disco");
  return target;
}

}  // namespace norvo
