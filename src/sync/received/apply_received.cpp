#include "sync/received/apply_received.h"

#include <algorithm>
#include <functional>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/time.h"
#include "core/validators.h"
#include "notebooks/assets.h"
#include "notes/blocks.h"
#include "notes/images_ref.h"
#include "notes/note_links.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "sync/received/received_traces.h"
#include "sync/received/received_entities.h"
#include "sync/received/received_fields.h"
#include "sync/received/received_note_rules.h"
#include "sync/received/sync_base.h"
#include "sync/received/entity_state.h"

namespace norvo::sync {

using db::OutboxOperation;
using db::Statement;

namespace {

enum class Outcome { Applied, AppliedWithNotes, Skipped, Deferred, HandedOn };

struct Decision {
  Decision(Outcome o = Outcome::Skipped, std::vector<std::string> n = {}) : outcome(o), notes(std::move(n)) {}
  Outcome outcome;
  std::vector<std::string> notes;  // AppliedWithNotes
};

void add_once(std::vector<std::string>& list, std::string_view value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.emplace_back(value);
}

class PageApply {
 public:
  PageApply(sqlite3* conn, std::string_view space_id, PageSource source, const Clock& clock, bool settling)
      : conn_(conn), space_(space_id), source_(source), clock_(clock), settling_(settling) {}

  Decision decide(const ReceivedItem& item) {
    if (item.is_delete && item.kind == "WORKSPACE") return {Outcome::HandedOn};
    if (item.withheld) return refused(item) ? refuse_change(item) : withheld(item);
    if (change_waiting(item.kind, item.id)) return {Outcome::Deferred};
    if (item.kind == "ASSET") return received_asset(item);

    const auto local = local_sync_revision(conn_, space_, item.kind, item.id);
    if ((local && *local >= item.resulting_revision) || (!local && item.is_delete)) return {Outcome::Skipped};
    // A change that landed on writes this computer never saw (its revision
    // is more than one past the one received here) may carry the owner's
    // own newer state from another computer: sending the state held here
    // over it would undo that. It is taken as it comes; the owner's computer
    // that saw the write below it judges the change.
    const bool unseen_writes_below = local && item.resulting_revision > *local + 1;
    if (!unseen_writes_below && refused(item)) return refuse_change(item);
    if (item.is_delete) {
      const auto children = dependants(item);
      if (item.kind == "NOTEBOOK") trash_notes_of_gone_notebook(item.id);
      delete_local_entity(conn_, space_, item.kind, item.id);
      delete_sync_base(conn_, space_, item.kind, item.id);
      forget_children_of(item, children);
      return {Outcome::Applied};
    }
    if (item.kind == "TAG" && !tag_wins(item)) return tag_lost(item);
    if (item.kind == "EVENT_OVERRIDE") {
      const Outcome fit = override_wins(item);
      if (fit != Outcome::Applied) return {fit};
    }
    if (item.kind == "POLL_VOTE" && !vote_vouched(item)) return {Outcome::Skipped};
    const bool mine_refused = item.kind == "NOTE" && item.account_id &&
                              own_change_refused(conn_, space_, item.id, *item.account_id, item.state);
    json::Value written;
    {
      const MissingReferenceScope references(settling_ ? MissingReference::Gone : MissingReference::Wait);
      upsert_received_entity(conn_, space_, item.kind, item.id, item.resulting_revision, item.state,
                             local.has_value(), kReceivedLabel, clock_, &written);
    }
    // The merge base is the state just written, taken from the writer
    // rather than read back from the rows.
    if (written.is_object())
      save_sync_base(conn_, space_, item.kind, item.id, item.resulting_revision, written, clock_);
    else
      refresh_sync_base(conn_, space_, item.kind, item.id, clock_);
    if (item.kind == "EVENT") drop_mismatched_overrides(conn_, space_, item.id, clock_);
    if (mine_refused)
      insert_sync_notice(conn_, space_, "NOTE", item.id, "THEIRS_KEPT",
                         "Sua mudança em “" + item_text(item.state, "title").value_or("") +
                             "” não ficou: só o dono do caderno muda, move ou apaga esta nota.",
                         std::nullopt, clock_);
    return {Outcome::Applied};
  }

 private:
  // A pulled change names its author; the full state of a space does not.
  bool refused(const ReceivedItem& item) {
    if (!item.account_id) return false;
    const bool gone = item.is_delete || item.withheld;
    const json::Value* state = gone ? nullptr : &item.state;
    if (item.kind == "NOTE") return !note_change_allowed(conn_, space_, item.id, *item.account_id, state);
    if (item.kind == "NOTEBOOK")
      return !notebook_change_allowed(conn_, space_, item.id, *item.account_id, item.author_role, state);
    if (item.kind == "TAG") return !tag_change_allowed(conn_, space_, item.id, *item.account_id, state);
    return false;
  }

  // The change stays out, and a computer that may write sends its own state
  // again over it, so the server's copy is put right for everyone. A copy
  // made private to its author cannot be replaced on the server by anyone
  // else; this computer keeps its own.
  Decision refuse_change(const ReceivedItem& item) {
    const char* rule = item.kind == "NOTEBOOK"
                           ? "só o dono do caderno muda o nome, o dono ou a lixeira dele, ou o apaga."
                       : item.kind == "TAG" ? "a tag está em notas que quem a mudou não pode mudar."
                                            : "só o dono do caderno muda, move ou apaga esta nota.";
    write_log(LogLevel::Aviso,
              "[Norvo Sincronização] Mudança recusada (" + item.kind + " " + item.id + "): " + rule);
    const std::string user = db::current_user_id(conn_);
    const bool writer = db::with_storage_errors([&] {
      Statement role(conn_, "SELECT role IN ('ADMIN', 'EDITOR') FROM workspace_members WHERE workspace_id = ?1 AND "
                            "user_id = ?2");
      role.bind(1, space_).bind(2, user);
      return role.step() && role.int64(0) == 1;
    });
    if (writer && !item.withheld) {
      set_local_sync_revision(conn_, space_, item.kind, item.id, item.resulting_revision + 1);
      // The re-send names the change it undoes, so the computer that made
      // it tells its person, and no other.
      json::Value payload{{"origin", "sync"}};
      payload[std::string(kRefusedChangeKey)] =
          json::Value{{"accountId", *item.account_id}, {"revision", item.resulting_revision}};
      db::record_outbox_change_with_device(conn_, space_, user, db::parse_entity_type(item.kind), item.id,
                                           item.is_delete ? OutboxOperation::Restore : OutboxOperation::Update,
                                           item.resulting_revision, item.resulting_revision + 1, payload);
      const auto here = entity_state_json(conn_, space_, item.kind, item.id);
      const json::Value& shown = here ? here->state : item.state;
      insert_sync_notice(conn_, space_, item.kind, item.id, "THEIRS_KEPT",
                         "Uma mudança de outro membro em “" +
                             item_text(shown, item.kind == "NOTE" ? "title" : "name").value_or("") +
                             "” não ficou: " + rule,
                         std::nullopt, clock_);
    }
    return {Outcome::Skipped};
  }

  Decision withheld(const ReceivedItem& item) {
    if (item.kind != "NOTE" && item.kind != "ASSET") return {Outcome::Skipped};
    // A change the server refused for good goes too: what it changed is
    // no longer this member's to see.
    db::with_storage_errors([&] {
      Statement(conn_,
                "DELETE FROM sync_outbox WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3\n"
                "           AND status IN ('PENDING', 'RETRY', 'CONFLICT', 'DEAD_LETTER')")
          .bind(1, space_).bind(2, item.kind).bind(3, item.id).run();
    });
    if (item.kind == "ASSET") {
      if (db::asset_referenced_in_space(conn_, space_, item.id)) return {Outcome::Skipped};
      forget_download(item.id);
    }
    if (item.kind == "NOTE" && !local_sync_revision(conn_, space_, item.kind, item.id)) return {Outcome::Skipped};
    delete_local_entity(conn_, space_, item.kind, item.id);
    delete_sync_base(conn_, space_, item.kind, item.id);
    return {Outcome::Applied};
  }

  // Records up to the snapshot sequence went out with the space's first
  // upload; only later ones are still this computer's own change.
  bool change_waiting(std::string_view kind, std::string_view id) {
    return db::with_storage_errors([&] {
      if (!snapshot_sequence_) {
        Statement snap(conn_,
                       "SELECT COALESCE((SELECT snapshot_sequence FROM sync_links WHERE workspace_id = ?1), 0)");
        snap.bind(1, space_);
        snap.step();
        snapshot_sequence_ = snap.int64(0);
      }
      Statement st(conn_,
                   "SELECT EXISTS(SELECT 1 FROM sync_outbox WHERE workspace_id = ?1 AND entity_type = ?2 AND "
                   "entity_id = ?3\n                       AND local_sequence > ?4 AND status IN ('PENDING', 'RETRY', "
                   "'IN_FLIGHT', 'CONFLICT'))");
      st.bind(1, space_).bind(2, kind).bind(3, id).bind(4, *snapshot_sequence_);
      st.step();
      return st.int64(0) == 1;
    });
  }

  void forget_download(std::string_view asset_id) {
    db::with_storage_errors([&] {
      Statement(conn_, "DELETE FROM sync_asset_downloads WHERE workspace_id = ?1 AND asset_id = ?2")
          .bind(1, space_).bind(2, asset_id).run();
    });
  }

  Decision received_asset(const ReceivedItem& item) {
    const bool missing = asset_missing_locally(conn_, item.id, space_);
    if (!item.is_delete) {
      if (missing) {
        queue_asset_download(conn_, space_, item.id, item.state, item.resulting_revision, clock_);
        return {Outcome::HandedOn};
      }
      db::with_storage_errors([&] {
        Statement(conn_,
                  "UPDATE note_assets SET sync_revision = MAX(sync_revision, ?1) WHERE id = ?2 AND workspace_id = ?3")
            .bind(1, item.resulting_revision).bind(2, item.id).bind(3, space_).run();
      });
      return {Outcome::Skipped};
    }
    if (missing) {
      forget_download(item.id);
      return {Outcome::Skipped};
    }
    return asset_deleted(item);
  }

  // An image still shown here is kept unless the deletion comes from
  // someone who outranks this user; the same account deleting it on another
  // computer does not count, as that computer could not see these notes.
  Decision asset_deleted(const ReceivedItem& item) {
    const std::string user = db::current_user_id(conn_);
    if (!db::asset_referenced_in_space(conn_, space_, item.id)) {
      delete_local_entity(conn_, space_, "ASSET", item.id);
      return {Outcome::Applied};
    }
    const bool refused = db::with_storage_errors([&] {
      if (!item.account_id) return true;
      Statement link(conn_, "SELECT account_id FROM sync_links WHERE workspace_id = ?1");
      link.bind(1, space_);
      if (link.step() && link.optional_text(0) == item.account_id) return true;
      Statement role(conn_, "SELECT role FROM workspace_members WHERE workspace_id = ?1 AND user_id = ?2");
      role.bind(1, space_).bind(2, user);
      std::optional<std::string> mine;
      if (role.step()) mine = role.optional_text(0);
      return role_rank(item.author_role) < role_rank(mine);
    });
    if (refused) {
      set_local_sync_revision(conn_, space_, "ASSET", item.id, item.resulting_revision + 1);
      queue_sync_echo(conn_, space_, user, "ASSET", item.id, OutboxOperation::Restore, item.resulting_revision,
                      item.resulting_revision + 1);
      return {Outcome::Skipped};
    }
    const auto showing = db::with_storage_errors([&] {
      Statement st(conn_,
                   "SELECT DISTINCT n.id, n.sync_revision FROM notes n JOIN blocks b ON b.note_id = n.id\n"
                   "                 WHERE n.workspace_id = ?1 AND b.type = 'image' AND "
                   "substr(json_extract(b.properties_json, '$.file'), 1, 36) = ?2");
      st.bind(1, space_).bind(2, item.id);
      return db::collect_text_int_rows(st);
    });
    Decision d{Outcome::AppliedWithNotes, {}};
    const std::string now = now_text(clock_);
    for (const auto& shown : showing) {
      const std::string& note_id = shown.first;
      const auto revision = shown.second;
      std::vector<db::BlockNodeDto> blocks = db::load_note_blocks(conn_, note_id);
      std::erase_if(blocks, [&](const db::BlockNodeDto& b) {
        if (b.type != db::BlockType::Image) return false;
        const auto file = b.properties.find("file");
        if (file == b.properties.end() || !file->is_string()) return false;
        return db::parse_asset_ref(file->get<std::string>()) == item.id;
      });
      db::write_note_blocks(conn_, space_, note_id, blocks);
      db::rebuild_note_links(conn_, space_, note_id, blocks);
      db::with_storage_errors([&] {
        Statement(conn_,
                  "UPDATE notes SET snippet = ?1, content_revision = content_revision + 1, sync_revision = ?2, "
                  "updated_at = ?3 WHERE id = ?4")
            .bind(1, db::note_snippet(blocks)).bind(2, revision + 1).bind(3, now).bind(4, note_id).run();
      });
      queue_sync_echo(conn_, space_, user, "NOTE", note_id, OutboxOperation::Update, revision, revision + 1);
      d.notes.push_back(note_id);
    }
    db::with_storage_errors([&] {
      Statement(conn_, "DELETE FROM note_assets WHERE id = ?1 AND workspace_id = ?2")
          .bind(1, item.id).bind(2, space_).run();
    });
    return d;
  }

  // Two computers that made a tag of the same name keep the one with the
  // smaller id: the loser's notes move to the winner, so both end alike.
  bool tag_wins(const ReceivedItem& item) {
    const std::string normalized = normalize_tag_name(required_item_field(item.state, "name"));
    const auto other = db::with_storage_errors([&] {
      Statement st(conn_,
                   "SELECT id, sync_revision FROM tags WHERE workspace_id = ?1 AND normalized_name = ?2 AND id != ?3");
      st.bind(1, space_).bind(2, normalized).bind(3, item.id);
      return db::collect_text_int_rows(st);
    });
    if (other.empty()) return true;
    const std::string& local_id = other.front().first;
    const auto local_revision = other.front().second;
    if (local_id < item.id) return false;
    queue_sync_echo(conn_, space_, db::current_user_id(conn_), "TAG", local_id, OutboxOperation::Delete,
                    local_revision, local_revision + 1);
    move_tag_notes(local_id, item.id, [&] { write_received_tag(conn_, space_, item.id, item.state, 1, clock_); });
    return true;
  }

  // The notes of a tag that lost to another of its name take the winner.
  // `then` runs once the loser is gone (the winner may take its name).
  void move_tag_notes(const std::string& loser, const std::string& winner, const std::function<void()>& then = [] {}) {
    const std::string user = db::current_user_id(conn_);
    const auto carrying = db::with_storage_errors([&] {
      Statement st(conn_,
                   "SELECT n.id, n.sync_revision FROM notes n JOIN note_tags nt ON nt.note_id = n.id "
                   "WHERE nt.tag_id = ?1 AND n.workspace_id = ?2");
      st.bind(1, loser).bind(2, space_);
      return db::collect_text_int_rows(st);
    });
    delete_local_entity(conn_, space_, "TAG", loser);
    then();
    const std::string now = now_text(clock_);
    for (const auto& carried : carrying) {
      const std::string& note_id = carried.first;
      const auto revision = carried.second;
      db::with_storage_errors([&] {
        Statement(conn_, "INSERT OR IGNORE INTO note_tags (note_id, tag_id, created_at) VALUES (?1, ?2, ?3)")
            .bind(1, note_id).bind(2, winner).bind(3, now).run();
        Statement(conn_, "UPDATE notes SET sync_revision = ?1, content_revision = content_revision + 1 WHERE id = ?2")
            .bind(1, revision + 1).bind(2, note_id).run();
      });
      queue_sync_echo(conn_, space_, user, "NOTE", note_id, OutboxOperation::Update, revision, revision + 1);
    }
  }

  // The tag of this name held here wins while it has that name, and the
  // received one is kept until one of them changes: its holder deletes it on
  // meeting ours, or ours is renamed and it fits. Skipped, even once the pull
  // reached the server's head, it would be missing here alone whenever ours
  // is renamed before its holder meets ours.
  Decision tag_lost(const ReceivedItem&) { return {Outcome::Deferred}; }

  // An event's overrides and session records, and a poll's votes, go with
  // it here. Whoever held one also deletes it on the server: one pushed
  // after the parent's deletion would otherwise stay there, an orphan every
  // other computer waits on.
  std::vector<std::pair<std::string, std::pair<std::string, std::int64_t>>> dependants(const ReceivedItem& item) {
    std::vector<std::pair<std::string, std::pair<std::string, std::int64_t>>> out;
    std::vector<std::pair<std::string, std::string>> kinds;
    if (item.kind == "EVENT") {
      kinds = {{"EVENT_OVERRIDE", "SELECT id, sync_revision FROM event_overrides WHERE event_id = ?1"},
               {"SESSION_RECORD", "SELECT id, sync_revision FROM session_records WHERE event_id = ?1"}};
    } else if (item.kind == "POLL") {
      kinds = {{"POLL_VOTE", "SELECT id, sync_revision FROM poll_votes WHERE poll_id = ?1"}};
    } else {
      return out;
    }
    db::with_storage_errors([&] {
      for (const auto& [kind, sql] : kinds) {
        Statement st(conn_, sql);
        st.bind(1, item.id);
        for (const auto& row : db::collect_text_int_rows(st)) out.push_back({kind, row});
      }
    });
    return out;
  }

  void forget_children_of(const ReceivedItem& parent,
                          const std::vector<std::pair<std::string, std::pair<std::string, std::int64_t>>>& children) {
    if (!children.empty()) {
      const std::string user = db::current_user_id(conn_);
      for (const auto& [kind, row] : children) {
        delete_local_entity(conn_, space_, kind, row.first);
        delete_sync_base(conn_, space_, kind, row.first);
        queue_sync_echo(conn_, space_, user, kind, row.first, OutboxOperation::Delete, row.second, row.second + 1);
      }
    }
    // Only what cannot stand without its parent goes; a note waiting for
    // a notebook, a tag or another note is settled when the pull ends.
    if (parent.kind != "EVENT" && parent.kind != "POLL") return;
    db::with_storage_errors([&] {
      Statement(conn_,
                "DELETE FROM sync_held_items WHERE workspace_id = ?1 AND reason = 'WAITING' AND instr(state_json, ?2) > 0")
          .bind(1, space_).bind(2, "\"" + parent.id + "\"").run();
    });
  }

  // Notes still in a notebook deleted for good were added here while it
  // went: they follow the rule every computer applies to such a note, and
  // the person whose note it is hears of it.
  void trash_notes_of_gone_notebook(const std::string& notebook_id) {
    const auto notes = db::with_storage_errors([&] {
      Statement st(conn_,
                   "SELECT id, title, updated_at, is_trashed FROM notes WHERE notebook_id = ?1 AND workspace_id = ?2 "
                   "ORDER BY id");
      st.bind(1, notebook_id).bind(2, space_);
      std::vector<std::tuple<std::string, std::string, std::string, bool>> out;
      while (st.step()) out.emplace_back(st.text(0), st.text(1), st.text(2), st.int64(3) != 0);
      return out;
    });
    for (const auto& note : notes) {
      // Named references, not structured bindings: the statement's lambda below
      // captures the id, which clang 14 refuses for a binding.
      const std::string& id = std::get<0>(note);
      const std::string& title = std::get<1>(note);
      const std::string& updated = std::get<2>(note);
      const bool was_trashed = std::get<3>(note);
      TrashColumns trash{was_trashed, std::nullopt};
      move_to_trash_of_gone_notebook(trash, updated);
      db::with_storage_errors([&] {
        Statement(conn_,
                  "UPDATE notes SET notebook_id = NULL, is_trashed = 1, trashed_at = COALESCE(trashed_at, ?1) "
                  "WHERE id = ?2")
            .bind(1, trash.trashed_at).bind(2, id).run();
      });
      refresh_sync_base(conn_, space_, "NOTE", id, clock_);
      if (!was_trashed && made_here("NOTE", id))
        insert_sync_notice(conn_, space_, "NOTE", id, "THEIRS_KEPT",
                           "O caderno da nota “" + title +
                               "” foi apagado para sempre em outro computador; a nota foi para a lixeira.",
                           std::nullopt, clock_);
    }
  }

  bool made_here(std::string_view kind, std::string_view id) {
    return db::with_storage_errors([&] {
      Statement st(conn_,
                   "SELECT EXISTS(SELECT 1 FROM sync_outbox WHERE workspace_id = ?1 AND entity_type = ?2 AND "
                   "entity_id = ?3 AND payload_json NOT LIKE '%\"origin\":\"sync\"%')");
      st.bind(1, space_).bind(2, kind).bind(3, id);
      st.step();
      return st.int64(0) == 1;
    });
  }

  // One occurrence keeps one change on every computer. Two computers that
  // changed it apart made two overrides with ids of their own: the smaller
  // id stays, wherever the two meet and in whatever order, and the loser is
  // deleted on the server by whoever held it. An override whose series has
  // since turned all-day (or timed) names no occurrence any more.
  Outcome override_wins(const ReceivedItem& item) {
    const std::string event_id = required_item_field(item.state, "eventId");
    const std::string original = required_item_field(item.state, "originalStart");
    // Judged against a series still changing here, the outcome would hang
    // on this computer's own unsent version: it waits until that settles.
    if (change_waiting("EVENT", event_id)) return Outcome::Deferred;
    const auto all_day = db::with_storage_errors([&]() -> std::optional<bool> {
      Statement st(conn_, "SELECT is_all_day FROM events WHERE id = ?1");
      st.bind(1, event_id);
      if (!st.step()) return std::nullopt;
      return st.int64(0) != 0;
    });
    // One that fits no occurrence now stays kept: the series may turn back
    // before it settles, and whoever holds the override deletes it on the
    // server once the series it does not fit reaches them.
    if (all_day && *all_day != (original.size() == 10)) return Outcome::Deferred;
    const auto other = db::with_storage_errors([&] {
      Statement st(conn_, "SELECT id FROM event_overrides WHERE event_id = ?1 AND original_start = ?2 AND id != ?3");
      st.bind(1, event_id).bind(2, original).bind(3, item.id);
      return db::collect_text_rows(st);
    });
    if (other.empty()) return Outcome::Applied;
    // A rival with a change of its own on the way may yet go (deleted on
    // the server meanwhile): skipped against it, this one would be lost
    // here for good.
    if (change_waiting("EVENT_OVERRIDE", other.front())) return Outcome::Deferred;
    if (other.front() < item.id) return Outcome::Skipped;
    drop_local_override(conn_, space_, other.front(),
                        "Uma ocorrência de evento mudou nos dois computadores; ficou a mudança do outro computador.",
                        clock_);
    return Outcome::Applied;
  }

  // A vote is only taken from the account that cast it.
  bool vote_vouched(const ReceivedItem& item) {
    if (!item.account_id) return source_ == PageSource::FullState;
    return item_text(item.state, "voterId") == item.account_id;
  }

  sqlite3* conn_;
  std::string space_;
  PageSource source_;
  const Clock& clock_;
  bool settling_;
  std::optional<std::int64_t> snapshot_sequence_;
};

}  // namespace

namespace {

void savepoint_exec(sqlite3* conn, std::string_view sql) {
  try {
    db::exec(conn, sql);
  } catch (const SqliteError& e) {
    throw log_sqlite_storage_failure(e);
  }
}

}  // namespace

namespace {

// A series written after its overrides (its change was sent again, the
// overrides went first) comes before them: they fit its newer version, and
// met against the older one they would be skipped for good.
std::vector<const ReceivedItem*> series_before_overrides(const std::vector<ReceivedItem>& items) {
  std::vector<const ReceivedItem*> out;
  for (const ReceivedItem& item : items) out.push_back(&item);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i]->kind != "EVENT" || out[i]->is_delete) continue;
    for (std::size_t j = 0; j < i; ++j) {
      const json::Value* series = out[j]->kind == "EVENT_OVERRIDE" && !out[j]->is_delete
                                      ? item_member(out[j]->state, "eventId")
                                      : nullptr;
      if (series && series->is_string() && series->get<std::string>() == out[i]->id) {
        const ReceivedItem* event = out[i];
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(j), event);
        break;
      }
    }
  }
  return out;
}

}  // namespace

ApplyReport apply_received_items(sqlite3* conn, std::string_view space_id, const std::vector<ReceivedItem>& items,
                                 PageSource source, const Clock& clock, bool settling) {
  ApplyReport report;
  PageApply page(conn, space_id, source, clock, settling);
  bool held_rows = any_held(conn, space_id);
  for (const ReceivedItem* in_order : series_before_overrides(items)) {
    const ReceivedItem& item = *in_order;
    savepoint_exec(conn, "SAVEPOINT norvo_aplicar");
    std::optional<Decision> decision;
    std::string failure;
    bool waits = false;
    try {
      decision = page.decide(item);
    } catch (const ParentMissing& e) {
      failure = e.message;
      waits = true;
    } catch (const CommandError& e) {
      failure = e.message;
    } catch (const SqliteError& e) {
      failure = log_sqlite_storage_failure(e).message;
    } catch (const json::DecodeError& e) {
      failure = log_json_storage_failure(e).message;
    } catch (const std::exception& e) {
      // Whatever else stops one item stops only that item.
      failure = log_text_storage_failure(e.what()).message;
    }
    if (!decision) {
      savepoint_exec(conn, "ROLLBACK TO norvo_aplicar; RELEASE norvo_aplicar");
      // Kept and tried again on later pulls: the cursor moves past it, so
      // dropping it here would lose the change for good.
      if (waits) {
        hold_item(conn, space_id, item, "WAITING", failure, clock);
        ++report.deferred;
      } else {
        hold_failed_item(conn, space_id, item, failure, clock);
        report.failed.push_back({item.kind, item.id, failure});
      }
      held_rows = true;
      continue;
    }
    savepoint_exec(conn, "RELEASE norvo_aplicar");
    if (decision->outcome == Outcome::Deferred) {
      hold_item(conn, space_id, item, "WAITING", std::nullopt, clock);
      held_rows = true;
    } else if (held_rows) {
      release_held(conn, space_id, item);
    }
    switch (decision->outcome) {
      case Outcome::Applied:
        ++report.applied;
        add_once(report.kinds, item.kind);
        if (item.kind == "NOTE") report.notes.push_back(item.id);
        break;
      case Outcome::AppliedWithNotes:
        ++report.applied;
        add_once(report.kinds, item.kind);
        add_once(report.kinds, "NOTE");
        for (const auto& n : decision->notes) add_once(report.notes, n);
        break;
      case Outcome::Skipped: ++report.skipped; break;
      case Outcome::Deferred: ++report.deferred; break;
      case Outcome::HandedOn: ++report.handed_on; break;
    }
  }
  return report;
}

ApplyReport apply_held_items(sqlite3* conn, std::string_view space_id, PageSource source, const Clock& clock,
                             bool settling) {
  std::vector<ReceivedItem> items = db::with_storage_errors([&] {
    Statement st(conn,
                 "SELECT entity_type, entity_id, resulting_revision, is_delete, state_json, account_id, author_role "
                 "FROM sync_held_items WHERE workspace_id = ?1 ORDER BY held_at, entity_type, entity_id");
    st.bind(1, space_id);
    std::vector<ReceivedItem> out;
    while (st.step()) {
      ReceivedItem item;
      item.kind = st.text(0);
      item.id = st.text(1);
      item.resulting_revision = st.int64(2);
      item.is_delete = st.int64(3) != 0;
      item.state = json::parse(st.text(4));
      item.account_id = st.optional_text(5);
      item.author_role = st.optional_text(6);
      out.push_back(std::move(item));
    }
    return out;
  });
  if (items.empty()) return {};
  // Parents before children, as a push orders them.
  std::stable_sort(items.begin(), items.end(), [](const ReceivedItem& a, const ReceivedItem& b) {
    return entity_kind_rank(a.kind).value_or(1000) < entity_kind_rank(b.kind).value_or(1000);
  });
  return apply_received_items(conn, space_id, items, source, clock, settling);
}

int role_rank(const std::optional<std::string>& role) {
  if (!role) return 0;
  if (*role == "ADMIN") return 3;
  if (*role == "EDITOR") return 2;
  if (*role == "VIEWER") return 1;
  return 0;
}

}  // namespace norvo::sync
