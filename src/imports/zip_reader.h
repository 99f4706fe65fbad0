// The program's own reader of ZIP archives, for calendar exports. It reads
// only the central directory's calendar members, stored or deflated, and
// refuses everything else with one of five texts for the user. Archives
// come from outside: every offset and length is checked against the
// buffer, declared sizes are summed and capped before anything is
// inflated, and each member inflates into at most its declared size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvo::imports {

// Calendar members together may unpack to this much (60 MiB).
inline constexpr std::uint64_t kZipMaxTotalBytes = 62'914'560;

inline constexpr std::string_view kZipCorruptText =
    "O arquivo .zip está corrompido ou num formato que o Norvo não lê.";
inline constexpr std::string_view kZip64Text =
    "Este .zip usa um formato estendido (ZIP64) que o Norvo não lê.";
inline constexpr std::string_view kZipEncryptedText =
    "Este .zip tem senha; o Norvo não abre arquivos protegidos.";
inline constexpr std::string_view kZipMethodText = "Este .zip usa uma compressão que o Norvo não lê.";
inline constexpr std::string_view kZipTooLargeText = "O conteúdo do .zip é grande demais para importar.";

// The reason every structural fault of an archive is refused with.
std::string corrupt_zip_error();

struct ZipMember {
  std::string name;   // as stored, UTF-8 (invalid bytes as U+FFFD), "\" made "/"
  std::string bytes;  // uncompressed content
};

// Either every calendar member, in central directory order, or the refusal
// text; never a partial list.
struct ZipRead {
  std::vector<ZipMember> members;
  std::string refusal;  // empty when the archive was read

  bool ok() const { return refusal.empty(); }
};

ZipRead read_zip_entries(std::string_view archive);

}  // namespace norvo::imports
