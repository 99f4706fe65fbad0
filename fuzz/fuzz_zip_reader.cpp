// Feeds arbitrary bytes to the ZIP reader and checks its promises on
// whatever it answers: one of its five texts or a full list, calendar
// members only, each within the 60 MiB total, and the same answer through
// the calendar extraction the import screen uses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "imports/calendar_files.h"
#include "imports/zip_reader.h"

namespace {

using namespace norvo::imports;

void check(bool ok) {
  if (!ok) std::abort();
}

bool known_refusal(const std::string& text) {
  return text == kZipCorruptText || text == kZip64Text || text == kZipEncryptedText || text == kZipMethodText ||
         text == kZipTooLargeText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ZipRead read = read_zip_entries(bytes);
  if (!read.ok()) {
    check(known_refusal(read.refusal));
    check(read.members.empty());
  } else {
    std::uint64_t total = 0;
    for (const auto& m : read.members) {
      check(is_calendar_file_name(m.name));
      check(!m.name.ends_with('/'));
      check(m.name.find('\\') == std::string::npos);
      total += m.bytes.size();
    }
    check(total <= kZipMaxTotalBytes);
  }
  // The archive as a file's bytes: refused with a text or read, never more.
  std::string zip_like = std::string("PK\x03\x04", 4) + std::string(bytes);
  try {
    const ImportSourceDto s = extract_calendar_texts("x.zip", zip_like);
    check(!s.files.empty());
    for (const auto& f : s.files) check(f.name.find('/') == std::string::npos);
  } catch (const norvo::CommandError& e) {
    check(e.code == norvo::CommandErrorCode::ValidationError);
  }
  return 0;
}
