// The schema of the local database as an ordered list of migrations. Each
// migration's SQL lives in its own migrations_NNNN_*.cpp; the runner in
// mod.cpp applies the pending ones in list order, one transaction each.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace norvo::db {

struct Migration {
  std::string_view version;  // "0000_local_core"
  std::string_view name;     // recorded in __local_migrations.name
  std::string sql;           // schema and data statements only
};

// Migrations that recreate a table to widen a CHECK; the runner compares row
// counts and foreign keys of that table around the batch.
struct RebuildCheck {
  std::string_view version;
  std::string_view table;
};

std::span<const Migration> migration_list();
std::span<const RebuildCheck> rebuild_list();

namespace migrations {
// Pieces shared by the batches that create or rebuild the outbox and the
// sync notices: the table text differs only in the accepted kinds.
std::string sync_outbox_table(std::string_view table, std::string_view entity_types);
std::string sync_outbox_indexes();
std::string rebuild_sync_outbox(std::string_view number, std::string_view entity_types);
std::string sync_notices_table(std::string_view table, std::string_view kinds);

std::string m0000_local_core();
std::string m0001_local_notes();
std::string m0002_local_sync_outbox();
std::string m0003_local_calendar();
std::string m0004_colors_and_notebook_trash();
std::string m0005_note_assets();
std::string m0006_event_imports();
std::string m0007_sync_base();
std::string m0008_sync_conflicts();
std::string m0009_asset_sync();
std::string m0010_asset_revision();
std::string m0011_key_ring();
std::string m0012_event_reminders();
std::string m0013_account_reminders();
std::string m0014_calendar_subscriptions();
std::string m0015_municipal_holidays();
std::string m0016_notebook_owner_and_note_visibility();
std::string m0017_session_records();
std::string m0018_calendar_shares();
std::string m0019_organization_features();
std::string m0020_space_owner();
std::string m0021_session_record_attendance();
std::string m0022_polls();
std::string m0023_session_record_extras();
std::string m0024_space_permissions();
std::string m0025_editors_add_events();
std::string m0026_sync_held_items();
}  // namespace migrations

}  // namespace norvo::db
