// The page carried inside the program: a table of Brotli streams generated
// at build time from the web build, and the rules for answering a request
// path of the application's own origin from it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norvo::webview {

struct EmbeddedAsset {
  std::string_view path;  // begins with "/"
  std::string_view mime;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t inflated_size;
};

// The generated table (empty when the program was built without a page).
std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
  std::string path;  // the table key that answered
  std::string mime;
  std::string body;
  bool is_html = false;
};

// Finds the asset for a request path (query and fragment already removed):
// the path itself, then path + ".html", path + "/index.html", and finally
// "/index.html". Nothing when the table has none of them or the stream is
// damaged.
std::optional<ServedAsset> serve_asset(std::span<const EmbeddedAsset> table, std::string_view path);

std::optional<std::string> inflate_brotli(const unsigned char* data, std::size_t size,
                                          std::size_t inflated_size);

// MIME type written into the table for a file name.
std::string_view mime_for_path(std::string_view path);

}  // namespace norvo::webview
