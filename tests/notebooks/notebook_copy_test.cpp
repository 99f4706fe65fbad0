/*
 * Checks copying a notebook from one space into another, on the database the note fixture sets up.
 * The name chooser is first called alone, with an in-memory set standing for the names in use. The
 * other tests prepare a source notebook and a target space, run the whole copy, then read the
 * result back from the target through the ordinary note and asset readers. States such as a
 * trashed row or a block pointing at no image are set by direct SQL before the copy runs.
 */
#include "notebooks/notebook_copy.h"

#include <set>

#include "fixtures/note_fixture.h"
#include "notebooks/assets.h"
#include "notebooks/notebooks.h"
#include "store/workspaces.h"

namespace norvo::test {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

TEST(CopyName, SequenceOfCandidates) {
  FakeRandom random;
  std::set<std::string> used;
  // The set is captured by reference, so every later change to it is seen by the next call.
  auto taken = [&](std::string_view n) { return used.count(std::string(n)) > 0; };
  EXPECT_EQ(db::choose_copy_name("Campanha", taken, random), "Campanha");
  used = {"Campanha"};
  EXPECT_EQ(db::choose_copy_name("Campanha", taken, random), "Campanha (cópia)");
  used.insert("Campanha (cópia)");
  EXPECT_EQ(db::choose_copy_name("Campanha", taken, random), "Campanha (cópia 2)");
  // Takes the numbered suffixes 2 to 99 as well, which leaves only the last resort: 32 hexadecimal
  // digits in the brackets.
  for (int k = 2; k <= 99; ++k) used.insert("Campanha (cópia " + std::to_string(k) + ")");
  const std::string last = db::choose_copy_name("Campanha", taken, random);
  ASSERT_EQ(last.size(), std::string("Campanha (").size() + 32 + 1);
  EXPECT_TRUE(last.starts_with("Campanha (") && last.ends_with(")")) << last;
  // The prefix is 10 bytes, so the search starts at the first digit. The first byte that is not
  // lower-case hex must be the closing bracket, index 42 of 43.
  EXPECT_EQ(last.find_first_not_of("0123456789abcdef", 10), last.size() - 1) << last;

  // A long name gives way to its suffix, counted in characters.
  const std::string full(255 - 1, 'a');
  // 254 letters and one ç are 255 characters but 256 bytes, so counting bytes would cut at another
  // place.
  const std::string long_name = full + "ç";
  used = {long_name};
  const std::string cut = db::choose_copy_name(long_name, taken, random);
  // The suffix has 8 characters, so 247 letters stay; the numbered one below has 10, so 245 stay.
  // Both names come to exactly 255.
  EXPECT_EQ(cut, std::string(255 - 8, 'a') + " (cópia)");
  used.insert(cut);
  EXPECT_EQ(db::choose_copy_name(long_name, taken, random), std::string(255 - 10, 'a') + " (cópia 2)");
}

class NotebookCopyTest : public NoteDb {
 protected:
  void SetUp() override {
    NoteDb::SetUp();
    target = db::create_workspace(conn, "Outra mesa").id;
    source_nb = db::create_notebook(conn, space, "Campanha").id;
  }

  // The title goes into the JSON unescaped, so it must hold no quotes or backslashes.
  db::NoteMetadataDto note_in(const std::string& nb, std::string_view title) {
    return create(R"({"title":")" + std::string(title) + R"(","notebookId":")" + nb + R"("})");
  }

  // No note id is given, so the image is added to the space without naming a note. The returned
  // file name is what image blocks put in their "file" property.
  std::string image(std::string_view space_id, std::string_view bytes) {
    db::AddAssetPayloadDto p;
    p.data_base64 = db::encode_base64(bytes);
    return db::add_asset(conn, space_id, p, clock).file;
  }

  db::CopyNotebookResultDto copy() {
    return db::copy_notebook_to_workspace(conn, space, source_nb, target, clock);
  }

  std::string target, source_nb;
};

TEST_F(NotebookCopyTest, CopiesNotesLinksImagesAndName) {
  // Differs from the source name only in case, yet counts as taken, which is why the copy below
  // gets a suffix.
  db::create_notebook(conn, target, "campanha");
  const auto outside = note_in(db::create_notebook(conn, space, "Mundo").id, "Mapa");
  const auto a = note_in(source_nb, "A");
  const auto b = note_in(source_nb, "B");
  const std::string img = image(space, kPng);
  // The same bytes are stored in both spaces, so the copy can find them already present in the
  // target.
  const std::string reused = image(target, "GIF89a-ja-no-destino");
  const std::string reused_src = image(space, "GIF89a-ja-no-destino");
  const std::string missing = new_uuid_v4().to_string() + ".png";

  // A null display leaves displayText out, while a blank one is sent as it is; the copy must treat
  // blank text like none.
  const auto link_to = [&](const std::string& id, const char* title, const char* display) {
    return std::string(R"({"type":"internal_link","targetNoteId":")") + id + R"(","targetNoteTitle":")" +
           title + "\"" + (display ? std::string(R"(,"displayText":")") + display + "\"" : "") + "}";
  };
  // Both notes already exist here, so A can link to B before B has content. The blocks cover an
  // inner link, two outside links, one image shown twice, an image the target also holds, and a
  // paragraph that merely has a "file" property.
  save(a.id, R"({"expectedContentRevision":1,"tags":["Vilões"],)"
             R"("properties":[{"key":"nível","type":"number","value":"3"}],"blocks":[)"
             R"({"id":"blk_a1","type":"paragraph","content":[)" +
                 link_to(b.id, "B", nullptr) + "," + link_to(outside.id, "Mapa", "o mapa") + "," +
                 link_to(outside.id, "Mapa", " ") + R"(]},)"
             R"({"id":"blk_a2","type":"image","properties":{"file":")" + img + R"("}},)"
             R"({"id":"blk_a3","type":"image","properties":{"file":")" + img + R"("}},)"
             R"({"id":"blk_a4","type":"image","properties":{"file":")" + reused_src + R"("}},)"
             R"({"id":"blk_a5","type":"paragraph","properties":{"file":"qualquer"},"content":"x"},)"
             R"({"id":"blk_a6","type":"image","properties":{"file":")" + reused_src + R"("}}]})");
  save(b.id, R"({"expectedContentRevision":1,"blocks":[{"id":"blk_b1","type":"paragraph","content":[)" +
                 link_to(a.id, "A", "volta") + "]}]}");
  // The image row goes, the block that shows it stays: the copy drops it.
  sql("UPDATE blocks SET properties_json = '{\"file\":\"" + missing + "\"}' WHERE id = 'blk_a4'");
  // Lies in the source notebook but in the trash, so the copy must count two notes, not three.
  const auto trashed = note_in(source_nb, "Lixo");
  sql("UPDATE notes SET is_trashed = 1, trashed_at = '2026-01-01T00:00:00.000Z' WHERE id = '" + trashed.id + "'");
  capture_log();
  const std::int64_t before = count("SELECT COUNT(*) FROM note_assets WHERE workspace_id = '" + target + "'");

  const auto r = copy();
  EXPECT_EQ(r.notebook_name, "Campanha (cópia)");
  EXPECT_EQ(r.notes, 2);
  // Only the PNG counts, and once, though two blocks show it. The image already in the target and
  // the missing one add nothing.
  EXPECT_EQ(r.images, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_assets WHERE workspace_id = '" + target + "'"), before + 1);
  EXPECT_NE(log_text().find("[CADERNOS] Cópia de caderno para outro espaço: 2 nota(s), 1 imagem(ns)."),
            std::string::npos);

  const auto copies = db::list_notes(conn, target, r.notebook_id, std::nullopt, std::nullopt);
  ASSERT_EQ(copies.size(), 2u);
  std::map<std::string, std::string> by_title;
  for (const auto& n : copies) by_title[n.title] = n.id;
  const auto ca = db::load_note_document(conn, target, by_title.at("A"));
  const auto cb = db::load_note_document(conn, target, by_title.at("B"));
  EXPECT_EQ(ca.metadata.visibility, "PRIVATE");
  EXPECT_EQ(ca.metadata.tags, std::vector<std::string>{"Vilões"});
  ASSERT_EQ(ca.properties.size(), 1u);
  EXPECT_EQ(ca.properties[0].key, "nível");

  // blk_a4 (missing image) is gone; the paragraph with "file" stays as is.
  ASSERT_EQ(ca.blocks.size(), 5u);
  const auto& items = ca.blocks[0].content.items();
  ASSERT_EQ(items.size(), 3u);
  // A link inside the notebook must point at the new B, not the source one. Links to the note
  // outside turn into plain text, since that note is not copied.
  EXPECT_EQ(std::get<db::InlineLink>(items[0]).target_note_id, cb.metadata.id);
  EXPECT_EQ(std::get<db::InlineText>(items[1]).text, "[[Mapa|o mapa]]");
  EXPECT_EQ(std::get<db::InlineText>(items[2]).text, "[[Mapa]]");
  // A and B link to each other, so whichever is written first needs the new id of the other.
  EXPECT_EQ(std::get<db::InlineLink>(cb.blocks[0].content.items()[0]).target_note_id, ca.metadata.id);
  // With blk_a4 dropped the later blocks move up: indexes 1 and 2 are the repeated image, 3 is
  // blk_a5 and 4 is blk_a6.
  const std::string f1 = ca.blocks[1].properties["file"], f2 = ca.blocks[2].properties["file"];
  EXPECT_EQ(f1, f2);
  EXPECT_NE(f1, img);
  EXPECT_EQ(db::read_asset(conn, target, f1).bytes, kPng);
  EXPECT_EQ(ca.blocks[3].properties["file"], "qualquer");
  // Content the target space already holds is used, not copied again.
  EXPECT_EQ(ca.blocks[4].properties["file"], reused);
  for (const auto& b : ca.blocks) EXPECT_FALSE(b.id.starts_with("blk_a")) << b.id;

  // The source stays as it was; a second copy takes the next name.
  EXPECT_EQ(db::load_note_document(conn, space, a.id).blocks.size(), 6u);
  // The target now holds "campanha" and "Campanha (cópia)", so the next free candidate is number
  // 2.
  EXPECT_EQ(copy().notebook_name, "Campanha (cópia 2)");
}

TEST_F(NotebookCopyTest, EmptyNotebookAndRefusals) {
  const auto empty = copy();
  EXPECT_EQ(empty.notebook_name, "Campanha");
  EXPECT_EQ(empty.notes, 0);
  EXPECT_EQ(empty.images, 0);

  // A well-formed id that belongs to nothing. As a notebook it is reported as not found, as a
  // target space as access denied.
  const std::string other = new_uuid_v4().to_string();
  struct Case {
    std::string space, notebook, target;
    CommandErrorCode code;
    std::string message;
  } cases[] = {
      {space, source_nb, space, CommandErrorCode::ValidationError, "Escolha outro espaço para receber a cópia."},
      {space, other, target, CommandErrorCode::ResourceNotFound, "Caderno não encontrado neste espaço."},
      {space, source_nb, other, CommandErrorCode::WorkspaceAccessDenied,
       "Acesso negado: usuário não possui acesso ao workspace."},
      {"x", source_nb, target, CommandErrorCode::ValidationError,
       "Identificador 'x' inválido: deve ser um UUIDv4 puro RFC 4122."},
  };
  for (const auto& c : cases) {
    const auto e = error_of([&] { db::copy_notebook_to_workspace(conn, c.space, c.notebook, c.target, clock); });
    EXPECT_EQ(e.code, c.code) << c.message;
    EXPECT_EQ(e.message, c.message);
  }
  // A trashed notebook is refused with the same message as one that does not exist.
  sql("UPDATE notebooks SET is_trashed = 1, trashed_at = '2026-01-01T00:00:00.000Z' WHERE id = '" + source_nb + "'");
  EXPECT_EQ(error_of([&] { copy(); }).message, "Caderno não encontrado neste espaço.");
}

// The names differ in ç/Ç and ã/Ã, which the check does not fold, so they do not clash and no
// suffix is added.
TEST_F(NotebookCopyTest, OnlyAsciiLettersAreFoldedInTheNameCheck) {
  sql("UPDATE notebooks SET name = 'Ação' WHERE id = '" + source_nb + "'");
  db::create_notebook(conn, target, "AÇÃO");
  EXPECT_EQ(copy().notebook_name, "Ação");
}

}  // namespace
}  // namespace norvo::test
