// A problem report or suggestion as text (optionally followed by the
// diagnostic), and the package that carries it with screenshots: a ZIP of
// stored entries written by the program itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/diagnostic_report.h"

namespace norvo {

struct ZipEntry {
  std::string name;
  std::string bytes;
};

// Stored entries, UTF-8 names, every entry dated with the local time given.
std::string build_zip(const std::vector<ZipEntry>& entries, std::chrono::system_clock::time_point time);

// The report's text; validates kind and message first.
std::string feedback_text(const std::string& kind, const std::string& message,
                          std::chrono::system_clock::time_point now, const std::optional<std::string>& diagnostic);

// Refuses a wrong kind or an empty or too long message before anything else.
void check_feedback_input(const std::string& kind, const std::string& message);

std::string feedback_file_name(const std::string& kind, std::chrono::system_clock::time_point now);
std::string feedback_dialog_title(const std::string& kind);

// "relato.txt" and "imagens/print-<n>.<ext>", checked in order.
std::vector<ZipEntry> feedback_entries(const std::string& text, const std::vector<std::string>& images_base64);

// The draft's name with its last extension made ".zip".
std::string package_file_name(const std::string& draft_name);

}  // namespace norvo
