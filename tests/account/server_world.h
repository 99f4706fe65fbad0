// The account commands of the computers, the deletion, reports, notices,
// moderation and organizations, through the real dispatcher with a sync
// engine whose account key lives in the fake keyring, against the real
// norvo-server. The client's transport records what it sends and passes
// every request on to that server.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/account_setup.h"
#include "account/profile_cache.h"
#include "account_fixture.h"
#include "core/pool.h"
#include "dispatch/commands.h"
#include "dispatch/dispatcher.h"
#include "platform/fake/fake_dialogs.h"
#include "sync/sync_engine.h"

namespace norvo::account::test {

// What the client sent, request by request.
struct SentRequest {
  std::string method, address;
  // Empty when the request had no body, which is kept apart from a body that is JSON null or an
  // empty object.
  std::optional<json::Value> body;
};

// Wraps another transport and notes each request before passing it on, so one that then fails is
// counted too. The token is passed through but not recorded.
class RecordingTransport final : public ServerTransport {
 public:
  explicit RecordingTransport(std::unique_ptr<ServerTransport> inner) : inner_(std::move(inner)) {}
  TransportOutcome send(std::string_view method, const std::string& address, const std::optional<json::Value>& body,
                        const std::optional<std::string>& token) const override {
    {
      // The lock covers the note alone. Holding it during the request would make sent() wait for
      // the network.
      std::lock_guard lock(mu_);
      sent_.push_back(SentRequest{std::string(method), address, body});
    }
    return inner_->send(method, address, body, token);
  }
  // Returns a copy made under the lock, so a test can walk through it while workers go on sending.
  std::vector<SentRequest> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  std::unique_ptr<ServerTransport> inner_;
  // send() is const in the interface but still has to record, hence the mutable members.
  mutable std::mutex mu_;
  mutable std::vector<SentRequest> sent_;
};

class ServerWorld : public AccountWorld {
 protected:
  void SetUp() override {
    AccountWorld::SetUp();
    install_platform_services({.dialogs = &dialogs, .secrets = &keyring});
    auto recording = std::make_unique<RecordingTransport>(std::make_unique<HttpServerTransport>(server.transport()));
    // The plain pointer is taken before ownership moves into the client, and it stays valid only
    // while that client lives.
    transport = recording.get();
    client = std::make_shared<AccountClient>(server.base(), "Norvo no teste", std::move(recording),
                                             platform::CredentialVault(kTarget, keyring), clock);
    // The account key gets a target of its own below the session's, so the two secrets do not
    // overwrite each other in the shared keyring.
    engine = std::make_shared<SyncEngine>(
        client, std::make_shared<platform::CredentialVault>(std::string(kTarget) + "/chave", keyring));
    states = std::make_shared<ManagedStates>();
    // The deleter does nothing because tdb owns this state; an ordinary one would destroy it a
    // second time.
    states->manage(std::shared_ptr<db::DbState>(&tdb.state(), [](db::DbState*) {}));
    states->manage(client);
    states->manage(engine);
    CommandRegistry registry;
    register_all_commands(registry, env);
    // Commands run on the pool and their answers are posted to the queue, which moves only when
    // call() runs it.
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), states, pool, queue.poster());
  }
  void TearDown() override {
    // The dispatcher goes first, while the states, the pool and the base's server it works with
    // still exist.
    dispatcher.reset();
    AccountWorld::TearDown();
  }

  // Makes an asynchronous command look synchronous: it dispatches, then runs the queue on the
  // test's own thread until the callback has stored the answer. With 20,000 turns of 10 ms it
  // waits about 200 seconds before it records a failure and returns a default answer.
  Answer call(std::string_view name, std::string args = "{}") {
    std::optional<Answer> got;
    dispatcher->dispatch(name, std::move(args), [&](Answer a) { got = std::move(a); });
    for (int spins = 0; spins < 20000 && !got; ++spins) queue.run_one(std::chrono::milliseconds(10));
    if (!got) ADD_FAILURE() << name << " was never answered";
    return got.value_or(Answer{});
  }
  // A refusal is recorded as a failure and gives a null value, so the error text is not mistaken
  // for a result.
  json::Value ok(std::string_view name, std::string args = "{}") {
    const Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? json::parse(a.json) : json::Value();
  }
  // The counterpart of ok(): expects a refusal and returns the error object with its code and
  // message.
  json::Value refused(std::string_view name, std::string args = "{}") {
    const Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    return json::parse(a.json);
  }
  // Gives nothing when there is no such row. The key becomes part of the SQL text as it stands, so
  // it must not contain a quote.
  std::optional<std::string> setting(const char* key) {
    return tdb.text(std::string("SELECT value_json FROM app_settings WHERE key = '") + key + "'");
  }
  // Signs this computer up as `username` through the command.
  json::Value sign_up(const std::string& username = "ana") {
    return ok("account_register", R"({"input":)" + register_body(username) + "}");
  }
  // Another computer of an account: its own client and keyring entry.
  std::shared_ptr<AccountClient> other_computer(const std::string& login, const std::string& target,
                                                const std::string& device = "Norvo no notebook") {
    // Each computer needs a different target, because they share one keyring and would otherwise
    // replace each other's session.
    auto other = std::make_shared<AccountClient>(server.base(), device,
                                                 std::make_unique<HttpServerTransport>(server.transport()),
                                                 platform::CredentialVault(target, keyring), clock);
    json::Value body = {{"login", login}, {"password", "segredo123"}, {"deviceName", device}};
    // Signs in straight on the server, so none of this appears among the requests that transport
    // recorded.
    auto a = server.call("POST", "/auth/login", json::write(body));
    EXPECT_EQ(a.status, 200) << a.text;
    other->accept_session_reply(a.body);
    return other;
  }
  std::string access_token() { return client->valid_access_token().value_or(""); }
  std::size_t sent_to(const std::string& path_end) {
    std::size_t n = 0;
    // Compares the end of the full address, so a request with a query is found only if the query
    // is given too. Each match adds one.
    for (const auto& r : transport->sent()) n += r.address.ends_with(path_end);
    return n;
  }

  platform::RecordingFileDialogs dialogs;
  RecordingTransport* transport = nullptr;
  std::shared_ptr<SyncEngine> engine;
  // Commands read the same clock as the client, so advancing it moves both.
  CommandEnv env{.clock = &clock};
  WorkerPool pool{2, "norvo-teste"};
  InterfaceQueue queue;
  std::shared_ptr<ManagedStates> states;
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace norvo::account::test
