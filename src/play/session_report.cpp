/*
 * Builds the rows of a space's session report in two passes: first the records of the period with
 * their event's details, then the absence runs of each event that appears. The runs need records
 * from before the period, so event_streaks queries an event's history separately, and
 * session_report joins the results by event and original start. Each row's streaks stay parallel
 * to its absences.
 */
#include "play/session_report.h"

#include <map>
#include <utility>

#include "calendar/event_validation.h"
#include "calendar/session_rows.h"
#include "core/errors.h"
#include "core/ids.h"
#include "play/session_records.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/rows.h"

namespace norvo::play {

using db::Statement;

namespace {

using StreakMap = std::map<std::string, std::vector<std::uint32_t>>;  // by original start

// Walks every record of the event up to `to`, earlier ones included.
StreakMap event_streaks(sqlite3* conn, std::string_view space_id, std::string_view event_id, std::string_view to) {
  StreakMap out;
  // There is no lower date bound because a run may begin before the report does. The order
  // matters, as each session is compared only with the counted one before it; original_start
  // settles two sessions on one day.
  Statement st(conn,
               "SELECT original_start, attendance, absences FROM session_records WHERE workspace_id = ?1 AND "
               "event_id = ?2 AND session_date <= ?3 ORDER BY session_date, original_start");
  st.bind(1, space_id).bind(2, event_id).bind(3, to);
  std::vector<std::pair<calendar::AbsenceDto, std::uint32_t>> previous;
  while (st.step()) {
    const std::string attendance = st.text(1);
    // Unanswered and quorumless sessions neither extend nor break a run: absent on the 1st, no
    // quorum on the 8th, absent on the 15th gives 2 on the 15th.
    if (attendance.empty() || attendance == "NO_QUORUM") continue;
    std::vector<std::pair<calendar::AbsenceDto, std::uint32_t>> current;
    std::vector<std::uint32_t> values;
    for (calendar::AbsenceDto& a : calendar::stored_absences(st.text(2))) {
      std::uint32_t streak = 1;
      for (const auto& [p, n] : previous) {
        if (same_absentee(p, a)) {
          streak = n + 1;
          break;
        }
      }
      values.push_back(streak);
      current.emplace_back(std::move(a), streak);
    }
    // Replaced even when nobody was absent, which ends every run: absent, then a NONE session,
    // then absent again gives 1.
    previous = std::move(current);
    out[st.text(0)] = std::move(values);
  }
  return out;
}

}  // namespace

json::Ordered ReportRowDto::to_json() const {
  json::Ordered o;
  o["sessionDate"] = session_date;
  o["table"] = table;
  o["gameMaster"] = game_master;
  o["outcome"] = outcome;
  o["absences"] = calendar::to_ordered(absences);
  o["attendance"] = attendance;
  o["notes"] = notes;
  o["makeupOf"] = makeup_of;
  json::Ordered ex = json::Ordered::array();
  for (const std::string& e : extras) ex.push_back(e);
  o["extras"] = std::move(ex);
  o["rrule"] = rrule ? json::Ordered(*rrule) : json::Ordered(nullptr);
  o["startDay"] = start_day;
  json::Ordered s = json::Ordered::array();
  for (std::uint32_t v : streaks) s.push_back(v);
  o["streaks"] = std::move(s);
  o["eventId"] = event_id;
  o["originalStart"] = original_start;
  return o;
}

std::vector<ReportRowDto> session_report(sqlite3* conn, std::string_view space_id, std::string_view from,
                                         std::string_view to) {
  parse_uuid_v4(space_id);
  // Both bounds must be civil dates because the queries compare dates as text. The period includes
  // both ends, and a from later than to yields no rows.
  for (std::string_view day : {from, to})
    if (!calendar::is_civil_date(day)) throw validation_error("Data do relatório inválida (AAAA-MM-DD).");
  const std::string user = db::current_user_id(conn);
  db::require_space_role(conn, user, space_id, db::AccessMode::Read);
  return db::with_storage_errors([&] {
    std::vector<ReportRowDto> rows;
    {
      // The start day is the event's start_date if it has one, else the first ten characters of
      // start_local ("2024-05-03T19:00" gives "2024-05-03"), else the session's own date.
      Statement st(conn,
                   "SELECT r.session_date, e.title, r.recorded_by_name, r.outcome, r.absences, e.id, r.original_start, "
                   "r.attendance, r.notes, r.makeup_of, e.rrule, COALESCE(e.start_date, substr(e.start_local, 1, 10), "
                   "r.session_date), r.extras FROM session_records r JOIN events e ON e.id = r.event_id WHERE "
                   "r.workspace_id = ?1 AND r.session_date BETWEEN ?2 AND ?3 AND e.is_trashed = 0 ORDER BY "
                   "r.session_date, e.title, r.original_start");
      st.bind(1, space_id).bind(2, from).bind(3, to);
      while (st.step()) {
        ReportRowDto r;
        r.session_date = st.text(0);
        r.table = st.text(1);
        r.game_master = st.text(2);
        r.outcome = st.text(3);
        r.absences = calendar::stored_absences(st.text(4));
        r.event_id = st.text(5);
        r.original_start = st.text(6);
        r.attendance = st.text(7);
        r.notes = st.text(8);
        r.makeup_of = st.text(9);
        r.rrule = st.optional_text(10);
        r.start_day = st.text(11);
        r.extras = calendar::stored_extras(st.text(12));
        rows.push_back(std::move(r));
      }
    }
    std::map<std::string, StreakMap> by_event;
    // Runs are computed once per event, however many of its records are in the period.
    for (const ReportRowDto& r : rows)
      if (!by_event.count(r.event_id)) by_event[r.event_id] = event_streaks(conn, space_id, r.event_id, to);
    for (ReportRowDto& r : rows) {
      const StreakMap& streaks = by_event[r.event_id];
      auto it = streaks.find(r.original_start);
      // Sessions that event_streaks skips have no entry, so each absentee listed there gets 1: two
      // names give {1, 1}. The size test keeps streaks and absences the same length.
      if (it != streaks.end() && it->second.size() == r.absences.size())
        r.streaks = it->second;
      else
        r.streaks.assign(r.absences.size(), 1);
    }
    return rows;
  });
}

}  // namespace norvo::play
