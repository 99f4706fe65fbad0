#include "sync/transport/push_cycle.h"

#include <algorithm>
#include <iterator>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "account/account_client.h"
#include "core/db_error.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/time.h"
#include "store/outbox.h"
#include "store/rows.h"
#include "sync/engine_state.h"
#include "sync/keys/account_keys.h"
#include "sync/received/apply_received.h"
#include "sync/received/entity_state.h"
#include "sync/received/merge.h"
#include "sync/received/received_note_rules.h"
#include "sync/spaces/space_list.h"
#include "sync/spaces/spaces_transfer.h"
#include "sync/received/sync_base.h"
#include "sync/spaces/sync_links.h"

namespace norvo::sync {

namespace {

constexpr std::int64_t kAttemptLimit = 9007199254740991;
constexpr std::int64_t kRetryDelays[] = {2, 4, 8, 16};

using json::member;

std::optional<std::string> text_at(const json::Value* v, const char* key) {
  return v ? json::text_member(*v, key) : std::nullopt;
}

struct PushGroup {
  std::optional<std::int64_t> base;
  std::string kind;
  std::string id;
  std::vector<std::string> mutation_ids;
  std::string mutation_id;
  json::Value payload;
  std::string operation;
  std::int64_t resulting = 0;
  std::int64_t attempt = 0;
  // The server's cursor an earlier conflict of these records waited for the
  // pull to reach.
  std::optional<std::int64_t> waited_for;
  json::Value refused_change;  // sealed with the state, never kept as its base
};

struct ServerVersion {
  std::optional<std::int64_t> current;
  std::optional<json::Value> state;
  bool deleted = false;
  std::optional<std::string> unreadable;
  std::optional<std::string> written_by;  // the mutation that wrote it, when this account's
};

std::vector<db::OutboxMutation> read_rows(db::Statement& st) {
  std::vector<db::OutboxMutation> out;
  while (st.step()) out.push_back(db::read_outbox_row(st));
  return out;
}

void recover_expired_leases(sqlite3* c, const std::string& now) {
  db::Transaction tx(c);
  db::Statement st(c,
                   "SELECT mutation_id, attempt_count FROM sync_outbox WHERE status = 'IN_FLIGHT' AND "
                   "lease_expires_at IS NOT NULL AND lease_expires_at < ?1;");
  st.bind(1, now);
  std::vector<std::string> ids;
  while (st.step()) {
    if (st.int64(1) > kAttemptLimit - 1) {
      throw CommandError(CommandErrorCode::ValidationError,
                         "Overflow em attempt_count na recuperação do lease para mutation_id '" + st.text(0) +
                             "' (atingiu o limite " + std::to_string(kAttemptLimit) + ").");
    }
    ids.push_back(st.text(0));
  }
  const std::string fresh = now_text();
  for (const auto& id : ids) {
    db::Statement up(c,
                     "UPDATE sync_outbox SET status = 'RETRY', attempt_count = attempt_count + 1, "
                     "lease_expires_at = NULL, updated_at = ?1 WHERE mutation_id = ?2 AND status = 'IN_FLIGHT';");
    up.bind(1, fresh).bind(2, id).run();
  }
  tx.commit();
}

void lease(sqlite3* c, const std::vector<std::string>& ids, const std::string& until) {
  check_utc_timestamp(until);
  std::vector<std::string> seen;
  for (const auto& id : ids) {
    parse_uuid_v7(id);
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
      throw CommandError(CommandErrorCode::ValidationError, "mutation_id repetido no lote in-flight: '" + id + "'.");
    }
    seen.push_back(id);
  }
  db::Transaction tx(c);
  for (const auto& id : ids) {
    db::Statement st(c, "SELECT status FROM sync_outbox WHERE mutation_id = ?1;");
    st.bind(1, id);
    if (!st.step()) {
      throw CommandError(CommandErrorCode::ResourceNotFound,
                         "Mutação '" + id + "' não encontrada para transição IN_FLIGHT.");
    }
    const std::string status = st.text(0);
    if (status != "PENDING" && status != "RETRY") {
      throw CommandError(CommandErrorCode::Conflict, "Mutação '" + id + "' está no status '" + status +
                                                         "' e não pode entrar em IN_FLIGHT (exige PENDING ou RETRY).");
    }
  }
  const std::string now = now_text();
  int changed = 0;
  for (const auto& id : ids) {
    db::Statement up(c,
                     "UPDATE sync_outbox SET status = 'IN_FLIGHT', lease_expires_at = ?1, next_attempt_at = NULL, "
                     "updated_at = ?2 WHERE mutation_id = ?3 AND status IN ('PENDING', 'RETRY');");
    up.bind(1, until).bind(2, now).bind(3, id).run();
    changed += sqlite3_changes(c);
  }
  if (changed != static_cast<int>(ids.size())) {
    throw CommandError(CommandErrorCode::Conflict,
                       "Inconsistência atômica: quantidade de mutações alteradas difere do lote solicitado.");
  }
  tx.commit();
}

void dead_letter_mutation(sqlite3* c, const std::string& id, const std::string& code, const std::string& message) {
  db::mark_outbox_retry(c, id, now_text(), code, message);
  db::Transaction tx(c);
  db::Statement st(c, "SELECT status FROM sync_outbox WHERE mutation_id = ?1;");
  st.bind(1, id);
  if (!st.step()) {
    throw CommandError(CommandErrorCode::ResourceNotFound,
                       "Mutação '" + id + "' não encontrada para transição DEAD_LETTER.");
  }
  const std::string status = st.text(0);
  if (status != "RETRY") {
    throw CommandError(CommandErrorCode::Conflict, "Transição inválida: mutação '" + id + "' está no status '" +
                                                       status +
                                                       "' e não pode ir para DEAD_LETTER (exige RETRY).");
  }
  db::Statement up(c,
                   "UPDATE sync_outbox SET status = 'DEAD_LETTER', last_error_code = ?1, last_error_message = ?2, "
                   "lease_expires_at = NULL, next_attempt_at = NULL, updated_at = ?3 WHERE mutation_id = ?4 AND "
                   "status = 'RETRY';");
  up.bind(1, code).bind(2, message).bind(3, now_text()).bind(4, id).run();
  tx.commit();
}

void schedule_push_retry(sqlite3* c, const PushGroup& g, const std::string& code, const std::string& message) {
  const bool reach = is_reach_failure(code, message);
  for (const auto& id : g.mutation_ids) {
    if (g.attempt >= 4 && !reach) {
      dead_letter_mutation(c, id, code, message);
    } else {
      const std::int64_t delay = kRetryDelays[std::min<std::int64_t>(g.attempt, 3)];
      db::mark_outbox_retry(c, id, time_after_seconds(delay), code, message);
    }
  }
}

json::Value mutation_object(SyncEngine& engine, const Key32& key, std::string_view space, const PushGroup& g) {
  json::Value m = json::Value::object();
  if (g.base) {
    m["baseRevision"] = *g.base;
  } else {
    m["baseRevision"] = nullptr;
  }
  m["entityId"] = g.id;
  m["entityType"] = g.kind;
  m["mutationId"] = g.mutation_id;
  m["operation"] = g.operation;
  m["resultingRevision"] = g.resulting;
  if (g.refused_change.is_null()) {
    m["sealed"] = seal_item_payload(engine, key, space, g.kind, g.id, g.payload);
  } else {
    json::Value marked = g.payload;
    marked[std::string(kRefusedChangeKey)] = g.refused_change;
    m["sealed"] = seal_item_payload(engine, key, space, g.kind, g.id, marked);
  }
  return m;
}

void add_once(std::vector<std::string>& into, const std::vector<std::string>& more) {
  for (const auto& m : more)
    if (std::find(into.begin(), into.end(), m) == into.end()) into.push_back(m);
}

}  // namespace

std::string time_after_seconds(std::int64_t seconds) {
  return format_record_time(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
}

bool is_reach_failure(std::string_view code, std::string_view message) {
  if (code == "OFFLINE" || code == "NO_RESULT" || code == "HTTP_401" || code == "HTTP_408" || code == "HTTP_429") {
    return true;
  }
  if (code.size() == 8 && code.substr(0, 6) == "HTTP_5") return true;
  // An image the server refused as such is not a failure of reach.
  return code == "ASSET_UPLOAD" && message != "Imagem trancada em formato desconhecido.";
}

namespace {

// Records sent again at once (sealed anew), without counting a failed
// attempt: what went under a key version the server has replaced.
void release_without_attempt(sqlite3* c, const std::vector<PushGroup>& groups) {
  const std::string now = now_text();
  for (const auto& g : groups)
    for (const auto& id : g.mutation_ids)
      db::Statement(c,
                    "UPDATE sync_outbox SET status = 'RETRY', lease_expires_at = NULL, next_attempt_at = NULL, "
                    "updated_at = ?1 WHERE mutation_id = ?2 AND status = 'IN_FLIGHT'")
          .bind(1, now).bind(2, id).run();
}

// A conflict that waits for the pull, sent again after it without a failed
// attempt; the answer's cursor is kept so that it waits only once.
void release_for_pull(sqlite3* c, const PushGroup& g, std::string_view cursor) {
  const std::string now = now_text();
  for (const auto& id : g.mutation_ids)
    db::Statement(c,
                  "UPDATE sync_outbox SET status = 'RETRY', lease_expires_at = NULL, next_attempt_at = NULL, "
                  "last_error_code = 'WAITS_FOR_PULL', server_cursor = ?3, updated_at = ?1 WHERE mutation_id = ?2 "
                  "AND status = 'IN_FLIGHT'")
        .bind(1, now).bind(2, id).bind(3, cursor).run();
}

struct PushOutcome {
  bool stale_key = false;  // the server holds a newer key version
  bool rebased = false;    // own earlier writes met in conflicts, what came after queued on them
};

// Runs only under the engine's push lock, which the caller shows it holds.
std::uint64_t push_once(SyncEngine& engine, const PushLock& push_lock, db::DbState& db, std::string_view workspace_id,
                        PushOutcome& outcome);

// What a state names that the receiver drops once its pull reaches the
// server's head and does not find it: a note's notebook and tags, an
// event's notes.
std::vector<std::pair<std::string, std::string>> named_references(std::string_view kind, const json::Value& state) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!state.is_object()) return out;
  if (kind == "NOTE") {
    if (const auto notebook = text_at(&state, "notebookId")) out.emplace_back("NOTEBOOK", *notebook);
    if (const json::Value* tags = member(state, "tagIds"); tags && tags->is_array())
      for (const json::Value& t : *tags)
        if (t.is_string()) out.emplace_back("TAG", t.get<std::string>());
  } else if (kind == "EVENT") {
    if (const json::Value* links = member(state, "noteLinks"); links && links->is_array())
      for (const json::Value& link : *links)
        if (const auto note = text_at(&link, "noteId")) out.emplace_back("NOTE", *note);
  }
  return out;
}

bool here_in_space(sqlite3* c, const std::string& space, const std::string& kind, const std::string& id) {
  const char* sql = kind == "NOTEBOOK" ? "SELECT 1 FROM notebooks WHERE id = ?1 AND workspace_id = ?2"
                    : kind == "TAG"    ? "SELECT 1 FROM tags WHERE id = ?1 AND workspace_id = ?2"
                                       : "SELECT 1 FROM notes WHERE id = ?1 AND workspace_id = ?2";
  db::Statement here(c, sql);
  here.bind(1, id).bind(2, space);
  return here.step();
}

// The server's version names an item this computer has not pulled yet, and
// the pull has not reached the answer's cursor: merged now, the reference
// would be dropped (a store links only what it holds). Once the pull is
// there, an item still missing is one the space no longer has.
// Once is enough: others writing meanwhile move the head further on every
// answer, and a pull past the first answer's head brought whatever that
// version named.
bool waits_for_references(sqlite3* c, const std::string& space, const PushGroup& g, const ServerVersion& v,
                          std::int64_t answer_cursor) {
  if (!v.state) return false;
  const auto named = named_references(g.kind, *v.state);
  if (named.empty()) return false;
  db::Statement cur(c, "SELECT last_server_cursor FROM sync_cursors WHERE workspace_id = ?1");
  cur.bind(1, space);
  std::int64_t pulled = 0;
  if (cur.step() && !cur.is_null(0)) {
    try {
      pulled = std::stoll(cur.text(0));
    } catch (const std::exception&) {
      pulled = 0;
    }
  }
  if (pulled >= answer_cursor || (g.waited_for && pulled >= *g.waited_for)) return false;
  for (const auto& [named_kind, id] : named)
    if (!here_in_space(c, space, named_kind, id)) return true;
  return false;
}

// A state naming an item whose first push has not been answered yet waits
// for it: sent first, it would reach the others while the server lacks what
// it names, and a pull that reached the head would take the item for gone
// and drop the reference for good.
bool names_unsent_item(sqlite3* c, const std::string& space, std::int64_t after_sequence, const PushGroup& g,
                       const std::vector<std::pair<std::string, std::string>>& in_cycle) {
  for (const auto& named : named_references(g.kind, g.payload)) {
    if (std::find(in_cycle.begin(), in_cycle.end(), named) != in_cycle.end()) continue;
    db::Statement unsent(c,
                         "SELECT 1 FROM sync_outbox WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3 "
                         "AND operation = 'CREATE' AND local_sequence > ?4 AND status IN ('PENDING', 'RETRY', 'IN_FLIGHT') "
                         "LIMIT 1");
    unsent.bind(1, space).bind(2, named.first).bind(3, named.second).bind(4, after_sequence);
    if (unsent.step()) return true;
  }
  return false;
}

}  // namespace

std::vector<db::OutboxMutation> due_outbox_records(sqlite3* c, std::string_view space, const std::string& now,
                                                   std::size_t limit) {
  // Two reads, each walking idx_sync_outbox_queue in queue order and
  // stopping at the limit, then merged: one statement with the two
  // statuses ORed is sorted in a temporary tree after reading every record
  // of the space, the acknowledged ones with them.
  static const std::string kPendingSql = "SELECT " + std::string(db::kOutboxColumns) +
                                         " FROM sync_outbox WHERE workspace_id = ?1 AND status = 'PENDING' "
                                         "ORDER BY local_sequence ASC LIMIT ?2;";
  static const std::string kRetrySql = "SELECT " + std::string(db::kOutboxColumns) +
                                       " FROM sync_outbox WHERE workspace_id = ?1 AND status = 'RETRY' AND "
                                       "(next_attempt_at IS NULL OR next_attempt_at <= ?2) "
                                       "ORDER BY local_sequence ASC LIMIT ?3;";
  const auto n = static_cast<std::int64_t>(limit);
  db::Statement pending(c, std::string_view(kPendingSql));
  pending.bind(1, space).bind(2, n);
  std::vector<db::OutboxMutation> first = read_rows(pending);
  db::Statement retry(c, std::string_view(kRetrySql));
  retry.bind(1, space).bind(2, now).bind(3, n);
  std::vector<db::OutboxMutation> second = read_rows(retry);
  std::vector<db::OutboxMutation> out;
  out.reserve(std::min(limit, first.size() + second.size()));
  std::merge(std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()),
             std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()), std::back_inserter(out),
             [](const db::OutboxMutation& a, const db::OutboxMutation& b) { return a.local_sequence < b.local_sequence; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::uint64_t run_push_cycle(SyncEngine& engine, db::DbState& db, std::string_view workspace_id) {
  const PushLock one_at_a_time(engine);
  PushOutcome first;
  std::uint64_t done = push_once(engine, one_at_a_time, db, workspace_id, first);
  // Another member's computer changed the key (a member left): take it
  // before anything more is sealed, so the one who left cannot open it.
  if (first.stale_key && !take_newer_space_key(engine, db, std::string(workspace_id))) return done;
  if (!first.stale_key && !first.rebased) return done;
  PushOutcome again;
  return done + push_once(engine, one_at_a_time, db, workspace_id, again);
}

namespace {

// What one push carries from phase to phase.
struct PushRound {
  std::string space;
  SyncLink link;
  std::string started;
  std::vector<PushGroup> groups;
  std::string device;
  std::map<std::string, std::string> image_failures;  // by mutation id
  std::optional<std::string> request_failure;
  account::ServerReply reply;
  std::map<std::string, json::Value> results;
  std::map<std::string, ServerVersion> versions;
  std::string cursor = "0";
  std::uint64_t acknowledged = 0;
  ApplyReport merged;
  std::optional<std::string> status_error;
};

// The entities of the due records, once each, in the order of their first
// record; what the link's first copy carried is not sent again.
std::vector<std::pair<std::string, std::string>> due_entities(sqlite3* c, const std::string& space,
                                                              const SyncLink& link) {
  std::vector<std::pair<std::string, std::string>> entities;
  for (const auto& r : due_outbox_records(c, space, now_text(), kDueRecordsPerCycle)) {
    if (r.local_sequence <= link.snapshot_sequence) continue;
    std::pair<std::string, std::string> e{std::string(db::entity_type_text(r.entity_type)), r.entity_id};
    if (std::find(entities.begin(), entities.end(), e) == entities.end()) entities.push_back(e);
  }
  return entities;
}

// An entity's open records folded into one mutation of its current state.
// None while one of them waits its retry, as it holds back every later
// change of its entity; none for an item made and gone again before it was
// ever sent: its records only go to `local_only`, to be acknowledged here.
std::optional<PushGroup> fold_records(const std::string& kind, const std::string& id,
                                      const std::vector<db::OutboxMutation>& rows, std::optional<EntityState> current,
                                      const std::string& started, std::vector<std::string>& local_only) {
  if (std::any_of(rows.begin(), rows.end(), [&](const db::OutboxMutation& r) {
        return r.next_attempt_at && *r.next_attempt_at > started;
      })) {
    return std::nullopt;
  }
  const auto& first = rows.front();
  const auto& last = rows.back();
  // A creation tried before may have reached the server with its answer
  // lost: deleted here since, it is deleted there too, under the
  // deletion's own mutation (the server answers the creation's again
  // without applying anything).
  const bool tried = last.operation == db::OutboxOperation::Delete &&
                     std::any_of(rows.begin(), rows.end(), [](const db::OutboxMutation& r) {
                       return r.attempt_count > 0;
                     });
  if (!current && first.operation == db::OutboxOperation::Create && !tried) {
    for (const auto& r : rows) local_only.push_back(r.mutation_id);
    return std::nullopt;
  }
  PushGroup g;
  g.base = !current && first.operation == db::OutboxOperation::Create ? first.resulting_sync_revision
                                                                       : first.base_sync_revision;
  g.kind = kind;
  g.id = id;
  for (const auto& r : rows) {
    g.mutation_ids.push_back(r.mutation_id);
    g.attempt = std::max(g.attempt, r.attempt_count);
    if (r.payload.is_object() && r.payload.contains(kRefusedChangeKey))
      g.refused_change = r.payload[std::string(kRefusedChangeKey)];
    if (r.last_error_code == "WAITS_FOR_PULL" && r.server_cursor) {
      try {
        g.waited_for = std::max<std::int64_t>(g.waited_for.value_or(0), std::stoll(*r.server_cursor));
      } catch (const std::exception&) {
      }
    }
  }
  g.mutation_id = last.mutation_id;
  if (!current) {
    g.operation = "DELETE";
    g.payload = deleted_state();
    g.resulting = last.resulting_sync_revision;
  } else {
    g.operation = first.operation == db::OutboxOperation::Create    ? "CREATE"
                  : last.operation == db::OutboxOperation::Restore ? "RESTORE"
                                                                   : "UPDATE";
    g.payload = current->state;
    g.resulting = std::max(last.resulting_sync_revision, current->revision);
  }
  return g;
}

// Gathering: the due records in groups, sorted in the order the server
// applies kinds, every record leased until `lease_end` so a second pass
// does not send it too, in one transaction.
void gather_due_groups(sqlite3* c, PushRound& round, const std::string& lease_end) {
  const std::string& space = round.space;
  parse_utc_timestamp(round.started);
  recover_expired_leases(c, round.started);
  parse_uuid_v4(space);
  // Put together once, so the statement is kept with the connection (it
  // runs once for every entity of the cycle).
  static const std::string kOpenSql = "SELECT " + std::string(db::kOutboxColumns) +
                                      " FROM sync_outbox WHERE workspace_id = ?1 AND entity_type = ?2 AND "
                                      "entity_id = ?3 AND local_sequence > ?4 AND status IN ('PENDING', 'RETRY') "
                                      "ORDER BY local_sequence ASC;";
  const auto entities = due_entities(c, space, round.link);
  // The cycle's states, read kind by kind for all its entities at once.
  std::map<std::string, std::map<std::string, EntityState>> states;
  {
    std::map<std::string, std::vector<std::string>> ids;
    for (const auto& [kind, id] : entities) ids[kind].push_back(id);
    for (const auto& [kind, list] : ids) states[kind] = entity_states_json(c, space, kind, list);
  }
  std::vector<std::string> local_only;
  for (const auto& [kind, id] : entities) {
    db::Statement open(c, std::string_view(kOpenSql));
    open.bind(1, space).bind(2, kind).bind(3, id).bind(4, round.link.snapshot_sequence);
    const auto rows = read_rows(open);
    if (rows.empty()) continue;
    std::optional<EntityState> current;
    if (auto found = states[kind].find(id); found != states[kind].end()) current = std::move(found->second);
    if (auto g = fold_records(kind, id, rows, std::move(current), round.started, local_only))
      round.groups.push_back(std::move(*g));
  }
  // Until nothing more is held back: a note held back holds back the
  // events that name it.
  for (bool held_back = true; held_back;) {
    std::vector<std::pair<std::string, std::string>> in_cycle;
    for (const auto& g : round.groups) in_cycle.emplace_back(g.kind, g.id);
    const auto before = round.groups.size();
    std::erase_if(round.groups, [&](const PushGroup& g) {
      return g.operation != "DELETE" && names_unsent_item(c, space, round.link.snapshot_sequence, g, in_cycle);
    });
    held_back = round.groups.size() != before;
  }
  std::stable_sort(round.groups.begin(), round.groups.end(), [](const PushGroup& a, const PushGroup& b) {
    return entity_kind_rank(a.kind).value_or(1000) < entity_kind_rank(b.kind).value_or(1000);
  });
  std::vector<std::string> to_lease;
  for (const auto& g : round.groups) to_lease.insert(to_lease.end(), g.mutation_ids.begin(), g.mutation_ids.end());
  to_lease.insert(to_lease.end(), local_only.begin(), local_only.end());
  if (!to_lease.empty()) lease(c, to_lease, lease_end);
  for (const auto& id : local_only) db::acknowledge_outbox_mutation(c, id, round.started, "local");
  round.device = db::local_device_id(c);
}

// Sealing, outside the database lock: each group under the space's current
// key. An image's content goes up first; one that does not stays out of the
// batch, its failure settled with the answer like any other.
json::Value seal_groups(SyncEngine& engine, db::DbState& db, const Key32& space_key, PushRound& round) {
  json::Value mutations = json::Value::array();
  for (const auto& g : round.groups) {
    if (g.kind == "ASSET" && g.operation != "DELETE") {
      try {
        upload_asset_content(engine, db, space_key, round.space, g.id);
      } catch (const CommandError& e) {
        round.image_failures[g.mutation_id] = e.message;
        continue;
      }
    }
    mutations.push_back(mutation_object(engine, space_key, round.space, g));
  }
  return mutations;
}

// Sending: one request for the batch. With nothing left to send (every
// image failed) the answer is an empty one, so each group is still settled.
void send_push(SyncEngine& engine, PushRound& round, json::Value mutations) {
  if (mutations.empty()) {
    round.reply.status = 200;
    round.reply.body = json::Value::object();
    round.reply.body["cursor"] = nullptr;
    round.reply.body["results"] = json::Value::array();
    return;
  }
  json::Value body = json::Value::object();
  body["deviceId"] = round.device;
  body["keyVersion"] = round.link.key_version;
  body["mutations"] = std::move(mutations);
  body["protocolVersion"] = "1.0";
  body["workspaceId"] = round.space;
  try {
    round.reply = engine.account_client()->authorized_request("POST", "/sync/push", body);
  } catch (const CommandError& e) {
    round.request_failure = e.message;
  }
}

// Reading the answer: its results by mutation, and the server's version of
// each conflicting item opened now, still outside the database lock.
void read_answer(SyncEngine& engine, const std::vector<SpaceKey>& keys, PushRound& round) {
  if (round.request_failure || round.reply.status != 200) return;
  const json::Value& body = round.reply.body;
  if (const auto* c = member(body, "cursor"); c && c->is_number_integer()) {
    round.cursor = std::to_string(c->get<std::int64_t>());
  }
  if (const auto* list = member(body, "results"); list && list->is_array()) {
    for (const auto& r : *list) round.results[text_at(&r, "mutationId").value_or("")] = r;
  }
  for (const auto& g : round.groups) {
    auto it = round.results.find(g.mutation_id);
    if (it == round.results.end() || text_at(&it->second, "status") != "CONFLICT") continue;
    const json::Value* conflict = member(it->second, "conflict");
    ServerVersion v;
    if (const auto* cr = conflict ? member(*conflict, "currentRevision") : nullptr; cr && cr->is_number_integer()) {
      v.current = cr->get<std::int64_t>();
    }
    const json::Value* deleted = conflict ? member(*conflict, "deleted") : nullptr;
    v.deleted = deleted && deleted->is_boolean() && deleted->get<bool>();
    v.written_by = text_at(conflict, "mutationId");
    const auto sealed = text_at(conflict, "sealed");
    if (!v.deleted && sealed) {
      try {
        v.state = open_received_item(engine, keys, round.space, g.kind, g.id, *sealed);
        if (!v.state) v.deleted = true;
      } catch (const CommandError& e) {
        v.unreadable = e.message;
      }
    }
    if (conflict) round.versions[g.mutation_id] = std::move(v);
  }
}

// Settling an answer that failed as a whole: out of reach, a key version the
// server has replaced (sent again under the newer key, no attempt counted),
// or refused. Answers whether it was such an answer.
bool settle_failed_answer(sqlite3* c, PushRound& round, PushOutcome& outcome) {
  const account::ServerReply& reply = round.reply;
  if (round.request_failure) {
    round.status_error = *round.request_failure;
    for (const auto& g : round.groups) schedule_push_retry(c, g, "OFFLINE", *round.request_failure);
    return true;
  }
  if (reply.status == 409 && text_at(member(reply.body, "error"), "code") == "STALE_KEY_VERSION") {
    outcome.stale_key = true;
    round.status_error = text_at(member(reply.body, "error"), "message").value_or("A chave do espaço mudou.");
    release_without_attempt(c, round.groups);
    return true;
  }
  if (reply.status != 200) {
    const std::string message =
        text_at(member(reply.body, "error"), "message").value_or("O servidor recusou o envio.");
    round.status_error = message;
    for (const auto& g : round.groups) schedule_push_retry(c, g, "HTTP_" + std::to_string(reply.status), message);
    return true;
  }
  return false;
}

// An acknowledged group: its records done, and what the server now holds is
// the merge base of the next conflict.
void settle_acknowledged(sqlite3* c, PushRound& round, const PushGroup& g, const std::string& settled) {
  for (const auto& id : g.mutation_ids) db::acknowledge_outbox_mutation(c, id, settled, round.cursor);
  if (g.operation == "DELETE") {
    delete_sync_base(c, round.space, g.kind, g.id);
  } else {
    save_sync_base(c, round.space, g.kind, g.id, g.resulting, g.payload);
  }
  round.acknowledged += g.mutation_ids.size();
}

void note_merged(ApplyReport& into, const MergeReport& m) {
  add_once(into.notes, m.notes);
  add_once(into.kinds, m.kinds);
}

// The server's version merged with this computer's change. After the fourth
// attempt a merge that still fails keeps both versions: set aside, the local
// change would never reach the server and the server's version never this
// computer.
void merge_conflict(sqlite3* c, PushRound& round, const PushGroup& g, const ConflictVersion& theirs) {
  const std::string& space = round.space;
  const std::string& cursor = round.cursor;
  try {
    db::Transaction tx(c);
    const MergeReport m = merge_received_change(c, space, g.kind, g.id, round.link.snapshot_sequence, theirs, cursor);
    tx.commit();
    note_merged(round.merged, m);
    if (!m.kinds.empty()) ++round.merged.applied;
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso,
              "[Norvo Sincronização] Conflito não resolvido (" + g.kind + " " + g.id + "): " + e.what());
    if (g.attempt >= 4) {
      try {
        db::Transaction tx(c);
        const MergeReport m = keep_both_versions(c, space, g.kind, g.id, round.link.snapshot_sequence, theirs, cursor);
        tx.commit();
        note_merged(round.merged, m);
        ++round.merged.applied;
      } catch (const std::exception& again) {
        write_log(LogLevel::Aviso, "[Norvo Sincronização] Conflito guardado sem as duas versões (" + g.kind + " " +
                                       g.id + "): " + again.what());
        schedule_push_retry(c, g, "CONFLICT_UNRESOLVED", "Mudou em outro computador e não deu para juntar ainda.");
      }
    } else {
      schedule_push_retry(c, g, "CONFLICT_UNRESOLVED", "Mudou em outro computador e não deu para juntar ainda.");
    }
  }
}

// A conflicting group: the server holds a newer version of the item.
void settle_conflict(sqlite3* c, PushRound& round, const PushGroup& g, PushOutcome& outcome) {
  auto v = round.versions.find(g.mutation_id);
  if (v == round.versions.end()) {
    schedule_push_retry(c, g, "NO_RESULT", "O servidor não mandou a versão dele.");
    return;
  }
  if (v->second.unreadable) {
    schedule_push_retry(c, g, "CONFLICT_UNREADABLE", *v->second.unreadable);
    return;
  }
  ConflictVersion theirs;
  theirs.has_current_revision = v->second.current.has_value();
  theirs.current_revision = v->second.current.value_or(0);
  theirs.state = v->second.state;
  theirs.deleted = v->second.deleted;
  if (waits_for_references(c, round.space, g, v->second, std::stoll(round.cursor))) {
    // Sent again after the pull, which brings what it names.
    release_for_pull(c, g, round.cursor);
    return;
  }
  // Written by one of these very records, whose answer was lost.
  const bool own_write = g.kind != "ASSET" && theirs.has_current_revision && v->second.written_by &&
                         std::find(g.mutation_ids.begin(), g.mutation_ids.end(), *v->second.written_by) !=
                             g.mutation_ids.end();
  if (own_write) {
    try {
      db::Transaction tx(c);
      rebase_on_own_write(c, round.space, g.kind, g.id, round.link.snapshot_sequence, theirs, round.cursor);
      tx.commit();
      round.acknowledged += g.mutation_ids.size();
      outcome.rebased = true;
      return;
    } catch (const std::exception& e) {
      write_log(LogLevel::Aviso, "[Norvo Sincronização] Mudança própria não retomada (" + g.kind + " " + g.id +
                                     "): " + e.what());
    }
  }
  merge_conflict(c, round, g, theirs);
}

// Settling: each group by its answer; a group the answer does not name is
// tried again later.
void settle_answer(sqlite3* c, PushRound& round, PushOutcome& outcome) {
  const std::string settled = now_text();
  if (settle_failed_answer(c, round, outcome)) return;
  for (const auto& g : round.groups) {
    if (auto f = round.image_failures.find(g.mutation_id); f != round.image_failures.end()) {
      round.status_error = f->second;
      schedule_push_retry(c, g, "ASSET_UPLOAD", f->second);
      continue;
    }
    auto it = round.results.find(g.mutation_id);
    const auto status = it == round.results.end() ? std::nullopt : text_at(&it->second, "status");
    if (status == "ACKNOWLEDGED") {
      settle_acknowledged(c, round, g, settled);
    } else if (status == "CONFLICT") {
      settle_conflict(c, round, g, outcome);
    } else if (status == "REJECTED") {
      const json::Value* error = member(it->second, "error");
      const std::string code = text_at(error, "code").value_or("REJECTED");
      const std::string message = text_at(error, "message").value_or("Recusado pelo servidor.");
      for (const auto& id : g.mutation_ids) dead_letter_mutation(c, id, code, message);
    } else {
      schedule_push_retry(c, g, "NO_RESULT", "O servidor não respondeu sobre esta mudança.");
    }
  }
}

// A pull that met these entities while their records waited kept what it
// received; with the records settled it can be written now. Never at the
// cost of the answer just settled: what fails here waits for the pull.
void apply_held_after_push(sqlite3* c, PushRound& round) {
  try {
    db::Transaction held_tx(c);
    const ApplyReport held = apply_held_items(c, round.space);
    held_tx.commit();
    round.merged.applied += held.applied;
    add_once(round.merged.notes, held.notes);
    add_once(round.merged.kinds, held.kinds);
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, std::string("[Norvo Sincronização] Itens guardados não aplicados agora: ") + e.what());
  }
}

// What the page hears after the pass: the merged items, and the space's
// status with the push's failure or the time it was synced.
void publish_push_outcome(SyncEngine& engine, const PushRound& round) {
  if (round.merged.applied > 0) {
    std::lock_guard lock(engine_state(engine).applied_mu);
    auto& entry = engine_state(engine).pending_applied[round.space];
    entry.applied += round.merged.applied;
    add_once(entry.notes, round.merged.notes);
    add_once(entry.kinds, round.merged.kinds);
  }
  std::lock_guard lock(engine_state(engine).status_mu);
  auto& entry = engine_state(engine).space_status[round.space];
  if (round.status_error) {
    entry.last_error = *round.status_error;
  } else {
    entry.last_error.reset();
    entry.last_synced_at = now_text();
  }
}

std::uint64_t push_once(SyncEngine& engine, const PushLock& /*push_lock*/, db::DbState& db, std::string_view workspace_id,
                        PushOutcome& outcome) {
  PushRound round;
  round.space = std::string(workspace_id);
  const auto link = locked(db, [&](sqlite3* c) { return load_sync_link(c, round.space); });
  if (!link || link->state != "LINKED") return 0;
  if (require_sync_session(engine) != link->account_id) return 0;
  round.link = *link;
  const Key32 space_key = current_space_key(engine, round.link);
  const std::vector<SpaceKey> keys = load_space_keys(engine, db, round.link);

  round.started = now_text();
  const std::string lease_end = time_after_seconds(kLeaseSeconds);
  locked(db, [&](sqlite3* c) { gather_due_groups(c, round, lease_end); });
  if (round.groups.empty()) return 0;

  send_push(engine, round, seal_groups(engine, db, space_key, round));
  read_answer(engine, keys, round);

  // One commit for the whole answer: each record's own transition nests in
  // it, and a failure part-way leaves every record of the cycle in the air,
  // sent again once its lease runs out (the server knows a mutation twice).
  locked(db, [&](sqlite3* c) {
    db::Transaction all(c);
    settle_answer(c, round, outcome);
    apply_held_after_push(c, round);
    all.commit();
  });
  publish_push_outcome(engine, round);
  return round.acknowledged;
}

}  // namespace

}  // namespace norvo::sync
