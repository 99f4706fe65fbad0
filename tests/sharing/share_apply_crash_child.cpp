// Helper process of the shared-feed crash test: applies the feed of round
// after round to the received-share subscription and prints each round
// once its feed is applied, one per line, until killed.
//   norvo_share_apply_crash_child <db file>
// Each run goes on from the revision the subscription holds.
#include <unistd.h>

#include <string>

#include "crash_feed.h"
#include "sharing/calendar_share_pull.h"
#include "store/mod.h"
#include "store/rows.h"

int main(int argc, char** argv) {
  using namespace norvo;
  if (argc != 2) return 2;
  db::Connection conn = db::open_database(argv[1]);
  long long round = 0;
  {
    db::Statement st(conn.get(), "SELECT share_revision FROM calendar_subscriptions WHERE id = ?1");
    st.bind(1, sharing::test::kCrashSubscription);
    if (!st.step()) return 3;
    round = st.int64(0);
  }
  for (;;) {
    ++round;
    sharing::apply_shared_feed(conn.get(), sharing::test::kCrashSubscription, sharing::test::crash_feed(round),
                               round);
    const std::string line = std::to_string(round) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 4;
  }
}
