/*
 * Queues local changes for synchronisation as rows of sync_outbox and moves those rows through
 * their delivery states. An insert checks the change, serialises its payload once, stores the row
 * as PENDING and reads it back through the same strict reader that serves stored rows, so a caller
 * gets either a fully checked mutation or an exception. Retry and acknowledgement each run in a
 * transaction and accept only a row that is IN_FLIGHT. Errors the caller can act on keep their own
 * message, while storage faults and corrupt rows are logged in detail and reported in general
 * terms. The record functions fill in the mutation id, and one of them also the device id and
 * time, before taking the same insert path.
 */
#include "store/outbox.h"

#include <fmt/format.h>

#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/time.h"
#include "core/validators.h"
#include "store/access.h"
#include "store/mod.h"
#include "store/store_failures.h"

namespace norvo::db {

namespace {

// 2^53 - 1, the largest value up to which a double holds each integer exactly. Here it caps the
// attempt counter.
constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;

// Indexed by the enum's numeric value in both directions, so the order must follow the
// enumerators. Swapping two entries would store one type under the other's name and misread rows
// already written.
constexpr std::string_view kEntityTexts[] = {
    "NOTEBOOK", "NOTE",  "TAG",   "CALENDAR", "EVENT",    "EVENT_OVERRIDE",
    "WORKSPACE", "ASSET", "SESSION_RECORD", "POLL", "POLL_VOTE"};
constexpr std::string_view kOperationTexts[] = {"CREATE", "UPDATE", "DELETE", "RESTORE"};
// Spelling used in error messages only; it shares the index of kOperationTexts, so the two arrays
// must stay aligned.
constexpr std::string_view kOperationNames[] = {"Create", "Update", "Delete", "Restore"};
constexpr std::string_view kStatusTexts[] = {"PENDING", "IN_FLIGHT", "ACKNOWLEDGED",
                                             "RETRY",   "CONFLICT",  "DEAD_LETTER"};

// The position of the match becomes the enum value: "DELETE" sits at index 2 of kOperationTexts,
// so it yields the OutboxOperation whose value is 2. The comparison is exact and case-sensitive,
// and an unknown text gives nullopt so that each caller can choose its own error.
template <typename E, std::size_t N>
std::optional<E> find_text(const std::string_view (&texts)[N], std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Turns a failed INSERT into an error the caller can act on. The extended code decides first and
// the message text serves as a fallback, for a failure that carries only the primary constraint
// code. Whatever matches no branch, including failures that are not constraints, goes to the log
// as a storage failure.
CommandError map_insert_failure(const SqliteError& f, std::string_view mutation_id) {
  if (f.code() == SQLITE_CONSTRAINT) {
    if (f.extended_code() == SQLITE_CONSTRAINT_FOREIGNKEY) {
      return validation_error("Referência relacional inválida: entidade pai não encontrada.");
    }
    // The column name is checked as well, because a UNIQUE failure on something else must not be
    // reported as a repeated mutation_id.
    if (f.extended_code() == SQLITE_CONSTRAINT_UNIQUE &&
        contains(f.message(), "sync_outbox.mutation_id")) {
      return conflict_error(
          fmt::format("A mutação com mutation_id '{}' já existe na outbox.", mutation_id));
    }
    if (contains(f.message(), "FOREIGN KEY")) {
      return validation_error("Referência relacional inválida: entidade pai não encontrada.");
    }
    if (f.extended_code() == SQLITE_CONSTRAINT_CHECK || contains(f.message(), "CHECK constraint")) {
      return validation_error("Restrição de integridade ou validação violada.");
    }
    if (f.extended_code() == SQLITE_CONSTRAINT_NOTNULL || contains(f.message(), "NOT NULL")) {
      return validation_error("Campo obrigatório ausente ou nulo.");
    }
  }
  return log_outbox_failure(f);
}

// Runs one check of a stored row; its message becomes the corruption report.
template <typename F>
void row_check(F&& f) {
  try {
    f();
  } catch (const CommandError& e) {
    write_log(LogLevel::Erro, fmt::format("[DB CORRUPTED OUTBOX DTO] {}", e.message));
    throw storage_error("Registro corrompido na fila de sincronização local.");
  }
}

// Sends a broken row rule through row_check, so it is logged like a failed validator. The second
// throw is there for [[noreturn]]: row_check is not declared that way, although this lambda makes
// it throw.
[[noreturn]] void corrupted(std::string_view message) {
  row_check([&] { throw validation_error(std::string(message)); });
  throw storage_error("Registro corrompido na fila de sincronização local.");
}

}  // namespace

std::string_view entity_type_text(SyncEntityType type) {
  return kEntityTexts[static_cast<std::size_t>(type)];
}

std::string_view operation_text(OutboxOperation op) {
  return kOperationTexts[static_cast<std::size_t>(op)];
}

std::string_view status_text(OutboxStatus status) {
  return kStatusTexts[static_cast<std::size_t>(status)];
}

// Unlike the lookup in read_row, an unknown text here is a validation error for the caller and is
// not logged.
SyncEntityType parse_entity_type(std::string_view text) {
  if (auto t = find_text<SyncEntityType>(kEntityTexts, text)) return *t;
  throw validation_error(fmt::format("Tipo de entidade desconhecido no banco: '{}'", text));
}

// Revisions advance by exactly one. A CREATE has no base and results in 1; with base 4 the other
// operations must result in 5, and 4 or 6 is refused. The same rule runs before an insert and
// again on each row read, so tightening it would make rows already stored count as corrupt.
void check_outbox_revisions(OutboxOperation op, std::optional<std::int64_t> base,
                            std::int64_t resulting) {
  check_safe_integer(resulting, "resulting_sync_revision");
  if (op == OutboxOperation::Create) {
    if (base) throw validation_error("Operação CREATE exige base_sync_revision nulo (None).");
    if (resulting != 1) {
      throw validation_error(fmt::format(
          "Operação CREATE exige resulting_sync_revision igual a 1 (obtido {}).", resulting));
    }
    return;
  }
  if (!base) {
    throw validation_error(
        fmt::format("Operação {} exige base_sync_revision preenchido (>= 1).",
                    kOperationNames[static_cast<std::size_t>(op)]));
  }
  check_safe_integer(*base, "base_sync_revision");
  // base is a safe integer here, so base + 1 cannot overflow.
  if (resulting != *base + 1) {
    throw validation_error(fmt::format(
        "resulting_sync_revision deve ser exatamente base_sync_revision + 1 (esperado {}, obtido "
        "{}).",
        *base + 1, resulting));
  }
}

// Null and arrays are tested before the general case only to give them a more precise message;
// strings, numbers and booleans fall to the last check.
void check_sync_payload_object(const json::Value& payload) {
  if (payload.is_null()) {
    throw validation_error("Payload de sincronização não pode ser null: deve ser um objeto JSON.");
  }
  if (payload.is_array()) {
    throw validation_error(
        "Payload de sincronização não pode ser um array: deve ser um objeto JSON.");
  }
  if (!payload.is_object()) throw validation_error("Payload de sincronização deve ser um objeto JSON.");
}

namespace {

// The payload text of a row just written: when the stored bytes are the ones
// written, the value they came from stands for their parse and has already
// passed the payload checks.
struct WrittenPayload {
  // Not owned: the text must stay alive until read_row returns, which insert_row ensures by
  // reading the row back before it returns.
  std::string_view text;
  const json::Value* value;  // null when the payload was given as text
  json::Value* movable;      // the caller's own payload, when it gave it up
};

OutboxMutation read_row(const Statement& row, const WrittenPayload* written);

// The limit is on bytes of serialised text, not on characters, and a payload of exactly the limit
// is accepted.
void check_payload_text_size(std::string_view text) {
  if (text.size() > kMaxSyncPayloadBytes) {
    throw validation_error(fmt::format(
        "Payload excede o limite máximo de 5 MiB (tamanho: {} bytes).", text.size()));
  }
}

// Answers the text so that the bytes measured are the very bytes stored. The size check stays
// outside the try block, otherwise its error would be caught and reworded as a serialisation
// failure.
std::string checked_payload_text(const json::Value& payload) {
  std::string text;
  try {
    text = json::write(payload);
  } catch (const std::exception& e) {
    throw validation_error(fmt::format("Falha ao serializar payload: {}", e.what()));
  }
  check_payload_text_size(text);
  return text;
}

}  // namespace

// Serialises the whole payload just to measure it and drops the text; code that also needs the
// text calls checked_payload_text instead and avoids writing it twice.
void check_sync_payload_size(const json::Value& payload) { checked_payload_text(payload); }

namespace {
OutboxMutation insert_change(sqlite3* conn, const OutboxChange& change, json::Value* movable);
OutboxMutation insert_row(sqlite3* conn, const OutboxChange& change, std::string_view payload_text,
                          const json::Value* value, json::Value* movable);

// Mutation ids must be UUID v7, the other ids v4. The created_at time is not checked here but in
// insert_row, which both insert paths reach.
void check_change(const OutboxChange& change) {
  parse_uuid_v7(change.mutation_id);
  parse_uuid_v4(change.workspace_id);
  parse_uuid_v4(change.device_id);
  parse_uuid_v4(change.user_id);
  parse_uuid_v4(change.entity_id);
  check_outbox_revisions(change.operation, change.base_sync_revision,
                         change.resulting_sync_revision);
}
}  // namespace

OutboxMutation insert_outbox_mutation(sqlite3* conn, const OutboxChange& change) {
  return insert_change(conn, change, nullptr);
}

// Gives up the payload only: once the row is read back with matching bytes, change.payload has
// been moved into the result and must not be used again. The other fields are left as they were.
OutboxMutation insert_outbox_mutation(sqlite3* conn, OutboxChange&& change) {
  return insert_change(conn, change, &change.payload);
}

// The result of insert_row is dropped here. With neither a value nor a movable payload to hand
// over, read_row leaves the payload of that result unset when the bytes match.
void insert_outbox_text(sqlite3* conn, const OutboxChange& change, std::string_view payload_text) {
  check_change(change);
  // Written by this program's writers, the text is an object exactly when it
  // opens with a brace; anything else gets the value check's own words.
  if (payload_text.empty() || payload_text.front() != '{') check_sync_payload_object(json::parse(payload_text));
  check_payload_text_size(payload_text);
  insert_row(conn, change, payload_text, nullptr, nullptr);
}

namespace {

OutboxMutation insert_change(sqlite3* conn, const OutboxChange& change, json::Value* movable) {
  check_change(change);
  check_sync_payload_object(change.payload);
  // The size check and the stored column need the same text; write it once.
  const std::string payload_text = checked_payload_text(change.payload);
  // The value and the movable pointer may name the same payload. That is fine because payload_text
  // is a separate string, finished before anything is moved.
  return insert_row(conn, change, payload_text, &change.payload, movable);
}

// Writes the row and reads it back. No transaction is opened here, so if the read back throws, the
// INSERT is undone only by a transaction the caller holds.
OutboxMutation insert_row(sqlite3* conn, const OutboxChange& change, std::string_view payload_text,
                          const json::Value* value, json::Value* movable) {
  const std::string at = parse_utc_timestamp(change.created_at);

  try {
    // The literals satisfy what read_row demands of a new row: PENDING with zero attempts and no
    // lease. Parameter 11 is used twice, so created_at and updated_at start out equal.
    Statement st(conn,
            "INSERT INTO sync_outbox (mutation_id, workspace_id, device_id, user_id, entity_type, "
            "entity_id, operation, base_sync_revision, resulting_sync_revision, payload_json, "
            "status, attempt_count, lease_expires_at, next_attempt_at, last_error_code, "
            "last_error_message, created_at, updated_at, acknowledged_at, server_cursor) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'PENDING', 0, NULL, NULL, NULL, "
            "NULL, ?11, ?11, NULL, NULL)");
    st.bind(1, change.mutation_id)
        .bind(2, change.workspace_id)
        .bind(3, change.device_id)
        .bind(4, change.user_id)
        .bind(5, entity_type_text(change.entity_type))
        .bind(6, change.entity_id)
        .bind(7, operation_text(change.operation))
        .bind(8, change.base_sync_revision)
        .bind(9, change.resulting_sync_revision)
        .bind(10, payload_text)
        .bind(11, at);
    st.run();
  } catch (const SqliteError& f) {
    // The connection still holds the extended code of the failed step.
    const int extended = sqlite3_extended_errcode(conn);
    // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, and
    // 2067 & 0xff is 19, SQLITE_CONSTRAINT. If the two disagree, the connection's code belongs to
    // some other failure and the exception is used as it came.
    throw map_insert_failure((extended & 0xff) == f.code()
                                 ? SqliteError(f.code(), extended, f.message())
                                 : f,
                             change.mutation_id);
  }

  // Reading back supplies the local_sequence, which the INSERT does not set, and puts the new row
  // through the same checks as later reads.
  return guarded(log_outbox_failure, [&] {
    // Put together once, so the statement is kept with the connection.
    static const std::string kSql = fmt::format("SELECT {} FROM sync_outbox WHERE mutation_id = ?1", kOutboxColumns);
    Statement st(conn, std::string_view(kSql));
    st.bind(1, change.mutation_id);
    if (!st.step()) throw storage_error("Mutação inserida não foi encontrada para leitura.");
    const WrittenPayload written{payload_text, value, movable};
    return read_row(st, &written);
  });
}

}  // namespace

// Each call makes a new mutation id, so repeating a call queues a second row instead of hitting
// the duplicate check. To keep the queued change and the data it describes all or nothing, call
// this inside the transaction that writes that data.
void record_outbox_change(sqlite3* conn, const SpaceWriteContext& ctx, std::string_view space_id,
                          SyncEntityType type, std::string_view entity_id, OutboxOperation op,
                          std::optional<std::int64_t> base, std::int64_t resulting,
                          const json::Value& payload) {
  // Filled by position. The device and user ids are both UUID v4 strings, so swapping them would
  // pass check_change unnoticed.
  OutboxChange change{new_uuid_v7().to_string(),
                      std::string(space_id),
                      ctx.device_id,
                      ctx.user_id,
                      type,
                      std::string(entity_id),
                      op,
                      base,
                      resulting,
                      payload,
                      ctx.now};
  insert_outbox_mutation(conn, change);
}

void record_outbox_change_with_device(sqlite3* conn, std::string_view space_id,
                                      std::string_view user_id, SyncEntityType type,
                                      std::string_view entity_id, OutboxOperation op,
                                      std::optional<std::int64_t> base, std::int64_t resulting,
                                      const json::Value& payload) {
  // The device id is read from the database on each call, and a missing or invalid one throws
  // before anything is queued.
  SpaceWriteContext ctx{std::string(user_id), local_device_id(conn), now_text()};
  record_outbox_change(conn, ctx, space_id, type, entity_id, op, base, resulting, payload);
}

namespace {

// Reads by column position, so the indexes 0 to 20 must follow the order of kOutboxColumns. The
// work goes in two stages: fetching and converting the columns, then checking the rules that tie
// them together. Without `written` the payload is parsed and checked in full.
OutboxMutation read_row(const Statement& row, const WrittenPayload* written) {
  OutboxMutation m;
  // Set when the stored bytes equal the ones just written, which lets the payload checks below be
  // skipped.
  bool known_payload = false;
  std::string entity, operation, status, payload_text;
  guarded(log_outbox_failure, [&] {
    m.local_sequence = row.int64(0);
    m.mutation_id = row.text(1);
    m.workspace_id = row.text(2);
    m.device_id = row.text(3);
    m.user_id = row.text(4);
    entity = row.text(5);
    m.entity_id = row.text(6);
    operation = row.text(7);
    m.base_sync_revision = row.optional_int64(8);
    m.resulting_sync_revision = row.int64(9);
    // The payload written just now is only compared, never copied.
    if (!written) payload_text = row.text(10);
    status = row.text(11);
    m.attempt_count = row.int64(12);
    m.lease_expires_at = row.optional_text(13);
    m.next_attempt_at = row.optional_text(14);
    m.last_error_code = row.optional_text(15);
    m.last_error_message = row.optional_text(16);
    m.created_at = row.text(17);
    m.updated_at = row.text(18);
    m.acknowledged_at = row.optional_text(19);
    m.server_cursor = row.optional_text(20);

    // Unknown enum texts are raised inside guarded as conversion errors, with the offending text
    // in the message, so they go the way of a failed column read and not that of row_check.
    auto type = find_text<SyncEntityType>(kEntityTexts, entity);
    if (!type) {
      throw conversion_error(fmt::format("Tipo de entidade desconhecido no banco: '{}'", entity));
    }
    m.entity_type = *type;
    auto op = find_text<OutboxOperation>(kOperationTexts, operation);
    if (!op) throw conversion_error(fmt::format("Operação desconhecida no banco: '{}'", operation));
    m.operation = *op;
    auto st = find_text<OutboxStatus>(kStatusTexts, status);
    if (!st) {
      throw conversion_error(fmt::format("Status de outbox desconhecido no banco: '{}'", status));
    }
    m.status = *st;
    std::string_view stored_payload = payload_text;
    if (written) {
      if (sqlite3_column_type(row.handle(), 10) != SQLITE_TEXT) payload_text = row.text(10);  // the getter's refusal
      // The text is requested before its length, the order SQLite advises, since fetching text may
      // convert the value and change its byte count. The view points into SQLite's memory and is
      // valid only until the statement moves on or the column is converted again.
      stored_payload = {reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), 10)),
                        static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), 10))};
    }
    // Equal bytes mean the original value can stand in for a parse: moved if the caller gave it
    // up, otherwise copied. Should the column hold something else, the stored text is parsed and
    // checked like that of any other row.
    if (written && stored_payload == written->text) {
      if (written->movable) {
        m.payload = std::move(*written->movable);
      } else if (written->value) {
        m.payload = *written->value;
      }
      known_payload = true;
    } else {
      if (written) payload_text = std::string(stored_payload);
      try {
        m.payload = json::parse(payload_text);
      } catch (const std::exception& e) {
        throw conversion_error(e.what());
      }
    }
  });

  row_check([&] { check_safe_integer(m.local_sequence, "localSequence"); });
  row_check([&] {
    parse_uuid_v7(m.mutation_id);
    parse_uuid_v4(m.workspace_id);
    parse_uuid_v4(m.device_id);
    parse_uuid_v4(m.user_id);
    parse_uuid_v4(m.entity_id);
    check_outbox_revisions(m.operation, m.base_sync_revision, m.resulting_sync_revision);
    // The size check serialises the payload again, a cost worth avoiding for one that was measured
    // just before the insert.
    if (!known_payload) {
      check_sync_payload_object(m.payload);
      check_sync_payload_size(m.payload);
    }
    check_non_negative_safe_integer(m.attempt_count, "attemptCount");
  });
  // A lease belongs to IN_FLIGHT and to no other status: an IN_FLIGHT row without one is corrupt,
  // and so is a RETRY row that still has one. This is why both transitions below set
  // lease_expires_at to NULL.
  const bool in_flight = m.status == OutboxStatus::InFlight;
  if (in_flight && !m.lease_expires_at) corrupted("Status IN_FLIGHT exige preenchimento de leaseExpiresAt");
  if (!in_flight && m.lease_expires_at) corrupted("Somente o status IN_FLIGHT pode manter leaseExpiresAt");
  if (m.status == OutboxStatus::Acknowledged) {
    if (!m.acknowledged_at) corrupted("Status ACKNOWLEDGED exige preenchimento de acknowledgedAt");
    if (!m.server_cursor) corrupted("Status ACKNOWLEDGED exige preenchimento de serverCursor");
  }
  // mark_outbox_retry raises the counter in the same UPDATE that leaves IN_FLIGHT, so a count of 1
  // goes with RETRY and never with PENDING.
  if (m.status == OutboxStatus::Pending && m.attempt_count != 0) {
    corrupted("Status PENDING inicial exige attemptCount igual a 0");
  }
  row_check([&] {
    check_utc_timestamp(m.created_at);
    check_utc_timestamp(m.updated_at);
    // The dereference relies on the lease check above, which has already thrown for an IN_FLIGHT
    // row without a lease.
    if (in_flight) check_utc_timestamp(*m.lease_expires_at);
    if (m.next_attempt_at) check_utc_timestamp(*m.next_attempt_at);
    if (m.acknowledged_at) check_utc_timestamp(*m.acknowledged_at);
    // NULL is accepted in these columns but blank text is not, which is why the functions that
    // write them refuse blank arguments first.
    if (m.server_cursor) require_non_blank(*m.server_cursor, "serverCursor");
    if (m.last_error_code) require_non_blank(*m.last_error_code, "lastErrorCode");
    if (m.last_error_message) require_non_blank(*m.last_error_message, "lastErrorMessage");
  });
  return m;
}

}  // namespace

OutboxMutation read_outbox_row(const Statement& row) { return read_row(row, nullptr); }

// Returns a delivery attempt to the queue with the time of the next one. Arguments are checked
// before the transaction begins, so a bad call never takes the write lock. A row in another status
// is a conflict, which means a second call for the same attempt fails and does not count it twice.
void mark_outbox_retry(sqlite3* conn, std::string_view mutation_id,
                       std::string_view next_attempt_at,
                       const std::optional<std::string>& error_code,
                       const std::optional<std::string>& error_message) {
  parse_uuid_v7(mutation_id);
  const std::string next = parse_utc_timestamp(next_attempt_at);
  if (error_code) require_non_blank(*error_code, "last_error_code");
  if (error_message) require_non_blank(*error_message, "last_error_message");

  guarded(log_outbox_failure, [&] {
    // Unless it is nested, the transaction takes the write lock before the SELECT, so no other
    // connection can change the status or counter between the read and the UPDATE. A throw before
    // commit rolls back.
    Transaction tx(conn);
    std::int64_t attempts = 0;
    {
      // The inner block ends the SELECT before the UPDATE and the commit run.
      Statement st(conn, "SELECT status, attempt_count FROM sync_outbox WHERE mutation_id = ?1;");
      st.bind(1, mutation_id);
      if (!st.step()) {
        throw not_found_error(
            fmt::format("Mutação '{}' não encontrada para transição RETRY.", mutation_id));
      }
      std::string status = st.text(0);
      if (status != "IN_FLIGHT") {
        throw conflict_error(fmt::format(
            "Transição inválida: mutação '{}' está no status '{}' e não pode ir para RETRY (exige "
            "IN_FLIGHT).",
            mutation_id, status));
      }
      attempts = st.int64(1);
    }
    // Tested before adding: at 9007199254740990 one more attempt is still allowed and reaches the
    // ceiling; at the ceiling itself the transition is refused, because read_row would reject a
    // larger count.
    if (attempts > kMaxSafeInteger - 1) {
      throw validation_error(fmt::format(
          "Overflow aritmético em attempt_count na transição RETRY: atingiu o teto {}.",
          kMaxSafeInteger));
    }
    // Both error columns are written even when no error was given, so details of an earlier
    // attempt do not linger beside the new one.
    Statement up(conn,
            "UPDATE sync_outbox SET status = 'RETRY', attempt_count = ?1, next_attempt_at = ?2, "
            "last_error_code = ?3, last_error_message = ?4, lease_expires_at = NULL, "
            "updated_at = ?5 WHERE mutation_id = ?6 AND status = 'IN_FLIGHT'");
    up.bind(1, attempts + 1)
        .bind(2, next)
        .bind(3, error_code)
        .bind(4, error_message)
        .bind(5, now_text())
        .bind(6, mutation_id);
    up.run();
    tx.commit();
  });
}

// Closes a delivery with the server's cursor. Acknowledging the same mutation twice is a conflict,
// since the first call has already taken it out of IN_FLIGHT.
void acknowledge_outbox_mutation(sqlite3* conn, std::string_view mutation_id,
                                 std::string_view acknowledged_at, std::string_view server_cursor) {
  parse_uuid_v7(mutation_id);
  const std::string at = parse_utc_timestamp(acknowledged_at);
  require_non_blank(server_cursor, "server_cursor");

  guarded(log_outbox_failure, [&] {
    Transaction tx(conn);
    {
      Statement st(conn, "SELECT status FROM sync_outbox WHERE mutation_id = ?1;");
      st.bind(1, mutation_id);
      if (!st.step()) {
        throw not_found_error(fmt::format(
            "Mutação '{}' não encontrada para confirmação de recebimento.", mutation_id));
      }
      std::string status = st.text(0);
      if (status != "IN_FLIGHT") {
        throw conflict_error(fmt::format(
            "Transição inválida: mutação '{}' está no status '{}' e não pode ser confirmada "
            "(ACKNOWLEDGED exige estado IN_FLIGHT).",
            mutation_id, status));
      }
    }
    // Sets the two columns read_row requires of an ACKNOWLEDGED row and clears the lease, the
    // retry time and the last error. The attempt_count stays, so the row still shows how many
    // retries came before.
    Statement up(conn,
            "UPDATE sync_outbox SET status = 'ACKNOWLEDGED', acknowledged_at = ?1, "
            "server_cursor = ?2, lease_expires_at = NULL, next_attempt_at = NULL, "
            "last_error_code = NULL, last_error_message = NULL, updated_at = ?3 "
            "WHERE mutation_id = ?4 AND status = 'IN_FLIGHT'");
    up.bind(1, at).bind(2, server_cursor).bind(3, now_text()).bind(4, mutation_id);
    up.run();
    tx.commit();
  });
}

// Keeps one row per workspace: the first save inserts it and later ones overwrite it. Cursors are
// not compared, so the last call wins and callers must save them in order. A single statement is
// atomic by itself, hence no Transaction.
void save_sync_cursor(sqlite3* conn, std::string_view space_id, std::string_view server_cursor,
                      std::string_view synced_at) {
  parse_uuid_v4(space_id);
  require_non_blank(server_cursor, "server_cursor");
  const std::string at = parse_utc_timestamp(synced_at);
  guarded(log_outbox_failure, [&] {
    Statement st(conn,
            "INSERT INTO sync_cursors (workspace_id, last_server_cursor, last_synced_at, "
            "updated_at) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(workspace_id) DO UPDATE SET "
            "last_server_cursor = excluded.last_server_cursor, "
            "last_synced_at = excluded.last_synced_at, updated_at = excluded.updated_at");
    st.bind(1, space_id).bind(2, server_cursor).bind(3, at).bind(4, now_text());
    st.run();
  });
}

// Reads the single device_meta row and requires a UUID v4. A missing row, a failed query and a
// malformed id are logged with different texts but reach the caller as the same storage error.
std::string local_device_id(sqlite3* conn) {
  std::string id;
  try {
    Statement st(conn, "SELECT device_id FROM device_meta WHERE singleton_id = 1;");
    if (!st.step()) {
      write_log(LogLevel::Erro,
                "[DB INTERNAL STORAGE ERROR] Registro singleton_id = 1 ausente em device_meta.");
      throw storage_error("Falha interna ao acessar o armazenamento local.");
    }
    id = st.text(0);
  } catch (const SqliteError& f) {
    write_log(LogLevel::Erro,
              fmt::format("[DB INTERNAL STORAGE ERROR] Falha ao consultar device_meta: {}",
                          f.message()));
    throw storage_error("Falha interna ao acessar o armazenamento local.");
  }
  // Checked after the query's try block, so a malformed id gets its own log line, apart from
  // SQLite failures.
  try {
    parse_uuid_v4(id);
  } catch (const CommandError& e) {
    write_log(LogLevel::Erro,
              fmt::format("[DB INTERNAL STORAGE ERROR] device_id inválido ou corrompido em "
                          "device_meta: {}",
                          e.message));
    throw storage_error("Falha interna ao acessar o armazenamento local.");
  }
  return id;
}

}  // namespace norvo::db
