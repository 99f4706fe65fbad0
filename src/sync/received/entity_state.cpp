/*
 * Turns stored rows of a space into JSON states, each paired with the entity's sync revision. A
 * single read enters through entity_state_json, which looks the kind up in kEntityKinds and runs
 * the reader at the same index; a row that is absent or belongs to another space comes back as
 * nullopt. Batch reads go through entity_states_json, where notes have their own set-based path
 * and other kinds repeat the single read. The two note paths must yield the same fields in the
 * same order, so a change to one belongs in the other.
 */
#include "sync/received/entity_state.h"

#include <algorithm>
#include <iterator>

#include "calendar/event_overrides.h"
#include "calendar/event_rows.h"
#include "calendar/session_rows.h"
#include "core/db_error.h"
#include "core/errors.h"
#include "notes/blocks.h"
#include "play/poll_rows.h"
#include "play/session_records.h"
#include "store/block_sql.h"
#include "store/rows.h"

namespace norvo::sync {

using db::Statement;

namespace {

// SQL NULL becomes an explicit JSON null, so the key stays in the object and an unset value
// differs from an absent field.
json::Value text_or_null(const Statement& st, int column) {
  auto t = st.optional_text(column);
  return t ? json::Value(std::move(*t)) : json::Value(nullptr);
}

json::Value int_or_null(const Statement& st, int column) {
  auto i = st.optional_int64(column);
  return i ? json::Value(*i) : json::Value(nullptr);
}

// Only a stored 1 counts as true; any other number reads as false.
bool flag(const Statement& st, int column) { return st.int64(column) == 1; }

// A note's own columns, read alone or together, from `first` on: notebook_id,
// title, is_favorite, is_trashed, trashed_at, created_at, updated_at,
// visibility.
void put_note_columns(json::Value& s, const Statement& st, int first) {
  // The offset depends on what the caller selects ahead of these eight columns: read_note passes 1
  // (revision first), read_notes passes 2 (id and revision first), which puts visibility at column
  // 8 or 9. Both SELECT lists must keep this column order.
  s["notebookId"] = text_or_null(st, first);
  s["title"] = st.text(first + 1);
  s["isFavorite"] = flag(st, first + 2);
  s["isTrashed"] = flag(st, first + 3);
  s["trashedAt"] = text_or_null(st, first + 4);
  s["createdAt"] = st.text(first + 5);
  s["updatedAt"] = st.text(first + 6);
  s["visibility"] = st.text(first + 7);
}

std::optional<EntityState> read_workspace(sqlite3* conn, std::string_view space_id, std::string_view id) {
  // A workspace is its own space, so both parameters test the same column: a row is found only
  // when the id asked for equals space_id.
  Statement st(conn, "SELECT sync_revision, name, slug, is_personal FROM workspaces WHERE id = ?1 AND id = ?2");
  st.bind(1, id).bind(2, space_id);
  if (!st.step()) return std::nullopt;
  json::Value s = json::Value::object();
  s["isPersonal"] = flag(st, 3);
  s["name"] = st.text(1);
  s["slug"] = st.text(2);
  // The revision travels beside the state and is not a key inside it; the other readers do the
  // same.
  return EntityState{st.int64(0), std::move(s)};
}

std::optional<EntityState> read_notebook(sqlite3* conn, std::string_view space_id, std::string_view id) {
  Statement st(conn,
               "SELECT sync_revision, color, created_at, icon, is_trashed, name, owner_id, sort_order, trashed_at, "
               "updated_at FROM notebooks WHERE id = ?1 AND workspace_id = ?2");
  st.bind(1, id).bind(2, space_id);
  if (!st.step()) return std::nullopt;
  json::Value s = json::Value::object();
  s["color"] = text_or_null(st, 1);
  s["createdAt"] = st.text(2);
  s["icon"] = text_or_null(st, 3);
  s["isTrashed"] = flag(st, 4);
  s["name"] = st.text(5);
  s["ownerId"] = text_or_null(st, 6);
  s["sortOrder"] = st.int64(7);
  s["trashedAt"] = text_or_null(st, 8);
  s["updatedAt"] = st.text(9);
  return EntityState{st.int64(0), std::move(s)};
}

std::optional<EntityState> read_tag(sqlite3* conn, std::string_view space_id, std::string_view id) {
  Statement st(conn, "SELECT sync_revision, color, created_at, name FROM tags WHERE id = ?1 AND workspace_id = ?2");
  st.bind(1, id).bind(2, space_id);
  if (!st.step()) return std::nullopt;
  json::Value s = json::Value::object();
  s["color"] = text_or_null(st, 1);
  s["createdAt"] = st.text(2);
  s["name"] = st.text(3);
  return EntityState{st.int64(0), std::move(s)};
}

std::optional<EntityState> read_asset(sqlite3* conn, std::string_view space_id, std::string_view id) {
  Statement st(conn,
               "SELECT sync_revision, byte_size, height, mime, private_owner, sha256, width FROM note_assets "
               "WHERE id = ?1 AND workspace_id = ?2");
  st.bind(1, id).bind(2, space_id);
  if (!st.step()) return std::nullopt;
  json::Value s = json::Value::object();
  s["byteSize"] = st.int64(1);
  // Height and width may be NULL, unlike the byte size, so they go through int_or_null and not a
  // plain integer read.
  s["height"] = int_or_null(st, 2);
  s["mime"] = st.text(3);
  s["privateOwner"] = text_or_null(st, 4);
  s["sha256"] = st.text(5);
  s["width"] = int_or_null(st, 6);
  return EntityState{st.int64(0), std::move(s)};
}

std::optional<EntityState> read_note(sqlite3* conn, std::string_view space_id, std::string_view id) {
  Statement st(conn,
               "SELECT sync_revision, notebook_id, title, is_favorite, is_trashed, trashed_at, created_at, updated_at, "
               "visibility FROM notes WHERE id = ?1 AND workspace_id = ?2");
  st.bind(1, id).bind(2, space_id);
  if (!st.step()) return std::nullopt;
  json::Value s = json::Value::object();
  const std::int64_t revision = st.int64(0);
  put_note_columns(s, st, 1);

  // The note was found in this space above, so blocks, properties and tags can be fetched by note
  // id alone. Loading stays outside the try: only a failure while converting the blocks to JSON is
  // turned into the logged storage error.
  const auto blocks = db::load_note_blocks(conn, id);
  try {
    s["blocks"] = db::to_value(blocks);
  } catch (const std::exception& e) {
    throw log_json_storage_failure(e);
  }

  json::Value props = json::Value::array();
  // The key breaks ties between properties with equal position_order, which keeps the array the
  // same from one read to the next.
  Statement p(conn,
              "SELECT key, value_type, value, position_order FROM note_properties WHERE note_id = ?1 "
              "ORDER BY position_order, key");
  p.bind(1, id);
  while (p.step()) {
    json::Value o = json::Value::object();
    o["key"] = p.text(0);
    o["valueType"] = p.text(1);
    o["value"] = p.text(2);
    o["positionOrder"] = p.int64(3);
    props.push_back(std::move(o));
  }
  s["properties"] = std::move(props);

  json::Value tags = json::Value::array();
  // Tags have no position of their own here; ordering by id gives a stable array, and read_notes
  // sorts its tag ids to match.
  Statement t(conn, "SELECT tag_id FROM note_tags WHERE note_id = ?1 ORDER BY tag_id");
  t.bind(1, id);
  while (t.step()) tags.push_back(t.text(0));
  s["tagIds"] = std::move(tags);
  return EntityState{revision, std::move(s)};
}

// read_note for many notes: the same fields, each table read once for all.
// The space is checked on each note found ("+": through the space's index
// the statement would walk every note of the space).
std::map<std::string, EntityState> read_notes(sqlite3* conn, std::string_view space_id,
                                              const std::vector<std::string>& ids) {
  // The ids are bound as one JSON array that json_each unpacks, so a single parameter serves a
  // list of any length and the same text is reused by all four statements. A repeated id still
  // gives one row per note.
  json::Value list = json::Value::array();
  for (const auto& id : ids) list.push_back(id);
  const std::string wanted = json::write(list);
  std::map<std::string, EntityState> out;
  Statement st(conn,
               "SELECT id, sync_revision, notebook_id, title, is_favorite, is_trashed, trashed_at, created_at, "
               "updated_at, visibility FROM notes WHERE id IN (SELECT value FROM json_each(?1)) AND +workspace_id = ?2");
  st.bind(1, wanted).bind(2, space_id);
  while (st.step()) {
    json::Value s = json::Value::object();
    put_note_columns(s, st, 2);
    // The three arrays start empty so that a note without blocks, properties or tags still carries
    // the keys, as it does in read_note.
    s["blocks"] = json::Value::array();
    s["properties"] = json::Value::array();
    s["tagIds"] = json::Value::array();
    out.emplace(st.text(0), EntityState{st.int64(1), std::move(s)});
  }
  // With no note found in the space there is nothing to attach, and the three child queries are
  // skipped.
  if (out.empty()) return out;

  // No ORDER BY: ordered by note, each statement would walk the whole index
  // of its table for the few notes asked; each note's rows are put in order
  // here instead.
  std::map<std::string, std::vector<std::pair<std::pair<std::int64_t, std::string>, json::Value>>> blocks, props;
  Statement b(conn,
              "SELECT note_id, id, type, content, properties_json, position_order FROM blocks WHERE note_id IN "
              "(SELECT value FROM json_each(?1))");
  b.bind(1, wanted);
  while (b.step()) {
    // The child queries filter on the requested ids, not on the space, so rows of a note that was
    // left out above are dropped here. This also guarantees that out.at(note) finds its entry
    // later on.
    if (!out.count(b.text(0))) continue;
    db::StoredBlockRow row;
    row.id = b.text(1);
    row.type = b.text(2);
    row.content = b.text(3);
    row.properties = b.text(4);
    row.position = b.int64(5);
    const db::BlockNodeDto block = db::with_storage_errors([&] { return db::decode_block_row(row); });
    try {
      // Each block is stored under (position, id), the id deciding between equal positions: (2,
      // a), (1, c), (1, b) end up as b, c, a.
      blocks[b.text(0)].push_back({{row.position, row.id}, db::to_value(block)});
    } catch (const std::exception& e) {
      throw log_json_storage_failure(e);
    }
  }

  Statement p(conn,
              "SELECT note_id, key, value_type, value, position_order FROM note_properties WHERE note_id IN "
              "(SELECT value FROM json_each(?1))");
  p.bind(1, wanted);
  while (p.step()) {
    if (!out.count(p.text(0))) continue;
    json::Value o = json::Value::object();
    o["key"] = p.text(1);
    o["valueType"] = p.text(2);
    o["value"] = p.text(3);
    o["positionOrder"] = p.int64(4);
    // The sort key (position_order, key) mirrors the ORDER BY of read_note's property query.
    props[p.text(0)].push_back({{p.int64(4), p.text(1)}, std::move(o)});
  }
  const auto in_order = [](auto& rows, json::Value& into) {
    // Only the key pair is compared, never the JSON value. The values are then moved out, so the
    // grouped rows are spent after this call.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
    for (auto& r : rows) into.push_back(std::move(r.second));
  };
  for (auto& [note, rows] : blocks) in_order(rows, out.at(note).state["blocks"]);
  for (auto& [note, rows] : props) in_order(rows, out.at(note).state["properties"]);

  std::map<std::string, std::vector<std::string>> tags;
  Statement t(conn, "SELECT note_id, tag_id FROM note_tags WHERE note_id IN (SELECT value FROM json_each(?1))");
  t.bind(1, wanted);
  while (t.step())
    if (out.count(t.text(0))) tags[t.text(0)].push_back(t.text(1));
  for (auto& [note, list] : tags) {
    // Gives the same ascending order as ORDER BY tag_id in read_note.
    std::sort(list.begin(), list.end());
    for (auto& id : list) out.at(note).state["tagIds"].push_back(std::move(id));
  }
  return out;
}

std::optional<EntityState> read_calendar(sqlite3* conn, std::string_view space_id, std::string_view id) {
  Statement st(conn,
               "SELECT sync_revision, color, created_at, default_holiday_policy, is_trashed, name, scope, timezone_id, "
               "trashed_at FROM calendars WHERE id = ?1 AND workspace_id = ?2");
  st.bind(1, id).bind(2, space_id);
  if (!st.step()) return std::nullopt;
  json::Value s = json::Value::object();
  s["color"] = text_or_null(st, 1);
  s["createdAt"] = st.text(2);
  s["defaultHolidayPolicy"] = st.text(3);
  s["isTrashed"] = flag(st, 4);
  s["name"] = st.text(5);
  s["scope"] = st.text(6);
  s["timezoneId"] = st.text(7);
  s["trashedAt"] = text_or_null(st, 8);
  return EntityState{st.int64(0), std::move(s)};
}

std::optional<EntityState> read_event(sqlite3* conn, std::string_view space_id, std::string_view id) {
  // load_event reports a missing event by throwing, while readers answer with nullopt. Only
  // ResourceNotFound is translated; any other command error goes on to the caller.
  try {
    const calendar::EventDto event = calendar::load_event(conn, space_id, id);
    return EntityState{event.sync_revision, calendar::event_sync_state(event)};
  } catch (const CommandError& e) {
    if (e.code == CommandErrorCode::ResourceNotFound) return std::nullopt;
    throw;
  }
}

std::optional<EntityState> read_override(sqlite3* conn, std::string_view space_id, std::string_view id) {
  std::string event_id, original_start;
  {
    // The query reaches the override's space through its event and that event's calendar. It also
    // turns the override id into the event id and original start that load_event_override takes.
    // The inner block ends this statement before that second load runs.
    Statement st(conn,
                 "SELECT o.event_id, o.original_start FROM event_overrides o JOIN events e ON e.id = o.event_id "
                 "JOIN calendars c ON c.id = e.calendar_id WHERE o.id = ?1 AND c.workspace_id = ?2");
    st.bind(1, id).bind(2, space_id);
    if (!st.step()) return std::nullopt;
    event_id = st.text(0);
    original_start = st.text(1);
  }
  const auto found = calendar::load_event_override(conn, event_id, original_start);
  if (!found) return std::nullopt;
  return EntityState{found->sync_revision, calendar::event_override_sync_state(*found)};
}

std::optional<EntityState> read_session_record(sqlite3* conn, std::string_view space_id, std::string_view id) {
  // map_session_record_row reads the row by the shared column list, so nothing may be added before
  // or between those columns here.
  Statement st(conn, "SELECT " + std::string(calendar::kSessionRecordColumns) +
                         " FROM session_records WHERE id = ?1 AND workspace_id = ?2");
  st.bind(1, id).bind(2, space_id);
  if (!st.step()) return std::nullopt;
  const calendar::SessionRecordDto record = calendar::map_session_record_row(st);
  return EntityState{record.sync_revision, play::session_record_sync_state(record)};
}

std::optional<EntityState> read_poll(sqlite3* conn, std::string_view space_id, std::string_view id) {
  const auto poll = play::find_poll(conn, space_id, id);
  if (!poll) return std::nullopt;
  return EntityState{poll->sync_revision, play::poll_sync_state(*poll)};
}

std::optional<EntityState> read_vote(sqlite3* conn, std::string_view space_id, std::string_view id) {
  const auto vote = play::find_poll_vote(conn, space_id, id);
  if (!vote) return std::nullopt;
  return EntityState{vote->sync_revision, play::poll_vote_sync_state(*vote)};
}

}  // namespace

std::optional<EntityState> entity_state_json(sqlite3* conn, std::string_view space_id, std::string_view kind,
                                             std::string_view entity_id) {
  using Reader = std::optional<EntityState> (*)(sqlite3*, std::string_view, std::string_view);
  // Position is the only link between a kind and its reader: the kind at index 4 of kEntityKinds
  // gets read_note. Adding or moving a kind there needs the same change here.
  static constexpr Reader kReaders[] = {read_workspace, read_notebook, read_tag,           read_asset,
                                        read_note,      read_calendar, read_event,         read_override,
                                        read_session_record, read_poll, read_vote};
  const auto* found = std::find(std::begin(kEntityKinds), std::end(kEntityKinds), kind);
  // An unknown kind is an error, not an absent entity, so it throws where a missing row would give
  // nullopt.
  if (found == std::end(kEntityKinds)) throw validation_error("Tipo de item desconhecido: " + std::string(kind));
  const Reader read = kReaders[found - std::begin(kEntityKinds)];
  return db::with_storage_errors([&] { return read(conn, space_id, entity_id); });
}

std::map<std::string, EntityState> entity_states_json(sqlite3* conn, std::string_view space_id,
                                                      std::string_view kind, const std::vector<std::string>& ids) {
  // Notes are read in four statements at most, however many ids are asked for; other kinds cost
  // one entity_state_json call per id. Either way, ids that are not found are simply missing from
  // the map.
  if (kind == "NOTE") return db::with_storage_errors([&] { return read_notes(conn, space_id, ids); });
  std::map<std::string, EntityState> out;
  for (const auto& id : ids)
    if (auto s = entity_state_json(conn, space_id, kind, id)) out.emplace(id, std::move(*s));
  return out;
}

// Holds nothing but the deletion mark and comes without a revision. The readers never return it:
// for a missing row they give nullopt, and the caller decides what that means.
json::Value deleted_state() { return json::Value{{"deleted", true}}; }

// The rank is the kind's index in kEntityKinds, so reordering that table changes ranks as well as
// reader lookup. Unlike entity_state_json, an unknown kind gives nullopt here and does not throw.
std::optional<int> entity_kind_rank(std::string_view kind) {
  for (std::size_t i = 0; i < std::size(kEntityKinds); ++i)
    if (kEntityKinds[i] == kind) return static_cast<int>(i);
  return std::nullopt;
}

}  // namespace norvo::sync
