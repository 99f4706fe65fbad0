/*
 * Resolves an entity that changed both here and on the server, and leaves its rows, sync base,
 * outbox and notice in step with the outcome. The entry points first close the entity's open
 * outbox records and then act on its local state, so whatever is queued afterwards describes the
 * outcome and not the old edits. merge_received_change picks a case from what each side still has
 * and sends notes through a three-way merge that falls back to a fork. rebase_on_own_write keeps
 * the local content on top of the server's; keep_both_versions sets a local note aside as a copy
 * before taking theirs. A queued update, deletion or restore goes from the server's revision n to
 * n + 1, while a creation has no base and results in 1.
 */
#include "sync/received/merge.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "notebooks/assets.h"
#include "sync/received/received_traces.h"
#include "sync/received/entity_state.h"
#include "sync/received/received_entities.h"
#include "sync/received/received_fields.h"
#include "sync/received/sync_base.h"

namespace norvo::sync {

using db::OutboxOperation;
using db::Statement;

namespace {

// The three labels accompany writes of a note: the first a merged result, the second their version
// after a fork, the third a conflict copy.
constexpr std::string_view kMergedLabel = "Junção com outro computador";
constexpr std::string_view kForkLabel = "Versão do outro computador (conflito)";
constexpr std::string_view kCopyLabel = "Cópia guardada num conflito de sincronização";
// Endings for the titles of trashed copies. This one marks their version of a note deleted here;
// the next marks the local version of a note deleted there.
constexpr std::string_view kChangedThere = "mudada em outro computador";
constexpr std::string_view kDeletedThere = "apagada em outro computador";

// Two absent values are equal and an absent one differs from any present one, null included. This
// lets the field rule treat a removed block like any other change.
bool same_optional(const std::optional<json::Value>& a, const std::optional<json::Value>& b) {
  if (!a || !b) return !a && !b;
  return json::same(*a, *b);
}

// Makes a missing key and an explicit null the same value, so a side that leaves a field out does
// not look as if it had changed a null one.
json::Value key_or_null(const json::Value& state, std::string_view key) {
  const json::Value* v = item_member(state, key);
  return v ? *v : json::Value(nullptr);
}

// Local day as two-digit day, two-digit month and year, for copy titles. A four-digit year takes
// ten characters and the terminator, which fits the buffer; snprintf would cut a longer text
// instead of overrunning it.
std::string today_text(const Clock& clock) {
  const date::year_month_day d = clock.today_local();
  char out[16];
  std::snprintf(out, sizeof out, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return out;
}

// One side's list of objects keyed by a text member: the first position of
// a repeated key counts, its last value wins; members without a text key
// are ignored.
struct Keyed {
  std::vector<std::string> order;
  std::map<std::string, json::Value> values;
};

// A list with ids a, b, a gives the order a, b, with a holding its second object. A missing or
// non-array list gives an empty result, so against a base with items that side counts as having
// removed them.
Keyed keyed_items(const json::Value& state, std::string_view list_key, std::string_view id_key) {
  Keyed k;
  const json::Value* list = item_member(state, list_key);
  if (!list || !list->is_array()) return k;
  for (const json::Value& e : *list) {
    const auto id = item_text(e, id_key);
    if (!id) continue;
    // Must be tested before the assignment below, which creates the entry; otherwise no id would
    // reach the order.
    if (!k.values.contains(*id)) k.order.push_back(*id);
    k.values[*id] = e;
  }
  return k;
}

// Absent means that side does not have the item, which the field rule must tell apart from an item
// whose value is null.
std::optional<json::Value> keyed_value(const Keyed& k, const std::string& id) {
  const auto it = k.values.find(id);
  if (it == k.values.end()) return std::nullopt;
  return it->second;
}

// Three-way merge of one note. The three states are held by reference and must outlive it. The
// merged state is complete when run returns true; after false it is partly filled and must not be
// written.
struct Merger {
  bool has_base;
  const json::Value& base;
  const json::Value& local;
  const json::Value& theirs;
  json::Value merged;
  bool forked = false;

  // Reads absent keys as null, so a choice without conflict carries a value, possibly null, and
  // assigning it can clear a field.
  FieldChoice field(std::string_view key) const {
    return merge_field_rule(has_base, key_or_null(base, key), key_or_null(local, key), key_or_null(theirs, key));
  }

  // Per id, the choice of each of the three sides; nothing when one forks.
  std::optional<std::map<std::string, json::Value>> keyed_choices(const Keyed& b, const Keyed& l, const Keyed& t) {
    // Ends up holding the surviving items. One that a side removed while the other left it
    // untouched gets an absent choice and stays out. One edited on one side and removed on the
    // other is a conflict, which gives up the whole list. Without a base, an item found on just
    // one side is a conflict too.
    std::map<std::string, json::Value> kept;
    std::vector<std::string> ids;
    for (const Keyed* side : {&b, &l, &t})
      for (const auto& id : side->order) ids.push_back(id);
    for (const auto& id : ids) {
      if (kept.contains(id)) continue;
      const FieldChoice c = merge_field_rule(has_base, keyed_value(b, id), keyed_value(l, id), keyed_value(t, id));
      if (c.conflict) return std::nullopt;
      if (c.value) kept.emplace(id, *c.value);
    }
    return kept;
  }

  // The side's own order, cut down to ids the other two also have. Additions and removals drop
  // out, so comparing two such lists shows whether shared items were moved.
  static std::vector<std::string> common_order(const Keyed& side, const Keyed& a, const Keyed& b) {
    std::vector<std::string> out;
    for (const auto& id : side.order)
      if (a.values.contains(id) && b.values.contains(id)) out.push_back(id);
    return out;
  }

  // Merges block contents by id first and then works out an order, since content and position can
  // change on different sides. Returns false, with the merged blocks untouched, when a block's
  // content conflicts.
  bool merge_blocks() {
    const Keyed b = keyed_items(base, "blocks", "id"), l = keyed_items(local, "blocks", "id"),
                t = keyed_items(theirs, "blocks", "id");
    const auto kept = keyed_choices(b, l, t);
    if (!kept) return false;
    // The local order leads only when this side moved blocks and theirs did not.
    bool local_leads = false;
    if (has_base) {
      // With base a b c, local a x b c and theirs a c b, the shared orders are a b c, a b c and a
      // c b. Local moved nothing, so theirs leads. If both sides moved blocks, theirs leads as
      // well.
      const auto base_common = common_order(b, l, t);
      local_leads = common_order(l, b, t) != base_common && common_order(t, b, l) == base_common;
    }
    const Keyed& lead = local_leads ? l : t;
    const Keyed& follow = local_leads ? t : l;
    std::vector<std::string> order;
    // The leading side may still list blocks that the other side removed; those are missing from
    // the kept items and must be skipped here.
    for (const auto& id : lead.order)
      if (kept->contains(id)) order.push_back(id);
    // Adds surviving blocks that the leading side lacks. Each goes right after its nearest earlier
    // neighbour already placed, or to the front if there is none. In the example above, x follows
    // a, giving a x c b. Going forwards keeps a run of new blocks in order, as the second finds
    // the first already placed.
    for (std::size_t i = 0; i < follow.order.size(); ++i) {
      const std::string& id = follow.order[i];
      if (!kept->contains(id) || std::find(order.begin(), order.end(), id) != order.end()) continue;
      auto at = order.begin();
      // The index is tested before it is lowered, so the unsigned counter stops at zero without
      // wrapping, and a block in first position skips the loop.
      for (std::size_t j = i; j-- > 0;) {
        const auto placed = std::find(order.begin(), order.end(), follow.order[j]);
        if (placed != order.end()) {
          at = placed + 1;
          break;
        }
      }
      order.insert(at, id);
    }
    json::Value blocks = json::Value::array();
    for (const auto& id : order) blocks.push_back(kept->at(id));
    merged["blocks"] = std::move(blocks);
    return true;
  }

  // Properties merge by key as blocks do by id, but their place comes from a field inside each
  // value, so no order has to be rebuilt. Returns false on a conflict.
  bool merge_properties() {
    const Keyed b = keyed_items(base, "properties", "key"), l = keyed_items(local, "properties", "key"),
                t = keyed_items(theirs, "properties", "key");
    const auto kept = keyed_choices(b, l, t);
    if (!kept) return false;
    std::vector<json::Value> values;
    for (const auto& [key, value] : *kept) values.push_back(value);
    // Both sides may have added properties at the same position. The key breaks the tie, so the
    // result does not depend on which computer merged.
    std::stable_sort(values.begin(), values.end(), [](const json::Value& x, const json::Value& y) {
      const auto px = item_integer(x, "positionOrder").value_or(0), py = item_integer(y, "positionOrder").value_or(0);
      if (px != py) return px < py;
      return item_text(x, "key").value_or("") < item_text(y, "key").value_or("");
    });
    merged["properties"] = json::Value(values);
    return true;
  }

  // Takes the text members and skips others; a missing or non-array list is an empty set.
  static std::vector<std::string> tag_set(const json::Value& state) {
    std::vector<std::string> out;
    const json::Value* list = item_member(state, "tagIds");
    if (list && list->is_array())
      for (const json::Value& t : *list)
        if (t.is_string()) out.push_back(t.get<std::string>());
    return out;
  }

  // Tags cannot conflict, because each is simply present or not. With base a b, local a c and
  // theirs a b, the result is a c: a is on both sides, c is new, and b was removed here.
  void merge_tags() {
    const auto b = tag_set(base), l = tag_set(local), t = tag_set(theirs);
    auto has = [](const std::vector<std::string>& s, const std::string& x) {
      return std::find(s.begin(), s.end(), x) != s.end();
    };
    std::vector<std::string> out;
    for (const auto* side : {&l, &t})
      for (const auto& tag : *side) {
        if (has(out, tag)) continue;
        // Without a base, a removal cannot be told from an addition, so the union is kept. With
        // one, a tag held by a single side survives just when the base lacked it.
        if (!has_base || (has(l, tag) && has(t, tag)) || !has(b, tag)) out.push_back(tag);
      }
    // Sorting removes the trace of which side was read first, so two computers merging the same
    // sets get the same list.
    std::sort(out.begin(), out.end());
    merged["tagIds"] = json::Value(out);
  }

  // False when the note forks.
  bool run() {
    // Starts from their state, so a field not examined below keeps their value, and so does one
    // whose conflict is ignored.
    merged = theirs.is_object() ? theirs : json::Value::object();
    const FieldChoice title = field("title");
    // A title changed differently on both sides forks the note, unlike the notebook and favourite
    // fields below, where a conflict quietly leaves theirs in place.
    if (title.conflict) return false;
    if (title.value) merged["title"] = *title.value;
    for (std::string_view key : {"notebookId", "isFavorite"}) {
      const FieldChoice c = field(key);
      if (!c.conflict && c.value) merged[std::string(key)] = *c.value;
    }
    const FieldChoice trashed = field("isTrashed");
    if (!trashed.conflict && trashed.value) {
      merged["isTrashed"] = *trashed.value;
      const json::Value local_flag = key_or_null(local, "isTrashed"), their_flag = key_or_null(theirs, "isTrashed");
      // The trash time belongs to the flag. When the local flag wins over a different one, its
      // time must come along, or the note would pair one side's flag with the other's time.
      if (json::same(*trashed.value, local_flag) && !json::same(*trashed.value, their_flag))
        merged["trashedAt"] = key_or_null(local, "trashedAt");
    }
    if (!merge_blocks() || !merge_properties()) return false;
    merge_tags();
    const auto local_updated = item_text(local, "updatedAt"), their_updated = item_text(theirs, "updatedAt");
    // The later time wins by plain text comparison, which relies on both sides writing times in
    // one format that sorts in time order.
    if (local_updated && (!their_updated || *their_updated < *local_updated)) merged["updatedAt"] = *local_updated;
    return true;
  }
};

// Applies one conflict to the database and gathers the report. It keeps references to the server
// version and the clock, so both must outlive it, and run moves the report out, so an object
// serves for one run.
class ConflictMerge {
 public:
  ConflictMerge(sqlite3* conn, std::string_view space_id, std::string_view kind, std::string_view entity_id,
                const ConflictVersion& theirs, const Clock& clock, bool only_echoes)
      : conn_(conn), space_(space_id), kind_(kind), id_(entity_id), theirs_(theirs), clock_(clock),
        only_echoes_(only_echoes) {}

  // The order of the branches matters: a missing server revision is tested before a deletion, and
  // echo-only deletions before real conflicts. Local state and base are read up front, because the
  // branches overwrite or delete both.
  MergeReport run() {
    if (kind_ == "ASSET") {
      asset();
      return std::move(report_);
    }
    const auto local = entity_state_json(conn_, space_, kind_, id_);
    const auto base = load_sync_base(conn_, space_, kind_, id_);
    user_ = db::current_user_id(conn_);
    const bool theirs_gone = theirs_.deleted || !theirs_.state;
    const std::int64_t current = theirs_.current_revision;
    if (local && !theirs_.has_current_revision) {
      // The server has no revision of this entity, so the local one starts again at 1 and is sent
      // as a creation without a base.
      set_local_sync_revision(conn_, space_, kind_, id_, 1);
      echo(kind_, id_, OutboxOperation::Create, std::nullopt, 1);
    } else if (local && theirs_gone && only_echoes_) {
      // Nobody changed it here: what was on the way only put this
      // computer's copy in line, and the deletion simply stands.
      delete_local_entity(conn_, space_, kind_, id_);
      delete_sync_base(conn_, space_, kind_, id_);
      record(kind_, id_);
    } else if (local && theirs_gone) {
      deleted_there(local->state);
    } else if (local && kind_ != "NOTE") {
      // Kinds other than notes are not merged: their state replaces the local one at the server's
      // revision, and nothing is queued because both sides then match.
      upsert_received_entity(conn_, space_, kind_, id_, current, *theirs_.state, true, kReceivedLabel, clock_);
      if (kind_ == "EVENT") drop_mismatched_overrides(conn_, space_, id_, clock_);
      record(kind_, id_);
      // A notice appears just when the content differed. Two edits that reached the same content,
      // apart from their times, pass in silence.
      if (!equal_without_times(local->state, *theirs_.state)) {
        std::string message = entity_description(kind_, *theirs_.state) +
                              " mudou nos dois computadores; ficou a mudança que chegou primeiro ao servidor.";
        const auto mine = entity_title(local->state), their_title = entity_title(*theirs_.state);
        if (mine && their_title && *mine != *their_title) message += " O nome daqui era “" + *mine + "”.";
        notice("THEIRS_KEPT", message, std::nullopt);
      }
    } else if (local) {
      merge_note(local->state, base);
    } else if (theirs_gone || !theirs_.has_current_revision) {
      // Gone on both sides, so there is nothing to send or show; just the leftover base has to go.
      delete_sync_base(conn_, space_, kind_, id_);
    } else {
      deleted_here();
    }
    return std::move(report_);
  }

 private:
  // Assets are not merged; what counts is whether the file is here and whether the server has it.
  // It runs before the user member is filled, so it reads the user itself and queues echoes
  // directly.
  void asset() {
    const bool missing = asset_missing_locally(conn_, id_, space_);
    const std::string user = db::current_user_id(conn_);
    const std::int64_t current = theirs_.current_revision;
    if (theirs_.has_current_revision && !theirs_.deleted && theirs_.state) {
      if (!missing) {
        set_local_sync_revision(conn_, space_, kind_, id_, current);
      } else {
        queue_asset_download(conn_, space_, id_, *theirs_.state, current, clock_);
        record(kind_, id_);
      }
    } else if (theirs_.has_current_revision) {
      if (missing) return;
      // Deleted on the server, but something in this space still refers to it, so it is restored
      // there: with the server at revision 7, the local row becomes 8 and the record goes from 7
      // to 8. Unreferenced, it is deleted here too.
      if (db::asset_referenced_in_space(conn_, space_, id_)) {
        set_local_sync_revision(conn_, space_, kind_, id_, current + 1);
        queue_sync_echo(conn_, space_, user, kind_, id_, OutboxOperation::Restore, current, current + 1);
      } else {
        delete_local_entity(conn_, space_, kind_, id_);
      }
    } else if (!missing) {
      set_local_sync_revision(conn_, space_, kind_, id_, 1);
      queue_sync_echo(conn_, space_, user, kind_, id_, OutboxOperation::Create, std::nullopt, 1);
    }
  }

  // The deletion stands for the entity itself. A changed note is first copied to the trash under a
  // new id, so the local text survives and can be found from the notice; other kinds lose the
  // local change and the notice says so.
  void deleted_there(const json::Value& local) {
    std::optional<std::string> copy;
    if (kind_ == "NOTE") {
      copy = make_conflict_copy(conn_, space_, user_, local,
                                conflict_copy_title(item_text(local, "title").value_or(""), kDeletedThere), true,
                                clock_);
      record("NOTE", *copy);
    }
    delete_local_entity(conn_, space_, kind_, id_);
    delete_sync_base(conn_, space_, kind_, id_);
    record(kind_, id_);
    if (kind_ == "NOTE")
      notice("KEPT_IN_TRASH",
             entity_description(kind_, local) +
                 " foi apagada em outro computador enquanto mudava aqui. A versão daqui está na lixeira.",
             copy);
    else
      notice("DELETE_KEPT",
             entity_description(kind_, local) + " foi " + std::string(deleted_word(kind_)) +
                 " em outro computador; a mudança feita aqui não ficou.",
             std::nullopt);
  }

  // Mirror of deleted_there: the local deletion wins. A note's newer text from the server is kept
  // as a trashed copy, and the deletion is queued again on the server's current revision, since
  // the records that carried it were closed earlier.
  void deleted_here() {
    const json::Value& theirs = *theirs_.state;
    const std::int64_t current = theirs_.current_revision;
    std::optional<std::string> copy;
    if (kind_ == "NOTE") {
      copy = make_conflict_copy(conn_, space_, user_, theirs,
                                conflict_copy_title(item_text(theirs, "title").value_or(""), kChangedThere), true,
                                clock_);
      record("NOTE", *copy);
    }
    echo(kind_, id_, OutboxOperation::Delete, current, current + 1);
    delete_sync_base(conn_, space_, kind_, id_);
    if (kind_ == "NOTE")
      notice("KEPT_IN_TRASH",
             "Você apagou a nota “" + item_text(theirs, "title").value_or("") +
                 "” aqui, mas ela tinha mudado em outro computador. A versão de lá está na lixeira.",
             copy);
    else
      notice("DELETE_KEPT",
             entity_description(kind_, theirs) + " foi " + std::string(deleted_word(kind_)) +
                 " aqui; a mudança feita em outro computador não ficou.",
             std::nullopt);
  }

  void merge_note(const json::Value& local, const std::optional<SyncBase>& base) {
    const json::Value& theirs = *theirs_.state;
    const std::int64_t current = theirs_.current_revision;
    // Gives the merger something to refer to when no base was saved. The flag passed beside it is
    // what tells a missing base from an empty one.
    static const json::Value kNoBase = json::Value::object();
    Merger m{base.has_value(), base ? base->state : kNoBase, local, theirs, {}};
    if (!m.run()) return fork(local);
    record("NOTE", id_);
    // The merge added nothing to what the server has, so their state is written whole, times
    // included, and nothing is sent.
    if (note_fields_equal(m.merged, theirs)) {
      upsert_received_entity(conn_, space_, kind_, id_, current, theirs, true, kReceivedLabel, clock_);
      refresh_sync_base(conn_, space_, kind_, id_, clock_);
      return;
    }
    // The base must be what the server holds now, not the merge. With the server at 7, the row is
    // written as 8, the base stays their state at 7, and the update goes from 7 to 8.
    upsert_received_entity(conn_, space_, kind_, id_, current + 1, m.merged, true, kMergedLabel, clock_);
    save_sync_base(conn_, space_, kind_, id_, current, theirs, clock_);
    echo(kind_, id_, OutboxOperation::Update, current, current + 1);
    // If the result equals what was already here, the person sees no change and gets no notice.
    if (!note_fields_equal(m.merged, local))
      notice("MERGED",
             "“" + item_text(m.merged, "title").value_or("") +
                 "” mudou nos dois computadores; as duas mudanças foram juntadas.",
             std::nullopt);
  }

  // Their version keeps the original id and revision, so the original needs no echo. The local
  // version moves to a copy under a new id, which is sent as a creation and stays in the trash if
  // it was there.
  void fork(const json::Value& local) {
    const json::Value& theirs = *theirs_.state;
    record("NOTE", id_);
    upsert_received_entity(conn_, space_, kind_, id_, theirs_.current_revision, theirs, true, kForkLabel, clock_);
    refresh_sync_base(conn_, space_, kind_, id_, clock_);
    const std::string title = conflict_copy_title(item_text(local, "title").value_or(""),
                                                  "conflito de sincronização, " + today_text(clock_));
    const std::string copy = make_conflict_copy(conn_, space_, user_, local, title, item_flag(local, "isTrashed"), clock_);
    record("NOTE", copy);
    notice("FORKED",
           "“" + item_text(theirs, "title").value_or("") +
               "” mudou nos dois computadores ao mesmo tempo. A nota ficou com a versão do outro computador; a sua "
               "está em “" + title + "”.",
           copy);
  }

  // Takes both states by value, so erasing the times leaves the caller's states intact.
  static bool equal_without_times(json::Value a, json::Value b) {
    for (json::Value* s : {&a, &b})
      if (s->is_object()) {
        s->erase("updatedAt");
        s->erase("createdAt");
      }
    return json::same(a, b);
  }

  // Collects what the caller has to treat as changed, without repeats. Ids are listed for notes
  // alone; other kinds show up just by kind.
  void record(std::string_view kind, std::string_view id) {
    if (std::find(report_.kinds.begin(), report_.kinds.end(), kind) == report_.kinds.end())
      report_.kinds.emplace_back(kind);
    if (kind == "NOTE" && std::find(report_.notes.begin(), report_.notes.end(), id) == report_.notes.end())
      report_.notes.emplace_back(id);
  }

  // Relies on the user member, which run fills after the asset branch; calling it earlier would
  // queue a record with an empty user.
  void echo(std::string_view kind, std::string_view id, OutboxOperation op, std::optional<std::int64_t> base,
            std::int64_t resulting) {
    queue_sync_echo(conn_, space_, user_, kind, id, op, base, resulting);
  }

  // The parameter is the kind of notice, while the member is the kind of entity. The report holds
  // one notice, so a second call would replace the first.
  void notice(std::string_view kind, const std::string& message, const std::optional<std::string>& copy) {
    report_.notice = insert_sync_notice(conn_, space_, kind_, id_, kind, message, copy, clock_);
  }

  sqlite3* conn_;
  std::string space_, kind_, id_;
  const ConflictVersion& theirs_;
  const Clock& clock_;
  bool only_echoes_;
  std::string user_;
  MergeReport report_;
};

}  // namespace

// Chooses between two sides of one value. Agreement comes first, so the same change made twice is
// no conflict. With base A, local B and theirs A, the answer is B; with theirs C, all three differ
// and it is a conflict without a value. Without a base, a difference is a conflict that still
// carries the local value.
FieldChoice merge_field_rule(bool has_base, const std::optional<json::Value>& base,
                             const std::optional<json::Value>& local, const std::optional<json::Value>& theirs) {
  const bool agree = same_optional(local, theirs);
  if (!has_base || agree) return {local, !agree};
  if (same_optional(local, base)) return {theirs, false};
  if (same_optional(theirs, base)) return {local, false};
  return {std::nullopt, true};
}

namespace {

// Closes the entity's unfinished records later than the given sequence, even one in flight, and
// clears its lease and retry time so that it is not picked up again. It must run before new echoes
// are queued, or they could be closed along with the old ones.
void settle_entity_records(sqlite3* conn, std::string_view space_id, std::string_view kind,
                           std::string_view entity_id, std::int64_t after_sequence, std::string_view cursor,
                           const Clock& clock) {
  const std::string now = now_text(clock);
  const std::string_view trimmed = trim_white_space(cursor);
  db::with_storage_errors([&] {
    Statement(conn,
              "UPDATE sync_outbox SET status = 'ACKNOWLEDGED', acknowledged_at = ?1, server_cursor = ?2, "
              "lease_expires_at = NULL,\n             next_attempt_at = NULL, last_error_code = 'CONFLICT_RESOLVED', "
              "last_error_message = NULL, updated_at = ?1\n         WHERE workspace_id = ?3 AND entity_type = ?4 AND "
              "entity_id = ?5 AND local_sequence > ?6\n           AND status IN ('PENDING', 'RETRY', 'IN_FLIGHT', "
              "'CONFLICT')")
        .bind(1, now).bind(2, trimmed.empty() ? std::string_view("0") : cursor).bind(3, space_id).bind(4, kind)
        .bind(5, entity_id).bind(6, after_sequence).run();
  });
}

}  // namespace

MergeReport merge_received_change(sqlite3* conn, std::string_view space_id, std::string_view kind,
                                  std::string_view entity_id, std::int64_t after_sequence,
                                  const ConflictVersion& theirs, std::string_view cursor, const Clock& clock) {
  // Read before the records are settled: whether any of them was a
  // person's change, or all only this computer's sync putting its copy in
  // line.
  const bool only_echoes = db::with_storage_errors([&] {
    // Three open records with three sync origins give 1; with two of three, 0. No records also
    // give 0, and a null payload is left out of the sum, so it counts as a person's change. The
    // pattern needs the origin written without spaces. An aggregate yields one row even over no
    // records.
    Statement st(conn,
                 "SELECT count(*) > 0 AND count(*) = sum(payload_json LIKE '%\"origin\":\"sync\"%') FROM "
                 "sync_outbox WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3 AND "
                 "local_sequence > ?4 AND status != 'ACKNOWLEDGED'");
    st.bind(1, space_id).bind(2, kind).bind(3, entity_id).bind(4, after_sequence);
    st.step();
    return st.int64(0) == 1;
  });
  settle_entity_records(conn, space_id, kind, entity_id, after_sequence, cursor, clock);
  return ConflictMerge(conn, space_id, kind, entity_id, theirs, clock, only_echoes).run();
}

// Handles a server version that came from this computer's own earlier write. There is nothing to
// merge: their state becomes the base, and whatever differs locally is queued as a further edit.
// The report stays empty because no local content changes.
MergeReport rebase_on_own_write(sqlite3* conn, std::string_view space_id, std::string_view kind,
                                std::string_view entity_id, std::int64_t after_sequence, const ConflictVersion& theirs,
                                std::string_view cursor, const Clock& clock) {
  settle_entity_records(conn, space_id, kind, entity_id, after_sequence, cursor, clock);
  const auto local = entity_state_json(conn, space_id, kind, entity_id);
  const bool gone = theirs.deleted || !theirs.state;
  const std::int64_t current = theirs.current_revision;
  if (gone) {
    delete_sync_base(conn, space_id, kind, entity_id);
  } else {
    save_sync_base(conn, space_id, kind, entity_id, current, *theirs.state, clock);
  }
  if (!local && gone) return {};
  // Nothing was changed since, so the local row just takes the server's revision and no record is
  // queued.
  if (local && !gone && json::same(local->state, *theirs.state)) {
    set_local_sync_revision(conn, space_id, kind, entity_id, current);
    return {};
  }
  // What changed here since that write goes on top of it, as any edit would.
  const OutboxOperation op = !local ? OutboxOperation::Delete : gone ? OutboxOperation::Restore : OutboxOperation::Update;
  if (local) set_local_sync_revision(conn, space_id, kind, entity_id, current + 1);
  queue_sync_echo(conn, space_id, db::current_user_id(conn), kind, entity_id, op, current, current + 1);
  return {};
}

// Used in place of a merge: their version takes the entity's id, and a local note is first saved
// as a copy. The order matters, because the write or deletion that follows replaces the local
// rows.
MergeReport keep_both_versions(sqlite3* conn, std::string_view space_id, std::string_view kind,
                               std::string_view entity_id, std::int64_t after_sequence, const ConflictVersion& theirs,
                               std::string_view cursor, const Clock& clock) {
  MergeReport report;
  const auto record = [&](std::string_view k, std::string_view id) {
    if (std::find(report.kinds.begin(), report.kinds.end(), k) == report.kinds.end()) report.kinds.emplace_back(k);
    if (k == "NOTE" && std::find(report.notes.begin(), report.notes.end(), id) == report.notes.end())
      report.notes.emplace_back(id);
  };
  settle_entity_records(conn, space_id, kind, entity_id, after_sequence, cursor, clock);
  const auto local = entity_state_json(conn, space_id, kind, entity_id);
  std::optional<std::string> copy;
  std::string copy_title;
  if (local && kind == "NOTE") {
    const std::string user = db::current_user_id(conn);
    copy_title = conflict_copy_title(item_text(local->state, "title").value_or(""),
                                     "conflito de sincronização, " + today_text(clock));
    copy = make_conflict_copy(conn, space_id, user, local->state, copy_title, false, clock);
    record("NOTE", *copy);
  }
  const bool gone = theirs.deleted || !theirs.state;
  bool theirs_written = true;
  if (gone || !theirs.has_current_revision) {
    if (local) delete_local_entity(conn, space_id, kind, entity_id);
    delete_sync_base(conn, space_id, kind, entity_id);
  } else {
    ReceivedItem item;
    item.kind = std::string(kind);
    item.id = std::string(entity_id);
    item.state = *theirs.state;
    item.resulting_revision = theirs.current_revision;
    // The savepoint covers just the write of their version. If that fails, its partial rows are
    // undone while the settled records and the copy made earlier remain.
    db::exec(conn, "SAVEPOINT norvo_manter");
    try {
      upsert_received_entity(conn, space_id, kind, entity_id, theirs.current_revision, *theirs.state,
                             local.has_value(), kReceivedLabel, clock);
      refresh_sync_base(conn, space_id, kind, entity_id, clock);
      db::exec(conn, "RELEASE norvo_manter");
    } catch (const std::exception& e) {
      // Rolling back to a savepoint leaves it open, so it is also released. The failed item is
      // stored after that, or the rollback would remove it too.
      db::exec(conn, "ROLLBACK TO norvo_manter; RELEASE norvo_manter");
      hold_failed_item(conn, space_id, item, e.what(), clock);
      theirs_written = false;
      // The local version must not outrank the server's one kept for later:
      // a note is in its copy already; anything else steps below it.
      if (local && kind == "NOTE") {
        delete_local_entity(conn, space_id, kind, entity_id);
      } else if (local) {
        // With the server at 9 the local row becomes 8. The lower bound keeps the revision from
        // reaching zero.
        set_local_sync_revision(conn, space_id, kind, entity_id, std::max<std::int64_t>(1, theirs.current_revision - 1));
      }
    }
  }
  record(kind, entity_id);
  // The notice names their version if there is one, then the local one. With neither it is null,
  // and the text falls back to an empty title. The reference keeps any temporary made here alive
  // until the end of the function.
  const json::Value& shown = theirs.state ? *theirs.state : (local ? local->state : json::Value(nullptr));
  if (copy) {
    report.notice = insert_sync_notice(conn, space_id, kind, entity_id, "FORKED",
                                       "“" + item_text(shown, "title").value_or("") +
                                           "” mudou nos dois computadores e as mudanças não deram para juntar. " +
                                           (theirs_written
                                                ? "A nota ficou com a versão do outro computador; a sua está em “"
                                                : "A versão do outro computador não pôde ser gravada aqui e volta "
                                                  "quando puder ser gravada; a sua está em “") +
                                           copy_title + "”.",
                                       copy, clock);
  } else {
    report.notice = insert_sync_notice(conn, space_id, kind, entity_id, "THEIRS_KEPT",
                                       entity_description(kind, shown) +
                                           " mudou nos dois computadores e as mudanças não deram para juntar; ficou "
                                           "a versão do outro computador.",
                                       std::nullopt, clock);
  }
  return report;
}

// Writes the state as a new note at revision 1 and queues its creation. The returned id is not in
// any report yet, so the caller has to record it. Passing false for trashed leaves the state's own
// flag and time as they are.
std::string make_conflict_copy(sqlite3* conn, std::string_view space_id, std::string_view user_id,
                               const json::Value& state, std::string_view title, bool trashed, const Clock& clock) {
  const std::string id = new_uuid_v4().to_string();
  const std::string now = now_text(clock);
  json::Value copy = state.is_object() ? state : json::Value::object();
  copy["title"] = std::string(title);
  if (auto it = copy.find("blocks"); it != copy.end() && it->is_array())
    for (json::Value& block : *it)
      if (block.is_object()) block["id"] = "blk_" + new_uuid_v4().to_string();
  copy["createdAt"] = now;
  copy["updatedAt"] = now;
  if (trashed) {
    copy["isTrashed"] = true;
    copy["trashedAt"] = now;
  }
  upsert_received_entity(conn, space_id, "NOTE", id, 1, copy, false, kCopyLabel, clock);
  queue_sync_echo(conn, space_id, user_id, "NOTE", id, OutboxOperation::Create, std::nullopt, 1);
  return id;
}

// Fits title and suffix into 255 characters, counted as Unicode scalars and not bytes, by cutting
// the title. The suffix for a note deleted elsewhere is 30 long, which leaves 225 for the title.
std::string conflict_copy_title(std::string_view title, std::string_view text) {
  const std::string suffix = " (" + std::string(text) + ")";
  const std::size_t n = scalar_count(suffix);
  std::string_view head = trim_white_space(title);
  head = n >= 255 ? std::string_view() : first_scalars(head, 255 - n);
  // The cut may fall just after a space, so the title is trimmed again before the suffix, which
  // brings its own. A blank title becomes the untitled text.
  head = trim_white_space(head);
  return (head.empty() ? std::string("Sem título") : std::string(head)) + suffix;
}

// Compares what a person can change in a note. Creation, update and trash times are left out, so a
// difference in time alone causes neither an update nor a notice.
bool note_fields_equal(const json::Value& a, const json::Value& b) {
  for (std::string_view key : {"title", "notebookId", "isFavorite", "isTrashed", "blocks", "properties", "tagIds"})
    if (!json::same(key_or_null(a, key), key_or_null(b, key))) return false;
  return true;
}

}  // namespace norvo::sync
