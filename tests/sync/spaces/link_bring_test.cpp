// Linking a space (its first upload, sealed) on one computer and bringing
// it onto another computer of the account, against the real norvo-server.
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>
#include <sstream>

#include "store/rows.h"
#include "sync/keys/account_keys.h"
#include "sync/spaces/joining.h"
#include "sync/keys/recovery.h"
#include "sync/keys/seal_contexts.h"
#include "sync/received/entity_state.h"
#include "sync/spaces/sync_links.h"
#include "sync/sync_world.h"

namespace norvo::sync::test {
namespace {

constexpr const char* kSpaceName = "Mesa do Dragão Carmesim";
constexpr const char* kNoteTitle = "Tesouro escondido na cripta";

// Two computers share one server and one account. SetUp leaves a signed in, with recovery set up
// and a space holding one note, but nothing linked. b stays signed out until a test calls
// second_computer or signs it in itself, so each test decides how much b knows before it lists or
// brings spaces.
class LinkSpaceWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    a.sign_up("ana");
    const RecoverySetupDto dto = sync_begin_setup(*a.engine);
    std::vector<std::string> answers;
    // The setup asks for some groups of the recovery key by a number that counts from 1. A group
    // is 4 characters and a separator follows it, hence the step of 5: group 3 starts at index 10
    // and gives characters 10 to 13.
    for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
    sync_finish_setup(*a.engine, a.db(), answers);
    recovery_key = dto.recovery_key;
    space = a.new_space(kSpaceName);
    note = a.new_note(space, kNoteTitle);
  }

  // Signing in alone does not give b the account key; restoring with the recovery key saved in
  // SetUp does. A test about a missing account key must therefore call sign_in directly instead of
  // this helper.
  void second_computer() {
    b.sign_in("ana");
    sync_restore_with_recovery(*b.engine, b.db(), recovery_key);
  }

  // Returns the (done, total) pairs in the order they were emitted. Events add up over the life of
  // a computer, so exact comparisons only hold after a single link or bring on it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress(const Computer& c) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& p : c.events_named("sync://progress")) out.emplace_back(p["done"], p["total"]);
    return out;
  }

  // Recent SQLite commits may still sit in the write-ahead log, so searching the main file alone
  // could miss text the server has just stored. A log that does not exist adds nothing to the
  // result.
  std::string server_bytes() {
    std::string all;
    for (const char* f : {"servidor.db", "servidor.db-wal"}) {
      std::ifstream in(server.data_dir() / f, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  // The server must be declared before the computers: they take a reference to it when
  // constructed, and members are destroyed in reverse order, so it also outlives them.
  norvo::test::NorvoServer server;
  Computer a{server};
  Computer b{server};
  std::string recovery_key, space, note;
};

TEST_F(LinkSpaceWorld, LinkedSpaceIsBroughtOntoAnotherComputerAndNeverLeavesInClear) {
  sync_link_workspace(*a.engine, a.db(), space, a.emit);
  const auto a_progress = progress(a);
  ASSERT_GE(a_progress.size(), 2u);
  // The total is read from the first event rather than written as a number, and is used again
  // below: b must apply exactly as many items as a uploaded.
  const std::uint64_t total = a_progress.front().second;
  EXPECT_EQ(a_progress.front(), std::make_pair(std::uint64_t{0}, total));
  EXPECT_EQ(a_progress.back(), std::make_pair(total, total));
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_links WHERE state = 'LINKED'"), 1);
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_outbox WHERE workspace_id = '" + space +
                    "' AND (status != 'ACKNOWLEDGED' OR server_cursor != 'foto-inicial')"),
            0);
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_base WHERE entity_id = '" + note + "'"), 1);
  EXPECT_TRUE(sync::engine_state(*a.engine).wake_now.load());

  const std::string stored = server_bytes();
  // Single words are searched as well as the whole strings, so a name or title stored in pieces
  // would still be found.
  for (const char* secret : {kSpaceName, kNoteTitle, "Dragão", "cripta"}) {
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  }

  second_computer();
  const auto remote = sync_remote_workspaces(*b.engine, b.db());
  ASSERT_EQ(remote.size(), 1u);
  // b shows the real name although the plain-text search of the server's files just failed to find
  // it.
  EXPECT_EQ(json::write(remote[0].to_json()),
            json::write(json::Ordered{{"workspaceId", space}, {"name", kSpaceName}, {"role", "ADMIN"}}));

  const std::uint64_t applied = sync_bring_workspace(*b.engine, b.db(), space, b.emit);
  EXPECT_EQ(applied, total);
  EXPECT_EQ(b.count("SELECT count(*) FROM notes WHERE id = '" + note + "' AND title = '" + kNoteTitle + "'"), 1);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_links WHERE workspace_id = '" + space + "' AND state = 'LINKED'"), 1);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_keys WHERE workspace_id = '" + space + "'"), 1);
  // Bringing reports 0 of 0 first, then 0 of the total, then the total once, with no steps
  // between. The extra parentheses keep the commas in the braces and template arguments from
  // splitting the macro's arguments.
  EXPECT_EQ((progress(b)), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {0, total}, {total, total}}));
  const auto applied_events = b.events_named("sync://applied");
  ASSERT_EQ(applied_events.size(), 1u);
  EXPECT_EQ(applied_events[0]["notes"], json::Value::array({note}));
  EXPECT_TRUE(sync::engine_state(*b.engine).refresh_spaces.load());

  // Bringing is not repeatable: a space already here is refused instead of merged, and the listing
  // below leaves it out for the same reason.
  EXPECT_EQ(error_of([&] { sync_bring_workspace(*b.engine, b.db(), space, b.emit); }).message,
            "Este espaço já está neste computador.");
  EXPECT_TRUE(sync_remote_workspaces(*b.engine, b.db()).empty());
}

TEST_F(LinkSpaceWorld, AChangedByteOnTheServerBringsNothing) {
  sync_link_workspace(*a.engine, a.db(), space, a.emit);
  {
    // Another connection to the running server's database.
    auto conn = db::open_database(server.data_dir() / "servidor.db");
    db::Statement st(conn.get(), "SELECT sealed FROM sync_entities WHERE kind = 'NOTEBOOK'");
    ASSERT_TRUE(st.step());
    // The column holds base64 text, so the change is made on the decoded bytes. Flipping one bit
    // of byte 30 is certain to alter the content while keeping its length and a valid encoding,
    // which leaves the failure to the opening of the item and not to the decoding.
    Bytes sealed = decode_base64(st.text(0));
    sealed[30] ^= 0x01;
    db::Statement(conn.get(), "UPDATE sync_entities SET sealed = ?1 WHERE kind = 'NOTEBOOK'")
        .bind(1, encode_base64(sealed))
        .run();
    // The UPDATE has no id in its condition, so this also checks that the server held exactly one
    // notebook and that the changed item is the one b will receive.
    EXPECT_EQ(sqlite3_changes(conn.get()), 1);
  }
  second_computer();
  EXPECT_EQ(error_of([&] { sync_bring_workspace(*b.engine, b.db(), space, b.emit); }).message,
            "Um item recebido não abriu com a chave do espaço.");
  // One bad item rejects the whole space: neither the space nor its link is stored, not even the
  // items that would have opened.
  EXPECT_EQ(b.count("SELECT count(*) FROM workspaces WHERE id = '" + space + "'"), 0);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_links"), 0);
}

TEST_F(LinkSpaceWorld, BringThatFailsInItsTransactionLeavesNothingOfTheSpace) {
  sync_link_workspace(*a.engine, a.db(), space, a.emit);
  second_computer();
  b.conn([](sqlite3* c) {
    // The trigger makes the insert of the link row abort, so the failure comes from b's own
    // database after the server has answered normally.
    db::exec(c, "CREATE TRIGGER no_links BEFORE INSERT ON sync_links BEGIN SELECT RAISE(ABORT, 'recusado'); END");
  });
  EXPECT_EQ(error_of([&] { sync_bring_workspace(*b.engine, b.db(), space, b.emit); }).code,
            CommandErrorCode::StorageError);
  // Each entry is a table with the column that names the space; the loop adds the comparison. The
  // first becomes "workspaces WHERE id = '...'".
  for (const std::string table : {"workspaces WHERE id", "notes WHERE workspace_id", "notebooks WHERE workspace_id",
                                  "sync_keys WHERE workspace_id", "sync_cursors WHERE workspace_id"}) {
    EXPECT_EQ(b.count("SELECT count(*) FROM " + table + " = '" + space + "'"), 0) << table;
  }
  b.conn([](sqlite3* c) { db::exec(c, "DROP TRIGGER no_links"); });
  // The same call works once the trigger is gone, so the failed attempt left nothing behind that
  // would make b think it already has the space.
  EXPECT_GT(sync_bring_workspace(*b.engine, b.db(), space, b.emit), 0u);
}

TEST_F(LinkSpaceWorld, SnapshotGoesInBatchesOf200) {
  const std::string tags_space = a.new_space("Etiquetas");
  a.conn([&](sqlite3* c) {
    // The recursive query counts from 1 to 450 and pads each number to 12 digits, so row 7 gets an
    // id ending in 000000000007. The ids are unique and shaped like UUIDs.
    db::Statement(c,
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 450) "
                  "INSERT INTO tags (id, workspace_id, name, normalized_name, created_at) "
                  "SELECT printf('00000000-0000-4000-8000-%012d', i), ?1, 'tag' || i, 'tag' || i, "
                  "'2026-01-01T00:00:00.000Z' FROM n")
        .bind(1, tags_space)
        .run();
  });
  // The server's request counter is cumulative, so tests take a reading first and compare the
  // difference.
  const auto pushes = server.requests("/v1/sync/push");
  sync_link_workspace(*a.engine, a.db(), tags_space, a.emit);
  // The upload has 451 items, the 450 tags and one more. In batches of 200 that is 200 + 200 + 51,
  // so three pushes, and progress moves after each one.
  EXPECT_EQ(server.requests("/v1/sync/push") - pushes, 3);
  EXPECT_EQ((progress(a)),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 451}, {200, 451}, {400, 451}, {451, 451}}));
}

TEST_F(LinkSpaceWorld, FailedLinkStaysLinkingAndResumesWithItsKey) {
  const auto posts = server.requests("/v1/sync/workspaces");
  // Only the push fails; the requests before it succeed. That stops the link after its key was
  // delivered but before the upload is done. The fault is not cleared by hand, yet the second link
  // below gets through.
  server.fault_status("/v1/sync/push", 500, json::Value::object());
  EXPECT_EQ(error_of([&] { sync_link_workspace(*a.engine, a.db(), space, a.emit); }).code,
            CommandErrorCode::StorageError);
  // Reads the stored delivery afresh at each call, so it can be compared before and after the
  // resume. It dereferences the link, so a link row must exist.
  const auto delivered = [&] {
    return a.conn([&](sqlite3* c) { return load_sync_link(c, space)->delivered_key; });
  };
  const Bytes first_key = delivered();
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_links WHERE state = 'LINKING'"), 1);
  // A link still in LINKING is not offered as ready, even though its row and key are already
  // stored. It appears only after the upload finishes, as the last check shows.
  EXPECT_TRUE(ready_sync_links(*a.engine, a.db()).empty());
  const auto after_first = server.requests("/v1/sync/workspaces");

  a.new_note(space, "Outra nota");  // made while the link waits
  sync_link_workspace(*a.engine, a.db(), space, a.emit);
  EXPECT_EQ(server.requests("/v1/sync/workspaces"), after_first);  // no new key, no list
  EXPECT_EQ(after_first - posts, 2);                               // the list and the one POST
  EXPECT_EQ(delivered(), first_key);
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_links WHERE state = 'LINKED'"), 1);
  EXPECT_EQ(ready_sync_links(*a.engine, a.db()).size(), 1u);
}

TEST_F(LinkSpaceWorld, RelinkOfASpaceTheServerKnowsTakesItsKeyAndMeetsItsRevisions) {
  sync_link_workspace(*a.engine, a.db(), space, a.emit);
  const Bytes server_key = a.conn([&](sqlite3* c) { return load_sync_link(c, space)->delivered_key; });
  // Unlinking takes two steps, one on the database and one on the engine, before the space is
  // linked again. The local keys go with the link, so the new link has to get its key from
  // elsewhere.
  auto relink = [&] {
    a.conn([&](sqlite3* c) { unlink_space_local(c, space); });
    drop_space_entry(*a.engine, space);
    sync_link_workspace(*a.engine, a.db(), space, a.emit);
  };
  const auto posts = server.requests("/v1/sync/workspaces");
  // Same revisions pass; a newer local revision goes again on the server's.
  a.conn([&](sqlite3* c) { db::exec(c, "UPDATE notes SET sync_revision = 2"); });
  relink();
  EXPECT_EQ(server.requests("/v1/sync/workspaces") - posts, 1);  // the list only, no POST
  // The delivery is identical to the one from the first link although the local copy was removed,
  // so it was taken from the server. A new key would leave items sealed under the old one out of
  // step with the link.
  EXPECT_EQ(a.conn([&](sqlite3* c) { return load_sync_link(c, space)->delivered_key; }), server_key);
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_links WHERE state = 'LINKED'"), 1);

  // The server holds a newer revision than this computer: the upload stops.
  {
    // Local notes are at revision 2, so 9 on the server is clearly ahead. The upload stops rather
    // than overwrite it, and the link remains in LINKING.
    auto conn = db::open_database(server.data_dir() / "servidor.db");
    db::exec(conn.get(), "UPDATE sync_entities SET revision = 9 WHERE kind = 'NOTE'");
  }
  a.conn([&](sqlite3* c) { unlink_space_local(c, space); });
  EXPECT_EQ(error_of([&] { sync_link_workspace(*a.engine, a.db(), space, a.emit); }).message,
            "A foto inicial parou: o servidor já tem uma versão mais nova deste espaço.");
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_links WHERE state = 'LINKING'"), 1);
}

TEST_F(LinkSpaceWorld, ImagesTravelBeforeTheirRecordsSealed) {
  const std::string user = a.conn([](sqlite3* c) {
    db::Statement st(c, "SELECT id FROM users LIMIT 1");
    st.step();
    return st.text(0);
  });
  a.conn([&](sqlite3* c) {
    // The first image has no private owner and is sealed with the space key; the second belongs to
    // the user and must be sealed differently. The fill letter tells their contents apart.
    for (const auto& [id, owner, fill] : {std::tuple{"00000000-0000-4000-8000-0000000000a1", std::optional<std::string>(), 'a'},
                                          std::tuple{"00000000-0000-4000-8000-0000000000a2", std::optional<std::string>(user), 'b'}}) {
      // The readable prefix is what the later search of the server's files looks for; with the 64
      // fill characters the content is 79 bytes long.
      const std::string data = "IMAGEM-SECRETA-" + std::string(64, fill);
      db::Statement(c,
                    "INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, created_at, private_owner) "
                    "VALUES (?1, ?2, 'image/png', ?3, ?4, ?5, '2026-01-01T00:00:00.000Z', ?6)")
          .bind(1, id).bind(2, space).bind(3, static_cast<std::int64_t>(data.size()))
          .bind(4, std::string(64, fill)).bind_blob(5, data.data(), data.size()).bind(6, owner).run();
    }
  });
  sync_link_workspace(*a.engine, a.db(), space, a.emit);
  EXPECT_EQ(server.requests("/v1/sync/assets/" + space + "/00000000-0000-4000-8000-0000000000a1"), 1);
  EXPECT_EQ(server.requests("/v1/sync/assets/" + space + "/00000000-0000-4000-8000-0000000000a2"), 1);
  EXPECT_EQ(server_bytes().find("IMAGEM-SECRETA"), std::string::npos);

  auto conn = db::open_database(server.data_dir() / "servidor.db");
  // Sorting by id fixes which row comes first: a1, the shared image, then a2, the private one.
  db::Statement st(conn.get(), "SELECT asset_id, sealed FROM sync_assets ORDER BY asset_id");
  const SyncLink link = *a.conn([&](sqlite3* c) { return load_sync_link(c, space); });
  const Key32 key = current_space_key(*a.engine, link);
  ASSERT_TRUE(st.step());
  const auto shared = st.blob(1);
  auto opened = open_payload(key, Bytes(shared.begin(), shared.end()), item_aad(space, contexts::kImageContent, st.text(0)));
  ASSERT_TRUE(opened);
  EXPECT_EQ(as_text(*opened.value), "IMAGEM-SECRETA-" + std::string(64, 'a'));
  // The context is part of the seal. The same bytes, key and id do not open under the context of
  // an ASSET record, so image content and its record cannot be swapped for one another.
  EXPECT_FALSE(open_payload(key, Bytes(shared.begin(), shared.end()), item_aad(space, "ASSET", st.text(0))));
  ASSERT_TRUE(st.step());
  // A leading 'P' marks a payload sealed for its owner alone, as opposed to one sealed with the
  // space key.
  EXPECT_EQ(st.blob(1)[0], 'P');
}

TEST_F(LinkSpaceWorld, ListingAndBringingNeedTheAccountKey) {
  sync_link_workspace(*a.engine, a.db(), space, a.emit);
  b.sign_in("ana");
  const auto lists = server.requests("/v1/sync/workspaces");
  EXPECT_EQ(error_of([&] { sync_remote_workspaces(*b.engine, b.db()); }).message,
            "Este computador ainda não tem a chave da conta. Use a chave de recuperação.");
  // The missing key is noticed before any request goes out, so the count of list requests has not
  // moved.
  EXPECT_EQ(server.requests("/v1/sync/workspaces"), lists);
  EXPECT_EQ(error_of([&] { sync_bring_workspace(*b.engine, b.db(), space, b.emit); }).message,
            "Este computador ainda não tem a chave da conta. Use a chave de recuperação.");
  EXPECT_EQ(error_of([&] { sync_link_workspace(*b.engine, b.db(), space, b.emit); }).message,
            "Este computador ainda não tem a chave da conta. Use a chave de recuperação.");
  // With the key restored the check passes, and an id the account does not have now gets its own
  // error instead of the one about the key.
  sync_restore_with_recovery(*b.engine, b.db(), recovery_key);
  EXPECT_EQ(error_of([&] { sync_bring_workspace(*b.engine, b.db(), "00000000-0000-4000-8000-000000000001", b.emit); })
                .message,
            "Este espaço não está na sua conta.");
}

TEST_F(LinkSpaceWorld, ServerFaultsLeaveNothingOfABroughtSpace) {
  sync_link_workspace(*a.engine, a.db(), space, a.emit);
  second_computer();
  // Each entry arms one kind of broken answer just before a bring: an error status, a connection
  // cut or closed, a success status with text that is not JSON, and a space list whose JSON ends
  // too early.
  const std::function<void()> faults[] = {
      [&] { server.fault_status("/v1/sync/state", 500, json::Value::object()); },
      [&] { server.fault_cut("/v1/sync/state"); },
      [&] { server.fault_close("/v1/sync/state"); },
      [&] { server.fault_status_text("/v1/sync/state", 200, "isto não é JSON"); },
      [&] { server.fault_status_text("/v1/sync/workspaces", 200, "[1,2"); },
  };
  for (const auto& fault : faults) {
    fault();
    EXPECT_NE(error_of([&] { sync_bring_workspace(*b.engine, b.db(), space, b.emit); }).message, "");
    EXPECT_EQ(b.count("SELECT count(*) FROM workspaces WHERE id = '" + space + "'"), 0);
    // The whole key table is counted, not just this space, since b has brought nothing yet. A key
    // stored before the state arrives would show up here.
    EXPECT_EQ(b.count("SELECT count(*) FROM sync_keys"), 0);
  }
  // The server gone at once.
  server.kill_now();
  EXPECT_EQ(error_of([&] { sync_bring_workspace(*b.engine, b.db(), space, b.emit); }).code,
            CommandErrorCode::StorageError);
  EXPECT_EQ(b.count("SELECT count(*) FROM workspaces WHERE id = '" + space + "'"), 0);
}

TEST_F(LinkSpaceWorld, JoiningSpacesAreEachAccountsOwnAndNotListed) {
  sync_link_workspace(*a.engine, a.db(), space, a.emit);
  second_computer();
  const std::string account = require_sync_session(*b.engine);
  const std::string other_space = "00000000-0000-4000-8000-000000000077";
  b.conn([&](sqlite3* c) {
    // The list may name the same space under two accounts. Only the first entry belongs to the
    // account signed in on b, so read_joining_spaces returns one of the three.
    store_joining_spaces(c, {{space, "Bia", account}, {other_space, "Caio", "outra-conta"}, {space, "Bia", "outra-conta"}});
  });
  const auto mine = read_joining_spaces(*b.engine, b.db());
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].inviter_name, "Bia");
  // The account does have this space on the server, but while it is being joined it is held back
  // from the spaces offered for bringing.
  EXPECT_TRUE(sync_remote_workspaces(*b.engine, b.db()).empty());

  // A malformed id is rejected before the list is touched, so the three entries are still there.
  EXPECT_EQ(error_of([&] { mark_space_joined(*b.engine, b.db(), "não-é-id"); }).code, CommandErrorCode::ValidationError);
  EXPECT_EQ(b.conn([](sqlite3* c) { return load_joining_spaces(c); }).size(), 3u);
  mark_space_joined(*b.engine, b.db(), space);
  const auto left = b.conn([](sqlite3* c) { return load_joining_spaces(c); });
  ASSERT_EQ(left.size(), 1u);
  // Marking a space as joined removes its entries under both accounts, not just the current one.
  // The unrelated space stays, and the joined one becomes available in the listing again.
  EXPECT_EQ(left[0].workspace_id, other_space);
  EXPECT_EQ(sync_remote_workspaces(*b.engine, b.db()).size(), 1u);
}

// Lower ranks come first, so containers precede their content: a notebook (1) before a note (4),
// an event (6) before its override (7), a poll (9) before its votes (10). An unknown kind has no
// rank rather than a last place.
TEST(BringSpaceOrder, KindRanks) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"WORKSPACE", 0}, {"NOTEBOOK", 1}, {"TAG", 2},           {"ASSET", 3},      {"NOTE", 4},          {"CALENDAR", 5},
      {"EVENT", 6},     {"EVENT_OVERRIDE", 7}, {"SESSION_RECORD", 8}, {"POLL", 9}, {"POLL_VOTE", 10}, {"OUTRO", std::nullopt}};
  for (const auto& [kind, rank] : cases) EXPECT_EQ(entity_kind_rank(kind), rank) << kind;
}

}  // namespace
}  // namespace norvo::sync::test
