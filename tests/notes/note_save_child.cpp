// Helper process of the note crash test: saves one note over and over and
// prints each content revision it got back, one per line, until killed.
//   norvo_note_save_child <db file> <space id> <note id>
// Revision r holds kBlocks blocks whose texts are "r<r>-<i>".
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/json.h"
#include "notebooks/notebooks.h"
#include "notes/note_records.h"
#include "notes/notes.h"
#include "store/mod.h"

namespace {
constexpr int kBlocks = 40;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  try {
    norvo::db::install_notebook_hooks();
    norvo::db::Connection conn = norvo::db::open_database(argv[1]);
    const std::string space = argv[2], note = argv[3];
    for (;;) {
      const auto current = norvo::db::get_note_metadata(conn.get(), space, note);
      const std::int64_t next = current.content_revision + 1;
      norvo::json::Value blocks = norvo::json::Value::array();
      for (int i = 0; i < kBlocks; ++i) {
        blocks.push_back({{"id", "blk_" + std::to_string(i)},
                          {"type", "paragraph"},
                          {"content", "r" + std::to_string(next) + "-" + std::to_string(i)}});
      }
      norvo::db::SaveNotePayloadDto payload;
      payload.expected_content_revision = current.content_revision;
      payload.blocks = norvo::db::read_block_list(blocks);
      const auto saved = norvo::db::save_note(conn.get(), space, note, payload);
      const std::string line = std::to_string(saved.content_revision) + "\n";
      if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
