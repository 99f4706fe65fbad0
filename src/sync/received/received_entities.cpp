/*
 * Turns received states into rows and keeps the sync revision beside them. upsert_received_entity
 * chooses a writer by kind; the writer reads its fields from the JSON, settles references to other
 * rows through reference_here, and inserts or updates by id. Depending on the missing-reference
 * mode, an absent target is dropped or raises ParentMissing, so parents have to arrive before what
 * points at them. Deleting an entity and reading or setting its revision go through one table of
 * statements per kind instead. A note takes many statements in a row, so a throw midway is undone
 * only by rolling back the surrounding transaction.
 */
#include "sync/received/received_entities.h"

#include <algorithm>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "core/validators.h"
#include "notes/blocks.h"
#include "notes/note_links.h"
#include "notes/versions.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "store/workspaces.h"
#include "sync/received/received_fields.h"

namespace norvo::sync {

using db::Statement;

namespace {

// The caller says whether the workspace exists; this is not checked again. With existed true and
// no such row, the UPDATE matches nothing and passes silently. An update leaves the slug alone, so
// a received slug counts only on the first arrival.
void write_received_workspace(sqlite3* conn, std::string_view id, std::int64_t revision, const json::Value& state,
                              bool existed, std::string_view now) {
  // Validated ahead of both branches, so a refused name changes no row.
  const std::string name = db::validate_workspace_name(required_item_field(state, "name"));
  if (existed) {
    Statement(conn, "UPDATE workspaces SET name = ?1, sync_revision = ?2, updated_at = ?3 WHERE id = ?4")
        .bind(1, name).bind(2, revision).bind(3, now).bind(4, id).run();
    return;
  }
  const std::string user = db::current_user_id(conn);
  // Only slugs of workspaces this user owns are compared. If "casa" is among them, a received
  // "casa" is stored as "casa-2", so the local slug may differ from the one in the state.
  Statement owned(conn, "SELECT slug FROM workspaces WHERE owner_id = ?1");
  owned.bind(1, user);
  const std::vector<std::string> taken = db::collect_text_rows(owned);
  const std::string slug = unique_slug(required_item_field(state, "slug"), taken);
  Statement(conn,
            "INSERT INTO workspaces (id, organization_id, name, slug, description, owner_id, is_personal, created_at, "
            "updated_at, sync_revision) VALUES (?1, NULL, ?2, ?3, NULL, ?4, 1, ?5, ?5, ?6)")
      .bind(1, id).bind(2, name).bind(3, slug).bind(4, user).bind(5, now).bind(6, revision).run();
  // Follows the workspace insert because the membership names its id. OR IGNORE leaves a
  // membership that is already there, with its role and date, untouched.
  Statement(conn,
            "INSERT OR IGNORE INTO workspace_members (workspace_id, user_id, role, joined_at) VALUES (?1, ?2, 'ADMIN', ?3)")
      .bind(1, id).bind(2, user).bind(3, now).run();
}

// Upserts by id within the space: a notebook id already stored under another space is left
// unchanged, without an error.
void write_received_notebook(sqlite3* conn, std::string_view space_id, std::string_view id, std::int64_t revision,
                             const json::Value& state, std::string_view now) {
  const TrashColumns trash = received_trash(state, now);
  const std::string name = required_item_field(state, "name");
  // Missing becomes 0 and negatives are raised to 0, so a received -3 is stored as 0.
  const std::int64_t sort_order = std::max<std::int64_t>(item_integer(state, "sortOrder").value_or(0), 0);
  // Used only when the row is inserted; the update list has no created_at, so the stored creation
  // time wins over a later state's.
  const std::string created = item_text(state, "createdAt").value_or(std::string(now));
  const std::string updated = item_text(state, "updatedAt").value_or(std::string(now));
  // COALESCE keeps the known owner when the state brings none: a stored owner u1 survives a state
  // without ownerId, while a received u2 replaces it.
  Statement(conn,
            "INSERT INTO notebooks (id, workspace_id, name, color, icon, sort_order, created_at, updated_at, "
            "sync_revision, is_trashed, trashed_at, owner_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
            "ON CONFLICT(id) DO UPDATE SET name = excluded.name, color = excluded.color, icon = excluded.icon, "
            "sort_order = excluded.sort_order, updated_at = excluded.updated_at, sync_revision = excluded.sync_revision, "
            "is_trashed = excluded.is_trashed, trashed_at = excluded.trashed_at, "
            "owner_id = COALESCE(excluded.owner_id, notebooks.owner_id) "
            "WHERE notebooks.workspace_id = excluded.workspace_id")
      .bind(1, id).bind(2, space_id).bind(3, name)
      .bind(4, item_text(state, "color")).bind(5, item_text(state, "icon"))
      .bind(6, sort_order).bind(7, created).bind(8, updated).bind(9, revision)
      .bind(10, trash.is_trashed ? 1 : 0).bind(11, trash.trashed_at)
      .bind(12, item_text_within(state, "ownerId", 64))
      .run();
}

// Answers the rows written as the note's state lists them: in position
// order (positions are unique per note).
json::Value write_properties(sqlite3* conn, std::string_view note_id, const json::Value& state, std::string_view now) {
  // The rows are replaced whole and get new ids each time, so a property's row id does not last
  // beyond the next receive. Deleting first also frees the old positions for the new rows, and a
  // state without a list leaves the note with no properties.
  Statement(conn, "DELETE FROM note_properties WHERE note_id = ?1").bind(1, note_id).run();
  std::vector<std::pair<std::int64_t, json::Value>> written;
  const json::Value* list = item_member(state, "properties");
  if (!list || !list->is_array()) return json::Value::array();
  std::int64_t index = 0;
  for (const json::Value& p : *list) {
    const std::string key = required_item_field(p, "key");
    const std::string type = required_item_field(p, "valueType");
    const std::string value = item_text(p, "value").value_or("");
    // An entry without a position takes its place in the list: three such entries get 0, 1 and 2.
    // A negative position becomes 0.
    const std::int64_t position = std::max<std::int64_t>(item_integer(p, "positionOrder").value_or(index), 0);
    Statement(conn,
              "INSERT INTO note_properties (id, note_id, key, value_type, value, position_order, created_at, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)")
        .bind(1, new_uuid_v4().to_string()).bind(2, note_id).bind(3, key).bind(4, type)
        .bind(5, value).bind(6, position).bind(7, now).run();
    // Built from the same local values that were bound above, so the answer carries the defaults
    // and clamped positions rather than the raw input.
    json::Value o = json::Value::object();
    o["key"] = key;
    o["valueType"] = type;
    o["value"] = value;
    o["positionOrder"] = position;
    written.emplace_back(position, std::move(o));
    ++index;
  }
  // std::sort does not keep the order of equal elements, which is harmless here: two equal
  // positions in one note would already have failed the insert.
  std::sort(written.begin(), written.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Value out = json::Value::array();
  for (auto& [position, o] : written) out.push_back(std::move(o));
  return out;
}

// Answers the ids linked (the space's tags only, each once), in byte order.
json::Value write_tag_links(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                            const json::Value& state, std::string_view now) {
  // Like the properties, the tag links are replaced as a set; without a tagIds array the note ends
  // with none.
  Statement(conn, "DELETE FROM note_tags WHERE note_id = ?1").bind(1, note_id).run();
  std::vector<std::string> linked;
  const json::Value* list = item_member(state, "tagIds");
  if (list && list->is_array()) {
    for (const json::Value& t : *list) {
      // Entries that are not strings are passed over, and get_ref below relies on this check,
      // since it throws on another type.
      if (!t.is_string()) continue;
      if (!reference_here(conn, space_id, "SELECT 1 FROM tags WHERE id = ?1 AND workspace_id = ?2",
                          t.get_ref<const std::string&>(), "A etiqueta da nota ainda não chegou."))
        continue;
      Statement(conn, "INSERT OR IGNORE INTO note_tags (note_id, tag_id, created_at) VALUES (?1, ?2, ?3)")
          .bind(1, note_id).bind(2, t.get<std::string>()).bind(3, now).run();
      // Has to follow the insert directly, as another write would overwrite the count. It is 1
      // only when OR IGNORE really added a row, so ["b", "a", "b"] links two tags and answers
      // ["a", "b"].
      if (sqlite3_changes(conn) == 1) linked.push_back(t.get<std::string>());
    }
  }
  std::sort(linked.begin(), linked.end());
  json::Value out = json::Value::array();
  for (auto& id : linked) out.push_back(std::move(id));
  return out;
}

}  // namespace

// Answers true when the row is here and false when the caller should go on without the reference;
// otherwise it throws ParentMissing with the given message. The SQL passed in must take the id as
// its first parameter and the space as its second. The mode is not an argument but is read from
// missing_reference_mode(), and only after a miss, so a reference that resolves behaves alike in
// every mode.
bool reference_here(sqlite3* conn, std::string_view space_id, std::string_view row_sql, std::string_view id,
                    std::string_view waiting_message) {
  Statement found(conn, row_sql);
  found.bind(1, id).bind(2, space_id);
  if (found.step()) return true;
  const MissingReference mode = missing_reference_mode();
  if (mode == MissingReference::Drop) return false;
  if (mode == MissingReference::Wait) throw ParentMissing(std::string(waiting_message));
  // Kept here for a later try (it failed, or waits on something of its
  // own), it is not gone: the reference waits with it.
  Statement held(conn, "SELECT 1 FROM sync_held_items WHERE workspace_id = ?1 AND entity_id = ?2");
  // The order is the reverse of the lookup above: here the space is the first parameter and the id
  // the second. The match is by id alone, whatever the held item's kind.
  held.bind(1, space_id).bind(2, id);
  if (held.step()) throw ParentMissing(std::string(waiting_message));
  return false;
}

// A note already in the trash keeps its own date. Otherwise the date is the note's last update,
// not the current time, which matches what delete_local_entity writes for notes of a deleted
// notebook. A note updated at T1 is thus dated T1 on either path, whichever of the two arrived
// first.
void move_to_trash_of_gone_notebook(TrashColumns& trash, std::string_view updated_at) {
  if (trash.is_trashed) return;
  trash.is_trashed = true;
  trash.trashed_at = std::string(updated_at);
}

namespace {

// A version is written only when the blocks or the title moved away from
// the newest one, so receiving the same note twice leaves one version.
void record_received_version(sqlite3* conn, std::string_view note_id, std::string_view title,
                             const std::vector<db::BlockNodeDto>& blocks, std::string_view label,
                             std::string_view now) {
  // The hash is taken over the canonical form of the blocks, so comparing it with the stored hash
  // stands in for comparing the blocks themselves.
  const db::CanonicalBlocks canonical = db::canonical_blocks_json(blocks);
  std::int64_t number = 1;
  {
    Statement newest(conn,
                     "SELECT version_number, content_hash, title_snapshot FROM note_versions WHERE note_id = ?1 "
                     "ORDER BY version_number DESC LIMIT 1");
    newest.bind(1, note_id);
    if (newest.step()) {
      // Only the newest version is compared. Content that goes from X to Y and back to X therefore
      // gets a third version, although X is already in the history.
      if (newest.text(1) == canonical.sha256_hex && newest.text(2) == title) return;
      // Numbers grow by one from the newest: after version 4 comes 5, and a note with no versions
      // starts at 1.
      number = newest.int64(0) + 1;
    }
  }
  const std::string user = db::current_user_id(conn);
  db::insert_note_version(conn, note_id, number, title, canonical.sha256_hex, canonical.json, user, label, now);
  // Reached only when a version was added; on the early return current_version keeps pointing at
  // the unchanged newest one.
  Statement(conn, "UPDATE notes SET current_version = ?1 WHERE id = ?2").bind(1, number).bind(2, note_id).run();
}

// Title, blocks, trash state and notebook are all worked out before the first write, so a state
// refused on those grounds leaves the note as it was. The note row is then written ahead of
// blocks, links, properties, tags and version, which all carry its id. If `written` is given, it
// receives the note as stored, which can differ from the state received.
void write_received_note(sqlite3* conn, std::string_view space_id, std::string_view id, std::int64_t revision,
                         const json::Value& state, bool existed, std::string_view label, std::string_view now,
                         json::Value* written) {
  const std::string title = required_item_field(state, "title");
  std::vector<db::BlockNodeDto> blocks;
  try {
    const json::Value* v = item_member(state, "blocks");
    blocks = db::blocks_from_value(v ? *v : json::Value(nullptr));
  } catch (const json::DecodeError& e) {
    // A decoding failure is rethrown as a validation error, so malformed blocks are reported like
    // other unacceptable states.
    throw validation_error("Blocos da nota recebida em formato inesperado: " + std::string(e.what()));
  }
  const std::string updated = item_text(state, "updatedAt").value_or(std::string(now));
  TrashColumns trash = received_trash(state, now);
  std::optional<std::string> notebook = item_text(state, "notebookId");
  // When reference_here answers false the note loses its notebook. Only in the Gone mode does it
  // also go to the trash; in the Drop mode it stays active outside a notebook. This has to come
  // before the row is written, since both results are bound into it.
  if (notebook && !reference_here(conn, space_id, "SELECT 1 FROM notebooks WHERE id = ?1 AND workspace_id = ?2",
                                  *notebook, "O caderno da nota ainda não chegou.")) {
    notebook.reset();
    if (missing_reference_mode() == MissingReference::Gone) move_to_trash_of_gone_notebook(trash, updated);
  }
  const std::string snippet = db::note_snippet(blocks);
  const bool favorite = item_flag(state, "isFavorite");
  const std::string visibility = received_visibility(state);
  std::optional<std::string> created;
  // For a new note the creation time comes from the state. For an existing one it stays unset
  // until the UPDATE hands back the stored value.
  if (!existed) {
    created = item_text(state, "createdAt").value_or(std::string(now));
    // content_revision and current_version start at 1, the number the first recorded version of a
    // note also gets.
    Statement(conn,
              "INSERT INTO notes (id, workspace_id, notebook_id, title, is_favorite, is_trashed, trashed_at, "
              "content_revision, current_version, snippet, created_at, updated_at, sync_revision, visibility) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, 1, ?8, ?9, ?10, ?11, ?12)")
        .bind(1, id).bind(2, space_id).bind(3, notebook).bind(4, title).bind(5, favorite ? 1 : 0)
        .bind(6, trash.is_trashed ? 1 : 0).bind(7, trash.trashed_at).bind(8, snippet)
        .bind(9, *created).bind(10, updated)
        .bind(11, revision).bind(12, visibility).run();
  } else {
    // content_revision counts changes on this computer and goes up by one on each receive, while
    // sync_revision takes the received number. A received createdAt is ignored; RETURNING reads
    // the row's own, and also shows whether a row of this space matched at all.
    Statement update(conn,
                     "UPDATE notes SET notebook_id = ?1, title = ?2, is_favorite = ?3, is_trashed = ?4, "
                     "trashed_at = ?5, snippet = ?6, content_revision = content_revision + 1, sync_revision = ?7, "
                     "updated_at = ?8, visibility = ?11 WHERE id = ?9 AND workspace_id = ?10 RETURNING created_at");
    update.bind(1, notebook).bind(2, title).bind(3, favorite ? 1 : 0).bind(4, trash.is_trashed ? 1 : 0)
        .bind(5, trash.trashed_at).bind(6, snippet).bind(7, revision).bind(8, updated).bind(9, id)
        .bind(10, space_id).bind(11, visibility);
    if (update.step()) created = update.text(0);
    // Steps the statement to its end, so the UPDATE is finished before the writes that follow.
    while (update.step()) {
    }
  }
  db::write_note_blocks(conn, space_id, id, blocks);
  db::rebuild_note_links(conn, space_id, id, blocks);
  // The answers are kept because they hold what was really stored: tags that were dropped or
  // repeated are gone from them, and the properties are in position order.
  json::Value properties = write_properties(conn, id, state, now);
  json::Value tags = write_tag_links(conn, space_id, id, state, now);
  record_received_version(conn, id, title, blocks, label, now);
  // `created` is empty when the UPDATE matched no row, and then the caller's value is left
  // untouched rather than filled with a note that is not stored.
  if (!written || !created) return;
  // The fields as the rows now hold them, in the form the note's state is
  // read back in.
  json::Value s = json::Value::object();
  // Taken from the settled variables, not from the state: a note whose notebook is gone reads back
  // with a null notebookId and isTrashed true, even if the state said otherwise.
  s["notebookId"] = notebook ? json::Value(*notebook) : json::Value(nullptr);
  s["title"] = title;
  s["isFavorite"] = favorite;
  s["isTrashed"] = trash.is_trashed;
  s["trashedAt"] = trash.trashed_at ? json::Value(*trash.trashed_at) : json::Value(nullptr);
  s["createdAt"] = *created;
  s["updatedAt"] = updated;
  s["visibility"] = visibility;
  try {
    s["blocks"] = db::to_value(blocks);
  } catch (const std::exception& e) {
    throw log_json_storage_failure(e);
  }
  s["properties"] = std::move(properties);
  s["tagIds"] = std::move(tags);
  *written = std::move(s);
}

}  // namespace

// Upserts within the space, leaving created_at as first stored. The fields the tag needs are read
// before with_storage_errors is entered, so their failures do not pass through it.
void write_received_tag(sqlite3* conn, std::string_view space_id, std::string_view tag_id, const json::Value& state,
                        std::int64_t revision, const Clock& clock) {
  const std::string now = now_text(clock);
  const std::string name = required_item_field(state, "name");
  // The normalized name is worked out here from the received name, never read from the state, so
  // both columns always change together.
  const std::string normalized = normalize_tag_name(name);
  db::with_storage_errors([&] {
    Statement(conn,
              "INSERT INTO tags (id, workspace_id, name, normalized_name, color, created_at, sync_revision) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
              "normalized_name = excluded.normalized_name, color = excluded.color, "
              "sync_revision = excluded.sync_revision WHERE tags.workspace_id = excluded.workspace_id")
        .bind(1, tag_id).bind(2, space_id).bind(3, name).bind(4, normalized)
        .bind(5, item_text(state, "color")).bind(6, item_text(state, "createdAt").value_or(now))
        .bind(7, revision).run();
  });
}

// Not every argument matters to every kind: `existed` is used for workspaces and notes, while
// `version_label` and `written` serve notes only. For another kind `written` stays as the caller
// left it.
void upsert_received_entity(sqlite3* conn, std::string_view space_id, std::string_view kind,
                            std::string_view entity_id, std::int64_t revision, const json::Value& given_state,
                            bool existed, std::string_view version_label, const Clock& clock,
                            json::Value* written) {
  // A state that is not an object, such as null, is treated as one with no fields, so the writers
  // never have to test for it. It is static because `state` is a reference that must outlive this
  // line.
  static const json::Value kEmpty = json::Value::object();
  const json::Value& state = given_state.is_object() ? given_state : kEmpty;
  // Handled ahead of the rest because the tag writer takes the clock and wraps its own statement
  // in with_storage_errors.
  if (kind == "TAG") return write_received_tag(conn, space_id, entity_id, state, revision, clock);
  const std::string now = now_text(clock);
  db::with_storage_errors([&] {
    if (kind == "WORKSPACE") return write_received_workspace(conn, entity_id, revision, state, existed, now);
    if (kind == "NOTEBOOK") return write_received_notebook(conn, space_id, entity_id, revision, state, now);
    if (kind == "NOTE")
      return write_received_note(conn, space_id, entity_id, revision, state, existed, version_label, now, written);
    if (kind == "CALENDAR") return write_received_calendar(conn, space_id, entity_id, revision, state, now);
    if (kind == "EVENT") return write_received_event(conn, space_id, entity_id, revision, state, now);
    if (kind == "EVENT_OVERRIDE") return write_received_override(conn, space_id, entity_id, revision, state, now);
    if (kind == "SESSION_RECORD")
      return write_received_session_record(conn, space_id, entity_id, revision, state, now);
    if (kind == "POLL") return write_received_poll(conn, space_id, entity_id, revision, state, now);
    if (kind == "POLL_VOTE") return write_received_vote(conn, space_id, entity_id, revision, state, now);
    // A kind matched by none of the branches is refused here; ASSET, though listed in the table
    // below, is among them.
    throw validation_error("Tipo de item desconhecido: " + std::string(kind));
  });
}

namespace {

// The parameter order is part of the contract: `remove` and `read` take the id and then the space,
// `write` takes the revision, the id and the space. An empty statement means the operation is not
// done through this table.
struct KindStatements {
  std::string_view kind, remove, read, write;
};

// Each statement is bound to the space as well as the id, so an id from another space matches
// nothing. A workspace is its own space, hence its id is compared with both parameters, which
// keeps the binding the same for all kinds. Events and overrides reach their space through the
// calendar.
constexpr KindStatements kKindStatements[] = {
    {"WORKSPACE", "", "SELECT sync_revision FROM workspaces WHERE id = ?1 AND id = ?2",
     "UPDATE workspaces SET sync_revision = ?1 WHERE id = ?2 AND id = ?3"},
    {"NOTEBOOK", "DELETE FROM notebooks WHERE id = ?1 AND workspace_id = ?2",
     "SELECT sync_revision FROM notebooks WHERE id = ?1 AND workspace_id = ?2",
     "UPDATE notebooks SET sync_revision = ?1 WHERE id = ?2 AND workspace_id = ?3"},
    {"TAG", "DELETE FROM tags WHERE id = ?1 AND workspace_id = ?2",
     "SELECT sync_revision FROM tags WHERE id = ?1 AND workspace_id = ?2",
     "UPDATE tags SET sync_revision = ?1 WHERE id = ?2 AND workspace_id = ?3"},
    {"NOTE", "DELETE FROM notes WHERE id = ?1 AND workspace_id = ?2",
     "SELECT sync_revision FROM notes WHERE id = ?1 AND workspace_id = ?2",
     "UPDATE notes SET sync_revision = ?1 WHERE id = ?2 AND workspace_id = ?3"},
    // An image's revision is read by the apply itself.
    {"ASSET", "DELETE FROM note_assets WHERE id = ?1 AND workspace_id = ?2", "",
     "UPDATE note_assets SET sync_revision = ?1 WHERE id = ?2 AND workspace_id = ?3"},
    {"CALENDAR", "DELETE FROM calendars WHERE id = ?1 AND workspace_id = ?2",
     "SELECT sync_revision FROM calendars WHERE id = ?1 AND workspace_id = ?2",
     "UPDATE calendars SET sync_revision = ?1 WHERE id = ?2 AND workspace_id = ?3"},
    {"EVENT",
     "DELETE FROM events WHERE id = ?1 AND calendar_id IN (SELECT id FROM calendars WHERE workspace_id = ?2)",
     "SELECT e.sync_revision FROM events e JOIN calendars c ON c.id = e.calendar_id WHERE e.id = ?1 AND "
     "c.workspace_id = ?2",
     "UPDATE events SET sync_revision = ?1 WHERE id = ?2 AND calendar_id IN (SELECT id FROM calendars WHERE "
     "workspace_id = ?3)"},
    {"EVENT_OVERRIDE",
     "DELETE FROM event_overrides WHERE id = ?1 AND event_id IN (SELECT e.id FROM events e JOIN calendars c ON "
     "c.id = e.calendar_id WHERE c.workspace_id = ?2)",
     "SELECT o.sync_revision FROM event_overrides o JOIN events e ON e.id = o.event_id JOIN calendars c ON c.id = "
     "e.calendar_id WHERE o.id = ?1 AND c.workspace_id = ?2",
     "UPDATE event_overrides SET sync_revision = ?1 WHERE id = ?2 AND event_id IN (SELECT e.id FROM events e JOIN "
     "calendars c ON c.id = e.calendar_id WHERE c.workspace_id = ?3)"},
    {"SESSION_RECORD", "DELETE FROM session_records WHERE id = ?1 AND workspace_id = ?2",
     "SELECT sync_revision FROM session_records WHERE id = ?1 AND workspace_id = ?2",
     "UPDATE session_records SET sync_revision = ?1 WHERE id = ?2 AND workspace_id = ?3"},
    {"POLL", "DELETE FROM polls WHERE id = ?1 AND workspace_id = ?2",
     "SELECT sync_revision FROM polls WHERE id = ?1 AND workspace_id = ?2",
     "UPDATE polls SET sync_revision = ?1 WHERE id = ?2 AND workspace_id = ?3"},
    {"POLL_VOTE", "DELETE FROM poll_votes WHERE id = ?1 AND workspace_id = ?2",
     "SELECT sync_revision FROM poll_votes WHERE id = ?1 AND workspace_id = ?2",
     "UPDATE poll_votes SET sync_revision = ?1 WHERE id = ?2 AND workspace_id = ?3"},
};

// Answers null for an unknown kind, which the three callers below treat as nothing to do rather
// than as an error.
const KindStatements* statements_of(std::string_view kind) {
  for (const auto& k : kKindStatements)
    if (k.kind == kind) return &k;
  return nullptr;
}

}  // namespace

// A row that is not there, or is in another space, is simply not matched, so deleting the same
// entity twice does no harm.
void delete_local_entity(sqlite3* conn, std::string_view space_id, std::string_view kind, std::string_view entity_id) {
  const KindStatements* k = statements_of(kind);
  if (!k || k->remove.empty()) return;
  db::with_storage_errors([&] {
    // The notes still in a notebook that goes follow the rule every
    // computer applies to a note whose notebook was deleted for good.
    if (kind == "NOTEBOOK")
      Statement(conn,
                "UPDATE notes SET is_trashed = 1, trashed_at = COALESCE(trashed_at, updated_at) WHERE notebook_id = ?1 "
                "AND workspace_id = ?2")
          .bind(1, entity_id).bind(2, space_id).run();
    // Runs after the notes were trashed, because that update finds them by the notebook id they
    // still carry.
    Statement(conn, k->remove).bind(1, entity_id).bind(2, space_id).run();
  });
}

// Empty has several causes that the caller cannot tell apart: an unknown kind, a kind with no read
// statement, or no such row in this space.
std::optional<std::int64_t> local_sync_revision(sqlite3* conn, std::string_view space_id, std::string_view kind,
                                                std::string_view entity_id) {
  const KindStatements* k = statements_of(kind);
  if (!k || k->read.empty()) return std::nullopt;
  // The lambda's return type is spelled out because its two returns, nullopt and an integer, would
  // not deduce to one type.
  return db::with_storage_errors([&]() -> std::optional<std::int64_t> {
    Statement st(conn, k->read);
    st.bind(1, entity_id).bind(2, space_id);
    if (!st.step()) return std::nullopt;
    return st.int64(0);
  });
}

// Changes the revision alone, without touching the entity's fields or its update time. No matching
// row is not reported.
void set_local_sync_revision(sqlite3* conn, std::string_view space_id, std::string_view kind,
                             std::string_view entity_id, std::int64_t revision) {
  const KindStatements* k = statements_of(kind);
  if (!k) return;
  db::with_storage_errors(
      [&] { Statement(conn, k->write).bind(1, revision).bind(2, entity_id).bind(3, space_id).run(); });
}

// A free base is answered as it is, at its full length. Otherwise numbers from 2 upward are tried:
// with "casa" and "casa-2" taken the answer is "casa-3". The loop ends because each number gives a
// different candidate and `taken` is finite.
std::string unique_slug(std::string_view base, const std::vector<std::string>& taken) {
  auto is_taken = [&](std::string_view s) { return std::find(taken.begin(), taken.end(), s) != taken.end(); };
  if (!is_taken(base)) return std::string(base);
  for (std::size_t k = 2;; ++k) {
    const std::string suffix = "-" + std::to_string(k);
    std::string head;
    // Room is made for the suffix within 60: for "-2" at most 58 characters of the base are kept.
    // The check keeps the unsigned subtraction from wrapping. Dashes left at the end of the head
    // are then removed, so "casa-" gives "casa-2" and not "casa--2".
    if (suffix.size() < 60) head = std::string(first_scalars(base, 60 - suffix.size()));
    while (!head.empty() && head.back() == '-') head.pop_back();
    std::string candidate = head + suffix;
    if (!is_taken(candidate)) return candidate;
  }
}

}  // namespace norvo::sync
