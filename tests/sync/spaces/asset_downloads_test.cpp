// Images that arrive with a space: fetched sealed from the real
// norvo-server, opened with the space's keys, checked against their
// description and stored; what fails stays queued with a growing pause.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/time.h"
#include "fixtures/db_fixture.h"
#include "notebooks/assets.h"
#include "store/bootstrap.h"
#include "store/rows.h"
#include "sync/spaces/asset_downloads.h"
#include "sync/keys/recovery.h"
#include "sync/keys/seal.h"
#include "sync/keys/seal_contexts.h"
#include "sync/spaces/sync_links.h"
#include "sync/sync_loop.h"
#include "sync/sync_world.h"

namespace norvo::sync::test {
namespace {

// The real eight-byte PNG signature followed by plain text: enough to pass as image/png in the
// type check, though no picture could be decoded from it. Tests append a suffix when they need
// other bytes and so another digest.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels-de-mentira";

// Lower-case hex, high half of each byte first, so 0x4f becomes "4f". This is the form the
// descriptions below carry in their sha256 field.
std::string hex_digest(const std::string& bytes) {
  const auto d = sha256(bytes);
  static const char* h = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out += h[b >> 4];
    out += h[b & 15];
  }
  return out;
}

TEST(AssetDownloadPauses, ThirtySecondsDoublingToAnHour) {
  testing::TempDb tdb;
  const std::string space = tdb.state().with_conn([](sqlite3* c) { return db::bootstrap_local(c).workspace_id; });
  // A clock that stands still, so the due time written to the row can be compared exactly, as
  // text.
  FakeClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1772359200000)));
  const std::int64_t expected[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600, 3600};
  const std::string asset = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
  tdb.state().with_conn([&](sqlite3* c) {
    // The due time 'x' is no time at all: the test passes only if the new one is worked out from
    // the clock and not from the old value.
    db::Statement(c,
                  "INSERT INTO sync_asset_downloads (workspace_id, asset_id, state_json, attempts, next_attempt_at, "
                  "created_at) VALUES (?1, ?2, '{}', 0, 'x', 'x')")
        .bind(1, space)
        .bind(2, asset)
        .run();
    // Each turn is one more failure on the same row. The pause follows the attempts made before
    // it: 0 gives 30 s, 6 gives 30 * 64 = 1920 s, and 7 would give 3840 s, which the limit cuts to
    // 3600.
    for (std::int64_t a = 0; a < 10; ++a) {
      reschedule_asset_download(c, space, asset, "Falhou.", clock);
      db::Statement st(c, "SELECT attempts, next_attempt_at, last_error FROM sync_asset_downloads");
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.int64(0), a + 1);
      EXPECT_EQ(st.text(1), format_record_time(clock.now_utc() + std::chrono::seconds(expected[a]))) << a;
      EXPECT_EQ(st.text(2), "Falhou.");
    }
    // A row that went meanwhile stays gone.
    db::exec(c, "DELETE FROM sync_asset_downloads");
    // Rescheduling must update and never insert, or a download that ended in the meantime would
    // come back to the queue.
    reschedule_asset_download(c, space, asset, "Falhou.", clock);
    db::Statement st(c, "SELECT count(*) FROM sync_asset_downloads");
    st.step();
    EXPECT_EQ(st.int64(0), 0);
  });
}

// A space with one image, linked on A; B is the account's second computer.
class AssetDownload : public ::testing::Test {
 protected:
  // The timers live as long as the computer, so each pass goes on from what the one before left in
  // them.
  struct PassComputer : Computer {
    using Computer::Computer;
    PassTimers timers;
  };
  // The image is added before the space is linked, so linking is what sends it to the server. B
  // then signs in to the same account and gets its keys through the recovery key, but does not
  // bring the space: a test that needs it on B does that itself.
  void SetUp() override {
    a.sign_up("ana");
    const RecoverySetupDto dto = sync_begin_setup(*a.engine);
    std::vector<std::string> answers;
    // The setup asks for some groups of the recovery key by number, counted from 1. A group is
    // four characters plus a separator, so group 3 starts at (3 - 1) * 5 = 10.
    for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
    sync_finish_setup(*a.engine, a.db(), answers);
    space = a.new_space("Mesa de sexta");
    image = add_image(a, kPng);
    sync_link_workspace(*a.engine, a.db(), space, a.emit);
    b.sign_in("ana");
    sync_restore_with_recovery(*b.engine, b.db(), dto.recovery_key);
  }
  // Answers the image's id: the stored file name starts with it, and a UUID in text is 36
  // characters long. The size 4 by 3 is checked again where the image arrives on B.
  std::string add_image(Computer& c, const std::string& bytes) {
    return c.conn([&](sqlite3* conn) {
      db::AddAssetPayloadDto p;
      p.data_base64 = db::encode_base64(bytes);
      p.width = 4;
      p.height = 3;
      return db::add_asset(conn, space, p).file.substr(0, 36);
    });
  }
  void pass(PassComputer& c) {
    c.engine->kick();
    run_sync_pass(*c.engine, &c.db(), c.emit, c.timers);
  }
  std::string token(Computer& c) { return *c.client->valid_access_token(); }
  std::string asset_path(const std::string& asset) { return "/sync/assets/" + space + "/" + asset; }
  std::string stored(Computer& c, const std::string& asset) {
    return c.conn([&](sqlite3* conn) {
      db::Statement st(conn, "SELECT data FROM note_assets WHERE id = ?1 AND workspace_id = ?2");
      st.bind(1, asset).bind(2, space);
      if (!st.step()) return std::string("<none>");
      const auto blob = st.blob(0);
      return std::string(blob.begin(), blob.end());
    });
  }
  // "attempts|last_error" of the queue row, "<none>" when it left.
  std::string queued(Computer& c, const std::string& asset) {
    return c.conn([&](sqlite3* conn) {
      // In SQL, joining text with NULL gives NULL, so without coalesce a row that has not failed
      // yet would lose its attempts too.
      db::Statement st(conn,
                       "SELECT attempts || '|' || coalesce(last_error, '') FROM sync_asset_downloads WHERE asset_id "
                       "= ?1");
      st.bind(1, asset);
      return st.step() ? st.text(0) : std::string("<none>");
    });
  }
  // Puts the content on the server sealed with A's current space key.
  void put_sealed(const std::string& asset, const std::string& content) {
    const SyncLink link = *a.conn([&](sqlite3* c) { return load_sync_link(c, space); });
    const Key32 key = current_space_key(*a.engine, link);
    // The associated data binds the sealed bytes to this space, this kind of content and this
    // asset. The download must build the same data, so content sealed for one asset does not open
    // under another's id.
    const Bytes sealed = seal_payload(key, content, item_aad(space, contexts::kImageContent, asset));
    a.client->authorized_call("PUT", asset_path(asset),
                              json::Value{{"protocolVersion", "1.0"}, {"sealed", encode_base64(sealed)}});
  }
  // Queues a download by hand, as if the item had been received with this description. One instant
  // serves as both creation and due time, so with the default the row is due at once.
  void queue(Computer& c, const std::string& asset, const json::Value& state, const std::string& created = "") {
    c.conn([&](sqlite3* conn) {
      const std::string when = created.empty() ? now_text() : created;
      db::Statement(conn,
                    "INSERT INTO sync_asset_downloads (workspace_id, asset_id, state_json, attempts, "
                    "next_attempt_at, created_at) VALUES (?1, ?2, ?3, 0, ?4, ?4)")
          .bind(1, space)
          .bind(2, asset)
          .bind(3, json::write(state))
          .bind(4, when)
          .run();
    });
  }

  // The server comes first because the computers are built on it; members are destroyed in reverse
  // order, so it also outlives them.
  norvo::test::NorvoServer server;
  PassComputer a{server};
  PassComputer b{server};
  std::string space, image;
};

TEST_F(AssetDownload, AnImageArrivesWithTheBroughtSpaceAndWithAPull) {
  // Bringing the space is enough: it queues the image and downloads it too, with no sync pass in
  // between.
  sync_bring_workspace(*b.engine, b.db(), space, b.emit);
  EXPECT_EQ(stored(b, image), kPng);
  EXPECT_EQ(queued(b, image), "<none>");
  // Both dimensions in one number: 4 * 10 + 3 = 43. Swapped, they would give 34.
  EXPECT_EQ(b.count("SELECT width * 10 + height FROM note_assets WHERE id = '" + image + "'"), 43);

  // The server holds it sealed.
  const auto held = server.call("GET", asset_path(image), std::nullopt, token(b));
  ASSERT_EQ(held.status, 200);
  const Bytes bytes = decode_base64(held.body["sealed"].get<std::string>());
  EXPECT_EQ(as_text(bytes).find("PNG"), std::string::npos);

  // A later image comes with the pull and is announced with the images.
  const std::string later = add_image(a, kPng + "-outra");
  // A has to push before B pulls. B's events are cleared in between, so the announcement found
  // below can only come from this pull.
  pass(a);
  b.events.clear();
  pass(b);
  EXPECT_EQ(stored(b, later), kPng + "-outra");
  bool announced = false;
  for (const auto& e : b.events_named("sync://applied"))
    for (const auto& k : e["kinds"]) announced = announced || k == "ASSET";
  EXPECT_TRUE(announced);
}

TEST_F(AssetDownload, AChangedByteOnTheServerKeepsTheRowQueuedForThirtySeconds) {
  const auto held = server.call("GET", asset_path(image), std::nullopt, token(a));
  std::string sealed = held.body["sealed"].get<std::string>();
  Bytes bytes = decode_base64(sealed);
  // One bit is flipped in the decoded bytes, not in the base64 text, so the server still receives
  // well-formed content and the damage shows only when B opens it.
  bytes[bytes.size() / 2] ^= 0x01;
  ASSERT_EQ(server.call("PUT", asset_path(image),
                        json::write(json::Value{{"protocolVersion", "1.0"}, {"sealed", encode_base64(bytes)}}),
                        token(a)).status,
            200);
  sync_bring_workspace(*b.engine, b.db(), space, b.emit);
  EXPECT_EQ(stored(b, image), "<none>");
  EXPECT_EQ(queued(b, image), "1|Uma imagem recebida não abriu com a chave do espaço.");

  // Not due again at once; due once the pause has passed.
  const auto gets = server.requests("/v1" + asset_path(image));
  EXPECT_EQ(process_asset_downloads(*b.engine, b.db(), space), 0u);
  EXPECT_EQ(server.requests("/v1" + asset_path(image)), gets);
  // One second past the first pause of 30 s. The content is still damaged, so this call makes one
  // more request and leaves the row at two attempts.
  FakeClock later(std::chrono::system_clock::now() + std::chrono::seconds(31));
  EXPECT_EQ(process_asset_downloads(*b.engine, b.db(), space, later), 0u);
  EXPECT_EQ(server.requests("/v1" + asset_path(image)), gets + 1);
  EXPECT_EQ(queued(b, image).substr(0, 2), "2|");
}

TEST_F(AssetDownload, EachImageIsCheckedAgainstItsDescription) {
  const std::string png = kPng + "-conferida";
  const std::string text = "não é imagem nenhuma";
  const json::Value good{{"mime", "image/png"}, {"byteSize", png.size()}, {"sha256", hex_digest(png)},
                         {"width", 640}, {"height", 480}, {"revision", 3}};
  // The good description with one field replaced, or removed when the value is null.
  auto with = [&](const char* key, json::Value v) {
    json::Value s = good;
    if (v.is_null()) {
      s.erase(key);
    } else {
      s[key] = std::move(v);
    }
    return s;
  };
  struct Case {
    const char* name;
    std::string content;  // empty: nothing on the server
    json::Value state;
    std::string outcome;  // "stored W H REV" or the queue row
  };
  const std::string mismatch = "1|A imagem recebida não confere com os dados dela.";
  // Dimensions and revision are lenient: width 0 or height 100001 is stored as NULL and revision 0
  // as 1, and the image is kept. Type, size and digest are strict: a difference in one of them
  // stores nothing. In "not an image" the size and digest do match, so the content itself gives it
  // away.
  const std::vector<Case> cases = {
      {"as described", png, good, "stored 640 480 3"},
      {"dimensions out of range, no revision", png, with("width", 0), "stored - 480 3"},
      {"too tall", png, with("height", 100001), "stored 640 - 3"},
      {"revision 0", png, with("revision", 0), "stored 640 480 1"},
      {"another digest", png, with("sha256", hex_digest(png + "x")), mismatch},
      {"another size", png, with("byteSize", png.size() + 1), mismatch},
      {"another type", png, with("mime", "image/jpeg"), mismatch},
      {"not an image", text,
       json::Value{{"mime", "image/png"}, {"byteSize", text.size()}, {"sha256", hex_digest(text)}}, mismatch},
      {"no type", png, with("mime", nullptr), "1|Campo 'mime' ausente no item recebido."},
      {"nothing on the server", "", good, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Ten cases use n from 0 to 9. An eleventh would make the first group nine digits long, and
    // the id would no longer be a UUID.
    const std::string asset = "0000000" + std::to_string(n++) + "-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
    if (!c.content.empty()) put_sealed(asset, c.content);
    queue(a, asset, c.state);
    // Rows that failed in earlier cases are waiting out their pause, so this call normally has
    // just the current case's row to handle.
    const std::uint64_t got = process_asset_downloads(*a.engine, a.db(), space);
    std::string outcome = queued(a, asset);
    // The row has left the queue, so the image must be in the store; "<lost>" would mean that the
    // row went without it.
    if (outcome == "<none>") {
      outcome = a.conn([&](sqlite3* conn) {
        db::Statement st(conn, "SELECT width, height, sync_revision FROM note_assets WHERE id = ?1");
        st.bind(1, asset);
        if (!st.step()) return std::string("<lost>");
        auto dim = [&](int i) { return st.is_null(i) ? std::string("-") : std::to_string(st.int64(i)); };
        return "stored " + dim(0) + " " + dim(1) + " " + std::to_string(st.int64(2));
      });
      EXPECT_EQ(got, 1u) << c.name;
    } else {
      EXPECT_EQ(got, 0u) << c.name;
    }
    if (c.outcome.empty()) {
      EXPECT_EQ(outcome.substr(0, 2), "1|") << c.name;  // the server's refusal, rescheduled
    } else {
      EXPECT_EQ(outcome, c.outcome) << c.name;
    }
  }
}

TEST_F(AssetDownload, BadIdsRepliesAndImagesAlreadyHereAreHandled) {
  // An id that is no UUID never reaches the request.
  const std::string bad = "../../me/devices-0000-0000-000000000";
  queue(a, bad, json::Value::object());
  const auto before = server.requests("/v1/me/devices");
  EXPECT_EQ(process_asset_downloads(*a.engine, a.db(), space), 0u);
  EXPECT_EQ(queued(a, bad).substr(0, 2), "1|");
  EXPECT_EQ(server.requests("/v1/me/devices"), before);

  // A reply without the content.
  const std::string empty = "1d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
  queue(a, empty, json::Value::object());
  server.fault_status("/v1" + asset_path(empty), 200, json::Value::object());
  process_asset_downloads(*a.engine, a.db(), space);
  EXPECT_EQ(queued(a, empty), "1|Uma imagem recebida não abriu com a chave do espaço.");

  // The image is already here: fetched and opened, then only its row goes.
  queue(a, image, json::Value::object());
  // The empty description would fail for a new image, which needs at least a type. Here it does
  // not matter, and the row counts as done.
  EXPECT_EQ(process_asset_downloads(*a.engine, a.db(), space), 1u);
  EXPECT_EQ(queued(a, image), "<none>");
  EXPECT_EQ(stored(a, image), kPng);
}

// None of these images is on the server, so a row that was tried shows one attempt and a row not
// yet reached shows none. Ids fall while times rise, so taking rows by id alone would leave the
// wrong ten.
TEST_F(AssetDownload, SixtyDueRowsGoAsFiftyOldestThenTheRest) {
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) {
    char id[37];
    // Row i gets number 59 - i and second i / 2. The first fifty, i = 0 to 49, are numbers 59 down
    // to 10 and end with second 24.
    std::snprintf(id, sizeof id, "%08d-5f4e-4d3c-8b2a-1f0e9d8c7b6a", 59 - i);
    ids.push_back(id);
    // Pairs share an instant: the smaller id goes first.
    queue(a, id, json::Value::object(), "2026-01-01T00:00:" + std::string(i / 2 < 10 ? "0" : "") +
                                            std::to_string(i / 2) + ".000Z");
  }
  process_asset_downloads(*a.engine, a.db(), space);
  const std::string first = a.conn([](sqlite3* c) {
    db::Statement st(c, "SELECT group_concat(asset_id, ',') FROM (SELECT asset_id FROM sync_asset_downloads WHERE "
                        "attempts = 0 ORDER BY asset_id)");
    st.step();
    return st.text(0);
  });
  // The ten newest are left: ids 00000000 to 00000009.
  std::string expected;
  // ids[59 - i] holds number i. Going down from 9 and putting each in front gives the list in
  // rising order, as the query returns it.
  for (int i = 9; i >= 0; --i) expected = ids[static_cast<std::size_t>(59 - i)] + (expected.empty() ? "" : ",") + expected;
  EXPECT_EQ(first, expected);
  // The first fifty are now waiting, so this call takes the ten left. Sixty rows with exactly one
  // attempt show that none was tried twice.
  process_asset_downloads(*a.engine, a.db(), space);
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_asset_downloads WHERE attempts = 1"), 60);
}

TEST_F(AssetDownload, AFailureWhileStoringWritesNothingAndKeepsTheRow) {
  const std::string png = kPng + "-presa";
  const std::string asset = "2d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
  put_sealed(asset, png);
  queue(a, asset, json::Value{{"mime", "image/png"}, {"byteSize", png.size()}, {"sha256", hex_digest(png)}});
  a.conn([](sqlite3* c) {
    // Storing the image and removing its queue row must stand or fall together: the refused delete
    // has to undo the image as well. The later reschedule is an update, which the trigger lets
    // pass. A TEMP trigger exists only on the connection that made it, so the download must store
    // through this same one.
    db::exec(c, "CREATE TEMP TRIGGER refuse BEFORE DELETE ON sync_asset_downloads BEGIN SELECT RAISE(ABORT, "
                "'recusado'); END");
  });
  EXPECT_EQ(process_asset_downloads(*a.engine, a.db(), space), 0u);
  EXPECT_EQ(stored(a, asset), "<none>");
  EXPECT_EQ(queued(a, asset).substr(0, 2), "1|");
}


TEST_F(AssetDownload, APrivateImageOpensWithTheAccountKeyAlone) {
  const std::string png = kPng + "-particular";
  const json::Value state{{"mime", "image/png"}, {"byteSize", png.size()}, {"sha256", hex_digest(png)},
                          {"privateOwner", "conta-da-ana"}};
  // Seals under an account's secret instead of the space key. The privateOwner field in the
  // description is what sets these rows apart from the shared images above.
  auto put_private = [&](const std::string& asset, const Key32& secret) {
    const Bytes sealed = seal_private_item(secret, png, item_aad(space, contexts::kImageContent, asset));
    a.client->authorized_call("PUT", asset_path(asset),
                              json::Value{{"protocolVersion", "1.0"}, {"sealed", encode_base64(sealed)}});
  };
  const std::string mine = "3d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a", theirs = "4d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
  put_private(mine, held_account_key(*a.engine)->secret);
  // A random key plays the part of another account's.
  put_private(theirs, random_key());
  queue(a, theirs, state);
  EXPECT_EQ(process_asset_downloads(*a.engine, a.db(), space), 0u);
  EXPECT_EQ(queued(a, theirs), "1|Uma imagem particular não abriu com a chave da conta.");

  queue(a, mine, state);
  {
    // Drops the account key from memory, under the lock that guards it, to see a download without
    // one: the row must stay queued with its own message.
    std::lock_guard lock(sync::engine_state(*a.engine).key_mu);
    sync::engine_state(*a.engine).account_key.reset();
  }
  EXPECT_EQ(process_asset_downloads(*a.engine, a.db(), space), 0u);
  EXPECT_EQ(queued(a, mine), "1|Ligue a sincronização da conta antes (chave de recuperação).");

  // More than a check: this call loads the key again, and the download below depends on it.
  EXPECT_EQ(account_key_state(*a.engine), "READY");  // back in memory
  FakeClock later(std::chrono::system_clock::now() + std::chrono::seconds(31));
  // Both rows are due by now and both are tried, but only the one sealed with this account's key
  // opens, hence 1.
  EXPECT_EQ(process_asset_downloads(*a.engine, a.db(), space, later), 1u);
  EXPECT_EQ(stored(a, mine), png);
  EXPECT_EQ(a.count("SELECT count(*) FROM note_assets WHERE id = '" + mine + "' AND private_owner = 'conta-da-ana'"),
            1);
}

}  // namespace
}  // namespace norvo::sync::test
