// Applying received notes against the same rows written with bare
// statements: 10,000 notes of 5 blocks, 2 properties and a tag, in pages of
// 200, one transaction per page. Each figure is a pair, Sync/ApplyPages and
// Baseline/ApplyPages; their ratio is what to compare across machines.
//
// The baseline inserts the rows the apply leaves for a new note (the note,
// its blocks in their stored form, its properties, its tag link, its first
// version with the canonical text and its digest, and its merge base) with
// prepared statements and text appended by hand, and decides nothing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_db.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/time.h"
#include "notes/note_links.h"
#include "notes/rich_text.h"
#include "store/mod.h"
#include "store/rows.h"
#include "sync/received/apply_received.h"

namespace {

using namespace norvo;

constexpr int kNotes = 10000;
// kNotes must stay a multiple of this. The page loops run n from start to start + kPage with no
// check against kNotes, so 10,000 / 200 gives exactly 50 pages, while a remainder would index past
// the end of notes().
constexpr int kPage = 200;
constexpr int kBlocks = 5;
// Fixed so that the row written by add_tag, the tagIds of each note and the baseline's note_tags
// rows all name the same tag.
const std::string kTag = "10000000-0000-4000-8000-000000000000";

struct ReceivedNote {
  std::string id;
  json::Value state;
};

// Block ids carry both indexes, so they do not repeat across notes: block 2 of note 7 is "blk_7_2"
// with the text "Parágrafo 2 da nota 7". The texts hold no quotes or backslashes, and the baseline
// counts on that when it pastes them into JSON unescaped.
std::vector<ReceivedNote> received_notes() {
  std::vector<ReceivedNote> notes;
  notes.reserve(kNotes);
  for (int n = 0; n < kNotes; ++n) {
    json::Value blocks = json::Value::array();
    for (int b = 0; b < kBlocks; ++b)
      blocks.push_back({{"content", "Parágrafo " + std::to_string(b) + " da nota " + std::to_string(n)},
                        {"id", "blk_" + std::to_string(n) + "_" + std::to_string(b)},
                        {"properties", json::Value::object()},
                        {"type", "paragraph"}});
    json::Value props = {{{"key", "classe"}, {"positionOrder", 0}, {"value", "maga"}, {"valueType", "text"}},
                         {{"key", "nível"}, {"positionOrder", 1}, {"value", "3"}, {"valueType", "number"}}};
    notes.push_back({new_uuid_v4().to_string(),
                     {{"blocks", blocks},
                      {"createdAt", "2026-02-01T10:00:00.000Z"},
                      {"isFavorite", false},
                      {"isTrashed", false},
                      {"notebookId", nullptr},
                      {"properties", props},
                      {"tagIds", {kTag}},
                      {"title", "Nota " + std::to_string(n)},
                      {"trashedAt", nullptr},
                      {"updatedAt", "2026-02-01T10:00:00.000Z"},
                      {"visibility", "EDITABLE"}}});
  }
  return notes;
}

// Built on the first call and kept for the whole process, so both benchmarks write the same random
// note ids and the same text.
const std::vector<ReceivedNote>& notes() {
  static const std::vector<ReceivedNote> all = received_notes();
  return all;
}

void add_tag(sqlite3* conn, const std::string& space) {
  db::Statement(conn,
                "INSERT INTO tags (id, workspace_id, name, normalized_name, created_at) VALUES (?1, ?2, 'Mesa', 'mesa', "
                "'2026-02-01T10:00:00.000Z')")
      .bind(1, kTag).bind(2, space).run();
}

// The pages are built once, before the timed loop, and each iteration reads them again without
// changing them.
void SyncApplyPages(benchmark::State& state) {
  std::vector<std::vector<sync::ReceivedItem>> pages;
  for (int start = 0; start < kNotes; start += kPage) {
    std::vector<sync::ReceivedItem> page;
    for (int n = start; n < start + kPage; ++n) {
      sync::ReceivedItem item;
      item.kind = "NOTE";
      item.id = notes()[n].id;
      item.state = notes()[n].state;
      // Matches the baseline, which writes 1 as both sync_revision in notes and revision in
      // sync_base.
      item.resulting_revision = 1;
      page.push_back(std::move(item));
    }
    pages.push_back(std::move(page));
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The note ids are the same in each iteration, so each one starts from a new database. On a
    // reused one the second pass would meet notes already there and no longer measure the arrival
    // of new ones.
    auto db = std::make_unique<bench::BenchDb>();
    add_tag(db->conn(), db->space);
    state.ResumeTiming();
    for (const auto& page : pages) {
      db::Transaction tx(db->conn());
      const auto report = sync::apply_received_items(db->conn(), db->space, page, sync::PageSource::Pulled);
      // An item left out would make this side do less work than the baseline and spoil the ratio,
      // so the count must equal the full page.
      if (report.applied != page.size()) state.SkipWithError("an item was not applied");
      tx.commit();
    }
    state.PauseTiming();
    // Released while the clock is stopped, so closing the database is not counted. The page
    // transactions have already gone out of scope here.
    db.reset();
    state.ResumeTiming();
  }
}

void BaselineApplyPages(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<bench::BenchDb>();
    add_tag(db->conn(), db->space);
    sqlite3* conn = db->conn();
    const std::string space = db->space, user = db->user;
    state.ResumeTiming();
    for (int start = 0; start < kNotes; start += kPage) {
      db::Transaction tx(conn);
      // Read once per page, inside the timed part, and shared by the property, tag, version and
      // merge base rows of its 200 notes. The note row takes its times from the received state
      // instead.
      const std::string now = now_text();
      for (int n = start; n < start + kPage; ++n) {
        const ReceivedNote& note = notes()[n];
        const json::Value& st = note.state;
        // The snippet is the text of the first block, and current_version 1 points to the version
        // row inserted further down.
        db::Statement(conn,
                      "INSERT INTO notes (id, workspace_id, notebook_id, title, is_favorite, is_trashed, trashed_at, "
                      "content_revision, current_version, snippet, created_at, updated_at, sync_revision, visibility) "
                      "VALUES (?1, ?2, NULL, ?3, 0, 0, NULL, 1, 1, ?4, ?5, ?6, 1, 'EDITABLE')")
            .bind(1, note.id).bind(2, space).bind(3, st["title"].get<std::string>())
            .bind(4, st["blocks"][0]["content"].get<std::string>()).bind(5, st["createdAt"].get<std::string>())
            .bind(6, st["updatedAt"].get<std::string>()).run();
        // Grows into the JSON array of the note's blocks with the keys in alphabetical order, as
        // in [{"content":"Parágrafo 0 da nota
        // 7","id":"blk_7_0","properties":{},"type":"paragraph"},...]. Key order and spacing matter
        // because the digest is taken over these exact bytes.
        std::string canonical = "[";
        int position = 0;
        for (const json::Value& b : st["blocks"]) {
          const std::string text = b["content"].get<std::string>();
          db::Statement(conn,
                        "INSERT INTO blocks (id, note_id, type, content, properties_json, position_order) "
                        "VALUES (?1, ?2, 'paragraph', ?3, '{}', ?4)")
              .bind(1, b["id"].get<std::string>()).bind(2, note.id)
              .bind(3, std::string(db::kBlockContentPrefix) + R"({"t":"s","c":")" + text + R"("})")
              .bind(4, position++).run();
          // A size above 1 means a block already follows the opening bracket, so the comma goes
          // between blocks and not before the first.
          if (canonical.size() > 1) canonical += ",";
          canonical += R"({"content":")" + text + R"(","id":")" + b["id"].get<std::string>() +
                       R"(","properties":{},"type":"paragraph"})";
        }
        canonical += "]";
        // The received properties carry no id, so each row gets a new one. Parameter 7 fills both
        // created_at and updated_at.
        for (const json::Value& p : st["properties"])
          db::Statement(conn,
                        "INSERT INTO note_properties (id, note_id, key, value_type, value, position_order, created_at, "
                        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)")
              .bind(1, new_uuid_v4().to_string()).bind(2, note.id).bind(3, p["key"].get<std::string>())
              .bind(4, p["valueType"].get<std::string>()).bind(5, p["value"].get<std::string>())
              .bind(6, p["positionOrder"].get<std::int64_t>()).bind(7, now).run();
        db::Statement(conn, "INSERT INTO note_tags (note_id, tag_id, created_at) VALUES (?1, ?2, ?3)")
            .bind(1, note.id).bind(2, kTag).bind(3, now).run();
        // Has to come after the block loop, since the digest and the stored content both come from
        // the finished canonical string.
        db::Statement(conn,
                      "INSERT INTO note_versions (id, note_id, version_number, title_snapshot, content_hash, "
                      "materialized_content_json, author_id, author_type, author_name, agent_identifier, "
                      "change_summary, created_at) VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, 'USER', 'Usuário Local', NULL, "
                      "'Recebida de outro computador', ?7)")
            .bind(1, new_uuid_v4().to_string()).bind(2, note.id).bind(3, st["title"].get<std::string>())
            .bind(4, db::sha256_hex(canonical)).bind(5, canonical).bind(6, user).bind(7, now).run();
        // Keeps the whole received state, tags and properties included, unlike the version row,
        // which holds only the title and the blocks.
        db::Statement(conn,
                      "INSERT INTO sync_base (workspace_id, entity_type, entity_id, revision, state_json, updated_at) "
                      "VALUES (?1, 'NOTE', ?2, 1, ?3, ?4)")
            .bind(1, space).bind(2, note.id).bind(3, json::write(st)).bind(4, now).run();
      }
      // Commits are timed on both sides, 50 per iteration, so their cost weighs equally in the
      // pair.
      tx.commit();
    }
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}

// The count is fixed at 3 for both, so the library does not pick a different number for each side.
// One iteration already writes all 10,000 notes.
BENCHMARK(SyncApplyPages)->Name("Sync/ApplyPages")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BaselineApplyPages)->Name("Baseline/ApplyPages")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
