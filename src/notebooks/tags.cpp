/*
 * Lists, creates, changes and deletes the tags of a space, and keeps the outbox and the content
 * revisions of tagged notes in step with those changes. Each writer puts its access check, its
 * reads, the row change, the outbox record and the commit in one transaction, so the record and
 * the row it describes are stored together. A rename or delete first collects the affected notes
 * with tagged_notes, which also checks their revisions, and later hands that same list to
 * bump_tagged_notes. The methods share no state except the database behind the caller's
 * connection.
 */
#include "notebooks/tags.h"

#include <limits>
#include <utility>

#include "core/errors.h"
#include "core/ids.h"
#include "core/time.h"
#include "core/validators.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"

namespace norvo::db {

namespace {

constexpr std::string_view kTagNotFound = "Tag não encontrada.";

using NoteRevisions = std::vector<std::pair<std::string, std::int64_t>>;

// Reads by position, so a SELECT used with it must start with id, workspace_id, name,
// normalized_name, color, created_at. Further columns may follow; update_space_tag reads
// sync_revision as column 6.
TagDto read_tag(const Statement& st) {
  return TagDto{st.text(0), st.text(1), st.text(2), st.text(3), st.optional_text(4), st.text(5)};
}

// Refuses a normalized name that another tag of the space holds.
void check_name_free(sqlite3* conn, std::string_view workspace_id, std::string_view normalized,
                     std::string_view own_id) {
  // Leaving out the tag's own row lets a rename that only changes case through: "Casa" to "casa"
  // normalizes to the same name and would otherwise clash with itself.
  Statement st(conn, "SELECT id FROM tags WHERE workspace_id = ?1 AND normalized_name = ?2 AND id != ?3");
  st.bind(1, workspace_id).bind(2, normalized).bind(3, own_id);
  if (st.step()) throw conflict_error("Tag com o mesmo nome já existe no workspace.");
}

// The notes that carry the tag (trashed ones too), checked before any of
// them changes.
NoteRevisions tagged_notes(sqlite3* conn, std::string_view workspace_id, std::string_view tag_id) {
  // DISTINCT keeps a note to one entry even if several link rows match, so its revision rises by
  // one and the count reported by a delete stays right.
  NoteRevisions notes = query_id_revisions(conn,
                                           "SELECT DISTINCT n.id, n.content_revision FROM notes n "
                                           "JOIN note_tags nt ON nt.note_id = n.id "
                                           "WHERE nt.tag_id = ?1 AND n.workspace_id = ?2",
                                           {std::string(tag_id), std::string(workspace_id)});
  for (const auto& note : notes) {
    // At the largest 64-bit value SQLite's + 1 would turn the integer into a floating-point
    // number. One such note refuses the whole rename or delete.
    if (note.second == std::numeric_limits<std::int64_t>::max())
      throw validation_error("Overflow na revisão de conteúdo da nota: limite máximo atingido.");
  }
  return notes;
}

// A renamed or deleted tag changes the content of the notes that carry it.
// Their time of change stays: it travels with each note, and no computer
// sends these notes for it, so the others would never learn the new time.
void bump_tagged_notes(sqlite3* conn, std::string_view workspace_id, const NoteRevisions& notes) {
  Statement st(conn,
               "UPDATE notes SET content_revision = content_revision + 1 WHERE id = ?1 AND workspace_id = ?2");
  for (const auto& note : notes) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before the bind in each round.
    st.reset();
    st.bind(1, note.first).bind(2, workspace_id).run();
  }
}

std::string require_tag_writer(sqlite3* conn, std::string_view workspace_id) {
  std::string user = current_user_id(conn);
  require_space_role(conn, user, workspace_id, AccessMode::Write);
  return user;
}

// A missing colour becomes an explicit null, which in an update record tells "colour removed"
// apart from "colour not changed", where the member is absent.
json::Value color_value(const std::optional<std::string>& color) {
  return color ? json::Value(*color) : json::Value(nullptr);
}

}  // namespace

json::Ordered TagDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["workspaceId"] = workspace_id;
  o["name"] = name;
  o["normalizedName"] = normalized_name;
  o["color"] = color ? json::Ordered(*color) : json::Ordered(nullptr);
  o["createdAt"] = created_at;
  return o;
}

json::Value TagDto::to_value() const { return json::Value(to_json()); }

json::Ordered DeleteTagResultDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["success"] = success;
  o["tagId"] = tag_id;
  o["affectedNotes"] = affected_notes;
  return o;
}

std::vector<TagDto> list_space_tags(sqlite3* conn, std::string_view workspace_id) {
  // The parsed id is not kept; the call is there for its format check, ahead of any query.
  parse_uuid_v4(workspace_id);
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, workspace_id, AccessMode::Read);
  return with_storage_errors([&] {
    Statement st(conn,
                 "SELECT id, workspace_id, name, normalized_name, color, created_at FROM tags "
                 "WHERE workspace_id = ?1 ORDER BY name ASC");
    st.bind(1, workspace_id);
    return collect_rows(st, read_tag);
  });
}

TagDto create_space_tag(sqlite3* conn, std::string_view workspace_id,
                        const CreateTagPayloadDto& payload) {
  parse_uuid_v4(workspace_id);
  return with_storage_errors([&] {
    // Opened before the checks: as an immediate transaction it keeps other connections from
    // writing the same name between check_name_free and the INSERT.
    Transaction tx(conn);
    const std::string user = require_tag_writer(conn, workspace_id);
    const std::string device = local_device_id(conn);
    TagDto tag;
    tag.name = validate_tag_name(payload.name);
    // Derived from the cleaned name, not the raw payload, so both stored forms come from the same
    // text.
    tag.normalized_name = normalize_tag_name(tag.name);
    if (payload.color) tag.color = validate_tag_color(*payload.color);
    check_name_free(conn, workspace_id, tag.normalized_name, "");
    tag.id = new_uuid_v4().to_string();
    tag.workspace_id = std::string(workspace_id);
    tag.created_at = now_text();
    Statement(conn,
              "INSERT INTO tags (id, workspace_id, name, normalized_name, color, created_at, "
              "sync_revision) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1)")
        .bind(1, tag.id)
        .bind(2, tag.workspace_id)
        .bind(3, tag.name)
        .bind(4, tag.normalized_name)
        .bind(5, tag.color)
        .bind(6, tag.created_at)
        .run();
    // A create record carries both members, with null for no colour. The normalized name is left
    // out, since it follows from the name.
    json::Value outbox = json::Value::object();
    outbox["color"] = color_value(tag.color);
    outbox["name"] = tag.name;
    // The 1 must match the sync_revision in the INSERT above; nullopt says there was no earlier
    // revision. Reusing created_at gives the row and its record the same time.
    record_outbox_change(conn, SpaceWriteContext{user, device, tag.created_at}, workspace_id,
                         SyncEntityType::Tag, tag.id, OutboxOperation::Create, std::nullopt, 1, outbox);
    tx.commit();
    return tag;
  });
}

TagDto update_space_tag(sqlite3* conn, std::string_view workspace_id, std::string_view tag_id,
                        const UpdateTagPayloadDto& payload) {
  parse_uuid_v4(workspace_id);
  parse_uuid_v4(tag_id);
  return with_storage_errors([&] {
    Transaction tx(conn);
    const std::string user = require_tag_writer(conn, workspace_id);
    Statement read(conn,
                   "SELECT id, workspace_id, name, normalized_name, color, created_at, sync_revision "
                   "FROM tags WHERE id = ?1 AND workspace_id = ?2");
    read.bind(1, tag_id).bind(2, workspace_id);
    if (!read.step()) throw not_found_error(std::string(kTagNotFound));
    TagDto tag = read_tag(read);
    const std::int64_t revision = read.int64(6);
    // The tag and its revision are copied out before this point, because the reset gives up the
    // current row.
    read.reset();

    // Only the members that change go to the outbox.
    json::Value changed = json::Value::object();
    bool name_changed = false;
    if (payload.name) {
      const std::string cleaned = validate_tag_name(*payload.name);
      const std::string normalized = normalize_tag_name(cleaned);
      check_name_free(conn, workspace_id, normalized, tag_id);
      // Compares display names, not normalized ones, so a change of case alone still counts as a
      // rename and raises the notes' revisions.
      if (cleaned != tag.name) {
        name_changed = true;
        tag.name = cleaned;
        tag.normalized_name = normalized;
        changed["name"] = cleaned;
      }
    }
    if (payload.color) {
      // Two levels of optional: an absent outer value leaves the colour alone, while a present but
      // empty inner one clears it and skips validation.
      std::optional<std::string> wanted = *payload.color;
      if (wanted) wanted = validate_tag_color(*wanted);
      if (wanted != tag.color) {
        tag.color = wanted;
        changed["color"] = color_value(wanted);
      }
    }
    // Sending the values already stored uses up no revision, writes no outbox record and touches
    // no note.
    if (changed.empty()) {
      tx.commit();
      return tag;
    }

    const std::string device = local_device_id(conn);
    const std::int64_t next = next_sync_revision(revision);
    // A change of colour alone leaves the notes untouched. For a rename the list is built before
    // the first write, so a note at the revision limit stops the change early.
    const NoteRevisions notes = name_changed ? tagged_notes(conn, workspace_id, tag_id) : NoteRevisions{};
    Statement(conn,
              "UPDATE tags SET name = ?1, normalized_name = ?2, color = ?3, sync_revision = ?4 "
              "WHERE id = ?5 AND workspace_id = ?6")
        .bind(1, tag.name)
        .bind(2, tag.normalized_name)
        .bind(3, tag.color)
        .bind(4, next)
        .bind(5, tag_id)
        .bind(6, workspace_id)
        .run();
    if (name_changed) bump_tagged_notes(conn, workspace_id, notes);
    // The record holds the revision the change started from and the one now stored in the row,
    // with just the changed members as payload.
    record_outbox_change(conn, SpaceWriteContext{user, device, now_text()}, workspace_id,
                         SyncEntityType::Tag, tag_id, OutboxOperation::Update, revision, next, changed);
    tx.commit();
    return tag;
  });
}

DeleteTagResultDto delete_space_tag(sqlite3* conn, std::string_view workspace_id,
                                    std::string_view tag_id) {
  parse_uuid_v4(workspace_id);
  parse_uuid_v4(tag_id);
  return with_storage_errors([&] {
    Transaction tx(conn);
    const std::string user = require_tag_writer(conn, workspace_id);
    Statement read(conn, "SELECT sync_revision FROM tags WHERE id = ?1 AND workspace_id = ?2");
    read.bind(1, tag_id).bind(2, workspace_id);
    if (!read.step()) throw not_found_error(std::string(kTagNotFound));
    const std::int64_t revision = read.int64(0);
    read.reset();
    const std::string device = local_device_id(conn);
    const std::int64_t next = next_sync_revision(revision);
    // Must run before the DELETE, because the notes are found through their links to the tag,
    // which may not outlast it.
    const NoteRevisions notes = tagged_notes(conn, workspace_id, tag_id);
    const SpaceWriteContext ctx{user, device, now_text()};
    record_outbox_change(conn, ctx, workspace_id, SyncEntityType::Tag, tag_id, OutboxOperation::Delete,
                         revision, next, json::Value::object());
    Statement(conn, "DELETE FROM tags WHERE id = ?1 AND workspace_id = ?2")
        .bind(1, tag_id)
        .bind(2, workspace_id)
        .run();
    bump_tagged_notes(conn, workspace_id, notes);
    tx.commit();
    // The count includes trashed notes. With three tagged notes at content revisions 2, 5 and 5,
    // they end at 3, 6 and 6 and the result says 3.
    return DeleteTagResultDto{true, std::string(tag_id), notes.size()};
  });
}

}  // namespace norvo::db
