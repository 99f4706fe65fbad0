/*
 * Takes one cut-off text and the current user, asks for the expired notebooks, notes and events,
 * and hands each row to its own permanent deletion. Notebooks go first, and the other two lists
 * are queried only after that pass, so they reflect what the notebook deletions left behind. A row
 * adds to the totals only when delete_or_leave returns true. The totals feed a log line and the
 * returned record.
 */
#include "notebooks/trash.h"

#include <chrono>

#include "calendar/events.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/time.h"
#include "notebooks/notebook_trash.h"
#include "notes/note_trash.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "store/store_failures.h"

namespace norvo::db {

json::Ordered PurgeTrashResultDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["notebooks"] = notebooks;
  o["notes"] = notes;
  o["events"] = events;
  return o;
}

std::string trash_cutoff(const Clock& clock) {
  // The queries test trashed_at < cut-off, which is strict. With a clock at 31 March 12:00 the
  // cut-off is 1 March 12:00, and an item trashed at exactly that moment stays.
  return format_record_time(clock.now_utc() - std::chrono::seconds(kTrashRetentionDays * 86'400));
}

std::vector<std::pair<std::string, std::string>> collect_expired_trash_pairs(sqlite3* conn, std::string_view sql,
                                                                             std::string_view first,
                                                                             std::string_view second) {
  return with_storage_errors([&] {
    Statement st(conn, sql);
    // SQLite treats an unbound parameter as NULL, and a comparison with NULL matches no row, so a
    // query with an extra parameter could quietly find nothing instead of failing.
    if (sqlite3_bind_parameter_count(st.handle()) != 2) {
      throw conversion_error("a consulta de itens vencidos da lixeira deve ter exatamente dois parâmetros");
    }
    st.bind(1, first).bind(2, second);
    return collect_text_pair_rows(st);
  });
}

PurgeTrashResultDto purge_expired_trash(sqlite3* conn, const Clock& clock) {
  const std::string cutoff = trash_cutoff(clock);
  const std::string user = current_user_id(conn);
  PurgeTrashResultDto out;

  // Pairs are unpacked by hand: clang 14 cannot capture structured bindings.
  for (const auto& pair : collect_expired_trash_pairs(conn, kExpiredNotebooksQuery, user, cutoff)) {
    const std::string& space = pair.first;
    const std::string& notebook = pair.second;
    std::int64_t notes = 0;
    // The lambda hands the notebook's note count out through notes, which joins the total only
    // when the deletion went through.
    if (delete_or_leave("Caderno", notebook, [&] { notes = delete_notebook_forever(conn, space, notebook, clock); })) {
      ++out.notebooks;
      out.notes += notes;
    }
  }
  // Both lists are taken before either is worked through.
  const auto notes = collect_expired_trash_pairs(conn, kExpiredNotesQuery, user, cutoff);
  const auto events = collect_expired_trash_pairs(conn, kExpiredEventsQuery, user, cutoff);
  for (const auto& pair : notes) {
    const std::string& space = pair.first;
    const std::string& note = pair.second;
    if (delete_or_leave("Nota", note, [&] { delete_note_forever(conn, space, note, clock); })) ++out.notes;
  }
  for (const auto& pair : events) {
    const std::string& space = pair.first;
    const std::string& event = pair.second;
    if (delete_or_leave("Evento", event, [&] { calendar::delete_event_forever(conn, space, event, clock); })) ++out.events;
  }

  // A run that deleted nothing writes no log line.
  if (out.notebooks + out.notes + out.events > 0) {
    write_log(LogLevel::Info, "[LIXEIRA] Apagados para sempre depois de " + std::to_string(kTrashRetentionDays) +
                                  " dias: " + std::to_string(out.notebooks) + " caderno(s), " +
                                  std::to_string(out.notes) + " nota(s), " + std::to_string(out.events) +
                                  " evento(s).");
  }
  return out;
}

}  // namespace norvo::db
