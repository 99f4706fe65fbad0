// The sync outbox: every local change to a synchronised entity appends one
// row here, inside the caller's transaction, so a change and its record are
// stored together or not at all. The sync engine later claims due rows and
// asks this area to mark them acknowledged or due for a retry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/json.h"
#include "store/rows.h"

namespace norvo::db {

struct SpaceWriteContext;

enum class SyncEntityType {
  Notebook,
  Note,
  Tag,
  Calendar,
  Event,
  EventOverride,
  Workspace,
  Asset,
  SessionRecord,
  Poll,
  PollVote,
};

enum class OutboxOperation { Create, Update, Delete, Restore };

enum class OutboxStatus { Pending, InFlight, Acknowledged, Retry, Conflict, DeadLetter };

std::string_view entity_type_text(SyncEntityType type);
std::string_view operation_text(OutboxOperation op);
std::string_view status_text(OutboxStatus status);

// Exact, case-sensitive; throws a CommandError naming the text found.
SyncEntityType parse_entity_type(std::string_view text);

struct OutboxChange {
  std::string mutation_id;
  std::string workspace_id;
  std::string device_id;
  std::string user_id;
  SyncEntityType entity_type{};
  std::string entity_id;
  OutboxOperation operation{};
  std::optional<std::int64_t> base_sync_revision;
  std::int64_t resulting_sync_revision = 0;
  json::Value payload;
  std::string created_at;
};

struct OutboxMutation {
  std::int64_t local_sequence = 0;
  std::string mutation_id;
  std::string workspace_id;
  std::string device_id;
  std::string user_id;
  SyncEntityType entity_type{};
  std::string entity_id;
  OutboxOperation operation{};
  std::optional<std::int64_t> base_sync_revision;
  std::int64_t resulting_sync_revision = 0;
  json::Value payload;
  OutboxStatus status{};
  std::int64_t attempt_count = 0;
  std::optional<std::string> lease_expires_at;
  std::optional<std::string> next_attempt_at;
  std::optional<std::string> last_error_code;
  std::optional<std::string> last_error_message;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> acknowledged_at;
  std::optional<std::string> server_cursor;
};

// The 21 columns in column order, for statements that read rows back.
inline constexpr std::string_view kOutboxColumns =
    "local_sequence, mutation_id, workspace_id, device_id, user_id, entity_type, entity_id, "
    "operation, base_sync_revision, resulting_sync_revision, payload_json, status, attempt_count, "
    "lease_expires_at, next_attempt_at, last_error_code, last_error_message, created_at, "
    "updated_at, acknowledged_at, server_cursor";

inline constexpr std::size_t kMaxSyncPayloadBytes = 5'242'880;

// Checks (VALIDATION_ERROR, no details).
void check_outbox_revisions(OutboxOperation op, std::optional<std::int64_t> base,
                            std::int64_t resulting);
void check_sync_payload_object(const json::Value& payload);
void check_sync_payload_size(const json::Value& payload);

// Writers: no transaction of their own; all failures are CommandErrors.
OutboxMutation insert_outbox_mutation(sqlite3* conn, const OutboxChange& change);
// The same; the payload of a change given up by its caller moves into the row read back.
OutboxMutation insert_outbox_mutation(sqlite3* conn, OutboxChange&& change);
// The same for a payload already written as JSON text in the program's text
// form (a JSON object, as json::write would give it): no tree is built, and
// the change's own `payload` is not looked at. The checks and the texts of
// every refusal are those above.
void insert_outbox_text(sqlite3* conn, const OutboxChange& change, std::string_view payload_text);
void record_outbox_change(sqlite3* conn, const SpaceWriteContext& ctx, std::string_view space_id,
                          SyncEntityType type, std::string_view entity_id, OutboxOperation op,
                          std::optional<std::int64_t> base, std::int64_t resulting,
                          const json::Value& payload);
void record_outbox_change_with_device(sqlite3* conn, std::string_view space_id,
                                      std::string_view user_id, SyncEntityType type,
                                      std::string_view entity_id, OutboxOperation op,
                                      std::optional<std::int64_t> base, std::int64_t resulting,
                                      const json::Value& payload);

// Reads one row of kOutboxColumns at the statement's current step and
// checks it again; a corrupted row is logged and refused, never repaired.
OutboxMutation read_outbox_row(const Statement& row);

// Transitions; each opens its own immediate transaction.
void mark_outbox_retry(sqlite3* conn, std::string_view mutation_id,
                       std::string_view next_attempt_at,
                       const std::optional<std::string>& error_code,
                       const std::optional<std::string>& error_message);
void acknowledge_outbox_mutation(sqlite3* conn, std::string_view mutation_id,
                                 std::string_view acknowledged_at, std::string_view server_cursor);

void save_sync_cursor(sqlite3* conn, std::string_view space_id, std::string_view server_cursor,
                      std::string_view synced_at);

// This computer's device id as stored in device_meta.
std::string local_device_id(sqlite3* conn);

}  // namespace norvo::db
