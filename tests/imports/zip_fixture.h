// Builds ZIP archives byte by byte for the tests, with every field that a
// hostile archive could get wrong open to override.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/checksum.h"

namespace norvo::test {

// Gives the bare deflate stream that ZIP method 8 stores. The negative window bits leave out the
// zlib header and trailer, which a ZIP reader would take for damaged data.
inline std::string deflate_raw(std::string_view in) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound is the worst case for this input, so one deflate call with Z_FINISH is enough and
  // no output loop is needed.
  std::string out(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  // Drops the unused rest of that worst-case buffer.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct ZipEntry {
  std::string name;
  std::string content;
  // Method 8 deflates the content; any other number writes it unchanged. A test can thus declare
  // method 12 or 14 without an encoder for it.
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  // What the central directory declares, when not the truth.
  std::optional<std::uint32_t> crc, compressed, size, local_offset;
  // Replaces the bytes alone. The checksum and the unpacked size still come from content, while
  // the compressed size follows these bytes.
  std::optional<std::string> data;  // stored bytes instead of the encoded content
  std::string local_name;           // the local header's name, when it differs
  std::optional<std::uint16_t> local_extra;  // a local extra length with nothing behind it
};

struct ZipLayout {
  std::optional<std::uint16_t> count;
  std::optional<std::uint32_t> directory_offset;
  std::string comment;
  std::string prefix;  // bytes before the first local header
};

namespace detail {
// Low byte first, as ZIP wants: 0x4b50 is written as 50 4B, the letters PK.
inline void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
// Low half first, so 0x04034b50 comes out as the bytes 50 4B 03 04.
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}
}  // namespace detail

// Writes the local headers with their data, then the central directory, then the end record. Sizes
// and offsets must fit in 32 bits, because they are narrowed without a check.
inline std::string build_zip(const std::vector<ZipEntry>& entries, const ZipLayout& layout = {}) {
  using detail::put16;
  using detail::put32;
  std::string out = layout.prefix;
  struct Placed {
    std::uint32_t offset, crc, compressed, size;
  };
  std::vector<Placed> placed;
  for (const auto& e : entries) {
    const std::string data = e.data ? *e.data : (e.method == 8 ? deflate_raw(e.content) : e.content);
    // The offset is taken before the header is appended and includes the prefix, so it is a
    // position in the finished archive.
    Placed p{static_cast<std::uint32_t>(out.size()), crc32(e.content),
             static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(e.content.size())};
    const std::string& local_name = e.local_name.empty() ? e.name : e.local_name;
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0);
    // The local header keeps the true values. The overrides go into the central directory, so a
    // test can make the two disagree.
    put32(out, p.crc);
    put32(out, p.compressed);
    put32(out, p.size);
    put16(out, static_cast<std::uint16_t>(local_name.size()));
    put16(out, e.local_extra.value_or(0));
    out += local_name;
    out += data;
    placed.push_back(p);
  }
  // Known only now that all members are written. placed holds one item per entry in the same
  // order, so the loop below can pair them by index.
  const auto directory = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const auto& p = placed[i];
    put32(out, 0x02014b50);
    put16(out, 20);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0);
    put32(out, e.crc.value_or(p.crc));
    put32(out, e.compressed.value_or(p.compressed));
    put32(out, e.size.value_or(p.size));
    put16(out, static_cast<std::uint16_t>(e.name.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, e.local_offset.value_or(p.offset));
    out += e.name;
  }
  const auto directory_size = static_cast<std::uint32_t>(out.size() - directory);
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // One override serves both count fields of the end record, so the two cannot differ.
  const auto count = layout.count.value_or(static_cast<std::uint16_t>(entries.size()));
  put16(out, count);
  put16(out, count);
  put32(out, directory_size);
  put32(out, layout.directory_offset.value_or(directory));
  put16(out, static_cast<std::uint16_t>(layout.comment.size()));
  out += layout.comment;
  return out;
}

inline const std::string kCalendarText = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";

}  // namespace norvo::test
