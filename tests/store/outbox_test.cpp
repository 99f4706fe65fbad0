/*
 * Checks the queue of local changes waiting to be synchronised, from the rules a change must meet
 * to the row that is stored and read back. Plain tests call the validators without a database; the
 * fixture tests insert real rows and move them from PENDING through IN_FLIGHT to RETRY or
 * ACKNOWLEDGED. Claiming is done here by a direct UPDATE, and it has to come before a retry or an
 * acknowledgement. Refusals are compared by code and mostly by exact message, often followed by a
 * count showing that nothing was written.
 */
#include "store/outbox.h"

#include <fstream>
#include <sstream>

#include "core/ids.h"
#include "core/log.h"
#include "fixtures/space_fixture.h"
#include "store/access.h"

namespace norvo::test {
namespace {

using db::OutboxOperation;
using db::SyncEntityType;

// A version 4 UUID, as the 4 opening its third group shows. That suits an entity id, and it
// doubles as a mutation id that must be refused for not being version 7.
constexpr const char* kEntity = "3d9c1e2f-4a5b-4c6d-8e7f-901a2b3c4d5e";
// 2^53 - 1, the largest integer up to which JavaScript numbers stay exact. Adding 1 still fits in
// 64 bits, so the tests can step over the limit without overflow.
constexpr std::int64_t kMaxSafe = 9007199254740991;

// A creation has no base and results in revision 1; the other operations need a base of at least 1
// and result in base + 1. Several cases break more than one rule, so their messages also pin the
// order of the checks.
TEST(OutboxRevisions, RefusalsAndTheirMessages) {
  struct Case {
    OutboxOperation op;
    std::optional<std::int64_t> base;
    std::int64_t resulting;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {OutboxOperation::Create, std::nullopt, 1, nullptr},
      {OutboxOperation::Create, 1, 2, "Operação CREATE exige base_sync_revision nulo (None)."},
      {OutboxOperation::Create, std::nullopt, 2,
       "Operação CREATE exige resulting_sync_revision igual a 1 (obtido 2)."},
      {OutboxOperation::Update, std::nullopt, 2,
       "Operação Update exige base_sync_revision preenchido (>= 1)."},
      {OutboxOperation::Restore, std::nullopt, 2,
       "Operação Restore exige base_sync_revision preenchido (>= 1)."},
      {OutboxOperation::Update, 4, 6,
       "resulting_sync_revision deve ser exatamente base_sync_revision + 1 (esperado 5, obtido "
       "6)."},
      {OutboxOperation::Update, 0, 1,
       "base_sync_revision deve ser um inteiro seguro do JavaScript entre 1 e 9007199254740991 "
       "(obtido 0)."},
      {OutboxOperation::Delete, kMaxSafe - 1, kMaxSafe, nullptr},
      // The resulting revision is checked before anything else.
      {OutboxOperation::Create, 7, kMaxSafe + 1,
       "resulting_sync_revision deve ser um inteiro seguro do JavaScript entre 1 e "
       "9007199254740991 (obtido 9007199254740992)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message ? c.message : "accepted");
    // An accepted case has no error for error_of to catch, so it is checked apart and skips the
    // comparisons.
    if (!c.message) {
      EXPECT_NO_THROW(db::check_outbox_revisions(c.op, c.base, c.resulting));
      continue;
    }
    auto e = error_of([&] { db::check_outbox_revisions(c.op, c.base, c.resulting); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(e.details.has_value());
  }
}

// Null and arrays have messages of their own, while text and numbers share the general one. The
// size limit applies to the written JSON, not to the value inside it.
TEST(OutboxPayload, OnlyObjectsUpToFiveMebibytes) {
  EXPECT_EQ(error_of([] { db::check_sync_payload_object(json::Value(nullptr)); }).message,
            "Payload de sincronização não pode ser null: deve ser um objeto JSON.");
  EXPECT_EQ(error_of([] { db::check_sync_payload_object(json::Value::array()); }).message,
            "Payload de sincronização não pode ser um array: deve ser um objeto JSON.");
  EXPECT_EQ(error_of([] { db::check_sync_payload_object(json::Value("x")); }).message,
            "Payload de sincronização deve ser um objeto JSON.");
  EXPECT_EQ(error_of([] { db::check_sync_payload_object(json::Value(3)); }).message,
            "Payload de sincronização deve ser um objeto JSON.");

  // {"k":"…"} is 8 bytes around the text.
  json::Value exact = json::Value::object();
  // The limit is 5 x 1024 x 1024 = 5242880 bytes. A text of 5242872 plus the 8 around it meets it
  // exactly and passes.
  exact["k"] = std::string(db::kMaxSyncPayloadBytes - 8, 'a');
  EXPECT_NO_THROW(db::check_sync_payload_size(exact));
  json::Value over = json::Value::object();
  // One character more makes 5242873 + 8 = 5242881 bytes, the size the message reports.
  over["k"] = std::string(db::kMaxSyncPayloadBytes - 7, 'a');
  EXPECT_EQ(error_of([&] { db::check_sync_payload_size(over); }).message,
            "Payload excede o limite máximo de 5 MiB (tamanho: 5242881 bytes).");
}

// Stored words must match letter for letter: NOTE in lower case is an unknown kind, not a variant
// to accept.
TEST(OutboxKinds, ParsedExactly) {
  EXPECT_EQ(db::parse_entity_type("EVENT_OVERRIDE"), SyncEntityType::EventOverride);
  EXPECT_EQ(db::parse_entity_type("POLL_VOTE"), SyncEntityType::PollVote);
  EXPECT_EQ(error_of([] { db::parse_entity_type("note"); }).message,
            "Tipo de entidade desconhecido no banco: 'note'");
}

class Outbox : public SpaceDb {
 protected:
  // GoogleTest calls just the overriding SetUp, so the base one has to be called here, before
  // anything uses the database it prepares.
  void SetUp() override {
    SpaceDb::SetUp();
    boot();
  }

  // The defaults form a valid creation: no base and revision 1. A new id on each call lets a test
  // insert several changes without a conflict. The time has no fraction on purpose, so that its
  // stored form can be seen to differ.
  db::OutboxChange change(OutboxOperation op = OutboxOperation::Create,
                          std::optional<std::int64_t> base = std::nullopt,
                          std::int64_t resulting = 1) {
    json::Value payload = json::Value::object();
    payload["name"] = "Mesa";
    return db::OutboxChange{new_uuid_v7().to_string(), ids.workspace_id, ids.device_id, ids.user_id,
                            SyncEntityType::Workspace, kEntity, op, base, resulting,
                            payload, "2026-03-05T14:07:09Z"};
  }

  // What the sync engine's claim does to a row.
  void claim(const std::string& mutation_id) {
    // Sets the lease that an IN_FLIGHT row must have and clears the planned attempt. attempt_count
    // is left alone, so any increase seen later comes from the retry. The current status is not
    // checked, which lets tests claim a row again after RETRY.
    db::Statement(conn,
             "UPDATE sync_outbox SET status = 'IN_FLIGHT', lease_expires_at = "
             "'2026-03-05T14:08:00.000Z', next_attempt_at = NULL WHERE mutation_id = ?1")
        .bind(1, mutation_id)
        .run();
  }
};

TEST_F(Outbox, InsertStoresAPendingRowAndReadsItBack) {
  db::OutboxChange c = change(OutboxOperation::Update, 4, 5);
  db::OutboxMutation m = db::insert_outbox_mutation(conn, c);
  // The caller supplies no sequence number; it is assigned on insert and returned with the row.
  EXPECT_GE(m.local_sequence, 1);
  EXPECT_EQ(m.mutation_id, c.mutation_id);
  EXPECT_EQ(m.status, db::OutboxStatus::Pending);
  EXPECT_EQ(m.attempt_count, 0);
  EXPECT_EQ(m.base_sync_revision, 4);
  EXPECT_EQ(m.resulting_sync_revision, 5);
  // A time without fraction is stored in record-time form.
  EXPECT_EQ(m.created_at, "2026-03-05T14:07:09.000Z");
  EXPECT_EQ(m.updated_at, m.created_at);
  EXPECT_EQ(text("SELECT payload_json FROM sync_outbox"), R"({"name":"Mesa"})");
  // Joins both stored words in one comparison: UPDATE followed by WORKSPACE.
  EXPECT_EQ(text("SELECT operation || entity_type FROM sync_outbox"), "UPDATEWORKSPACE");
}

TEST_F(Outbox, InsertRefusalsWriteNothing) {
  // Each case starts from a valid change and spoils one field through shape, so the refusal can be
  // put down to that field.
  struct Case {
    const char* what;
    std::function<void(db::OutboxChange&)> shape;
    CommandErrorCode code;
    std::string message;
  } cases[] = {
      {"numeric offset", [](auto& c) { c.created_at = "2026-03-05T14:07:09+00:00"; },
       CommandErrorCode::ValidationError, ""},
      {"v4 mutation id", [](auto& c) { c.mutation_id = kEntity; },
       CommandErrorCode::ValidationError,
       std::string("Identificador '") + kEntity + "' inválido: versão do UUID deve ser v7 (obtido v4)."},
      {"unknown space",
       [](auto& c) { c.workspace_id = "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"; },
       CommandErrorCode::ValidationError,
       "Referência relacional inválida: entidade pai não encontrada."},
      {"braced v7 id",
       [](auto& c) { c.mutation_id = "{" + c.mutation_id + "}"; },
       CommandErrorCode::ValidationError, "Restrição de integridade ou validação violada."},
      {"array payload", [](auto& c) { c.payload = json::Value::array(); },
       CommandErrorCode::ValidationError,
       "Payload de sincronização não pode ser um array: deve ser um objeto JSON."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    db::OutboxChange ch = change();
    c.shape(ch);
    auto e = error_of([&] { db::insert_outbox_mutation(conn, ch); });
    EXPECT_EQ(e.code, c.code);
    // An empty expected message means that only the code is compared, as in the offset case.
    if (!c.message.empty()) { EXPECT_EQ(e.message, c.message); }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
  }
}

// A payload given as its text is refused as its value is, and nothing is written.
TEST_F(Outbox, TextPayloadRefusalsWriteNothing) {
  // Here shape may alter the change, its text, or both. The value inside the change stays a valid
  // object, so the payload refusals must come from reading the text.
  struct Case {
    const char* what;
    std::function<void(db::OutboxChange&, std::string&)> shape;
    std::string message;
  } cases[] = {
      {"v4 mutation id", [](auto& c, auto&) { c.mutation_id = kEntity; },
       std::string("Identificador '") + kEntity + "' inválido: versão do UUID deve ser v7 (obtido v4)."},
      {"unknown space", [](auto& c, auto&) { c.workspace_id = "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"; },
       "Referência relacional inválida: entidade pai não encontrada."},
      {"array payload", [](auto&, auto& text) { text = "[]"; },
       "Payload de sincronização não pode ser um array: deve ser um objeto JSON."},
      {"null payload", [](auto&, auto& text) { text = "null"; },
       "Payload de sincronização não pode ser null: deve ser um objeto JSON."},
      {"payload over 5 MiB", [](auto&, auto& text) { text = R"({"k":")" + std::string(db::kMaxSyncPayloadBytes, 'a') + "\"}"; },
       "Payload excede o limite máximo de 5 MiB (tamanho: 5242888 bytes)."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    db::OutboxChange ch = change();
    // Starts from the written form of the valid payload, which leaves the id and workspace cases
    // with nothing wrong in their text. In the oversized case 5242880 letters plus 8 bytes around
    // them give the 5242888 in the message.
    std::string text = json::write(ch.payload);
    c.shape(ch, text);
    auto e = error_of([&] { db::insert_outbox_text(conn, ch, text); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
  }
}

TEST_F(Outbox, APayloadGivenAsTextStoresTheSameRow) {
  db::OutboxChange c = change(OutboxOperation::Update, 4, 5);
  // A whole number held as a floating value and a letter outside ASCII are places where two ways
  // of writing JSON could part.
  c.payload["z"] = json::Value::array({1.0, "ç"});
  db::insert_outbox_mutation(conn, c);
  db::OutboxChange t = c;
  // The copy needs its own id, since a repeated one is refused as a conflict.
  t.mutation_id = new_uuid_v7().to_string();
  db::insert_outbox_text(conn, t, json::write(c.payload));
  // Leaves out mutation_id and local_sequence, which must differ between the two rows.
  const std::string columns =
      "workspace_id, device_id, user_id, entity_type, entity_id, operation, base_sync_revision, "
      "resulting_sync_revision, payload_json, status, attempt_count, created_at, updated_at";
  // DISTINCT folds equal rows into one, so 1 here together with 2 in the plain count means that
  // both were stored and agree in every listed column.
  EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT DISTINCT " + columns + " FROM sync_outbox)"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 2);
}

// A repeated id has its own code, Conflict, so a caller can tell a change already queued from one
// that is malformed.
TEST_F(Outbox, SameMutationIdTwiceIsAConflict) {
  db::OutboxChange c = change();
  db::insert_outbox_mutation(conn, c);
  auto e = error_of([&] { db::insert_outbox_mutation(conn, c); });
  EXPECT_EQ(e.code, CommandErrorCode::Conflict);
  EXPECT_EQ(e.message, "A mutação com mutation_id '" + c.mutation_id + "' já existe na outbox.");
}

TEST_F(Outbox, RecordersWriteHyphenatedLowerCaseIdsAndNeedTheDevice) {
  json::Value payload = json::Value::object();
  // Unlike insert_outbox_mutation, this takes no mutation id, device or time from the caller. The
  // device is expected to match the one known to the fixture.
  db::record_outbox_change_with_device(conn, ids.workspace_id, ids.user_id,
                                       SyncEntityType::Note, kEntity, OutboxOperation::Create,
                                       std::nullopt, 1, payload);
  std::string id = text("SELECT mutation_id FROM sync_outbox");
  EXPECT_EQ(id.size(), 36u);
  // Position 14 is the version digit: 8 characters, a hyphen, 4 more and another hyphen come
  // before it.
  EXPECT_EQ(id[14], '7');
  EXPECT_EQ(id, text("SELECT lower(mutation_id) FROM sync_outbox"));
  EXPECT_EQ(text("SELECT device_id FROM sync_outbox"), ids.device_id);

  // With no device recorded the change cannot be attributed, so it must fail with a general
  // storage message, and the count below stays at the one earlier row.
  sql("DELETE FROM device_meta");
  auto e = error_of([&] {
    db::record_outbox_change_with_device(conn, ids.workspace_id, ids.user_id,
                                         SyncEntityType::Note, kEntity, OutboxOperation::Create,
                                         std::nullopt, 1, payload);
  });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_EQ(e.message, "Falha interna ao acessar o armazenamento local.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 1);
}

// Walks one row through its life: refused while PENDING, claimed, sent to RETRY, refused a second
// time, claimed again and acknowledged. The order matters, as each step relies on the status left
// by the one before.
TEST_F(Outbox, RetryAndAcknowledgeOnlyFromInFlight) {
  db::OutboxChange c = change();
  db::insert_outbox_mutation(conn, c);
  const std::string& id = c.mutation_id;

  auto pending = error_of([&] {
    db::mark_outbox_retry(conn, id, "2026-03-05T14:09:00Z", std::nullopt, std::nullopt);
  });
  EXPECT_EQ(pending.code, CommandErrorCode::Conflict);
  EXPECT_EQ(pending.message, "Transição inválida: mutação '" + id +
                                 "' está no status 'PENDING' e não pode ir para RETRY (exige "
                                 "IN_FLIGHT).");

  const std::string unknown = new_uuid_v7().to_string();
  // An id that is not in the queue gives ResourceNotFound, while a row in the wrong status gives
  // Conflict with the status named.
  auto missing = error_of([&] {
    db::mark_outbox_retry(conn, unknown, "2026-03-05T14:09:00Z", std::nullopt, std::nullopt);
  });
  EXPECT_EQ(missing.code, CommandErrorCode::ResourceNotFound);
  EXPECT_EQ(missing.message, "Mutação '" + unknown + "' não encontrada para transição RETRY.");

  claim(id);
  // The retry raises attempt_count from 0 to 1, clears the lease and cuts the time to
  // milliseconds: .123456 is stored as .123.
  db::mark_outbox_retry(conn, id, "2026-03-05T14:09:00.123456Z", std::string("HTTP_500"),
                        std::string("falhou"));
  // In SQL, joining with NULL gives NULL, so this comparison also fails if the next attempt or the
  // error code was not filled in. The last 1 is the result of the IS NULL test on the lease.
  EXPECT_EQ(text("SELECT status || ' ' || attempt_count || ' ' || next_attempt_at || ' ' || "
                 "last_error_code || ' ' || (lease_expires_at IS NULL) FROM sync_outbox"),
            "RETRY 1 2026-03-05T14:09:00.123Z HTTP_500 1");
  auto twice = error_of([&] {
    db::mark_outbox_retry(conn, id, "2026-03-05T14:09:00Z", std::nullopt, std::nullopt);
  });
  EXPECT_EQ(twice.code, CommandErrorCode::Conflict);
  EXPECT_NE(twice.message.find("'RETRY'"), std::string::npos);

  // A blank cursor is refused before the database is touched.
  auto blank = error_of([&] { db::acknowledge_outbox_mutation(nullptr, id, "2026-03-05T14:10:00Z", "  "); });
  EXPECT_EQ(blank.message, "server_cursor não pode ser vazio ou conter apenas espaços.");

  // The retry took the row out of IN_FLIGHT, so it must be claimed again before it can be
  // acknowledged.
  claim(id);
  db::acknowledge_outbox_mutation(conn, id, "2026-03-05T14:10:00Z", "cursor-9");
  // read_outbox_row takes its values from the current row of the statement, so the query uses the
  // shared column list to supply them in the expected order.
  db::Statement st(conn, std::string("SELECT ") + std::string(db::kOutboxColumns) + " FROM sync_outbox");
  ASSERT_TRUE(st.step());
  db::OutboxMutation m = db::read_outbox_row(st);
  EXPECT_EQ(m.status, db::OutboxStatus::Acknowledged);
  EXPECT_EQ(m.acknowledged_at, "2026-03-05T14:10:00.000Z");
  EXPECT_EQ(m.server_cursor, "cursor-9");
  // Acknowledging clears what belonged to sending: the lease, the next attempt and the last error.
  // The attempt count remains at 1, since success does not add to it.
  EXPECT_FALSE(m.lease_expires_at || m.next_attempt_at || m.last_error_code);
  EXPECT_EQ(m.attempt_count, 1);
}

// The second save for the same workspace replaces the first instead of adding a row. A shorter
// fraction is filled up to milliseconds: .5 becomes .500.
TEST_F(Outbox, SyncCursorIsUpsertedPerSpace) {
  db::save_sync_cursor(conn, ids.workspace_id, "c1", "2026-03-05T14:00:00Z");
  db::save_sync_cursor(conn, ids.workspace_id, "c2", "2026-03-05T15:00:00.5Z");
  EXPECT_EQ(text("SELECT last_server_cursor || ' ' || last_synced_at FROM sync_cursors"),
            "c2 2026-03-05T15:00:00.500Z");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_cursors"), 1);
}

// A stored row as the reader sees it; literal columns stand in for rows the
// table's own checks would not let us store.
struct RowCase {
  const char* what;
  std::string status;
  // This and the lease are pasted into the query as SQL, so a lease that is text must bring its
  // own quotes; the status gets its quotes from row_sql.
  std::string attempts;
  std::string lease;
  const char* expected_log;  // nullptr: read failure rather than corruption
};

class OutboxRows : public Outbox {
 protected:
  // Builds a SELECT of literals, in the order the reader takes its columns, with no table behind
  // it. Nothing is stored, so table constraints have no say and the reader's own checks are what
  // is tested. The case fills in status, attempts and lease; the rest is the same for all cases
  // except the fresh mutation id.
  std::string row_sql(const RowCase& c) {
    return "SELECT 1, '" + new_uuid_v7().to_string() + "', '" + ids.workspace_id + "', '" + ids.device_id +
           "', '" + ids.user_id + "', 'NOTE', '" + kEntity + "', 'CREATE', NULL, 1, '{}', '" +
           c.status + "', " + c.attempts + ", " + c.lease +
           ", NULL, NULL, NULL, '2026-03-05T14:07:09.000Z', '2026-03-05T14:07:09.000Z', NULL, "
           "NULL";
  }
};

TEST_F(OutboxRows, CorruptedRowsAreReportedNotRepaired) {
  // The random part of the name keeps runs at the same time from sharing a log.
  const std::filesystem::path log = std::filesystem::temp_directory_path() /
                                    ("norvo-outbox-" + new_uuid_v4().to_string() + ".log");
  ASSERT_FALSE(install_log_file(log).has_value());
  // The first four have a known status but values that contradict it or leave the allowed range,
  // which counts as corruption. The last has a status that cannot be parsed, which is reported as
  // a read failure.
  RowCase cases[] = {
      {"pending with attempts", "PENDING", "1", "NULL",
       "[DB CORRUPTED OUTBOX DTO] Status PENDING inicial exige attemptCount igual a 0"},
      {"retry with a lease", "RETRY", "1", "'2026-03-05T14:08:00.000Z'",
       "[DB CORRUPTED OUTBOX DTO] Somente o status IN_FLIGHT pode manter leaseExpiresAt"},
      {"in flight without lease", "IN_FLIGHT", "0", "NULL",
       "[DB CORRUPTED OUTBOX DTO] Status IN_FLIGHT exige preenchimento de leaseExpiresAt"},
      {"negative attempts", "RETRY", "-1", "NULL",
       "[DB CORRUPTED OUTBOX DTO] attemptCount deve ser um inteiro seguro do JavaScript entre 0 "
       "e 9007199254740991 (obtido -1)."},
      {"lower-case status", "pending", "0", "NULL", nullptr},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.what);
    db::Statement st(conn, row_sql(c));
    ASSERT_TRUE(st.step());
    auto e = error_of([&] { db::read_outbox_row(st); });
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
    // The caller gets one of two general messages, while the exact reason goes to the log alone.
    // That is why the log is read back below.
    EXPECT_EQ(e.message, c.expected_log ? "Registro corrompido na fila de sincronização local."
                                        : "Falha interna ao acessar a fila de sincronização local.");
  }
  // Closed before it is read, so that the lines written so far are in the file.
  close_log_file();
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  for (const RowCase& c : cases) {
    if (c.expected_log) { EXPECT_NE(all.str().find(c.expected_log), std::string::npos) << c.what; }
  }
  // The unreadable status is logged under a different prefix from the corrupted rows and quotes
  // the word that was found.
  EXPECT_NE(all.str().find("[DB INTERNAL OUTBOX ERROR] Status de outbox desconhecido no banco: "
                           "'pending'"),
            std::string::npos);
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace norvo::test
