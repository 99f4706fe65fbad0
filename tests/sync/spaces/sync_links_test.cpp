// The sync link rows, the key ring and the list of spaces being joined, on
// a bootstrapped store.
#include <gtest/gtest.h>

#include "store/rows.h"
#include "store/workspaces.h"
#include "sync/spaces/joining.h"
#include "sync/spaces/sync_links.h"
#include "sync/engine_state.h"
#include "sync/sync_fixture.h"

namespace norvo::sync {
namespace {

using norvo::test::Store;

const std::string kAccount = "11111111-1111-4111-8111-111111111111";

// The row tests store and compare these bytes but do not open them, so the fill value only tells
// one delivery from another.
Bytes delivery(std::uint8_t fill) { return Bytes(105, fill); }

std::int64_t number(sqlite3* c, const std::string& sql) {
  db::Statement st(c, sql);
  st.step();
  return st.int64(0);
}

// Returns the CommandError thrown by f. If f throws nothing, the test is marked as failed and an
// empty error comes back, so the caller's comparison can still run. Other exception types pass
// through.
CommandError error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const CommandError& e) {
    return e;
  }
  ADD_FAILURE() << "no CommandError";
  return {CommandErrorCode::NotInitialized, ""};
}

TEST(SyncLinkRows, LinkingAgainRaisesTheSnapshotSequenceAndLinksAnew) {
  Store s;
  SyncLink first = link_space_local(s.conn, s.space, kAccount, 3, delivery(1));
  EXPECT_EQ(first.state, "LINKING");
  const std::int64_t before = first.snapshot_sequence;
  // Pushes the sequence well above what the outbox would give, so a second link that simply
  // recomputed it would lower it and be caught.
  db::Statement(s.conn, "UPDATE sync_links SET state = 'LINKED', snapshot_sequence = 99 WHERE workspace_id = ?1")
      .bind(1, s.space).run();
  // The second call offers another account, version and delivery. The link row keeps the first
  // ones; only its state goes back to LINKING.
  SyncLink again = link_space_local(s.conn, s.space, "22222222-2222-4222-8222-222222222222", 7, delivery(2));
  EXPECT_EQ(again.state, "LINKING");       // until this upload is done
  EXPECT_EQ(again.snapshot_sequence, 99);  // never lowered
  EXPECT_EQ(again.account_id, kAccount);
  EXPECT_EQ(again.key_version, 3);
  EXPECT_EQ(again.delivered_key, delivery(1));
  EXPECT_LE(before, 99);
  // The ring holds each version under which a delivery was handed in.
  EXPECT_EQ(number(s.conn, "SELECT count(*) FROM sync_keys"), 2);
}

TEST(SyncLinkRows, MarkLinkedSettlesOnlyTheCoveredRecords) {
  Store s;
  db::create_workspace(s.conn, "Antes");  // an outbox record before the link
  // The oldest record is acknowledged before the link exists, so the test can tell whether marking
  // the space as linked rewrites records that were already settled.
  s.set_outbox_status("ACKNOWLEDGED", "local_sequence = (SELECT MIN(local_sequence) FROM sync_outbox)");
  // Creating a workspace writes outbox records under that workspace's own id. Moving them to the
  // linked space puts them within reach of mark_space_linked.
  db::Statement(s.conn, "UPDATE sync_outbox SET workspace_id = ?1").bind(1, s.space).run();
  link_space_local(s.conn, s.space, kAccount, 1, delivery(1));
  // The snapshot sequence is the border: records up to it are covered by the upload, later ones
  // still have to be sent.
  const std::int64_t covered = load_sync_link(s.conn, s.space)->snapshot_sequence;
  db::create_workspace(s.conn, "Depois");  // made while the upload runs
  db::Statement(s.conn, "UPDATE sync_outbox SET workspace_id = ?1").bind(1, s.space).run();
  // Without a record past the border, the check that later records stay unacknowledged would pass
  // on an empty set.
  ASSERT_GT(s.count("SELECT count(*) FROM sync_outbox WHERE local_sequence > " + std::to_string(covered)), 0);
  mark_space_linked(s.conn, s.space, 17);
  EXPECT_EQ(load_sync_link(s.conn, s.space)->state, "LINKED");
  // Counts covered records that were not settled with the marker cursor, leaving out the oldest.
  // IS NOT also counts a null cursor, which a plain != would skip.
  EXPECT_EQ(s.count("SELECT count(*) FROM sync_outbox WHERE local_sequence <= " + std::to_string(covered) +
                    " AND local_sequence > (SELECT MIN(local_sequence) FROM sync_outbox)"
                    " AND (status != 'ACKNOWLEDGED' OR server_cursor IS NOT 'foto-inicial')"),
            0);
  EXPECT_EQ(s.text("SELECT server_cursor FROM sync_outbox ORDER BY local_sequence LIMIT 1"), "1");  // kept
  EXPECT_EQ(s.count("SELECT count(*) FROM sync_outbox WHERE local_sequence > " + std::to_string(covered) +
                    " AND status = 'ACKNOWLEDGED'"),
            0);
  EXPECT_EQ(number(s.conn, "SELECT last_server_cursor = '17' FROM sync_cursors WHERE workspace_id = '" + s.space + "'"), 1);
  EXPECT_EQ(error_of([&] { mark_space_linked(s.conn, "00000000-0000-4000-8000-000000000009", 1); }).message,
            "Espaço não ligado.");
}

TEST(SyncLinkRows, InsertOverAnExistingLinkFails) {
  Store s;
  insert_linked_space(s.conn, s.space, kAccount, 2, delivery(1), 5);
  EXPECT_EQ(load_sync_link(s.conn, s.space)->state, "LINKED");
  // Unlike link_space_local, which accepts an existing link and keeps its key, this insert refuses
  // one. The stored delivery is unchanged after the failure.
  EXPECT_EQ(error_of([&] { insert_linked_space(s.conn, s.space, kAccount, 2, delivery(2), 5); }).code,
            CommandErrorCode::StorageError);
  EXPECT_EQ(load_sync_link(s.conn, s.space)->delivered_key, delivery(1));
}

TEST(SyncLinkRows, OwnerSwitchesAndRole) {
  Store s;
  link_space_local(s.conn, s.space, kAccount, 1, delivery(1));
  // Packs three switches into one number, one decimal digit each: hundreds for adding events, tens
  // for events, units for polls. A result of 10 means only events is on.
  auto flags = [&] {
    return number(s.conn, "SELECT editors_add_events * 100 + editors_events * 10 + editors_polls FROM sync_links");
  };
  set_link_editor_flags(s.conn, s.space, json::parse(R"({"editorsEvents":false,"editorsPolls":true})"));
  EXPECT_EQ(flags(), 1);
  // An object with only editorsPolls is ignored as a whole: the value stays 1, so polls is still
  // on despite the false given here.
  set_link_editor_flags(s.conn, s.space, json::parse(R"({"editorsPolls":false})"));
  EXPECT_EQ(flags(), 1);
  set_link_editor_flags(s.conn, s.space,
                        json::parse(R"({"editorsEvents":true,"editorsPolls":false,"editorsAddEvents":false})"));
  EXPECT_EQ(flags(), 10);

  // An owner id of 65 characters is not stored and raises no error; the column is null afterwards.
  set_link_owner(s.conn, s.space, std::string(65, 'o'));
  EXPECT_EQ(number(s.conn, "SELECT owner_account_id IS NULL FROM sync_links"), 1);
  set_link_owner(s.conn, s.space, kAccount);
  EXPECT_EQ(number(s.conn, "SELECT owner_account_id = '" + kAccount + "' FROM sync_links"), 1);

  for (const char* role : {"ADMIN", "EDITOR", "COMMENTER", "VIEWER"}) {
    set_member_role_local(s.conn, s.space, role);
    db::Statement st(s.conn, "SELECT role FROM workspace_members WHERE workspace_id = ?1");
    st.bind(1, s.space);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), role);
  }
  // Only the four roles above are accepted here. OWNER is an error, as ownership is kept on the
  // link through set_link_owner.
  EXPECT_EQ(error_of([&] { set_member_role_local(s.conn, s.space, "OWNER"); }).message, "Papel inválido.");
}

TEST(SyncLinkRows, UnlinkKeepsTheOutbox) {
  Store s;
  link_space_local(s.conn, s.space, kAccount, 1, delivery(1));
  const auto outbox = number(s.conn, "SELECT count(*) FROM sync_outbox");
  // Removes the link and its keys but not the outbox, so changes recorded locally survive an
  // unlink.
  unlink_space_local(s.conn, s.space);
  EXPECT_FALSE(load_sync_link(s.conn, s.space));
  EXPECT_EQ(number(s.conn, "SELECT count(*) FROM sync_keys"), 0);
  EXPECT_EQ(number(s.conn, "SELECT count(*) FROM sync_outbox"), outbox);
}

TEST(SyncLinkKeys, RingOpensNewestFirstOncePerVersion) {
  Store s;
  SyncEngine engine;
  const KeyPair account = KeyPair::generate();
  // The engine keeps the account secret as a string of 32 raw bytes, so the length is given
  // explicitly; a zero byte would otherwise end the string early.
  sync::engine_state(engine).account_key = std::string(reinterpret_cast<const char*>(account.secret.data()), 32);
  const Key32 k1 = random_key(), k2 = random_key(), k3 = random_key();
  // Seals a space key to the account's public key, bound to this space and a version number.
  auto d = [&](const Key32& k, std::uint32_t v) { return seal_delivery_for(account.public_key, k, s.space, v).take(); };
  // The versions come out of order and 3 appears twice, the second time with bytes that could not
  // open. Getting three keys back shows that the first delivery of a version wins and the repeated
  // one does no harm.
  const auto keys = open_space_keys(engine, s.space, {{1, d(k1, 1)}, {3, d(k3, 3)}, {2, d(k2, 2)}, {3, Bytes(105, 0)}});
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].version, 3u);
  EXPECT_EQ(keys[0].key, k3);
  EXPECT_EQ(keys[1].version, 2u);
  EXPECT_EQ(keys[2].version, 1u);
  // A delivery sealed for another version does not open as this one.
  EXPECT_EQ(error_of([&] { open_space_keys(engine, s.space, {{4, d(k1, 1)}}); }).message,
            "Não foi possível destrancar: a chave não confere ou o conteúdo foi alterado.");

  // Items sealed under an older key still open; private ones need the
  // account key, and are passed over without it.
  const std::string old_item = encode_base64(seal_payload(k1, R"({"a":1})", item_aad(s.space, "TAG", "t1")));
  // The item was sealed with k1, the last key in the ring, so opening must go on past the two
  // newer keys that do not fit.
  EXPECT_EQ(open_received_item(engine, keys, s.space, "TAG", "t1", old_item), json::parse(R"({"a":1})"));
  // The id is part of what was sealed: an item stored as t1 does not open as t2, whichever key is
  // tried.
  EXPECT_EQ(error_of([&] { open_received_item(engine, keys, s.space, "TAG", "t2", old_item); }).message,
            "Um item recebido não abriu com a chave do espaço.");
  EXPECT_EQ(error_of([&] { open_received_item(engine, keys, s.space, "TAG", "t1", ""); }).message,
            "Um item recebido não abriu com a chave do espaço.");

  const json::Value private_note = json::parse(R"({"title":"x","visibility":"PRIVATE"})");
  const json::Value shared_note = json::parse(R"({"title":"x","visibility":"WORKSPACE"})");
  struct Case {
    const char* kind;
    json::Value state;
    // The expected first byte of the sealed payload: 'P' when the account key is used, 0x01 when
    // the space key is.
    std::uint8_t first;
  };
  const Case cases[] = {
      {"NOTE", private_note, 'P'},
      {"NOTE", shared_note, 0x01},
      {"ASSET", json::parse(R"({"privateOwner":"u1"})"), 'P'},
      {"ASSET", json::parse(R"({"privateOwner":null})"), 0x01},
      {"EVENT", json::parse(R"({"visibility":"PRIVATE"})"), 0x01},
  };
  for (const auto& c : cases) {
    const std::string sealed = seal_item_payload(engine, k3, s.space, c.kind, "e1", c.state);
    EXPECT_EQ(decode_base64(sealed)[0], c.first) << c.kind;
    EXPECT_EQ(open_received_item(engine, keys, s.space, c.kind, "e1", sealed), c.state) << c.kind;
  }
  // Sealed while the account key is still present, since sealing a private item without it is an
  // error.
  const std::string sealed_private = seal_item_payload(engine, k3, s.space, "NOTE", "e1", private_note);
  engine.forget_account_key();
  // Opening returns no value instead of throwing, so a private item can be skipped without
  // stopping the rest. Sealing is stricter and throws, rather than fall back to the space key.
  EXPECT_FALSE(open_received_item(engine, keys, s.space, "NOTE", "e1", sealed_private));
  EXPECT_EQ(error_of([&] { seal_item_payload(engine, k3, s.space, "NOTE", "e1", private_note); }).message,
            "Ligue a sincronização da conta antes (chave de recuperação).");
}

TEST(JoiningSpaces, StoredListReadLeniently) {
  Store s;
  EXPECT_TRUE(load_joining_spaces(s.conn).empty());
  // An object instead of a list, an entry without inviterName, text that is not JSON and an id of
  // the wrong type each read as an empty list, not as an error.
  for (const char* stored : {"{}", R"([{"workspaceId":"w","accountId":"a"}])", "não é json", R"([{"workspaceId":1,"inviterName":"x","accountId":"a"}])"}) {
    // The first round inserts the setting and the later ones replace it, so each bad value is read
    // on its own.
    db::Statement(s.conn, "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('sync.joining_spaces', ?1, "
                          "'x') ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json")
        .bind(1, stored).run();
    EXPECT_TRUE(load_joining_spaces(s.conn).empty()) << stored;
  }
  const std::vector<JoiningSpaceDto> list = {{"w1", "Ana", "a1"}, {"w2", "Bia", "a2"}, {"w1", "Caio", "a2"}};
  store_joining_spaces(s.conn, list);
  db::Statement st(s.conn, "SELECT value_json FROM app_settings WHERE key = 'sync.joining_spaces'");
  ASSERT_TRUE(st.step());
  // Fixes the stored form exactly, including the order of the fields and entries. The space w1 is
  // kept twice because its entries belong to different accounts.
  EXPECT_EQ(st.text(0),
            R"([{"workspaceId":"w1","inviterName":"Ana","accountId":"a1"},{"workspaceId":"w2","inviterName":"Bia","accountId":"a2"},{"workspaceId":"w1","inviterName":"Caio","accountId":"a2"}])");
  EXPECT_EQ(load_joining_spaces(s.conn).size(), 3u);
}

}  // namespace
}  // namespace norvo::sync
