/*
 * Compares a space's local rows with the server's items and leaves only what the coming apply can
 * build on. It first empties the space's queue and base, then takes a snapshot of the local
 * entities, each beside its server counterpart, and judges them one by one: equal ones take the
 * server's revision, differing notes are copied, and the rest are sorted into those to remove and
 * those to write over. Deleting and rewriting wait until everything is judged. All of it runs on
 * the caller's connection.
 */
#include "sync/spaces/kept_copy.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/time.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "sync/received/entity_state.h"
#include "sync/received/merge.h"
#include "sync/received/received_traces.h"
#include "sync/received/received_entities.h"
#include "sync/received/received_fields.h"
#include "sync/received/sync_base.h"
#include "sync/spaces/sync_links.h"

namespace norvo::sync {

namespace {

using db::Statement;

constexpr std::string_view kKeptHere = "cópia que ficou neste computador";

// Both values are taken as copies because the times are erased from them before comparing; two
// items that differ only in updatedAt count as equal.
bool same_without_times(json::Value a, json::Value b) {
  for (json::Value* s : {&a, &b})
    if (s->is_object()) {
      s->erase("updatedAt");
      s->erase("createdAt");
    }
  return json::same(a, b);
}

// Visibility is compared apart from note_fields_equal: a note with the same fields but another
// visibility is treated as changed and gets a copy.
bool same_note(const json::Value& a, const json::Value& b) {
  if (!note_fields_equal(a, b)) return false;
  const auto va = item_text(a, "visibility"), vb = item_text(b, "visibility");
  return va == vb;
}

// Kinds whose rows others point at: written over in place rather than
// removed and brought again.
bool written_in_place(std::string_view kind) {
  return kind == "WORKSPACE" || kind == "NOTEBOOK" || kind == "TAG" || kind == "CALENDAR";
}

// The copy's creation is queued before the link takes its snapshot, so it
// would never be sent and wait for good. It stays a note of this computer
// only: the member who came back may not create notes in the space, and in
// the owner's notebook the copy is not hers to send.
void keep_here_only(sqlite3* conn, std::string_view space_id, std::string_view note_id, const Clock& clock) {
  const std::string now = now_text(clock);
  // Closes the queued rows without sending them. The space's queue was emptied at the start of
  // settle_kept_copy, so the pending rows found here come from the copy just made.
  Statement(conn,
            "UPDATE sync_outbox SET status = 'ACKNOWLEDGED', acknowledged_at = ?1, server_cursor = 'local', "
            "lease_expires_at = NULL, next_attempt_at = NULL, updated_at = ?1 WHERE workspace_id = ?2 AND "
            "entity_type = 'NOTE' AND entity_id = ?3 AND status = 'PENDING'")
      .bind(1, now).bind(2, space_id).bind(3, note_id).run();
}

}  // namespace

void settle_kept_copy(sqlite3* conn, std::string_view space_id, const std::vector<ReceivedItem>& server_items,
                      const Clock& clock) {
  db::with_storage_errors([&] {
    // This has to come before the loop below: it writes a new base for the items that match, and a
    // later delete would take those away too.
    Statement(conn, "DELETE FROM sync_outbox WHERE workspace_id = ?1").bind(1, space_id).run();
    Statement(conn, "DELETE FROM sync_base WHERE workspace_id = ?1").bind(1, space_id).run();
  });
  // Holds pointers into server_items, which must stay unchanged during the call. Deletions are
  // left out, so an item the server deleted counts as one it does not have.
  std::map<std::pair<std::string, std::string>, const ReceivedItem*> theirs;
  for (const auto& item : server_items)
    if (!item.is_delete) theirs[{item.kind, item.id}] = &item;
  const std::string user = db::current_user_id(conn);

  struct Local {
    std::string kind, id;
    json::Value state;
    const ReceivedItem* server;
  };
  // Filled completely before the first copy is made, so the copies are not judged themselves. The
  // lists below point into this vector, so it must not grow after this loop.
  std::vector<Local> locals;
  for (const auto& [kind, id] : list_space_entities(conn, space_id)) {
    if (kind == "ASSET") continue;  // images follow the notes that show them
    auto state = entity_state_json(conn, space_id, kind, id);
    if (!state) continue;
    const auto found = theirs.find({kind, id});
    locals.push_back({kind, id, std::move(state->state), found == theirs.end() ? nullptr : found->second});
  }

  std::size_t dropped = 0;
  // Only an item the server also has can be written over. A differing TAG the server has goes to
  // rewritten; a TAG it lacks goes to removed, and so does a differing NOTE in either case.
  std::vector<const Local*> removed, rewritten;
  for (const auto& l : locals) {
    const bool same = l.server && (l.kind == "NOTE" ? same_note(l.state, l.server->state)
                                                    : same_without_times(l.state, l.server->state));
    if (same) {
      // The item keeps its content and only takes the server's revision and a new base, since the
      // old base was deleted above.
      set_local_sync_revision(conn, space_id, l.kind, l.id, l.server->resulting_revision);
      refresh_sync_base(conn, space_id, l.kind, l.id, clock);
      continue;
    }
    if (l.kind == "NOTE") {
      json::Value kept = l.state;
      const auto notebook = item_text(kept, "notebookId");
      // A notebook the server does not have is among those removed below, so the copy must not
      // point at it. Only the copy's state is changed; the snapshot stays as it was.
      if (notebook && !theirs.contains({"NOTEBOOK", *notebook})) kept["notebookId"] = nullptr;
      const std::string title = conflict_copy_title(item_text(l.state, "title").value_or(""), kKeptHere);
      // The copy is made while the original still exists; the original is removed afterwards, and
      // the server's version, if there is one, arrives under the old id with the apply. The
      // trashed mark is carried over to the copy.
      const std::string copy = make_conflict_copy(conn, space_id, user, kept, title, item_flag(l.state, "isTrashed"), clock);
      keep_here_only(conn, space_id, copy, clock);
      insert_sync_notice(conn, space_id, "NOTE", l.id, "FORKED",
                         "“" + item_text(l.state, "title").value_or("") +
                             "” mudou aqui enquanto você estava fora do espaço. O espaço ficou com a versão do "
                             "servidor; a daqui está em “" + title + "”.",
                         copy, clock);
    } else {
      // Notes get a notice of their own, so this counts the other kinds only, whether written over
      // or removed.
      ++dropped;
    }
    (l.server && written_in_place(l.kind) ? rewritten : removed).push_back(&l);
  }
  // Dependants first, so a cascade never takes what is still to be judged.
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
    delete_local_entity(conn, space_id, (*it)->kind, (*it)->id);
    delete_sync_base(conn, space_id, (*it)->kind, (*it)->id);
  }
  for (const Local* l : rewritten)
    upsert_received_entity(conn, space_id, l->kind, l->id, l->server->resulting_revision, l->server->state, true,
                           kReceivedLabel, clock);
  if (dropped > 0) {
    // The name shown is the server's, not the local one, which may be among the changes that were
    // lost; without a WORKSPACE item the name is empty.
    const auto name = item_text(theirs.contains({"WORKSPACE", std::string(space_id)})
                                    ? theirs.at({"WORKSPACE", std::string(space_id)})->state
                                    : json::Value::object(),
                                "name");
    insert_sync_notice(conn, space_id, "WORKSPACE", space_id, "THEIRS_KEPT",
                       "“" + name.value_or("") + "” voltou a sincronizar com o que está no servidor: " +
                           std::to_string(dropped) +
                           (dropped == 1 ? " mudança feita aqui enquanto você estava fora não ficou."
                                         : " mudanças feitas aqui enquanto você estava fora não ficaram."),
                       std::nullopt, clock);
  }
}

}  // namespace norvo::sync
