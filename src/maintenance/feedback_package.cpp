/*
 * Prepares the text, names and ZIP bytes of a user's report, all in memory. check_feedback_input
 * belongs first, because the later functions take any kind other than "problema" as a suggestion.
 * The text from feedback_text goes into feedback_entries, which adds the decoded images, and
 * build_zip packs the resulting entries without compression.
 */
#include "maintenance/feedback_package.h"

#include <ctime>

#include "core/build_settings.h"
#include "core/checksum.h"
#include "core/errors.h"
#include "core/text.h"
#include "notebooks/assets.h"
#include "notes/images_ref.h"

namespace norvo {

namespace {

constexpr std::size_t kMessageMaxChars = 20'000;
constexpr std::size_t kImageMaxBytes = 10'485'760;
constexpr std::size_t kImagesMax = 10;

// Lowest byte first, as ZIP wants: put32 of 0x04034B50 gives the bytes 50 4B 03 04.
void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string build_zip(const std::vector<ZipEntry>& entries, std::chrono::system_clock::time_point time) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(time);
  std::tm t{};
  localtime_r(&secs, &t);
  // The date field counts years from 1980 in 7 bits, so 2107 is the last it can hold.
  const int year = std::clamp(t.tm_year + 1900, 1980, 2107);
  // Seconds are halved to fit 5 bits: 13:45:30 gives 26624 + 1440 + 15 = 28079, and an odd second
  // is rounded down.
  const unsigned dos_time = static_cast<unsigned>(t.tm_hour * 2048 + t.tm_min * 32 + t.tm_sec / 2);
  // 5 March 2024 gives 44 * 512 + 3 * 32 + 5 = 22629.
  const unsigned dos_date = static_cast<unsigned>((year - 1980) * 512 + (t.tm_mon + 1) * 32 + t.tm_mday);

  std::string out, central;
  for (const ZipEntry& e : entries) {
    // Taken before the local header is added, because the central record must point at that
    // header. After a first entry with a 10 byte name and 100 bytes of content, the next offset is
    // 30 + 10 + 100 = 140.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(e.bytes);
    const auto size = static_cast<std::uint32_t>(e.bytes.size());
    put32(out, 0x04034B50);
    put16(out, 20);
    // Bit 11 marks the name as UTF-8. The 0 after it is the method for stored bytes, which is why
    // one size serves both size fields.
    put16(out, 0x0800);
    put16(out, 0);
    put16(out, dos_time);
    put16(out, dos_date);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<unsigned>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.bytes;

    put32(central, 0x02014B50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, 0);
    put16(central, dos_time);
    put16(central, dos_date);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, static_cast<unsigned>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  // The end record must say where the central directory starts, so the size is read before the
  // directory is appended.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<unsigned>(entries.size()));
  put16(out, static_cast<unsigned>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

void check_feedback_input(const std::string& kind, const std::string& message) {
  if (kind != "problema" && kind != "sugestao") throw validation_error("Tipo de relato desconhecido.");
  const std::string trimmed = trim(message);
  if (trimmed.empty()) throw validation_error("Escreva o que aconteceu ou a sua ideia.");
  // Counted in characters after trimming, as feedback_text also trims: exactly 20,000 pass, and
  // outer spaces cost nothing.
  if (count_chars(trimmed) > kMessageMaxChars)
    throw validation_error("O texto está longo demais. Resuma em até 20 mil caracteres.");
}

std::string feedback_text(const std::string& kind, const std::string& message,
                          std::chrono::system_clock::time_point now, const std::optional<std::string>& diagnostic) {
  const bool problem = kind == "problema";
  std::string t = problem ? "Relato de problema no Norvo\n" : "Sugestão para o Norvo\n";
  t += "Versão do Norvo: " + std::string(build::kVersionText) + "\n";
  t += "Gerado em: " + diagnostic_time_text(now) + "\n\n";
  t += problem ? "== O que aconteceu ==\n" : "== Sugestão ==\n";
  t += trim(message) + "\n";
  if (diagnostic) t += "\n\n" + *diagnostic;
  return t;
}

std::string feedback_file_name(const std::string& kind, std::chrono::system_clock::time_point now) {
  return std::string(kind == "problema" ? "Norvo-relato-de-problema" : "Norvo-sugestao") + "-" +
         diagnostic_file_stamp(now) + ".txt";
}

std::string feedback_dialog_title(const std::string& kind) {
  return kind == "problema" ? "Salvar relato de problema" : "Salvar sugestão";
}

std::vector<ZipEntry> feedback_entries(const std::string& text, const std::vector<std::string>& images_base64) {
  if (images_base64.size() > kImagesMax) throw validation_error("Dá para anexar até 10 imagens por relato.");
  std::vector<ZipEntry> entries{{"relato.txt", text}};
  for (std::size_t i = 0; i < images_base64.size(); ++i) {
    auto bytes = db::decode_base64(images_base64[i]);
    if (!bytes) throw validation_error("Uma das imagens chegou corrompida.");
    if (bytes->size() > kImageMaxBytes) throw validation_error("Cada imagem pode ter até 10 MB.");
    // The extension comes from the decoded bytes, since the images arrive without file names.
    const auto kind = db::sniff_image_mime(*bytes);
    if (!kind) throw validation_error("Só dá para anexar imagens PNG, JPG, GIF ou WebP.");
    entries.push_back({"imagens/print-" + std::to_string(i + 1) + "." + std::string(kind->extension),
                       std::move(*bytes)});
  }
  return entries;
}

std::string package_file_name(const std::string& draft_name) {
  // Only the last extension is replaced: a.b.txt gives a.b.zip, and a name with no dot just gains
  // .zip.
  const auto dot = draft_name.rfind('.');
  return (dot == std::string::npos ? draft_name : draft_name.substr(0, dot)) + ".zip";
}

}  // namespace norvo
