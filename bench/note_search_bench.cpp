// Search over 10,000 notes of 50 blocks each: a query that hits titles, one
// that hits only block text, one that hits nothing and two found only in the
// stored form of block content, each against the same rows read by one plain
// LIKE query.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "notes/block_model.h"
#include "notes/note_search.h"
#include "notes/rich_text.h"
#include "store/bootstrap.h"
#include "store/migrations.h"
#include "store/mod.h"
#include "store/rows.h"

namespace {

namespace fs = std::filesystem;
using namespace norvo;

constexpr int kNotes = 10'000;
constexpr int kBlocksPerNote = 50;

struct Store {
  fs::path dir;
  db::Connection conn;
  std::string space;

  Store() {
    dir = fs::temp_directory_path() / ("norvo-search-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    conn = db::open_database(dir / "norvo.db");
    db::run_migrations(conn.get(), dir / "backups");
    space = db::bootstrap_local(conn.get()).workspace_id;
    fill();
  }
  ~Store() {
    conn.reset();
    fs::remove_all(dir);
  }

  // Every 50th note has "Dragão" in its title; every 50th other note has
  // "tesouro" in the text of its last block only.
  void fill() {
    db::Transaction tx(conn.get());
    db::Statement note(conn.get(),
                       "INSERT INTO notes (id, workspace_id, title, snippet, created_at, updated_at) "
                       "VALUES (?1, ?2, ?3, ?4, '2026-01-01T00:00:00.000Z', ?5)");
    db::Statement block(conn.get(),
                        "INSERT INTO blocks (id, note_id, type, content, properties_json, position_order) "
                        "VALUES (?1, ?2, 'paragraph', ?3, '{}', ?4)");
    for (int n = 0; n < kNotes; ++n) {
      char id[37];
      std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", n, n);
      const bool title_hit = n % 50 == 0;
      const bool text_hit = n % 50 == 25;
      const std::string first = "Capítulo " + std::to_string(n) + ": a comitiva atravessa a floresta.";
      note.reset();
      note.bind(1, id)
          .bind(2, space)
          .bind(3, (title_hit ? "Dragão da montanha " : "Sessão ") + std::to_string(n))
          .bind(4, first)
          .bind(5, "2026-01-01T00:" + std::to_string(10 + n % 50) + ":00.000Z")
          .run();
      for (int b = 0; b < kBlocksPerNote; ++b) {
        std::string text = b == 0 ? first : "Linha " + std::to_string(b) + " com <b>texto</b> de exemplo para a nota.";
        if (text_hit && b == kBlocksPerNote - 1) text += " O tesouro fica aqui.";
        db::InlineList items{db::InlineText{text, std::nullopt}};
        block.reset();
        block.bind(1, "blk_" + std::to_string(n) + "_" + std::to_string(b))
            .bind(2, id)
            .bind(3, db::physical_block_content_serialize(b % 2 ? db::BlockContentDto(text) : db::BlockContentDto(items)))
            .bind(4, b)
            .run();
      }
    }
    tx.commit();
  }
};

Store& store() {
  static Store s;
  return s;
}

// The last two are found only in the stored envelope of block content.
constexpr const char* kQueries[] = {"dragão", "tesouro", "inexistente", "type", "NORVO"};

void BM_SearchNotes(benchmark::State& state) {
  Store& s = store();
  const char* q = kQueries[state.range(0)];
  std::int64_t total = 0;
  for (auto _ : state) {
    auto r = db::search_notes(s.conn.get(), s.space, q, 100);
    total = r.total;
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(std::string(q) + " hits=" + std::to_string(total));
}

// The plainest form of the same scan: one LIKE query, every matching id read.
void BM_PlainLike(benchmark::State& state) {
  Store& s = store();
  const std::string pattern = std::string("%") + kQueries[state.range(0)] + "%";
  std::size_t total = 0;
  for (auto _ : state) {
    db::Statement st(s.conn.get(),
                     "SELECT n.id FROM notes n WHERE n.workspace_id = ?2 AND n.is_trashed = 0 AND (n.title LIKE ?1 "
                     "OR n.snippet LIKE ?1 OR EXISTS (SELECT 1 FROM blocks b WHERE b.note_id = n.id AND b.content LIKE ?1))");
    st.bind(1, pattern).bind(2, s.space);
    auto ids = db::collect_text_rows(st);
    total = ids.size();
    benchmark::DoNotOptimize(ids);
  }
  state.SetLabel(std::string(kQueries[state.range(0)]) + " hits=" + std::to_string(total));
}

BENCHMARK(BM_SearchNotes)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLike)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
