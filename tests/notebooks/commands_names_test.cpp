// Names and titles the user gives, sent with U+0000 in them: each is refused
// as a validation error in the user's words before anything reaches the
// database, where SQLite's text functions would stop at the NUL.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/dispatch_fixture.h"

namespace norvo::test {
namespace {

// Holds one space with a notebook, a tag and a note, so that the rename, update and save commands
// have real targets and a refusal can only come from the text sent.
class NamedTexts : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    space = ok("db_bootstrap_local", "{}")["workspaceId"].get<std::string>();
    notebook = ok("db_create_notebook", in_space(R"("payload":{"name":"Campanha"})"))["id"].get<std::string>();
    tag = ok("db_create_workspace_tag", in_space(R"("payload":{"name":"Vilão"})"))["id"].get<std::string>();
    // The note needs the notebook's id, so it is created last.
    note = ok("db_create_note", in_space(R"("payload":{"notebookId":")" + notebook + R"("})"))["id"].get<std::string>();
  }

  // Puts the space id in front of the other arguments. The comma is already written, so rest must
  // hold at least one member and no outer braces.
  std::string in_space(const std::string& rest) { return R"({"workspaceId":")" + space + R"(",)" + rest + "}"; }

  // One number that grows when a row is added to these tables. A rename adds no row of its own but
  // does write an outbox record, which is why sync_outbox is part of the sum.
  std::int64_t changes() {
    return db_count("SELECT (SELECT COUNT(*) FROM sync_outbox) + (SELECT COUNT(*) FROM notes) + "
                    "(SELECT COUNT(*) FROM notebooks) + (SELECT COUNT(*) FROM tags) + "
                    "(SELECT COUNT(*) FROM workspaces) + (SELECT COUNT(*) FROM note_properties)");
  }
  std::int64_t db_count(const std::string& sql) {
    auto state = states->find<db::DbState>();
    return state->with_conn([&](sqlite3* c) {
      db::Statement st(c, sql);
      // A COUNT query gives one row, so -1 would mean that the query returned nothing.
      return st.step() ? st.int64(0) : -1;
    });
  }

  std::string space, notebook, tag, note;
};

TEST_F(NamedTexts, ANulAnywhereIsAValidationErrorBeforeTheDatabase) {
  const std::string title = "Título da nota não pode conter o caractere nulo.";
  const std::string notebook_name = "Nome do caderno não pode conter o caractere nulo.";
  const std::string tag_name = "Nome da tag não pode conter o caractere nulo.";
  // Left open on purpose: each case adds its last member and closes the payload, and in_space
  // closes the whole object.
  const std::string save = R"("noteId":")" + note + R"(","payload":{"expectedContentRevision":1,)";
  struct Case {
    std::string command, args, message;
  } cases[] = {
      {"db_create_workspace", R"({"payload":{"name":"\u0000Mesa"}})",
       "Nome do espaço contém caracteres de controle não permitidos."},
      {"db_create_notebook", in_space(R"("payload":{"name":"\u0000Diário"})"), notebook_name},
      {"db_rename_notebook", in_space(R"("notebookId":")" + notebook + R"(","payload":{"name":"A\u0000B"})"),
       notebook_name},
      {"db_create_workspace_tag", in_space(R"("payload":{"name":"\u0000abc"})"), tag_name},
      {"db_update_workspace_tag", in_space(R"("tagId":")" + tag + R"(","payload":{"name":"x\u0000"})"), tag_name},
      {"db_create_note", in_space(R"("payload":{"title":"\u0000Mapa"})"), title},
      {"db_save_note", in_space(save + R"("title":"Ma\u0000pa"})"), title},
      {"db_save_note", in_space(save + R"("tags":["ok","\u0000abc"]})"), tag_name},
      {"db_save_note", in_space(save + R"("properties":[{"key":"n\u0000vel","type":"text","value":"1"}]})"),
       "Chave de propriedade não pode conter o caractere nulo."},
  };
  // Taken after SetUp, so the fixture's own rows are in the base. An equal count at the end also
  // means that the valid tag "ok" was not stored from the refused save.
  const std::int64_t before = changes();
  for (const auto& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    EXPECT_NE(a.json.find(c.message), std::string::npos) << c.command << ": " << a.json;
    // STORAGE_ERROR would mean that the text got as far as the database and failed there.
    EXPECT_EQ(a.json.find("STORAGE_ERROR"), std::string::npos) << c.command << ": " << a.json;
  }
  EXPECT_EQ(changes(), before);
}

}  // namespace
}  // namespace norvo::test
