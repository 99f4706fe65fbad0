/*
 * Reads, lists, creates and saves notes in SQLite, and turns them into JSON either as a tree or
 * straight into a text writer. Creating and saving follow one path: check access, open a
 * transaction, write the note row with its blocks, links, tags and version, append outbox records,
 * commit, then read the metadata back as the answer. A save first compares the payload with what
 * is stored, so unchanged parts cost no write and stay out of the outbox record. Listings build
 * their SQL from a set of filter bits, and the text, the parameter numbers and the binding order
 * must stay in step. The tree and text forms of a note name the same members in the same order, so
 * a new member has to be added to both.
 */
#include "notes/notes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "core/validators.h"
#include "notes/blocks.h"
#include "notes/note_access.h"
#include "notes/note_links.h"
#include "notes/notebook_hooks.h"
#include "notes/properties.h"
#include "notes/versions.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/store_failures.h"

namespace norvo::db {

namespace {

// metadata_from_row reads these columns by position, 0 to 11. The listing's SELECT repeats the
// same order and puts visibility and notebook owner after them at 12 and 13, so a column added
// here shifts both.
constexpr std::string_view kMetadataColumns =
    "id, workspace_id, notebook_id, title, is_favorite, is_trashed, trashed_at, content_revision, "
    "current_version, snippet, created_at, updated_at";

// Sorted by name, so the answer and the outbox payload list the same tags in the same order
// whatever order they were attached in.
constexpr std::string_view kTagNamesSql =
    "SELECT t.name\n"
    "FROM note_tags nt\n"
    "JOIN tags t ON t.id = nt.tag_id\n"
    "WHERE nt.note_id = ?1\n"
    "ORDER BY t.name ASC";

// An absent string becomes a default-built J, so its key stays in the object instead of being
// dropped.
template <class J>
J nullable(const std::optional<std::string>& s) {
  return s ? J(*s) : J();
}

// Shared by the ordered and the plain JSON type. write_members produces the same keys in the same
// order without a tree, so the two have to change together.
template <class J>
J metadata_json(const NoteMetadataDto& m) {
  J o = J::object();
  o["id"] = m.id;
  o["workspaceId"] = m.workspace_id;
  o["notebookId"] = nullable<J>(m.notebook_id);
  o["title"] = m.title;
  o["isFavorite"] = m.is_favorite;
  o["isTrashed"] = m.is_trashed;
  o["trashedAt"] = nullable<J>(m.trashed_at);
  o["contentRevision"] = m.content_revision;
  o["currentVersion"] = m.current_version;
  // Left out altogether when absent, unlike notebookId and trashedAt, which keep their key.
  if (m.snippet) o["snippet"] = *m.snippet;
  o["createdAt"] = m.created_at;
  o["updatedAt"] = m.updated_at;
  o["tags"] = m.tags;
  o["visibility"] = m.visibility;
  o["canEdit"] = m.can_edit;
  o["canChangeVisibility"] = m.can_change_visibility;
  return o;
}

// Fills what the notes row itself holds. Tags, visibility and the two permission flags stay at
// their defaults until the caller sets them: get_note_metadata and the listing each do so in their
// own way.
NoteMetadataDto metadata_from_row(const Statement& r) {
  NoteMetadataDto m;
  m.id = r.text(0);
  m.workspace_id = r.text(1);
  m.notebook_id = r.optional_text(2);
  m.title = r.text(3);
  m.is_favorite = r.int64(4) == 1;
  m.is_trashed = r.int64(5) == 1;
  m.trashed_at = r.optional_text(6);
  m.content_revision = r.int64(7);
  m.current_version = r.int64(8);
  m.snippet = r.optional_text(9);
  m.created_at = r.text(10);
  m.updated_at = r.text(11);
  return m;
}

std::vector<std::string> tag_names(Statement& names, std::string_view note_id) {
  names.reset();
  names.bind(1, note_id);
  return collect_text_rows(names);
}

// What the transaction of a note change needs that the checks found.
struct TagsPlan {
  struct NewTag {
    std::string id, name, normalized;
  };
  // Tags the space does not have yet. Their ids are drawn while planning, so the links in to_add
  // can already refer to them.
  std::vector<NewTag> to_create;
  std::vector<std::string> to_remove, to_add;
  // A new tag's fresh id cannot be among the note's current tags, so it also lands in to_add;
  // to_create needs no test of its own.
  bool changed() const { return !to_remove.empty() || !to_add.empty(); }
};

// Works out the difference between the note's tags and the wanted names without writing. With tags
// A and B on the note and the names B and C wanted, C being unknown to the space, the plan creates
// C, removes A and adds C, while B is not touched. The plan holds just as long as the tags do not
// change, so it is made and applied in one transaction.
TagsPlan plan_note_tags(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                        const std::vector<std::string>& names) {
  struct Kept {
    std::string name, normalized;
  };
  std::vector<Kept> kept;
  std::unordered_set<std::string> seen;
  for (const auto& n : names) {
    std::string name = validate_tag_name(n);
    std::string normalized = normalize_tag_name(name);
    // The first spelling of a name wins and later ones with the same normalized form are dropped;
    // otherwise the same tag would be planned, and linked, twice.
    if (!seen.insert(normalized).second) continue;
    kept.push_back({std::move(name), std::move(normalized)});
  }
  TagsPlan plan;
  with_storage_errors([&] {
    std::vector<std::string> wanted;
    // Looked up by normalized name, so an existing tag is reused with the spelling it was stored
    // under.
    Statement find(conn, "SELECT id FROM tags WHERE workspace_id = ?1 AND normalized_name = ?2");
    for (auto& k : kept) {
      find.reset();
      find.bind(1, space_id).bind(2, k.normalized);
      if (find.step()) {
        wanted.push_back(find.text(0));
      } else {
        plan.to_create.push_back({new_uuid_v4().to_string(), std::move(k.name), std::move(k.normalized)});
        wanted.push_back(plan.to_create.back().id);
      }
    }
    Statement cur(conn, "SELECT tag_id FROM note_tags WHERE note_id = ?1");
    cur.bind(1, note_id);
    const std::vector<std::string> current = collect_text_rows(cur);
    // Both sets hold views into the vectors above, which must not change while the sets are in
    // use.
    const std::unordered_set<std::string_view> wanted_set(wanted.begin(), wanted.end());
    const std::unordered_set<std::string_view> current_set(current.begin(), current.end());
    for (const auto& id : current) {
      if (!wanted_set.contains(id)) plan.to_remove.push_back(id);
    }
    for (const auto& id : wanted) {
      if (!current_set.contains(id)) plan.to_add.push_back(id);
    }
  });
  return plan;
}

// Carries out a plan from plan_note_tags. New tags go in before the links that refer to them, and
// an empty list prepares no statement, so an empty plan touches nothing. The revision 1 given to a
// new tag is the one save_note reports in that tag's outbox record.
void apply_note_tags(sqlite3* conn, std::string_view space_id, std::string_view note_id, const TagsPlan& plan,
                     std::string_view now) {
  with_storage_errors([&] {
    if (!plan.to_create.empty()) {
      Statement insert(conn,
                       "INSERT INTO tags (id, workspace_id, name, normalized_name, color, created_at, sync_revision)\n"
                       "             VALUES (?1, ?2, ?3, ?4, NULL, ?5, 1)");
      for (const auto& t : plan.to_create) {
        insert.reset();
        insert.bind(1, t.id).bind(2, space_id).bind(3, t.name).bind(4, t.normalized).bind(5, now);
        insert.run();
      }
    }
    if (!plan.to_remove.empty()) {
      Statement del(conn, "DELETE FROM note_tags WHERE note_id = ?1 AND tag_id = ?2");
      for (const auto& id : plan.to_remove) {
        del.reset();
        del.bind(1, note_id).bind(2, id);
        del.run();
      }
    }
    if (!plan.to_add.empty()) {
      Statement add(conn,
                    "INSERT INTO note_tags (note_id, tag_id, created_at)\n"
                    "             VALUES (?1, ?2, ?3)");
      for (const auto& id : plan.to_add) {
        add.reset();
        add.bind(1, note_id).bind(2, id).bind(3, now);
        add.run();
      }
    }
  });
}

// Compares marks in order. No mark list and an empty mark list count as different, and so do the
// same marks in another order.
bool same_marks(const std::optional<std::vector<TextMarkDto>>& a, const std::optional<std::vector<TextMarkDto>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    const auto& x = (*a)[i];
    const auto& y = (*b)[i];
    if (x.type != y.type || x.attrs.has_value() != y.attrs.has_value()) return false;
    // The test above made sure both sides have attributes or neither has, so reading y.attrs here
    // is valid.
    if (x.attrs && !json::same(*x.attrs, *y.attrs)) return false;
  }
  return true;
}

// Compares form as well as wording: a plain text and an item list holding that same text are
// unequal, so switching between them counts as a change.
bool same_content(const BlockContentDto& a, const BlockContentDto& b) {
  if (a.is_text() != b.is_text()) return false;
  if (a.is_text()) return a.text() == b.text();
  const auto& x = a.items();
  const auto& y = b.items();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Once both items hold the same alternative, the std::get calls below cannot throw for y. The
    // else branch takes whatever is not text to be a link, so a further kind of item would need
    // its own branch.
    if (x[i].index() != y[i].index()) return false;
    if (const auto* t = std::get_if<InlineText>(&x[i])) {
      const auto& u = std::get<InlineText>(y[i]);
      if (t->text != u.text || !same_marks(t->marks, u.marks)) return false;
    } else if (std::get<InlineLink>(x[i]) != std::get<InlineLink>(y[i])) {
      return false;
    }
  }
  return true;
}

// A missing title and one that is empty after trimming both get the default. The limit is tested
// on the trimmed text, so surrounding white space does not count towards the 255.
std::string trimmed_title(const std::optional<std::string>& title) {
  const std::string_view t = title ? trim_white_space(*title) : std::string_view();
  if (t.empty()) return "Sem Título";
  if (scalar_count(t) > kNoteTitleMaxChars) {
    throw validation_error("Título da nota excede o limite máximo de 255 caracteres.");
  }
  return std::string(t);
}

// Runs `build` and turns a foreign exception into a validation error naming the member that
// failed. A CommandError passes through unchanged and so keeps its own kind and message.
template <class Build>
auto payload_member(std::string_view what, Build&& build) {
  try {
    return build();
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw validation_error("Falha ao serializar " + std::string(what) + " da nota: " + e.what());
  }
}

}  // namespace

// Writes all six columns each time, so the caller passes the old value for whatever did not
// change. No revision is compared here: save_note has done that earlier in the same transaction.
void update_note_content(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                         const NoteContentUpdate& u) {
  with_storage_errors([&] {
    Statement(conn,
              "UPDATE notes\n"
              "             SET title = ?1, snippet = ?2, content_revision = ?3, current_version = ?4, "
              "sync_revision = ?5, updated_at = ?6\n"
              "             WHERE id = ?7 AND workspace_id = ?8")
        .bind(1, u.title)
        .bind(2, u.snippet)
        .bind(3, u.content_revision)
        .bind(4, u.current_version)
        .bind(5, u.sync_revision)
        .bind(6, u.updated_at)
        .bind(7, note_id)
        .bind(8, space_id)
        .run();
  });
}

json::Ordered NoteMetadataDto::to_json() const { return metadata_json<json::Ordered>(*this); }
json::Value NoteMetadataDto::to_value() const { return metadata_json<json::Value>(*this); }

void NoteMetadataDto::write_json(json::Writer& w) const {
  w.begin_object();
  write_members(w);
  w.end_object();
}

// Writes the members without the surrounding braces, so a whole document can add blocks,
// properties and backlinks to the same object.
void NoteMetadataDto::write_members(json::Writer& w) const {
  w.key("id").string(id)
      .key("workspaceId").string(workspace_id)
      .key("notebookId").optional_string(notebook_id)
      .key("title").string(title)
      .key("isFavorite").boolean(is_favorite)
      .key("isTrashed").boolean(is_trashed)
      .key("trashedAt").optional_string(trashed_at)
      .key("contentRevision").integer(content_revision)
      .key("currentVersion").integer(current_version);
  if (snippet) w.key("snippet").string(*snippet);
  w.key("createdAt").string(created_at).key("updatedAt").string(updated_at).key("tags").begin_array();
  for (const auto& t : tags) w.string(t);
  w.end_array()
      .key("visibility").string(visibility)
      .key("canEdit").boolean(can_edit)
      .key("canChangeVisibility").boolean(can_change_visibility);
}

std::string NoteMetadataDto::to_json_text() const {
  std::string out;
  json::Writer w(out);
  write_json(w);
  return out;
}

// Absent optional members are left out rather than written as null; to_json below does the same.
void BacklinkDto::write_json(json::Writer& w) const {
  w.begin_object()
      .key("sourceNoteId").string(source_note_id)
      .key("sourceNoteTitle").string(source_note_title)
      .key("targetNoteId").string(target_note_id);
  if (anchor_text) w.key("anchorText").string(*anchor_text);
  if (updated_at) w.key("updatedAt").string(*updated_at);
  w.end_object();
}

std::string NoteDocumentDto::to_json_text() const {
  std::string out;
  // A first guess at the size to save regrowing the string: 10 blocks reserve 512 + 960 = 1472
  // bytes. A longer document still grows as needed.
  out.reserve(512 + blocks.size() * 96);
  json::Writer w(out);
  w.begin_object();
  metadata.write_members(w);
  w.key("blocks");
  write_ordered(w, blocks);
  w.key("properties");
  write_ordered(w, properties);
  w.key("backlinks").begin_array();
  for (const auto& b : backlinks) b.write_json(w);
  w.end_array().end_object();
  return out;
}

json::Ordered BacklinkDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["sourceNoteId"] = source_note_id;
  o["sourceNoteTitle"] = source_note_title;
  o["targetNoteId"] = target_note_id;
  if (anchor_text) o["anchorText"] = *anchor_text;
  if (updated_at) o["updatedAt"] = *updated_at;
  return o;
}

// Adds blocks, properties and backlinks after the metadata, the order to_json_text uses too.
json::Ordered NoteDocumentDto::to_json() const {
  json::Ordered o = metadata.to_json();
  o["blocks"] = to_ordered(blocks);
  o["properties"] = to_ordered(properties);
  json::Ordered links = json::Ordered::array();
  for (const auto& b : backlinks) links.push_back(b.to_json());
  o["backlinks"] = std::move(links);
  return o;
}

std::vector<std::string> note_tag_names(sqlite3* conn, std::string_view note_id) {
  return with_storage_errors([&] {
    Statement names(conn, kTagNamesSql);
    return tag_names(names, note_id);
  });
}

// Looks the note up by id and space together, so an id from another space is answered as not
// found. It does not test the space role itself; the functions in this area that call it have done
// so before.
NoteMetadataDto get_note_metadata(sqlite3* conn, std::string_view space_id, std::string_view note_id) {
  std::optional<NoteMetadataDto> m = with_storage_errors([&]() -> std::optional<NoteMetadataDto> {
    // Put together once, so the statement is kept with the connection.
    static const std::string kSql =
        "SELECT " + std::string(kMetadataColumns) + " FROM notes WHERE id = ?1 AND workspace_id = ?2";
    Statement st(conn, std::string_view(kSql));
    st.bind(1, note_id).bind(2, space_id);
    if (!st.step()) return std::nullopt;
    return metadata_from_row(st);
  });
  if (!m) throw not_found_error("Nota não encontrada.");
  m->tags = note_tag_names(conn, note_id);
  // Runs last because it completes the record already read, using the current user to decide the
  // permission flags.
  note_access_flags(conn, *m, current_user_id(conn));
  // `*m` is not a plain local variable, so without the move the record would be copied.
  return std::move(*m);
}

namespace {

// Lists links from live notes of the same space; a source note in the trash drops out until it is
// restored. NULLIF turns an empty anchor text into an absent one, which keeps `anchorText` out of
// the JSON. The ids at the end of the ordering settle ties between equal titles and anchors.
std::vector<BacklinkDto> note_backlinks(sqlite3* conn, std::string_view space_id, std::string_view note_id) {
  return with_storage_errors([&] {
    Statement st(conn,
                 "SELECT l.source_note_id, n.title AS source_note_title, l.target_note_id, "
                 "NULLIF(l.anchor_text, '') AS anchor_text, n.updated_at AS source_updated_at\n"
                 "FROM note_links l\n"
                 "JOIN notes n ON n.id = l.source_note_id\n"
                 "WHERE l.target_note_id = ?1\n"
                 "AND n.workspace_id = ?2\n"
                 "AND n.is_trashed = 0\n"
                 "ORDER BY\n"
                 "n.title COLLATE NOCASE ASC,\n"
                 "l.anchor_text COLLATE NOCASE ASC,\n"
                 "l.source_note_id ASC,\n"
                 "l.target_note_id ASC");
    st.bind(1, note_id).bind(2, space_id);
    return collect_rows(st, [](const Statement& r) {
      return BacklinkDto{r.text(0), r.text(1), r.text(2), r.optional_text(3), r.optional_text(4)};
    });
  });
}

}  // namespace

// The role is tested before anything of the note is read, so a user without access gets the same
// refusal whether or not the note exists.
NoteDocumentDto load_note_document(sqlite3* conn, std::string_view space_id, std::string_view note_id) {
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Read);
  NoteDocumentDto doc;
  doc.metadata = get_note_metadata(conn, space_id, note_id);
  doc.blocks = load_note_blocks(conn, note_id);
  doc.properties = read_note_properties(conn, note_id);
  doc.backlinks = note_backlinks(conn, space_id, note_id);
  return doc;
}

// Gives the members of load_note_document in the same order, but lets the blocks go directly into
// the text instead of collecting the document first. The text is local, so a failure halfway
// leaves the caller with the exception and no partial JSON.
std::string load_note_document_json(sqlite3* conn, std::string_view space_id, std::string_view note_id) {
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Read);
  const NoteMetadataDto metadata = get_note_metadata(conn, space_id, note_id);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  metadata.write_members(w);
  w.key("blocks");
  write_note_blocks_json(w, conn, note_id);
  const auto properties = read_note_properties(conn, note_id);
  w.key("properties");
  write_ordered(w, properties);
  w.key("backlinks").begin_array();
  for (const auto& b : note_backlinks(conn, space_id, note_id)) b.write_json(w);
  w.end_array().end_object();
  return out;
}

namespace {

// What a listing keeps beyond the space and the trash flag. The head of a
// list takes the page's own filters too, so that its rows are the ones the
// page would show first from the whole list: under a tag (by its exact
// name), and in the trash without the notes that went there with their
// notebook (those are shown under that notebook).
struct ListFilter {
  // A reference, like `tag` below: the filter must not outlive the optionals it was built from.
  const std::optional<std::string>& notebook_id;
  std::optional<bool> is_favorite;
  // Absent means live notes, not both kinds, because bind_list_filter falls back to false.
  std::optional<bool> is_trashed;
  const std::optional<std::string>& tag;
  bool hide_trashed_with_notebook = false;
};

// The listing's statements for each combination of filters, put together
// once. The notes come with their notebook's owner; the tag names of all
// listed notes come from one more statement.
struct ListStatements {
  // The three statements share one WHERE clause and therefore the same parameters, so
  // bind_list_filter serves them all.
  std::string notes, tags, count;
};

// One bit per filter, so their sum, from 0 to 15, is an index into the table of statements.
// Notebook and tag together give 1 + 4 = 5. A fifth filter would double the table.
constexpr int kByNotebook = 1, kByFavorite = 2, kByTag = 4, kHideNotebookTrash = 8;

int list_variant(const ListFilter& f) {
  return (f.notebook_id ? kByNotebook : 0) | (f.is_favorite ? kByFavorite : 0) | (f.tag ? kByTag : 0) |
         (f.hide_trashed_with_notebook ? kHideNotebookTrash : 0);
}

// Builds all 16 variants on the first call; C++ guarantees that a local static is set up once even
// when threads arrive together. Parameters are numbered without gaps after ?1 and ?2: variant 5
// has the notebook at ?3 and the tag at ?4, while variant 6 has the favourite flag at ?3 and the
// tag at ?4.
const ListStatements& list_statements(int variant) {
  static const std::array<ListStatements, 16> kAll = [] {
    std::array<ListStatements, 16> all;
    for (int v = 0; v < 16; ++v) {
      std::string where = " WHERE n.workspace_id = ?1 AND n.is_trashed = ?2";
      int next = 3;
      if (v & kByNotebook) where += " AND n.notebook_id = ?" + std::to_string(next++);
      if (v & kByFavorite) where += " AND n.is_favorite = ?" + std::to_string(next++);
      // EXISTS filters the note without joining its tags, so the note appears and counts once, and
      // the tag statement still answers all its tags instead of just the one filtered by.
      if (v & kByTag)
        where += " AND EXISTS (SELECT 1 FROM note_tags ft JOIN tags tg ON tg.id = ft.tag_id "
                 "WHERE ft.note_id = n.id AND tg.name = ?" + std::to_string(next++) + ")";
      // A note that went to the trash with its notebook is recognised by having the very same
      // trashed_at. One trashed on its own at another time stays listed even if its notebook is in
      // the trash now. It reuses ?1 and takes no parameter of its own.
      if (v & kHideNotebookTrash)
        where += " AND NOT EXISTS (SELECT 1 FROM notebooks tb WHERE tb.id = n.notebook_id AND tb.workspace_id = ?1 "
                 "AND tb.is_trashed = 1 AND tb.trashed_at = n.trashed_at)";
      // The LEFT JOIN keeps notes that have no notebook, with a null owner. Ending the order on
      // the id makes it a total one, so the rows under a limit are exactly the first rows of the
      // full list.
      all[static_cast<std::size_t>(v)] = {
          "SELECT n.id, n.workspace_id, n.notebook_id, n.title, n.is_favorite, n.is_trashed, n.trashed_at, "
          "n.content_revision, n.current_version, n.snippet, n.created_at, n.updated_at, n.visibility, nb.owner_id "
          "FROM notes n LEFT JOIN notebooks nb ON nb.id = n.notebook_id" +
              where + " ORDER BY n.updated_at DESC, n.created_at DESC, n.id ASC",
          "SELECT nt.note_id, t.name FROM notes n JOIN note_tags nt ON nt.note_id = n.id "
          "JOIN tags t ON t.id = nt.tag_id" +
              where + " ORDER BY nt.note_id, t.name ASC",
          "SELECT count(*) FROM notes n" + where};
    }
    return all;
  }();
  return kAll[static_cast<std::size_t>(variant)];
}

// Binds the filter's values in the order list_statements numbers them;
// answers the next free parameter number.
int bind_list_filter(Statement& st, std::string_view space_id, const ListFilter& f) {
  // These two are bound for every variant; the optional filters follow from 3 upwards.
  st.bind(1, space_id).bind(2, f.is_trashed.value_or(false) ? 1 : 0);
  int next = 3;
  if (f.notebook_id) st.bind(next++, *f.notebook_id);
  if (f.is_favorite) st.bind(next++, *f.is_favorite ? 1 : 0);
  if (f.tag) st.bind(next++, *f.tag);
  return next;
}

// Calls `each` with the listed notes in list order, one record at a time;
// with a limit only with that many from the top (and the tags of those).
template <class Each>
void for_each_listed_note(sqlite3* conn, std::string_view space_id, const ListFilter& filter, Each&& each,
                          std::optional<std::int64_t> limit = std::nullopt) {
  // The user is needed twice: for the role check here and for the permission flags of each row.
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Read);
  with_storage_errors([&] {
    const ListStatements& sql = list_statements(list_variant(filter));
    std::unordered_map<std::string, std::vector<std::string>> tags;
    std::vector<NoteMetadataDto> top;
    if (limit) {
      // The top rows first, so only their tags are kept.
      Statement st(conn, sql.notes + " LIMIT ?" + std::to_string(3 + (filter.notebook_id ? 1 : 0) +
                                                               (filter.is_favorite ? 1 : 0) + (filter.tag ? 1 : 0)));
      // The number bind_list_filter answers has to equal the one put into the LIMIT text above.
      // With a notebook and a tag, both come to 3 + 1 + 1 = 5.
      st.bind(bind_list_filter(st, space_id, filter), *limit);
      while (st.step()) {
        top.push_back(metadata_from_row(st));
        // Columns 12 and 13 are the note's visibility and its notebook's owner. Having them in the
        // row lets the flags be worked out without a further query per note.
        const NoteVisibilityAndOwner access{st.text(12), st.optional_text(13)};
        top.back().can_edit = note_can_edit(access, user);
        top.back().can_change_visibility = note_can_change_visibility(access, user);
        top.back().visibility = access.visibility;
        // Creates an empty entry on purpose: it marks the id as wanted for the tag pass below.
        tags[top.back().id];
      }
    }
    {
      // This statement has no limit and walks the tags of the whole filtered list. Under a limit,
      // names of notes without an entry in the map are passed over.
      Statement st(conn, std::string_view(sql.tags));
      bind_list_filter(st, space_id, filter);
      while (st.step()) {
        std::string id = st.text(0);
        if (limit) {
          auto it = tags.find(id);
          if (it != tags.end()) it->second.push_back(st.text(1));
        } else {
          // Notes without tags get no entry, which is why the lookups below test for one.
          tags[std::move(id)].push_back(st.text(1));
        }
      }
    }
    if (limit) {
      // With a limit the rows were read before the tags, so they are handed out in this second
      // pass, still in list order.
      for (auto& m : top) {
        if (auto it = tags.find(m.id); it != tags.end()) m.tags = std::move(it->second);
        each(m);
      }
      return;
    }
    // Without a limit the tags are complete by now, so each row can be finished and handed out
    // while the statement runs, without holding the list in memory.
    Statement st(conn, std::string_view(sql.notes));
    bind_list_filter(st, space_id, filter);
    NoteMetadataDto m;
    while (st.step()) {
      // The record is overwritten whole on each turn, so a callback may move out of it, as
      // list_notes does.
      m = metadata_from_row(st);
      // A note id comes up once in the list, so its names can be moved out of the map.
      if (auto it = tags.find(m.id); it != tags.end()) m.tags = std::move(it->second);
      const NoteVisibilityAndOwner access{st.text(12), st.optional_text(13)};
      m.can_edit = note_can_edit(access, user);
      m.can_change_visibility = note_can_change_visibility(access, user);
      m.visibility = access.visibility;
      each(m);
    }
  });
}

// ListFilter holds a reference for the tag, so listings without a tag need a lasting empty
// optional to point it at.
const std::optional<std::string> kNoTag;

}  // namespace

std::vector<NoteMetadataDto> list_notes(sqlite3* conn, std::string_view space_id,
                                        const std::optional<std::string>& notebook_id,
                                        std::optional<bool> is_favorite, std::optional<bool> is_trashed) {
  std::vector<NoteMetadataDto> out;
  for_each_listed_note(conn, space_id, ListFilter{notebook_id, is_favorite, is_trashed, kNoTag},
                       [&](NoteMetadataDto& m) { out.push_back(std::move(m)); });
  return out;
}

// Writes each note as it is read, so the listing is held once as text and not also as records.
std::string list_notes_json(sqlite3* conn, std::string_view space_id, const std::optional<std::string>& notebook_id,
                            std::optional<bool> is_favorite, std::optional<bool> is_trashed) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for_each_listed_note(conn, space_id, ListFilter{notebook_id, is_favorite, is_trashed, kNoTag},
                       [&](const NoteMetadataDto& m) { m.write_json(w); });
  w.end_array();
  return out;
}

// Answers the first `limit` notes and the number of all that match: with 120 matching notes and a
// limit of 50, `notes` has 50 entries and `total` is 120. A limit of 0 gives an empty list with
// the full total.
std::string list_notes_head_json(sqlite3* conn, std::string_view space_id, const std::optional<std::string>& notebook_id,
                                 std::optional<bool> is_favorite, std::optional<bool> is_trashed, std::int64_t limit,
                                 const std::optional<std::string>& tag, bool hide_trashed_with_notebook) {
  // SQLite takes a negative LIMIT as no limit at all, so such a value has to be stopped here.
  if (limit < 0) throw validation_error("limit deve ser um número inteiro não negativo.");
  const ListFilter filter{notebook_id, is_favorite, is_trashed, tag, hide_trashed_with_notebook};
  std::string out;
  json::Writer w(out);
  // One read transaction, so no write comes between the rows and their
  // total even on a connection other than the writer's.
  const bool own_read = sqlite3_get_autocommit(conn) != 0;
  // SQLite refuses a BEGIN inside an open transaction. If the caller has one, it already keeps the
  // two reads together and stays the caller's to end.
  if (own_read) with_storage_errors([&] { exec(conn, "BEGIN"); });
  try {
    w.begin_object().key("notes").begin_array();
    for_each_listed_note(
        conn, space_id, filter, [&](const NoteMetadataDto& m) { m.write_json(w); }, limit);
    w.end_array();
    // Uses the same filter and variant as the rows, so the total cannot be counted under other
    // conditions.
    const std::int64_t total = with_storage_errors([&] {
      Statement st(conn, std::string_view(list_statements(list_variant(filter)).count));
      bind_list_filter(st, space_id, filter);
      // A count(*) without grouping yields one row even when nothing matches, so the column can be
      // read straight away.
      st.step();
      return st.int64(0);
    });
    w.key("total").integer(total).end_object();
  } catch (...) {
    // Called directly with its result ignored, so that a failing rollback does not replace the
    // exception being passed on.
    if (own_read) sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  if (own_read) with_storage_errors([&] { exec(conn, "COMMIT"); });
  return out;
}

// Access, notebook and title are checked before the transaction opens, so a refused request takes
// no write lock. The note starts at content revision 1, version 1 and sync revision 1, and its
// first version and its outbox record are written along with it.
NoteMetadataDto create_note(sqlite3* conn, std::string_view space_id, const CreateNotePayloadDto& payload,
                            const Clock& clock) {
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Write);
  require_space_creator(conn, space_id, user);
  // The default for a note without a notebook or in a notebook without an owner; one in the user's
  // own notebook becomes private further down.
  std::string visibility = "EDITABLE";
  if (payload.notebook_id) {
    // Called for its check alone; the parsed value is not kept.
    parse_uuid_v4(*payload.notebook_id);
    // A notebook in the trash or in another space counts as missing.
    const bool live = with_storage_errors([&] {
      Statement st(conn, "SELECT 1 FROM notebooks WHERE id = ?1 AND workspace_id = ?2 AND is_trashed = 0");
      st.bind(1, *payload.notebook_id).bind(2, space_id);
      return st.step();
    });
    if (!live) throw not_found_error("Caderno não encontrado no workspace.");
    const auto owner = notebook_owner_id(conn, space_id, *payload.notebook_id);
    // A notebook with no owner passes: this test concerns just those that belong to someone.
    if (owner && *owner != user) throw access_denied_error("Só o dono do caderno cria notas nele.");
    if (owner) visibility = "PRIVATE";
  }
  const std::string title = trimmed_title(payload.title);
  std::vector<BlockNodeDto> blocks;
  // A new note has at least one block: both a missing list and an empty one are replaced by a
  // single block with a fresh id.
  if (payload.blocks && !payload.blocks->empty()) {
    blocks = *payload.blocks;
  } else {
    BlockNodeDto empty;
    empty.id = new_block_id(clock);
    blocks.push_back(std::move(empty));
  }

  std::string note_id;
  with_storage_errors([&] {
    Transaction tx(conn);
    note_id = new_uuid_v4().to_string();
    {
      // What matters is that the row exists: a user id without a user row stops the creation
      // before anything is written.
      Statement name(conn, "SELECT display_name FROM users WHERE id = ?1");
      name.bind(1, user);
      if (!name.step()) throw no_row_error();
    }
    const std::string snippet = note_snippet(blocks);
    // The version and the outbox record below use this one text, so both describe exactly the same
    // content.
    const CanonicalBlocks canonical = canonical_blocks_json(blocks);
    // Read once, so that creation, update, version and outbox record all carry the same time.
    const std::string now = now_text(clock);
    const std::string device = local_device_id(conn);
    // The note row goes first because the blocks, links and version that follow refer to its id.
    Statement(conn,
              "INSERT INTO notes (id, workspace_id, notebook_id, title, is_favorite, is_trashed, trashed_at, "
              "content_revision, current_version, snippet, created_at, updated_at, sync_revision, visibility) "
              "VALUES (?1, ?2, ?3, ?4, 0, 0, NULL, 1, 1, ?5, ?6, ?7, 1, ?8)")
        .bind(1, note_id)
        .bind(2, space_id)
        .bind(3, payload.notebook_id)
        .bind(4, title)
        .bind(5, snippet)
        .bind(6, now)
        .bind(7, now)
        .bind(8, visibility)
        .run();
    write_note_blocks(conn, space_id, note_id, blocks);
    rebuild_note_links(conn, space_id, note_id, blocks);
    insert_note_version(conn, note_id, 1, title, canonical.sha256_hex, canonical.json, user, "Criação inicial", now);
    // The value form, keys in byte order; its blocks are the canonical text.
    std::string out;
    json::Writer w(out);
    w.begin_object().key("blocks").raw(canonical.json).key("notebookId").optional_string(payload.notebook_id);
    w.key("title").string(title).end_object();
    // The payload is passed as finished text in `out`, so the JSON value in the change stays
    // empty. There is no earlier revision to build on, hence the nullopt before the 1.
    insert_outbox_text(conn,
                       OutboxChange{new_uuid_v7(clock).to_string(), std::string(space_id), device, user,
                                    SyncEntityType::Note, note_id, OutboxOperation::Create, std::nullopt, 1,
                                    json::Value(), now},
                       out);
    tx.commit();
  });
  // Read after the commit, so the answer is what was stored, including the permission flags.
  return get_note_metadata(conn, space_id, note_id);
}

// Takes the payload by value because it fills in the notebook. The hook is asked only when no
// notebook was named, so a payload that names one works without installed hooks. create_note then
// applies its usual checks to the chosen notebook as well.
NoteMetadataDto create_note_in_default_notebook(sqlite3* conn, std::string_view space_id,
                                                CreateNotePayloadDto payload, const Clock& clock) {
  parse_uuid_v4(space_id);
  if (!payload.notebook_id) payload.notebook_id = notebook_hooks().choose_default_notebook(conn, space_id);
  return create_note(conn, space_id, payload, clock);
}

namespace {

// The id is part of the comparison, so a block whose id was replaced counts as changed even if its
// content is the same.
bool same_block(const BlockNodeDto& a, const BlockNodeDto& b) {
  return a.id == b.id && a.type == b.type && json::same(a.properties, b.properties) && same_content(a.content, b.content);
}

}  // namespace

// Compares place by place: the same blocks in another order are not the same list.
bool same_blocks(const std::vector<BlockNodeDto>& a, const std::vector<BlockNodeDto>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_block(a[i], b[i])) return false;
  }
  return true;
}

// Collects the ids of `own` as views for the overload below, so `own` has to stay unchanged during
// the call.
void repair_foreign_block_ids(sqlite3* conn, std::string_view note_id, std::vector<BlockNodeDto>& blocks,
                              const std::vector<BlockNodeDto>& own) {
  std::unordered_set<std::string_view> mine;
  for (const auto& b : own) mine.insert(b.id);
  repair_foreign_block_ids(conn, note_id, blocks, mine);
}

// Gives a new id to blocks whose id is already stored under another note, as happens when blocks
// are copied between notes. Ids in `mine` are skipped without a query, and an id stored nowhere or
// under this note is kept. The list is edited in place; if no replacement can be found the call
// throws.
void repair_foreign_block_ids(sqlite3* conn, std::string_view note_id, std::vector<BlockNodeDto>& blocks,
                              const std::unordered_set<std::string_view>& mine) {
  // Counters run from 0 to 16, so a block gets up to 17 attempts.
  constexpr std::uint32_t kLastCounter = 16;
  with_storage_errors([&] {
    Statement owner(conn, "SELECT note_id FROM blocks WHERE id = ?1");
    auto owner_of = [&](std::string_view id) -> std::optional<std::string> {
      owner.reset();
      owner.bind(1, id);
      if (!owner.step()) return std::nullopt;
      return owner.text(0);
    };
    // Only blocks the note does not hold yet can belong to another note.
    std::vector<BlockNodeDto*> foreign;
    for (auto& b : blocks) {
      if (!mine.contains(b.id)) foreign.push_back(&b);
    }
    if (foreign.empty()) return;
    // Ids the payload itself carries. A candidate must not match one of them, even if that id is
    // not stored yet.
    std::unordered_set<std::string> carried;
    for (const auto& b : blocks) carried.insert(b.id);
    for (BlockNodeDto* block : foreign) {
      auto& b = *block;
      const auto current = owner_of(b.id);
      if (!current || *current == note_id) continue;
      bool repaired = false;
      for (std::uint32_t counter = 0; counter <= kLastCounter && !repaired; ++counter) {
        // The candidate depends on the note and the foreign id alone, with nothing random, so
        // pasting the same block into the same note again leads to the same candidate.
        std::string input = std::string(note_id) + ":" + b.id;
        if (counter != 0) {
          // From the second attempt on, the counter is appended as four bytes, highest first:
          // counter 1 adds 00 00 00 01. Writing the bytes out by hand keeps the hash independent
          // of the machine's byte order.
          const char be[4] = {static_cast<char>(counter >> 24), static_cast<char>(counter >> 16),
                              static_cast<char>(counter >> 8), static_cast<char>(counter)};
          input.append(be, 4);
        }
        // Takes the first 32 hex digits, half of the SHA-256, which with the prefix makes an id of
        // 36 characters.
        std::string candidate = "blk_" + sha256_hex(input).substr(0, 32);
        const auto taken = owner_of(candidate);
        // A candidate already stored under this very note is accepted unless the payload carries
        // it too; one held by another note moves on to the next counter.
        if ((taken && *taken != note_id) || carried.contains(candidate)) continue;
        b.id = std::move(candidate);
        repaired = true;
      }
      if (!repaired) throw validation_error("Bloco '" + b.id + "' já pertence a outra nota.");
    }
  });
}

namespace {

// The note's blocks as a save finds them, read once. A row whose texts are
// those of the payload's block at its place holds that very block (the
// stored form is a function of the block), so only the other rows are
// decoded; every row that is decoded fails as load_note_blocks would.
struct StoredBlocks {
  std::vector<StoredBlockRow> rows;  // a row marked `same` holds the payload's block at its place
  std::vector<std::optional<BlockNodeDto>> decoded;  // per row not marked

  // Whether every block of the list carries the id of the row at its place:
  // then every id is the note's own.
  bool in_place(const std::vector<BlockNodeDto>& blocks) const {
    // A shorter list can still be in place. Against rows a, b, c the list a, b passes, while b, a
    // does not and goes through the repair, which then finds nothing foreign. A longer list has
    // blocks without a row and fails at once.
    if (blocks.size() > rows.size()) return false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (rows[i].id != blocks[i].id) return false;
    }
    return true;
  }
  // The views point into `rows`, which must stay as it is while the set is used.
  std::unordered_set<std::string_view> ids() const {
    std::unordered_set<std::string_view> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.insert(row.id);
    return out;
  }

  // The stored list, block by block, wherever each one is held.
  std::vector<const BlockNodeDto*> list(const std::vector<BlockNodeDto>& payload) const {
    std::vector<const BlockNodeDto*> out;
    out.reserve(rows.size());
    // `payload` has to be the list the rows were compared with, since a marked row has no decoded
    // block and is found by its place: if row 2 is marked, its block is payload[2].
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(rows[i].same ? &payload[i] : &*decoded[i]);
    return out;
  }
};

StoredBlocks read_stored_blocks(sqlite3* conn, std::string_view note_id, const std::vector<BlockNodeDto>* payload) {
  StoredBlocks s;
  s.rows = read_block_rows(conn, note_id, payload);
  // One slot per row, so both vectors share an index; the slots of marked rows stay empty and must
  // not be read.
  s.decoded.resize(s.rows.size());
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    if (!s.rows[i].same) s.decoded[i] = decode_block_row(s.rows[i]);
  }
  return s;
}

// Computed the first time it is asked for: a save needs the canonical text
// and hash of a whole note only for a version or a checkpoint decision.
class LazyCanonical {
 public:
  explicit LazyCanonical(std::function<std::string()> text) : text_(std::move(text)) {}
  const CanonicalBlocks& get() {
    // The text is asked for once and the result kept, so later changes to whatever `text_` reads
    // are not seen. The first call has to wait until that content is final.
    if (!value_) value_ = canonical_of(text_());
    return *value_;
  }

 private:
  std::function<std::string()> text_;
  std::optional<CanonicalBlocks> value_;
};

}  // namespace

// Copies the payload, because the other overload moves the blocks out of it.
NoteMetadataDto save_note(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                          const SaveNotePayloadDto& payload, const Clock& clock) {
  return save_note(conn, space_id, note_id, SaveNotePayloadDto(payload), clock);
}

// Saves the parts the payload names and leaves absent ones alone. The caller states the content
// revision it started from: with 7 expected and 7 stored the save goes on and a change makes it 8;
// with 8 stored it ends in a conflict and nothing is written. Inside the transaction it first
// reads and plans, then decides on a checkpoint, then writes. A save may write a change, a
// version, both or neither.
NoteMetadataDto save_note(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                          SaveNotePayloadDto&& payload, const Clock& clock) {

  // create_note starts the revision at 1, so a smaller number can only be a malformed request and
  // not a conflict.
  if (payload.expected_content_revision < 1) {
    throw validation_error("expectedContentRevision deve ser maior ou igual a 1.");
  }
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Write);
  require_note_write(conn, note_id, space_id, user);

  with_storage_errors([&] {
    // Opened before the note is read, so the revision comparison and the writes belong to one
    // transaction.
    Transaction tx(conn);
    struct Stored {
      std::string title;
      std::int64_t content_revision, current_version;
      std::string snippet, updated_at;
      std::int64_t sync_revision;
    };
    std::optional<Stored> note;
    {
      Statement st(conn,
                   "SELECT title, content_revision, current_version, snippet, updated_at, sync_revision\n"
                   "         FROM notes\n"
                   "         WHERE id = ?1 AND workspace_id = ?2");
      st.bind(1, note_id).bind(2, space_id);
      if (st.step()) note = Stored{st.text(0), st.int64(1), st.int64(2), st.text(3), st.text(4), st.int64(5)};
    }
    if (!note) throw not_found_error("Nota não encontrada.");
    if (note->content_revision != payload.expected_content_revision) {
      throw conflict_error("Conflito de concorrência: expected_content_revision diverge da revisão atual da nota.");
    }
    const NoteVersionRow latest = check_latest_version(conn, note_id, note->current_version);
    const std::string now = now_text(clock);

    std::string title = note->title;
    bool title_changed = false;
    if (payload.title) {
      // Checked even when equal to the stored title. Unlike in create_note, the title is then
      // stored as given, without trimming.
      validate_note_title(*payload.title);
      if (*payload.title != note->title) {
        title = *payload.title;
        title_changed = true;
      }
    }

    // The payload's blocks before the id repair: a block whose id the note
    // already holds keeps it, and only such a block can be proven stored.
    std::vector<BlockNodeDto> new_blocks;
    // Moving the list out leaves the optional itself engaged, so the later tests of payload.blocks
    // still tell whether blocks were sent.
    if (payload.blocks) new_blocks = std::move(*payload.blocks);
    const std::vector<BlockNodeDto>* given = payload.blocks ? &new_blocks : nullptr;
    const StoredBlocks stored = read_stored_blocks(conn, note_id, given);
    // Holds references to `stored` and `new_blocks` and may be run much later. That works because
    // the id repair leaves blocks with an id of the note's own unchanged, and marked rows refer to
    // just those.
    LazyCanonical stored_canonical([&] { return canonical_blocks_text(stored.list(new_blocks)); });

    bool blocks_changed = false;
    std::string new_text;  // the canonical text of the new blocks, also the payload's `blocks`
    std::string snippet = note->snippet;
    // An absent list leaves the blocks alone. An empty list is a real value: against three stored
    // rows the sizes differ and it counts as a change.
    if (payload.blocks) {
      // The repair comes before the comparison, so the blocks are judged and later written with
      // their final ids. When every id matches its row, the set and the lookups are skipped.
      if (!stored.in_place(new_blocks)) repair_foreign_block_ids(conn, note_id, new_blocks, stored.ids());
      // The size test goes first: once it passes, each index of the new list also has a row. The
      // loop stops at the first difference, and marked rows need no comparison.
      blocks_changed = new_blocks.size() != stored.rows.size();
      for (std::size_t i = 0; i < new_blocks.size() && !blocks_changed; ++i) {
        blocks_changed = !stored.rows[i].same && !same_block(new_blocks[i], *stored.decoded[i]);
      }
      if (blocks_changed) {
        snippet = note_snippet(new_blocks);
        std::vector<const BlockNodeDto*> list;
        list.reserve(new_blocks.size());
        for (const auto& b : new_blocks) list.push_back(&b);
        new_text = canonical_blocks_text(list);
      }
    }
    // `new_text` is filled only when the blocks changed, so this is to be reached through
    // `effective`, which makes that test.
    LazyCanonical new_canonical([&] { return new_text; });
    // The content as it will be after the save. Unchanged blocks reuse the stored text and hash
    // instead of working them out a second time.
    auto effective = [&]() -> const CanonicalBlocks& {
      return blocks_changed ? new_canonical.get() : stored_canonical.get();
    };

    PropertiesPlan properties;
    if (payload.properties) properties = plan_note_properties(conn, note_id, now, *payload.properties);
    TagsPlan tags;
    // Absent tags leave the plan empty. An empty list is different: nothing is wanted, so the plan
    // removes each tag the note has.
    if (payload.tags) tags = plan_note_tags(conn, space_id, note_id, *payload.tags);

    // The hashes are passed as functions so that the rule pays for them only if it asks. The views
    // they answer point into values cached by the two lazy objects, which live until the
    // transaction ends.
    const auto checkpoint = checkpoint_rule(CheckpointInputs{
        payload.checkpoint_intent, note->title, [&]() -> std::string_view { return stored_canonical.get().sha256_hex; },
        note->updated_at, title, [&]() -> std::string_view { return effective().sha256_hex; }, &latest, now});
    const bool changed = title_changed || blocks_changed || properties.changed || tags.changed();
    std::int64_t content_revision = note->content_revision;
    std::int64_t sync_revision = note->sync_revision;
    // Both revisions rise once however many parts changed. A save that only makes a checkpoint
    // leaves them as they are.
    if (changed) {
      // Tested before adding, since overflow of a signed integer is undefined in C++.
      if (note->content_revision == std::numeric_limits<std::int64_t>::max()) {
        throw validation_error("Overflow na revisão de conteúdo da nota: limite máximo atingido.");
      }
      content_revision = note->content_revision + 1;
      sync_revision = next_sync_revision(note->sync_revision);
    }
    if (!checkpoint && !changed) return;  // nothing to write: the transaction rolls back

    std::int64_t version = note->current_version;
    if (checkpoint) {
      version = next_version_number(note->current_version);
      const bool after = checkpoint->snapshot_after_save;
      // The earlier content comes from the rows read at the start, not from the table, so the
      // snapshot does not depend on whether the blocks have been rewritten yet.
      const CanonicalBlocks& snap = after ? effective() : stored_canonical.get();
      // Title and content are taken from the same side of the save; mixing them would record a
      // state the note never had.
      insert_note_version(conn, note_id, version, after ? title : note->title, snap.sha256_hex, snap.json, user,
                          checkpoint->summary, now);
    }
    if (blocks_changed) {
      write_note_blocks(conn, space_id, note_id, new_blocks, stored.rows);
      // Links are derived from the blocks, so they are rebuilt exactly when the blocks changed.
      rebuild_note_links(conn, space_id, note_id, new_blocks);
    }
    if (properties.changed) rewrite_note_properties(conn, note_id, properties.rows);
    // Called without a test because an empty plan writes nothing. It must come before the tag
    // names are read back for the outbox.
    apply_note_tags(conn, space_id, note_id, tags, now);

    if (changed) {
      const std::string device = local_device_id(conn);
      // `version` is still the current one unless a checkpoint was made above, and `snippet` is
      // the stored one unless the blocks changed.
      update_note_content(conn, space_id, note_id, {title, snippet, content_revision, version, sync_revision, now});
      // New tags are recorded ahead of the note's own record, which mentions them by name.
      for (const auto& t : tags.to_create) {
        json::Value tag = json::Value::object();
        tag["color"] = nullptr;
        tag["name"] = t.name;
        insert_outbox_mutation(conn, OutboxChange{new_uuid_v7(clock).to_string(), std::string(space_id), device, user,
                                                  SyncEntityType::Tag, t.id, OutboxOperation::Create, std::nullopt, 1,
                                                  std::move(tag), now});
      }
      // Written member by member in the value form, keys in byte order.
      std::string out;
      json::Writer w(out);
      w.begin_object();
      if (blocks_changed) w.key("blocks").raw(new_text);
      if (properties.changed) {
        // Read back after the rewrite, so the record carries the properties as stored rather than
        // as sent.
        const auto stored_properties = read_note_properties(conn, note_id);
        payload_member("propriedades", [&] {
          w.key("properties");
          write_value(w, stored_properties);
          return 0;
        });
      }
      if (tags.changed()) {
        // The whole list after the change, not the difference, so a receiver can replace the
        // note's tags with it.
        const auto names = note_tag_names(conn, note_id);
        w.key("tags").begin_array();
        for (const auto& n : names) w.string(n);
        w.end_array();
      }
      if (title_changed) w.key("title").string(title);
      w.end_object();
      // Carries both the sync revision the change was built on and the new one. Members that did
      // not change are missing from the text, not null.
      insert_outbox_text(conn,
                         OutboxChange{new_uuid_v7(clock).to_string(), std::string(space_id), device, user,
                                      SyncEntityType::Note, std::string(note_id), OutboxOperation::Update,
                                      note->sync_revision, sync_revision, json::Value(), now},
                         out);
    } else {
      // A checkpoint without a change moves just the version number. Revisions and updated_at stay
      // and no outbox record is written, so another client's expected revision remains valid.
      Statement(conn,
                "UPDATE notes\n"
                "             SET current_version = ?1\n"
                "             WHERE id = ?2 AND workspace_id = ?3")
          .bind(1, version)
          .bind(2, note_id)
          .bind(3, space_id)
          .run();
    }
    // Comes after the last outbox record, so a change and its records are stored together or not
    // at all.
    tx.commit();
  });
  return get_note_metadata(conn, space_id, note_id);
}

}  // namespace norvo::db
