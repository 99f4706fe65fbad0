// The program killed while the server accepts an invitation: a norvo-invoke
// run of the invitee's folder is killed once its acceptance reached the
// server, which goes on to accept it; the next run cannot accept it again,
// and a sync pass of that folder still brings the space.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "../sync/sync_world.h"
#include "fixtures/invoke_run.h"
#include "notes/note_visibility.h"
#include "sharing/invitations.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/server_sharing.h"
#include "sync/spaces/space_list.h"

namespace norvo::sharing::test {
namespace {

namespace fs = std::filesystem;
using norvo::test::InvokeRun;
using norvo::test::slurp;
using sync::test::Computer;

// Two accounts meet on one test server: beto works through separate runs of the program on a
// single folder, while ana's engine lives inside the test. Ana links a space and invites beto,
// whose acceptance is held by the server long enough for his run to be killed. Each run of beto
// sits in its own block, so it is over before the next one opens the folder. What a later run
// knows can therefore come only from that folder and the server.
TEST(AcceptKilled, AJoinWhoseAcceptanceTheServerTookAfterTheKillIsFinishedByTheNextPass) {
  norvo::test::NorvoServer server;
  testing::TempDir dir;
  const fs::path beto = dir.path() / "beto";
  {
    InvokeRun b(beto, server.env());
    b.ok("db_bootstrap_local");
    b.ok("account_register", json::parse(R"({"input":{"username":"beto","email":"beto@example.com",)"
                                         R"("phone":"(11) 98765-4321","password":"segredo123","displayName":"Beto"}})"));
    const json::Value setup = b.ok("sync_begin_setup");
    const std::string key = setup["recoveryKey"];
    json::Value answers = json::Value::array();
    // The asked positions count from 1, and groups start 5 characters apart with 4 taken: position
    // 3 reads characters 10 to 13. Ana's answers below are cut the same way.
    for (const auto& p : setup["ask"]) answers.push_back(key.substr((p.get<std::size_t>() - 1) * 5, 4));
    b.ok("sync_finish_setup", {{"answers", answers}});
  }

  Computer a{server};
  a.sign_up("ana");
  const sync::RecoverySetupDto dto = sync::sync_begin_setup(*a.engine);
  std::vector<std::string> answers;
  for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
  sync::sync_finish_setup(*a.engine, a.db(), answers);
  const std::string space = a.new_space("Mesa de Quinta");
  const std::string note = a.new_note(space, "Mapa da masmorra");
  a.conn([&](sqlite3* c) { db::set_note_visibility(c, space, note, "EDITABLE"); });
  sync::sync_link_workspace(*a.engine, a.db(), space, a.emit);
  send_space_invite(*a.client, space, "beto", "EDITOR");

  {
    InvokeRun b(beto, server.env());
    const json::Value received = b.ok("sync_received_invites");
    ASSERT_EQ(received.size(), 1u);
    const std::string id = received[0]["inviteId"];
    const std::string path = "/v1/sync/invites/" + id + "/accept";
    // The stall is set before the request leaves; otherwise the server could answer before the
    // kill.
    server.fault_stall(path, 3);
    b.send("sync_accept_invite", {{"inviteId", id}});
    // Waits up to 5 seconds (500 times 10 ms) for the server to count the request. The assertion
    // after it fails on a timeout and also on a repeated request.
    for (int i = 0; i < 500 && server.requests(path) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.requests(path), 1);
    b.kill_now();
    // The server finishes the request it holds.
    bool accepted = false;
    // Up to 10 seconds of polling, seen from ana's side because beto's run is gone. The refusal
    // checked later means something only once the server shows ACCEPTED.
    for (int i = 0; i < 100 && !accepted; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto open = sync::list_space_invites(*a.engine, space);
      accepted = !open.empty() && open[0].status == "ACCEPTED";
    }
    ASSERT_TRUE(accepted);
  }
  {
    InvokeRun b(beto, server.env());
    // Ana's list still holds the accepted invitation, so its id serves for the second try. The
    // refusal is matched by its text, not just by failing.
    EXPECT_NE(b.refused("sync_accept_invite", {{"inviteId", sync::list_space_invites(*a.engine, space).at(0).invite_id}})
                  .find("Este convite não existe mais."),
              std::string::npos);
    // The refused acceptance does not clear the join: the folder still lists one space as being
    // joined, and that is what the pass has to finish.
    EXPECT_EQ(b.ok("sync_joining_spaces").size(), 1u);
  }
  sync::sync_space_list_step(*a.engine, a.db());
  {
    InvokeRun b(beto, server.env());
    // This run must have ended before the sync pass starts on the same folder.
    b.close_and_wait();
  }
  const fs::path passes_out = dir.path() / "passes.out";
  norvo::test::run_sync_passes(beto, server.env(), 1, passes_out);
  InvokeRun b(beto, server.env());
  const json::Value spaces = b.ok("db_list_workspaces");
  // Beto's copy carries the id ana's space was made with, so the ids compare directly. The output
  // of the pass is printed only when the space is absent.
  EXPECT_TRUE(std::any_of(spaces.begin(), spaces.end(), [&](const json::Value& w) { return w["id"] == space; }))
      << json::write(spaces) << slurp(passes_out);
  // A finished join leaves the waiting list, so the space is not in both places.
  EXPECT_EQ(b.ok("sync_joining_spaces"), json::Value::array());
}

}  // namespace
}  // namespace norvo::sharing::test
