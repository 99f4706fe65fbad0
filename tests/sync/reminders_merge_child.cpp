// Helper process of the reminders crash test: merges one document after
// another into the store, each switching every reminder on or off at a
// later time, and prints the number of each merge it finished, until killed.
//   norvo_reminders_merge_child <db file> <first time in unix ms> <first merge>
// Merge k sets every reminder on when k is even, off when odd, at first + k s.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "calendar/event_reminders.h"
#include "core/time.h"
#include "store/mod.h"
#include "sync/account_reminders.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  try {
    norvo::db::Connection conn = norvo::db::open_database(argv[1]);
    const std::chrono::system_clock::time_point first{std::chrono::milliseconds(std::stoll(argv[2]))};
    for (long long k = std::stoll(argv[3]);; ++k) {
      norvo::calendar::AccountRemindersDoc doc;
      const std::string at = norvo::format_record_time(first + std::chrono::seconds(k));
      for (int i = 0; i < 500; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "%08d-0000-4000-8000-000000000000", i);
        doc.reminders.push_back({id, "", 15, k % 2 == 0, {}, at});
      }
      norvo::sync::merge_account_reminders(conn.get(), doc);
      const std::string line = std::to_string(k) + "\n";
      if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
