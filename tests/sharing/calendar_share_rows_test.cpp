// The owner's share rows brought in line with a share list, and a received
// feed's opening: what each faulty delivery or feed answers.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/space_fixture.h"
#include "sharing/calendar_share_feed.h"
#include "sharing/calendar_share_pull.h"
#include "sharing/calendar_share_push.h"
#include "sharing/calendar_share_rows.h"
#include "sync/keys/account_keys.h"
#include "sync/keys/seal.h"

namespace norvo::sharing {
namespace {

// Two sides of sharing are checked: the owner's stored share rows following the server's list, and
// the opening of a feed someone else shared. For the rows, each test stores them with known old
// values, applies a list and reads the row back as one line of text. For the opening, a feed is
// sealed with a calendar key, and that key is sealed to the receiver's account; each case damages
// one part and expects the message for that part.
class ShareRows : public test::SpaceDb {
 protected:
  void SetUp() override {
    SpaceDb::SetUp();
    boot();
  }
  // The row starts as PENDING with its key delivered and an old feature, so a result shows whether
  // the key flag and the features were replaced or left alone.
  void row(const std::string& id, const std::string& created, const std::string& name = "Beto") {
    db::Statement(conn,
                  "INSERT INTO calendar_shares_out (id, workspace_id, target_label, target_name, status, "
                  "key_delivered, created_at, updated_at, organization_features) VALUES (?1, ?2, 'beto', ?3, "
                  "'PENDING', 1, ?4, ?4, '[\"antigo\"]')")
        .bind(1, id).bind(2, ids.workspace_id).bind(3, name).bind(4, created).run();
  }
  std::string row_state(const std::string& id) {
    // In SQL, joining text with a null gives null, so a missing name is shown as "-" to keep the
    // rest of the line readable.
    return text("SELECT status || '|' || coalesce(target_name, '-') || '|' || key_delivered || '|' || "
                "organization_features FROM calendar_shares_out WHERE id = '" + id + "'");
  }
  db::DbState& state_db() { return SpaceDb::state(); }
};

TEST_F(ShareRows, EachRowTakesItsEntryOrStopsAndKeepsItsFeatures) {
  struct Case {
    const char* what;
    std::string outgoing;  // the one entry for share "s1", as JSON
    std::string want;
  };
  // A missing name keeps the stored one, but a missing or non-boolean key flag resets it to 0.
  // Features of the organizations are merged in the order first seen: the number 7 is skipped, the
  // repeated one is kept once, and an organization without features adds none. A row the list does
  // not mention becomes STOPPED and keeps its key flag and features.
  const Case cases[] = {
      {"everything given",
       R"({"shareId":"s1","status":"ACCEPTED","targetName":"Beto B.","keyDelivered":true,"organizations":[]})",
       "ACCEPTED|Beto B.|1|[]"},
      {"no status, name or key flag", R"({"shareId":"s1"})", "PENDING|Beto|0|[]"},
      {"a key flag that is not a boolean", R"({"shareId":"s1","status":"DECLINED","keyDelivered":1})",
       "DECLINED|Beto|0|[]"},
      {"features of two organizations, each once",
       R"({"shareId":"s1","status":"ACCEPTED","organizations":[{"features":["registro-de-sessoes",7]},)"
       R"({"features":["outro","registro-de-sessoes"]},{"name":"sem"}]})",
       R"(ACCEPTED|Beto|0|["registro-de-sessoes","outro"])"},
      {"listed under another id", R"({"shareId":"s2","status":"ACCEPTED"})", R"(STOPPED|Beto|1|["antigo"])"},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh row, so no result leans on the case before.
    sql("DELETE FROM calendar_shares_out");
    row("s1", "2026-01-01T00:00:00.000Z");
    const json::Value list = json::parse(R"({"outgoing":[)" + c.outgoing + "]}");
    sync_outgoing_share_rows(state_db(), list);
    EXPECT_EQ(row_state("s1"), c.want) << c.what;
  }
  sync_outgoing_share_rows(state_db(), json::parse(R"({"outgoing":{}})"));
  EXPECT_EQ(row_state("s1").substr(0, 8), "STOPPED|");
}

TEST_F(ShareRows, AStatusTheTableRefusesStopsAtThatRowAndKeepsTheOnesBefore) {
  row("s1", "2026-01-01T00:00:00.000Z");
  row("s2", "2026-01-02T00:00:00.000Z");
  const json::Value list =
      json::parse(R"({"outgoing":[{"shareId":"s1","status":"ACCEPTED"},{"shareId":"s2","status":"ESTRANHO"}]})");
  // The rows are not saved as one unit: s1 keeps its new values after the error, while s2 keeps
  // all its old ones, key flag and features included.
  EXPECT_THROW(sync_outgoing_share_rows(state_db(), list), CommandError);
  EXPECT_EQ(row_state("s1"), "ACCEPTED|Beto|0|[]");
  EXPECT_EQ(row_state("s2"), R"(PENDING|Beto|1|["antigo"])");
}

TEST(SharedFeedOpening, EachFaultAnswersItsOwnMessage) {
  SyncEngine engine;
  const sync::KeyPair own = sync::KeyPair::generate();
  sync::hold_account_key(engine, own);
  const sync::KeyPair other = sync::KeyPair::generate();
  const std::string share = "s1";
  const sync::Key32 key = sync::random_key();
  CalendarFeedDto feed;
  feed.name = "Mesa";
  // Seals a key to one account's public key under a context. The bytes are copied into a
  // fixed-size key, so they must not be longer than it.
  auto deliver = [&](const sync::Key32& to, std::string_view ctx, std::string_view bytes) {
    sync::Key32 k{};
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return sync::encode_base64(*sync::seal_delivery(to, k, ctx).value);
  };
  const std::string key_text(reinterpret_cast<const char*>(key.data()), key.size());
  const std::string delivered = deliver(own.public_key, calendar_key_context(share), key_text);
  // Seals with the calendar key itself. The context carries the share's id, so a text sealed for
  // s2 does not open as s1 even with the right key.
  auto seal = [&](std::string_view text, std::string_view ctx) {
    return sync::encode_base64(sync::seal_payload(key, text, ctx));
  };
  const std::string good = seal(write_calendar_feed(feed), shared_calendar_context(share));
  feed.version = 2;
  const std::string newer = seal(write_calendar_feed(feed), shared_calendar_context(share));
  std::string altered = good;
  // Swaps one letter for another that is also valid base64. The text still decodes, and the fault
  // shows only when the seal is checked.
  altered[60] = altered[60] == 'A' ? 'B' : 'A';

  struct Case {
    std::string sealed, delivered, message;
  };
  // The cases follow the stages of opening: the key, then the sealed feed, then its format, then
  // its version. The wrong receiver and the wrong share give the same message, since both stop at
  // the key. Version 2 can be read, so its message comes after the decoding. A delivery that is
  // not base64 counts as a malformed server answer, not as a key that fails to open.
  const Case cases[] = {
      {good, deliver(other.public_key, calendar_key_context(share), key_text),
       "Não deu para abrir a chave do calendário compartilhado."},
      {good, deliver(own.public_key, calendar_key_context("s2"), key_text),
       "Não deu para abrir a chave do calendário compartilhado."},
      {seal(write_calendar_feed(CalendarFeedDto{}), shared_calendar_context("s2")), delivered,
       "Não deu para abrir o calendário compartilhado."},
      {altered, delivered, "Não deu para abrir o calendário compartilhado."},
      {seal(R"({"version":1,"name":"Mesa"})", shared_calendar_context(share)), delivered,
       "Calendário compartilhado em formato inesperado."},
      {newer, delivered, "Este calendário veio de uma versão mais nova do Norvo: atualize para receber."},
      {good, "não é base64", "Resposta do servidor em formato inesperado."},
  };
  for (const auto& c : cases) {
    try {
      open_shared_feed(engine, share, c.sealed, c.delivered);
      ADD_FAILURE() << c.message;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message, c.message);
    }
  }
  EXPECT_EQ(open_shared_feed(engine, share, good, delivered).name, "Mesa");
  // Comes last because the cases above need the account key. The same good inputs now fail, so the
  // missing key alone explains the message.
  engine.forget_account_key();
  try {
    open_shared_feed(engine, share, good, delivered);
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "Ligue a sincronização da conta antes (chave de recuperação).");
  }
}

}  // namespace
}  // namespace norvo::sharing
