/*
 * Finds or creates a space's calendar, lists the calendars of the user's spaces with the rights
 * the user has in each, and changes a calendar's settings. A change runs in one transaction: the
 * right is checked, the stored row is loaded and its revision compared, and then the row and its
 * outbox record are written before the commit. An exception on the way leaves before the commit is
 * reached, so neither write is committed without the other.
 */
#include "calendar/calendars.h"

#include <fmt/format.h>

#include "calendar/event_validation.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/preferences.h"

namespace norvo::calendar {

using db::Statement;

json::Ordered SpaceCalendarDto::to_json() const {
  json::Ordered o;
  o["workspaceId"] = workspace_id;
  o["workspaceName"] = workspace_name;
  o["isPersonal"] = is_personal;
  o["role"] = role;
  o["canEditEvents"] = can_edit_events;
  o["canAddEvents"] = can_add_events;
  o["canCreatePolls"] = can_create_polls;
  o["calendar"] = to_ordered(calendar);
  return o;
}

// Turns the page's JSON into the payload update_calendar works from. Fields left out stay unset,
// which there means the stored value is kept.
UpdateCalendarPayloadDto UpdateCalendarPayloadDto::from_json(const json::Value& value) {
  UpdateCalendarPayloadDto p;
  bool have_revision = false;
  json::Fields(value, "struct UpdateCalendarPayloadDto")
      .required("expectedSyncRevision",
                [&](json::Node v) {
                  p.expected_sync_revision = read_expected_sync_revision(v);
                  have_revision = true;
                })
      .optional("name", p.name)
      .defaulted("color",
                 [&](json::Node v) {
                   // Presence is noted apart from the value, because an empty color alone could
                   // mean either absent or null. With null, color_given is true and color stays
                   // empty, and update_calendar then clears the colour.
                   p.color_given = true;
                   if (!v.is_null()) p.color = v.string();
                 })
      .optional("timezoneId", p.timezone_id)
      .optional("defaultHolidayPolicy", p.default_holiday_policy)
      .read();
  return p;
}

// Reads by position in the order of kCalendarColumns, so the list and these indexes change
// together. list_space_calendars selects the same columns itself, four places further on, and
// needs the same change.
CalendarDto map_calendar_row(const Statement& row) {
  CalendarDto c;
  c.id = row.text(0);
  c.workspace_id = row.text(1);
  c.scope = row.text(2);
  c.name = row.text(3);
  c.color = row.optional_text(4);
  c.timezone_id = row.text(5);
  c.default_holiday_policy = row.text(6);
  c.sync_revision = row.int64(7);
  c.created_at = row.text(8);
  c.updated_at = row.text(9);
  return c;
}

CalendarDto load_space_calendar(sqlite3* conn, std::string_view space_id, std::string_view calendar_id) {
  return db::with_storage_errors([&] {
    // Built once, so the connection keeps it prepared.
    static const std::string kSql = fmt::format(
        "SELECT {} FROM calendars WHERE id = ?1 AND workspace_id = ?2 AND is_trashed = 0", kCalendarColumns);
    Statement st(conn, std::string_view(kSql));
    st.bind(1, calendar_id).bind(2, space_id);
    // A calendar that is trashed or belongs to another space gives no row, and the caller gets the
    // same error as for an unknown id.
    if (!st.step()) throw not_found_error("Calendário não encontrado neste espaço.");
    return map_calendar_row(st);
  });
}

// Leaves out the id, the space, the revision and the times. The id, space and revisions are handed
// to record_outbox_change as arguments of their own.
json::Value calendar_sync_state(const CalendarDto& calendar) {
  json::Value s = json::Value::object();
  s["scope"] = calendar.scope;
  s["name"] = calendar.name;
  s["color"] = calendar.color ? json::Value(*calendar.color) : json::Value(nullptr);
  s["timezoneId"] = calendar.timezone_id;
  s["defaultHolidayPolicy"] = calendar.default_holiday_policy;
  return s;
}

// Two checks in turn: the user must have write access to the space, and then the role must be one
// that may edit events there. The time put in the context is the one update_calendar stores as
// updated_at.
db::SpaceWriteContext authorize_event_change(sqlite3* conn, std::string_view space_id, const Clock& clock) {
  const std::string user = db::current_user_id(conn);
  const db::SpaceRole role = db::require_space_role(conn, user, space_id, db::AccessMode::Write);
  if (!db::role_may_edit_events(conn, space_id, role))
    throw access_denied_error("Neste espaço, só quem administra muda e apaga eventos.");
  return db::SpaceWriteContext{user, db::local_device_id(conn), now_text(clock)};
}

CalendarDto get_or_create_workspace_calendar(sqlite3* conn, std::string_view space_id,
                                             std::string_view default_timezone_id, const Clock& clock) {
  // Both arguments are checked before the transaction opens, and the time zone is checked even
  // when a calendar already exists and it goes unused.
  parse_uuid_v4(space_id);
  db::validate_timezone_id(default_timezone_id);
  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const std::string user = db::current_user_id(conn);
    // Read access is enough to get a calendar that exists. The write check further down is reached
    // only when one has to be created, so a reader opening a space without a calendar is refused
    // there.
    db::require_space_role(conn, user, space_id, db::AccessMode::Read);
    {
      Statement st(conn, fmt::format("SELECT {} FROM calendars WHERE workspace_id = ?1 AND scope = 'WORKSPACE' "
                                     "AND is_trashed = 0 ORDER BY created_at ASC, id ASC LIMIT 1",
                                     kCalendarColumns));
      st.bind(1, space_id);
      if (st.step()) {
        CalendarDto found = map_calendar_row(st);
        // The statement stopped at its first row and is still active; it is ended before the
        // commit, after the row has been copied.
        st.reset();
        tx.commit();
        return found;
      }
    }
    db::SpaceWriteContext ctx = db::authorize_space_write(conn, space_id);
    // Replaces the context's time with the given clock's, so created_at, updated_at and the outbox
    // context carry one and the same moment.
    ctx.now = now_text(clock);
    CalendarDto c;
    c.id = new_uuid_v4().to_string();
    c.workspace_id = std::string(space_id);
    c.scope = "WORKSPACE";
    c.name = std::string(kDefaultCalendarName);
    c.timezone_id = std::string(default_timezone_id);
    c.default_holiday_policy = "IGNORE";
    c.sync_revision = 1;
    c.created_at = ctx.now;
    c.updated_at = ctx.now;
    Statement(conn,
              "INSERT INTO calendars (id, scope, workspace_id, owner_id, name, color, timezone_id, "
              "default_holiday_policy, sync_revision, created_at, updated_at) "
              "VALUES (?1, 'WORKSPACE', ?2, ?3, ?4, NULL, ?5, 'IGNORE', 1, ?6, ?6)")
        .bind(1, c.id)
        .bind(2, space_id)
        .bind(3, ctx.user_id)
        .bind(4, c.name)
        .bind(5, c.timezone_id)
        .bind(6, ctx.now)
        .run();
    // There is no earlier revision to build on, hence nullopt as the base and 1 as the result,
    // matching the revision in the inserted row.
    db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::Calendar, c.id, db::OutboxOperation::Create,
                             std::nullopt, 1, calendar_sync_state(c));
    tx.commit();
    return c;
  });
}

// The sort keys decide in turn: preferred, owned, oldest, then id. IS compares with NULL too, so
// without a preference the first key is 0 for each row and the next one decides. For example, a
// user who is a member of the older space A and owns the newer space B gets B, but gets A once A
// is the preference.
std::optional<std::string> choose_personal_space(sqlite3* conn) {
  const std::string user = db::current_user_id(conn);
  const db::CalendarPreferencesDto prefs = db::read_calendar_preferences(conn);
  return db::with_storage_errors([&]() -> std::optional<std::string> {
    Statement st(conn,
                 "SELECT w.id FROM workspaces w\n"
                 "JOIN workspace_members m ON m.workspace_id = w.id AND m.user_id = ?1\n"
                 "ORDER BY (w.id IS ?2) DESC, (w.owner_id = ?1) DESC, w.created_at ASC, w.id ASC\n"
                 "LIMIT 1");
    st.bind(1, user).bind(2, prefs.personal_space_id);
    if (!st.step()) return std::nullopt;
    return st.text(0);
  });
}

// Creates nothing: the inner join drops a space that has no live calendar of scope WORKSPACE. The
// subquery sorts as get_or_create_workspace_calendar does, so both settle on the same calendar
// when a space has several. The personal space comes first, then the others by age.
std::vector<SpaceCalendarDto> list_space_calendars(sqlite3* conn) {
  const std::string user = db::current_user_id(conn);
  const std::optional<std::string> personal = choose_personal_space(conn);
  std::vector<SpaceCalendarDto> out = db::with_storage_errors([&] {
    Statement st(conn,
                 "SELECT w.id, w.name,\n"
                 "w.id IS ?2,\n"
                 "m.role, c.id, c.workspace_id, c.scope, c.name, c.color, c.timezone_id,\n"
                 "c.default_holiday_policy, c.sync_revision, c.created_at, c.updated_at\n"
                 "FROM workspaces w\n"
                 "JOIN workspace_members m ON m.workspace_id = w.id AND m.user_id = ?1\n"
                 "JOIN calendars c ON c.id = (\n"
                 "SELECT c2.id FROM calendars c2\n"
                 "WHERE c2.workspace_id = w.id AND c2.scope = 'WORKSPACE' AND c2.is_trashed = 0\n"
                 "ORDER BY c2.created_at ASC, c2.id ASC LIMIT 1)\n"
                 "ORDER BY 3 DESC, w.created_at ASC, w.id ASC");
    st.bind(1, user).bind(2, personal);
    std::vector<SpaceCalendarDto> rows;
    while (st.step()) {
      SpaceCalendarDto d;
      d.workspace_id = st.text(0);
      d.workspace_name = st.text(1);
      d.is_personal = st.int64(2) == 1;
      d.role = st.text(3);
      // Columns 4 to 13 are the calendar's; the four before them belong to the space and the
      // membership.
      d.calendar.id = st.text(4);
      d.calendar.workspace_id = st.text(5);
      d.calendar.scope = st.text(6);
      d.calendar.name = st.text(7);
      d.calendar.color = st.optional_text(8);
      d.calendar.timezone_id = st.text(9);
      d.calendar.default_holiday_policy = st.text(10);
      d.calendar.sync_revision = st.int64(11);
      d.calendar.created_at = st.text(12);
      d.calendar.updated_at = st.text(13);
      rows.push_back(std::move(d));
    }
    return rows;
  });
  for (SpaceCalendarDto& d : out) {
    // A role text that cannot be parsed leaves all three rights false, so the space is still
    // listed but offers no changes.
    if (auto role = db::parse_space_role(d.role)) {
      d.can_edit_events = db::role_may_edit_events(conn, d.workspace_id, *role);
      d.can_add_events = db::role_may_add_events(conn, d.workspace_id, *role);
      d.can_create_polls = db::role_may_manage_polls(conn, d.workspace_id, *role);
    }
  }
  return out;
}

namespace {

// Takes only the long form: "#1a2b3c" has 7 characters and passes, while "#abc" has 4 and is
// refused.
bool is_hex_colour(std::string_view c) {
  if (c.size() != 7 || c[0] != '#') return false;
  for (char ch : c.substr(1))
    if (hex_value(ch) < 0) return false;
  return true;
}

}  // namespace

// Works on a copy of the stored calendar and compares the two at the end, so the number of fields
// sent does not matter, only whether a value really differs.
CalendarDto update_calendar(sqlite3* conn, std::string_view space_id, std::string_view calendar_id,
                            const UpdateCalendarPayloadDto& payload, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(calendar_id);
  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext ctx = authorize_event_change(conn, space_id, clock);
    const CalendarDto stored = load_space_calendar(conn, space_id, calendar_id);
    // Compared inside the transaction and before any field is applied, so a page that worked from
    // an outdated calendar cannot overwrite a newer one.
    check_expected_revision(stored.sync_revision, payload.expected_sync_revision, kCalendarRevisionLabel);
    CalendarDto next = stored;
    if (payload.name) next.name = check_text_field(*payload.name, "O nome do calendário", 255, true);
    if (payload.color_given) {
      if (payload.color && !is_hex_colour(*payload.color)) throw validation_error("Cor inválida: use #RRGGBB.");
      next.color = payload.color;
    }
    if (payload.timezone_id) {
      db::validate_timezone_id(*payload.timezone_id);
      next.timezone_id = *payload.timezone_id;
    }
    if (payload.default_holiday_policy)
      next.default_holiday_policy =
          check_enum_value(*payload.default_holiday_policy, kHolidayPolicies, kHolidayPolicyLabel);
    // Has to come before the revision and time are set, since those would make the two differ.
    // Sending the name already stored ends here: no new revision, no outbox record, and the old
    // updated_at is kept.
    if (next == stored) {
      tx.commit();
      return stored;
    }
    next.sync_revision = db::next_sync_revision(stored.sync_revision);
    next.updated_at = ctx.now;
    Statement(conn,
              "UPDATE calendars SET name = ?1, color = ?2, timezone_id = ?3, default_holiday_policy = ?4, "
              "sync_revision = ?5, updated_at = ?6 WHERE id = ?7")
        .bind(1, next.name)
        .bind(2, next.color)
        .bind(3, next.timezone_id)
        .bind(4, next.default_holiday_policy)
        .bind(5, next.sync_revision)
        .bind(6, ctx.now)
        .bind(7, calendar_id)
        .run();
    // Carries both the revision the change was based on and the new one, with the complete state
    // and not just the changed fields.
    db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::Calendar, next.id, db::OutboxOperation::Update,
                             stored.sync_revision, next.sync_revision, calendar_sync_state(next));
    tx.commit();
    return next;
  });
}

}  // namespace norvo::calendar
