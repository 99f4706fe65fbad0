// The note operations against the same work done the plainest way, with
// bare prepared statements and text appended by hand: open a note of 2,000
// blocks, save it with one block or every block changed, create 10,000
// notes and list them. Each figure is a pair, <Notes|Command>/<op> and
// Baseline/<op>; their ratio is what to compare across machines.
//
// Notes/* call the store directly; Command/* go through the command as the
// page calls it (arguments read from JSON text, the answer written as JSON
// text). The baselines read and write the rows the operation reads and
// writes: a save's baseline reads the note row, the latest version and the
// block rows, writes the changed block rows, the links, the note row and one
// outbox row with the same payload bytes, and writes the answer; the open's
// baseline reads the same rows and writes the answer; the list's baseline
// reads the same rows in one statement and writes the answer.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ids.h"
#include "core/json.h"
#include "core/time.h"
#include "dispatch/commands.h"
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

// The single-block saves change block kBlocks / 2, which is index 1000, in the middle of the note.
// The benchmark names repeat 2000 and 10000 as text and do not follow these constants.
constexpr int kBlocks = 2000;
constexpr int kNotes = 10000;

// A fresh database in its own temporary directory, reachable in two ways: conn() for direct store
// calls and bare statements, and command() for the registered commands. Each benchmark function
// builds its own, so no rows carry over from one benchmark to another.
class BenchDb {
 public:
  BenchDb() {
    // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
    // writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "norvo-bench-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    db::install_notebook_hooks();
    db::Connection conn = db::open_database(dir_ / "norvo.db");
    db::run_migrations(conn.get(), dir_ / "backups");
    // The raw handle is taken while conn still owns the connection; further down conn is moved
    // into the DbState, and conn_ stays as a borrowed pointer.
    conn_ = conn.get();
    const auto ids = db::bootstrap_local(conn_);
    space = ids.workspace_id;
    user = ids.user_id;
    device = ids.device_id;
    auto state = std::make_shared<db::DbState>(dir_ / "norvo.db", dir_ / "backups", std::move(conn));
    states_->manage(state);
    state_ = state;
    register_all_commands(registry_, env_);
  }
  // This object's references to the database state go first, so that the connection can close
  // before its files are deleted. The error_code form of remove_all reports a failure instead of
  // throwing, which a destructor must not do.
  ~BenchDb() {
    state_.reset();
    states_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  sqlite3* conn() { return conn_; }

  // The command's answer, as the page would receive it; a refusal ends the run.
  std::string command(std::string_view name, const std::string& args) {
    // The result of find is dereferenced directly, so name has to be a command that
    // register_all_commands has registered.
    Answer a = run_command(*registry_.find(name), args, *states_, "main");
    if (!a.ok) {
      // A string_view need not end in a null byte, hence the explicit length. Ending the run here
      // keeps a refused command from being timed as if it had done its work.
      fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), a.json.c_str());
      abort();
    }
    return a.json;
  }

  // The ids made by the bootstrap. The baselines bind them by hand into the notes and outbox rows.
  std::string space, user, device;

 private:
  fs::path dir_;
  // Not owned: valid as long as the DbState that took over the connection is alive.
  sqlite3* conn_ = nullptr;
  std::shared_ptr<db::DbState> state_;
  std::shared_ptr<ManagedStates> states_ = std::make_shared<ManagedStates>();
  CommandEnv env_;
  CommandRegistry registry_;
};

// Shared by the store's saves and the baseline's, so that both write the same text for the same
// block and round.
std::string block_text(int i, const std::string& tag) { return "Parágrafo " + std::to_string(i) + " da sessão " + tag; }

// The ids run from blk_0 to blk_1999 and do not depend on the tag. Two calls with different tags
// therefore describe the same blocks with new text, which a save sees as changes and not as other
// blocks.
std::vector<db::BlockNodeDto> make_blocks(const std::string& tag) {
  std::vector<db::BlockNodeDto> out(kBlocks);
  for (int i = 0; i < kBlocks; ++i) {
    out[i].id = "blk_" + std::to_string(i);
    out[i].content = db::BlockContentDto(block_text(i, tag));
  }
  return out;
}

// A note with 2,000 blocks, saved once so that its rows exist.
std::string big_note(BenchDb& b) {
  // Tag "0" is kept for the first contents. The save benchmarks count their rounds from 1, so even
  // the first save differs from what is stored.
  db::CreateNotePayloadDto create;
  create.blocks = make_blocks("0");
  return db::create_note_in_default_notebook(b.conn(), b.space, create).id;
}

// ---- the plain way of writing JSON text -----------------------------------

void quoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

// The content's JSON as the block row stores it, without its envelope.
std::string_view stored_content_json(std::string_view stored) {
  // Cuts by length without looking at the text, so it fits only content stored in the plain string
  // form: the prefix, then {"t":"s","c":"abc"}, which leaves "abc" with its quotes. The result
  // points into the argument; callers append it within the same expression, while the row's text
  // still exists.
  stored.remove_prefix(db::kBlockContentPrefix.size() + std::string_view(R"({"t":"s","c":)").size());
  stored.remove_suffix(1);
  return stored;
}

// A note summary's keys up to "updatedAt", from a row whose first twelve
// columns are those of the notes table in its order (the fixture's notes are
// never trashed).
void note_head_text(std::string& out, db::Statement& row) {
  // Leaves the object open, without a closing brace, because each caller goes on with the tags and
  // the visibility.
  out += R"({"id":)";
  quoted(out, row.text(0));
  out += R"(,"workspaceId":)";
  quoted(out, row.text(1));
  out += R"(,"notebookId":)";
  quoted(out, row.text(2));
  out += R"(,"title":)";
  quoted(out, row.text(3));
  out += row.int64(4) ? R"(,"isFavorite":true)" : R"(,"isFavorite":false)";
  out += row.int64(5) ? R"(,"isTrashed":true)" : R"(,"isTrashed":false)";
  // Column 6, trashed_at, is passed over and written as null, so the next column read is 7.
  out += R"(,"trashedAt":null,"contentRevision":)";
  out += std::to_string(row.int64(7));
  out += R"(,"currentVersion":)";
  out += std::to_string(row.int64(8));
  out += R"(,"snippet":)";
  quoted(out, row.text(9));
  out += R"(,"createdAt":)";
  quoted(out, row.text(10));
  out += R"(,"updatedAt":)";
  quoted(out, row.text(11));
}

// Appends a whole note object, closing brace included, from three queries: the note, its tags and
// its notebook's owner. The note must exist, since the result of the first step is not looked at.
void metadata_text(std::string& out, sqlite3* conn, std::string_view note, std::string_view space) {
  db::Statement n(conn,
                  "SELECT id, workspace_id, notebook_id, title, is_favorite, is_trashed, trashed_at, content_revision, "
                  "current_version, snippet, created_at, updated_at, visibility FROM notes WHERE id = ?1");
  // This statement stays on its row while the tags are read, because the visibility and the
  // notebook id are taken from it afterwards.
  n.bind(1, note).step();
  note_head_text(out, n);
  out += R"(,"tags":[)";
  db::Statement tags(conn, "SELECT t.name FROM note_tags nt JOIN tags t ON t.id = nt.tag_id WHERE nt.note_id = ?1");
  tags.bind(1, note);
  for (bool first = true; tags.step(); first = false) {
    if (!first) out += ',';
    quoted(out, tags.text(0));
  }
  out += R"(],"visibility":)";
  quoted(out, n.text(12));
  // The owner is read for the cost of the query. Its value does not reach the answer, where both
  // permission flags are constants.
  db::Statement owner(conn, "SELECT owner_id FROM notebooks WHERE id = ?1");
  owner.bind(1, n.text(2)).step();
  out += R"(,"canEdit":true,"canChangeVisibility":true})";
  benchmark::DoNotOptimize(owner.is_null(0));
}

// ---- open ---------------------------------------------------------------

void NotesOpen(benchmark::State& state) {
  BenchDb b;
  const std::string note = big_note(b);
  for (auto _ : state) benchmark::DoNotOptimize(db::load_note_document(b.conn(), b.space, note));
}

void CommandOpen(benchmark::State& state) {
  BenchDb b;
  const std::string note = big_note(b);
  // Built once, outside the timed loop. The ids are put between the quotes unescaped, so they must
  // hold no quote or backslash.
  const std::string args = R"({"workspaceId":")" + b.space + R"(","noteId":")" + note + R"("})";
  for (auto _ : state) benchmark::DoNotOptimize(b.command("db_get_note", args));
}

// The note's rows (metadata, tags, owner, blocks, properties, backlinks) and
// the answer written from them.
void BaselineOpen(benchmark::State& state) {
  BenchDb b;
  const std::string note = big_note(b);
  for (auto _ : state) {
    std::string out;
    metadata_text(out, b.conn(), note, b.space);
    // Takes back the brace that metadata_text wrote, so that blocks, properties and backlinks
    // become keys of the same object. The "]}" at the end closes it again.
    out.pop_back();
    out += R"(,"blocks":[)";
    // The statements are prepared anew in every round, so the baseline's time includes preparing
    // them.
    db::Statement rows(b.conn(),
                       "SELECT id, type, content, properties_json FROM blocks WHERE note_id = ?1 "
                       "ORDER BY position_order");
    rows.bind(1, note);
    for (bool first = true; rows.step(); first = false) {
      if (!first) out += ',';
      out += R"({"id":)";
      quoted(out, rows.text(0));
      out += R"(,"type":)";
      quoted(out, rows.text(1));
      out += R"(,"properties":)";
      // properties_json already holds JSON text and goes in as it is; quoting it would turn the
      // object into a string.
      out += rows.text(3);
      out += R"(,"content":)";
      out += stored_content_json(rows.text(2));
      out += '}';
    }
    out += R"(],"properties":[)";
    // The note was created with nothing but blocks, so this query and the one for backlinks are
    // there for their cost, and both arrays are written empty.
    db::Statement props(b.conn(), "SELECT id, key, value_type, value FROM note_properties WHERE note_id = ?1");
    props.bind(1, note);
    while (props.step()) benchmark::DoNotOptimize(props.text(0));
    out += R"(],"backlinks":[)";
    db::Statement links(b.conn(),
                        "SELECT l.source_note_id, n.title FROM note_links l JOIN notes n ON n.id = l.source_note_id "
                        "WHERE l.target_note_id = ?1");
    links.bind(1, note);
    while (links.step()) benchmark::DoNotOptimize(links.text(0));
    out += "]}";
    benchmark::DoNotOptimize(out);
  }
}

// ---- save ---------------------------------------------------------------

std::string save_args(const BenchDb& b, const std::string& note, std::int64_t revision,
                      const std::vector<db::BlockNodeDto>& blocks) {
  // The arguments of db_save_note as JSON text. The blocks go through the store's to_ordered and
  // the JSON writer, and the final "}}" closes the payload and then the whole object.
  std::string out = R"({"workspaceId":")" + b.space + R"(","noteId":")" + note +
                    R"(","payload":{"expectedContentRevision":)" + std::to_string(revision) + R"(,"blocks":)";
  out += json::write(db::to_ordered(blocks));
  out += "}}";
  return out;
}

// Drives four benchmarks: one block or every block changed, by direct call or through the command.
// Each round saves over the result of the round before, so the expected revision has to move along
// with the note.
void NotesSave(benchmark::State& state, bool every_block, bool through_command) {
  BenchDb b;
  const std::string note = big_note(b);
  // A newly created note is at content revision 1, which the first save must name as the one it
  // expects.
  std::int64_t revision = 1;
  int round = 0;
  auto base = make_blocks("0");
  for (auto _ : state) {
    // Building the blocks and the argument text is the caller's work and is kept out of the
    // measured time. Reading that text is part of the command and is timed.
    state.PauseTiming();
    ++round;
    std::vector<db::BlockNodeDto> blocks;
    if (every_block) {
      blocks = make_blocks(std::to_string(round));
    } else {
      // base lives across the rounds, so block 1000 is the one that differs from the stored note.
      // The round number makes its text new each time; a repeated text would leave the save with
      // nothing to change.
      base[kBlocks / 2].content = db::BlockContentDto("Mudou na rodada " + std::to_string(round));
      blocks = base;
    }
    std::string args;
    db::SaveNotePayloadDto payload;
    if (through_command) {
      args = save_args(b, note, revision, blocks);
    } else {
      payload.expected_content_revision = revision;
      payload.blocks = std::move(blocks);
    }
    state.ResumeTiming();
    if (through_command) {
      benchmark::DoNotOptimize(b.command("db_save_note", args));
      // The answer is not parsed here. Each accepted save is taken to raise the revision by one,
      // whereas the direct call below reads the new revision from the result.
      ++revision;
    } else {
      revision = db::save_note(b.conn(), b.space, note, payload).content_revision;
    }
  }
}

// The flags are every_block and then through_command.
void NotesSaveOne(benchmark::State& state) { NotesSave(state, false, false); }
void NotesSaveAll(benchmark::State& state) { NotesSave(state, true, false); }
void CommandSaveOne(benchmark::State& state) { NotesSave(state, false, true); }
void CommandSaveAll(benchmark::State& state) { NotesSave(state, true, true); }

// What a save reads and writes, the plain way: the note row, the latest
// version, the block rows; the changed block rows, the note's links, the note
// row and one outbox row whose payload holds every block; then the answer.
void BaselineSave(benchmark::State& state, bool every_block) {
  // Unlike NotesSave, this never pauses the clock: the new texts are built while the rows are
  // written, and that time counts.
  BenchDb b;
  const std::string note = big_note(b);
  int round = 0;
  for (auto _ : state) {
    ++round;
    const std::string changed = "Mudou na rodada " + std::to_string(round);
    // The write lock is taken before the note is read, so no other writer can change the revisions
    // between this read and the update that adds one to them.
    db::exec(b.conn(), "BEGIN IMMEDIATE");
    // Every statement is done or reset before the commit, as in any sound
    // writer: a read left open would keep the commit from checkpointing.
    db::Statement n(b.conn(),
                    "SELECT title, content_revision, current_version, snippet, updated_at, sync_revision FROM notes "
                    "WHERE id = ?1 AND workspace_id = ?2");
    n.bind(1, note).bind(2, b.space).step();
    // Copied out now because the columns can no longer be read once n is reset below.
    const std::int64_t sync = n.int64(5);
    const std::int64_t revision = n.int64(1);
    const std::string title = n.text(0), snippet = n.text(3);
    db::Statement version(b.conn(),
                          "SELECT materialized_content_json, content_hash FROM note_versions WHERE note_id = ?1 AND "
                          "version_number = ?2");
    // The latest version's number comes from n's current row, so n may be reset only after this
    // bind.
    version.bind(1, note).bind(2, n.int64(2)).step();
    benchmark::DoNotOptimize(version.text(0));
    n.reset();
    version.reset();
    db::Statement rows(b.conn(), "SELECT id, content FROM blocks WHERE note_id = ?1 ORDER BY position_order");
    rows.bind(1, note);
    // Runs while the SELECT on the same table is still being stepped. It sets content and leaves
    // position_order alone, so the order of the scan does not shift under it.
    db::Statement update(b.conn(), "UPDATE blocks SET content = ?1 WHERE note_id = ?2 AND id = ?3");
    std::string payload = R"({"blocks":[)";
    for (int i = 0; rows.step(); ++i) {
      const std::string id = rows.text(0);
      // An empty text means the block is unchanged. That works because neither source of new text
      // can give an empty string. With one block changed, 1,999 blocks take the copying branch and
      // one is written.
      std::string text;
      if (every_block) {
        text = block_text(i, std::to_string(round));
      } else if (i == kBlocks / 2) {
        text = changed;
      }
      if (i != 0) payload += ',';
      payload += R"({"content":)";
      if (text.empty()) {
        payload += stored_content_json(rows.text(1));
      } else {
        // The row gets the text inside the stored envelope, while the payload below gets the bare
        // JSON string, just what stored_content_json would cut out of that row.
        std::string stored = std::string(db::kBlockContentPrefix) + R"({"t":"s","c":)";
        quoted(stored, text);
        stored += '}';
        update.reset();
        update.bind(1, stored).bind(2, note).bind(3, id).run();
        quoted(payload, text);
      }
      payload += R"(,"id":)";
      quoted(payload, id);
      payload += R"(,"properties":{},"type":"paragraph"})";
    }
    payload += "]}";
    // A save replaces the note's links. The texts used here contain none, so the delete has no
    // inserts after it.
    db::Statement(b.conn(), "DELETE FROM note_links WHERE source_note_id = ?1").bind(1, note).run();
    const std::string now = now_text();
    // Title and snippet are written back as they were read; the two revisions and the time are
    // what change.
    db::Statement(b.conn(),
                  "UPDATE notes SET title = ?1, snippet = ?2, content_revision = ?3, sync_revision = ?4, "
                  "updated_at = ?5 WHERE id = ?6 AND workspace_id = ?7")
        .bind(1, title)
        .bind(2, snippet)
        .bind(3, revision + 1)
        .bind(4, sync + 1)
        .bind(5, now)
        .bind(6, note)
        .bind(7, b.space)
        .run();
    // Records the same step as the note row: a note at sync revision 1 gives base 1 and result 2.
    // Being in the same transaction, the two rows are committed together or not at all.
    db::Statement(b.conn(),
                  "INSERT INTO sync_outbox (mutation_id, workspace_id, device_id, user_id, entity_type, entity_id, "
                  "operation, base_sync_revision, resulting_sync_revision, payload_json, status, attempt_count, "
                  "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'NOTE', ?5, 'UPDATE', ?6, ?7, ?8, 'PENDING', "
                  "0, ?9, ?9)")
        .bind(1, new_uuid_v7().to_string())
        .bind(2, b.space)
        .bind(3, b.device)
        .bind(4, b.user)
        .bind(5, note)
        .bind(6, sync)
        .bind(7, sync + 1)
        .bind(8, payload)
        .bind(9, now)
        .run();
    db::exec(b.conn(), "COMMIT");
    std::string answer;
    // The answer is read back from the database after the commit, so these queries are part of the
    // measured time.
    metadata_text(answer, b.conn(), note, b.space);
    benchmark::DoNotOptimize(answer);
  }
}

void BaselineSaveOne(benchmark::State& state) { BaselineSave(state, false); }
void BaselineSaveAll(benchmark::State& state) { BaselineSave(state, true); }

// ---- create -------------------------------------------------------------

void NotesCreate(benchmark::State& state, bool through_command) {
  // The notes of one iteration stay in the database for the next, so the second starts with 10,000
  // notes already there. The notebook is looked up once, outside the timing.
  BenchDb b;
  const std::string notebook = db::choose_default_notebook(b.conn(), b.space);
  for (auto _ : state) {
    for (int i = 0; i < kNotes; ++i) {
      if (through_command) {
        // Here the argument text is built inside the timed loop, for each note. The title can go
        // in unescaped because it is a fixed word and a number.
        benchmark::DoNotOptimize(b.command("db_create_note", R"({"workspaceId":")" + b.space +
                                                                 R"(","payload":{"title":"Nota )" + std::to_string(i) +
                                                                 R"(","notebookId":")" + notebook + R"("}})"));
      } else {
        db::CreateNotePayloadDto p;
        p.title = "Nota " + std::to_string(i);
        p.notebook_id = notebook;
        benchmark::DoNotOptimize(db::create_note(b.conn(), b.space, p));
      }
    }
  }
}

void NotesCreateDirect(benchmark::State& state) { NotesCreate(state, false); }
void CommandCreate(benchmark::State& state) { NotesCreate(state, true); }

// The rows one creation writes (note, block, version, outbox), each note in
// its own transaction, and its answer written from the values in hand;
// 10,000 times.
void BaselineCreate(benchmark::State& state, bool one_transaction) {
  BenchDb b;
  const std::string notebook = db::choose_default_notebook(b.conn(), b.space);
  for (auto _ : state) {
    // The flag moves the transaction from around each note to around the whole loop; the rows
    // written are the same either way.
    if (one_transaction) db::exec(b.conn(), "BEGIN IMMEDIATE");
    // The four statements are prepared once per iteration and reused for all 10,000 notes.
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
    // base_sync_revision is left out of the columns, as a creation has no earlier revision.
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
      if (!one_transaction) db::exec(b.conn(), "BEGIN IMMEDIATE");
      note.reset();
      note.bind(1, id).bind(2, b.space).bind(3, notebook).bind(4, title).bind(5, now).run();
      block.reset();
      block.bind(1, block_id).bind(2, id).bind(3, std::string(db::kBlockContentPrefix) + R"({"t":"s","c":""})").run();
      // The note's single empty paragraph as JSON. The same text serves as the version's content
      // and as the blocks of the outbox payload, so both carry the same block id.
      const std::string snapshot = R"([{"content":"","id":")" + block_id + R"(","properties":{},"type":"paragraph"}])";
      version.reset();
      // The hash column gets a constant of 64 characters: the baseline's time includes no hashing.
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
      if (!one_transaction) db::exec(b.conn(), "COMMIT");
      std::string answer = R"({"id":)";
      quoted(answer, id);
      answer += R"(,"workspaceId":)";
      quoted(answer, b.space);
      answer += R"(,"notebookId":)";
      quoted(answer, notebook);
      answer += R"(,"title":)";
      quoted(answer, title);
      answer += R"(,"isFavorite":false,"isTrashed":false,"trashedAt":null,"contentRevision":1,"currentVersion":1,)"
                R"("snippet":"","createdAt":)";
      quoted(answer, now);
      answer += R"(,"updatedAt":)";
      quoted(answer, now);
      answer += R"(,"tags":[],"visibility":"PRIVATE","canEdit":true,"canChangeVisibility":true})";
      benchmark::DoNotOptimize(answer);
    }
    if (one_transaction) db::exec(b.conn(), "COMMIT");
  }
}

void BaselineCreateEach(benchmark::State& state) { BaselineCreate(state, false); }
// The same rows in one transaction for all: the commits left out, what is
// left is the work of writing the rows.
void BaselineCreateAll(benchmark::State& state) { BaselineCreate(state, true); }

// ---- list ---------------------------------------------------------------

// 10,000 notes; every tenth carries two tags.
void fill_space(BenchDb& b) {
  // Runs before the timed loops of the list benchmarks. All rows go into one transaction, which
  // spares 10,000 commits of setup. The notes get no blocks or versions, since the list baseline
  // reads only notes, tags and notebooks.
  const std::string notebook = db::choose_default_notebook(b.conn(), b.space);
  db::exec(b.conn(), "BEGIN");
  db::exec(b.conn(),
           "INSERT INTO tags (id, workspace_id, name, normalized_name, created_at, sync_revision) VALUES "
           "('tag-a', (SELECT id FROM workspaces LIMIT 1), 'Vilão', 'vilão', '2026-01-01T00:00:00.000Z', 1), "
           "('tag-b', (SELECT id FROM workspaces LIMIT 1), 'Goblins', 'goblins', '2026-01-01T00:00:00.000Z', 1)");
  db::Statement note(b.conn(),
                     "INSERT INTO notes (id, workspace_id, notebook_id, title, snippet, created_at, updated_at, "
                     "visibility) VALUES (?1, ?2, ?3, ?4, 'Trecho', ?5, ?5, 'PRIVATE')");
  db::Statement tag(b.conn(),
                    "INSERT INTO note_tags (note_id, tag_id, created_at) VALUES (?1, ?2, '2026-01-01T00:00:00.000Z')");
  for (int i = 0; i < kNotes; ++i) {
    const std::string id = new_uuid_v4().to_string();
    note.reset();
    // Each note takes its own time, which the list sorts by, newest first. Notes written within
    // the same instant have equal times, and the baseline then orders them by id.
    note.bind(1, id).bind(2, b.space).bind(3, notebook).bind(4, "Nota " + std::to_string(i)).bind(5, now_text()).run();
    // Notes 0, 10, 20 and so on: 1,000 notes with two tags each, so 2,000 rows in note_tags.
    if (i % 10 == 0) {
      for (const char* t : {"tag-a", "tag-b"}) {
        tag.reset();
        tag.bind(1, id).bind(2, t).run();
      }
    }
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

void CommandList(benchmark::State& state) {
  BenchDb b;
  fill_space(b);
  // Asks for notes outside the trash. The fixture has none in it, so the filter drops nothing and
  // the answer lists all 10,000.
  const std::string args = R"({"workspaceId":")" + b.space + R"(","notebookId":null,"isFavorite":null,"isTrashed":false})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string answer = b.command("db_list_notes", args);
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  // The size of the last answer, reported beside the time. Nothing writes between rounds, so it
  // shows how much text each round had to produce.
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// The same rows in one statement (the notes in list order with their tag
// names and their notebook's owner), and the answer written from them.
void BaselineList(benchmark::State& state) {
  BenchDb b;
  fill_space(b);
  for (auto _ : state) {
    // The first twelve columns must stay in the order note_head_text reads them; visibility, owner
    // and tag names follow as 12, 13 and 14. The names are joined by character 31, a control
    // character that ordinary tag names do not contain, where a comma could be part of a name.
    db::Statement notes(b.conn(),
                        "SELECT n.id, n.workspace_id, n.notebook_id, n.title, n.is_favorite, n.is_trashed, "
                        "n.trashed_at, n.content_revision, n.current_version, n.snippet, n.created_at, n.updated_at, "
                        "n.visibility, nb.owner_id, (SELECT group_concat(t.name, char(31)) FROM note_tags nt JOIN "
                        "tags t ON t.id = nt.tag_id WHERE nt.note_id = n.id) FROM notes n LEFT JOIN notebooks nb ON "
                        "nb.id = n.notebook_id WHERE n.workspace_id = ?1 AND n.is_trashed = 0 "
                        "ORDER BY n.updated_at DESC, n.created_at DESC, n.id ASC");
    notes.bind(1, b.space);
    std::string out = "[";
    for (bool first = true; notes.step(); first = false) {
      if (!first) out += ',';
      note_head_text(out, notes);
      out += R"(,"tags":[)";
      // group_concat over no rows gives NULL, so a note without tags gets an empty array.
      if (!notes.is_null(14)) {
        const std::string names = notes.text(14);
        std::size_t from = 0;
        for (;;) {
          // Splits at the separator. For "Vilão" and "Goblins" joined, it is found at byte 6, as
          // "ã" takes two bytes, and the next search starts at 7. That one finds nothing, so the
          // length at - from is larger than what is left and substr cuts it to the rest of the
          // string; the loop ends after that last name is written.
          const std::size_t at = names.find('\x1f', from);
          quoted(out, std::string_view(names).substr(from, at - from));
          if (at == std::string::npos) break;
          out += ',';
          from = at + 1;
        }
      }
      out += R"(],"visibility":)";
      quoted(out, notes.text(12));
      // The owner is NULL when the notebook has none or when the LEFT JOIN finds no notebook; the
      // visibility cannot be changed then.
      out += notes.is_null(13) ? R"(,"canEdit":true,"canChangeVisibility":false})"
                               : R"(,"canEdit":true,"canChangeVisibility":true})";
    }
    out += ']';
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

// The part after the slash pairs each benchmark with its baseline, so it has to match exactly.
// Without a fixed count, the library chooses how many rounds to run; opening a note leaves the
// database as it was.
BENCHMARK(NotesOpen)->Name("Notes/open_2000_blocks")->Unit(benchmark::kMillisecond);
BENCHMARK(CommandOpen)->Name("Command/open_2000_blocks")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineOpen)->Name("Baseline/open_2000_blocks")->Unit(benchmark::kMillisecond);
BENCHMARK(NotesSaveOne)->Name("Notes/save_one_block_changed")->Unit(benchmark::kMillisecond);
BENCHMARK(CommandSaveOne)->Name("Command/save_one_block_changed")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineSaveOne)->Name("Baseline/save_one_block_changed")->Unit(benchmark::kMillisecond);
BENCHMARK(NotesSaveAll)->Name("Notes/save_every_block_changed")->Unit(benchmark::kMillisecond);
BENCHMARK(CommandSaveAll)->Name("Command/save_every_block_changed")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineSaveAll)->Name("Baseline/save_every_block_changed")->Unit(benchmark::kMillisecond);
// Fixed at two, as each iteration adds 10,000 notes to the same database. A count chosen by the
// library could differ between the benchmarks and have them write into tables of different sizes.
BENCHMARK(NotesCreateDirect)->Name("Notes/create_10000_notes")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(CommandCreate)->Name("Command/create_10000_notes")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BaselineCreateEach)->Name("Baseline/create_10000_notes")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BaselineCreateAll)
    ->Name("Baseline/create_10000_notes_one_transaction")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(NotesList)->Name("Notes/list_10000_notes")->Unit(benchmark::kMillisecond);
BENCHMARK(CommandList)->Name("Command/list_10000_notes")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineList)->Name("Baseline/list_10000_notes")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
