// Computers of one or more accounts against a real norvo-server: each has
// its own migrated store, fake keyring, account client and sync engine, as
// two folders of the program would. Events the engine emits are kept.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/account_client.h"
#include "calendar/event_records.h"
#include "core/errors.h"
#include "core/json.h"
#include "fakes/norvo_server.h"
#include "fixtures/db_fixture.h"
#include "notes/notes.h"
#include "platform/credential_vault.h"
#include "platform/fake/fake_platform.h"
#include "store/bootstrap.h"
#include "sync/engine_state.h"
#include "store/workspaces.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/spaces_transfer.h"

namespace norvo::sync::test {

inline constexpr const char* kSessionTarget = "Norvo/conta";
inline constexpr const char* kKeyTarget = "Norvo/conta/chave";

inline CommandError error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const CommandError& e) {
    return e;
  }
  ADD_FAILURE() << "no CommandError";
  return CommandError(CommandErrorCode::NotInitialized, "");
}

// The real transport, noting how many mutations each push carried.
class PushCountingTransport final : public account::ServerTransport {
 public:
  PushCountingTransport(http::TransportSettings settings, std::shared_ptr<std::vector<std::size_t>> pushes)
      : real_(std::move(settings)), pushes_(std::move(pushes)) {}
  account::TransportOutcome send(std::string_view method, const std::string& address,
                                 const std::optional<json::Value>& body,
                                 const std::optional<std::string>& token) const override {
    if (body && address.ends_with("/sync/push") && body->contains("mutations")) {
      std::lock_guard lock(mu_);
      pushes_->push_back((*body)["mutations"].size());
    }
    return real_.send(method, address, body, token);
  }

 private:
  account::HttpServerTransport real_;
  std::shared_ptr<std::vector<std::size_t>> pushes_;
  mutable std::mutex mu_;
};

class Computer {
 public:
  // `time_limit_cap` cuts every request's time limit (a stalled server is
  // then given up quickly).
  explicit Computer(const norvo::test::NorvoServer& server,
                    std::optional<std::chrono::milliseconds> time_limit_cap = std::nullopt) {
    http::TransportSettings settings = server.transport();
    settings.time_limit_cap = time_limit_cap;
    client = std::make_shared<account::AccountClient>(
        server.base(), "Norvo no teste", std::make_unique<PushCountingTransport>(settings, pushes),
        platform::CredentialVault(kSessionTarget, keyring));
    engine = std::make_shared<SyncEngine>(client, std::make_shared<platform::CredentialVault>(kKeyTarget, keyring));
    db().with_conn([&](sqlite3* c) { db::bootstrap_local(c); });
    emit = [this](const std::string& event, const std::string& payload) { events.emplace_back(event, payload); };
  }

  db::DbState& db() { return tdb.state(); }
  template <class F>
  decltype(auto) conn(F&& f) {
    return db().with_conn(std::forward<F>(f));
  }

  void sign_up(const std::string& username) {
    json::Value body = json::parse(R"({"username":")" + username + R"(","email":")" + username +
                                   R"(@example.com","phone":"(11) 98765-4321","password":"segredo123",)"
                                   R"("displayName":"Ana","deviceName":"Norvo no A"})");
    client->accept_session_reply(client->post_public("/auth/register", body));
  }
  void sign_in(const std::string& username) {
    json::Value body = json::Value::object();
    body["login"] = username;
    body["password"] = "segredo123";
    body["deviceName"] = "Norvo no B";
    client->accept_session_reply(client->post_public("/auth/login", body));
  }

  std::string new_space(const std::string& name) {
    return conn([&](sqlite3* c) { return db::create_workspace(c, name).id; });
  }
  std::string new_note(const std::string& space, const std::string& title) {
    return conn([&](sqlite3* c) {
      db::CreateNotePayloadDto p;
      p.title = title;
      return db::create_note_in_default_notebook(c, space, p).id;
    });
  }
  std::int64_t count(const std::string& sql) {
    return conn([&](sqlite3* c) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr);
      std::int64_t n = -1;
      if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
      return n;
    });
  }
  // The events of one name, their payloads in order.
  std::vector<json::Value> events_named(const std::string& name) const {
    std::vector<json::Value> out;
    for (const auto& [e, p] : events)
      if (e == name) out.push_back(json::parse(p));
    return out;
  }

  // The mutations of every push this computer sent, in order.
  std::shared_ptr<std::vector<std::size_t>> pushes = std::make_shared<std::vector<std::size_t>>();
  platform::FakeSecretStore keyring;
  testing::TempDb tdb;
  std::shared_ptr<account::AccountClient> client;
  std::shared_ptr<SyncEngine> engine;
  std::vector<std::pair<std::string, std::string>> events;
  SyncEmit emit;
};

// Turns on the account's sync on this computer, answering the recovery
// key's check; answers the key.
inline std::string turn_on_sync(Computer& c) {
  const RecoverySetupDto dto = sync_begin_setup(*c.engine);
  std::vector<std::string> answers;
  for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
  sync_finish_setup(*c.engine, c.db(), answers);
  return dto.recovery_key;
}

// The first column of the first row, or "<none>".
inline std::string text(Computer& c, const std::string& sql) {
  return c.conn([&](sqlite3* conn) {
    db::Statement st(conn, sql);
    if (!st.step() || st.is_null(0)) return std::string("<none>");
    return st.text(0);
  });
}

// A weekly series from Thursday 5 March 2026, at 20:00 in São Paulo or all day.
inline calendar::EventFieldsDto weekly_series(const std::string& title, bool all_day) {
  calendar::EventFieldsDto f;
  f.title = title;
  f.timing.timezone_id = "America/Sao_Paulo";
  if (all_day) {
    f.timing.is_all_day = true;
    f.timing.start_date = "2026-03-05";
    f.timing.end_date = "2026-03-05";
  } else {
    f.timing.start_local = "2026-03-05T20:00:00";
    f.timing.end_local = "2026-03-05T23:00:00";
    f.timing.start_utc = "2026-03-05T23:00:00Z";
    f.timing.end_utc = "2026-03-06T02:00:00Z";
  }
  f.rrule = "FREQ=WEEKLY";
  return f;
}

}  // namespace norvo::sync::test
