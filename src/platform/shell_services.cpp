/*
 * Keeps one process-wide set of platform pointers and builds the shared services on it. Each
 * service that needs the desktop takes a copy of the set from require_services(), which fills gaps
 * with Linux pieces, and calls the matching interface. data_folder() and the two open functions
 * log the system's text and throw a fixed message instead, while resolve_app_data_dir() and
 * current_exe_text() pass the system's text on.
 */
#include "platform/shell_services.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/identity.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_secrets.h"

namespace norvo {

namespace {

std::mutex g_mu;
// Guarded by g_mu. The pointers are not owned, so installed pieces must outlive their use.
PlatformServices g_services;

// Tools that run commands without the desktop program (norvo-invoke) get
// the real Linux pieces.
PlatformServices require_services() {
  std::lock_guard lock(g_mu);
  if (g_services.paths == nullptr || g_services.shell == nullptr ||
      g_services.autostart == nullptr || g_services.secrets == nullptr) {
    // Built on the first pass through this branch and kept for the process. env comes first
    // because paths and autostart are constructed from it. Pieces already installed are left
    // alone, and windows, dialogs, tray, notifier and alerts get no substitute.
    static platform::LinuxEnvironment env;
    static platform::LinuxPaths paths(env, kAppIdentifier);
    static platform::LinuxShell shell;
    static platform::LinuxAutostart autostart(env, kAppIdentifier, kProductName);
    static platform::LinuxSecretStore secrets{std::string(kAppIdentifier)};
    if (g_services.env == nullptr) g_services.env = &env;
    if (g_services.autostart == nullptr) g_services.autostart = &autostart;
    if (g_services.paths == nullptr) g_services.paths = &paths;
    if (g_services.shell == nullptr) g_services.shell = &shell;
    if (g_services.secrets == nullptr) g_services.secrets = &secrets;
  }
  return g_services;
}

}  // namespace

void install_platform_services(const PlatformServices& services) {
  std::lock_guard lock(g_mu);
  // Replaces the whole set, so a field left null here also clears an earlier piece.
  g_services = services;
}
PlatformServices platform_services() { return require_services(); }

std::filesystem::path resolve_app_data_dir() {
  auto r = require_services().paths->data_dir();
  if (!r.path) throw DbError(DbError::DirectoryResolution{r.error});
  return *r.path;
}

DataFolder data_folder() {
  DataFolder out;
  try {
    out.path = resolve_app_data_dir();
  } catch (const DbError& e) {
    write_log(LogLevel::Erro, "[Norvo Sobre] Diretório de dados indisponível: " + e.display());
    throw storage_error("Não foi possível localizar a pasta de dados.");
  }
  // When the desktop's own folder cannot be named there is nothing to compare with, and
  // isolated_profile stays false.
  auto own = require_services().paths->app_data_dir();
  if (own.path) {
    // Component by component, so "a/b/" and "a/b" are the same folder.
    auto a = out.path.lexically_normal();
    auto b = own.path->lexically_normal();
    // A trailing slash survives lexically_normal() as an empty filename: "/d/norvo/" becomes
    // "/d/norvo" here and then equals the other form. The comparison is on text only; symbolic
    // links are not resolved.
    if (!a.has_filename()) a = a.parent_path();
    if (!b.has_filename()) b = b.parent_path();
    out.isolated_profile = a != b;
  }
  return out;
}

// The parents get the default mode; only the last folder is made with 0700, through mkdir, since
// create_directories takes no mode. A folder that already exists keeps its permissions. EEXIST
// counts as success so that another process creating the folder in between is no error.
std::error_code ensure_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return ec;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

bool is_test_version(std::string_view version) {
  return version.find("-teste") != std::string_view::npos;
}

void open_web_address(const std::string& address) {
  if (!address.starts_with("https://")) throw validation_error("Endereço inválido.");
  std::string error;
  if (!require_services().shell->open_web_address(address, error)) {
    write_log(LogLevel::Erro, "[Norvo] Falha ao abrir o navegador: " + error);
    throw storage_error("Não foi possível abrir o navegador.");
  }
}

void open_folder(const std::filesystem::path& folder) {
  std::string error;
  if (!require_services().shell->open_folder(folder, error)) {
    write_log(LogLevel::Erro, "[Norvo Sobre] Falha ao abrir a pasta: " + error);
    throw storage_error("Não foi possível abrir a pasta.");
  }
}

ExeText current_exe_text() {
  auto r = require_services().paths->current_exe();
  if (!r.path) return {false, r.error};
  return {true, r.path->string()};
}

}  // namespace norvo
