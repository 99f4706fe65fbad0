// Helper process of the notebook crash test: repeats one notebook operation
// until it is killed, printing the count of those that returned, one per
// line.
//   norvo_notebook_crash_child <db file> trash <space> <notebook>
//     trashes the notebook and brings it back, over and over
//   norvo_notebook_crash_child <db file> empty <space> <notebook>
//     fills the trash (a notebook of three notes, a note of <notebook>) and
//     empties it
//   norvo_notebook_crash_child <db file> copy <space> <notebook> <target space>
//     copies the notebook into the target space
#include <unistd.h>

#include <cstdio>
#include <string>

#include "notebooks/notebook_copy.h"
#include "notebooks/notebook_trash.h"
#include "notebooks/notebooks.h"
#include "notes/note_trash.h"
#include "notes/notes.h"
#include "store/mod.h"

namespace {

bool say(int done) {
  const std::string line = std::to_string(done) + "\n";
  return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  namespace db = norvo::db;
  const std::string mode = argv[2], space = argv[3], notebook = argv[4];
  try {
    db::install_notebook_hooks();
    db::Connection conn = db::open_database(argv[1]);
    sqlite3* c = conn.get();
    for (int n = 0;; ++n) {
      if (mode == "trash") {
        // A kill may have left it in the trash.
        db::Statement st(c, "SELECT is_trashed FROM notebooks WHERE id = ?1");
        st.bind(1, notebook);
        const bool trashed = st.step() && st.int64(0) == 1;
        st.reset();
        if (trashed) {
          db::restore_notebook(c, space, notebook);
        } else {
          db::trash_notebook(c, space, notebook);
        }
        if (!say(n + 1)) return 3;
      } else if (mode == "empty") {
        const std::string batch = db::create_notebook(c, space, "Lote " + std::to_string(getpid()) + "-" + std::to_string(n)).id;
        for (int i = 0; i < 3; ++i) {
          db::CreateNotePayloadDto p;
          p.notebook_id = batch;
          db::create_note(c, space, p);
        }
        db::trash_notebook(c, space, batch);
        db::CreateNotePayloadDto loose;
        loose.notebook_id = notebook;
        db::trash_note(c, space, db::create_note(c, space, loose).id);
        db::empty_space_trash(c, space);
        if (!say(n + 1)) return 3;
      } else if (mode == "copy" && argc == 6) {
        db::copy_notebook_to_workspace(c, space, notebook, argv[5]);
        if (!say(n + 1)) return 3;
      } else {
        return 2;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
