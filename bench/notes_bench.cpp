// The note operations against the same rows read or written with bare
// prepared statements in one transaction: open a note of 2,000 blocks, save
// it with one block or every block changed, create 10,000 notes and list
// them. Each figure is a pair, Notes/<op> and Baseline/<op>; their ratio is
// what to compare across machines.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ids.h"
#include "core/time.h"
#include "notebooks/notebooks.h"
#include "notes/block_model.h"
#include "notes/note_records.h"
#include "notes/notes.h"
#include "notes/rich_text.h"
#include "store/bootstrap.h"
#include "store/mod.h"

namespace {

using namespace norvo;
namespace fs = std::filesystem;

constexpr int kBlocks = 2000;
constexpr int kNotes = 10000;

class BenchDb {
 public:
  BenchDb() {
    std::string tmpl = (fs::temp_directory_path() / "norvo-bench-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    db::install_notebook_hooks();
    conn_ = db::open_database(dir_ / "norvo.db");
    db::run_migrations(conn_.get(), dir_ / "backups");
    const auto ids = db::bootstrap_local(conn_.get());
    space = ids.workspace_id;
    user = ids.user_id;
    device = ids.device_id;
  }
  ~BenchDb() {
    conn_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  sqlite3* conn() { return conn_.get(); }

  std::string space, user, device;

 private:
  fs::path dir_;
  db::Connection conn_;
};

std::vector<db::BlockNodeDto> make_blocks(const std::string& tag) {
  std::vector<db::BlockNodeDto> out(kBlocks);
  for (int i = 0; i < kBlocks; ++i) {
    out[i].id = "blk_" + std::to_string(i);
    out[i].content = db::BlockContentDto("Parágrafo " + std::to_string(i) + " da sessão " + tag);
  }
  return out;
}

// A note with 2,000 blocks, saved once so that its rows exist.
std::string big_note(BenchDb& b) {
  db::CreateNotePayloadDto create;
  create.blocks = make_blocks("0");
  return db::create_note_in_default_notebook(b.conn(), b.space, create).id;
}

// ---- open ---------------------------------------------------------------

void NotesOpen(benchmark::State& state) {
  BenchDb b;
  const std::string note = big_note(b);
  for (auto _ : state) benchmark::DoNotOptimize(db::load_note_document(b.conn(), b.space, note));
}

void BaselineOpen(benchmark::State& state) {
  BenchDb b;
  const std::string note = big_note(b);
  for (auto _ : state) {
    db::exec(b.conn(), "BEGIN");
    db::Statement n(b.conn(), "SELECT id, title, content_revision, updated_at FROM notes WHERE id = ?1");
    n.bind(1, note).step();
    std::string title = n.text(1);
    db::Statement rows(b.conn(),
                       "SELECT id, type, content, properties_json FROM blocks WHERE note_id = ?1 "
                       "ORDER BY position_order");
    rows.bind(1, note);
    std::vector<std::string> cells;
    cells.reserve(kBlocks * 4);
    while (rows.step()) {
      for (int c = 0; c < 4; ++c) cells.push_back(rows.text(c));
    }
    db::exec(b.conn(), "COMMIT");
    benchmark::DoNotOptimize(cells);
  }
}

// ---- save ---------------------------------------------------------------

void NotesSave(benchmark::State& state, bool every_block) {
  BenchDb b;
  const std::string note = big_note(b);
  std::int64_t revision = 1;
  int round = 0;
  auto base = make_blocks("0");
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    db::SaveNotePayloadDto payload;
    payload.expected_content_revision = revision;
    if (every_block) {
      payload.blocks = make_blocks(std::to_string(round));
    } else {
      base[kBlocks / 2].content = db::BlockContentDto("Mudou na rodada " + std::to_string(round));
      payload.blocks = base;
    }
    state.ResumeTiming();
    revision = db::save_note(b.conn(), b.space, note, payload).content_revision;
  }
}

void NotesSaveOne(benchmark::State& state) { NotesSave(state, false); }
void NotesSaveAll(benchmark::State& state) { NotesSave(state, true); }

// Reads the note row and its 2,000 block rows, writes the changed block rows,
// the note row and one outbox row.
void BaselineSave(benchmark::State& state, bool every_block) {
  BenchDb b;
  const std::string note = big_note(b);
  int round = 0;
  for (auto _ : state) {
    ++round;
    db::exec(b.conn(), "BEGIN IMMEDIATE");
    db::Statement n(b.conn(), "SELECT content_revision, sync_revision FROM notes WHERE id = ?1");
    n.bind(1, note).step();
    const std::int64_t sync = n.int64(1);
    db::Statement rows(b.conn(), "SELECT id, content FROM blocks WHERE note_id = ?1 ORDER BY position_order");
    rows.bind(1, note);
    std::vector<std::string> ids;
    while (rows.step()) ids.push_back(rows.text(0));
    db::Statement update(b.conn(), "UPDATE blocks SET content = ?1 WHERE id = ?2");
    auto write = [&](std::size_t i) {
      update.reset();
      update.bind(1, std::string(db::kBlockContentPrefix) + R"({"t":"s","c":"rodada )" + std::to_string(round) + "\"}")
          .bind(2, ids[i]);
      update.run();
    };
    if (every_block) {
      for (std::size_t i = 0; i < ids.size(); ++i) write(i);
    } else {
      write(ids.size() / 2);
    }
    const std::string now = now_text();
    db::Statement(b.conn(),
                  "UPDATE notes SET content_revision = content_revision + 1, sync_revision = ?1, updated_at = ?2 "
                  "WHERE id = ?3")
        .bind(1, sync + 1)
        .bind(2, now)
        .bind(3, note)
        .run();
    db::Statement(b.conn(),
                  "INSERT INTO sync_outbox (mutation_id, workspace_id, device_id, user_id, entity_type, entity_id, "
                  "operation, base_sync_revision, resulting_sync_revision, payload_json, status, attempt_count, "
                  "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'NOTE', ?5, 'UPDATE', ?6, ?7, '{}', 'PENDING', "
                  "0, ?8, ?8)")
        .bind(1, new_uuid_v7().to_string())
        .bind(2, b.space)
        .bind(3, b.device)
        .bind(4, b.user)
        .bind(5, note)
        .bind(6, sync)
        .bind(7, sync + 1)
        .bind(8, now)
        .run();
    db::exec(b.conn(), "COMMIT");
  }
}

void BaselineSaveOne(benchmark::State& state) { BaselineSave(state, false); }
void BaselineSaveAll(benchmark::State& state) { BaselineSave(state, true); }

// ---- create -------------------------------------------------------------

void NotesCreate(benchmark::State& state) {
  BenchDb b;
  const std::string notebook = db::choose_default_notebook(b.conn(), b.space);
  for (auto _ : state) {
    for (int i = 0; i < kNotes; ++i) {
      db::CreateNotePayloadDto p;
      p.title = "Nota " + std::to_string(i);
      p.notebook_id = notebook;
      benchmark::DoNotOptimize(db::create_note(b.conn(), b.space, p));
    }
  }
}

// The rows one creation writes (note, block, version, outbox), 10,000 times.
void BaselineCreate(benchmark::State& state) {
  BenchDb b;
  const std::string notebook = db::choose_default_notebook(b.conn(), b.space);
  for (auto _ : state) {
    db::exec(b.conn(), "BEGIN IMMEDIATE");
    db::Statement note(b.conn(),
                       "INSERT INTO notes (id, workspace_id, notebook_id, title, snippet, created_at, updated_at, "
                       "visibility) VALUES (?1, ?2, ?3, ?4, '', ?5, ?5, 'PRIVATE')");
    db::Statement block(b.conn(),
                        "INSERT INTO blocks (id, note_id, type, content, properties_json, position_order) "
                        "VALUES (?1, ?2, 'paragraph', ?3, '{}', 0)");
    db::Statement version(b.conn(),
                          "INSERT INTO note_versions (id, note_id, version_number, title_snapshot, content_hash, "
                          "materialized_content_json, author_id, author_type, author_name, change_summary, "
                          "created_at) VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, 'USER', 'Autor', 'Criação inicial', ?7)");
    db::Statement outbox(b.conn(),
                         "INSERT INTO sync_outbox (mutation_id, workspace_id, device_id, user_id, entity_type, "
                         "entity_id, operation, resulting_sync_revision, payload_json, status, attempt_count, "
                         "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'NOTE', ?5, 'CREATE', 1, ?6, 'PENDING', 0, "
                         "?7, ?7)");
    for (int i = 0; i < kNotes; ++i) {
      const std::string id = new_uuid_v4().to_string();
      const std::string block_id = new_block_id();
      const std::string now = now_text();
      const std::string title = "Nota " + std::to_string(i);
      note.reset();
      note.bind(1, id).bind(2, b.space).bind(3, notebook).bind(4, title).bind(5, now).run();
      block.reset();
      block.bind(1, block_id).bind(2, id).bind(3, std::string(db::kBlockContentPrefix) + R"({"t":"s","c":""})").run();
      const std::string snapshot = R"([{"content":"","id":")" + block_id + R"(","properties":{},"type":"paragraph"}])";
      version.reset();
      version.bind(1, new_uuid_v4().to_string())
          .bind(2, id)
          .bind(3, title)
          .bind(4, std::string(64, 'a'))
          .bind(5, snapshot)
          .bind(6, b.user)
          .bind(7, now)
          .run();
      outbox.reset();
      outbox.bind(1, new_uuid_v7().to_string())
          .bind(2, b.space)
          .bind(3, b.device)
          .bind(4, b.user)
          .bind(5, id)
          .bind(6, R"({"blocks":)" + snapshot + R"(,"notebookId":")" + notebook + R"(","title":")" + title + "\"}")
          .bind(7, now)
          .run();
    }
    db::exec(b.conn(), "COMMIT");
  }
}

// ---- list ---------------------------------------------------------------

void fill_space(BenchDb& b) {
  const std::string notebook = db::choose_default_notebook(b.conn(), b.space);
  db::exec(b.conn(), "BEGIN");
  db::Statement note(b.conn(),
                     "INSERT INTO notes (id, workspace_id, notebook_id, title, snippet, created_at, updated_at, "
                     "visibility) VALUES (?1, ?2, ?3, ?4, 'Trecho', ?5, ?5, 'PRIVATE')");
  for (int i = 0; i < kNotes; ++i) {
    note.reset();
    note.bind(1, new_uuid_v4().to_string())
        .bind(2, b.space)
        .bind(3, notebook)
        .bind(4, "Nota " + std::to_string(i))
        .bind(5, now_text())
        .run();
  }
  db::exec(b.conn(), "COMMIT");
}

void NotesList(benchmark::State& state) {
  BenchDb b;
  fill_space(b);
  for (auto _ : state) {
    benchmark::DoNotOptimize(db::list_notes(b.conn(), b.space, std::nullopt, std::nullopt, std::nullopt));
  }
}

// The same rows: the notes in list order, and for each its tag names and
// its notebook's owner.
void BaselineList(benchmark::State& state) {
  BenchDb b;
  fill_space(b);
  for (auto _ : state) {
    db::exec(b.conn(), "BEGIN");
    db::Statement notes(b.conn(),
                        "SELECT id, workspace_id, notebook_id, title, is_favorite, is_trashed, trashed_at, "
                        "content_revision, current_version, snippet, created_at, updated_at FROM notes "
                        "WHERE workspace_id = ?1 AND is_trashed = 0 ORDER BY updated_at DESC, created_at DESC, id ASC");
    db::Statement tags(b.conn(),
                       "SELECT t.name FROM note_tags nt JOIN tags t ON t.id = nt.tag_id WHERE nt.note_id = ?1 "
                       "ORDER BY t.name");
    db::Statement owner(b.conn(),
                        "SELECT n.visibility, nb.owner_id FROM notes n LEFT JOIN notebooks nb ON nb.id = "
                        "n.notebook_id WHERE n.id = ?1 AND n.workspace_id = ?2");
    notes.bind(1, b.space);
    std::vector<std::string> cells;
    while (notes.step()) {
      const std::string id = notes.text(0);
      for (int c : {1, 3, 10, 11}) cells.push_back(notes.text(c));
      tags.reset();
      tags.bind(1, id);
      while (tags.step()) cells.push_back(tags.text(0));
      owner.reset();
      owner.bind(1, id).bind(2, b.space);
      if (owner.step()) cells.push_back(owner.text(0));
      cells.push_back(id);
    }
    db::exec(b.conn(), "COMMIT");
    benchmark::DoNotOptimize(cells);
  }
}

}  // namespace

BENCHMARK(NotesOpen)->Name("Notes/open_2000_blocks")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineOpen)->Name("Baseline/open_2000_blocks")->Unit(benchmark::kMillisecond);
BENCHMARK(NotesSaveOne)->Name("Notes/save_one_block_changed")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineSaveOne)->Name("Baseline/save_one_block_changed")->Unit(benchmark::kMillisecond);
BENCHMARK(NotesSaveAll)->Name("Notes/save_every_block_changed")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineSaveAll)->Name("Baseline/save_every_block_changed")->Unit(benchmark::kMillisecond);
BENCHMARK(NotesCreate)->Name("Notes/create_10000_notes")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BaselineCreate)->Name("Baseline/create_10000_notes")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(NotesList)->Name("Notes/list_10000_notes")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineList)->Name("Baseline/list_10000_notes")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
