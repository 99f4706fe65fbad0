// Pushing notes of 5 blocks, 2 properties and a tag from one store and
// pulling them into a second through norvo-server on loopback, against the
// plainest way of moving the same bytes and writing the same rows: the push
// bodies and pull replies the engine exchanged, sent through one libcurl
// handle to the server's echo path; the server's entity and mutation rows
// written into a bare file with the server's settings and read back in
// sequence order; the first store's records acknowledged and merge bases
// written; and the notes with their blocks, properties, tag link, first
// version and merge base, under random ids, inserted into a second store by
// bare prepared statements. 10,000 notes, or NORVO_SYNC_BENCH_NOTES.
// Each figure is a pair, Sync/PushPull and Baseline/PushPull; their ratio
// is what to compare across machines.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/account_client.h"
#include "bench_db.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/time.h"
#include "fakes/norvo_server.h"
#include "notes/block_model.h"
#include "notebooks/tags.h"
#include "notes/note_links.h"
#include "notes/notes.h"
#include "platform/credential_vault.h"
#include "platform/fake/fake_platform.h"
#include "store/bootstrap.h"
#include "store/mod.h"
#include "store/rows.h"
#include "store/workspaces.h"
#include "sync/transport/push_cycle.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/spaces_transfer.h"
#include "sync/sync_engine.h"
#include "sync/spaces/sync_links.h"
#include "sync/transport/sync_pull.h"

namespace {

using namespace norvo;
namespace fs = std::filesystem;

// Times one full exchange between two linked stores, then replays its traffic and rows by plain
// means. The first call of world() starts the server, links both computers to one space and fills
// the first with notes, outside the timed loops. Sync_PushPull pushes and pulls until nothing is
// left, while RecordingTransport keeps the bodies in the shared Recording. Baseline_PushPull takes
// those bodies and the rows the sync left in the first store, so it has to run second in the same
// process.
constexpr int kBlocks = 5;
// The engine pushes, and the pull applies, in pages of this many.
constexpr std::size_t kDuePage = 200;

// An unset, non-numeric, zero or negative setting falls back to 10000, since atoi gives 0 for text
// that is not a number. The static keeps the first answer, so the count cannot change within a
// run.
int note_count() {
  static const int n = [] {
    const char* given = getenv("NORVO_SYNC_BENCH_NOTES");
    const int v = given ? atoi(given) : 0;
    return v > 0 ? v : 10000;
  }();
  return n;
}

// World puts this text straight between JSON quotes without escaping it, so it must not contain a
// quote, a backslash or a control character.
std::string paragraph_text(int note, int block) {
  return "Parágrafo " + std::to_string(block) + " da nota " + std::to_string(note) +
         ": a companhia desce à cripta e encontra o altar partido.";
}

// The bodies the engine's pushes carried and its pulls received.
struct Recording {
  // Taken for each append in send and for each change of `on`. The baseline reads the bodies
  // without it, which relies on recording having ended.
  std::mutex mu;
  bool on = false;
  std::vector<std::string> bodies;
};

// Passes requests to the real transport and, while recording is on, keeps a copy of the JSON of
// push requests and pull replies. send is const, yet it can append because the Recording is
// reached through a shared pointer.
class RecordingTransport final : public account::ServerTransport {
 public:
  RecordingTransport(http::TransportSettings s, std::shared_ptr<Recording> r) : real_(std::move(s)), rec_(std::move(r)) {}
  account::TransportOutcome send(std::string_view method, const std::string& address,
                                 const std::optional<json::Value>& body,
                                 const std::optional<std::string>& token) const override {
    // The request runs before the mutex is taken, so a slow reply does not hold up the other
    // computer's recording.
    auto out = real_.send(method, address, body, token);
    std::lock_guard lock(rec_->mu);
    // A push is kept even when no reply came, while a pull is kept only with its reply, as the
    // reply is what carries the data.
    if (rec_->on && body && address.ends_with("/sync/push")) rec_->bodies.push_back(json::write(*body));
    if (rec_->on && out.reply && address.ends_with("/sync/pull")) rec_->bodies.push_back(json::write(out.reply->body));
    return out;
  }

 private:
  account::HttpServerTransport real_;
  std::shared_ptr<Recording> rec_;
};

// One machine of the pair: its own temporary directory, migrated database, key store, account
// client and sync engine. Both machines share the server and the Recording.
struct Computer {
  Computer(const test::NorvoServer& server, std::shared_ptr<Recording> rec) {
    std::string tmpl = (fs::temp_directory_path() / "norvo-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of tmpl and not a
    // temporary string.
    dir = mkdtemp(tmpl.data());
    db::install_notebook_hooks();
    db::Connection conn = db::open_database(dir / "norvo.db");
    db::run_migrations(conn.get(), dir / "backups");
    db::bootstrap_local(conn.get());
    // The connection moves into DbState here, so conn must not be used below; later access goes
    // through with_conn.
    state = std::make_unique<db::DbState>(dir / "norvo.db", dir / "backups", std::move(conn));
    client = std::make_shared<account::AccountClient>(
        server.base(), "Norvo no banco", std::make_unique<RecordingTransport>(server.transport(), rec),
        platform::CredentialVault("Norvo/conta", keyring));
    engine = std::make_shared<SyncEngine>(client,
                                          std::make_shared<platform::CredentialVault>("Norvo/conta/chave", keyring));
  }
  ~Computer() {
    // Drops the database state before its directory is deleted. The error_code form of remove_all
    // reports a failed deletion without throwing out of the destructor.
    state.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  platform::FakeSecretStore keyring;
  std::unique_ptr<db::DbState> state;
  std::shared_ptr<account::AccountClient> client;
  std::shared_ptr<SyncEngine> engine;
};

// Member order matters: the server and the Recording must exist before the computers built from
// them, and reverse destruction takes both computers down before the server.
struct World {
  test::NorvoServer server;
  std::shared_ptr<Recording> rec = std::make_shared<Recording>();
  Computer a{server, rec}, b{server, rec};
  std::string space;

  World() {
    json::Value reg = json::parse(R"({"username":"ana","email":"ana@example.com","phone":"(11) 98765-4321",)"
                                  R"("password":"segredo123","displayName":"Ana","deviceName":"A"})");
    a.client->accept_session_reply(a.client->post_public("/auth/register", reg));
    const auto dto = sync::sync_begin_setup(*a.engine);
    std::vector<std::string> answers;
    // Positions in ask count from 1, and the key is read as groups of four characters with one
    // separator between them. Position 3 gives offset (3 - 1) * 5 = 10 and takes characters 10 to
    // 13.
    for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
    sync::sync_finish_setup(*a.engine, *a.state, answers);
    space = a.state->with_conn([](sqlite3* c) { return db::create_workspace(c, "Campanha").id; });
    sync::sync_link_workspace(*a.engine, *a.state, space, {});
    json::Value login = json::parse(R"({"login":"ana","password":"segredo123","deviceName":"B"})");
    b.client->accept_session_reply(b.client->post_public("/auth/login", login));
    sync::sync_restore_with_recovery(*b.engine, *b.state, dto.recovery_key);
    // The second computer joins while the space has none of the benchmark's notes yet, which
    // leaves them all for the timed pulls.
    sync::sync_bring_workspace(*b.engine, *b.state, space, {});
    a.state->with_conn([&](sqlite3* c) {
      db::CreateTagPayloadDto tag_payload;
      tag_payload.name = "Mesa";
      const std::string tag = db::create_space_tag(c, space, tag_payload).id;
      // One transaction spans all the notes, so the setup does not pay for a commit per row.
      db::Transaction tx(c);
      db::Statement property(c, "INSERT INTO note_properties (id, note_id, key, value_type, value, position_order, "
                                "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '2026-02-01T10:00:00.000Z', "
                                "'2026-02-01T10:00:00.000Z')");
      db::Statement tag_link(c, "INSERT INTO note_tags (note_id, tag_id, created_at) VALUES (?1, ?2, "
                                "'2026-02-01T10:00:00.000Z')");
      for (int n = 0; n < note_count(); ++n) {
        std::string blocks = "[";
        for (int k = 0; k < kBlocks; ++k) {
          // The comma goes before every block but the first. Ids carry both numbers, as in
          // blk_12_3 for block 3 of note 12, so they stay distinct across notes.
          blocks += std::string(k ? "," : "") + R"({"id":"blk_)" + std::to_string(n) + "_" + std::to_string(k) +
                    R"(","type":"paragraph","content":[{"type":"text","text":")" + paragraph_text(n, k) + R"("}]})";
        }
        db::CreateNotePayloadDto p;
        p.title = "Nota " + std::to_string(n);
        p.blocks = db::read_block_list_text(blocks + "]");
        const std::string note = db::create_note_in_default_notebook(c, space, p).id;
        property.bind(1, new_uuid_v4().to_string()).bind(2, note).bind(3, "classe").bind(4, "text").bind(5, "maga")
            .bind(6, 0).run();
        // SQLite refuses new bindings on a statement that was stepped and not reset, so each run
        // is followed by a reset before the next bind.
        property.reset();
        property.bind(1, new_uuid_v4().to_string()).bind(2, note).bind(3, "nível").bind(4, "number").bind(5, "3")
            .bind(6, 1).run();
        property.reset();
        tag_link.bind(1, note).bind(2, tag).run();
        tag_link.reset();
      }
      tx.commit();
    });
  }
};

// Built on the first call and kept until the program exits. Both benchmarks call it before their
// loops, so the setup is not part of either figure.
World& world() {
  static World w;
  return w;
}

// Pushes from the first computer until a cycle reports nothing sent, then pulls into the second
// until a pull applies nothing. The last, empty round of each is part of its time.
void Sync_PushPull(benchmark::State& state) {
  World& w = world();
  {
    // Recording starts only now, which keeps the setup traffic of World out of the bodies. The
    // inner block frees the mutex before the cycles start; send takes the same mutex and would
    // otherwise wait forever.
    std::lock_guard lock(w.rec->mu);
    w.rec->on = true;
  }
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    for (;;) {
      const std::uint64_t n = sync::run_push_cycle(*w.a.engine, *w.a.state, w.space);
      if (n == 0) break;
      sent += n;
    }
    const auto pushed = std::chrono::steady_clock::now();
    // Relies on the link that sync_bring_workspace made in World, as the result is dereferenced
    // directly. The clock for pull_ms already runs, so this lookup counts towards it.
    const auto link = *w.b.state->with_conn([&](sqlite3* c) { return sync::load_sync_link(c, w.space); });
    std::uint64_t applied = 0;
    for (;;) {
      const auto r = sync::pull_space(*w.b.engine, *w.b.state, link);
      if (r.applied == 0) break;
      applied += r.applied;
    }
    // duration_cast cuts off fractions: 1999.7 ms is reported as 1999.
    const auto ms = [](auto d) {
      return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    // The world is made once a run, so a repetition after the first would
    // time a push with nothing left in it: each round is a run of its own.
    if (sent == 0 || applied == 0) {
      state.SkipWithError("nothing was left to push or pull: run the program once per round");
      break;
    }
    state.counters["push_ms"] = ms(pushed - started);
    state.counters["pull_ms"] = ms(std::chrono::steady_clock::now() - pushed);
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["applied"] = static_cast<double>(applied);
  }
  std::lock_guard lock(w.rec->mu);
  // Reached after the error break too, so recording is off whenever the baseline goes through the
  // bodies.
  w.rec->on = false;
}
// A single iteration, because the notes can be pushed only once. Google Benchmark runs benchmarks
// in the order they are registered, so this one must stay above the baseline that needs its
// recording.
BENCHMARK(Sync_PushPull)->Iterations(1)->Unit(benchmark::kMillisecond);

// libcurl's write callback. It may be called several times for one reply, so it appends, and it
// returns the full byte count because a smaller number makes libcurl abort the transfer.
std::size_t keep(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// What the baseline writes, read before its clock starts.
struct PushedMutation {
  // Filled by position in baseline_input, so the order of these strings, with revision last, must
  // match the initializer there.
  std::string kind, entity, mutation, sealed;
  std::int64_t revision = 0;
};
// One note as the first store holds it after the sync: canonical is the content JSON of its
// version and base the state JSON of its merge base. The first four members are filled by position
// from the columns of the notes query.
struct NoteRows {
  std::string id, title, canonical, base;
  std::vector<std::array<std::string, 4>> blocks;  // id, type, content, properties_json
  std::vector<std::array<std::string, 3>> properties;  // key, value_type, value
};
// Everything the baseline needs besides the raw bodies, gathered in advance so that parsing and
// querying stay out of its time.
struct BaselineInput {
  std::string device;
  std::vector<std::vector<PushedMutation>> pushes;  // one a request
  std::vector<std::string> outbox;                  // the acknowledged records
  std::vector<NoteRows> notes;
};

// Takes the mutations from the recorded push bodies, in the order they were sent, and the outbox
// ids and note rows from the first computer's database. It finds rows only once the sync has
// acknowledged records and written merge bases.
BaselineInput baseline_input(World& w) {
  BaselineInput in;
  for (const auto& body : w.rec->bodies) {
    const json::Value v = json::parse(body);
    const json::Value* list = json::member(v, "mutations");
    if (!json::member(v, "deviceId") || !list) continue;  // a pull's reply
    in.device = v["deviceId"].get<std::string>();
    std::vector<PushedMutation> push;
    for (const json::Value& m : *list)
      push.push_back({m["entityType"].get<std::string>(), m["entityId"].get<std::string>(),
                      m["mutationId"].get<std::string>(), m["sealed"].get<std::string>(),
                      m["resultingRevision"].get<std::int64_t>()});
    in.pushes.push_back(std::move(push));
  }
  w.a.state->with_conn([&](sqlite3* c) {
    db::Statement outbox(c, "SELECT mutation_id FROM sync_outbox WHERE status = 'ACKNOWLEDGED' ORDER BY local_sequence");
    in.outbox = db::collect_text_rows(outbox);
    // Inner joins: a note without a version or a merge base is left out, and a note with two
    // versions would appear twice.
    db::Statement notes(c, "SELECT n.id, n.title, v.materialized_content_json, b.state_json FROM notes n "
                           "JOIN note_versions v ON v.note_id = n.id JOIN sync_base b ON b.entity_id = n.id "
                           "ORDER BY n.created_at, n.id");
    // Sorted by position because the baseline writes each block's index in this list as its
    // position_order.
    db::Statement blocks(c, "SELECT id, type, content, properties_json FROM blocks WHERE note_id = ?1 "
                            "ORDER BY position_order");
    db::Statement props(c, "SELECT key, value_type, value FROM note_properties WHERE note_id = ?1 "
                           "ORDER BY position_order");
    while (notes.step()) {
      NoteRows n{notes.text(0), notes.text(1), notes.text(2), notes.text(3), {}, {}};
      blocks.reset();
      blocks.bind(1, n.id);
      while (blocks.step()) n.blocks.push_back({blocks.text(0), blocks.text(1), blocks.text(2), blocks.text(3)});
      props.reset();
      props.bind(1, n.id);
      while (props.step()) n.properties.push_back({props.text(0), props.text(1), props.text(2)});
      in.notes.push_back(std::move(n));
    }
  });
  return in;
}

// The server's rows in a bare file with the server's settings.
class ServerRows {
 public:
  // Each object makes a new directory and file, so the inserts never meet rows of an earlier
  // iteration. With WAL and synchronous = FULL, SQLite syncs the log at each commit, which makes
  // the number of transactions matter for the time.
  ServerRows() {
    std::string tmpl = (fs::temp_directory_path() / "norvo-bench-server-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    sqlite3_open((dir_ / "server.db").c_str(), &db_);
    sqlite3_exec(db_,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                 "CREATE TABLE spaces (id TEXT PRIMARY KEY, head INTEGER NOT NULL);"
                 "CREATE TABLE entities (space_id TEXT NOT NULL, kind TEXT NOT NULL, entity_id TEXT NOT NULL, "
                 "revision INTEGER NOT NULL, deleted INTEGER NOT NULL, sealed TEXT NOT NULL, sequence INTEGER NOT NULL, "
                 "author_account_id TEXT NOT NULL, author_role TEXT NOT NULL, mutation_id TEXT, device_id TEXT, "
                 "PRIMARY KEY (space_id, kind, entity_id));"
                 "CREATE INDEX entities_sequence ON entities(space_id, sequence);"
                 "CREATE TABLE mutations (space_id TEXT NOT NULL, mutation_id TEXT NOT NULL, "
                 "PRIMARY KEY (space_id, mutation_id));",
                 nullptr, nullptr, nullptr);
  }
  ~ServerRows() {
    // sqlite3_close refuses while prepared statements are still open, so statements on conn() must
    // be gone before this object is.
    sqlite3_close(db_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  sqlite3* conn() { return db_; }

 private:
  fs::path dir_;
  sqlite3* db_ = nullptr;
};

// Does the exchange's work in four timed steps: the bodies through the echo path, the server's
// rows, the first store's acknowledgements and merge bases, and the notes into a second store.
// Without a Sync_PushPull before it in the process there are no bodies to send.
void Baseline_PushPull(benchmark::State& state) {
  World& w = world();
  // Cuts the last three characters off the server's base address and puts the echo path in their
  // place.
  const std::string echo = w.server.base().substr(0, w.server.base().size() - 3) + "/_test/echo";
  const BaselineInput in = baseline_input(w);
  for (auto _ : state) {
    // Creating the two empty databases is not part of the compared work, so the clock stands still
    // meanwhile.
    state.PauseTiming();
    bench::BenchDb second;
    ServerRows server_rows;
    state.ResumeTiming();
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, echo.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, w.server.ca_file().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    std::size_t echoed = 0;
    for (const auto& body : w.rec->bodies) {
      // keep appends, so without this clear each reply would be counted again with the next:
      // replies of 10 and 20 bytes would add up to 10 + 30 = 40 instead of 30.
      reply.clear();
      // libcurl does not copy these bytes; they stay valid because the Recording owns them
      // throughout the request. The explicit size below spares it from looking for a terminating
      // zero.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      if (curl_easy_perform(curl) == CURLE_OK) echoed += reply.size();
    }
    // libcurl keeps only a pointer to the header list, so it is freed after the last request.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // The server: each push in one transaction, then every entity read
    // back in sequence order as the pulls read them.
    {
      // This block also ends the life of the statements below before server_rows closes its
      // connection.
      sqlite3* s = server_rows.conn();
      db::Statement space(s, "INSERT INTO spaces (id, head) VALUES (?1, 0)");
      space.bind(1, w.space).run();
      db::Statement seen(s, "SELECT 1 FROM mutations WHERE space_id = ?1 AND mutation_id = ?2");
      // Hands out the sequence numbers: head starts at 0, so the first mutation gets 1 and the
      // third gets 3. The space row must already exist, or the update returns no row.
      db::Statement head(s, "UPDATE spaces SET head = head + 1 WHERE id = ?1 RETURNING head");
      // A plain insert, so the pushes must name each kind and entity pair once; a second one would
      // hit the primary key.
      db::Statement write(s, "INSERT INTO entities (space_id, kind, entity_id, revision, deleted, sealed, sequence, "
                             "author_account_id, author_role, mutation_id, device_id) VALUES (?1, ?2, ?3, ?4, 0, ?5, "
                             "?6, 'conta', 'ADMIN', ?7, ?8)");
      db::Statement remember(s, "INSERT INTO mutations (space_id, mutation_id) VALUES (?1, ?2)");
      for (const auto& push : in.pushes) {
        db::exec(s, "BEGIN IMMEDIATE");
        for (const auto& m : push) {
          seen.reset();
          seen.bind(1, w.space).bind(2, m.mutation);
          // The answer is not read; the step is there so that the lookup's cost is paid for each
          // mutation.
          seen.step();
          head.reset();
          head.bind(1, w.space);
          head.step();
          const std::int64_t sequence = head.int64(0);
          // The number is read first because a reset discards the row. The reset itself ends the
          // writing statement, which would otherwise still be in progress and make COMMIT fail.
          head.reset();
          write.reset();
          write.bind(1, w.space).bind(2, m.kind).bind(3, m.entity).bind(4, m.revision).bind(5, m.sealed)
              .bind(6, sequence).bind(7, m.mutation).bind(8, in.device).run();
          remember.reset();
          remember.bind(1, w.space).bind(2, m.mutation).run();
        }
        db::exec(s, "COMMIT");
      }
      db::Statement read(s, "SELECT kind, entity_id, deleted, sealed, revision, sequence FROM entities "
                            "WHERE space_id = ?1 ORDER BY sequence");
      read.bind(1, w.space);
      std::size_t bytes = 0;
      while (read.step()) bytes += read.text(3).size();
      // Keeps the compiler from dropping the sum as an unused result.
      benchmark::DoNotOptimize(bytes);
    }

    // The first store: its records acknowledged and each note's merge base.
    const std::string now = now_text();
    w.a.state->with_conn([&](sqlite3* a) {
      db::Statement ack(a, "UPDATE sync_outbox SET status = 'ACKNOWLEDGED', acknowledged_at = ?1, server_cursor = "
                           "'1', lease_expires_at = NULL, updated_at = ?1 WHERE mutation_id = ?2");
      // The sync already left a merge base for these notes, so the insert normally ends in its
      // update branch.
      db::Statement base(a, "INSERT INTO sync_base (workspace_id, entity_type, entity_id, revision, state_json, "
                            "updated_at) VALUES (?1, 'NOTE', ?2, 1, ?3, ?4) ON CONFLICT (workspace_id, entity_type, "
                            "entity_id) DO UPDATE SET revision = excluded.revision, state_json = excluded.state_json, "
                            "updated_at = excluded.updated_at");
      // One index walks two lists that may differ in length. With 450 records and 401 notes, the
      // transactions cover 0 to 199, 200 to 399 and 400 to 449, and from 401 on only records are
      // written.
      for (std::size_t i = 0; i < std::max(in.outbox.size(), in.notes.size()); ++i) {
        if (i % kDuePage == 0) db::exec(a, "BEGIN");
        if (i < in.outbox.size()) {
          ack.reset();
          ack.bind(1, now).bind(2, in.outbox[i]).run();
        }
        if (i < in.notes.size()) {
          base.reset();
          base.bind(1, w.space).bind(2, in.notes[i].id).bind(3, in.notes[i].base).bind(4, now).run();
        }
        if (i % kDuePage == kDuePage - 1) db::exec(a, "COMMIT");
      }
      // Autocommit is 0 only while a transaction is open. A count that is a multiple of kDuePage,
      // or zero, leaves none, and a further COMMIT would be an error.
      if (sqlite3_get_autocommit(a) == 0) db::exec(a, "COMMIT");
    });

    // The second store: the notes under new random ids, with every row the
    // apply leaves for them.
    sqlite3* c = second.conn();
    const std::string tag = new_uuid_v4().to_string();
    db::Statement(c, "INSERT INTO tags (id, workspace_id, name, normalized_name, created_at) VALUES (?1, ?2, 'Mesa', "
                     "'mesa', ?3)")
        .bind(1, tag).bind(2, second.space).bind(3, now).run();
    db::Statement note(c, "INSERT INTO notes (id, workspace_id, notebook_id, title, is_favorite, is_trashed, "
                          "trashed_at, content_revision, current_version, snippet, created_at, updated_at, "
                          "sync_revision, visibility) VALUES (?1, ?2, NULL, ?3, 0, 0, NULL, 1, 1, ?4, "
                          "'2026-02-01T10:00:00.000Z', '2026-02-01T10:00:00.000Z', 1, 'EDITABLE')");
    db::Statement block(c, "INSERT INTO blocks (id, note_id, type, content, properties_json, position_order) VALUES "
                           "(?1, ?2, ?3, ?4, ?5, ?6)");
    db::Statement property(c, "INSERT INTO note_properties (id, note_id, key, value_type, value, position_order, "
                              "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
    db::Statement tag_link(c, "INSERT INTO note_tags (note_id, tag_id, created_at) VALUES (?1, ?2, ?3)");
    db::Statement version(c, "INSERT INTO note_versions (id, note_id, version_number, title_snapshot, content_hash, "
                             "materialized_content_json, author_id, author_type, author_name, agent_identifier, "
                             "change_summary, created_at) VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, 'USER', "
                             "'Usuário Local', NULL, 'Recebida de outro computador', ?7)");
    db::Statement base(c, "INSERT INTO sync_base (workspace_id, entity_type, entity_id, revision, state_json, "
                          "updated_at) VALUES (?1, 'NOTE', ?2, 1, ?3, ?4)");
    for (std::size_t n = 0; n < in.notes.size(); ++n) {
      const NoteRows& r = in.notes[n];
      if (n % kDuePage == 0) db::exec(c, "BEGIN");
      const std::string id = new_uuid_v4().to_string();
      note.reset();
      note.bind(1, id).bind(2, second.space).bind(3, r.title).bind(4, "").run();
      for (std::size_t k = 0; k < r.blocks.size(); ++k) {
        block.reset();
        // The block keeps its id from the first store, which cannot clash in a fresh database; k
        // gives positions from 0.
        block.bind(1, r.blocks[k][0]).bind(2, id).bind(3, r.blocks[k][1]).bind(4, r.blocks[k][2])
            .bind(5, r.blocks[k][3]).bind(6, static_cast<std::int64_t>(k)).run();
      }
      for (std::size_t k = 0; k < r.properties.size(); ++k) {
        property.reset();
        property.bind(1, new_uuid_v4().to_string()).bind(2, id).bind(3, r.properties[k][0])
            .bind(4, r.properties[k][1]).bind(5, r.properties[k][2]).bind(6, static_cast<std::int64_t>(k))
            .bind(7, now).run();
      }
      tag_link.reset();
      tag_link.bind(1, id).bind(2, tag).bind(3, now).run();
      version.reset();
      // The content hash is computed inside the timed part, once for each note.
      version.bind(1, new_uuid_v4().to_string()).bind(2, id).bind(3, r.title).bind(4, db::sha256_hex(r.canonical))
          .bind(5, r.canonical).bind(6, second.user).bind(7, now).run();
      base.reset();
      base.bind(1, second.space).bind(2, id).bind(3, r.base).bind(4, now).run();
      if (n % kDuePage == kDuePage - 1) db::exec(c, "COMMIT");
    }
    if (sqlite3_get_autocommit(c) == 0) db::exec(c, "COMMIT");
    state.counters["echoed_bytes"] = static_cast<double>(echoed);
    state.counters["notes"] = static_cast<double>(in.notes.size());
  }
}
BENCHMARK(Baseline_PushPull)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
