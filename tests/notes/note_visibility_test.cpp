/*
 * Checks who may change a note's visibility, favorite mark and notebook, and what each accepted
 * change writes. The tests set up notebooks, notes and images in the fixture's database, call the
 * note functions as the fixture's user, then compare the returned record or the refusal with the
 * stored columns. They also read the outbox from its start, so the indexes and counts they expect
 * depend on the order of the calls. The last test follows a visibility change from the note to the
 * images its blocks show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/note_change_fixture.h"
#include "notes/note_visibility.h"

namespace norvo::test {
namespace {

constexpr const char* kImg1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kImg2 = "1e2f3a4b-5c6d-4e7f-8a9b-0c1d2e3f4a5b";

// The comma test relies on `out` holding only "[" before the first block. Ids and files go in
// unescaped, so they must hold no quotes or backslashes. The pair {"blk_6", kImg2} becomes one
// image block whose file is kImg2 followed by ".png", which is how a block names its asset.
std::string image_blocks(std::initializer_list<std::pair<const char*, const char*>> blocks) {
  std::string out = "[";
  for (const auto& [id, file] : blocks) {
    if (out.size() > 1) out += ",";
    out += std::string(R"({"id":")") + id + R"(","type":"image","properties":{"file":")" + file + R"(.png"}})";
  }
  return out + "]";
}

class NoteVisibilityTest : public NoteChangeDb {
 protected:
  // No value means the column is NULL, which the tests expect for an image that is not kept to one
  // user.
  std::optional<std::string> private_owner(const char* asset) {
    db::Statement st(conn, "SELECT private_owner FROM note_assets WHERE id = ?1");
    st.bind(1, asset);
    st.step();
    return st.optional_text(0);
  }
};

// Who may change what, by the note's notebook owner and visibility.
TEST_F(NoteVisibilityTest, RulesByOwnerAndVisibility) {
  add_notebook(kBook1);                         // no owner
  add_notebook(kBook2, std::string(kOtherUser));  // someone else's
  // The three flags are separate because the rights differ: an EDITABLE note in someone else's
  // notebook may be marked favorite but not moved.
  struct Case {
    std::optional<std::string> notebook;
    const char* visibility;
    bool visibility_allowed, favorite_allowed, move_allowed;
  } cases[] = {
      {std::nullopt, "PRIVATE", false, true, true},
      {std::string(kBook1), "VISIBLE", false, true, true},
      {std::string(kBook2), "EDITABLE", false, true, false},
      {std::string(kBook2), "VISIBLE", false, false, false},
      {std::string(kBook2), "PRIVATE", false, false, false},
  };
  for (const auto& c : cases) {
    // Each case reuses kNote1, and an allowed move has already taken it out of its notebook, so
    // the table is emptied first.
    sql("DELETE FROM notes");
    add_note(kNote1, c.notebook, "Nota", "[]", c.visibility);
    const std::string label = c.notebook.value_or("-") + " " + c.visibility;
    // The refusal is the same in all five cases, even without a notebook or with an ownerless one:
    // where nobody owns the notebook, nobody passes as its owner.
    const auto vis = error_of([&] { db::set_note_visibility(conn, space, kNote1, "EDITABLE"); });
    EXPECT_EQ(vis.message, "Só o dono do caderno muda quem vê a nota.") << label;
    if (c.favorite_allowed) {
      EXPECT_TRUE(db::set_note_favorite(conn, space, kNote1, true).is_favorite) << label;
    } else {
      EXPECT_EQ(error_of([&] { db::set_note_favorite(conn, space, kNote1, true); }).message,
                "Esta nota está só para ler: o dono do caderno não liberou a edição.")
          << label;
    }
    if (c.move_allowed) {
      EXPECT_FALSE(db::move_note(conn, space, kNote1, std::nullopt).notebook_id) << label;
    } else {
      // The destination has no owner, so the refusal can only come from the notebook the note is
      // leaving.
      EXPECT_EQ(error_of([&] { db::move_note(conn, space, kNote1, std::string(kBook1)); }).message,
                "Só o dono do caderno move, apaga ou restaura as notas dele.")
          << label;
    }
  }
  // The owner may change the visibility; a case-different id is someone else.
  sql("DELETE FROM notes");
  sql(std::string("UPDATE notebooks SET owner_id = '") + user + "' WHERE id = '" + kBook2 + "'");
  add_note(kNote1, std::string(kBook2), "Nota", "[]", "VISIBLE");
  EXPECT_EQ(db::set_note_visibility(conn, space, kNote1, "PRIVATE").visibility, "PRIVATE");
  // Owner ids are compared by exact characters, so the upper-case form of the user's own id no
  // longer gives an owner's rights. The cast to unsigned char keeps toupper defined for negative
  // char values.
  std::string upper = user;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  sql("UPDATE notebooks SET owner_id = '" + upper + "' WHERE id = '" + kBook2 + "'");
  EXPECT_EQ(error_of([&] { db::set_note_visibility(conn, space, kNote1, "EDITABLE"); }).code,
            CommandErrorCode::WorkspaceAccessDenied);
}

TEST_F(NoteVisibilityTest, ArgumentAndRoleChecks) {
  add_note(kNote1, std::nullopt, "Nota");
  EXPECT_EQ(error_of([&] { db::set_note_visibility(conn, space, kNote1, "private"); }).message, "Visibilidade inválida.");
  // Both arguments are invalid here, and the message names the id, so the id is checked before the
  // visibility.
  EXPECT_EQ(error_of([&] { db::set_note_visibility(conn, space, "x", "hidden"); }).message,
            "Identificador 'x' inválido: deve ser um UUIDv4 puro RFC 4122.");
  EXPECT_EQ(error_of([&] { db::set_note_visibility(conn, space, kNote2, "PRIVATE"); }).message, "Nota não encontrada.");
  // kBook1 has not been added yet. Once it is added below with its last argument true, the move
  // still gets the same answer as for a missing row.
  EXPECT_EQ(error_of([&] { db::move_note(conn, space, kNote1, std::string(kBook1)); }).message,
            "Caderno não encontrado no workspace.");
  add_notebook(kBook1, std::nullopt, 0, true);
  EXPECT_EQ(error_of([&] { db::move_note(conn, space, kNote1, std::string(kBook1)); }).message,
            "Caderno não encontrado no workspace.");
  add_notebook(kBook2, std::string(kOtherUser));
  // The note has no notebook, so nothing stops it from leaving; this refusal is about the
  // destination and has its own message.
  EXPECT_EQ(error_of([&] { db::move_note(conn, space, kNote1, std::string(kBook2)); }).message,
            "Só o dono do caderno põe notas nele.");
  // The role is lowered last because it would refuse the earlier calls too. Marking a note without
  // a notebook as favorite is otherwise allowed.
  set_member(space, user, "VIEWER");
  EXPECT_EQ(error_of([&] { db::set_note_favorite(conn, space, kNote1, true); }).message,
            "Você só pode ler este espaço: quem administra deu a você o papel de Leitor.");
  // None of the refusals above may leave a record behind.
  EXPECT_TRUE(outbox().empty());
}

TEST_F(NoteVisibilityTest, FavoriteAndMoveRecordOnlyRealChanges) {
  add_notebook(kBook1);
  add_notebook(kBook2);
  add_note(kNote1, std::string(kBook1), "Nota");
  sql("UPDATE notes SET is_trashed = 1, trashed_at = '2026-01-03T00:00:00.000Z'");  // the trash is not consulted
  // The note is already not a favorite and already in kBook1, so both calls ask for the present
  // state and must leave updated_at and the outbox alone.
  db::set_note_favorite(conn, space, kNote1, false);
  db::move_note(conn, space, kNote1, std::string(kBook1));
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(text("SELECT updated_at FROM notes"), "2026-01-01T00:00:00.000Z");

  const auto fav = db::set_note_favorite(conn, space, kNote1, true);
  EXPECT_TRUE(fav.is_favorite);
  const auto moved = db::move_note(conn, space, kNote1, std::string(kBook2));
  EXPECT_EQ(moved.notebook_id, std::string(kBook2));
  // Neither change touches the content, so content_revision stays at 1 while the sync revision
  // goes from 1 to 2 with the favorite and from 2 to 3 with the move.
  EXPECT_EQ(moved.content_revision, 1);
  EXPECT_NE(moved.updated_at, "2026-01-01T00:00:00.000Z");
  const auto rows = outbox();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].payload, R"({"isFavorite":true})");
  EXPECT_EQ(rows[0].base, 1);
  EXPECT_EQ(rows[1].payload, std::string(R"({"notebookId":")") + kBook2 + "\"}");
  EXPECT_EQ(rows[1].base, 2);
  EXPECT_EQ(rows[1].resulting, 3);
}

TEST_F(NoteVisibilityTest, PrivateImagesFollowTheNote) {
  add_notebook(kBook1, user);
  add_asset(kImg1);
  add_asset(kImg2);
  add_asset("2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d", std::string(kOtherUser));
  // Note 1 shows both images (the first twice), one missing and one owned by
  // someone else; note 2, readable by others and in the trash, shows image 2.
  add_note(kNote1, std::string(kBook1), "Mapa",
           image_blocks({{"blk_1", kImg1}, {"blk_2", kImg1}, {"blk_3", kImg2},
                         {"blk_4", "3a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d"},
                         {"blk_5", "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d"}}),
           "EDITABLE");
  add_note(kNote2, std::nullopt, "Outra", image_blocks({{"blk_6", kImg2}}), "VISIBLE");
  sql(std::string("UPDATE notes SET is_trashed = 1, trashed_at = '2026-01-03T00:00:00.000Z' WHERE id = '") + kNote2 + "'");

  // Read beforehand because changing the visibility must not make the note look freshly edited.
  const auto before_updated = text("SELECT updated_at FROM notes WHERE id = '" + std::string(kNote1) + "'");
  const auto m = db::set_note_visibility(conn, space, kNote1, "PRIVATE");
  EXPECT_EQ(m.visibility, "PRIVATE");
  EXPECT_TRUE(m.can_change_visibility);
  EXPECT_EQ(m.updated_at, before_updated);
  // Image 1 is shown by this note alone, so it becomes private to the user. Image 2 stays open
  // because note 2 still shows it to others, even from the trash.
  EXPECT_EQ(private_owner(kImg1), user);
  EXPECT_EQ(private_owner(kImg2), std::nullopt);
  EXPECT_EQ(private_owner("2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d"), std::string(kOtherUser));
  auto rows = outbox();
  // Five image blocks give a single asset record: the repeated image counts once, and the shared,
  // missing and foreign ones are skipped. The asset's record comes before the note's.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entity_type, "ASSET");
  EXPECT_EQ(rows[0].entity_id, kImg1);
  EXPECT_EQ(rows[0].payload, "{\"privateOwner\":\"" + user + "\"}");
  EXPECT_EQ(rows[1].entity_type, "NOTE");
  EXPECT_EQ(rows[1].payload, R"({"visibility":"PRIVATE"})");

  // Back to visible: only the images owned by the user are released, each
  // with its record before the note's.
  db::set_note_visibility(conn, space, kNote1, "VISIBLE");
  EXPECT_EQ(private_owner(kImg1), std::nullopt);
  EXPECT_EQ(private_owner("2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d"), std::string(kOtherUser));
  rows = outbox();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2].entity_id, kImg1);
  EXPECT_EQ(rows[2].payload, R"({"privateOwner":null})");
  // Making the image private took its revision from 1 to 2, so the release starts from 2; the
  // note's own record does the same.
  EXPECT_EQ(rows[2].base, 2);
  EXPECT_EQ(rows[3].payload, R"({"visibility":"VISIBLE"})");
  EXPECT_EQ(rows[3].base, 2);

  db::set_note_visibility(conn, space, kNote1, "VISIBLE");
  EXPECT_EQ(outbox().size(), 4u);
  // Two real changes took the revision from 1 to 3, and the repeated VISIBLE added nothing.
  EXPECT_EQ(note_int(kNote1, "sync_revision"), 3);
}

}  // namespace
}  // namespace norvo::test
