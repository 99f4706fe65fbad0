// Feeds made-up server answers to the client's readers of them: the sync
// pull's pages, the space list, the member and invitation lists, the
// organizations, and the account's answers (status, sign-in, devices,
// deletion check, keys). The readers run as the program runs them, over a
// signed-in client whose transport answers from the input and a real
// migrated database with one linked space. Whatever the server says, a
// reader must end with its value or the CommandError the user reads (or a
// storage error), never a crash, a hang or another exception.
//
// Input: the first byte picks the reader (its value modulo their number);
// the rest is the answers to its requests in turn, separated by the byte
// 0x1e, each one status byte (an index into kStatuses) followed by the
// reply's text. A request past the last answer finds the server gone.
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_client.h"
#include "account/deletion.h"
#include "account/devices.h"
#include "account/organizations.h"
#include "account/server_transport.h"
#include "account/sign_in.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/credential_vault.h"
#include "platform/fake/fake_platform.h"
#include "platform/shell_services.h"
#include "store/bootstrap.h"
#include "store/mod.h"
#include "sync/keys/account_keys.h"
#include "sync/spaces/server_sharing.h"
#include "sync/spaces/space_list.h"
#include "sync/sync_engine.h"
#include "sync/spaces/sync_links.h"
#include "sync/transport/sync_pull.h"

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::uint16_t, 8> kStatuses = {200, 201, 204, 400, 401, 404, 409, 500};
constexpr char kSeparator = '\x1e';

// The answers of one input, handed out request by request.
struct Script {
  std::vector<std::string_view> answers;
  std::size_t next = 0;
};
Script script;

class ScriptedTransport final : public norvo::account::ServerTransport {
 public:
  norvo::account::TransportOutcome send(std::string_view, const std::string&,
                                        const std::optional<norvo::json::Value>&,
                                        const std::optional<std::string>&) const override {
    if (script.next >= script.answers.size()) return {std::nullopt, "conexão recusada"};
    std::string_view answer = script.answers[script.next++];
    norvo::account::ServerReply reply;
    reply.status = answer.empty() ? 200 : kStatuses[static_cast<unsigned char>(answer[0]) % kStatuses.size()];
    reply.body = norvo::account::reply_body(answer.empty() ? answer : answer.substr(1));
    return {std::move(reply), ""};
  }
};

// A session reply as the server writes it: the client keeps its access
// token for far longer than any run.
constexpr std::string_view kSession =
    R"({"refreshToken":"r-fuzz","accessToken":"a-fuzz","expiresIn":100000000,"account":{"id":"6f1c2d3e-4b5a-4c6d-8e9f-0a1b2c3d4e5f",)"
    R"("username":"mestre","email":"mestre@exemplo.com","emailVerified":true,"phone":null,)"
    R"("displayName":"Mestre","hasPassword":true,"hasGoogle":false,"createdAt":"2026-01-01T00:00:00.000Z",)"
    R"("team":false,"avatarUpdatedAt":null}})";

struct World {
  fs::path dir;
  norvo::FakeClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(1772359200000))};
  norvo::platform::FakeSecretStore secrets;
  std::shared_ptr<norvo::db::DbState> db;
  std::shared_ptr<norvo::account::AccountClient> client;
  norvo::SyncEngine engine;
  std::string space;
  norvo::db::Connection pristine;
};
World* world = nullptr;

void copy_database(sqlite3* to, sqlite3* from) {
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (b == nullptr || sqlite3_backup_step(b, -1) != SQLITE_DONE) {
    std::fprintf(stderr, "the world could not be copied: %s\n", sqlite3_errmsg(to));
    abort();
  }
  sqlite3_backup_finish(b);
}

// The signed-in account with its keys in memory and the space's key ring
// opened, as after a sync pass; put back before every input.
void sign_in() {
  world->client->accept_session_reply(norvo::json::parse(kSession));
  world->engine.account = world->client;
  world->engine.sync_session = "sessao-fuzz";
  world->engine.account_key = std::string(32, '\x07');
  world->engine.space_keys = {{world->space, std::string(32, '\x2a')}};
  world->engine.space_rings = {{world->space, {{1, std::string(32, '\x2a')}}}};
  world->engine.space_status.clear();
  world->engine.pending_applied.clear();
  world->engine.join_attempts.clear();
  world->engine.pending_approval.reset();
  world->engine.last_organizations_check.reset();
}

using Reader = void (*)();
void read_status() { norvo::account::account_status(*world->client, *world->db, world->clock); }
void read_login() { norvo::account::account_login(*world->client, *world->db, "mestre", "senha-longa", world->clock); }
void read_devices() { norvo::account::list_account_devices(*world->client); }
void read_deletion() { norvo::account::account_deletion_check(*world->client); }
void read_server_keys() { norvo::sync::fetch_server_keys(*world->client); }
void read_organizations() { norvo::account::fetch_account_organizations(*world->client, *world->db, world->clock); }
void read_space_list() { norvo::sync::sync_space_list_step(world->engine, *world->db); }
void read_received_invites() { norvo::sync::fetch_received_invites(world->engine); }
void read_space_invites() { norvo::sync::list_space_invites(world->engine, world->space); }
void read_members() { norvo::sync::fetch_space_members(world->engine, world->space); }
void read_pull() {
  auto link = world->db->with_conn([](sqlite3* c) { return norvo::sync::load_sync_link(c, world->space); });
  if (!link) abort();
  norvo::sync::pull_space(world->engine, *world->db, *link);
}
constexpr std::array<Reader, 11> kReaders = {read_status,     read_login,         read_devices,
                                             read_deletion,   read_server_keys,   read_organizations,
                                             read_space_list, read_received_invites, read_space_invites,
                                             read_members,    read_pull};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world = new World;
  std::string tmpl = (fs::temp_directory_path() / "norvo-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) abort();
  world->dir = tmpl;
  std::atexit([] {
    norvo::close_log_file();
    std::error_code ec;
    fs::remove_all(world->dir, ec);
  });
  norvo::open_log_in_data_dir(world->dir);
  norvo::install_platform_services({.secrets = &world->secrets});
  auto conn = norvo::db::open_database(world->dir / "norvo.db");
  norvo::db::run_migrations(conn.get(), world->dir / "backups");
  world->db = std::make_shared<norvo::db::DbState>(world->dir / "norvo.db", world->dir / "backups", std::move(conn));
  world->client = std::make_shared<norvo::account::AccountClient>(
      "https://127.0.0.1:9/v1", "Norvo no fuzz", std::make_unique<ScriptedTransport>(),
      norvo::platform::CredentialVault("norvo-fuzz/sessao", world->secrets), world->clock);
  world->db->with_conn([](sqlite3* c) {
    world->space = norvo::db::bootstrap_local(c).workspace_id;
    norvo::sync::link_space_local(c, world->space, "6f1c2d3e-4b5a-4c6d-8e9f-0a1b2c3d4e5f", 1, norvo::sync::Bytes(80, 0x2a));
  });
  sqlite3* raw = nullptr;
  sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  world->pristine.reset(raw);
  world->db->with_conn([](sqlite3* live) { copy_database(world->pristine.get(), live); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 256 * 1024) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const Reader reader = kReaders[static_cast<unsigned char>(input[0]) % kReaders.size()];
  script = {};
  for (std::string_view rest = input.substr(1);;) {
    const auto cut = rest.find(kSeparator);
    script.answers.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  world->db->with_conn([](sqlite3* live) {
    copy_database(live, world->pristine.get());
    static unsigned restores = 0;
    if (++restores % 64 == 0) sqlite3_wal_checkpoint_v2(live, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  });
  sign_in();
  try {
    reader();
  } catch (const norvo::CommandError&) {
  } catch (const norvo::DbError&) {
  }
  return 0;
}
