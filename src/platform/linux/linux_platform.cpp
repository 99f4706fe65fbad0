#include "platform/linux/linux_platform.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace norvo::platform {

std::optional<std::string> LinuxEnvironment::get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

LinuxPaths::LinuxPaths(const Environment& env, std::string app_identifier)
    : env_(env), identifier_(std::move(app_identifier)) {}

FolderResult LinuxPaths::app_data_dir() const {
  // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
  if (auto xdg = env_.get("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return {std::filesystem::path(*xdg) / identifier_, {}};
  }
  std::string home;
  if (auto h = env_.get("HOME"); h && !h->empty()) {
    home = *h;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty() || home[0] != '/') {
    return {std::nullopt, "pasta pessoal do usuário desconhecida (HOME não definido)"};
  }
  return {std::filesystem::path(home) / ".local" / "share" / identifier_, {}};
}

FolderResult LinuxPaths::data_dir() const {
  if (auto over = env_.get("NORVO_DATA_DIR"); over && !over->empty()) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(*over, ec);
    if (ec) return {std::nullopt, ec.message()};
    return {abs.lexically_normal(), {}};
  }
  return app_data_dir();
}

FolderResult LinuxPaths::current_exe() const {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {std::nullopt, ec.message()};
  return {p, {}};
}

namespace {

// "/a/b/", "/a/b/." and "/a/b" are one folder.
std::filesystem::path folder_key(const std::filesystem::path& p) {
  std::filesystem::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

// The folder a user-dirs.dirs value names: "$HOME", "$HOME/..." or an
// absolute path; anything else names none.
std::optional<std::filesystem::path> user_dir_value(std::string_view v, const std::string& home) {
  if (v == "$HOME" || v.starts_with("$HOME/")) return std::filesystem::path(home + std::string(v.substr(5)));
  if (v.starts_with("/")) return std::filesystem::path(std::string(v));
  return std::nullopt;
}

}  // namespace

// ~/.config/user-dirs.dirs names the user's folders as KEY="$HOME/..." or
// KEY="/absolute"; a folder set to the home folder itself means none, and
// the English default under the home folder is used then.
FolderResult LinuxPaths::user_dir(std::string_view key, const char* fallback_name) const {
  std::string home;
  if (auto h = env_.get("HOME"); h && !h->empty() && (*h)[0] == '/') home = *h;
  if (home.empty()) return {std::nullopt, "pasta pessoal do usuário desconhecida (HOME não definido)"};
  const std::filesystem::path fallback = folder_key(home) / fallback_name;
  std::filesystem::path config = std::filesystem::path(home) / ".config";
  if (auto x = env_.get("XDG_CONFIG_HOME"); x && !x->empty() && (*x)[0] == '/') config = *x;
  gchar* text = nullptr;
  if (!g_file_get_contents((config / "user-dirs.dirs").c_str(), &text, nullptr, nullptr)) {
    return {fallback, {}};
  }
  std::string_view all(text);
  const std::string prefix = std::string(key) + "=\"";
  std::optional<std::filesystem::path> found;
  for (std::size_t pos = 0; pos < all.size();) {
    std::size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with(prefix) || line.size() <= prefix.size() || !line.ends_with('"')) continue;
    // The last line that names the key wins, as in a shell.
    found = user_dir_value(line.substr(prefix.size(), line.size() - prefix.size() - 1), home);
  }
  g_free(text);
  // A folder switched off points at the home folder itself: files would
  // land straight in it.
  if (!found || folder_key(*found) == folder_key(home)) return {fallback, {}};
  return {folder_key(*found), {}};
}

FolderResult LinuxPaths::documents_dir() const { return user_dir("XDG_DOCUMENTS_DIR", "Documents"); }

FolderResult LinuxPaths::downloads_dir() const { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }

bool spawn_detached(const std::vector<std::string>& argv, std::string& error) {
  std::vector<gchar*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);
  GError* err = nullptr;
  // Without DO_NOT_REAP_CHILD GLib reaps the child itself, so no zombie is
  // left behind and nothing waits for it.
  const gboolean ok = g_spawn_async(nullptr, args.data(), nullptr,
                                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                                    nullptr, nullptr, nullptr, &err);
  if (!ok) {
    error = err != nullptr ? err->message : "falha desconhecida ao iniciar o processo";
    if (err != nullptr) g_error_free(err);
    return false;
  }
  return true;
}

bool LinuxShell::open_web_address(const std::string& address, std::string& error) {
  return spawn_detached({"xdg-open", address}, error);
}

bool LinuxShell::open_folder(const std::filesystem::path& folder, std::string& error) {
  // An absolute path can never be read as an option by xdg-open.
  std::error_code ec;
  auto abs = std::filesystem::absolute(folder, ec);
  return spawn_detached({"xdg-open", ec ? folder.string() : abs.string()}, error);
}

}  // namespace norvo::platform
