/*
 * Looks for a newer version in a feed and, on request, downloads it, verifies it, swaps it in for
 * the running program and restarts. update_check leaves its find in PendingUpdate under the mutex
 * and update_install picks it up there, so an install without an earlier find is refused. Both
 * need a readable public key in the channel. Nothing on disk changes until both signatures have
 * been accepted; after the swap the install runs the exit steps, starts a waiting shell and ends
 * the process.
 */
#include "maintenance/update.h"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/build_settings.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/json.h"
#include "core/log.h"
#include "core/server_address.h"
#include "core/version.h"
#include "platform/shell_services.h"
#include "core/base64.h"

extern char** environ;

namespace norvo {

namespace fs = std::filesystem;

namespace {

// Both limits are inclusive: each request allows one byte more and the size test after it decides,
// so a manifest of 65536 bytes passes and one of 65537 does not.
constexpr std::uint64_t kManifestMaxBytes = 64 * 1024;
constexpr std::uint64_t kFileMaxBytes = 512ull * 1024 * 1024;

// Takes both line endings: "a\r\nb\n" gives "a" and "b", with no empty entry for the final
// newline. Empty text gives no lines, so callers test the count before indexing.
std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

http::Client feed_client(const UpdateChannel& channel) {
  if (!channel.ca_file.empty()) {
    http::TransportSettings settings;
    settings.ca_file = channel.ca_file;
    return http::Client(settings);
  }
  return http::Client();
}

void log_install_failure(const std::string& cause) {
  write_log(LogLevel::Aviso, "[Norvo Atualização] Não foi possível atualizar: " + cause);
}

[[noreturn]] void install_failure(const std::string& cause) {
  log_install_failure(cause);
  throw storage_error("Não foi possível baixar a atualização. Tente de novo em instantes.");
}

// Causes that a retry cannot mend: the user reads them as they are.
[[noreturn]] void install_refusal(const std::string& cause, std::string_view text) {
  log_install_failure(cause);
  throw validation_error(std::string(text));
}

// The key is base64 twice over: the setting decodes to a text whose second line decodes to 42
// bytes, 2 for the "Ed" mark, 8 for the key id and 32 for the Ed25519 key. All 42 come back, so
// the key itself starts at offset 10.
std::optional<std::string> ed_public_key(std::string_view public_key) {
  if (public_key.empty()) return std::nullopt;
  const auto key_file = decode_base64(public_key);
  if (!key_file) return std::nullopt;
  const auto key_lines = text_lines(*key_file);
  auto key = key_lines.size() >= 2 ? decode_base64(key_lines[1]) : std::nullopt;
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") return std::nullopt;
  return key;
}

// The kernel separates the arguments with NUL, so "norvo\0--x\0" yields "norvo" and "--x", and
// empty arguments survive. An unreadable file yields an empty list, which update_install fills
// with the program's path.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string all = s.str();
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return args;
}

// Writes the new program beside the running one and renames it over it, so
// the file at that name is always one whole program.
void replace_program(const fs::path& program, const std::string& bytes) {
  const fs::path folder = program.parent_path();
  // Asked again although update_install has already done so: the download in between may last up
  // to 30 minutes.
  if (const auto cause = system_copy_cause(program)) install_refusal(*cause, kUpdateBySystem);
  struct stat file_st {}, folder_st {};
  if (::stat(program.c_str(), &file_st) != 0 || ::stat(folder.c_str(), &folder_st) != 0)
    install_failure("o programa em uso não foi encontrado");
  std::string random(8, '\0');
  randombytes_buf(random.data(), random.size());
  // Eight random bytes make 16 hex digits; the 17th place takes the terminator sodium_bin2hex
  // writes, and the resize drops it from the name.
  std::string hex(17, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(random.data()), random.size());
  hex.resize(16);
  const fs::path temporary = folder / ("." + program.filename().string() + "." + hex + ".novo");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) install_failure(std::string("não deu para gravar ao lado do programa: ") + std::strerror(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // fchmod sets 0755 whatever the umask took from the mode given to open. The fsync must precede
  // the rename, or a power loss could leave the program's name on a file whose data never reached
  // the disk.
  const bool ok = written == bytes.size() && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), program.c_str()) != 0) {
    // Read before unlink, which may overwrite errno.
    const std::string cause = std::strerror(errno);
    ::unlink(temporary.c_str());
    install_failure("não deu para trocar o programa: " + cause);
  }
  // Makes the rename itself durable. The new program is already in place, so a failure here is
  // ignored.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

std::optional<std::string> verify_update_signature(std::string_view file, std::string_view signature_text,
                                                   std::string_view public_key) {
  if (sodium_init() < 0) return "libsodium indisponível";
  if (public_key.empty()) return "nenhuma chave de atualização neste programa";
  const auto key = ed_public_key(public_key);
  if (!key) return "chave pública ilegível";

  const auto lines = text_lines(signature_text);
  if (lines.size() < 4 || !lines[2].starts_with("trusted comment: ")) return "assinatura ilegível";
  const auto sig = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The 74 bytes are 2 of algorithm mark, 8 of key id and 64 of Ed25519 signature; the global
  // signature is the bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return "assinatura ilegível";
  // Only the prehashed form: the file is signed through its BLAKE2b-512.
  if (sig->substr(0, 2) != "ED") return "assinatura em formato não aceito";
  if (sig->substr(2, 8) != key->substr(2, 8)) return "assinatura de outra chave";
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);

  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data() + 10), hash, sizeof hash, pk) !=
      0)
    return "assinatura do arquivo não confere";
  // Skips the 17 characters of "trusted comment: ". The global signature covers the 64 raw
  // signature bytes followed directly by the comment's text, so a changed comment, or one moved to
  // another signature, fails.
  const std::string trusted = lines[2].substr(17);
  const std::string signed_global = sig->substr(10, 64) + trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_global.data()), signed_global.size(),
                                  pk) != 0)
    return "comentário confiável não confere";
  return std::nullopt;
}

std::string update_feed_url() {
  const std::string& base = server_address().base_url;
  const auto scheme = base.find("://");
  const auto path = scheme == std::string::npos ? std::string::npos : base.find('/', scheme + 3);
  return base.substr(0, path) + "/atualizacao/latest.json";
}

UpdateChannel build_update_channel() {
  UpdateChannel channel;
  channel.feed_url = update_feed_url();
  const ServerAddress& address = server_address();
  if (address.development && !address.ca_file.empty()) channel.ca_file = address.ca_file;
  channel.public_key = build::kUpdatePublicKey;
  return channel;
}

bool can_install_updates(std::string_view public_key) { return ed_public_key(public_key).has_value(); }

std::optional<std::string> system_copy_cause(const fs::path& program) {
  if (program.string().starts_with("/usr/")) return "cópia instalada pelo sistema em /usr";
  struct stat file_st {}, folder_st {};
  if (::stat(program.c_str(), &file_st) != 0 || ::stat(program.parent_path().c_str(), &folder_st) != 0)
    return std::nullopt;  // the install says the program is missing
  // The folder's owner counts too, since the swap creates and renames entries in that folder.
  if (file_st.st_uid != ::geteuid() || folder_st.st_uid != ::geteuid())
    return "o programa ou a sua pasta é de outro usuário";
  return std::nullopt;
}

// With a usable key, a check that fails throws before the holder is touched, so an earlier find
// stays installable.
std::optional<std::string> update_check(PendingUpdate& pending, const UpdateChannel& channel) {
  std::shared_ptr<FoundUpdate> found;
  if (!can_install_updates(channel.public_key)) {
    // Nothing to offer that could be installed: the holder and the tray's
    // item go as after a check that found nothing.
    {
      std::lock_guard lock(pending.mu);
      pending.update.reset();
    }
    if (pending.show_download_item) pending.show_download_item(false);
    return std::nullopt;
  }
  try {
    http::Request request;
    request.url = channel.feed_url;
    request.max_body_bytes = kManifestMaxBytes + 1;
    request.headers.emplace_back("Accept", "application/json");
    const http::Outcome outcome = feed_client(channel).send(request);
    if (!outcome.answered()) throw std::runtime_error(outcome.detail);
    const http::Response& r = *outcome.response;
    if (r.status < 200 || r.status > 299) throw std::runtime_error("status " + std::to_string(r.status));
    if (r.body.size() > kManifestMaxBytes) throw std::runtime_error("manifesto grande demais");
    const json::Value manifest = json::parse(r.body);
    FoundUpdate update{manifest.at("versao").get<std::string>(), manifest.at("endereco").get<std::string>(),
                       manifest.at("assinatura").get<std::string>()};
    if (update.version.empty() || !update.address.starts_with("https://"))
      throw std::runtime_error("manifesto incompleto");
    // An equal or older version leaves found null, and the assignment below then clears any
    // earlier find.
    if (compare_versions(update.version, build::kVersionText) > 0) found = std::make_shared<FoundUpdate>(update);
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, std::string("[Norvo Atualização] Não deu para conferir agora: ") + e.what());
    throw storage_error("Não foi possível procurar atualizações agora.");
  }
  {
    std::lock_guard lock(pending.mu);
    pending.update = found;
  }
  if (pending.show_download_item) pending.show_download_item(found != nullptr);
  if (!found) return std::nullopt;
  return found->version;
}

void update_install(PendingUpdate& pending, const UpdateChannel& channel) {
  // This shared_ptr copy keeps the record alive through the download even if another check
  // replaces pending.update meanwhile.
  std::shared_ptr<FoundUpdate> update;
  {
    std::lock_guard lock(pending.mu);
    update = pending.update;
  }
  if (!update || !can_install_updates(channel.public_key))
    throw validation_error("Esta atualização não está mais disponível.");

  // Known before a byte is downloaded.
  fs::path program;
  if (channel.program) {
    program = *channel.program;
  } else {
    const ExeText exe = current_exe_text();
    if (!exe.ok) install_failure(exe.text);
    program = exe.text;
  }
  if (const auto cause = system_copy_cause(program)) install_refusal(*cause, kUpdateBySystem);
  write_log(LogLevel::Info, "[Norvo Atualização] Baixando a versão " + update->version + ".");

  http::Request request;
  request.url = update->address;
  request.max_body_bytes = kFileMaxBytes + 1;
  request.time_limit = std::chrono::minutes(30);
  request.headers.emplace_back("Accept", "application/octet-stream");
  const http::Outcome outcome = feed_client(channel).send(request);
  if (!outcome.answered()) install_failure(outcome.detail);
  const http::Response& r = *outcome.response;
  if (r.status < 200 || r.status > 299) install_failure("status " + std::to_string(r.status));
  if (r.body.size() > kFileMaxBytes) install_failure("arquivo grande demais");
  std::optional<std::uint64_t> total;
  // stoull stops at the first non-digit, so the whole header must be consumed: "123abc" uses 3 of
  // 6 characters and is ignored. Without a readable total the completeness test is skipped and the
  // signature alone decides.
  if (const auto length = http::find_header(r.headers, "Content-Length")) {
    try {
      std::size_t used = 0;
      const unsigned long long n = std::stoull(*length, &used);
      if (used == length->size()) total = n;
    } catch (...) {
    }
  }
  // The transport hands the body whole: one progress event once it is in.
  if (pending.emit) {
    json::Ordered progress;
    progress["received"] = static_cast<std::uint64_t>(r.body.size());
    progress["total"] = total ? json::Ordered(*total) : json::Ordered();
    try {
      pending.emit("update://progress", json::write(progress));
    } catch (...) {
    }
  }
  // Comes before the signature test so that a cut-off download is reported as worth retrying, not
  // as an unsigned file.
  if (total && *total != r.body.size()) install_failure("download incompleto");
  if (const auto bad = verify_update_signature(r.body, update->signature, channel.public_key))
    install_refusal(*bad, kUpdateNotSigned);

  replace_program(program, r.body);

  write_log(LogLevel::Info, "[Norvo Atualização] Versão " + update->version + " instalada; reiniciando.");
  // The _exit below runs no destructors or atexit handlers, so closing work has to happen here.
  if (pending.exit_steps) pending.exit_steps();
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.push_back(program.string());
  // The path just written replaces the name the program was started by, which may be relative or
  // found through PATH.
  args[0] = program.string();
  // The new program starts once this process is gone (at most ten seconds
  // on), so it finds the single-instance name free instead of handing its
  // command line to the old one. Its arguments travel as the shell's
  // positional parameters, never as script text.
  std::vector<std::string> shell = {
      "sh", "-c",
      "i=0; while kill -0 \"$0\" 2>/dev/null && [ $i -lt 100 ]; do i=$((i+1)); sleep 0.1; done; exec \"$@\"",
      std::to_string(::getpid())};
  // With sh -c the word after the script becomes $0, here the old process id, and "$@" begins with
  // the program's path. The loop waits at most 100 times 0.1 s, then runs the program even if the
  // old process remains.
  shell.insert(shell.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : shell) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // A failed start is only logged: the file is already replaced, so this process still ends and
  // the user opens the new version by hand.
  if (::posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0)
    write_log(LogLevel::Erro, "[Norvo Atualização] A nova versão não abriu; abra o Norvo de novo.");
  close_log_file();
  ::_exit(0);
}

}  // namespace norvo
