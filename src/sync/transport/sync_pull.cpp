/*
 * Brings one space's changes from the server into the local database, page by page. A pass first
 * retries items held back earlier, then for each page reads the stored cursor, asks the server,
 * opens the sealed items and applies them in one transaction with the new cursor. The network call
 * and the opening run outside the locked database calls, so other database work can go on
 * meanwhile. The cursor in the database links one page, and one pass, to the next, and each step's
 * result is merged into a single report.
 */
#include "sync/transport/sync_pull.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "core/db_error.h"
#include "core/log.h"
#include "core/time.h"
#include "store/outbox.h"
#include "store/rows.h"
#include "sync/engine_state.h"
#include "sync/keys/seal.h"
#include "sync/transport/server_replay.h"

namespace norvo::sync {

namespace {

using json::member;

std::string text_of(const json::Value& v, const char* key) {
  const auto* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

std::optional<std::string> optional_text(const json::Value& v, const char* key) { return json::text_member(v, key); }

std::optional<std::int64_t> integer_of(const json::Value* m) {
  if (m && m->is_number_integer()) return m->get<std::int64_t>();
  return std::nullopt;
}

bool held_key(SyncEngine& engine) {
  std::lock_guard lock(engine_state(engine).key_mu);
  return engine_state(engine).account_key.has_value();
}

// The kind of seal is read from the first decoded byte, without needing a key. Text that decodes
// to nothing counts as not private, so it goes on to the opening step and is judged there.
bool is_private(std::string_view sealed) {
  const Bytes bytes = decode_base64(sealed);
  return !bytes.empty() && bytes[0] == kPrivateMark;
}

void append_once(std::vector<std::string>& into, const std::vector<std::string>& more) {
  for (const auto& m : more)
    if (std::find(into.begin(), into.end(), m) == into.end()) into.push_back(m);
}

}  // namespace

void merge_apply_records(ApplyReport& into, const ApplyReport& more) {
  into.applied += more.applied;
  into.skipped += more.skipped;
  into.deferred += more.deferred;
  into.handed_on += more.handed_on;
  into.failed.insert(into.failed.end(), more.failed.begin(), more.failed.end());
  append_once(into.notes, more.notes);
  append_once(into.kinds, more.kinds);
}

std::int64_t stored_cursor(sqlite3* conn, std::string_view workspace_id) {
  db::Statement st(conn, "SELECT last_server_cursor FROM sync_cursors WHERE workspace_id = ?1");
  st.bind(1, workspace_id);
  if (!st.step() || st.is_null(0)) return 0;
  const std::string text = st.text(0);
  std::int64_t v = 0;
  // from_chars skips no leading spaces and reports overflow, and the end check refuses trailing
  // text: "42" gives 42, while "42x", " 42" and a number past 64 bits give 0, which pulls from the
  // beginning.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

ApplyReport pull_space(SyncEngine& engine, db::DbState& db, const SyncLink& link) {
  const std::string& space = link.workspace_id;
  const std::string device = locked(db, [](sqlite3* c) { return db::local_device_id(c); });
  const std::vector<SpaceKey> keys = load_space_keys(engine, db, link);
  ApplyReport report;
  // What an earlier page could not write yet goes first: its blocker (a
  // local change on the way, a missing parent) may be gone by now.
  try {
    // The merge comes after the commit, so a retry that throws adds nothing to the report; it is
    // logged and the pull goes on.
    merge_apply_records(report, locked(db, [&](sqlite3* c) {
      db::Transaction tx(c);
      ApplyReport r = apply_held_items(c, space);
      tx.commit();
      return r;
    }));
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, std::string("[Norvo Sincronização] Itens guardados não aplicados agora: ") + e.what());
  }
  for (int page = 0; page < kPullPagesPerPass;) {
    const std::int64_t sent = locked(db, [&](sqlite3* c) { return stored_cursor(c, space); });
    json::Value body = json::Value::object();
    body["cursor"] = sent;
    body["deviceId"] = device;
    body["protocolVersion"] = "1.0";
    body["workspaceId"] = space;
    const json::Value reply = engine.account_client()->authorized_call("POST", "/sync/pull", body);
    ++page;
    // A replay ends the pass before this reply's items and cursor are used, and before the last
    // retry of held items.
    if (restore_server_copy(engine, db, link, reply, sent)) break;
    // A missing or non-integer cursor becomes the one sent, which ends the loop after this page.
    const std::int64_t next = integer_of(member(reply, "cursor")).value_or(sent);

    std::vector<ReceivedItem> items;
    std::vector<FailedItem> unopened;
    const json::Value* mutations = member(reply, "mutations");
    if (mutations && mutations->is_array()) {
      for (const auto& m : *mutations) {
        ReceivedItem item;
        item.kind = text_of(m, "entityType");
        item.id = text_of(m, "entityId");
        item.account_id = optional_text(m, "accountId");
        item.author_role = optional_text(m, "authorRole");
        item.resulting_revision = integer_of(member(m, "resultingRevision")).value_or(0);
        item.is_delete = text_of(m, "operation") == "DELETE";
        item.state = nullptr;
        if (!item.is_delete) {
          const std::string sealed = text_of(m, "sealed");
          // Without the account key a private item would be skipped for
          // good once the cursor passed it: the page waits for the key.
          if (is_private(sealed) && !held_key(engine)) throw account_key_needed();
          try {
            auto state = open_received_item(engine, keys, space, item.kind, item.id, sealed);
            if (state) {
              item.state = std::move(*state);
            } else {
              item.withheld = true;
            }
          } catch (const CommandError& e) {
            // An item that fails to open this way is reported without stopping the page, and the
            // cursor still moves past it. Other exceptions leave before the transaction, so the
            // same page is asked for again next time.
            unopened.push_back(FailedItem{item.kind, item.id, e.message});
            continue;
          }
        }
        items.push_back(std::move(item));
      }
    }

    const ApplyReport page_report = locked(db, [&](sqlite3* c) {
      db::Transaction tx(c);
      ApplyReport r = apply_received_items(c, space, items, PageSource::Pulled);
      db::save_sync_cursor(c, space, std::to_string(next), now_text());
      tx.commit();
      return r;
    });
    ApplyReport with_unopened = page_report;
    for (const auto& f : unopened) {
      write_log(LogLevel::Aviso,
                "[Norvo Sincronização] Item recebido não abriu (" + f.kind + " " + f.id + "): " + f.message);
      with_unopened.failed.push_back(f);
    }
    merge_apply_records(report, with_unopened);
    const json::Value* more = member(reply, "hasMore");
    // An unmoved cursor also ends the pull, since asking with it again would repeat the request.
    // Leaving by the page limit skips this block, as later pages may still bring what a held item
    // needs.
    if (!(more && more->is_boolean() && more->get<bool>()) || next == sent) {
      // Everything the server holds is here now: what a held item still
      // names and does not find is gone for good.
      merge_apply_records(report, locked(db, [&](sqlite3* c) {
        db::Transaction tx(c);
        ApplyReport r = apply_held_items(c, space, PageSource::Pulled, system_clock(), true);
        tx.commit();
        return r;
      }));
      break;
    }
  }
  return report;
}

}  // namespace norvo::sync
