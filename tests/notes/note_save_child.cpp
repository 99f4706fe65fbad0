// Helper process of the note crash test: saves one note over and over and
// prints each content revision it got back, one per line, until killed.
//   norvo_note_save_child <db file> <space id> <note id>
// Revision r is save_plan's document for r; every tenth save the WAL is
// also checkpointed, so kills land inside checkpoints too.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/json.h"
#include "notebooks/notebooks.h"
#include "notes/note_records.h"
#include "notes/notes.h"
#include "save_plan.h"
#include "store/mod.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  try {
    norvo::db::install_notebook_hooks();
    norvo::db::Connection conn = norvo::db::open_database(argv[1]);
    const std::string space = argv[2], note = argv[3];
    for (int n = 1;; ++n) {
      const auto current = norvo::db::get_note_metadata(conn.get(), space, note);
      const auto payload =
          norvo::db::read_save_note_payload(norvo::test::save_plan::payload(current.content_revision));
      const auto saved = norvo::db::save_note(conn.get(), space, note, payload);
      const std::string line = std::to_string(saved.content_revision) + "\n";
      if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
      if (n % 10 == 0) norvo::db::exec(conn.get(), "PRAGMA wal_checkpoint(TRUNCATE);");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
