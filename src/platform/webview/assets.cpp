/*
 * Serves the page's files from a table of Brotli-compressed assets held in memory. serve_asset()
 * turns a request path into a short list of candidate keys, takes the first one in the table, and
 * inflates it into a body of its own. The media type comes from the table row; mime_for_path()
 * derives one from a file name instead.
 */
#include "platform/webview/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace norvo::webview {

std::optional<std::string> inflate_brotli(const unsigned char* data, std::size_t size,
                                          std::size_t inflated_size) {
  std::string out(inflated_size, '\0');
  std::size_t out_size = inflated_size;
  // The decoder refuses to write past out_size, so a stream that inflates to
  // more than the table says fails instead of being cut.
  auto rc = BrotliDecoderDecompress(size, data, &out_size,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  // out_size went in as the capacity and comes back as the bytes written, so a stream shorter than
  // the table says fails too.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != inflated_size) return std::nullopt;
  return out;
}

namespace {

const EmbeddedAsset* find(std::span<const EmbeddedAsset> table, std::string_view key) {
  for (const auto& a : table) {
    if (a.path == key) return &a;
  }
  return nullptr;
}

}  // namespace

std::optional<ServedAsset> serve_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  std::string key(path);
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  std::string trimmed = key;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // Tried in order: "/agenda/" gives "/agenda/", "/agenda.html", "/agenda/index.html", then
  // "/index.html". The last makes an unknown path answer with the start page, even one that asked
  // for a script or an image.
  const std::array<std::string, 4> candidates{key, trimmed + ".html", trimmed + "/index.html",
                                              "/index.html"};
  for (const auto& c : candidates) {
    const EmbeddedAsset* a = find(table, c);
    if (a == nullptr) continue;
    auto body = inflate_brotli(a->data, a->size, a->inflated_size);
    // A damaged asset ends the search; falling through would serve a different page in its place.
    if (!body) return std::nullopt;
    ServedAsset s;
    // The key that matched, which can differ from the path requested.
    s.path = c;
    s.mime = std::string(a->mime);
    s.body = std::move(*body);
    s.is_html = a->mime == "text/html";
    return s;
  }
  return std::nullopt;
}

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},          {".png", "image/png"},       {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},       {".json", "application/json"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".txt", "text/plain"},      {".wasm", "application/wasm"},
      {".map", "application/json"},
  };
  // Matches the end of the path, dot included, so "app.min.js" is text/javascript and "x.mjs" does
  // not match ".js". Case matters: "A.PNG" gets the generic type.
  for (const auto& [ext, type] : kTypes) {
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace norvo::webview
