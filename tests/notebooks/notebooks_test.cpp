/*
 * Runs the notebook operations against a database prepared by the SpaceDb fixture and checks the
 * returned object, the stored row and the records added to sync_outbox. Most starting states are
 * inserted with plain SQL, which adds nothing to the outbox, so a record found there comes from
 * the operation under test. Roles are set with set_member and the creator of a space with
 * link_space, and tests change them between calls to see which rule answers first. Refused calls
 * are followed by checks that names, order, revisions and outbox stayed as they were.
 */
#include "notebooks/notebooks.h"

#include <optional>
#include <string>
#include <vector>

#include "core/ids.h"
#include "fixtures/space_fixture.h"

namespace norvo::test {
namespace {

// An account id that is not the local user's. It stands both for the owner of a notebook and for
// the creator of a linked space, two roles that the rules treat separately.
constexpr const char* kOther = "conta-de-outra-pessoa";

// Each test gets a booted database, with `ws` as the space it works in. The helpers below write
// rows directly, so a test can build states that the operations themselves would refuse or would
// log.
class Notebooks : public SpaceDb {
 protected:
  // The order matters: the base fixture comes up first, and `ws` is copied only after boot(), from
  // the ids it leaves behind.
  void SetUp() override {
    SpaceDb::SetUp();
    boot();
    ws = ids.workspace_id;
  }

  // A notebook row as another device or an older version may have left it.
  std::string add_notebook(std::string_view space, std::string_view name, std::int64_t sort_order,
                           std::optional<std::string> owner, bool trashed = false,
                           std::string_view created_at = "2026-01-01T00:00:00.000Z",
                           std::int64_t revision = 1) {
    const std::string id = new_uuid_v4().to_string();
    // One flag sets both trash columns: with ?7 = 1 the row is trashed at its creation time, and
    // with 0 the CASE has no ELSE, so trashed_at is NULL. ?5 also fills both created_at and
    // updated_at. An owner of nullopt is stored as NULL, which is what "ownerless" means in these
    // tests.
    db::Statement(conn,
                  "INSERT INTO notebooks (id, workspace_id, name, sort_order, created_at, updated_at, "
                  "owner_id, is_trashed, trashed_at, sync_revision) VALUES (?1, ?2, ?3, ?4, ?5, ?5, "
                  "?6, ?7, CASE WHEN ?7 = 1 THEN ?5 END, ?8)")
        .bind(1, id)
        .bind(2, space)
        .bind(3, name)
        .bind(4, sort_order)
        .bind(5, created_at)
        .bind(6, owner)
        .bind(7, trashed ? 1 : 0)
        .bind(8, revision)
        .run();
    return id;
  }

  // A notebook of nullopt makes a loose note, the kind ensure_notebooks has to place. The revision
  // columns are not named, so they take the table's defaults until a test sets them.
  std::string add_note(std::string_view space, std::optional<std::string> notebook,
                       bool trashed = false, std::string_view created_at = "2026-01-01T00:00:00.000Z") {
    const std::string id = new_uuid_v4().to_string();
    db::Statement(conn,
                  "INSERT INTO notes (id, workspace_id, notebook_id, title, created_at, updated_at, "
                  "is_trashed, trashed_at) VALUES (?1, ?2, ?3, 'Nota', ?4, ?4, ?5, "
                  "CASE WHEN ?5 = 1 THEN ?4 END)")
        .bind(1, id)
        .bind(2, space)
        .bind(3, notebook)
        .bind(4, created_at)
        .bind(5, trashed ? 1 : 0)
        .run();
    return id;
  }

  // A second space where the local user has `role`.
  std::string add_space(std::string_view role) {
    const std::string id = new_uuid_v4().to_string();
    // The id doubles as the slug, so several spaces can exist in one test. The local user is
    // owner_id whatever `role` says; the role lives in the membership written by set_member. No
    // link row is added, so the space has no other creator until link_space is called.
    db::Statement(conn,
                  "INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) "
                  "VALUES (?1, 'Mesa', ?1, ?2, 1, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')")
        .bind(1, id)
        .bind(2, ids.user_id)
        .run();
    set_member(id, ids.user_id, role);
    return id;
  }

  // One outbox record as the tests compare it. `base` is the revision before the change and can be
  // NULL in the table; `resulting` is the revision after it.
  struct OutboxRow {
    std::string kind, entity, operation;
    std::optional<std::int64_t> base;
    std::int64_t resulting;
    std::string payload;
  };
  std::vector<OutboxRow> outbox() {
    // Ordered by local_sequence, so rows.back() is the latest write and indexes follow the order
    // in which an operation wrote its records.
    db::Statement st(conn,
                     "SELECT entity_type, entity_id, operation, base_sync_revision, "
                     "resulting_sync_revision, payload_json FROM sync_outbox ORDER BY local_sequence");
    return db::collect_rows(st, [](const db::Statement& r) {
      return OutboxRow{r.text(0), r.text(1), r.text(2), r.optional_int64(3), r.int64(4), r.text(5)};
    });
  }

  // Both arguments are pasted into the SQL text, so they must be plain table names and ids without
  // quotes.
  std::int64_t revision_of(std::string_view table, std::string_view id) {
    return count("SELECT sync_revision FROM " + std::string(table) + " WHERE id = '" + std::string(id) + "'");
  }

  // Keeps the order given by list_notebooks, so it checks positions as well as which notebooks are
  // live.
  std::vector<std::string> list_ids() {
    std::vector<std::string> out;
    for (const auto& nb : db::list_notebooks(conn, ws)) out.push_back(nb.id);
    return out;
  }

  std::string ws;
};

// The table spells out two rules. Notes can be created when the notebook has no owner or is the
// user's, and the space was not created by another account; the role plays no part, so even a
// VIEWER gets true. Claiming needs those same conditions plus the ADMIN role and no owner at all.
TEST_F(Notebooks, PermissionFlagsFollowRoleOwnerAndCreator) {
  enum class Creator { NoLink, LinkWithoutOwner, LinkByUser, LinkByOther };
  enum class Owner { None, User, Other };
  struct Case {
    const char* role;
    Owner owner;
    Creator creator;
    bool can_create;
    bool can_claim;
  } cases[] = {
      {"ADMIN", Owner::None, Creator::NoLink, true, true},
      {"ADMIN", Owner::User, Creator::NoLink, true, false},
      {"ADMIN", Owner::Other, Creator::NoLink, false, false},
      {"ADMIN", Owner::None, Creator::LinkWithoutOwner, true, true},
      {"ADMIN", Owner::None, Creator::LinkByUser, true, true},
      {"ADMIN", Owner::Other, Creator::LinkByUser, false, false},
      {"ADMIN", Owner::None, Creator::LinkByOther, false, false},
      {"ADMIN", Owner::User, Creator::LinkByOther, false, false},
      {"EDITOR", Owner::None, Creator::NoLink, true, false},
      {"EDITOR", Owner::User, Creator::LinkByUser, true, false},
      {"EDITOR", Owner::None, Creator::LinkByOther, false, false},
      {"VIEWER", Owner::None, Creator::NoLink, true, false},
      {"COMMENTER", Owner::Other, Creator::NoLink, false, false},
  };
  for (const Case& c : cases) {
    // Each case starts without notebooks or links. A link left by the previous case would turn
    // NoLink into something else, and a leftover notebook would break the size check of 1 below.
    sql("DELETE FROM notebooks; DELETE FROM sync_links;");
    set_member(ws, ids.user_id, c.role);
    switch (c.creator) {
      case Creator::NoLink: break;
      case Creator::LinkWithoutOwner: link_space(ws, nullptr); break;
      case Creator::LinkByUser: link_space(ws, ids.user_id.c_str()); break;
      case Creator::LinkByOther: link_space(ws, kOther); break;
    }
    std::optional<std::string> owner;
    if (c.owner == Owner::User) owner = ids.user_id;
    if (c.owner == Owner::Other) owner = kOther;
    const std::string id = add_notebook(ws, "Caderno", 0, owner);

    const std::string label = std::string(c.role) + " owner " + std::to_string(int(c.owner)) +
                              " creator " + std::to_string(int(c.creator));
    db::NotebookDto one = db::load_notebook(conn, ws, id);
    EXPECT_EQ(one.owner_id, owner) << label;
    EXPECT_EQ(one.can_create_notes, c.can_create) << label;
    EXPECT_EQ(one.can_claim, c.can_claim) << label;
    auto list = db::list_notebooks(conn, ws);
    ASSERT_EQ(list.size(), 1u) << label;
    // Comparing the whole JSON makes sure that the list and the single load compute the same flags
    // and counts, not only the fields checked above.
    EXPECT_EQ(json::write(list[0].to_json()), json::write(one.to_json())) << label;
  }
}

// Covers what the list shows and what it hides, then shows that a hidden notebook can still be
// reached by id.
TEST_F(Notebooks, ListCountsLiveNotesAndLeavesTrashedNotebooksOut) {
  EXPECT_TRUE(db::list_notebooks(conn, ws).empty());
  // B is inserted first but A is a month older, and both have position 1. Insertion order would
  // therefore give the wrong answer; only the tie-break on creation time puts A first.
  const std::string b = add_notebook(ws, "B", 1, std::nullopt, false, "2026-01-01T00:00:00.000Z");
  const std::string a = add_notebook(ws, "A", 1, std::nullopt, false, "2025-12-01T00:00:00.000Z");
  const std::string trashed = add_notebook(ws, "Lixo", 0, std::nullopt, true);
  add_note(ws, a);
  add_note(ws, a);
  add_note(ws, a, /*trashed=*/true);
  // Makes the first inserted note, one of A's two live ones, private. It must still be counted:
  // three notes, less the trashed one, gives 2.
  sql("UPDATE notes SET visibility = 'PRIVATE' WHERE notebook_id = '" + a + "' AND is_trashed = 0 "
      "AND rowid = (SELECT MIN(rowid) FROM notes)");

  auto list = db::list_notebooks(conn, ws);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, a);  // same position: the older first
  EXPECT_EQ(list[0].note_count, 2);
  EXPECT_EQ(list[1].id, b);
  EXPECT_EQ(list[1].note_count, 0);

  // Found, renamed and claimed while it stays in the trash.
  EXPECT_EQ(db::load_notebook(conn, ws, trashed).name, "Lixo");
  EXPECT_EQ(db::rename_notebook(conn, ws, trashed, "Lixo velho").name, "Lixo velho");
  EXPECT_EQ(db::claim_notebook(conn, ws, trashed).owner_id, ids.user_id);
  EXPECT_EQ(count("SELECT is_trashed FROM notebooks WHERE id = '" + trashed + "'"), 1);
  EXPECT_EQ(db::list_notebooks(conn, ws).size(), 2u);

  // The user is ADMIN in the other space too, so the refusals below come from asking for the
  // notebook through the wrong space, not from a missing role.
  const std::string elsewhere = add_notebook(add_space("ADMIN"), "Fora", 0, std::nullopt);
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the
  // three would have different types and could not share one braced list.
  for (auto* op : {+[](sqlite3* c, const std::string& w, const std::string& n) { db::load_notebook(c, w, n); },
                   +[](sqlite3* c, const std::string& w, const std::string& n) { db::rename_notebook(c, w, n, "X"); },
                   +[](sqlite3* c, const std::string& w, const std::string& n) { db::claim_notebook(c, w, n); }}) {
    auto e = error_of([&] { op(conn, ws, elsewhere); });
    EXPECT_EQ(e.code, CommandErrorCode::ResourceNotFound);
    EXPECT_EQ(e.message, "Caderno não encontrado neste workspace.");
  }
}

TEST_F(Notebooks, RenameWritesOnlyARealChange) {
  db::NotebookDto nb = db::create_notebook(conn, ws, "Campanha");
  // create_notebook writes to the outbox itself, so later counts are taken relative to this one.
  const std::size_t created = outbox().size();

  // The name is trimmed before it is compared. What remains equals the stored name, so the time,
  // the revision and the outbox all stay put.
  db::NotebookDto same = db::rename_notebook(conn, ws, nb.id, "  Campanha \t");
  EXPECT_EQ(same.updated_at, nb.updated_at);
  EXPECT_EQ(revision_of("notebooks", nb.id), 1);
  EXPECT_EQ(outbox().size(), created);

  // A difference in case alone is a real change: the revision goes from 1 to 2, with one record
  // carrying base 1, result 2 and only the changed field.
  db::NotebookDto renamed = db::rename_notebook(conn, ws, nb.id, " campanha ");
  EXPECT_EQ(renamed.name, "campanha");
  EXPECT_TRUE(renamed.can_create_notes);
  EXPECT_EQ(revision_of("notebooks", nb.id), 2);
  auto rows = outbox();
  ASSERT_EQ(rows.size(), created + 1);
  EXPECT_EQ(rows.back().operation, "UPDATE");
  EXPECT_EQ(rows.back().base, 1);
  EXPECT_EQ(rows.back().resulting, 2);
  EXPECT_EQ(rows.back().payload, R"({"name":"campanha"})");
  EXPECT_EQ(json::write(renamed.to_json()), json::write(db::load_notebook(conn, ws, nb.id).to_json()));

  // An EDITOR of a space created by another account still renames.
  set_member(ws, ids.user_id, "EDITOR");
  // A space created by another account takes away can_create_notes but not the right to rename an
  // ownerless or own notebook.
  link_space(ws, kOther);
  EXPECT_EQ(db::rename_notebook(conn, ws, nb.id, "Mesa").name, "Mesa");
  EXPECT_FALSE(db::load_notebook(conn, ws, nb.id).can_create_notes);

  // Another member's notebook is its owner's to rename.
  const std::string others = add_notebook(ws, "Alheio", 1, std::string(kOther));
  // Counted after the successful renames, so the refused one must leave exactly this number.
  const std::size_t before = outbox().size();
  EXPECT_EQ(error_of([&] { db::rename_notebook(conn, ws, others, "Tomado"); }).message,
            "Só o dono do caderno muda o nome dele.");
  EXPECT_EQ(db::load_notebook(conn, ws, others).name, "Alheio");
  EXPECT_EQ(outbox().size(), before);

  // Here the notebook itself could be renamed a moment ago; only the role has changed, so the
  // message is about reading rights.
  set_member(ws, ids.user_id, "VIEWER");
  auto e = error_of([&] { db::rename_notebook(conn, ws, nb.id, "Outro"); });
  EXPECT_EQ(e.message, "Você só pode ler este espaço: quem administra deu a você o papel de Leitor.");

  set_member(ws, ids.user_id, "ADMIN");
  // This is 2^53 - 1, the largest integer JavaScript holds exactly, so one more step is refused.
  // The new name has to differ from "Mesa", because an unchanged name would return before needing
  // a new revision.
  sql("UPDATE notebooks SET sync_revision = 9007199254740991");
  e = error_of([&] { db::rename_notebook(conn, ws, nb.id, "Outro"); });
  EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
  EXPECT_EQ(e.message, "Overflow na revisão de sincronização: excede o limite seguro do JavaScript.");
  EXPECT_EQ(db::load_notebook(conn, ws, nb.id).name, "Mesa");
}

// Goes through the refusals first, while the outbox is still empty, then claims once and repeats
// the claim.
TEST_F(Notebooks, ClaimTakesOnlyOwnerlessNotebooks) {
  const std::string ownerless = add_notebook(ws, "Antigo", 0, std::nullopt);
  const std::string others = add_notebook(ws, "Alheio", 1, std::string(kOther));

  // The notebook is free to take, so the role is the only thing in the way. The next refusal is
  // the reverse: the right role but an owner already there.
  set_member(ws, ids.user_id, "EDITOR");
  EXPECT_EQ(error_of([&] { db::claim_notebook(conn, ws, ownerless); }).message,
            "Só quem administra o espaço assume um caderno.");
  set_member(ws, ids.user_id, "ADMIN");
  EXPECT_EQ(error_of([&] { db::claim_notebook(conn, ws, others); }).message, "Este caderno já tem dono.");
  // Neither refused claim left a record. The notebooks came from add_notebook, which writes none
  // either.
  EXPECT_TRUE(outbox().empty());

  db::NotebookDto claimed = db::claim_notebook(conn, ws, ownerless);
  EXPECT_EQ(claimed.owner_id, ids.user_id);
  EXPECT_TRUE(claimed.can_create_notes);
  EXPECT_FALSE(claimed.can_claim);
  EXPECT_EQ(revision_of("notebooks", ownerless), 2);
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].payload, "{\"ownerId\":\"" + ids.user_id + "\"}");

  // Claiming one's own notebook again writes nothing.
  EXPECT_EQ(db::claim_notebook(conn, ws, ownerless).updated_at, claimed.updated_at);
  EXPECT_EQ(outbox().size(), 1u);

  // The same call on the user's own notebook succeeded quietly just above. It now fails, so the
  // creator of the space is checked before the shortcut for a notebook one already owns.
  link_space(ws, kOther);
  EXPECT_EQ(error_of([&] { db::claim_notebook(conn, ws, ownerless); }).message,
            "Só quem criou este espaço cria cadernos e notas nele.");
}

// A notebook is written only if its stored position differs from its index in the list that was
// sent.
TEST_F(Notebooks, ReorderWritesOnlyMovedNotebooksInListOrder) {
  const std::string a = add_notebook(ws, "A", 0, std::nullopt);
  const std::string b = add_notebook(ws, "B", 1, std::nullopt);
  const std::string c = add_notebook(ws, "C", 2, std::nullopt);

  // The stored order sent back changes nothing.
  auto same = db::reorder_notebooks(conn, ws, {a, b, c});
  EXPECT_EQ(same.size(), 3u);
  EXPECT_TRUE(outbox().empty());

  // Each one moves: C from 2 to 0, A from 0 to 1 and B from 1 to 2. That gives three records, in
  // the order of the list and not of the old positions.
  auto answer = db::reorder_notebooks(conn, ws, {c, a, b});
  std::vector<std::string> answered;
  for (const auto& nb : answer) answered.push_back(nb.id);
  EXPECT_EQ(answered, (std::vector<std::string>{c, a, b}));
  EXPECT_EQ(answered, list_ids());
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 3u);
  const std::string order[] = {c, a, b};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].entity, order[i]);
    EXPECT_EQ(rows[i].payload, "{\"sortOrder\":" + std::to_string(i) + "}");
    EXPECT_EQ(rows[i].resulting, 2);
  }

  // Gaps close: 0, 5, 9 sent in the same order writes the last two only.
  sql("DELETE FROM sync_outbox; UPDATE notebooks SET sort_order = 5 WHERE id = '" + a +
      "'; UPDATE notebooks SET sort_order = 9 WHERE id = '" + b + "'");
  // C already sits at 0 and is skipped, A goes from 5 to 1 and B from 9 to 2. C therefore keeps
  // the revision 2 it got from the first reorder.
  db::reorder_notebooks(conn, ws, {c, a, b});
  rows = outbox();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entity, a);
  EXPECT_EQ(rows[1].entity, b);
  EXPECT_EQ(revision_of("notebooks", c), 2);
}

// The list must name each live notebook of the space exactly once, and a refusal or a failure
// halfway must change nothing.
TEST_F(Notebooks, ReorderRefusesAnythingButTheLiveNotebooks) {
  const std::string a = add_notebook(ws, "A", 0, std::nullopt);
  const std::string b = add_notebook(ws, "B", 1, std::nullopt);
  const std::string trashed = add_notebook(ws, "Lixo", 1, std::nullopt, true);
  const std::string foreign = add_notebook(add_space("ADMIN"), "Fora", 0, std::nullopt);
  const std::string unknown = new_uuid_v4().to_string();

  // In turn: nothing, one missing, one unknown extra, a trashed one in place of B, a foreign one
  // in place of A, and a trashed extra. {a, trashed} and {b, foreign} have the right length, so
  // comparing counts alone would let them through.
  const std::vector<std::vector<std::string>> refused = {
      {}, {a}, {a, b, unknown}, {a, trashed}, {b, foreign}, {a, b, trashed}};
  for (const auto& list : refused) {
    auto e = error_of([&] { db::reorder_notebooks(conn, ws, list); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message, "A lista de IDs não corresponde a uma permutação exata dos cadernos do workspace.")
        << list.size();
  }
  // Also of the right length, but a repeated id has its own message, which is why it stands apart
  // from the table.
  EXPECT_EQ(error_of([&] { db::reorder_notebooks(conn, ws, {a, a}); }).message,
            "IDs de cadernos duplicados não são permitidos.");
  // For a space without notebooks the empty list is the exact permutation, although the same list
  // was refused above for a space with two.
  EXPECT_TRUE(db::reorder_notebooks(conn, add_space("EDITOR"), {}).empty());

  // The second changed notebook cannot grow: neither is written.
  sql("UPDATE notebooks SET sync_revision = 9007199254740991 WHERE id = '" + a + "'");
  // B would move from 1 to 0 and could be written; A would move from 0 to 1 but is at the revision
  // limit. B must keep position and revision, so the reorder is all or nothing.
  auto e = error_of([&] { db::reorder_notebooks(conn, ws, {b, a}); });
  EXPECT_EQ(e.message, "Overflow na revisão de sincronização: excede o limite seguro do JavaScript.");
  EXPECT_EQ(list_ids(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(revision_of("notebooks", b), 1);
  EXPECT_TRUE(outbox().empty());

  // A is still at its revision limit, yet the answer is an access error: the role is checked
  // before any revision is worked out.
  set_member(ws, ids.user_id, "COMMENTER");
  EXPECT_EQ(error_of([&] { db::reorder_notebooks(conn, ws, {b, a}); }).code,
            CommandErrorCode::WorkspaceAccessDenied);
}

// One run of ensure_notebooks over four spaces that differ in role, creator and content, then a
// second run that finds nothing to do, then a space with only trashed notebooks.
TEST_F(Notebooks, EnsurePlacesLooseNotesAndGivesEmptySpacesANotebook) {
  // The personal space: two loose notes (one trashed), no notebook at all.
  const std::string n1 = add_note(ws, std::nullopt, false, "2026-01-02T00:00:00.000Z");
  // Inserted second but created a day earlier than the first note, so the order of the moves
  // checked below can only come from created_at.
  const std::string n2 = add_note(ws, std::nullopt, /*trashed=*/true, "2026-01-01T00:00:00.000Z");
  // Two different values, so that the checks can tell which of the two counters a move advances.
  sql("UPDATE notes SET sync_revision = 4, content_revision = 3 WHERE id = '" + n1 + "'");
  // A space with only a loose-notes notebook owned by somebody else: a new
  // one of the user's own takes the note.
  const std::string shared = add_space("EDITOR");
  const std::string theirs = add_notebook(shared, "Notas sem caderno", 0, std::string(kOther));
  const std::string n3 = add_note(shared, std::nullopt);
  // Left alone: a space the user only reads and one created by another account.
  const std::string read_only = add_space("VIEWER");
  const std::string n4 = add_note(read_only, std::nullopt);
  const std::string linked = add_space("ADMIN");
  link_space(linked, kOther);
  add_note(linked, std::nullopt);

  // One new notebook each for the personal and the shared space; the moved notes are the two loose
  // ones here and the one in the shared space.
  db::EnsureNotebooksResultDto r = db::ensure_notebooks(conn);
  EXPECT_EQ(json::write(r.to_json()), R"({"createdNotebooks":2,"movedNotes":3})");

  auto personal = db::list_notebooks(conn, ws);
  ASSERT_EQ(personal.size(), 1u);  // no "Meu caderno" beside it
  EXPECT_EQ(personal[0].name, "Notas sem caderno");
  // Both notes are in this notebook, but the trashed one is not counted. It moves along and stays
  // in the trash.
  EXPECT_EQ(personal[0].note_count, 1);
  EXPECT_EQ(text("SELECT notebook_id FROM notes WHERE id = '" + n2 + "'"), personal[0].id);
  EXPECT_EQ(count("SELECT is_trashed FROM notes WHERE id = '" + n2 + "'"), 1);
  EXPECT_EQ(revision_of("notes", n1), 5);
  // Moving a note changes its place and not its content: the sync revision goes from 4 to 5 while
  // this one stays at 3.
  EXPECT_EQ(count("SELECT content_revision FROM notes WHERE id = '" + n1 + "'"), 3);
  // The existing notebook has the right name but belongs to another member, so the note must not
  // land in it.
  EXPECT_NE(text("SELECT notebook_id FROM notes WHERE id = '" + n3 + "'"), theirs);
  // The two notes left loose are those of the read-only space and of the space created by another
  // account. Neither space got a notebook either.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE notebook_id IS NULL"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notebooks WHERE workspace_id IN ('" + read_only + "', '" +
                  linked + "')"),
            0);
  (void)n4;

  // Moves of the personal space: oldest note first, base and resulting
  // revisions, one notebook id.
  std::vector<OutboxRow> moves;
  // Drops the notebook records and the move in the shared space, so the order of the personal
  // space can be checked by itself.
  for (auto& row : outbox())
    if (row.kind == "NOTE" && row.entity != n3) moves.push_back(row);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].entity, n2);
  EXPECT_EQ(moves[1].entity, n1);
  EXPECT_EQ(moves[1].base, 4);
  EXPECT_EQ(moves[1].resulting, 5);
  EXPECT_EQ(moves[1].payload, "{\"notebookId\":\"" + personal[0].id + "\"}");
  // The note and its outbox record carry one and the same timestamp. The subquery finds a single
  // record, because the note was inserted without one.
  EXPECT_EQ(text("SELECT updated_at FROM notes WHERE id = '" + n1 + "'"),
            text("SELECT created_at FROM sync_outbox WHERE entity_id = '" + n1 + "'"));

  // Tidy now: nothing to do, nothing written.
  const std::size_t before = outbox().size();
  EXPECT_EQ(json::write(db::ensure_notebooks(conn).to_json()), R"({"createdNotebooks":0,"movedNotes":0})");
  EXPECT_EQ(outbox().size(), before);

  // A space whose notebooks are all in the trash gets "Meu caderno".
  sql("UPDATE notebooks SET is_trashed = 1, trashed_at = '2026-02-01T00:00:00.000Z' "
      "WHERE workspace_id = '" + ws + "'");
  // Without loose notes the missing notebook is a plain "Meu caderno"; "Notas sem caderno" is made
  // only to take loose notes. The shared space already has a live notebook, so just one is
  // created.
  EXPECT_EQ(json::write(db::ensure_notebooks(conn).to_json()), R"({"createdNotebooks":1,"movedNotes":0})");
  EXPECT_EQ(db::list_notebooks(conn, ws)[0].name, "Meu caderno");
}

// Three notebooks share the name. The trashed one is oldest and first in position but does not
// count; of the live two, the older wins although the other belongs to the user and has the lower
// position.
TEST_F(Notebooks, EnsureUsesTheOldestLiveLooseNotesNotebook) {
  add_notebook(ws, "Notas sem caderno", 0, std::nullopt, /*trashed=*/true, "2025-01-01T00:00:00.000Z");
  const std::string newer = add_notebook(ws, "Notas sem caderno", 1, ids.user_id, false, "2026-03-01T00:00:00.000Z");
  const std::string older = add_notebook(ws, "Notas sem caderno", 2, std::nullopt, false, "2026-02-01T00:00:00.000Z");
  const std::string note = add_note(ws, std::nullopt);
  EXPECT_EQ(json::write(db::ensure_notebooks(conn).to_json()), R"({"createdNotebooks":0,"movedNotes":1})");
  EXPECT_EQ(text("SELECT notebook_id FROM notes WHERE id = '" + note + "'"), older);
  (void)newer;
}

// The choice follows the list order and skips what the user may not write into.
TEST_F(Notebooks, DefaultNotebookIsTheFirstTheUserMayWriteInto) {
  // First in position but owned by someone else, so it is passed over. The user's own notebook at
  // 3 loses to the ownerless ones at 2, and between those the older wins: ownership allows a
  // choice but gives no preference.
  add_notebook(ws, "Alheio", 0, std::string(kOther));
  const std::string late = add_notebook(ws, "Meu", 3, ids.user_id);
  const std::string first = add_notebook(ws, "Sem dono", 2, std::nullopt, false, "2026-02-01T00:00:00.000Z");
  const std::string tie = add_notebook(ws, "Empate", 2, std::nullopt, false, "2026-03-01T00:00:00.000Z");
  EXPECT_EQ(db::choose_default_notebook(conn, ws), first);
  (void)late;
  (void)tie;

  // Only other members' notebooks, one even called "Meu caderno": a new one
  // of the user's own, reused the next time.
  sql("DELETE FROM notebooks");
  add_notebook(ws, "Meu caderno", 0, std::string(kOther));
  const std::string mine = db::choose_default_notebook(conn, ws);
  EXPECT_EQ(db::load_notebook(conn, ws, mine).owner_id, ids.user_id);
  EXPECT_EQ(db::choose_default_notebook(conn, ws), mine);
  // The other member's notebook and the new one. A third would mean that the second call had
  // created another instead of reusing it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notebooks"), 2);

  // Every notebook in the trash.
  sql("UPDATE notebooks SET is_trashed = 1, trashed_at = '2026-02-01T00:00:00.000Z'");
  // The user's own "Meu caderno" is in the trash now. It is neither reused nor restored; a new
  // live one is made.
  const std::string fresh = db::choose_default_notebook(conn, ws);
  EXPECT_EQ(db::load_notebook(conn, ws, fresh).name, "Meu caderno");
  EXPECT_EQ(count("SELECT is_trashed FROM notebooks WHERE id = '" + fresh + "'"), 0);

  // A writable notebook exists at this point, and still the call is refused because another
  // account created the space.
  link_space(ws, kOther);
  EXPECT_EQ(error_of([&] { db::choose_default_notebook(conn, ws); }).message,
            "Só quem criou este espaço cria cadernos e notas nele.");
}

}  // namespace
}  // namespace norvo::test
