/*
 * Runs the tag operations on one space and checks names, colours, conflicts and the revisions that
 * a change touches. A tag change advances the tag's own sync revision and writes a TAG record,
 * while a rename or a delete also advances the content revision of the notes carrying the tag,
 * without a NOTE record for them. Notes are inserted with plain SQL, so that side effect can be
 * read directly from their rows. Refused calls are followed by checks that nothing was written.
 */
#include "notebooks/tags.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ids.h"
#include "fixtures/space_fixture.h"

namespace norvo::test {
namespace {

class Tags : public SpaceDb {
 protected:
  // boot() must come before the copy, because `ws` is taken from the ids it leaves behind.
  void SetUp() override {
    SpaceDb::SetUp();
    boot();
    ws = ids.workspace_id;
  }

  db::TagDto create(std::string name, std::optional<std::string> color = std::nullopt) {
    return db::create_space_tag(conn, ws, db::CreateTagPayloadDto{std::move(name), std::move(color)});
  }

  // Goes through the JSON reader because a missing field and a null one mean different things: {}
  // asks for nothing, while {"color":null} removes the colour.
  db::TagDto update(const std::string& id, std::string_view payload_json) {
    return db::update_space_tag(conn, ws, id, db::read_update_tag_payload(json::parse(payload_json)));
  }

  // The note must be inserted before the note_tags row that refers to it. content_revision is left
  // to the table's default, which the tests rely on being 1.
  std::string add_note(const std::string& tag_id, bool trashed = false) {
    const std::string id = new_uuid_v4().to_string();
    sql("INSERT INTO notes (id, workspace_id, title, created_at, updated_at, is_trashed, trashed_at) "
        "VALUES ('" + id + "', '" + ws + "', 'Nota', '2026-01-01T00:00:00.000Z', "
        "'2026-01-01T00:00:00.000Z', " + (trashed ? "1, '2026-01-02T00:00:00.000Z'" : "0, NULL") + ");"
        "INSERT INTO note_tags (note_id, tag_id, created_at) VALUES ('" + id + "', '" + tag_id +
        "', '2026-01-01T00:00:00.000Z')");
    return id;
  }

  std::int64_t content_revision(const std::string& note) {
    return count("SELECT content_revision FROM notes WHERE id = '" + note + "'");
  }

  // (operation, payload) of the TAG records, oldest first.
  std::vector<std::pair<std::string, std::string>> tag_outbox() {
    // Limited to TAG records; tests that care about NOTE records count those separately.
    db::Statement st(conn,
                     "SELECT operation, payload_json FROM sync_outbox WHERE entity_type = 'TAG' "
                     "ORDER BY local_sequence");
    return db::collect_text_pair_rows(st);
  }

  std::string ws;
};

TEST_F(Tags, NamesAreCleanedAndTheSameNameIsAConflict) {
  // The ends are trimmed and each inner run of blanks becomes one space; the normalized name is
  // the lower case of that result.
  db::TagDto mestre = create("  Mestre\t   do Jogo ");
  EXPECT_EQ(mestre.name, "Mestre do Jogo");
  EXPECT_EQ(mestre.normalized_name, "mestre do jogo");
  EXPECT_EQ(mestre.color, std::nullopt);
  EXPECT_EQ(tag_outbox().back(), (std::pair<std::string, std::string>{
                                     "CREATE", R"({"color":null,"name":"Mestre do Jogo"})"}));

  // Sameness is full lower case, byte for byte: accents stay, U+0130 becomes
  // "i" + U+0307, a word-final capital sigma becomes ς.
  struct Case {
    const char* existing;
    const char* candidate;
    bool conflict;
  } cases[] = {
      {"VILÃO", "vilão", true},     {"VILÃO", "Vilao", false},
      {"\u0130ris", "i\u0307ris", true}, {"\u0130ris", "iris", false},
      {"ΟΔΟΣ", "οδος", true},       {"ΟΔΟΣ", "οδοσ", false},
      {"ΣΑ", "σα", true},           {"Elfo  Negro", "elfo negro", true},
  };
  // Without the tags of the previous case, only the pair at hand can clash. In the Greek rows the
  // last sigma of ΟΔΟΣ becomes ς, which equals "οδος" but not "οδοσ", while the first sigma of ΣΑ
  // becomes a plain σ.
  for (const Case& c : cases) {
    sql("DELETE FROM tags");
    create(c.existing);
    // Either way out is checked: returning means no conflict was expected, throwing means one was,
    // with this code and message.
    try {
      create(c.candidate);
      EXPECT_FALSE(c.conflict) << c.existing << " / " << c.candidate;
    } catch (const CommandError& e) {
      EXPECT_TRUE(c.conflict) << c.existing << " / " << c.candidate;
      EXPECT_EQ(e.code, CommandErrorCode::Conflict);
      EXPECT_EQ(e.message, "Tag com o mesmo nome já existe no workspace.");
    }
  }

  // 50 characters pass the name rule, but U+0130 lengthens the lower case.
  std::string dotted;
  // 49 letters plus U+0130 are 50 characters, but its lower case is two code points, so the
  // normalized name has 51. With "Z" at the end both forms have 50 and pass. The limit counts
  // characters, as each é takes two bytes in UTF-8.
  for (int i = 0; i < 49; ++i) dotted += "é";
  auto e = error_of([&] { create(dotted + "\u0130"); });
  EXPECT_EQ(e.message, "Nome normalizado da tag deve ter entre 1 e 50 caracteres.");
  EXPECT_EQ(create(dotted + "Z").name, dotted + "Z");
}

TEST_F(Tags, ListIsInByteOrderOfTheDisplayName) {
  // "Z" is byte 5A, "a" is 61, "b" is 62 and "É" starts with C3. Capitals therefore come before
  // small letters, and the accented name comes last.
  for (const char* name : {"arqueiro", "Ébano", "Zumbi", "bardo"}) create(name);
  std::vector<std::string> names;
  for (const auto& t : db::list_space_tags(conn, ws)) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zumbi", "arqueiro", "bardo", "Ébano"}));

  set_member(ws, ids.user_id, "VIEWER");
  EXPECT_EQ(db::list_space_tags(conn, ws).size(), 4u);
  // The id of a tag that exists, so the refusals below can only come from the role. Listing still
  // works for a VIEWER.
  const std::string id = db::list_space_tags(conn, ws)[0].id;
  for (auto op : std::vector<std::function<void()>>{
           [&] { create("Outra"); }, [&] { update(id, R"({"name":"X"})"); },
           [&] { db::delete_space_tag(conn, ws, id); }}) {
    auto err = error_of(op);
    EXPECT_EQ(err.code, CommandErrorCode::WorkspaceAccessDenied);
    EXPECT_EQ(err.message, "Você só pode ler este espaço: quem administra deu a você o papel de Leitor.");
  }
}

// Follows one tag through several updates; the revision and the payload show which fields were
// taken as changed.
TEST_F(Tags, UpdateWritesOnlyWhatChanges) {
  db::TagDto elfo = create("Elfo");
  const std::string live = add_note(elfo.id);
  const std::string trashed = add_note(elfo.id, true);

  // Nothing asked, the stored name with no colour change, null on no colour.
  for (const char* payload : {"{}", R"({"name":" Elfo "})", R"({"color":null})"}) {
    EXPECT_EQ(json::write(update(elfo.id, payload).to_json()), json::write(elfo.to_json())) << payload;
  }
  // Only the record of the creation: none of the three payloads wrote anything.
  EXPECT_EQ(tag_outbox().size(), 1u);
  EXPECT_EQ(count("SELECT sync_revision FROM tags"), 1);

  // A change of case alone is a rename: the notes get the next content revision.
  db::TagDto renamed = update(elfo.id, R"({"name":"elfo"})");
  EXPECT_EQ(renamed.name, "elfo");
  EXPECT_EQ(renamed.normalized_name, "elfo");
  EXPECT_EQ(renamed.created_at, elfo.created_at);
  EXPECT_EQ(count("SELECT sync_revision FROM tags"), 2);
  // The live and the trashed note both go from 1 to 2, so a rename does not skip the trash.
  EXPECT_EQ(content_revision(live), 2);
  EXPECT_EQ(content_revision(trashed), 2);
  EXPECT_EQ(tag_outbox().back().second, R"({"name":"elfo"})");

  // The stored name again with a colour: a colour-only change, notes untouched.
  db::TagDto coloured = update(elfo.id, R"({"name":"elfo","color":"#a1b2c3"})");
  EXPECT_EQ(coloured.color, "#a1b2c3");
  EXPECT_EQ(content_revision(live), 2);
  EXPECT_EQ(tag_outbox().back().second, R"({"color":"#a1b2c3"})");
  update(elfo.id, R"({"color":null})");
  EXPECT_EQ(tag_outbox().back().second, R"({"color":null})");
  // Creation gives 1, the rename 2, setting the colour 3 and removing it 4.
  EXPECT_EQ(count("SELECT sync_revision FROM tags"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE entity_type = 'NOTE'"), 0);

  create("Anão");
  // "ANÃO" has the lower case of the tag just created, so a rename meets the same conflict rule as
  // a creation.
  EXPECT_EQ(error_of([&] { update(elfo.id, R"({"name":"ANÃO"})"); }).code, CommandErrorCode::Conflict);
  // "Anão" sorts first because "A" comes before "e" in byte order, so index 1 is the tag whose
  // rename was refused.
  EXPECT_EQ(db::list_space_tags(conn, ws)[1].name, "elfo");
}

TEST_F(Tags, DeleteBumpsEveryNoteThatCarriedTheTag) {
  db::TagDto tag = create("Vilão", "#ff0000");
  // Two live notes and a trashed one. All three count as affected and get the next content
  // revision.
  const std::string notes[] = {add_note(tag.id), add_note(tag.id), add_note(tag.id, true)};
  db::DeleteTagResultDto r = db::delete_space_tag(conn, ws, tag.id);
  EXPECT_EQ(json::write(r.to_json()),
            "{\"success\":true,\"tagId\":\"" + tag.id + "\",\"affectedNotes\":3}");
  for (const auto& n : notes) EXPECT_EQ(content_revision(n), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_tags"), 0);
  EXPECT_EQ(tag_outbox().back(), (std::pair<std::string, std::string>{"DELETE", "{}"}));
  // A delete counts as one more revision: the tag was created at 1, so its last record results in
  // 2.
  EXPECT_EQ(count("SELECT resulting_sync_revision FROM sync_outbox WHERE operation = 'DELETE'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE entity_type = 'NOTE'"), 0);

  for (auto op : std::vector<std::function<void()>>{[&] { db::delete_space_tag(conn, ws, tag.id); },
                                                    [&] { update(tag.id, R"({"name":"X"})"); }}) {
    auto e = error_of(op);
    EXPECT_EQ(e.code, CommandErrorCode::ResourceNotFound);
    EXPECT_EQ(e.message, "Tag não encontrada.");
  }
}

// The revisions of the notes are part of the tag change, so one note that cannot advance stops the
// whole operation.
TEST_F(Tags, ANoteAtTheLastContentRevisionStopsRenameAndDelete) {
  db::TagDto tag = create("Elfo");
  const std::string ok = add_note(tag.id);
  const std::string full = add_note(tag.id);
  // The largest signed 64-bit value, so the next revision would not fit.
  sql("UPDATE notes SET content_revision = 9223372036854775807 WHERE id = '" + full + "'");
  for (auto op : std::vector<std::function<void()>>{[&] { update(tag.id, R"({"name":"Orc"})"); },
                                                    [&] { db::delete_space_tag(conn, ws, tag.id); }}) {
    auto e = error_of(op);
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message, "Overflow na revisão de conteúdo da nota: limite máximo atingido.");
  }
  EXPECT_EQ(db::list_space_tags(conn, ws)[0].name, "Elfo");
  // This note could have advanced, and it carries the tag as well. Still being at 1 after both
  // attempts shows that nothing was applied in part.
  EXPECT_EQ(content_revision(ok), 1);
  EXPECT_EQ(tag_outbox().size(), 1u);
  // A colour change touches no note and still passes.
  EXPECT_EQ(update(tag.id, R"({"color":"#00ff00"})").color, "#00ff00");
}

}  // namespace
}  // namespace norvo::test
