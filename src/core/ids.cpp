/*
 * Makes, formats and reads UUID-based identifiers. Fresh ids fill their bytes from the caller's
 * Random and then overwrite the fixed bits; time-ordered ones also pass through one process-wide
 * state that remembers the last millisecond and sequence. Reading picks the text form by its
 * length, decodes the digits, and leaves the version check to the strict parsers. Vote ids use no
 * randomness, so the same poll and voter give the same text.
 */
#include "core/ids.h"

#include <chrono>
#include <functional>
#include <mutex>

#include "core/checksum.h"
#include "core/errors.h"
#include "core/text.h"

namespace norvo {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Needs at least 32 characters, which both callers ensure: parse_uuid_text by its length case,
// parse_hyphenated by dropping 4 of 36. Digits are read in pairs, high half first, so "4f" becomes
// 0x4F.
std::optional<Uuid> parse_simple(std::string_view digits) {
  Uuid out;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hex_value(digits[2 * i]);
    const int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

// The positions count the hyphens themselves. Only these four are dropped; every other character
// must pass as a digit in parse_simple.
std::optional<Uuid> parse_hyphenated(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  std::string digits;
  digits.reserve(32);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) digits.push_back(text[i]);
  return parse_simple(digits);
}

struct V7State {
  std::mutex mu;
  // Below any clamped time, so the first id never continues an earlier sequence.
  std::int64_t last_ms = -1;
  std::uint16_t last_seq = 0;
};

V7State& v7_state() {
  static V7State state;
  return state;
}

}  // namespace

std::string Uuid::to_simple_string() const {
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string Uuid::to_string() const {
  std::string simple = to_simple_string();
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 32; ++i) {
    // Counted in digits, not output characters: 8, 12, 16 and 20 here become offsets 8, 13, 18 and
    // 23 in the result.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(simple[i]);
  }
  return out;
}

Uuid new_uuid_v4(Random& random) {
  Uuid id;
  random.fill(id.bytes.data(), id.bytes.size());
  // Version 4 goes into the high half of byte 6 (0xAB becomes 0x4B) and the variant 10 into the
  // top two bits of byte 8.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

Uuid new_uuid_v7(const Clock& clock, Random& random) {
  Uuid id;
  random.fill(id.bytes.data(), id.bytes.size());
  std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        clock.now_utc().time_since_epoch())
                        .count();
  // A time before 1970 would become a huge number in the unsigned cast below.
  if (ms < 0) ms = 0;
  // A fresh sequence starts in the lower half so ids of one millisecond can
  // keep rising; when it runs out the next millisecond is borrowed.
  auto seq = static_cast<std::uint16_t>((id.bytes[6] << 8 | id.bytes[7]) & 0x07FF);
  {
    V7State& state = v7_state();
    std::lock_guard lock(state.mu);
    // The clock may be one millisecond behind last_ms because a millisecond was borrowed. A larger
    // step back is taken as the new time, with a fresh sequence.
    if (state.last_ms >= ms && state.last_ms - ms <= 1) {
      ms = state.last_ms;
      seq = static_cast<std::uint16_t>(state.last_seq + 1);
      // 0x0FFF + 1 is 0x1000, too wide for 12 bits. The mask turns it into 0, and the raised
      // millisecond keeps the id above the previous one.
      if (seq > 0x0FFF) {
        ++ms;
        seq &= 0x07FF;
      }
    }
    state.last_ms = ms;
    state.last_seq = seq;
  }
  const auto ums = static_cast<std::uint64_t>(ms);
  // Most significant byte first, so comparing the bytes compares the times.
  for (int i = 0; i < 6; ++i) id.bytes[i] = static_cast<std::uint8_t>(ums >> (40 - 8 * i));
  id.bytes[6] = static_cast<std::uint8_t>(0x70 | (seq >> 8));
  id.bytes[7] = static_cast<std::uint8_t>(seq & 0xFF);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

// The length alone selects the form: 38 is 36 plus two braces, 45 is 36 plus the nine characters
// of the prefix, which must be in lower case.
std::optional<Uuid> parse_uuid_text(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_simple(text);
    case 36: return parse_hyphenated(text);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_hyphenated(text.substr(1, 36));
    case 45:
      if (text.substr(0, 9) != "urn:uuid:") return std::nullopt;
      return parse_hyphenated(text.substr(9));
  }
  return std::nullopt;
}

namespace {

// `form` and `version` are the message tails after "Identificador '<text>' inválido: ".
Uuid parse_versioned(std::string_view text, unsigned wanted, std::string_view form,
                     const std::function<std::string(unsigned)>& version) {
  const std::string head = "Identificador '" + std::string(text) + "' inválido: ";
  const std::optional<Uuid> id = parse_uuid_text(text);
  if (!id) throw validation_error(head + std::string(form));
  if (id->version() != wanted) throw validation_error(head + version(id->version()));
  return *id;
}

}  // namespace

Uuid parse_uuid_v4(std::string_view text) {
  return parse_versioned(text, 4, "deve ser um UUIDv4 puro RFC 4122.",
                         [](unsigned) { return std::string("versão do UUID deve ser v4."); });
}

Uuid parse_uuid_v7(std::string_view text) {
  return parse_versioned(text, 7, "deve ser um UUIDv7 puro RFC 4122/RFC 9562.", [](unsigned found) {
    return "versão do UUID deve ser v7 (obtido v" + std::to_string(found) + ").";
  });
}

std::string new_block_id(const Clock& clock, Random& random) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      clock.now_utc().time_since_epoch())
                      .count();
  // The first 8 characters end just before the first hyphen and come from four random bytes that
  // the version and variant bits do not touch.
  return "blk_" + std::to_string(ms) + "_" + new_uuid_v4(random).to_string().substr(0, 8);
}

std::string poll_vote_id(std::string_view poll_id, std::string_view voter_id) {
  std::string source = "norvo-voto:";
  source.append(poll_id).append(":").append(voter_id);
  const std::optional<std::string> hex = sha256_hex(source);
  // Sixteen bytes take 32 digits, so a shorter text would break the substr and stoi calls below.
  if (!hex || hex->size() < 32) throw storage_error("Falha interna ao acessar o armazenamento local.");
  Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i)
    id.bytes[i] = static_cast<std::uint8_t>(std::stoi(hex->substr(i * 2, 2), nullptr, 16));
  // Without the version bits parse_uuid_v4 would refuse most of these ids.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id.to_string();
}

}  // namespace norvo
