/*
 * Lists, creates, renames, claims and reorders the notebooks of a space, and gives loose notes a
 * home. The writing operations share one pattern: validate the input, open a transaction, check
 * the user's rights, read the current revision, then write the row and its outbox record with the
 * same new revision before committing. A change that would alter nothing writes neither. Answers
 * carry permission flags worked out by apply_permissions from the user's standing in the space.
 * ensure_notebooks builds on the same operations, and install_notebook_hooks passes two functions
 * on to the notes side.
 */
#include "notebooks/notebooks.h"

#include <limits>
#include <unordered_map>
#include <utility>

#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/time.h"
#include "core/validators.h"
#include "notebooks/notebook_trash.h"
#include "notes/notebook_hooks.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"

namespace norvo::db {

namespace {

constexpr std::string_view kNotebookNotFound = "Caderno não encontrado neste workspace.";

// A missing text appears in the JSON as null, so the key is present either way.
json::Ordered nullable(const std::optional<std::string>& text) {
  return text ? json::Ordered(*text) : json::Ordered(nullptr);
}

// What the permission rule needs of the user and the space, read once per
// operation: whether the user counts as the space's creator and, only for a
// creator, whether the user is its ADMIN.
struct SpaceStanding {
  bool creator = false;
  // Stays false for a user who is not the creator, whatever their role, because the role is not
  // read then.
  bool admin = false;
};

SpaceStanding space_standing(sqlite3* conn, std::string_view workspace_id, std::string_view user_id) {
  SpaceStanding s;
  s.creator = is_space_owner(conn, workspace_id, user_id);
  // Both flags require the creator, so the role lookup can be spared for anyone else.
  if (!s.creator) return s;
  try {
    s.admin = require_space_role(conn, user_id, workspace_id, AccessMode::Read) == SpaceRole::Admin;
  } catch (const CommandError&) {
    // An unreadable role only withholds the claim.
  }
  return s;
}

// For a creator who is also ADMIN, a notebook without owner gives true for both flags, an own
// notebook gives true and false, and another member's gives false for both. The flags describe the
// notebook to the caller; claim_notebook and rename_notebook make their own checks and do not read
// them.
void apply_permissions(NotebookDto& nb, const SpaceStanding& s, std::string_view user_id) {
  nb.can_create_notes = s.creator && (!nb.owner_id || *nb.owner_id == user_id);
  nb.can_claim = s.creator && !nb.owner_id && s.admin;
}

// Keeps the revision beside the DTO, since writers need it as the base of the next change while
// the JSON answer does not carry it.
struct NotebookRow {
  NotebookDto dto;
  std::int64_t sync_revision = 1;
};

// The trash test sits in the join condition, not in a WHERE: a notebook without live notes still
// yields its row, and COUNT(nt.id) skips the NULL and gives 0. Whoever uses this text must append
// a WHERE and GROUP BY n.id. The column order is the one read_notebook_row counts on.
constexpr std::string_view kSelectNotebooks =
    "SELECT n.id, n.workspace_id, n.name, n.color, n.icon, n.sort_order, n.created_at, "
    "n.updated_at, COUNT(nt.id) AS note_count, n.owner_id, n.sync_revision "
    "FROM notebooks n LEFT JOIN notes nt ON nt.notebook_id = n.id "
    "AND nt.workspace_id = n.workspace_id AND nt.is_trashed = 0 ";

// Reads by position, so a column added to kSelectNotebooks belongs at the end or shifts the
// numbers here. The permission flags keep their defaults until apply_permissions runs.
NotebookRow read_notebook_row(const Statement& st) {
  NotebookRow r;
  r.dto.id = st.text(0);
  r.dto.workspace_id = st.text(1);
  r.dto.name = st.text(2);
  r.dto.color = st.optional_text(3);
  r.dto.icon = st.optional_text(4);
  r.dto.sort_order = st.int64(5);
  r.dto.created_at = st.text(6);
  r.dto.updated_at = st.text(7);
  r.dto.note_count = st.int64(8);
  r.dto.owner_id = st.optional_text(9);
  r.sync_revision = st.int64(10);
  return r;
}

// The live notebooks in list order, with the flags for `user_id`.
std::vector<NotebookDto> query_live_notebooks(sqlite3* conn, std::string_view workspace_id,
                                              std::string_view user_id) {
  // Put together once, so the statement is kept with the connection.
  static const std::string kSql = std::string(kSelectNotebooks) +
                                  "WHERE n.workspace_id = ?1 AND n.is_trashed = 0 GROUP BY n.id "
                                  "ORDER BY n.sort_order ASC, n.created_at ASC, n.id ASC";
  Statement st(conn, std::string_view(kSql));
  st.bind(1, workspace_id);
  std::vector<NotebookDto> list =
      collect_rows(st, [](const Statement& row) { return read_notebook_row(row).dto; });
  // With no notebooks there are no flags to set, so the standing is not looked up. Otherwise it is
  // read once for the whole list.
  if (list.empty()) return list;
  const SpaceStanding standing = space_standing(conn, workspace_id, user_id);
  for (NotebookDto& nb : list) apply_permissions(nb, standing, user_id);
  return list;
}

// One notebook of the space, trashed or not, without its flags.
NotebookRow require_notebook(sqlite3* conn, std::string_view workspace_id,
                             std::string_view notebook_id) {
  // GROUP BY does more than group here: without it the COUNT would produce one row even for an
  // unknown id, step would succeed, and the not-found error below could not be reached.
  static const std::string kSql = std::string(kSelectNotebooks) + "WHERE n.id = ?1 AND n.workspace_id = ?2 GROUP BY n.id";
  Statement st(conn, std::string_view(kSql));
  st.bind(1, notebook_id).bind(2, workspace_id);
  if (!st.step()) throw not_found_error(std::string(kNotebookNotFound));
  return read_notebook_row(st);
}

// The UPDATE of one changed notebook column and its outbox record.
void write_notebook_change(sqlite3* conn, const SpaceWriteContext& ctx, std::string_view workspace_id,
                           std::string_view notebook_id, std::string_view column,
                           std::int64_t base, std::int64_t resulting, const json::Value& payload,
                           const auto& value) {
  // A placeholder cannot stand for a column name, so the name is joined into the SQL. It must be a
  // fixed word from the code; the callers pass "name", "owner_id" and "sort_order". The caller
  // also holds the transaction that keeps this update and its record together.
  Statement(conn, "UPDATE notebooks SET " + std::string(column) +
                      " = ?1, updated_at = ?2, sync_revision = ?3 WHERE id = ?4 AND workspace_id = ?5")
      .bind(1, value)
      .bind(2, ctx.now)
      .bind(3, resulting)
      .bind(4, notebook_id)
      .bind(5, workspace_id)
      .run();
  // `resulting` is the number just stored in the row, so row and record agree. The payload has its
  // own key names, such as sortOrder for the column sort_order.
  record_outbox_change(conn, ctx, workspace_id, SyncEntityType::Notebook, notebook_id,
                       OutboxOperation::Update, base, resulting, payload);
}

// Copies the text out, so the answer outlives the statement.
std::optional<std::string> first_text(Statement& st) {
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

constexpr std::string_view kNotAPermutation =
    "A lista de IDs não corresponde a uma permutação exata dos cadernos do workspace.";

}  // namespace

json::Ordered NotebookDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["workspaceId"] = workspace_id;
  o["name"] = name;
  o["color"] = nullable(color);
  o["icon"] = nullable(icon);
  o["sortOrder"] = sort_order;
  o["createdAt"] = created_at;
  o["updatedAt"] = updated_at;
  o["noteCount"] = note_count;
  o["ownerId"] = nullable(owner_id);
  o["canCreateNotes"] = can_create_notes;
  o["canClaim"] = can_claim;
  return o;
}

json::Value NotebookDto::to_value() const { return json::Value(to_json()); }

json::Ordered EnsureNotebooksResultDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["createdNotebooks"] = created_notebooks;
  o["movedNotes"] = moved_notes;
  return o;
}

// Needs workspace_id and id filled in beforehand. It replaces owner_id with the stored one before
// working out the flags, and it does not check that the user may read the space.
void fill_notebook_permissions(sqlite3* conn, NotebookDto& notebook, std::string_view user_id) {
  notebook.owner_id = notebook_owner_id(conn, notebook.workspace_id, notebook.id);
  apply_permissions(notebook, space_standing(conn, notebook.workspace_id, user_id), user_id);
}

std::vector<NotebookDto> list_notebooks(sqlite3* conn, std::string_view workspace_id) {
  parse_uuid_v4(workspace_id);
  const std::string user = current_user_id(conn);
  // The role is checked before the query, so a user without access gets the error and not an empty
  // list.
  require_space_role(conn, user, workspace_id, AccessMode::Read);
  return with_storage_errors([&] { return query_live_notebooks(conn, workspace_id, user); });
}

// Finds trashed notebooks as well as live ones, because require_notebook does not filter on the
// trash.
NotebookDto load_notebook(sqlite3* conn, std::string_view workspace_id, std::string_view notebook_id) {
  parse_uuid_v4(workspace_id);
  parse_uuid_v4(notebook_id);
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, workspace_id, AccessMode::Read);
  NotebookDto nb = with_storage_errors([&] { return require_notebook(conn, workspace_id, notebook_id).dto; });
  apply_permissions(nb, space_standing(conn, workspace_id, user), user);
  return nb;
}

NotebookDto create_notebook(sqlite3* conn, std::string_view workspace_id, std::string_view name) {
  parse_uuid_v4(workspace_id);
  NotebookDto nb;
  // Validated before the transaction opens; the stored name and the returned one are both the
  // validator's result.
  nb.name = validate_notebook_name(name);
  nb.workspace_id = std::string(workspace_id);
  return with_storage_errors([&] {
    Transaction tx(conn);
    const std::string user = current_user_id(conn);
    require_space_role(conn, user, workspace_id, AccessMode::Write);
    require_space_creator(conn, workspace_id, user);
    const std::string device = local_device_id(conn);
    // Trashed notebooks count too, unlike in bring_notebook_back. Live places 0 and 1 with a
    // trashed notebook at 5 give 6. With no notebook at all MAX is NULL and sort_order keeps its
    // default.
    Statement max(conn, "SELECT MAX(sort_order) FROM notebooks WHERE workspace_id = ?1");
    max.bind(1, workspace_id).step();
    const std::optional<std::int64_t> highest = max.optional_int64(0);
    max.reset();
    if (highest) {
      // Adding 1 to the largest value would be signed overflow, which is undefined in C++, so it
      // becomes an error first.
      if (*highest == std::numeric_limits<std::int64_t>::max())
        throw storage_error("Overflow na ordenação sequencial de cadernos.");
      nb.sort_order = *highest + 1;
    }
    nb.id = new_uuid_v4().to_string();
    // One clock reading serves both columns and the outbox record.
    nb.created_at = nb.updated_at = now_text();
    nb.owner_id = user;
    // Follows the rule of apply_permissions without a lookup: the user has just passed the creator
    // check and owns the notebook.
    nb.can_create_notes = true;
    Statement(conn,
              "INSERT INTO notebooks (id, workspace_id, name, color, icon, sort_order, created_at, "
              "updated_at, sync_revision, owner_id) VALUES (?1, ?2, ?3, NULL, NULL, ?4, ?5, ?5, 1, ?6)")
        .bind(1, nb.id)
        .bind(2, nb.workspace_id)
        .bind(3, nb.name)
        .bind(4, nb.sort_order)
        .bind(5, nb.created_at)
        .bind(6, user)
        .run();
    json::Value payload = json::Value::object();
    payload["color"] = nullptr;
    payload["icon"] = nullptr;
    payload["name"] = nb.name;
    payload["sortOrder"] = nb.sort_order;
    // There is no base revision for something new. The resulting 1 must stay equal to the
    // sync_revision written in the INSERT above.
    record_outbox_change(conn, SpaceWriteContext{user, device, nb.created_at}, workspace_id,
                         SyncEntityType::Notebook, nb.id, OutboxOperation::Create, std::nullopt, 1,
                         payload);
    tx.commit();
    return nb;
  });
}

NotebookDto rename_notebook(sqlite3* conn, std::string_view workspace_id,
                            std::string_view notebook_id, std::string_view name) {
  parse_uuid_v4(workspace_id);
  parse_uuid_v4(notebook_id);
  const std::string trimmed = validate_notebook_name(name);
  return with_storage_errors([&] {
    Transaction tx(conn);
    const std::string user = current_user_id(conn);
    require_space_role(conn, user, workspace_id, AccessMode::Write);
    // Also supplies the revision that the change builds on, read inside the same transaction as
    // the write.
    NotebookRow row = require_notebook(conn, workspace_id, notebook_id);
    // Every computer of the space refuses another member's rename of an
    // owned notebook on receipt, so it is refused here first.
    if (row.dto.owner_id && *row.dto.owner_id != user)
      throw access_denied_error("Só o dono do caderno muda o nome dele.");
    // Compared after validation. If the name comes out the same, no revision is used up, no record
    // is written and updated_at keeps its value.
    if (row.dto.name != trimmed) {
      const std::string device = local_device_id(conn);
      const std::int64_t next = next_sync_revision(row.sync_revision);
      const SpaceWriteContext ctx{user, device, now_text()};
      json::Value payload = json::Value::object();
      payload["name"] = trimmed;
      write_notebook_change(conn, ctx, workspace_id, notebook_id, "name", row.sync_revision, next,
                            payload, trimmed);
      // Brings the row in memory level with the table, so the answer needs no second read.
      row.dto.name = trimmed;
      row.dto.updated_at = ctx.now;
    }
    apply_permissions(row.dto, space_standing(conn, workspace_id, user), user);
    tx.commit();
    // A member of a local object is not moved out on return by itself, so the move is spelled out.
    return std::move(row.dto);
  });
}

// A notebook without owner becomes the user's. Claiming one's own notebook again passes the checks
// and writes nothing, so a repeated call ends with the same answer.
NotebookDto claim_notebook(sqlite3* conn, std::string_view workspace_id, std::string_view notebook_id) {
  parse_uuid_v4(workspace_id);
  parse_uuid_v4(notebook_id);
  with_storage_errors([&] {
    Transaction tx(conn);
    const std::string user = current_user_id(conn);
    const SpaceRole role = require_space_role(conn, user, workspace_id, AccessMode::Write);
    require_space_creator(conn, workspace_id, user);
    if (role != SpaceRole::Admin) throw access_denied_error("Só quem administra o espaço assume um caderno.");
    Statement st(conn, "SELECT owner_id, sync_revision FROM notebooks WHERE id = ?1 AND workspace_id = ?2");
    st.bind(1, notebook_id).bind(2, workspace_id);
    if (!st.step()) throw not_found_error(std::string(kNotebookNotFound));
    const std::optional<std::string> owner = st.optional_text(0);
    const std::int64_t revision = st.int64(1);
    // The values are copied out above, so the read can end before the same row is updated.
    st.reset();
    if (owner && *owner != user) throw access_denied_error("Este caderno já tem dono.");
    if (!owner) {
      const std::string device = local_device_id(conn);
      const std::int64_t next = next_sync_revision(revision);
      const SpaceWriteContext ctx{user, device, now_text()};
      json::Value payload = json::Value::object();
      payload["ownerId"] = user;
      write_notebook_change(conn, ctx, workspace_id, notebook_id, "owner_id", revision, next, payload,
                            user);
    }
    tx.commit();
  });
  // Reads the notebook afresh after the commit, so the new owner, time and flags come from the
  // stored row.
  return load_notebook(conn, workspace_id, notebook_id);
}

std::vector<NotebookDto> reorder_notebooks(sqlite3* conn, std::string_view workspace_id,
                                           const std::vector<std::string>& ordered_ids) {
  parse_uuid_v4(workspace_id);
  // Needed for the permutation test below, which compares sizes and looks up ids. With live
  // notebooks A and B, the list A, A has the right size and finds each id, so repeats have to be
  // turned away here.
  check_unique_notebook_ids(ordered_ids);
  return with_storage_errors([&] {
    Transaction tx(conn);
    const std::string user = current_user_id(conn);
    require_space_role(conn, user, workspace_id, AccessMode::Write);

    struct Stored {
      std::int64_t sort_order;
      std::int64_t revision;
    };
    // Trashed notebooks are not part of the order: an id from the trash fails the lookup, and the
    // caller is not expected to list it.
    std::unordered_map<std::string, Stored> live;
    Statement st(conn,
                 "SELECT id, sort_order, sync_revision FROM notebooks WHERE workspace_id = ?1 "
                 "AND is_trashed = 0");
    st.bind(1, workspace_id);
    while (st.step()) live.emplace(st.text(0), Stored{st.int64(1), st.int64(2)});
    if (ordered_ids.size() != live.size()) throw validation_error(std::string(kNotAPermutation));

    // `id` is a view into ordered_ids, which stays unchanged for the whole call.
    struct Change {
      std::string_view id;
      std::int64_t position;
      std::int64_t base;
      std::int64_t next;
    };
    std::vector<Change> changes;
    for (std::size_t i = 0; i < ordered_ids.size(); ++i) {
      auto it = live.find(ordered_ids[i]);
      if (it == live.end()) throw validation_error(std::string(kNotAPermutation));
      const auto position = static_cast<std::int64_t>(i);
      // Positions are list indexes from 0, and a notebook already in place is skipped. For A, B, C
      // at 0, 1, 2 and the wanted order A, C, B, two changes result: C to 1 and B to 2. Gaps close
      // the same way.
      if (it->second.sort_order == position) continue;
      // Every revision is worked out before the first write.
      changes.push_back({ordered_ids[i], position, it->second.revision,
                         next_sync_revision(it->second.revision)});
    }

    // An order that is already in force writes nothing and does not ask for the device id or the
    // time.
    if (!changes.empty()) {
      const SpaceWriteContext ctx{user, local_device_id(conn), now_text()};
      for (const Change& c : changes) {
        json::Value payload = json::Value::object();
        payload["sortOrder"] = c.position;
        write_notebook_change(conn, ctx, workspace_id, c.id, "sort_order", c.base, c.next, payload,
                              c.position);
      }
    }
    // Read inside the transaction, so the answer shows the new order before it is committed.
    std::vector<NotebookDto> answer = query_live_notebooks(conn, workspace_id, user);
    tx.commit();
    return answer;
  });
}

// Compares the name exactly, case included, and takes the oldest match, so repeated calls settle
// on the same notebook. `user_id` should be the current user: the search goes by the argument,
// while create_notebook makes the current user the owner.
FoundNotebook find_or_create_notebook(sqlite3* conn, std::string_view workspace_id,
                                      std::string_view user_id, std::string_view name) {
  // Only notebooks the user may manage: loose notes never land in another
  // member's notebook.
  std::optional<std::string> found = with_storage_errors([&] {
    Statement st(conn,
                 "SELECT id FROM notebooks WHERE workspace_id = ?1 AND is_trashed = 0 AND name = ?2 "
                 "AND (owner_id IS NULL OR owner_id = ?3) ORDER BY created_at, id LIMIT 1");
    st.bind(1, workspace_id).bind(2, name).bind(3, user_id);
    return first_text(st);
  });
  if (found) return {std::move(*found), false};
  return {create_notebook(conn, workspace_id, name).id, true};
}

// Takes the first notebook in list order that has no owner or belongs to the user. Users who are
// not the space's creator are refused before the search, even where a notebook exists.
std::string choose_default_notebook(sqlite3* conn, std::string_view workspace_id) {
  parse_uuid_v4(workspace_id);
  const std::string user = current_user_id(conn);
  require_space_creator(conn, workspace_id, user);
  std::optional<std::string> writable = with_storage_errors([&] {
    Statement st(conn,
                 "SELECT id FROM notebooks WHERE workspace_id = ?1 AND is_trashed = 0 "
                 "AND (owner_id IS NULL OR owner_id = ?2) ORDER BY sort_order, created_at, id LIMIT 1");
    st.bind(1, workspace_id).bind(2, user);
    return first_text(st);
  });
  if (writable) return std::move(*writable);
  // Whether or not other members' notebooks exist (one of them may even be
  // called "Meu caderno"), the user gets a notebook of their own.
  return create_notebook(conn, workspace_id, kDefaultNotebookName).id;
}

// trash_notebook uses this to protect the last notebook, and ensure_notebooks uses it to see
// whether a space has none.
std::int64_t count_active_notebooks(sqlite3* conn, std::string_view workspace_id) {
  return with_storage_errors([&] {
    Statement st(conn, "SELECT COUNT(*) FROM notebooks WHERE workspace_id = ?1 AND is_trashed = 0");
    st.bind(1, workspace_id).step();
    return st.int64(0);
  });
}

// Writes the outbox record and nothing else. The caller must store the returned revision in the
// entity's row within the same transaction, or row and record drift apart. In spite of its name it
// also serves notes, and move_loose_notes uses it for a change that has nothing to do with the
// trash.
std::int64_t record_notebook_trash_change(sqlite3* conn, const SpaceWriteContext& ctx,
                                          std::string_view workspace_id, SyncEntityType type,
                                          std::string_view entity_id, OutboxOperation op,
                                          std::int64_t current_revision, const json::Value& payload) {
  const std::int64_t resulting = next_sync_revision(current_revision);
  record_outbox_change(conn, ctx, workspace_id, type, entity_id, op, current_revision, resulting,
                       payload);
  return resulting;
}

namespace {

// Puts the space's notes without notebook into `notebook_id` in one
// transaction; answers how many moved.
std::int64_t move_loose_notes(sqlite3* conn, std::string_view space, std::string_view notebook_id,
                              const std::vector<std::pair<std::string, std::int64_t>>& notes) {
  return with_storage_errors([&] {
    Transaction tx(conn);
    const SpaceWriteContext ctx = authorize_space_write(conn, space);
    // The same payload fits all the notes, since they go to one notebook.
    json::Value payload = json::Value::object();
    payload["notebookId"] = notebook_id;
    Statement update(conn,
                     "UPDATE notes SET notebook_id = ?1, sync_revision = ?2, updated_at = ?3 WHERE id = ?4");
    for (const auto& [note_id, revision] : notes) {
      const std::int64_t next = record_notebook_trash_change(
          conn, ctx, space, SyncEntityType::Note, note_id, OutboxOperation::Update, revision, payload);
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset comes before the next note's values.
      update.reset();
      update.bind(1, notebook_id).bind(2, next).bind(3, ctx.now).bind(4, note_id).run();
    }
    tx.commit();
    return static_cast<std::int64_t>(notes.size());
  });
}

}  // namespace

// Opens no transaction around the whole run: a space finished before a failure stays finished
// unless the caller holds a transaction. Running it again is then enough, because it looks for
// notes that still have no notebook and for spaces that still have no live one.
EnsureNotebooksResultDto ensure_notebooks(sqlite3* conn) {
  const std::string user = current_user_id(conn);
  const std::vector<std::string> spaces = with_storage_errors([&] {
    Statement st(conn,
                 "SELECT workspace_id FROM workspace_members WHERE user_id = ?1 "
                 "AND role IN ('ADMIN', 'EDITOR') ORDER BY workspace_id");
    st.bind(1, user);
    return collect_text_rows(st);
  });

  EnsureNotebooksResultDto result;
  for (const std::string& space : spaces) {
    // create_notebook demands the space's creator and would throw for anybody else, which would
    // end the run for the remaining spaces.
    if (!is_space_owner(conn, space, user)) continue;
    // There is no trash filter, so trashed notes without a notebook are moved as well and are part
    // of the count.
    const auto loose = query_id_revisions(
        conn,
        "SELECT id, sync_revision FROM notes WHERE workspace_id = ?1 AND notebook_id IS NULL "
        "ORDER BY created_at, id",
        {space});
    if (!loose.empty()) {
      const FoundNotebook target = find_or_create_notebook(conn, space, user, kLooseNotesNotebookName);
      if (target.created) ++result.created_notebooks;
      result.moved_notes += move_loose_notes(conn, space, target.id, loose);
    }
    // Has to come after the loose notes. A space with 3 loose notes and no notebook first gets one
    // for them, giving 1 created and 3 moved; the count is then 1 and no default notebook is
    // added.
    if (count_active_notebooks(conn, space) == 0) {
      create_notebook(conn, space, kDefaultNotebookName);
      ++result.created_notebooks;
    }
  }
  // Both counters start at 0 and just grow, so a zero sum means nothing was done and nothing is
  // logged.
  if (result.created_notebooks + result.moved_notes != 0) {
    write_log(LogLevel::Info, "[CADERNOS] Abertura: " + std::to_string(result.created_notebooks) +
                                  " caderno(s) criado(s), " + std::to_string(result.moved_notes) +
                                  " nota(s) solta(s) colocada(s) em caderno.");
  }
  return result;
}

// Hands over plain function pointers, so the signatures of choose_default_notebook and
// bring_notebook_back must stay in step with NotebookHooks. The second still expects its caller to
// hold the transaction and a checked context.
void install_notebook_hooks() {
  set_notebook_hooks(NotebookHooks{&choose_default_notebook, &bring_notebook_back});
}

}  // namespace norvo::db
