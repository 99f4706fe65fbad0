// Pushing 10,000 notes of 5 blocks from one store and pulling them into a
// second through norvo-server on loopback, against the plainest way of
// moving the same bytes and writing the same rows: the push bodies and
// pull replies the engine exchanged, sent through one libcurl handle to
// the server's echo path, and the notes and their blocks inserted into a
// second store, with the outbox acknowledged, by bare prepared statements.
// Each figure is a pair, Sync/PushPull and Baseline/PushPull; their ratio
// is what to compare across machines.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/account_client.h"
#include "bench_db.h"
#include "core/json.h"
#include "fakes/norvo_server.h"
#include "notes/block_model.h"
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

constexpr int kNotes = 10000;
constexpr int kBlocks = 5;

std::string paragraph_text(int note, int block) {
  return "Parágrafo " + std::to_string(block) + " da nota " + std::to_string(note) +
         ": a companhia desce à cripta e encontra o altar partido.";
}

// The bodies the engine's pushes carried and its pulls received.
struct Recording {
  std::mutex mu;
  bool on = false;
  std::vector<std::string> bodies;
};

class RecordingTransport final : public account::ServerTransport {
 public:
  RecordingTransport(http::TransportSettings s, std::shared_ptr<Recording> r) : real_(std::move(s)), rec_(std::move(r)) {}
  account::TransportOutcome send(std::string_view method, const std::string& address,
                                 const std::optional<json::Value>& body,
                                 const std::optional<std::string>& token) const override {
    auto out = real_.send(method, address, body, token);
    std::lock_guard lock(rec_->mu);
    if (rec_->on && body && address.ends_with("/sync/push")) rec_->bodies.push_back(json::write(*body));
    if (rec_->on && out.reply && address.ends_with("/sync/pull")) rec_->bodies.push_back(json::write(out.reply->body));
    return out;
  }

 private:
  account::HttpServerTransport real_;
  std::shared_ptr<Recording> rec_;
};

struct Computer {
  Computer(const test::NorvoServer& server, std::shared_ptr<Recording> rec) {
    std::string tmpl = (fs::temp_directory_path() / "norvo-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    db::install_notebook_hooks();
    db::Connection conn = db::open_database(dir / "norvo.db");
    db::run_migrations(conn.get(), dir / "backups");
    db::bootstrap_local(conn.get());
    state = std::make_unique<db::DbState>(dir / "norvo.db", dir / "backups", std::move(conn));
    client = std::make_shared<account::AccountClient>(
        server.base(), "Norvo no banco", std::make_unique<RecordingTransport>(server.transport(), rec),
        platform::CredentialVault("Norvo/conta", keyring));
    engine = std::make_shared<SyncEngine>();
    engine->account = client;
    engine->key_vault = std::make_shared<platform::CredentialVault>("Norvo/conta/chave", keyring);
  }
  ~Computer() {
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
    for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
    sync::sync_finish_setup(*a.engine, *a.state, answers);
    space = a.state->with_conn([](sqlite3* c) { return db::create_workspace(c, "Campanha").id; });
    sync::sync_link_workspace(*a.engine, *a.state, space, {});
    json::Value login = json::parse(R"({"login":"ana","password":"segredo123","deviceName":"B"})");
    b.client->accept_session_reply(b.client->post_public("/auth/login", login));
    sync::sync_restore_with_recovery(*b.engine, *b.state, dto.recovery_key);
    sync::sync_bring_workspace(*b.engine, *b.state, space, {});
    a.state->with_conn([&](sqlite3* c) {
      for (int n = 0; n < kNotes; ++n) {
        std::string blocks = "[";
        for (int k = 0; k < kBlocks; ++k) {
          blocks += std::string(k ? "," : "") + R"({"id":"blk_)" + std::to_string(n) + "_" + std::to_string(k) +
                    R"(","type":"paragraph","content":[{"type":"text","text":")" + paragraph_text(n, k) + R"("}]})";
        }
        db::CreateNotePayloadDto p;
        p.title = "Nota " + std::to_string(n);
        p.blocks = db::read_block_list_text(blocks + "]");
        db::create_note_in_default_notebook(c, space, p);
      }
    });
  }
};

World& world() {
  static World w;
  return w;
}

void Sync_PushPull(benchmark::State& state) {
  World& w = world();
  {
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
    const auto link = *w.b.state->with_conn([&](sqlite3* c) { return sync::load_sync_link(c, w.space); });
    std::uint64_t applied = 0;
    for (;;) {
      const auto r = sync::pull_space(*w.b.engine, *w.b.state, link);
      if (r.applied == 0) break;
      applied += r.applied;
    }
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
  w.rec->on = false;
}
BENCHMARK(Sync_PushPull)->Iterations(1)->Unit(benchmark::kMillisecond);

std::size_t keep(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void Baseline_PushPull(benchmark::State& state) {
  World& w = world();
  const std::string echo = w.server.base().substr(0, w.server.base().size() - 3) + "/_test/echo";
  for (auto _ : state) {
    bench::BenchDb second;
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
      reply.clear();
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      if (curl_easy_perform(curl) == CURLE_OK) echoed += reply.size();
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    sqlite3* c = second.conn();
    db::Statement note(c, "INSERT INTO notes (id, workspace_id, title, snippet, created_at, updated_at, visibility, "
                          "sync_revision) VALUES (?1, ?2, ?3, '', '2026-02-01T10:00:00.000Z', "
                          "'2026-02-01T10:00:00.000Z', 'EDITABLE', 1)");
    db::Statement block(c, "INSERT INTO blocks (id, note_id, type, content, properties_json, position_order) VALUES "
                           "(?1, ?2, 'paragraph', ?3, '{}', ?4)");
    for (int n = 0; n < kNotes; ++n) {
      if (n % 200 == 0) db::exec(c, "BEGIN");
      const std::string id = "bench-" + std::to_string(n);
      note.bind(1, id).bind(2, second.space).bind(3, "Nota " + std::to_string(n)).run();
      note.reset();
      for (int k = 0; k < kBlocks; ++k) {
        block.bind(1, "blk_b" + std::to_string(n) + "_" + std::to_string(k))
            .bind(2, id)
            .bind(3, R"([{"type":"text","text":")" + paragraph_text(n, k) + R"("}])")
            .bind(4, k)
            .run();
        block.reset();
      }
      if (n % 200 == 199) db::exec(c, "COMMIT");
    }
    w.a.state->with_conn([](sqlite3* a) {
      db::exec(a, "UPDATE sync_outbox SET status = 'ACKNOWLEDGED', acknowledged_at = '2026-02-01T10:00:00.000Z' "
                  "WHERE status = 'ACKNOWLEDGED'");
    });
    state.counters["echoed_bytes"] = static_cast<double>(echoed);
  }
}
BENCHMARK(Baseline_PushPull)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
