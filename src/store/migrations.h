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
std::string m0027_event_window_indexes();
}  // namespace migrations

// The last day on which an occurrence of a repeating event can still be
// shown, written from its own columns: the day its rule's UNTIL names (or
// its first start, when later), or for COUNT the day a daily rule with no BY
// part or a weekly rule with at most BYDAY gets to, plus the length of one
// occurrence; NULL when the rule does not end or ends in a way not worked
// out here. idx_events_series_reach (0027) is built on exactly this text and
// the range listing filters on it, so it must never change: another
// expression needs an index of its own.
inline constexpr std::string_view kEventSeriesReachSql =
    "date(CASE WHEN instr(';' || rrule, ';UNTIL=') > 0 THEN max(substr(COALESCE(start_utc, "
    "start_date), 1, 10), substr(rrule, instr(';' || rrule, ';UNTIL=') + 6, 4) || '-' || "
    "substr(rrule, instr(';' || rrule, ';UNTIL=') + 10, 2) || '-' || substr(rrule, instr(';' || "
    "rrule, ';UNTIL=') + 12, 2)) WHEN instr(';' || rrule, ';COUNT=') > 0 AND instr(';' || rrule || "
    "';', ';FREQ=DAILY;') > 0 AND instr(rrule, 'BY') = 0 THEN date(substr(COALESCE(start_utc, "
    "start_date), 1, 10), '+' || ((max(CAST(substr(rrule, instr(';' || rrule, ';COUNT=') + 6) AS "
    "INTEGER), 1) - 1) * max(CASE WHEN instr(';' || rrule, ';INTERVAL=') > 0 THEN CAST(substr(rrule, "
    "instr(';' || rrule, ';INTERVAL=') + 9) AS INTEGER) ELSE 1 END, 1)) || ' days') WHEN instr(';' "
    "|| rrule, ';COUNT=') > 0 AND instr(';' || rrule || ';', ';FREQ=WEEKLY;') > 0 AND "
    "instr(replace(rrule, 'BYDAY=', ''), 'BY') = 0 THEN date(substr(COALESCE(start_utc, start_date), "
    "1, 10), '+' || ((max(CAST(substr(rrule, instr(';' || rrule, ';COUNT=') + 6) AS INTEGER), 1) + "
    "1) * max(CASE WHEN instr(';' || rrule, ';INTERVAL=') > 0 THEN CAST(substr(rrule, instr(';' || "
    "rrule, ';INTERVAL=') + 9) AS INTEGER) ELSE 1 END, 1) * 7) || ' days') END, '+' || "
    "(CAST(julianday(COALESCE(end_utc, end_date)) - julianday(COALESCE(start_utc, start_date)) AS "
    "INTEGER) + 1) || ' days')";

}  // namespace norvo::db
