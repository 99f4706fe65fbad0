/*
 * Keeps the local rows that tie a space to the account and opens the space keys stored in them. A
 * link starts as LINKING in link_space_local and becomes LINKED in mark_space_linked once the
 * upload is done, or is inserted as LINKED when the space came from the server; ready_sync_links
 * hands out LINKED ones only. The snapshot sequence in the link separates local changes the upload
 * covered from those still to be sent. Keys rest sealed in the database, while current_space_key
 * and load_space_keys hold the opened ones in the engine state under spaces_mu.
 */
#include "sync/spaces/sync_links.h"

#include <cstring>
#include <mutex>

#include "core/db_error.h"
#include "core/log.h"
#include "core/time.h"
#include "store/access.h"
#include "store/outbox.h"
#include "store/rows.h"
#include "store/store_failures.h"
#include "sync/engine_state.h"
#include "sync/received/received_traces.h"

namespace norvo::sync {

namespace {

// read_link reads these columns by position, 0 to 5, so a change of order here needs the same
// change there. The trailing space lets callers append their WHERE or ORDER BY.
constexpr const char* kLinkColumns =
    "SELECT workspace_id, account_id, key_version, delivered_key, state, snapshot_sequence FROM sync_links ";

SyncLink read_link(const db::Statement& st) {
  SyncLink l;
  l.workspace_id = st.text(0);
  l.account_id = st.text(1);
  l.key_version = st.int64(2);
  auto blob = st.blob(3);
  l.delivered_key.assign(blob.begin(), blob.end());
  l.state = st.text(4);
  l.snapshot_sequence = st.int64(5);
  return l;
}

// Passes on the exact return type of the callable, so one wrapper serves queries that answer an
// optional, a list or nothing. Calls may nest, as when link_space_local saves its key.
template <class F>
decltype(auto) store(F&& f) {
  return db::guarded(log_sqlite_storage_failure, std::forward<F>(f));
}

// An empty outbox gives 0 instead of NULL. It has no storage guard of its own, so it must be
// called inside store, as both callers do.
std::int64_t highest_outbox_sequence(sqlite3* conn, std::string_view workspace_id) {
  db::Statement st(conn, "SELECT COALESCE(MAX(local_sequence), 0) FROM sync_outbox WHERE workspace_id = ?1");
  st.bind(1, workspace_id);
  st.step();
  return st.int64(0);
}

// The raw key bytes in a string, not printable text. The length is given because a key may contain
// zero bytes; readers copy 32 bytes back out.
std::string key_text(const Key32& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

}  // namespace

// A link still in LINKING is found as well; only an empty answer means the space has no link.
std::optional<SyncLink> load_sync_link(sqlite3* conn, std::string_view workspace_id) {
  return store([&]() -> std::optional<SyncLink> {
    db::Statement st(conn, std::string(kLinkColumns) + "WHERE workspace_id = ?1");
    st.bind(1, workspace_id);
    if (!st.step()) return std::nullopt;
    return read_link(st);
  });
}

// Linking a space again does not touch linked_at, so it keeps its place in this order.
std::vector<SyncLink> load_sync_links(sqlite3* conn) {
  return store([&] {
    db::Statement st(conn, std::string(kLinkColumns) + "ORDER BY linked_at");
    std::vector<SyncLink> out;
    while (st.step()) out.push_back(read_link(st));
    return out;
  });
}

// Linking again puts a linked row back to "LINKING" until the new upload is
// done: the raised snapshot sequence would otherwise mark changes made since
// the first upload as covered while this upload may never finish.
SyncLink link_space_local(sqlite3* conn, std::string_view workspace_id, std::string_view account_id,
                          std::int64_t key_version, const Bytes& delivered_key) {
  const std::string now = now_text();
  store([&] {
    const std::int64_t snapshot = highest_outbox_sequence(conn, workspace_id);
    // On a repeated link the stored account and key stay as they were; only the sequence, the
    // state and the update time change. The sequence can only rise: a stored 40 and a present 55
    // give 55, while 40 and 0 keep 40.
    db::Statement(conn,
                  "INSERT INTO sync_links (workspace_id, account_id, key_version, delivered_key, state, "
                  "snapshot_sequence, linked_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'LINKING', ?5, ?6, ?6) "
                  "ON CONFLICT (workspace_id) DO UPDATE SET "
                  "snapshot_sequence = MAX(sync_links.snapshot_sequence, excluded.snapshot_sequence), "
                  "state = 'LINKING', updated_at = excluded.updated_at")
        .bind(1, workspace_id)
        .bind(2, account_id)
        .bind(3, key_version)
        .bind_blob(4, delivered_key.data(), delivered_key.size())
        .bind(5, snapshot)
        .bind(6, now)
        .run();
    save_space_key(conn, workspace_id, key_version, delivered_key);
  });
  // Read back instead of built from the arguments, since on a repeated link the row may hold an
  // earlier key and a higher sequence than the ones passed in.
  auto link = load_sync_link(conn, workspace_id);
  if (!link) throw CommandError(CommandErrorCode::StorageError, "Falha interna ao ligar o espaço.");
  return *link;
}

// Starts as LINKED because the data came from the server and no first upload is due. A plain
// INSERT, so an existing link makes it fail instead of being overwritten. The link, the key and
// the cursor are separate writes that need the caller's transaction, which bring_workspace_here
// provides.
void insert_linked_space(sqlite3* conn, std::string_view workspace_id, std::string_view account_id,
                         std::int64_t key_version, const Bytes& delivered_key, std::int64_t server_cursor) {
  const std::string now = now_text();
  store([&] {
    const std::int64_t snapshot = highest_outbox_sequence(conn, workspace_id);
    db::Statement(conn,
                  "INSERT INTO sync_links (workspace_id, account_id, key_version, delivered_key, state, "
                  "snapshot_sequence, linked_at, updated_at)\n         VALUES (?1, ?2, ?3, ?4, 'LINKED', ?5, ?6, ?6)")
        .bind(1, workspace_id)
        .bind(2, account_id)
        .bind(3, key_version)
        .bind_blob(4, delivered_key.data(), delivered_key.size())
        .bind(5, snapshot)
        .bind(6, now)
        .run();
    save_space_key(conn, workspace_id, key_version, delivered_key);
    db::save_sync_cursor(conn, workspace_id, std::to_string(server_cursor), now);
  });
}

// Uses a transaction of its own so that the outbox, the state and the cursor change together.
// Otherwise a stop in between could leave changes acknowledged for a space still waiting for its
// upload.
void mark_space_linked(sqlite3* conn, std::string_view workspace_id, std::int64_t server_cursor) {
  store([&] {
    db::Transaction tx(conn);
    const std::string now = now_text();
    auto link = load_sync_link(conn, workspace_id);
    if (!link) throw CommandError(CommandErrorCode::ResourceNotFound, "Espaço não ligado.");
    // Changes up to the snapshot sequence were already part of the uploaded state, so sending them
    // again would be redundant. With a sequence of 40, row 40 is acknowledged and row 41, written
    // during the upload, stays for the next push. The fixed text in server_cursor marks rows
    // settled this way, which have no cursor of their own.
    db::Statement(conn,
                  "UPDATE sync_outbox SET status = 'ACKNOWLEDGED', acknowledged_at = ?1, server_cursor = "
                  "'foto-inicial', lease_expires_at = NULL, updated_at = ?1\n             WHERE workspace_id = ?2 "
                  "AND local_sequence <= ?3 AND status != 'ACKNOWLEDGED'")
        .bind(1, now)
        .bind(2, workspace_id)
        .bind(3, link->snapshot_sequence)
        .run();
    db::Statement(conn, "UPDATE sync_links SET state = 'LINKED', updated_at = ?1 WHERE workspace_id = ?2")
        .bind(1, now)
        .bind(2, workspace_id)
        .run();
    db::save_sync_cursor(conn, workspace_id, std::to_string(server_cursor), now);
    tx.commit();
  });
}

// One row per space and version: the same version delivered again replaces its sealed bytes, and
// older versions stay so that items sealed with them still open.
void save_space_key(sqlite3* conn, std::string_view workspace_id, std::int64_t key_version, const Bytes& delivered) {
  store([&] {
    db::Statement(conn,
                  "INSERT INTO sync_keys (workspace_id, key_version, delivered_key) VALUES (?1, ?2, ?3)\n         "
                  "ON CONFLICT (workspace_id, key_version) DO UPDATE SET delivered_key = excluded.delivered_key")
        .bind(1, workspace_id)
        .bind(2, key_version)
        .bind_blob(3, delivered.data(), delivered.size())
        .run();
  });
}

// Saves the version before the link names it as current. The opened keys cached in the engine are
// not touched, so the caller has to drop them; until then current_space_key goes on answering with
// the old key.
void set_link_key(sqlite3* conn, std::string_view workspace_id, std::int64_t key_version, const Bytes& delivered) {
  save_space_key(conn, workspace_id, key_version, delivered);
  store([&] {
    db::Statement(conn,
                  "UPDATE sync_links SET key_version = ?1, delivered_key = ?2, updated_at = ?3 WHERE workspace_id = ?4")
        .bind(1, key_version)
        .bind_blob(2, delivered.data(), delivered.size())
        .bind(3, now_text())
        .bind(4, workspace_id)
        .run();
  });
}

// A missing or empty owner, or one longer than 64 bytes, is stored as NULL, which also clears an
// owner known before.
void set_link_owner(sqlite3* conn, std::string_view workspace_id, const std::optional<std::string>& owner) {
  std::optional<std::string> bound;
  if (owner && !owner->empty() && owner->size() <= 64) bound = owner;
  store([&] {
    // IS NOT also compares NULL, which != would not: with !=, a row without an owner could never
    // receive one. An unchanged owner writes nothing.
    db::Statement(conn,
                  "UPDATE sync_links SET owner_account_id = ?1 WHERE workspace_id = ?2 AND owner_account_id IS NOT ?1")
        .bind(1, bound)
        .bind(2, workspace_id)
        .run();
  });
}

// Takes the switches only if both editorsEvents and editorsPolls are booleans; otherwise the
// stored ones stay. editorsAddEvents may be missing and then follows editorsEvents: events true
// and polls false are stored as 1, 1 and 0. The WHERE clause skips the write when all three are
// the same.
void set_link_editor_flags(sqlite3* conn, std::string_view workspace_id, const json::Value& permissions) {
  if (!permissions.is_object()) return;
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = permissions.find(key);
    if (it == permissions.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  const auto events = flag("editorsEvents");
  const auto polls = flag("editorsPolls");
  if (!events || !polls) return;
  const bool add = flag("editorsAddEvents").value_or(*events);
  store([&] {
    db::Statement(conn,
                  "UPDATE sync_links SET editors_add_events = ?1, editors_events = ?2, editors_polls = ?3\n         "
                  "WHERE workspace_id = ?4\n           AND (editors_add_events != ?1 OR editors_events != ?2 OR "
                  "editors_polls != ?3)")
        .bind(1, add ? 1 : 0)
        .bind(2, *events ? 1 : 0)
        .bind(3, *polls ? 1 : 0)
        .bind(4, workspace_id)
        .run();
  });
}

void set_member_role_local(sqlite3* conn, std::string_view workspace_id, std::string_view role) {
  // A commenter is a member too: refusing the role would keep such a member
  // from ever bringing or joining the space.
  if (role != "ADMIN" && role != "EDITOR" && role != "COMMENTER" && role != "VIEWER") {
    throw CommandError(CommandErrorCode::ValidationError, "Papel inválido.");
  }
  // Only the local user's own membership changes, never that of another member. If that user has
  // no member row, nothing is written and no error is raised.
  const std::string user = db::current_user_id(conn);
  store([&] {
    db::Statement(conn,
                  "UPDATE workspace_members SET role = ?1 WHERE workspace_id = ?2 AND user_id = ?3 AND role != ?1")
        .bind(1, role)
        .bind(2, workspace_id)
        .bind(3, user)
        .run();
  });
}

// Removes the link and what syncing kept beside it, so a later link starts without an old base,
// cursor or key. The space's own rows and its notices are not in the list, so the copy stays
// usable and the mark of having left remains. The deletes open no transaction here; a caller that
// needs them all or none brings one.
void unlink_space_local(sqlite3* conn, std::string_view workspace_id) {
  store([&] {
    for (const char* sql : {"DELETE FROM sync_links WHERE workspace_id = ?1", "DELETE FROM sync_base WHERE workspace_id = ?1",
                            "DELETE FROM sync_asset_downloads WHERE workspace_id = ?1",
                            "DELETE FROM sync_cursors WHERE workspace_id = ?1",
                            "DELETE FROM sync_keys WHERE workspace_id = ?1"}) {
      db::Statement(conn, sql).bind(1, workspace_id).run();
    }
  });
}

// Writes a notice that is already seen from its creation, so it does not wait as unread. The row
// also serves as the lasting record that space_was_left looks up. A space whose row is gone gets
// an empty name in the text.
void record_space_left(sqlite3* conn, std::string_view workspace_id) {
  store([&] {
    db::Statement name(conn, "SELECT name FROM workspaces WHERE id = ?1");
    name.bind(1, workspace_id);
    const std::string space = name.step() ? name.text(0) : std::string();
    const std::string id = insert_sync_notice(conn, workspace_id, "WORKSPACE", workspace_id, "LEFT_SPACE",
                                              "Você saiu de “" + space + "”. A cópia fica neste computador, só para você.",
                                              std::nullopt);
    db::Statement(conn, "UPDATE sync_notices SET seen_at = created_at WHERE id = ?1").bind(1, id).run();
  });
}

// Looks at the notice alone, not at the link, so it stays true for as long as that row exists,
// even if the space is linked again.
bool space_was_left(sqlite3* conn, std::string_view workspace_id) {
  return store([&] {
    db::Statement st(conn, "SELECT 1 FROM sync_notices WHERE workspace_id = ?1 AND kind = 'LEFT_SPACE' LIMIT 1");
    st.bind(1, workspace_id);
    return st.step();
  });
}

// The order matters, since sync_link_workspace uploads in it: the space first, notebooks, tags and
// images before notes, calendars before events, events before their overrides, and polls before
// votes. A batch cut at any point then never sends a kind ahead of the ones listed before it.
// Events and overrides are found through their calendar.
std::vector<std::pair<std::string, std::string>> list_space_entities(sqlite3* conn, std::string_view workspace_id) {
  static const std::pair<const char*, const char*> kQueries[] = {
      {"NOTEBOOK", "SELECT id FROM notebooks WHERE workspace_id = ?1 ORDER BY sort_order, id"},
      {"TAG", "SELECT id FROM tags WHERE workspace_id = ?1 ORDER BY id"},
      {"ASSET", "SELECT id FROM note_assets WHERE workspace_id = ?1 ORDER BY id"},
      {"NOTE", "SELECT id FROM notes WHERE workspace_id = ?1 ORDER BY id"},
      {"CALENDAR", "SELECT id FROM calendars WHERE workspace_id = ?1 ORDER BY id"},
      {"EVENT",
       "SELECT e.id FROM events e JOIN calendars c ON c.id = e.calendar_id WHERE c.workspace_id = ?1 ORDER BY e.id"},
      {"EVENT_OVERRIDE",
       "SELECT o.id FROM event_overrides o JOIN events e ON e.id = o.event_id JOIN calendars c ON c.id = "
       "e.calendar_id WHERE c.workspace_id = ?1 ORDER BY o.id"},
      {"SESSION_RECORD", "SELECT id FROM session_records WHERE workspace_id = ?1 ORDER BY id"},
      {"POLL", "SELECT id FROM polls WHERE workspace_id = ?1 ORDER BY id"},
      {"POLL_VOTE", "SELECT id FROM poll_votes WHERE workspace_id = ?1 ORDER BY id"},
  };
  return store([&] {
    // The space's own entry is added without a query, so the list is never empty, even for a space
    // with no content.
    std::vector<std::pair<std::string, std::string>> out{{"WORKSPACE", std::string(workspace_id)}};
    for (const auto& [kind, sql] : kQueries) {
      db::Statement st(conn, sql);
      st.bind(1, workspace_id);
      while (st.step()) out.emplace_back(kind, st.text(0));
    }
    return out;
  });
}

// Turns each reason not to sync into an empty list: no session, a failed read, no links or an
// account key that is not ready. The local checks come first, and account_key_state is asked only
// when there are links and no key is held. Without a stored session the account key is also
// forgotten, so it does not outlive the login.
std::vector<SyncLink> ready_sync_links(SyncEngine& engine, db::DbState& db) {
  if (!engine.account_client() || !engine.account_client()->has_stored_session()) {
    engine.forget_account_key();
    return {};
  }
  std::vector<SyncLink> links;
  try {
    links = db.with_conn([](sqlite3* c) { return load_sync_links(c); });
  } catch (const DbError& e) {
    log_storage_failure(e);
    return {};
  } catch (const CommandError&) {
    return {};
  }
  if (links.empty()) return {};
  bool held = false;
  {
    // The lock ends with this block, so account_key_state below runs without key_mu held.
    std::lock_guard lock(engine_state(engine).key_mu);
    held = engine_state(engine).account_key.has_value();
  }
  if (!held) {
    try {
      if (account_key_state(engine) != "READY") return {};
    } catch (const CommandError&) {
      return {};
    }
  }
  std::vector<SyncLink> ready;
  // A space still in LINKING is held back: its first upload has not finished, and ordinary pushes
  // would run ahead of it.
  for (auto& l : links)
    if (l.state == "LINKED") ready.push_back(std::move(l));
  return ready;
}

// Answers from the cache when it can, without comparing versions, so the entry has to be dropped
// whenever the link's key changes. The key is opened with the lock released; two threads may both
// do so for the same link, and the second just stores the same bytes again.
Key32 current_space_key(SyncEngine& engine, const SyncLink& link) {
  {
    std::lock_guard lock(engine_state(engine).spaces_mu);
    if (auto it = engine_state(engine).space_keys.find(link.workspace_id); it != engine_state(engine).space_keys.end()) {
      Key32 k{};
      std::memcpy(k.data(), it->second.data(), 32);
      return k;
    }
  }
  SpaceKey opened = open_space_key(engine, link.workspace_id,
                                   {static_cast<std::uint64_t>(link.key_version), link.delivered_key});
  std::lock_guard lock(engine_state(engine).spaces_mu);
  engine_state(engine).space_keys[link.workspace_id] = key_text(opened.key);
  return opened.key;
}

// Gives all key versions of the space, for reading items sealed before a key change, where
// current_space_key gives only the current one. A cached ring is returned without looking at the
// database or at `link`, so newly stored versions show up only after the ring is dropped.
std::vector<SpaceKey> load_space_keys(SyncEngine& engine, db::DbState& db, const SyncLink& link) {
  {
    std::lock_guard lock(engine_state(engine).spaces_mu);
    if (auto it = engine_state(engine).space_rings.find(link.workspace_id); it != engine_state(engine).space_rings.end()) {
      std::vector<SpaceKey> out;
      for (const auto& [v, k] : it->second) {
        SpaceKey sk{v, {}};
        std::memcpy(sk.key.data(), k.data(), 32);
        out.push_back(sk);
      }
      return out;
    }
  }
  std::vector<DeliveredPair> pairs;
  // The database lock covers only the read of the sealed keys, newest first; they are opened after
  // it is released.
  pairs = db::locked(db, [&](sqlite3* c) {
    return store([&] {
      db::Statement st(c, "SELECT key_version, delivered_key FROM sync_keys WHERE workspace_id = ?1 ORDER BY "
                          "key_version DESC");
      st.bind(1, link.workspace_id);
      std::vector<DeliveredPair> out;
      while (st.step()) {
        auto b = st.blob(1);
        out.emplace_back(static_cast<std::uint64_t>(st.int64(0)), Bytes(b.begin(), b.end()));
      }
      return out;
    });
  });
  // The link's own key is added if sync_keys has no row for its version, so the current key is
  // among those to be opened. With rows 1 and 2 and a link at version 3, the pairs become 2, 1, 3.
  bool has_current = false;
  for (const auto& p : pairs) has_current |= p.first == static_cast<std::uint64_t>(link.key_version);
  if (!has_current) pairs.emplace_back(static_cast<std::uint64_t>(link.key_version), link.delivered_key);
  auto keys = open_space_keys(engine, link.workspace_id, std::move(pairs));
  std::vector<std::pair<std::uint64_t, std::string>> ring;
  for (const auto& k : keys) ring.emplace_back(k.version, key_text(k.key));
  std::lock_guard lock(engine_state(engine).spaces_mu);
  engine_state(engine).space_rings[link.workspace_id] = std::move(ring);
  return keys;
}

}  // namespace norvo::sync
