/*
 * Pins down how workspaces are named, given slugs, written as JSON, created, renamed, listed and
 * deleted. The first tests call plain functions with no database. The later ones run against a
 * booted database that already holds one space and its user, so row counts include that space.
 * They read the outbox table next to the answered records, because a change that succeeds has to
 * queue a sync record and a refused one must leave none.
 */
#include "store/workspaces.h"

#include "core/ids.h"
#include "fixtures/space_fixture.h"
#include "notebooks/notebooks.h"

namespace norvo::test {
namespace {

TEST(WorkspaceName, NormalisedAndChecked) {
  // Outer whitespace goes and inner runs become one space. Tabs and line breaks are turned into
  // spaces before control characters are looked for, otherwise this name would be refused.
  EXPECT_EQ(db::validate_workspace_name("  Mesa   de\tRPG \n"), "Mesa de RPG");
  EXPECT_EQ(db::validate_workspace_name("linha\nquebrada"), "linha quebrada");
  // Characters, not bytes: 100 accented letters pass.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "é";
  EXPECT_EQ(db::validate_workspace_name(hundred), hundred);

  // The blank case holds U+00A0 and U+3000, so trimming has to know Unicode spaces. The long case
  // is 101 characters. Bytes C2 90 encode U+0090, a control character that a check of single bytes
  // below 0x20 would miss.
  struct Case {
    std::string name;
    const char* message;
  } refused[] = {
      {"", "Nome do espaço não pode ser vazio ou conter apenas espaços."},
      {" \t\u00a0\u3000", "Nome do espaço não pode ser vazio ou conter apenas espaços."},
      {hundred + "a", "Nome do espaço excede o limite máximo de 100 caracteres."},
      {"Sino\x07", "Nome do espaço contém caracteres de controle não permitidos."},
      {"Apagar\x7f", "Nome do espaço contém caracteres de controle não permitidos."},
      {"C1\xc2\x90", "Nome do espaço contém caracteres de controle não permitidos."},
  };
  for (const Case& c : refused) {
    auto e = error_of([&] { db::validate_workspace_name(c.name); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message, c.message) << c.name;
  }
}

TEST(WorkspaceSlug, BaseFromTheName) {
  // Accented Latin letters fold to their base letter, and other runs collapse into one hyphen that
  // is stripped at the ends. When nothing usable remains, as with Cyrillic text, the slug falls
  // back to "espaco". Letters such as æ and ø are not folded but dropped, which leaves just "x".
  struct Case {
    std::string name;
    std::string slug;
  } cases[] = {
      {"Meu Espaço", "meu-espaco"},
      {"Mesa de RPG!!", "mesa-de-rpg"},
      {"Ação 2", "acao-2"},
      {"ÀÁÂÃÄÅ Ç ÈÉÊË ÌÍÎÏ Ñ ÒÓÔÕÖ ÙÚÛÜ", "aaaaaa-c-eeee-iiii-n-ooooo-uuuu"},
      {"!!!", "espaco"},
      {"Привет мир", "espaco"},
      {"--Já--", "ja"},
      {"æøðÿ x", "x"},
      {std::string(70, 'a'), std::string(60, 'a')},
      // Cut at 60, then hyphens at the end go again.
      {std::string(59, 'b') + " c", std::string(59, 'b')},
  };
  for (const Case& c : cases) EXPECT_EQ(db::workspace_slug_base(c.name), c.slug) << c.name;
}

TEST(WorkspaceSlug, UniqueAgainstExistingSlugs) {
  EXPECT_EQ(db::unique_slug("meu-espaco", {}), "meu-espaco");
  EXPECT_EQ(db::unique_slug("meu-espaco", {"meu-espaco"}), "meu-espaco-2");
  EXPECT_EQ(db::unique_slug("meu-espaco", {"meu-espaco", "meu-espaco-2"}), "meu-espaco-3");
  // The comparison is case-sensitive, so a base has to be lower case already for a clash with
  // stored slugs to be found.
  EXPECT_EQ(db::unique_slug("Meu-Espaco", {"meu-espaco"}), "Meu-Espaco");
  const std::string sixty(60, 'a');
  // Adding "-2" to 60 characters would give 62, so the base is cut to 58 and the result stays at
  // 60.
  EXPECT_EQ(db::unique_slug(sixty, {sixty}), std::string(58, 'a') + "-2");
  // The cut piece loses its trailing hyphens before the suffix.
  const std::string hyphen_at_cut = std::string(57, 'a') + "-bb";
  // Cutting to 58 leaves 57 letters and a hyphen. Without dropping that hyphen the result would
  // end in "--2".
  EXPECT_EQ(db::unique_slug(hyphen_at_cut, {hyphen_at_cut}), std::string(57, 'a') + "-2");
  // The last entry is 58 letters plus "-10", 61 characters long. It differs from the candidate for
  // 10, which has 57 letters, so the search ends there.
  std::vector<std::string> taken{sixty};
  for (int n = 2; n <= 10; ++n) taken.push_back(std::string(58, 'a') + "-" + std::to_string(n));
  // "-10" is one character longer, so the piece before it is shorter.
  EXPECT_EQ(db::unique_slug(sixty, taken), std::string(57, 'a') + "-10");
}

TEST(WorkspaceRecord, TextInDeclarationOrderValueSorted) {
  // Filled by position, so reordering the fields of the record breaks this test as well as the
  // text below.
  db::WorkspaceDto w{"id1", "Mesa", "mesa", "u1", true, "t1", "t2", "ADMIN",
                     true, false, true, false};
  EXPECT_EQ(json::write(w.to_json()),
            R"({"id":"id1","name":"Mesa","slug":"mesa","ownerId":"u1","isPersonal":true,)"
            R"("createdAt":"t1","updatedAt":"t2","role":"ADMIN","canCreate":true,)"
            R"("canEditEvents":false,"canAddEvents":true,"canCreatePolls":false})");
  EXPECT_EQ(json::write(w.to_value()),
            R"({"canAddEvents":true,"canCreate":true,"canCreatePolls":false,)"
            R"("canEditEvents":false,"createdAt":"t1","id":"id1","isPersonal":true,)"
            R"("name":"Mesa","ownerId":"u1","role":"ADMIN","slug":"mesa","updatedAt":"t2"})");
  // The sync payload leaves out the role and permission flags, which depend on the user reading
  // the space.
  EXPECT_EQ(json::write(db::workspace_payload("Mesa", "mesa", true)),
            R"({"isPersonal":true,"name":"Mesa","slug":"mesa"})");
}

TEST(WorkspaceRecord, ReadFromAValue) {
  db::WorkspaceDto w{"id1", "Mesa", "mesa", "u1", true, "t1", "t2", "EDITOR",
                     false, false, true, false};
  db::WorkspaceDto back = db::WorkspaceDto::from_value(w.to_value());
  EXPECT_EQ(json::write(back.to_json()), json::write(w.to_json()));

  // The three event and poll flags may be absent and then default to true, and unknown keys are
  // ignored. Two of the flags are false in the source record, so true here can't be a leftover.
  json::Value partial = w.to_value();
  partial.erase("canEditEvents");
  partial.erase("canAddEvents");
  partial.erase("canCreatePolls");
  partial["extra"] = 1;
  db::WorkspaceDto defaults = db::WorkspaceDto::from_value(partial);
  EXPECT_TRUE(defaults.can_edit_events && defaults.can_add_events && defaults.can_create_polls);

  // canCreate has no default: a record without it is rejected instead of being read as allowed or
  // denied.
  json::Value missing = w.to_value();
  missing.erase("canCreate");
  EXPECT_THROW(db::WorkspaceDto::from_value(missing), json::DecodeError);
}

// After set-up the database holds one space, "Meu Espaço" with slug "meu-espaco", and an empty
// outbox. The clashes and counts in the tests below rely on this.
class Spaces : public SpaceDb {
 protected:
  void SetUp() override {
    SpaceDb::SetUp();
    boot();
  }
};

TEST_F(Spaces, CreateWritesSpaceMembershipAndOneOutboxRecord) {
  db::WorkspaceDto w = db::create_workspace(conn, "  Mesa   de\tRPG ");
  EXPECT_EQ(w.name, "Mesa de RPG");
  EXPECT_EQ(w.slug, "mesa-de-rpg");
  EXPECT_EQ(w.owner_id, ids.user_id);
  EXPECT_EQ(w.role, "ADMIN");
  EXPECT_TRUE(w.is_personal && w.can_create && w.can_edit_events && w.can_add_events &&
              w.can_create_polls);
  EXPECT_EQ(w.created_at, w.updated_at);

  EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_members WHERE role = 'ADMIN' AND "
                  "workspace_id = '" + w.id + "'"),
            1);
  // A new space has no base revision. In SQLite, joining text with NULL gives NULL, so ifnull puts
  // a dash there to keep the rest of the line readable.
  EXPECT_EQ(text("SELECT entity_type || ' ' || operation || ' ' || ifnull(base_sync_revision, "
                 "'-') || ' ' || resulting_sync_revision || ' ' || payload_json || ' ' || "
                 "entity_id FROM sync_outbox"),
            "WORKSPACE CREATE - 1 {\"isPersonal\":true,\"name\":\"Mesa de RPG\",\"slug\":"
            "\"mesa-de-rpg\"} " + w.id);

  // The listed record equals the one answered.
  std::vector<db::WorkspaceDto> all = db::list_workspaces(conn);
  ASSERT_EQ(all.size(), 2u);
  // Picked by id because the two spaces may share a creation time, and then their order depends on
  // their ids.
  const db::WorkspaceDto& listed = all[0].id == w.id ? all[0] : all[1];
  EXPECT_EQ(json::write(listed.to_json()), json::write(w.to_json()));
}

TEST_F(Spaces, NamesAreUniquePerUserIgnoringCase) {
  db::create_workspace(conn, "Mesa de RPG");
  // The last name clashes with the space made during set-up, the other two with the one just
  // created.
  for (const char* clash : {"mesa de rpg", "MESA DE RPG", "Meu espaço"}) {
    auto e = error_of([&] { db::create_workspace(conn, clash); });
    EXPECT_EQ(e.message, "Já existe um espaço com este nome.") << clash;
  }
  // Creation folds case beyond ASCII, so "AÇÃO" is refused next to "Ação".
  db::WorkspaceDto acao = db::create_workspace(conn, "Ação");
  EXPECT_EQ(error_of([&] { db::create_workspace(conn, "AÇÃO"); }).message,
            "Já existe um espaço com este nome.");
  // Renaming compares with SQLite's ASCII-only lower case.
  db::WorkspaceDto other = db::create_workspace(conn, "Outro");
  // SQLite lowers "AÇÃO" to "aÇÃo", which differs from "ação", so this rename passes where
  // creation was refused.
  EXPECT_EQ(db::rename_workspace(conn, other.id, "AÇÃO").name, "AÇÃO");
  // The stored "Ação" lowers to the very name asked for, so a space's own row must be left out of
  // the comparison.
  EXPECT_EQ(db::rename_workspace(conn, acao.id, "ação").name, "ação");
  // The space from set-up plus three created ones: the refused creations left no rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 4);
}

TEST_F(Spaces, TakenSlugsGetANumber) {
  // The punctuation makes the name differ from "Meu Espaço", so the name check passes, but both
  // reduce to the same slug base.
  EXPECT_EQ(db::create_workspace(conn, "Meu-Espaço!").slug, "meu-espaco-2");
  EXPECT_EQ(db::create_workspace(conn, "Meu  Espaço?").slug, "meu-espaco-3");
}

TEST_F(Spaces, RenameRaisesTheRevisionAndKeepsTheSlug) {
  db::WorkspaceDto w = db::create_workspace(conn, "Mesa");
  // Moved far into the past, so a fresh timestamp is certain to differ however fast the test runs.
  sql("UPDATE workspaces SET updated_at = '2000-01-01T00:00:00.000Z' WHERE id = '" + w.id + "'");
  db::WorkspaceDto r = db::rename_workspace(conn, w.id, "Campanha");
  EXPECT_EQ(r.name, "Campanha");
  EXPECT_EQ(r.slug, "mesa");
  EXPECT_NE(r.updated_at, "2000-01-01T00:00:00.000Z");
  // Renaming to the current name is not skipped: it raises the revision and queues a record like
  // any other rename.
  db::WorkspaceDto again = db::rename_workspace(conn, w.id, "Campanha");
  EXPECT_EQ(again.name, "Campanha");
  EXPECT_EQ(count("SELECT sync_revision FROM workspaces WHERE id = '" + w.id + "'"), 3);
  // In the chain of records, the base revision of one equals the resulting revision of the one
  // before: none to 1, 1 to 2, 2 to 3. The inner query sorts first so that the joined text follows
  // the local sequence.
  EXPECT_EQ(text("SELECT group_concat(operation || ':' || ifnull(base_sync_revision, '-') || '>' "
                 "|| resulting_sync_revision || ':' || json_extract(payload_json, '$.slug'), ' ') "
                 "FROM (SELECT * FROM sync_outbox ORDER BY local_sequence)"),
            "CREATE:->1:mesa UPDATE:1>2:mesa UPDATE:2>3:mesa");
}

TEST_F(Spaces, RenameRefusals) {
  db::WorkspaceDto w = db::create_workspace(conn, "Mesa");
  EXPECT_EQ(error_of([&] { db::rename_workspace(conn, "nao-e-uuid", "X"); }).code,
            CommandErrorCode::ValidationError);
  EXPECT_EQ(error_of([&] { db::rename_workspace(conn, w.id, " "); }).message,
            "Nome do espaço não pode ser vazio ou conter apenas espaços.");
  // The ç is already lower case because this check lowers ASCII letters alone. With Ç the name
  // would not match "Meu Espaço" and the rename would go through.
  EXPECT_EQ(error_of([&] { db::rename_workspace(conn, w.id, "MEU ESPAçO"); }).message,
            "Já existe um espaço com este nome.");
  // This is 2^53 - 1, the largest integer JavaScript holds safely, so one more revision has to be
  // refused.
  sql("UPDATE workspaces SET sync_revision = 9007199254740991 WHERE id = '" + w.id + "'");
  EXPECT_EQ(error_of([&] { db::rename_workspace(conn, w.id, "Nova"); }).message,
            "Overflow na revisão de sincronização: excede o limite seguro do JavaScript.");
  // The revision is still at its limit, so getting the role message shows that the role is checked
  // before the revision is raised.
  set_member(w.id, ids.user_id, "EDITOR");
  EXPECT_EQ(error_of([&] { db::rename_workspace(conn, w.id, "Nova"); }).message,
            "Só quem administra o espaço pode renomeá-lo ou apagá-lo.");
  // No refusal changed the name or queued a record: the single outbox row comes from the creation.
  EXPECT_EQ(text("SELECT name FROM workspaces WHERE id = '" + w.id + "'"), "Mesa");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 1);
}

TEST_F(Spaces, ListInCreationOrderThenById) {
  // Both rows share a timestamp and B goes in first, so A can lead the list only through its id.
  // The year 2000 puts both ahead of the space from set-up.
  sql("INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) "
      "VALUES ('bbbbbbbb-0000-4000-8000-000000000000', 'B', 'b', '" + ids.user_id +
      "', 1, '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z'), "
      "('aaaaaaaa-0000-4000-8000-000000000000', 'A', 'a', '" + ids.user_id +
      "', 1, '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z')");
  set_member("bbbbbbbb-0000-4000-8000-000000000000", ids.user_id, "VIEWER");
  set_member("aaaaaaaa-0000-4000-8000-000000000000", ids.user_id, "EDITOR");
  link_space("aaaaaaaa-0000-4000-8000-000000000000", "outra-conta", 1, 0, 1);
  std::vector<db::WorkspaceDto> all = db::list_workspaces(conn);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "A");
  EXPECT_EQ(all[1].name, "B");
  EXPECT_EQ(all[2].id, ids.workspace_id);
  // An editor in someone else's space, with event changes switched off.
  EXPECT_FALSE(all[0].can_create);
  EXPECT_TRUE(all[0].can_add_events);
  EXPECT_FALSE(all[0].can_edit_events);
  EXPECT_TRUE(all[0].can_create_polls);
  EXPECT_EQ(all[1].role, "VIEWER");
  // can_create does not follow from the role: this viewer has it in a space without a link, while
  // the editor above lacks it in a space linked to another account.
  EXPECT_TRUE(all[1].can_create);
  EXPECT_FALSE(all[1].can_add_events || all[1].can_edit_events || all[1].can_create_polls);

  // Listing goes through membership. The user still owns the spaces by owner_id, yet without
  // member rows none is returned.
  sql("DELETE FROM workspace_members");
  EXPECT_TRUE(db::list_workspaces(conn).empty());
}

// Adds a count of the backups made for deletions, which shows whether a call got as far as the
// backup step.
class SpaceDeletion : public Spaces {
 protected:
  std::size_t backup_files() const { return backups_labelled("antes_de_apagar_espaco"); }
};

TEST_F(SpaceDeletion, ChecksRunInOrderAndNothingIsTouchedOnRefusal) {
  const std::string only = ids.workspace_id;
  const std::string unknown = "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d";
  // The only space, even with the right confirmation.
  EXPECT_EQ(error_of([&] { db::delete_workspace(conn, only, "Meu Espaço", backups_dir()); }).message,
            "Este é o único espaço. Crie outro antes de apagar este.");
  db::WorkspaceDto w = db::create_workspace(conn, "Mesa de RPG");

  // The confirmation is compared with case and inner spacing intact. "Mesa  de RPG" would be
  // normalised as a new name, but it is refused here.
  struct Case {
    std::string id;
    std::string confirmation;
    CommandErrorCode code;
    std::string message;
  } cases[] = {
      {"xyz", "Mesa de RPG", CommandErrorCode::ValidationError,
       "Identificador 'xyz' inválido: deve ser um UUIDv4 puro RFC 4122."},
      // Not a member: the admin check answers before the space is looked up.
      {unknown, "Mesa de RPG", CommandErrorCode::WorkspaceAccessDenied,
       "Acesso negado: usuário não possui acesso ao workspace."},
      {w.id, "mesa de rpg", CommandErrorCode::ValidationError,
       "Para apagar, escreva o nome do espaço exatamente como ele está."},
      {w.id, "Mesa  de RPG", CommandErrorCode::ValidationError,
       "Para apagar, escreva o nome do espaço exatamente como ele está."},
  };
  for (const Case& c : cases) {
    auto e = error_of([&] { db::delete_workspace(conn, c.id, c.confirmation, backups_dir()); });
    EXPECT_EQ(e.code, c.code) << c.message;
    EXPECT_EQ(e.message, c.message);
  }
  // The confirmation is right this time, so the role alone causes the refusal.
  set_member(w.id, ids.user_id, "EDITOR");
  EXPECT_EQ(error_of([&] { db::delete_workspace(conn, w.id, "Mesa de RPG", backups_dir()); }).message,
            "Só quem administra o espaço pode renomeá-lo ou apagá-lo.");
  // None of the refusals left a backup file, so the checks have to come before the backup.
  EXPECT_EQ(backup_files(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 2);
}

TEST_F(SpaceDeletion, BacksUpThenRemovesEverythingOfTheSpace) {
  db::WorkspaceDto w = db::create_workspace(conn, "Mesa de RPG");
  db::create_notebook(conn, w.id, "Meu caderno");
  link_space(w.id, nullptr);
  const std::int64_t outbox_before = count("SELECT COUNT(*) FROM sync_outbox");
  // One record for the space and one for the notebook, both still waiting when the space is
  // deleted.
  ASSERT_EQ(outbox_before, 2);

  // Whitespace around the confirmation is trimmed, unlike the inner spacing.
  db::delete_workspace(conn, w.id, " \tMesa de RPG\n", backups_dir());
  EXPECT_EQ(backup_files(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE id = '" + w.id + "'"), 0);
  for (const char* table : {"workspace_members", "notebooks", "sync_outbox", "sync_links"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE workspace_id = '" +
                    w.id + "'"),
              0)
        << table;
  }
  // Counted over the whole table: the waiting records are gone and the deletion queues none of its
  // own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_EQ(db::list_workspaces(conn).size(), 1u);
}

TEST_F(SpaceDeletion, FailedBackupDeletesNothing) {
  db::WorkspaceDto w = db::create_workspace(conn, "Mesa de RPG");
  // A file where the folder should be.
  { std::ofstream(backups_dir().string()) << "x"; }
  // The backup can't be written into a path that is a plain file. Its failure stops the deletion
  // and reaches the caller as a general storage message.
  auto e = error_of([&] { db::delete_workspace(conn, w.id, "Mesa de RPG", backups_dir()); });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_EQ(e.message, "Falha interna ao acessar o armazenamento local.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 2);
}

TEST_F(Spaces, FirstNotebookOfASpace) {
  db::WorkspaceDto w = db::create_workspace(conn, "Mesa");
  // A notebook in the trash still counts for the sort order, so the next one gets 7 + 1 = 8.
  sql("INSERT INTO notebooks (id, workspace_id, name, sort_order, created_at, updated_at, "
      "is_trashed, trashed_at) VALUES ('c0c0c0c0-c0c0-4c0c-8c0c-c0c0c0c0c0c0', '" + w.id +
      "', 'Velho', 7, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 1, "
      "'2026-01-02T00:00:00.000Z')");
  db::NotebookDto nb = db::create_notebook(conn, w.id, "  Meu caderno ");
  EXPECT_EQ(nb.name, "Meu caderno");
  EXPECT_EQ(nb.sort_order, 8);
  EXPECT_EQ(nb.owner_id, ids.user_id);
  EXPECT_TRUE(nb.can_create_notes);
  EXPECT_FALSE(nb.can_claim);
  // Unset colour and icon are sent as explicit nulls, not left out.
  EXPECT_EQ(text("SELECT payload_json FROM sync_outbox WHERE entity_type = 'NOTEBOOK'"),
            R"({"color":null,"icon":null,"name":"Meu caderno","sortOrder":8})");
  EXPECT_EQ(json::write(nb.to_json()).substr(0, 7), R"({"id":")");

  // The user is still the space's admin, but the link to another account is enough to block new
  // notebooks.
  link_space(w.id, "outra-conta");
  EXPECT_EQ(error_of([&] { db::create_notebook(conn, w.id, "Outro"); }).message,
            "Só quem criou este espaço cria cadernos e notas nele.");
  // The trashed notebook and the one created above; the refused call added nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notebooks"), 2);
}

}  // namespace
}  // namespace norvo::test
