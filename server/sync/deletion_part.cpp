/*
 * Supplies the callbacks an account deletion runs over the sync and calendar-sharing tables. One
 * names the spaces that hold the deletion back, one removes the account's rows and marks the
 * spaces it leaves, and the last wakes held long polls. The first two work on the Database they
 * are handed and open no transaction. The counters raised while forgetting only reach waiting
 * requests through the last callback, so it must run after the commit.
 */
#include "server/sync/deletion_part.h"

#include <string>
#include <vector>

#include "server/sync/sync_routes.h"

namespace norvo::server {

namespace {

// Reads the whole result before returning, so a caller can delete from the queried tables while it
// loops over the list.
std::vector<std::string> ids(Database& db, const char* sql, const std::string& account) {
  std::vector<std::string> out;
  auto st = db.prepare(sql);
  st.bind(1, account);
  while (st.step()) out.push_back(st.text(0));
  return out;
}

}  // namespace

DeletionPart sync_deletion_part() {
  DeletionPart part;
  // A space counts only when others are members and none of them is an administrator. With A as
  // ADMIN and B as EDITOR the space holds A back; a second ADMIN, or B leaving, releases it.
  part.blocked_spaces = [](Database& db, const std::string& account) {
    return ids(db,
               "SELECT m.space_id FROM sync_members m WHERE m.account_id = ?1 AND m.role = 'ADMIN' "
               "AND EXISTS (SELECT 1 FROM sync_members o WHERE o.space_id = m.space_id AND o.account_id != ?1) "
               "AND NOT EXISTS (SELECT 1 FROM sync_members o WHERE o.space_id = m.space_id AND o.account_id != ?1 "
               "AND o.role = 'ADMIN') ORDER BY m.space_id",
               account);
  };
  part.forget = [](Database& db, const std::string& account) {
    // Spaces without another member go whole; the foreign keys take their
    // items, images, mutation ids, deliveries, members and invitations.
    const auto alone = ids(db,
                           "SELECT s.id FROM sync_spaces s WHERE (s.owner_account_id = ?1 OR EXISTS (SELECT 1 FROM "
                           "sync_members m WHERE m.space_id = s.id AND m.account_id = ?1)) AND NOT EXISTS (SELECT 1 "
                           "FROM sync_members o WHERE o.space_id = s.id AND o.account_id != ?1)",
                           account);
    for (const auto& space : alone) db.prepare("DELETE FROM sync_spaces WHERE id = ?1").bind(1, space).run();

    // In the others the account leaves: its key copies go, and the key the
    // account could open must be replaced.
    const auto shared = ids(db, "SELECT space_id FROM sync_members WHERE account_id = ?1", account);
    // The spaces deleted above took their member rows along, so this list holds only spaces where
    // somebody else remains.
    for (const auto& space : shared) {
      for (const char* sql : {"DELETE FROM sync_members WHERE space_id = ?1 AND account_id = ?2",
                              "DELETE FROM sync_deliveries WHERE space_id = ?1 AND account_id = ?2"}) {
        db.prepare(sql).bind(1, space).bind(2, account).run();
      }
      db.prepare("UPDATE sync_spaces SET needs_rotation = 1 WHERE id = ?1").bind(1, space).run();
      // Comes after the member row is deleted, so only those who stay are told.
      raise_member_ticks(db, space);
    }
    // Catches deliveries in spaces the account no longer belongs to, which the loop over
    // memberships does not visit.
    db.prepare("DELETE FROM sync_deliveries WHERE account_id = ?1").bind(1, account).run();

    // The other side of each calendar share hears that it ended.
    for (const auto& other :
         ids(db,
             "SELECT recipient_account_id FROM calendar_shares WHERE owner_account_id = ?1 UNION "
             "SELECT owner_account_id FROM calendar_shares WHERE recipient_account_id = ?1",
             account)) {
      // Has to happen before the shares are deleted below, since the accounts to tell are read
      // from those rows.
      raise_account_tick(db, other);
    }
    for (const char* sql : {"DELETE FROM calendar_shares WHERE owner_account_id = ?1 OR recipient_account_id = ?1",
                            "DELETE FROM sync_approvals WHERE account_id = ?1",
                            "DELETE FROM sync_account_data WHERE account_id = ?1",
                            "DELETE FROM sync_account_keys WHERE account_id = ?1",
                            "DELETE FROM sync_invites WHERE inviter_account_id = ?1 OR target_account_id = ?1",
                            "DELETE FROM sync_ticks WHERE account_id = ?1"}) {
      db.prepare(sql).bind(1, account).run();
    }
  };
  part.committed = [] { ring_sync_ticks(); };
  return part;
}

}  // namespace norvo::server
