#include "imports/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "core/checksum.h"
#include "core/text.h"
#include "imports/calendar_files.h"

namespace norvo::imports {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kEndRecordBytes = 22;
constexpr std::uint64_t kEndSearchBytes = kEndRecordBytes + 65535;
constexpr std::uint64_t kEntryBytes = 46;
constexpr std::uint64_t kLocalBytes = 30;

// Bounds-checked little-endian reads over the archive. Offsets are 64-bit
// sums of 32- and 16-bit fields, so they cannot wrap; `has` still compares
// without adding so that no check can overflow.
struct Bytes {
  std::string_view a;

  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= a.size() && length <= a.size() - offset;
  }
  std::uint16_t u16(std::uint64_t at) const {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(a[at]) |
                                      (static_cast<unsigned char>(a[at + 1]) << 8));
  }
  std::uint32_t u32(std::uint64_t at) const {
    return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
  }
};

// Raw DEFLATE into at most `cap` bytes. The buffer grows as output comes,
// so a member that lies about its size costs no more than it really
// inflates to. False for a decoding error, a stream cut short or output
// past the cap.
bool inflate_raw(std::string_view in, std::uint64_t cap, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  const std::uint64_t limit = cap + 1;  // one byte more tells "beyond the cap"
  out.assign(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 65536)), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  bool ok = false;
  for (;;) {
    const int ret = inflate(&zs, Z_NO_FLUSH);
    if (ret == Z_STREAM_END) {
      ok = zs.total_out <= cap;
      break;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) break;
    if (zs.avail_out == 0) {
      if (out.size() >= limit) break;
      const std::size_t have = out.size();
      const auto grown = static_cast<std::size_t>(std::min<std::uint64_t>(limit, have * 2ull));
      out.resize(grown);
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
      zs.avail_out = static_cast<uInt>(grown - have);
      continue;
    }
    if (zs.avail_in == 0 || ret == Z_BUF_ERROR) break;  // the stream was cut short
  }
  const auto produced = static_cast<std::size_t>(zs.total_out);
  inflateEnd(&zs);
  if (!ok) return false;
  out.resize(produced);
  return true;
}

ZipRead refuse(std::string_view text) {
  ZipRead r;
  r.refusal = std::string(text);
  return r;
}

}  // namespace

std::string corrupt_zip_error() { return std::string(kZipCorruptText); }

ZipRead read_zip_entries(std::string_view archive) {
  const Bytes z{archive};
  const std::uint64_t length = archive.size();
  if (length < kEndRecordBytes) return refuse(kZipCorruptText);

  // The end record sits in the last 22 + 65535 bytes (its comment can be
  // that long); the highest hit wins.
  std::optional<std::uint64_t> end;
  const std::uint64_t lowest = length > kEndSearchBytes ? length - kEndSearchBytes : 0;
  for (std::uint64_t at = length - kEndRecordBytes;; --at) {
    if (z.u32(at) == kEndSignature) {
      end = at;
      break;
    }
    if (at == lowest) break;
  }
  if (!end) return refuse(kZipCorruptText);
  if (!z.has(*end + 10, 2) || !z.has(*end + 16, 4)) return refuse(kZipCorruptText);
  const std::uint16_t count = z.u16(*end + 10);
  const std::uint32_t directory = z.u32(*end + 16);
  if (count == 0xFFFF || directory == 0xFFFFFFFF) return refuse(kZip64Text);

  ZipRead out;
  std::uint64_t total = 0;
  std::uint64_t at = directory;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!z.has(at, kEntryBytes) || z.u32(at) != kEntrySignature) return refuse(kZipCorruptText);
    const std::uint16_t flags = z.u16(at + 8);
    const std::uint16_t method = z.u16(at + 10);
    const std::uint32_t crc = z.u32(at + 16);
    const std::uint32_t compressed = z.u32(at + 20);
    const std::uint32_t size = z.u32(at + 24);
    const std::uint16_t name_length = z.u16(at + 28);
    const std::uint16_t extra_length = z.u16(at + 30);
    const std::uint16_t comment_length = z.u16(at + 32);
    const std::uint32_t local = z.u32(at + 42);
    if (!z.has(at + kEntryBytes, name_length)) return refuse(kZipCorruptText);
    std::string name = to_valid_utf8(archive.substr(at + kEntryBytes, name_length));
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::uint64_t next = at + kEntryBytes + name_length + extra_length + comment_length;

    // Folders and other files are passed over unread, whatever they hold.
    if (name.ends_with('/') || !is_calendar_file_name(name)) {
      at = next;
      continue;
    }
    if ((flags & 1) != 0) return refuse(kZipEncryptedText);
    total += size;
    if (total > kZipMaxTotalBytes) return refuse(kZipTooLargeText);

    if (!z.has(local, kLocalBytes) || z.u32(local) != kLocalSignature) return refuse(kZipCorruptText);
    const std::uint64_t data = std::uint64_t{local} + kLocalBytes + z.u16(local + 26) + z.u16(local + 28);
    if (!z.has(data, compressed)) return refuse(kZipCorruptText);
    const std::string_view stored = archive.substr(data, compressed);

    std::string content;
    if (method == 0) {
      content = std::string(stored);
    } else if (method == 8) {
      if (!inflate_raw(stored, std::max<std::uint64_t>(size, 1), content)) {
        return refuse(kZipCorruptText);
      }
    } else {
      return refuse(kZipMethodText);
    }
    if (content.size() != size || crc32(content) != crc) return refuse(kZipCorruptText);
    out.members.push_back(ZipMember{std::move(name), std::move(content)});
    at = next;
  }
  return out;
}

}  // namespace norvo::imports
