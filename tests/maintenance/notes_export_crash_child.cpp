// Writes the crash test's export into a folder and is killed there.
//
//   child DEST steps       writes one export, printing each step's name
//   child DEST kill N      writes one export and kills itself after step N
//   child DEST loop        writes exports until killed, printing a count
//                          after each one finished
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crash_export.h"

namespace {

long kill_after = -1;
long steps_done = 0;
bool print_steps = false;

void on_step(std::string_view step) {
  ++steps_done;
  if (print_steps) std::printf("%.*s\n", static_cast<int>(step.size()), step.data());
  if (steps_done == kill_after) raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::filesystem::path dest = argv[1];
  const std::string mode = argv[2];
  norvo::set_export_step_hook(on_step);
  if (mode == "kill" && argc > 3) kill_after = std::atol(argv[3]);
  print_steps = mode == "steps";
  const auto e = norvo::test::crash_export(mode == "loop" ? 400 : 12);
  for (long done = 1;; ++done) {
    norvo::write_notes_export(dest, norvo::test::kCrashExportName, e.plan, e.contents, e.images,
                              norvo::system_clock());
    if (mode != "loop") return 0;
    std::printf("%ld\n", done);
    std::fflush(stdout);
  }
}
