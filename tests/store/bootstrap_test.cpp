/*
 * Covers the first start of a store and the ones after it. The first bootstrap writes device,
 * user, session, personal space and membership together; later calls must find the same ids and
 * write nothing. The remaining tests alter the stored rows first, then check which space is picked
 * or which error comes back, and that a damaged store is refused, not repaired.
 */
#include "store/bootstrap.h"

#include <set>

#include "core/build_settings.h"
#include "fixtures/space_fixture.h"

namespace norvo::test {
namespace {

using Bootstrap = SpaceDb;

TEST_F(Bootstrap, FirstCallCreatesTheIdentitiesTogether) {
  db::BootstrapSyncResult r = boot();
  EXPECT_TRUE(r.is_new);
  // A set drops equal ids, so a size of 3 proves that none is shared.
  std::set<std::string> distinct{r.device_id, r.user_id, r.workspace_id};
  EXPECT_EQ(distinct.size(), 3u);
  for (const std::string& id : distinct) {
    EXPECT_EQ(id.size(), 36u);
    // Position 14 opens the third group of a UUID, after eight digits, a hyphen, four digits and
    // another hyphen. It holds the version, here 4 for random ids.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(id, text("SELECT lower('" + id + "')"));
  }
  for (const char* table :
       {"device_meta", "users", "active_session", "workspaces", "workspace_members"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
  }
  // The bootstrap rows are not queued for sync, and no notebook is made for the personal space.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notebooks"), 0);
  // One moment for every time written.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT t) FROM (SELECT registered_at t FROM device_meta "
                  "UNION ALL SELECT created_at FROM users UNION ALL SELECT updated_at FROM users "
                  "UNION ALL SELECT last_switched_at FROM active_session UNION ALL SELECT "
                  "created_at FROM workspaces UNION ALL SELECT updated_at FROM workspaces UNION "
                  "ALL SELECT joined_at FROM workspace_members)"),
            1);
  EXPECT_EQ(text("SELECT name || '|' || slug || '|' || is_personal || '|' || sync_revision FROM "
                 "workspaces"),
            "Meu Espaço|meu-espaco|1|1");
  EXPECT_EQ(text("SELECT display_name || '|' || is_provisional || '|' || (email IS NULL) FROM "
                 "users"),
            "Usuário Local|1|1");
  EXPECT_EQ(text("SELECT device_name || '|' || app_version || '|' || os_info FROM device_meta"),
            std::string("Dispositivo Local|") + build::kVersionText + "|linux");
  EXPECT_EQ(text("SELECT role FROM workspace_members"), "ADMIN");
  // Compared as text, so the key names, their order and the lack of spaces are all fixed.
  EXPECT_EQ(json::write(r.to_json()),
            R"({"deviceId":")" + r.device_id + R"(","userId":")" + r.user_id +
                R"(","workspaceId":")" + r.workspace_id + R"(","isNew":true})");
}

TEST_F(Bootstrap, LaterCallsFindTheSameIdsAndWriteNothing) {
  db::BootstrapSyncResult first = boot();
  // total_changes() counts the rows inserted, updated or deleted on this connection so far. Unlike
  // comparing contents, it also catches an update that writes back the same values.
  const std::int64_t changes = count("SELECT total_changes()");
  db::BootstrapSyncResult again = db::bootstrap_local(conn);
  EXPECT_FALSE(again.is_new);
  EXPECT_EQ(again.device_id, first.device_id);
  EXPECT_EQ(again.user_id, first.user_id);
  EXPECT_EQ(again.workspace_id, first.workspace_id);
  EXPECT_EQ(count("SELECT total_changes()"), changes);
}

TEST_F(Bootstrap, EarliestPersonalSpaceStandsForTheUser) {
  boot();
  // Dated 2000, so it is older than the space boot() has just made, although it was inserted
  // later.
  sql("INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) "
      "VALUES ('00000000-0000-4000-8000-000000000001', 'Antigo', 'antigo', '" + ids.user_id +
      "', 1, '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z')");
  // The chosen space must have the user as ADMIN; the next test shows the refusal without it.
  set_member("00000000-0000-4000-8000-000000000001", ids.user_id, "ADMIN");
  EXPECT_EQ(db::bootstrap_local(conn).workspace_id, "00000000-0000-4000-8000-000000000001");
}

TEST_F(Bootstrap, InconsistentStoresAreRefusedAndLeftAsTheyWere) {
  struct Case {
    const char* what;
    const char* damage;
    const char* message;
  } cases[] = {
      {"membership not ADMIN", "UPDATE workspace_members SET role = 'EDITOR'",
       "Inconsistência de sessão: associação de workspace ADMIN ausente."},
      {"no personal space", "UPDATE workspaces SET is_personal = 0, organization_id = NULL",
       "Falha interna ao acessar a fila de sincronização local."},
      {"device row gone", "DELETE FROM device_meta",
       "Falha interna ao acessar o armazenamento local."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts every case on a store of its own, or the damage from one would make the next boot()
    // fail.
    SetUp();
    boot();
    // Shapes the table checks would refuse.
    sql("PRAGMA ignore_check_constraints = ON");
    sql(c.damage);
    sql("PRAGMA ignore_check_constraints = OFF");
    // Taken after the damage, so that only writes by the refused call could move it.
    const std::int64_t changes = count("SELECT total_changes()");
    auto e = error_of([&] { db::bootstrap_local(conn); });
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(count("SELECT total_changes()"), changes);
  }
}

// With a device row but no session, the store is neither fresh nor complete. It must not be taken
// for a first start: no user is added and the device row stays.
TEST_F(Bootstrap, DeviceWithoutSessionCannotBeBootstrapped) {
  sql("INSERT INTO device_meta (singleton_id, device_id, device_name, app_version, os_info, "
      "registered_at) VALUES (1, '11111111-1111-4111-8111-111111111111', 'x', 'v', 'linux', "
      "'2026-01-01T00:00:00.000Z')");
  auto e = error_of([&] { db::bootstrap_local(conn); });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_EQ(e.message, "Falha interna ao acessar a fila de sincronização local.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_meta"), 1);
}

TEST_F(Bootstrap, MalformedStoredUserIdIsAValidationError) {
  boot();
  sql("PRAGMA foreign_keys = OFF");
  sql("UPDATE active_session SET user_id = 'nao-uuid'");
  sql("PRAGMA foreign_keys = ON");
  // A malformed id is reported as a validation error, whereas the missing or mismatched rows above
  // give a storage error.
  EXPECT_EQ(error_of([&] { db::bootstrap_local(conn); }).code, CommandErrorCode::ValidationError);
}

}  // namespace
}  // namespace norvo::test
