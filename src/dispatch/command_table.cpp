// The one list of every command the page may call. The number in each row
// is the area that owns the name; that area registers every handler it owns
// from its one commands.cpp, so the road from a name to its code is the row's
// number, then that file:
//    1 src/app/commands.cpp            7 src/play/commands.cpp
//    2 src/store/commands.cpp          8 src/account/commands.cpp
//    3 src/notes/commands.cpp          9 src/sync/commands.cpp
//    4 src/notebooks/commands.cpp     10 src/sharing/commands.cpp
//    5 src/calendar/commands.cpp      11 src/agents/commands.cpp
//    6 src/imports/commands.cpp       12 src/maintenance/commands.cpp
// The few rows whose handler needs what only another area holds (the app's
// windows, dialogs and reminder thread) name the file that registers them
// beside the row.
#include "dispatch/command_table.h"

#include <array>

namespace norvo {
namespace {

// Rows that may wait outside this process (a server, a web address, the
// credential vault, the user in a dialog): their jobs run on the pool for
// outside calls. Every other asynchronous row runs on the database pool.
constexpr CommandPool kOutside = CommandPool::Outside;

// Columns are the name, the owning area, sync or async, the failure area and, optionally, the
// pool. The failure area does not follow from the owner or the name's prefix: sync_delete_account
// is owned by 8 but fails as Sync, and db_set_received_calendar_color is owned by 10 but fails as
// Storage. Rows marked Sync use FailureArea::Own and name no pool. The size is written out, so a
// new row means raising 211: one row too many does not compile, while one too few leaves a
// value-initialized row at the end that command_table would still hand out.
constexpr std::array<CommandInfo, 211> kCommands{{
    // 1 Application core
    {"get_app_version", 1, CommandKind::Sync, FailureArea::Own},
    {"app_info", 1, CommandKind::Sync, FailureArea::Own},
    {"open_data_folder", 1, CommandKind::Sync, FailureArea::Own},
    {"set_title_bar_colors", 1, CommandKind::Sync, FailureArea::Own},
    {"log_frontend_event", 1, CommandKind::Sync, FailureArea::Own},
    {"tray_set_minimize_to_tray", 1, CommandKind::Sync, FailureArea::Own},
    {"autostart_get", 1, CommandKind::Sync, FailureArea::Own},
    {"autostart_set", 1, CommandKind::Sync, FailureArea::Own},
    {"tray_on_close", 1, CommandKind::Sync, FailureArea::Own},
    {"tray_open_main", 1, CommandKind::Sync, FailureArea::Own},
    {"tray_quit", 1, CommandKind::Sync, FailureArea::Own},
    {"app_notify", 1, CommandKind::Sync, FailureArea::Own},
    // 2 Local store
    {"check_local_storage", 2, CommandKind::Async, FailureArea::Own},
    {"db_bootstrap_local", 2, CommandKind::Async, FailureArea::Storage},
    {"db_list_workspaces", 2, CommandKind::Async, FailureArea::Storage},
    {"db_create_workspace", 2, CommandKind::Async, FailureArea::Storage},  // src/notebooks/commands.cpp
    {"profile_get", 2, CommandKind::Async, FailureArea::Storage},
    {"db_rename_workspace", 2, CommandKind::Async, FailureArea::Storage},
    {"db_delete_workspace", 2, CommandKind::Async, FailureArea::Storage},
    {"profile_complete_welcome", 2, CommandKind::Async, FailureArea::Storage},
    // 3 Notes and block documents
    {"db_set_note_visibility", 3, CommandKind::Async, FailureArea::Storage},
    {"db_list_notes", 3, CommandKind::Async, FailureArea::Storage},
    // Reads on the store's reader connection: on the database pool it would
    // queue behind jobs waiting for the main connection's lock.
    {"db_list_notes_head", 3, CommandKind::Async, FailureArea::Storage, kOutside},
    {"db_get_note", 3, CommandKind::Async, FailureArea::Storage},
    {"db_create_note", 3, CommandKind::Async, FailureArea::Storage},
    {"db_save_note", 3, CommandKind::Async, FailureArea::Storage},
    {"db_mutate_block", 3, CommandKind::Async, FailureArea::Storage},
    {"db_search_notes_basic", 3, CommandKind::Async, FailureArea::Storage},
    {"db_set_note_notebook", 3, CommandKind::Async, FailureArea::Storage},
    {"db_set_note_favorite", 3, CommandKind::Async, FailureArea::Storage},
    {"db_trash_note", 3, CommandKind::Async, FailureArea::Storage},
    {"db_restore_note", 3, CommandKind::Async, FailureArea::Storage},
    {"db_delete_note_permanent", 3, CommandKind::Async, FailureArea::Storage},
    {"db_list_note_versions", 3, CommandKind::Async, FailureArea::Storage},
    {"db_get_note_version", 3, CommandKind::Async, FailureArea::Storage},
    {"db_restore_note_version", 3, CommandKind::Async, FailureArea::Storage},
    // 4 Notebooks, tags, trash and images
    {"db_purge_expired_trash", 4, CommandKind::Async, FailureArea::Storage},
    {"db_add_asset", 4, CommandKind::Async, FailureArea::Storage},
    {"db_get_asset", 4, CommandKind::Async, FailureArea::Storage},
    {"save_asset_as", 4, CommandKind::Async, FailureArea::Own, kOutside},
    {"db_ensure_notebooks", 4, CommandKind::Async, FailureArea::Storage},
    {"db_copy_notebook_to_workspace", 4, CommandKind::Async, FailureArea::Storage},
    {"db_trash_notebook", 4, CommandKind::Async, FailureArea::Storage},
    {"db_restore_notebook", 4, CommandKind::Async, FailureArea::Storage},
    {"db_delete_notebook_permanent", 4, CommandKind::Async, FailureArea::Storage},
    {"db_list_trashed_notebooks", 4, CommandKind::Async, FailureArea::Storage},
    {"db_empty_trash", 4, CommandKind::Async, FailureArea::Storage},
    {"db_list_notebooks", 4, CommandKind::Async, FailureArea::Storage},
    {"db_get_notebook", 4, CommandKind::Async, FailureArea::Storage},
    {"db_create_notebook", 4, CommandKind::Async, FailureArea::Storage},
    {"db_rename_notebook", 4, CommandKind::Async, FailureArea::Storage},
    {"db_claim_notebook", 4, CommandKind::Async, FailureArea::Storage},
    {"db_reorder_notebooks", 4, CommandKind::Async, FailureArea::Storage},
    {"db_delete_notebook", 4, CommandKind::Async, FailureArea::Storage},
    {"db_list_workspace_tags", 4, CommandKind::Async, FailureArea::Storage},
    {"db_create_workspace_tag", 4, CommandKind::Async, FailureArea::Storage},
    {"db_update_workspace_tag", 4, CommandKind::Async, FailureArea::Storage},
    {"db_delete_workspace_tag", 4, CommandKind::Async, FailureArea::Storage},
    // 5 Calendars, events and reminders
    {"db_get_workspace_calendar", 5, CommandKind::Async, FailureArea::Storage},
    {"db_update_calendar", 5, CommandKind::Async, FailureArea::Storage},
    {"db_list_events", 5, CommandKind::Async, FailureArea::Storage},
    {"db_list_all_events", 5, CommandKind::Async, FailureArea::Storage},
    {"db_list_space_calendars", 5, CommandKind::Async, FailureArea::Storage},
    {"db_personal_space", 5, CommandKind::Async, FailureArea::Storage},
    {"db_search_events", 5, CommandKind::Async, FailureArea::Storage},
    {"db_list_trashed_events", 5, CommandKind::Async, FailureArea::Storage},
    {"db_create_event", 5, CommandKind::Async, FailureArea::Storage},
    {"db_update_event", 5, CommandKind::Async, FailureArea::Storage},
    {"db_split_event_series", 5, CommandKind::Async, FailureArea::Storage},
    {"db_trash_event", 5, CommandKind::Async, FailureArea::Storage},
    {"db_restore_event", 5, CommandKind::Async, FailureArea::Storage},
    {"db_set_event_override", 5, CommandKind::Async, FailureArea::Storage},
    {"db_delete_event_override", 5, CommandKind::Async, FailureArea::Storage},
    {"db_link_note_event", 5, CommandKind::Async, FailureArea::Storage},
    {"db_unlink_note_event", 5, CommandKind::Async, FailureArea::Storage},
    {"db_list_note_events", 5, CommandKind::Async, FailureArea::Storage},
    {"db_get_event_reminders", 5, CommandKind::Async, FailureArea::Storage},
    {"db_set_event_reminders", 5, CommandKind::Async, FailureArea::Storage},
    {"db_list_reminder_targets", 5, CommandKind::Async, FailureArea::Storage},
    {"db_get_event_reminder_devices", 5, CommandKind::Async, FailureArea::Storage},
    {"db_set_reminder_devices", 5, CommandKind::Async, FailureArea::Storage},
    {"reminders_plan", 5, CommandKind::Sync, FailureArea::Own},  // src/app/commands.cpp
    {"reminders_test", 5, CommandKind::Sync, FailureArea::Own},  // src/app/commands.cpp
    {"calendar_get_preferences", 5, CommandKind::Async, FailureArea::Storage},
    {"calendar_set_preferences", 5, CommandKind::Async, FailureArea::Storage},
    // 6 Calendar imports, subscriptions and holidays
    {"calendar_import_open_google_export", 6, CommandKind::Sync, FailureArea::Own},  // src/app/commands.cpp
    {"calendar_import_pick_file", 6, CommandKind::Async, FailureArea::Own, kOutside},
    {"calendar_import_find_download", 6, CommandKind::Async, FailureArea::Own},
    {"calendar_import_read_download", 6, CommandKind::Async, FailureArea::Own},
    {"calendar_import_fetch_link", 6, CommandKind::Async, FailureArea::Own, kOutside},
    {"calendar_export_save", 6, CommandKind::Async, FailureArea::Own, kOutside},
    {"calendar_subscribe", 6, CommandKind::Async, FailureArea::Storage, kOutside},
    {"calendar_subscriptions", 6, CommandKind::Async, FailureArea::Storage},
    {"calendar_subscriptions_due", 6, CommandKind::Async, FailureArea::Storage},
    {"calendar_subscription_fetch", 6, CommandKind::Async, FailureArea::Storage, kOutside},
    {"calendar_subscription_failed", 6, CommandKind::Async, FailureArea::Storage},
    {"db_apply_subscription", 6, CommandKind::Async, FailureArea::Storage},
    {"calendar_update_subscription", 6, CommandKind::Async, FailureArea::Storage},
    {"calendar_unsubscribe", 6, CommandKind::Async, FailureArea::Storage, kOutside},
    {"holidays_search_cities", 6, CommandKind::Async, FailureArea::Storage},
    {"holidays_chosen_cities", 6, CommandKind::Async, FailureArea::Storage},
    {"db_calendar_import_existing", 6, CommandKind::Async, FailureArea::Storage},
    {"db_import_calendar_events", 6, CommandKind::Async, FailureArea::Storage},
    {"db_list_calendar_imports", 6, CommandKind::Async, FailureArea::Storage},
    {"db_remove_calendar_import", 6, CommandKind::Async, FailureArea::Storage},
    {"google_calendar_available", 6, CommandKind::Sync, FailureArea::Own},  // src/app/commands.cpp
    {"google_calendar_fetch", 6, CommandKind::Async, FailureArea::Google, kOutside},
    {"google_calendar_cancel", 6, CommandKind::Sync, FailureArea::Own},  // src/app/commands.cpp
    {"holidays_refresh", 6, CommandKind::Async, FailureArea::Storage, kOutside},
    {"holidays_list", 6, CommandKind::Async, FailureArea::Storage},
    {"holidays_get_settings", 6, CommandKind::Async, FailureArea::Storage},
    {"holidays_set_settings", 6, CommandKind::Async, FailureArea::Storage},
    // 7 Polls and play sessions
    {"db_set_session_record", 7, CommandKind::Async, FailureArea::Storage},
    {"db_delete_session_record", 7, CommandKind::Async, FailureArea::Storage},
    {"db_can_record_sessions", 7, CommandKind::Async, FailureArea::Storage},
    {"db_list_polls", 7, CommandKind::Async, FailureArea::Storage},
    {"db_create_poll", 7, CommandKind::Async, FailureArea::Storage},
    {"db_update_poll", 7, CommandKind::Async, FailureArea::Storage},
    {"db_set_poll_status", 7, CommandKind::Async, FailureArea::Storage},
    {"db_delete_poll", 7, CommandKind::Async, FailureArea::Storage},
    {"db_vote_poll", 7, CommandKind::Async, FailureArea::Storage},
    {"db_session_report", 7, CommandKind::Async, FailureArea::Storage},
    {"db_has_session_records", 7, CommandKind::Async, FailureArea::Storage},
    {"db_session_features", 7, CommandKind::Async, FailureArea::Storage},
    // 8 Account and server client
    {"account_status", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_register", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_login", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_login_google", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_logout", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_forgot_password", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_reset_password", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_verify_email", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_resend_verification", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_avatar", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_set_avatar", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_delete_avatar", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"sync_delete_account", 8, CommandKind::Async, FailureArea::Sync, kOutside},
    {"account_deletion_check", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_send_feedback", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"moderation_api", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_my_feedback", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_feedback_seen", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_notices", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_notice_image", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"open_notice_link", 8, CommandKind::Sync, FailureArea::Own},
    {"moderation_save_image", 8, CommandKind::Async, FailureArea::Account, kOutside},
    {"account_devices", 8, CommandKind::Async, FailureArea::Sync, kOutside},
    {"account_disconnect_device", 8, CommandKind::Async, FailureArea::Sync, kOutside},
    // 9 Sync engine
    {"sync_overview", 9, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_begin_setup", 9, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_finish_setup", 9, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_restore_with_recovery", 9, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_recovery_still_kept", 9, CommandKind::Async, FailureArea::Sync},
    {"sync_save_recovery_file", 9, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_link_workspace", 9, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_kick", 9, CommandKind::Sync, FailureArea::Own},
    {"sync_remote_workspaces", 9, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_bring_workspace", 9, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_usage", 9, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_notices", 9, CommandKind::Async, FailureArea::Sync},
    {"sync_dismiss_notices", 9, CommandKind::Async, FailureArea::Sync},
    // 10 Sharing and collaboration
    {"sync_invite", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_received_invites", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_accept_invite", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_joining_spaces", 10, CommandKind::Async, FailureArea::Sync},
    {"sync_forget_joining", 10, CommandKind::Async, FailureArea::Sync},
    {"sync_decline_invite", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_workspace_invites", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_cancel_invite", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_members", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_set_role", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_get_space_permissions", 10, CommandKind::Async, FailureArea::Sync},
    {"sync_set_space_permissions", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_leave", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_share_calendar", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_calendar_shares", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_accept_calendar_share", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_decline_calendar_share", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_stop_calendar_share", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"db_set_received_calendar_color", 10, CommandKind::Async, FailureArea::Storage},
    {"sync_organizations", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_redeem_code", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_leave_organization", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_remove_member", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_request_approval", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_check_approval", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_pending_approvals", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_approve_device", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    {"sync_decline_device", 10, CommandKind::Async, FailureArea::Sync, kOutside},
    // 11 Agents server
    {"agents_status", 11, CommandKind::Async, FailureArea::Own},
    {"agents_set_enabled", 11, CommandKind::Async, FailureArea::Own},
    {"agents_create_key", 11, CommandKind::Async, FailureArea::Own},
    {"agents_revoke_key", 11, CommandKind::Async, FailureArea::Own},
    {"agents_clear_activity", 11, CommandKind::Async, FailureArea::Own},
    // 12 Backups, exports, diagnostics and updates
    {"export_text_file", 12, CommandKind::Async, FailureArea::Own, kOutside},  // src/app/commands.cpp
    {"create_user_backup", 12, CommandKind::Async, FailureArea::Own, kOutside},
    {"open_user_backups_folder", 12, CommandKind::Sync, FailureArea::Own},  // src/app/commands.cpp
    {"choose_backup_to_restore", 12, CommandKind::Async, FailureArea::Own, kOutside},
    {"restore_user_backup", 12, CommandKind::Async, FailureArea::Own},
    {"plan_notes_export", 12, CommandKind::Async, FailureArea::Own},
    {"export_all_notes", 12, CommandKind::Async, FailureArea::Own, kOutside},
    {"export_my_data", 12, CommandKind::Async, FailureArea::Own, kOutside},
    {"open_last_notes_export", 12, CommandKind::Sync, FailureArea::Own},  // src/app/commands.cpp
    {"prepare_diagnostic", 12, CommandKind::Async, FailureArea::Own},
    {"prepare_feedback", 12, CommandKind::Async, FailureArea::Own},
    {"save_diagnostic", 12, CommandKind::Async, FailureArea::Own, kOutside},
    {"error_report_get", 12, CommandKind::Async, FailureArea::Storage},
    {"error_report_set", 12, CommandKind::Async, FailureArea::Storage},
    {"save_feedback_with_images", 12, CommandKind::Async, FailureArea::Own, kOutside},
    {"update_check", 12, CommandKind::Async, FailureArea::Own, kOutside},
    {"update_install", 12, CommandKind::Async, FailureArea::Own, kOutside},
}};

}  // namespace

// A view of the whole list in the order written above, without copying. The array has static
// storage, so the span and its elements stay valid for the life of the program, and the rows are
// constant. Code that walks this span sees the same row objects that find_command points to.
std::span<const CommandInfo> command_table() { return kCommands; }

// Answers the row for an exact, case-sensitive name, or null when there is none, so the result
// must be tested before use. The pointer leads into the static array: it stays valid for the whole
// run, and the caller must not free it. The scan is linear and compares at most 211 names, so rows
// can be grouped by area without any sorting. Looking up "db_bootstrap_local" passes the 12 rows
// of area 1 and check_local_storage, then stops at the 14th row.
const CommandInfo* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    // The first match wins. Nothing here checks that names are unique, so a repeated name would
    // hide the later row along with its own kind, failure area and pool. The loop variable has to
    // stay a reference, since the address of a copy would dangle after the return.
    if (c.name == name) return &c;
  }
  // An unknown name is an ordinary answer here, not an error; the caller decides how to report it.
  return nullptr;
}

}  // namespace norvo
