#include "app/startup_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace norvo {

namespace {

// The process's start, in CLOCK_MONOTONIC's seconds (field 22 of
// /proc/self/stat counts clock ticks since boot), so the first line already
// includes the loader and the allocator's set-up.
double process_start_seconds() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Fields from the third on; the start time is the 22nd.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::strtod(field.c_str(), nullptr) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return -1;
}

double now_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

bool startup_trace_on() {
  static const bool on = std::getenv("NORVO_RASTRO_INICIO") != nullptr;
  return on;
}

void startup_trace(std::string_view step) {
  if (!startup_trace_on()) return;
  static const double start = process_start_seconds();
  const double ms = (now_seconds() - (start < 0 ? now_seconds() : start)) * 1000.0;
  std::fprintf(stderr, "[início %8.1f ms] %.*s\n", ms, static_cast<int>(step.size()), step.data());
}

}  // namespace norvo
