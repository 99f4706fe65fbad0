// Feeds made-up server answers to the client's readers of them: the sync
// pull's pages and the push's answers, the full-state pages of linking a
// space and of bringing one here, the space list, the member and
// invitation lists, the computers' approvals, the calendar-share lists,
// image downloads, the organizations, and the account's answers (status,
// sign-in, devices, deletion check, keys). The readers run as the program
// runs them, over a signed-in client whose transport answers from the input
// and a real migrated database: a linked space "$S0" holding a note with an
// image, a weekly series with an override, a poll and their changes on the
// way, and a space "$S1" not linked yet. Whatever the server says, a reader
// must end with its value or the CommandError the user reads (or a storage
// error), never a crash, a hang or another exception.
//
// Input: the first byte picks the reader (its value modulo their number);
// the rest is the answers to its requests in turn, separated by the byte
// 0x1e, each one status byte (an index into kStatuses) followed by the
// reply's text. A request past the last answer finds the server gone.
//
// The fuzzer holds the account's key and every space's key (kSpaceKey), so
// an answer can carry items the readers open and write: before it is read,
// "$S0" and the other names of the world become its ids (see World::names),
// and in an answer that is JSON
//   - an object with "entityType", "entityId" and "state" gets, in place of
//     "state", its "sealed" text, sealed for the object's "workspaceId" (or
//     the request's, or "$S0"), as the server hands out what was pushed;
//   - "deliveredKey":"@" becomes the space key delivered to the account, for
//     the object's "workspaceId" and "keyVersion" (or the request's, and 1);
//   - "publicKey":"@" becomes the account's public key;
//   - "image":"<base64>" becomes "sealed", those bytes sealed as the content
//     of the image the request's path names;
//   - in the "results" of a push's answer, "mutationId":"@" becomes the id
//     of the request's mutation in that place (the first "@" the first).
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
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
#include "app/managed_states.h"
#include "core/clock.h"
#include "core/pool.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "dispatch/commands.h"
#include "dispatch/dispatcher.h"
#include "platform/credential_vault.h"
#include "platform/fake/fake_platform.h"
#include "platform/shell_services.h"
#include "store/bootstrap.h"
#include "store/mod.h"
#include "sharing/calendar_share_commands.h"
#include "sharing/device_approval.h"
#include "sync/keys/account_keys.h"
#include "sync/keys/seal.h"
#include "sync/keys/seal_contexts.h"
#include "sync/received/apply_received.h"
#include "sync/spaces/server_sharing.h"
#include "sync/spaces/spaces_transfer.h"
#include "sync/spaces/space_list.h"
#include "sync/engine_state.h"
#include "sync/spaces/sync_links.h"
#include "sync/spaces/asset_downloads.h"
#include "sync/received/entity_state.h"
#include "sync/transport/push_cycle.h"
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

std::string with_names(std::string_view text);
std::string sealed_answer(std::string text, const std::string& url, const std::optional<norvo::json::Value>& body);

class ScriptedTransport final : public norvo::account::ServerTransport {
 public:
  norvo::account::TransportOutcome send(std::string_view, const std::string& url,
                                        const std::optional<norvo::json::Value>& body,
                                        const std::optional<std::string>&) const override {
    if (script.next >= script.answers.size()) return {std::nullopt, "conexão recusada"};
    std::string_view answer = script.answers[script.next++];
    norvo::account::ServerReply reply;
    reply.status = answer.empty() ? 200 : kStatuses[static_cast<unsigned char>(answer[0]) % kStatuses.size()];
    reply.body = norvo::account::reply_body(sealed_answer(with_names(answer.empty() ? answer : answer.substr(1)), url, body));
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

// Every space's key, version 1; the account's secret.
const std::string kSpaceKey(32, '\x2a');
const std::string kAccountSecret(32, '\x07');
// The space an answer may bring here: on the server only.
constexpr std::string_view kServerSpace = "7d3e9f10-2b4c-4d5e-8f60-718293a4b5c6";

struct World {
  fs::path dir;
  norvo::FakeClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(1772359200000))};
  norvo::platform::FakeSecretStore secrets;
  std::shared_ptr<norvo::db::DbState> db;
  std::shared_ptr<norvo::account::AccountClient> client;
  norvo::SyncEngine engine;
  std::string space;
  std::map<std::string, std::string> names;  // "$N0" -> the note's id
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

// "$S0" and the like become the world's ids; anything else stays.
std::string with_names(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 3 <= text.size()) {
      auto it = world->names.find(std::string(text.substr(i, 3)));
      if (it != world->names.end()) {
        out += it->second;
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

norvo::sync::Key32 key32(const std::string& bytes) {
  norvo::sync::Key32 k{};
  std::memcpy(k.data(), bytes.data(), k.size());
  return k;
}

std::string text_in(const norvo::json::Value& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Seals in place what the answer carries in the clear (see the top).
void seal_in(norvo::json::Value& v, const std::string& space, const std::string& url) {
  namespace sync = norvo::sync;
  if (v.is_array()) {
    for (auto& e : v) seal_in(e, space, url);
    return;
  }
  if (!v.is_object()) return;
  const std::string own = text_in(v, "workspaceId", space);
  const auto state = v.find("state");
  const std::string kind = text_in(v, "entityType", "");
  const std::string id = text_in(v, "entityId", "");
  if (state != v.end() && !kind.empty() && !id.empty()) {
    const std::string plain = norvo::json::write(*state);
    v.erase("state");
    v["sealed"] = sync::encode_base64(sync::seal_payload(key32(kSpaceKey), plain, sync::item_aad(own, kind, id)));
  }
  if (text_in(v, "deliveredKey", "") == "@") {
    const auto version = v.find("keyVersion");
    const auto n = version != v.end() && version->is_number_unsigned() ? version->get<std::uint32_t>() : 1u;
    const auto account = sync::KeyPair::from_secret(key32(kAccountSecret));
    auto delivered = sync::seal_delivery_for(account.public_key, key32(kSpaceKey), own, n);
    v["deliveredKey"] = delivered ? sync::encode_base64(*delivered.value) : std::string();
  }
  if (text_in(v, "publicKey", "") == "@") {
    v["publicKey"] = sync::encode_base64(sync::KeyPair::from_secret(key32(kAccountSecret)).public_key.data(), 32);
  }
  if (const auto image = v.find("image"); image != v.end() && image->is_string()) {
    // The path ends in ".../assets/<space>/<image>".
    const auto last = url.rfind('/');
    const auto before = last == std::string::npos || last == 0 ? std::string::npos : url.rfind('/', last - 1);
    if (before != std::string::npos) {
      const std::string asset = url.substr(last + 1);
      const std::string in_space = url.substr(before + 1, last - before - 1);
      std::string plain;
      try {
        const auto bytes = sync::decode_base64(image->get<std::string>());
        plain.assign(bytes.begin(), bytes.end());
      } catch (const norvo::CommandError&) {
      }
      v.erase("image");
      v["sealed"] = sync::encode_base64(
          sync::seal_payload(key32(kSpaceKey), plain, sync::item_aad(in_space, sync::contexts::kImageContent, asset)));
    }
  }
  for (auto& [key, member] : v.items()) seal_in(member, own, url);
}

std::string sealed_answer(std::string text, const std::string& url, const std::optional<norvo::json::Value>& body) {
  if (text.find("\"state\"") == std::string::npos && text.find("\"@\"") == std::string::npos &&
      text.find("\"image\"") == std::string::npos) {
    return text;
  }
  norvo::json::Value v;
  try {
    v = norvo::json::parse(text);
  } catch (const std::exception&) {
    return text;
  }
  seal_in(v, body ? text_in(*body, "workspaceId", world->space) : world->space, url);
  // The push's results name what was sent, which only the request knows.
  const auto sent = body && body->is_object() ? body->find("mutations") : norvo::json::Value::const_iterator();
  if (body && body->is_object() && sent != body->end() && sent->is_array()) {
    std::size_t next = 0;
    const auto results = v.is_object() ? v.find("results") : v.end();
    if (results != v.end() && results->is_array()) {
      for (auto& r : *results) {
        if (text_in(r, "mutationId", "") != "@" || next >= sent->size()) continue;
        r["mutationId"] = text_in((*sent)[next++], "mutationId", "");
      }
    }
  }
  return norvo::json::write(v);
}

// The signed-in account with its keys in memory and the space's key ring
// opened, as after a sync pass; put back before every input.
void sign_in() {
  world->client->accept_session_reply(norvo::json::parse(kSession));
  norvo::sync::EngineState& engine = norvo::sync::engine_state(world->engine);
  engine.account = world->client;
  engine.sync_session = "6f1c2d3e-4b5a-4c6d-8e9f-0a1b2c3d4e5f";
  engine.account_key = kAccountSecret;
  engine.space_keys = {{world->space, kSpaceKey}};
  engine.space_rings = {{world->space, {{1, kSpaceKey}}}};
  engine.space_status.clear();
  engine.pending_applied.clear();
  engine.join_attempts.clear();
  engine.pending_approval.reset();
  engine.last_organizations_check.reset();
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
void read_push() { norvo::sync::run_push_cycle(world->engine, *world->db, world->space); }
void read_link() { norvo::sync::sync_link_workspace(world->engine, *world->db, world->names.at("$S1"), {}); }
void read_remote_spaces() { norvo::sync::sync_remote_workspaces(world->engine, *world->db); }
void read_bring() { norvo::sync::sync_bring_workspace(world->engine, *world->db, kServerSpace, {}); }
void read_pending_approvals() { norvo::sharing::sync_pending_approvals(world->engine); }
void read_approve_device() { norvo::sharing::sync_approve_device(world->engine, world->names.at("$Q0")); }
void read_calendar_shares() { norvo::sharing::sync_calendar_shares(world->engine, *world->db, world->clock); }
void read_image_downloads() { norvo::sync::process_asset_downloads(world->engine, *world->db, world->space, world->clock); }
// New readers go at the end: the seeds' first bytes pick by index.
constexpr std::array<Reader, 19> kReaders = {read_status,     read_login,         read_devices,
                                             read_deletion,   read_server_keys,   read_organizations,
                                             read_space_list, read_received_invites, read_space_invites,
                                             read_members,    read_pull,          read_push,
                                             read_link,       read_remote_spaces, read_bring,
                                             read_pending_approvals, read_approve_device, read_calendar_shares,
                                             read_image_downloads};

// What the page would do on this computer, through the real commands.
class Seeder {
 public:
  Seeder() {
    states_->manage(world->db);
    states_->manage(std::make_shared<norvo::SyncEngine>());
    norvo::CommandRegistry registry;
    norvo::register_all_commands(registry, norvo::CommandEnv{&world->clock, &norvo::system_random()});
    dispatcher_ = std::make_unique<norvo::Dispatcher>(std::move(registry), states_, pool_, queue_.poster());
  }
  norvo::json::Value operator()(std::string_view name, const std::string& args) {
    std::optional<norvo::Answer> answer;
    dispatcher_->dispatch(name, with_names(args), [&](norvo::Answer a) { answer = std::move(a); });
    while (!answer) queue_.run_one(std::chrono::milliseconds(50));
    if (!answer->ok) {
      std::fprintf(stderr, "seeding %.*s failed: %s\n", int(name.size()), name.data(), answer->json.c_str());
      abort();
    }
    return norvo::json::parse(answer->json);
  }

 private:
  std::shared_ptr<norvo::ManagedStates> states_ = std::make_shared<norvo::ManagedStates>();
  norvo::WorkerPool pool_{1};
  norvo::InterfaceQueue queue_;
  std::unique_ptr<norvo::Dispatcher> dispatcher_;
};

std::string text_of(const norvo::json::Value& v, const char* key) { return v[key].get<std::string>(); }

// In the linked space S0: the note N0 with the image A0, the weekly series
// E0 of calendar C0 with a moved week, the poll P0 with options O0 and O1,
// all on their way out (the push answers a change by "$M" and its kind's
// first letter, "$MV" for the override); the calendar share H0 on its way;
// the space S1 with the note N1, not linked; the image A1 of S0 waiting to
// be downloaded. W0 is the space only the server has, U0 the account, Q0 a
// computer asking for the account's key.
void seed_world() {
  auto& n = world->names;
  Seeder seed;
  n["$S0"] = world->space;
  n["$U0"] = "6f1c2d3e-4b5a-4c6d-8e9f-0a1b2c3d4e5f";
  n["$W0"] = std::string(kServerSpace);
  n["$A1"] = "0b1c2d3e-4f5a-4b6c-9d7e-8f9012345678";
  n["$Q0"] = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";
  n["$H0"] = "5f6a7b8c-9d0e-4f1a-8b2c-3d4e5f6a7b8c";
  const std::string in0 = R"({"workspaceId":"$S0",)";
  n["$N0"] = text_of(seed("db_create_note", in0 + R"("payload":{"title":"Mapa"}})"), "id");
  n["$A0"] = text_of(seed("db_add_asset", in0 + R"("payload":{"dataBase64":"R0lGODlhLXBpeGVscw==","noteId":"$N0"}})"), "file");
  if (const auto dot = n["$A0"].find('.'); dot != std::string::npos) n["$A0"].resize(dot);
  world->clock.advance(std::chrono::minutes(11));
  seed("db_save_note", in0 + R"("noteId":"$N0","payload":{"expectedContentRevision":1,"blocks":[)"
                             R"({"id":"blk_a","type":"paragraph","content":"Norte"},)"
                             R"({"id":"blk_i","type":"image","properties":{"file":"$A0.gif"}}],)"
                             R"("tags":["Herói"],"properties":[]}})");
  n["$C0"] = text_of(seed("db_get_workspace_calendar", in0 + R"("defaultTimezoneId":"America/Sao_Paulo"})"), "id");
  n["$E0"] = text_of(seed("db_create_event", in0 + R"("calendarId":"$C0","fields":{"title":"Mesa","rrule":"FREQ=WEEKLY;COUNT=10",)"
                                                   R"("timing":{"isAllDay":false,"timezoneId":"America/Sao_Paulo",)"
                                                   R"("startLocal":"2026-03-05T19:00:00","endLocal":"2026-03-05T23:00:00",)"
                                                   R"("startUtc":"2026-03-05T22:00:00Z","endUtc":"2026-03-06T02:00:00Z"}}})"),
                     "id");
  seed("db_set_event_override", in0 + R"("eventId":"$E0","payload":{"originalStart":"2026-03-12T19:00:00","overrideType":"MODIFIED",)"
                                      R"("title":"Mesa adiada","timing":{"isAllDay":false,"timezoneId":"America/Sao_Paulo",)"
                                      R"("startLocal":"2026-03-13T19:00:00","endLocal":"2026-03-13T23:00:00",)"
                                      R"("startUtc":"2026-03-13T22:00:00Z","endUtc":"2026-03-14T02:00:00Z"}}})");
  const norvo::json::Value poll = seed("db_create_poll", in0 + R"("payload":{"title":"Qual sistema?","kind":"TEXT",)"
                                                              R"("deadlineDate":"2026-03-25","options":[{"label":"A"},{"label":"B"}]}})");
  n["$P0"] = text_of(poll, "id");
  n["$O0"] = text_of(poll["options"][0], "id");
  n["$O1"] = text_of(poll["options"][1], "id");
  n["$S1"] = text_of(seed("db_create_workspace", R"({"payload":{"name":"Mesa de Quinta"}})"), "id");
  n["$N1"] = text_of(seed("db_create_note", R"({"workspaceId":"$S1","payload":{"title":"Taverna"}})"), "id");
  world->db->with_conn([&](sqlite3* c) {
    // The notebook, the tag and the override made along the way.
    for (const auto& [kind, id] : norvo::sync::list_space_entities(c, world->space)) {
      if (kind == "NOTEBOOK") n["$B0"] = id;
      if (kind == "TAG") n["$T0"] = id;
      if (kind == "EVENT_OVERRIDE") n["$V0"] = id;
    }
    // The push answers a change by its last record's id: "$M" and the
    // kind's first letter (V for the override).
    norvo::db::Statement st(c, "SELECT entity_type, mutation_id FROM sync_outbox WHERE workspace_id = ?1 ORDER BY rowid");
    st.bind(1, world->space);
    while (st.step()) {
      const std::string kind = st.text(0);
      n[std::string("$M") + (kind == "EVENT_OVERRIDE" ? 'V' : kind[0])] = st.text(1);
    }
    const auto image = norvo::sync::entity_state_json(c, world->space, "ASSET", n["$A0"]);
    if (!image) abort();
    norvo::sync::queue_asset_download(c, world->space, n["$A1"], image->state, 2, world->clock);
    norvo::db::exec(c, "INSERT INTO calendar_shares_out (id, workspace_id, target_label, status, created_at, updated_at) "
                       "VALUES ('" + n["$H0"] + "', '" + world->space + "', 'Clube', 'PENDING', 'x', 'x')");
  });
}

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
    norvo::sync::mark_space_linked(c, world->space, 0);
  });
  seed_world();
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
