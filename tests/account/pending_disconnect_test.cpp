// A computer disconnected by another, as the sync pass carries it out: the
// account key leaves the keyring and memory, the approval request is
// dropped, the data goes when asked, the page hears of it.
#include "account/pending_disconnect.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "account/sign_in.h"
#include "account_fixture.h"
#include "sync/engine_state.h"

namespace norvo::account::test {
namespace {

// The engine's vault and the direct keyring reads must name the same target, or the removal check
// would look at another entry.
constexpr const char* kKeyTarget = "Norvo/conta/chave";

class PendingDisconnect : public AccountWorld {
 protected:
  void SetUp() override {
    AccountWorld::SetUp();
    client->set_disconnect_order_file(order_file);
    // Replaces the bare engine made with the fixture by one bound to the client and to the vault
    // that holds the account key.
    engine = std::make_shared<SyncEngine>(client, std::make_shared<platform::CredentialVault>(kKeyTarget, keyring));
    std::string ignored;
    keyring.write(kKeyTarget, "chave-da-conta", ignored);
    // Fills each place the order has to empty, so that finding them empty later means something.
    sync::engine_state(*engine).account_key = "chave-da-conta";
    sync::engine_state(*engine).space_keys["w1"] = "k1";
    sync::engine_state(*engine).pending_approval = "pedido-1";
    // A marker row that stands for the user's data: it survives a plain disconnection and
    // disappears with a wipe.
    tdb.exec("INSERT INTO app_settings (key, value_json, updated_at) VALUES ('marca', 'true', 'x')");
  }

  // Signs up here, then another computer of the account disconnects this one.
  void disconnected_by_another(const std::string& name, bool wipe) {
    account_register(*client, tdb.state(), RegisterInputDto::from_json(json::parse(register_body(name))), clock);
    const auto other =
        server.call("POST", "/auth/login", R"({"login":")" + name + R"(","password":"segredo123","deviceName":"Outro"})");
    const std::string bearer = other.body["accessToken"].get<std::string>();
    std::string here;
    const auto devices = server.call("GET", "/me/devices", std::nullopt, bearer);
    // The list is asked for with the other computer's token, so "current" marks that one. The
    // account is new and has two devices, which makes the remaining one this computer.
    for (const auto& d : devices.body["devices"]) {
      if (!d["current"].get<bool>()) here = d["deviceId"].get<std::string>();
    }
    // A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_FALSE(here.empty()) << devices.text;
    ASSERT_EQ(server.call("POST", "/me/devices/" + here + "/disconnect",
                          std::string(R"({"wipe":)") + (wipe ? "true" : "false") + "}", bearer)
                  .status,
              200);
    // Any request finds out: the renewal after its 401 carries the order.
    EXPECT_EQ(error_of([&] { client->authorized_call("GET", "/me"); }).code, CommandErrorCode::NoActiveSession);
  }

  // Looks at the keyring and at the engine's memory separately, because clearing one does not
  // clear the other.
  void expect_account_forgotten() {
    EXPECT_EQ(keyring.read(kKeyTarget).secret, std::nullopt);
    EXPECT_EQ(sync::engine_state(*engine).account_key, std::nullopt);
    EXPECT_TRUE(sync::engine_state(*engine).space_keys.empty());
    EXPECT_EQ(sync::engine_state(*engine).pending_approval, std::nullopt);
  }

  std::int64_t marks() { return tdb.count("SELECT count(*) FROM app_settings WHERE key = 'marca'"); }

  // tdb belongs to the base class and is therefore already built when this initializer uses it.
  std::filesystem::path order_file = tdb.dir() / "desconexao-pendente";
  std::shared_ptr<SyncEngine> engine = std::make_shared<SyncEngine>();
  std::mutex mu;
  std::condition_variable heard;
  std::vector<std::pair<std::string, std::string>> events;
  // Stands in for the page and keeps the events in order of arrival. Writing happens under mu, so
  // reading events while a call may still be running needs the same lock.
  EmitFn emit = [this](const std::string& event, const std::string& payload) {
    std::lock_guard lock(mu);
    events.emplace_back(event, payload);
    heard.notify_all();
  };
};

TEST_F(PendingDisconnect, EachOrderIsCarriedOutOnceAndOutlivesTheProcessThatHeardIt) {
  struct Case {
    bool wipe;
    const char* line;
    const char* payload;
    std::int64_t marks_left;
  };
  // The order of the cases matters: the plain disconnection goes first and leaves the marker row,
  // so the wipe after it has something to erase.
  const Case cases[] = {
      {false, "[INFO] [Norvo Computadores] Desconectado por outro computador: a conta saiu daqui, os dados ficaram.",
       R"({"wipe":false})", 1},
      {true, "[INFO] [Norvo Computadores] Desconectado por outro computador: tudo daqui foi apagado.",
       R"({"wipe":true})", 0},
  };
  for (const Case& c : cases) {
    // Both cases run against one server, so each signs up under its own name.
    disconnected_by_another(c.wipe ? "ana.apaga" : "ana.sai", c.wipe);
    // The order outlives this client: a new one (the next start) has it.
    auto next_start = new_client();
    next_start->set_disconnect_order_file(order_file);
    // This client has made no request, so it can only know the order from the file. The enum needs
    // its namespace because the fixture class has the same name and would hide it.
    EXPECT_EQ(next_start->pending_disconnect(), c.wipe ? account::PendingDisconnect::Wiped
                                                       : account::PendingDisconnect::Disconnected);
    EXPECT_EQ(handle_pending_disconnect(*engine, &tdb.state(), emit),
              c.wipe ? account::PendingDisconnect::Wiped : account::PendingDisconnect::Disconnected);
    {
      std::unique_lock lock(mu);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].first, "account://disconnected");
      EXPECT_EQ(events[0].second, c.payload);
      // Emptied so that the next case can again expect exactly one event.
      events.clear();
    }
    expect_account_forgotten();
    EXPECT_NE(log_text().find(c.line), std::string::npos);
    // A wipe leaves a fresh, migrated store behind.
    EXPECT_EQ(marks(), c.marks_left);
    // Carrying out the order consumes it: a second pass finds nothing and sends no further event.
    EXPECT_EQ(handle_pending_disconnect(*engine, &tdb.state(), emit), account::PendingDisconnect::None);
    // The next case starts from a signed-in computer with a key again.
    std::string ignored;
    keyring.write(kKeyTarget, "chave-da-conta", ignored);
    EXPECT_FALSE(std::filesystem::exists(order_file));
    // The same client reported the order above, so its answer follows the file and is not
    // remembered from the first look.
    EXPECT_EQ(next_start->pending_disconnect(), account::PendingDisconnect::None);
  }
}

TEST_F(PendingDisconnect, WhatCannotBeRemovedIsLoggedAndTheEventStillGoes) {
  disconnected_by_another("ana.falha", true);
  keyring.refuse_removes = "trancado";
  // Two steps are made to fail at once: the keyring refuses the removal, and without a store there
  // is nothing to wipe. The result is still Wiped, since it tells which order was given, not how
  // well it went.
  EXPECT_EQ(handle_pending_disconnect(*engine, nullptr, emit), account::PendingDisconnect::Wiped);
  EXPECT_NE(log_text().find("[AVISO] [Norvo Computadores] Chave da conta não saiu do cofre: trancado"),
            std::string::npos);
  EXPECT_NE(log_text().find("[ERRO] [Norvo Computadores] Desconectado, mas nem tudo foi apagado: "), std::string::npos);
  // Memory is cleared even though the keyring kept its copy, so a failed removal does not stop the
  // later steps.
  EXPECT_EQ(sync::engine_state(*engine).account_key, std::nullopt);
  EXPECT_EQ(sync::engine_state(*engine).pending_approval, std::nullopt);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, R"({"wipe":true})");
  // The marker is still there because the store was never handed over.
  EXPECT_EQ(marks(), 1);
}

}  // namespace
}  // namespace norvo::account::test
