/*
 * Keeps each member's event reminders in SQLite and turns them into the document that the sync
 * engine exchanges. The commands find the current user, check read access and load the event
 * before touching that user's rows. An edit writes its reminder rows and, when an offset is
 * dropped, a removal row, then raises the change counter in the same transaction. For an exchange,
 * build_account_reminders_doc gathers reminders, parked reminders and removals, and
 * set_account_data_state settles the counter afterwards. The counter value passed there has to be
 * read before the document is built, or an edit made in between could be taken as sent.
 */
#include "calendar/event_reminders.h"

#include <algorithm>
#include <chrono>

#include <date/date.h>
#include <fmt/format.h>

#include "calendar/event_rows.h"
#include "calendar/reminders.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/time.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/rows.h"
#include "store/app_settings.h"

namespace norvo::calendar {

using db::Statement;

namespace {

// Four weeks in minutes: 28 * 1440 = 40320.
constexpr std::int32_t kMaxMinutesBefore = 40320;
// A negative offset falls after the point the minutes count back from, here by at most 24 hours.
// Only all-day events accept one.
constexpr std::int32_t kMinAllDayMinutes = -1440;

json::Ordered texts(const std::vector<std::string>& list) {
  json::Ordered a = json::Ordered::array();
  for (const std::string& s : list) a.push_back(s);
  return a;
}

// The member's own view of an event: any role may keep reminders.
EventDto readable_event(sqlite3* conn, std::string_view space_id, std::string_view event_id, std::string& user) {
  // `user` is an output: callers reuse the id set here for their own queries, so the rows they
  // touch belong to the member whose role was checked.
  user = db::current_user_id(conn);
  db::require_space_role(conn, user, space_id, db::AccessMode::Read);
  return load_event(conn, space_id, event_id);
}

}  // namespace

json::Ordered ReminderDetailDto::to_json() const {
  json::Ordered o;
  o["minutes"] = minutes;
  o["offDevices"] = texts(off_devices);
  return o;
}

json::Ordered EventReminderDevicesDto::to_json() const {
  json::Ordered o;
  json::Ordered list = json::Ordered::array();
  for (const auto& r : reminders) list.push_back(r.to_json());
  o["reminders"] = std::move(list);
  // Written as an explicit null when this device has no usable id, so the key is present either
  // way.
  o["thisDevice"] = this_device ? json::Ordered(*this_device) : json::Ordered(nullptr);
  return o;
}

json::Ordered ReminderTargetDto::to_json() const {
  json::Ordered o;
  o["workspaceId"] = workspace_id;
  o["workspaceName"] = workspace_name;
  o["calendarHolidayPolicy"] = calendar_holiday_policy;
  json::Ordered m = json::Ordered::array();
  for (std::int32_t v : minutes) m.push_back(v);
  o["minutes"] = std::move(m);
  o["event"] = to_ordered(event);
  return o;
}

json::Ordered AccountRemindersDoc::to_json() const {
  json::Ordered o;
  o["v"] = 1;
  json::Ordered list = json::Ordered::array();
  for (const AccountReminder& r : reminders) {
    json::Ordered e;
    e["eventId"] = r.event_id;
    e["workspaceId"] = r.workspace_id;
    e["minutes"] = r.minutes;
    // False marks a removal: the entry then tells the other devices that the offset was dropped,
    // which its mere absence could not.
    e["on"] = r.on;
    e["offDevices"] = texts(r.off_devices);
    e["updatedAt"] = r.updated_at;
    list.push_back(std::move(e));
  }
  o["reminders"] = std::move(list);
  return o;
}

std::vector<std::string> parse_off_devices(std::string_view text) { return json::text_list_or_empty(text); }

// One invalid id refuses the whole list. Repeats are dropped before the size check, so 51 entries
// with one repeat still pass as 50. Sorting gives the same set of devices the same stored text
// whatever order the caller used.
std::vector<std::string> validate_device_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    if (!is_valid_id(id)) throw validation_error("Aparelho inválido.");
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  if (out.size() > kMaxOffDevices) throw validation_error("Aparelhos demais.");
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::int32_t> load_reminder_minutes(sqlite3* conn, std::string_view user_id, std::string_view event_id) {
  std::vector<std::int32_t> out;
  // Goes through the detail loader so that both lists share one order, largest offset first.
  for (const ReminderDetailDto& d : load_reminder_details(conn, user_id, event_id)) out.push_back(d.minutes);
  return out;
}

std::vector<ReminderDetailDto> load_reminder_details(sqlite3* conn, std::string_view user_id,
                                                     std::string_view event_id) {
  return db::with_storage_errors([&] {
    Statement st(conn,
                 "SELECT minutes_before, off_devices FROM event_reminders WHERE user_id = ?1 AND event_id = ?2 "
                 "ORDER BY minutes_before DESC");
    st.bind(1, user_id).bind(2, event_id);
    std::vector<ReminderDetailDto> out;
    while (st.step()) out.push_back(ReminderDetailDto{st.int32(0), parse_off_devices(st.text(1))});
    return out;
  });
}

// The setting holds a JSON string. Text that does not parse, another JSON type or an invalid id
// counts as no device id; a failure to read the setting itself is not caught here.
std::optional<std::string> this_device_id(sqlite3* conn) {
  const std::optional<std::string> stored = db::with_storage_errors([&]() -> std::optional<std::string> {
    return db::read_app_setting(conn, db::settings::kThisDevice);
  });
  if (!stored) return std::nullopt;
  try {
    const json::Value v = json::parse(*stored);
    if (v.is_string() && is_valid_id(v.get<std::string>())) return v.get<std::string>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The first change creates the row with revision 0 and a count of 1, later ones add 1. It is a
// count rather than a flag so that set_account_data_state can tell whether more changes came in
// during an exchange.
void mark_account_data_dirty(sqlite3* conn, std::string_view user_id) {
  db::with_storage_errors([&] {
    Statement(conn,
              "INSERT INTO account_data_state (user_id, kind, revision, dirty) VALUES (?1, ?2, 0, 1) "
              "ON CONFLICT (user_id, kind) DO UPDATE SET dirty = dirty + 1")
        .bind(1, user_id)
        .bind(2, kRemindersKind)
        .run();
  });
}

// The revision is stored in either case, the counter is cleared only on a match. With `dirty_read`
// 3 and `sent` true, a stored 3 becomes 0, but a stored 4 stays 4, so the newer edit still waits
// for the next exchange. With `sent` false an existing counter is left alone. A missing row is
// created with 0 if sent, otherwise with `dirty_read`.
void set_account_data_state(sqlite3* conn, std::int64_t revision, std::int64_t dirty_read, bool sent) {
  const std::string user = db::current_user_id(conn);
  db::with_storage_errors([&] {
    Statement(conn,
              "INSERT INTO account_data_state (user_id, kind, revision, dirty) VALUES (?1, ?2, ?3, ?4) "
              "ON CONFLICT (user_id, kind) DO UPDATE SET revision = excluded.revision, "
              "dirty = CASE WHEN ?5 = 1 AND dirty = ?6 THEN 0 ELSE dirty END")
        .bind(1, user)
        .bind(2, kRemindersKind)
        .bind(3, revision)
        .bind(4, sent ? std::int64_t{0} : dirty_read)
        .bind(5, std::int64_t{sent ? 1 : 0})
        .bind(6, dirty_read)
        .run();
  });
}

std::vector<std::int32_t> get_event_reminders(sqlite3* conn, std::string_view space_id, std::string_view event_id) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  std::string user;
  readable_event(conn, space_id, event_id, user);
  return load_reminder_minutes(conn, user, event_id);
}

// Replaces the whole set by difference. With 60 and 10 stored and 60 and 30 wanted, 10 is deleted,
// 30 is inserted and 60 is not touched, so it keeps its switched-off devices and its update time.
// An empty list removes every reminder.
std::vector<std::int32_t> set_event_reminders(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                                              const std::vector<std::int32_t>& minutes, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    std::string user;
    const EventDto event = readable_event(conn, space_id, event_id, user);
    // The lower bound depends on the event, which is why the offsets are checked only after it is
    // loaded.
    const std::int32_t lower = event.is_all_day ? kMinAllDayMinutes : 0;
    std::vector<std::int32_t> wanted;
    for (std::int32_t m : minutes) {
      if (m < lower || m > kMaxMinutesBefore) throw validation_error("O aviso pode ser de até 4 semanas antes do evento.");
      if (std::find(wanted.begin(), wanted.end(), m) == wanted.end()) wanted.push_back(m);
    }
    // Counted after repeats are dropped: six entries with one repeat are accepted as five.
    if (wanted.size() > kMaxRemindersPerEvent) throw validation_error("Cada evento pode ter até 5 avisos.");
    // Descending, as load_reminder_minutes returns them, so the result matches what a later
    // get_event_reminders gives.
    std::sort(wanted.begin(), wanted.end(), std::greater<>());
    const std::vector<std::int32_t> stored = load_reminder_minutes(conn, user, event_id);
    const std::string now = now_text(clock);
    bool changed = false;
    for (std::int32_t m : stored) {
      if (std::find(wanted.begin(), wanted.end(), m) != wanted.end()) continue;
      Statement(conn, "DELETE FROM event_reminders WHERE user_id = ?1 AND event_id = ?2 AND minutes_before = ?3")
          .bind(1, user)
          .bind(2, event_id)
          .bind(3, m)
          .run();
      // Leaves a dated trace of the deletion for the account document. The key may already have a
      // removal row, in which case only its time moves forward to this one.
      Statement(conn,
                "INSERT INTO event_reminder_removals (user_id, event_id, minutes_before, removed_at) "
                "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (user_id, event_id, minutes_before) "
                "DO UPDATE SET removed_at = excluded.removed_at")
          .bind(1, user)
          .bind(2, event_id)
          .bind(3, m)
          .bind(4, now)
          .run();
      changed = true;
    }
    for (std::int32_t m : wanted) {
      if (std::find(stored.begin(), stored.end(), m) != stored.end()) continue;
      // `off_devices` is not named, so a new reminder starts with the column's default. Creation
      // and update time are the same instant.
      Statement(conn,
                "INSERT INTO event_reminders (user_id, event_id, minutes_before, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, ?4)")
          .bind(1, user)
          .bind(2, event_id)
          .bind(3, m)
          .bind(4, now)
          .run();
      // An offset that is set again must lose its removal row, otherwise the account document
      // would list the same event and offset both as on and as removed.
      Statement(conn,
                "DELETE FROM event_reminder_removals WHERE user_id = ?1 AND event_id = ?2 AND minutes_before = ?3")
          .bind(1, user)
          .bind(2, event_id)
          .bind(3, m)
          .run();
      changed = true;
    }
    // Saving the set that is already stored writes nothing and leaves the counter alone, so it
    // causes no exchange.
    if (changed) mark_account_data_dirty(conn, user);
    tx.commit();
    return wanted;
  });
}

// Replaces the device list of one existing reminder; it never creates one. An empty list switches
// the reminder on for every device.
std::vector<ReminderDetailDto> set_reminder_devices(sqlite3* conn, std::string_view space_id,
                                                    std::string_view event_id, std::int32_t minutes,
                                                    const std::vector<std::string>& off_devices, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  const std::vector<std::string> devices = validate_device_ids(off_devices);
  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    std::string user;
    readable_event(conn, space_id, event_id, user);
    json::Value list = json::Value::array();
    for (const std::string& d : devices) list.push_back(d);
    Statement st(conn,
                 "UPDATE event_reminders SET off_devices = ?1, updated_at = ?2 WHERE user_id = ?3 AND event_id = ?4 "
                 "AND minutes_before = ?5");
    st.bind(1, json::write(list)).bind(2, now_text(clock)).bind(3, user).bind(4, event_id).bind(5, minutes).run();
    // Has to follow the UPDATE directly, since a later write would replace the count. SQLite
    // counts matched rows even when the values stay the same, so 0 means that the reminder does
    // not exist, and repeating the same list still passes and raises the counter.
    if (sqlite3_changes(conn) == 0) throw validation_error("Este aviso não existe mais.");
    mark_account_data_dirty(conn, user);
    auto details = load_reminder_details(conn, user, event_id);
    tx.commit();
    return details;
  });
}

EventReminderDevicesDto get_event_reminder_devices(sqlite3* conn, std::string_view space_id,
                                                   std::string_view event_id) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  std::string user;
  readable_event(conn, space_id, event_id, user);
  return EventReminderDevicesDto{load_reminder_details(conn, user, event_id), this_device_id(conn)};
}

// Works in two passes: one query picks the events with at least one reminder active on this
// device, then the offsets and overrides are filled in per event. Trashed events, events in
// trashed calendars and workspaces the user is not a member of drop out, though their reminder
// rows stay stored.
std::vector<ReminderTargetDto> list_reminder_targets(sqlite3* conn) {
  const std::string user = db::current_user_id(conn);
  const std::string device = this_device_id(conn).value_or("");
  std::vector<ReminderTargetDto> out = db::with_storage_errors([&] {
    Statement st(conn, fmt::format("SELECT {}, w.id, w.name, c.default_holiday_policy FROM events e\n"
                                   "JOIN calendars c ON c.id = e.calendar_id AND c.is_trashed = 0\n"
                                   "JOIN workspaces w ON w.id = c.workspace_id\n"
                                   "JOIN workspace_members m ON m.workspace_id = w.id AND m.user_id = ?1\n"
                                   "WHERE e.is_trashed = 0 AND EXISTS (SELECT 1 FROM event_reminders r WHERE "
                                   "r.user_id = ?1 AND r.event_id = e.id AND NOT EXISTS (SELECT 1 FROM "
                                   "json_each(r.off_devices) d WHERE d.value = ?2))\n"
                                   "ORDER BY e.id",
                                   kEventColumns));
    st.bind(1, user).bind(2, device);
    std::vector<ReminderTargetDto> rows;
    while (st.step()) {
      ReminderTargetDto t;
      t.event = map_event_row(st);
      // The three extra columns come after those of kEventColumns, so these indexes hold only
      // while that list has 26 columns (0 to 25).
      t.workspace_id = st.text(26);
      t.workspace_name = st.text(27);
      t.calendar_holiday_policy = st.text(28);
      rows.push_back(std::move(t));
    }
    return rows;
  });
  std::vector<std::string> ids;
  for (ReminderTargetDto& t : out) {
    // The query only proves that some reminder is active here, so each one is tested again. With
    // 60 switched off on this device and 10 not, the event is listed with 10 alone.
    for (const ReminderDetailDto& d : load_reminder_details(conn, user, t.event.id))
      if (std::find(d.off_devices.begin(), d.off_devices.end(), device) == d.off_devices.end())
        t.minutes.push_back(d.minutes);
    ids.push_back(t.event.id);
  }
  // Loaded with one call for all the events found; an event without an entry in the result keeps
  // its overrides as they are.
  auto overrides = load_event_overrides(conn, ids);
  for (ReminderTargetDto& t : out)
    if (auto it = overrides.find(t.event.id); it != overrides.end()) t.event.overrides = it->second;
  return out;
}

// Also writes: expired rows are deleted before the listing, so they no longer appear in the
// document.
AccountRemindersDoc build_account_reminders_doc(sqlite3* conn, const Clock& clock) {
  const std::string user = db::current_user_id(conn);
  // 24 * 120 hours is 120 days. The SQL compares this as text, which works because record times
  // share one UTC format whose text order is time order.
  const std::string cutoff = format_record_time(clock.now_utc() - std::chrono::hours(24 * 120));
  return db::with_storage_errors([&] {
    Statement(conn, "DELETE FROM event_reminder_removals WHERE user_id = ?1 AND removed_at < ?2")
        .bind(1, user)
        .bind(2, cutoff)
        .run();
    Statement(conn, "DELETE FROM parked_reminders WHERE user_id = ?1 AND updated_at < ?2")
        .bind(1, user)
        .bind(2, cutoff)
        .run();
    // Parked reminders carry their own workspace id and need no event row. Removals use left
    // joins, so one whose event is gone is still listed, with an empty workspace id. The fourth
    // column becomes `on`: 1 for the first two sources, 0 for removals. Rows are sorted by event
    // id, then by ascending offset, unlike the descending order used elsewhere.
    Statement st(conn,
                 "SELECT r.event_id, c.workspace_id, r.minutes_before, 1, r.off_devices, "
                 "COALESCE(r.updated_at, r.created_at) FROM event_reminders r JOIN events e ON e.id = r.event_id "
                 "JOIN calendars c ON c.id = e.calendar_id WHERE r.user_id = ?1\n"
                 "UNION ALL SELECT p.event_id, p.workspace_id, p.minutes_before, 1, p.off_devices, p.updated_at "
                 "FROM parked_reminders p WHERE p.user_id = ?1\n"
                 "UNION ALL SELECT x.event_id, COALESCE(c.workspace_id, ''), x.minutes_before, 0, '[]', x.removed_at "
                 "FROM event_reminder_removals x LEFT JOIN events e ON e.id = x.event_id LEFT JOIN calendars c ON "
                 "c.id = e.calendar_id WHERE x.user_id = ?1\n"
                 "ORDER BY 1, 3");
    st.bind(1, user);
    AccountRemindersDoc doc;
    while (st.step()) {
      // Filled by position: the column order of the query has to follow the field order of
      // AccountReminder.
      doc.reminders.push_back(AccountReminder{st.text(0), st.text(1), st.int32(2), st.int64(3) == 1,
                                              parse_off_devices(st.text(4)), st.text(5)});
    }
    return doc;
  });
}

}  // namespace norvo::calendar
