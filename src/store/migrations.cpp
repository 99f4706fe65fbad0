/*
 * Holds two fixed tables about the schema's migrations: the ordered list of migrations, each with
 * its id, a description and the content its own function supplies, and a shorter list pairing some
 * of those ids with a table name. Both are handed out as spans over static storage, so callers may
 * keep them but cannot change the entries. The lists are linked only by the text of the ids, which
 * the compiler doesn't compare.
 */
#include "store/migrations.h"

#include <vector>

namespace norvo::db {

// Entries stand in the order of their number, from 0000 to 0027 without gaps. A new one goes at
// the end with the next number, 0028, so that position and prefix keep agreeing.
std::span<const Migration> migration_list() {
  using namespace migrations;
  // Built on the first call, because the contents come from function calls; later calls reuse the
  // same vector. Being const, it never grows or moves its elements, so spans given out earlier
  // stay valid.
  static const std::vector<Migration> list = {
      {"0000_local_core", "Local Core Foundation", m0000_local_core()},
      {"0001_local_notes", "Local Notes & Notebooks Domain", m0001_local_notes()},
      {"0002_local_sync_outbox", "Local Sync Outbox & Revisions", m0002_local_sync_outbox()},
      {"0003_local_calendar", "Local Calendar Domain", m0003_local_calendar()},
      {"0004_colors_and_notebook_trash", "Event Colors & Notebook Trash",
       m0004_colors_and_notebook_trash()},
      {"0005_note_assets", "Note Images", m0005_note_assets()},
      {"0006_event_imports", "Calendar Imports", m0006_event_imports()},
      {"0007_sync_base", "Sync Base (workspace and asset in the outbox, sync links)",
       m0007_sync_base()},
      {"0008_sync_conflicts", "Sync Conflicts (merge base and notices)", m0008_sync_conflicts()},
      {"0009_asset_sync", "Asset Sync (same image from two computers)", m0009_asset_sync()},
      {"0010_asset_revision", "Asset Revision (unused images are deleted)",
       m0010_asset_revision()},
      {"0011_key_ring", "Key Ring (removing someone changes the space key)", m0011_key_ring()},
      {"0012_event_reminders", "Event Reminders (each person picks their own warnings)",
       m0012_event_reminders()},
      {"0013_account_reminders",
       "Account Reminders (warnings follow the account, with per-device off)",
       m0013_account_reminders()},
      {"0014_calendar_subscriptions",
       "Calendar Subscriptions (agenda by link that updates itself)",
       m0014_calendar_subscriptions()},
      {"0015_municipal_holidays", "Municipal Holidays (all of Brazil, chosen by city)",
       m0015_municipal_holidays()},
      {"0016_notebook_owner_and_note_visibility",
       "Notebook Owner and Note Visibility (private notes in a shared notebook)",
       m0016_notebook_owner_and_note_visibility()},
      {"0017_session_records",
       "Session Records (what the table attendance form asked, on each occurrence)",
       m0017_session_records()},
      {"0018_calendar_shares",
       "Calendar Shares (a table calendar shared with someone above, sealed for them)",
       m0018_calendar_shares()},
      {"0019_organization_features",
       "Organization Features (session records only where an organization unlocks them)",
       m0019_organization_features()},
      {"0020_space_owner",
       "Space Owner (only who created a shared space creates notebooks and notes in it)",
       m0020_space_owner()},
      {"0021_session_record_attendance",
       "Session Record Attendance (no quorum, optional when not held, and notes)",
       m0021_session_record_attendance()},
      {"0022_polls",
       "Polls (space members vote on dates or options; the only exchange between people)",
       m0022_polls()},
      {"0023_session_record_extras",
       "Session Record Extras (held or not is required; makeup, extra, paid one-shot and "
       "double are add-ons)",
       m0023_session_record_extras()},
      {"0024_space_permissions",
       "Space Permissions (admins choose whether editors change events and create polls)",
       m0024_space_permissions()},
      {"0025_editors_add_events",
       "Editors Add Events (adding events apart from changing and deleting them)",
       m0025_editors_add_events()},
      {"0026_sync_held_items",
       "Sync Held Items (received changes kept until they can be written, and the notice of one not written)",
       m0026_sync_held_items()},
      {"0027_event_window_indexes",
       "Event Window Indexes (a window of the calendar reads the long events and the series that reach it)",
       m0027_event_window_indexes()},
  };
  // The span is only a pointer and a length into the vector. Were the list not static, it would
  // point at destroyed entries as soon as the function returned.
  return list;
}

// One table may appear under several migrations: sync_outbox is listed for 0003, 0007, 0017 and
// 0022, sync_notices for 0011 and 0026. An id must be spelled exactly as in migration_list, so
// renaming one there means changing it here too.
std::span<const RebuildCheck> rebuild_list() {
  // These entries are plain literals, so the array can be constexpr, unlike the list above. It
  // still has to be static for the returned span to outlive the call.
  static constexpr RebuildCheck list[] = {
      {"0003_local_calendar", "sync_outbox"},
      {"0007_sync_base", "sync_outbox"},
      {"0011_key_ring", "sync_notices"},
      {"0017_session_records", "sync_outbox"},
      {"0022_polls", "sync_outbox"},
      {"0026_sync_held_items", "sync_notices"},
  };
  // The span takes its length from the array type, six at present, so adding an entry needs no
  // count to be updated.
  return list;
}

}  // namespace norvo::db
