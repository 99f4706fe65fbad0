/*
 * Moves what the provisional local user owns to the signed-in account's id. The id is checked
 * first, then the current user must prove provisional, and a backup is taken before anything
 * changes. One transaction then makes sure the account has a users row, rewrites the references in
 * ordinary columns, in vote ids and inside JSON, removes the provisional row and checks the
 * foreign keys before committing. The rewriting helpers open no transaction of their own and
 * depend on that one.
 */
#include "store/account_link.h"
#include "store/app_settings.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "core/validators.h"
#include "store/access.h"
#include "store/backup.h"
#include "store/mod.h"
#include "store/store_failures.h"

namespace norvo::db {

namespace {

// Identifiers cannot be bound as parameters, so names read from the schema are put into the SQL
// text. Only ASCII letters, digits and underscores pass; an empty name does not.
bool plain_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

// Rewrites one column from the provisional id to the account id; answers
// whether any row changed.
bool rewrite(sqlite3* conn, std::string_view table, std::string_view column,
             std::string_view account, std::string_view provisional) {
  // In these tables the account may already have a row for the same space or organization. If both
  // ids are in space A and only the provisional one in space B, B's row moves, while A's stays
  // ignored by the UPDATE and is deleted below.
  const bool keyed_by_user = table == "workspace_members" || table == "organization_members";
  const std::string update = fmt::format("UPDATE {}\"{}\" SET \"{}\" = ?1 WHERE \"{}\" = ?2",
                                         keyed_by_user ? "OR IGNORE " : "", table, column, column);
  Statement(conn, update).bind(1, account).bind(2, provisional).run();
  // Read before the DELETE, which would replace the count. A table where each row collided
  // therefore answers false.
  const int changed = sqlite3_changes(conn);
  if (keyed_by_user) {
    // Rows that would have collided with the account's own stay behind.
    Statement(conn, fmt::format("DELETE FROM \"{}\" WHERE \"{}\" = ?1", table, column))
        .bind(1, provisional)
        .run();
  }
  return changed > 0;
}

// A vote's id is derived from its voter: the moved vote takes the id every
// other computer derives for the account, and its queued changes follow.
bool rewrite_votes(sqlite3* conn, std::string_view account, std::string_view provisional) {
  std::vector<std::pair<std::string, std::string>> votes;
  {
    // The votes are collected and the statement closed first, because the loop below changes the
    // table being read.
    Statement st(conn, "SELECT id, poll_id FROM poll_votes WHERE voter_id = ?1");
    st.bind(1, provisional);
    while (st.step()) votes.emplace_back(st.text(0), st.text(1));
  }
  for (const auto& [old_id, poll] : votes) {
    const std::string id = poll_vote_id(poll, account);
    // A vote the account already has in that poll stays the one.
    Statement(conn, "UPDATE OR IGNORE poll_votes SET id = ?1, voter_id = ?2 WHERE id = ?3")
        .bind(1, id).bind(2, account).bind(3, old_id).run();
    // After a successful move the old id matches nothing here. It removes a row only when the
    // update was ignored.
    Statement(conn, "DELETE FROM poll_votes WHERE id = ?1").bind(1, old_id).run();
    // Runs in both cases, so a queued change names the vote that remained.
    Statement(conn, "UPDATE sync_outbox SET entity_id = ?1 WHERE entity_type = 'POLL_VOTE' AND entity_id = ?2")
        .bind(1, id).bind(2, old_id).run();
  }
  return !votes.empty();
}

// The people a session record lists as absent are named by account id.
bool rewrite_absences(sqlite3* conn, std::string_view account, std::string_view provisional) {
  // The account id sits inside a JSON array, out of reach of a plain column update, so the array
  // is rebuilt. The EXISTS condition limits the update to records that name the provisional id,
  // which makes the change count a true answer.
  Statement(conn,
            "UPDATE session_records SET absences = (SELECT json_group_array(CASE WHEN e.type = 'object' AND "
            "json_extract(e.value, '$.accountId') = ?2 THEN json(json_set(e.value, '$.accountId', ?1)) ELSE e.value "
            "END) FROM json_each(session_records.absences) e)\n"
            "WHERE EXISTS (SELECT 1 FROM json_each(session_records.absences) e WHERE e.type = 'object' AND "
            "json_extract(e.value, '$.accountId') = ?2)")
      .bind(1, account).bind(2, provisional).run();
  return sqlite3_changes(conn) > 0;
}

// The account's name as this computer last read it, when it read one.
void take_account_name(sqlite3* conn, std::string_view account) {
  // The stored profile counts only when it is valid JSON for this very account. A missing profile,
  // another account's id or a blank name gives NULL, and COALESCE then keeps the name the row has.
  // The id is lower-cased because the caller passes it so.
  Statement(conn,
            "UPDATE users SET display_name = COALESCE((SELECT NULLIF(trim(json_extract(value_json, '$.displayName')), "
            "'') FROM app_settings WHERE key = ?2 AND json_valid(value_json) AND "
            "lower(json_extract(value_json, '$.id')) = ?1), display_name) WHERE id = ?1")
      .bind(1, account).bind(2, settings::kAccountProfile.name).run();
}

}  // namespace

void link_local_user_to_account(sqlite3* conn, std::string_view raw_account_id,
                                const std::filesystem::path& backups_dir) {
  parse_uuid_v4(raw_account_id);
  // Ids are compared as text from here on: the same UUID in capitals would otherwise pass for a
  // different user.
  const std::string account = ascii_lower(raw_account_id);
  const std::string provisional = current_user_id(conn);
  // Already linked: a repeated call ends here without a backup.
  if (provisional == account) return;

  bool is_provisional = false;
  try {
    Statement st(conn, "SELECT is_provisional = 1 FROM users WHERE id = ?1");
    st.bind(1, provisional);
    if (!st.step()) throw no_row_error();
    is_provisional = st.int64(0) == 1;
  } catch (const SqliteError& f) {
    throw log_sqlite_storage_failure(f);
  }
  // Only a provisional user's data may change hands. A user already tied to one account is refused
  // before the backup.
  if (!is_provisional) {
    throw validation_error(
        "Este Norvo já está ligado a outra conta. Saia dela antes de ligar uma conta diferente.");
  }

  try {
    // Taken before the transaction opens; if it fails, the link is not attempted.
    create_automatic_backup(conn, backups_dir, "antes_de_ligar_conta");
  } catch (const DbError& e) {
    throw log_storage_failure(e);
  }

  // Counts the rewrites that changed something, not the rows they changed.
  std::size_t noted = 0;
  try {
    Transaction tx(conn);
    const std::string now = now_text();
    bool exists = false;
    {
      Statement st(conn, "SELECT 1 FROM users WHERE id = ?1");
      st.bind(1, account);
      exists = st.step();
    }
    // The new row must exist before any reference can point at it. A row already present for the
    // account is kept, and otherwise the provisional user's name, picture and creation time are
    // carried over.
    if (!exists) {
      Statement(conn,
           "INSERT INTO users (id, email, display_name, avatar_url, is_provisional, created_at, "
           "updated_at)\n"
           "SELECT ?1, NULL, display_name, avatar_url, 0, created_at, ?2 FROM users WHERE id = ?3")
          .bind(1, account)
          .bind(2, now)
          .bind(3, provisional)
          .run();
    }

    // The schema itself says which columns refer to users(id), so a new table with such a key is
    // covered without a change here. The key has to name the id column, since SQLite reports NULL
    // for one left out. Columns without a key belong in the list further down.
    std::vector<std::pair<std::string, std::string>> refs;
    {
      Statement st(conn,
              "SELECT m.name, f.\"from\" FROM sqlite_master m "
              "JOIN pragma_foreign_key_list(m.name) f "
              "WHERE m.type = 'table' AND f.\"table\" = 'users' AND f.\"to\" = 'id' "
              "ORDER BY m.name, f.\"from\"");
      while (st.step()) refs.emplace_back(st.text(0), st.text(1));
    }
    for (const auto& [table, column] : refs) {
      if (!plain_identifier(table) || !plain_identifier(column)) {
        throw storage_error("Nome de tabela inesperado no banco.");
      }
      if (rewrite(conn, table, column, account, provisional)) ++noted;
    }
    // Columns that hold an account id without a key to users: every one of
    // them names this person, or the space would show two of them.
    for (auto [table, column] : {std::pair{"notebooks", "owner_id"}, std::pair{"note_assets", "private_owner"},
                                 std::pair{"polls", "creator_id"}, std::pair{"session_records", "recorded_by"}}) {
      if (rewrite(conn, table, column, account, provisional)) ++noted;
    }
    if (rewrite_votes(conn, account, provisional)) ++noted;
    if (rewrite_absences(conn, account, provisional)) ++noted;
    take_account_name(conn, account);
    // Last of the changes, once the references have moved away from this row.
    Statement(conn, "DELETE FROM users WHERE id = ?1").bind(1, provisional).run();
    {
      // The check gives one row per broken reference. Any at all throws before the commit.
      Statement st(conn, "SELECT COUNT(*) FROM pragma_foreign_key_check");
      st.step();
      if (st.int64(0) > 0) {
        throw storage_error("A ligação da conta deixaria o banco incoerente; nada foi mudado.");
      }
    }
    tx.commit();
  } catch (const SqliteError& f) {
    throw log_sqlite_storage_failure(f);
  }
  write_log(LogLevel::Info,
            fmt::format("[Norvo Sincronização] Usuário local ligado à conta ({} colunas "
                        "atualizadas).",
                        noted));
}

}  // namespace norvo::db
