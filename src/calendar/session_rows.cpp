/*
 * Reads play-session rows into records and deletes single records together with an outbox entry.
 * Columns are read by position, so the query and the row mapper depend on the same shared column
 * list. The SQL here runs inside the wrapper for storage errors.
 */
#include "calendar/session_rows.h"

#include <fmt/format.h>

#include "core/json.h"
#include "store/block_sql.h"
#include "store/outbox.h"

namespace norvo::calendar {

using db::Statement;

std::vector<AbsenceDto> stored_absences(std::string_view text) {
  // Catches every std::exception, not just a decoding error, so damaged text costs a record its
  // absences but does not stop the load.
  try {
    return parse_absences(text);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<std::string> stored_extras(std::string_view text) { return json::text_list_or_empty(text); }

// The numbers are positions in kSessionRecordColumns, which differ from the struct's field order:
// attendance, for example, is column 12, after the timestamps. A column added in the middle of the
// list shifts all the later numbers.
SessionRecordDto map_session_record_row(const Statement& row) {
  SessionRecordDto r;
  r.id = row.text(0);
  r.workspace_id = row.text(1);
  r.event_id = row.text(2);
  r.original_start = row.text(3);
  r.outcome = row.text(4);
  r.session_date = row.text(5);
  r.absences = stored_absences(row.text(6));
  r.recorded_by = row.optional_text(7);
  r.recorded_by_name = row.text(8);
  r.sync_revision = row.int64(9);
  r.created_at = row.text(10);
  r.updated_at = row.text(11);
  r.attendance = row.text(12);
  r.notes = row.text(13);
  r.makeup_of = row.text(14);
  r.extras = stored_extras(row.text(15));
  return r;
}

std::unordered_map<std::string, std::vector<SessionRecordDto>> load_event_session_records(
    sqlite3* conn, const std::vector<std::string>& event_ids) {
  return db::with_storage_errors([&] {
    std::unordered_map<std::string, std::vector<SessionRecordDto>> out;
    // Built once, so the connection keeps it prepared.
    static const std::string kSql = fmt::format(
        "SELECT {} FROM session_records WHERE event_id = ?1 ORDER BY original_start ASC", kSessionRecordColumns);
    Statement st(conn, std::string_view(kSql));
    for (const std::string& id : event_ids) {
      st.bind(1, id);
      // Creates the entry before the first step, so an event without records still gets an empty
      // list. The ids are expected to be distinct, since a repeated one appends its rows again.
      auto& list = out[id];
      while (st.step()) list.push_back(map_session_record_row(st));
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      st.reset();
    }
    return out;
  });
}

void delete_session_record(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                           const SessionRecordDto& record) {
  db::with_storage_errors([&] { Statement(conn, "DELETE FROM session_records WHERE id = ?1").bind(1, record.id).run(); });
  // Built from the record passed in, as its row is already gone; its revision must therefore be
  // the stored one.
  json::Value payload = json::Value::object();
  payload["eventId"] = record.event_id;
  payload["originalStart"] = record.original_start;
  db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::SessionRecord, record.id,
                           db::OutboxOperation::Delete, record.sync_revision,
                           db::next_sync_revision(record.sync_revision), payload);
}

}  // namespace norvo::calendar
