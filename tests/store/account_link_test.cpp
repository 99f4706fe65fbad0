/*
 * Checks that linking the local user to an account moves the rows that name the old id over to the
 * new one, and that a refused or failed link leaves the session as it was. Each test starts from a
 * bootstrapped store, calls link_local_user_to_account() and then reads the tables back with SQL.
 * A successful link leaves one labelled backup behind, so the backup count also tells how far a
 * call got.
 */
#include "store/account_link.h"

#include "core/ids.h"
#include "fixtures/space_fixture.h"
#include "store/outbox.h"
#include "store/workspaces.h"

namespace norvo::test {
namespace {

constexpr const char* kAccount = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";

class AccountLink : public SpaceDb {
 protected:
  void SetUp() override {
    SpaceDb::SetUp();
    boot();
  }

  std::size_t backup_count() const { return backups_labelled("antes_de_ligar_conta"); }
};

TEST_F(AccountLink, EveryReferenceMovesToTheAccount) {
  db::WorkspaceDto w = db::create_workspace(conn, "Mesa");
  sql("INSERT INTO notebooks (id, workspace_id, name, created_at, updated_at, owner_id) VALUES "
      "('c0c0c0c0-c0c0-4c0c-8c0c-c0c0c0c0c0c0', '" + w.id + "', 'C', "
      "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', '" + ids.user_id + "')");
  // The id goes in upper case but is compared with the lower-case kAccount below, so the link has
  // to normalise it before storing.
  std::string upper(kAccount);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  db::link_local_user_to_account(conn, upper, backups_dir());
  EXPECT_EQ(backup_count(), 1u);
  EXPECT_EQ(text("SELECT user_id FROM active_session"), kAccount);
  // Two of each: the personal space from the bootstrap and "Mesa".
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces WHERE owner_id = '" + std::string(kAccount) + "'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_members WHERE user_id = '" + std::string(kAccount) + "'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE user_id <> '" + std::string(kAccount) + "'"), 0);
  EXPECT_EQ(text("SELECT owner_id FROM notebooks"), kAccount);
  EXPECT_EQ(text("SELECT display_name || '|' || is_provisional FROM users"), "Usuário Local|0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
  EXPECT_EQ(db::bootstrap_local(conn).user_id, kAccount);

  // Again, in either case: already linked, no second backup.
  db::link_local_user_to_account(conn, upper, backups_dir());
  db::link_local_user_to_account(conn, kAccount, backups_dir());
  EXPECT_EQ(backup_count(), 1u);

  // A different account is refused before the backup step, so the count stays at 1.
  auto e = error_of([&] {
    db::link_local_user_to_account(conn, "6f7a8b9c-0d1e-4f2a-8b3c-4d5e6f7a8b9c", backups_dir());
  });
  EXPECT_EQ(e.message,
            "Este Norvo já está ligado a outra conta. Saia dela antes de ligar uma conta "
            "diferente.");
  EXPECT_EQ(backup_count(), 1u);
}

TEST_F(AccountLink, ExistingAccountMembershipWins) {
  sql("INSERT INTO users (id, display_name, is_provisional, created_at, updated_at) VALUES ('" +
      std::string(kAccount) + "', 'Conta', 0, '2026-01-01T00:00:00.000Z', "
      "'2026-01-01T00:00:00.000Z')");
  // Both users now belong to the same space. The account keeps the VIEWER role it already had; the
  // local user's ADMIN role does not replace it.
  set_member(ids.workspace_id, kAccount, "VIEWER");
  db::link_local_user_to_account(conn, kAccount, backups_dir());
  EXPECT_EQ(text("SELECT user_id || ' ' || role FROM workspace_members"),
            std::string(kAccount) + " VIEWER");
  EXPECT_EQ(text("SELECT display_name FROM users"), "Conta");
}

TEST_F(AccountLink, FailedBackupChangesNothing) {
  { std::ofstream(backups_dir().string()) << "x"; }
  // A plain file now stands where the backups folder should be, so the backup fails and the link
  // must stop before it touches the session.
  auto e = error_of([&] { db::link_local_user_to_account(conn, kAccount, backups_dir()); });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_EQ(text("SELECT user_id FROM active_session"), ids.user_id);
}

TEST_F(AccountLink, BadAccountIdIsRefused) {
  // Not a UUID, so it is refused before a backup is made.
  EXPECT_EQ(error_of([&] { db::link_local_user_to_account(conn, "conta", backups_dir()); }).code,
            CommandErrorCode::ValidationError);
  EXPECT_EQ(backup_count(), 0u);
}

}  // namespace
}  // namespace norvo::test
