// Received play-session records, polls and votes. These are read with the
// lenient checks: what another computer sent is repaired or dropped rather
// than refused, so one bad peer cannot make a space's records unreadable.
#include "core/errors.h"
#include "core/text.h"
#include "play/poll_checks.h"
#include "play/poll_records.h"
#include "play/poll_rows.h"
#include "play/session_records.h"
#include "store/rows.h"
#include "sync/received/received_entities.h"
#include "sync/received/received_fields.h"

namespace norvo::sync {

using db::Statement;

namespace {

// One entry that cannot be decoded empties the whole list; the session record itself is still
// written, without absences.
std::vector<calendar::AbsenceDto> received_absences(const json::Value& state) {
  const json::Value* v = item_member(state, "absences");
  if (!v || !v->is_array()) return {};
  try {
    return json::Node(*v).list<calendar::AbsenceDto>(calendar::read_absence);
  } catch (const json::DecodeError&) {
    return {};
  }
}

// All or nothing: ["a", 3] gives an empty list, not ["a"].
std::vector<std::string> received_texts(const json::Value& state, std::string_view key) {
  const json::Value* v = item_member(state, key);
  if (!v || !v->is_array()) return {};
  std::vector<std::string> out;
  for (const json::Value& e : *v) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// `sql` takes the id as ?1 and the space as ?2 and must look for a different space. Callers return
// without writing when it finds a row, so a received id cannot change what another space holds.
bool held_in_other_space(sqlite3* conn, std::string_view sql, std::string_view id, std::string_view space_id) {
  Statement st(conn, sql);
  st.bind(1, id).bind(2, space_id);
  return st.step();
}

}  // namespace

// Every check but the one on sessionDate runs before the first write. The record then takes the
// place of any other record of the same session, and a row with the same id is updated in place.
void write_received_session_record(sqlite3* conn, std::string_view space_id, std::string_view id,
                                   std::int64_t revision, const json::Value& state, std::string_view now) {
  const std::string event_id = required_item_field(state, "eventId");
  const std::string original_start = required_item_field(state, "originalStart");
  {
    // The space is found through the event's calendar, so an event held in another space counts as
    // not here and the record waits.
    Statement here(conn,
                   "SELECT 1 FROM events e JOIN calendars c ON c.id = e.calendar_id WHERE e.id = ?1 AND "
                   "c.workspace_id = ?2");
    here.bind(1, event_id).bind(2, space_id);
    if (!here.step()) throw ParentMissing("O evento do registro da sessão ainda não chegou.");
  }
  const std::vector<calendar::AbsenceDto> absences = play::check_absences(received_absences(state));
  const std::vector<std::string> extras = received_texts(state, "extras");
  // The checked outcome and its extras feed the checks below and the row; the raw `extras` are not
  // used again.
  const auto outcome =
      play::check_session_outcome(required_item_field(state, "outcome"), extras, play::CheckMode::Lenient);
  if (!outcome) throw validation_error("Resposta do registro da sessão inválida.");
  // The absences stored are the ones this check gives back, not the list read above, since they
  // have to agree with the outcome and the attendance.
  const play::SessionAttendance attendance =
      play::check_attendance(outcome->outcome, item_text(state, "attendance"), absences, play::CheckMode::Lenient);
  const std::string notes = play::check_session_notes(item_text(state, "notes").value_or(""), play::CheckMode::Lenient);
  const std::string makeup_of =
      play::check_makeup_of(outcome->extras, item_text(state, "makeupOf").value_or(""), play::CheckMode::Lenient);
  const std::string recorded_by_name(first_scalars(item_text(state, "recordedByName").value_or(""), 255));

  // The same session can arrive under two ids. With "a" held for an event and start, receiving "b"
  // for the same pair deletes "a" first, leaving one record per session. The row with the received
  // id is spared, so the upsert below updates it and its created_at survives.
  Statement(conn, "DELETE FROM session_records WHERE event_id = ?1 AND original_start = ?2 AND id <> ?3")
      .bind(1, event_id).bind(2, original_start).bind(3, id).run();

  // When this is missing it throws after the delete above; the caller's savepoint brings the
  // deleted row back.
  const std::string session_date = required_item_field(state, "sessionDate");
  json::Value extras_value = json::Value::array();
  for (const auto& e : outcome->extras) extras_value.push_back(e);
  // ?11 fills both times of a new row, but a conflict moves only updated_at. The closing WHERE
  // turns a clash with a row of another space into no change, without an error.
  Statement(conn,
            "INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, session_date, absences, "
            "recorded_by, recorded_by_name, sync_revision, created_at, updated_at, attendance, notes, makeup_of, extras) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11, ?12, ?13, ?14, ?15) "
            "ON CONFLICT(id) DO UPDATE SET original_start = excluded.original_start, outcome = excluded.outcome, "
            "session_date = excluded.session_date, absences = excluded.absences, recorded_by = excluded.recorded_by, "
            "recorded_by_name = excluded.recorded_by_name, sync_revision = excluded.sync_revision, "
            "updated_at = excluded.updated_at, attendance = excluded.attendance, notes = excluded.notes, "
            "makeup_of = excluded.makeup_of, extras = excluded.extras "
            "WHERE session_records.workspace_id = excluded.workspace_id")
      .bind(1, id).bind(2, space_id).bind(3, event_id).bind(4, original_start).bind(5, outcome->outcome)
      .bind(6, session_date).bind(7, json::write(calendar::to_value(attendance.absences)))
      .bind(8, item_text_within(state, "recordedBy", 64)).bind(9, recorded_by_name).bind(10, revision)
      .bind(11, now).bind(12, attendance.attendance).bind(13, notes).bind(14, makeup_of)
      .bind(15, json::write(extras_value))
      .run();
}

// An unknown kind or an empty title fails the poll, while most other members fall back to a
// default or to absent. The id, space and revision come from the arguments, not from the state.
void write_received_poll(sqlite3* conn, std::string_view space_id, std::string_view id, std::int64_t revision,
                         const json::Value& state, std::string_view now) {
  const std::string kind = item_text(state, "kind").value_or("");
  if (kind != play::kPollKindDates && kind != play::kPollKindText)
    throw validation_error("Enquete de tipo desconhecido.");
  play::PollDto poll;
  poll.title = play::poll_text_value(state, "title", play::kPollTitleMaxChars);
  if (poll.title.empty()) throw validation_error("Enquete sem pergunta.");
  std::vector<play::PollOptionDto> options;
  if (const json::Value* v = item_member(state, "options"); v && v->is_array()) {
    try {
      options = json::Node(*v).list<play::PollOptionDto>(play::read_poll_option);
    } catch (const json::DecodeError&) {
      options.clear();
    }
  }
  // Has to run before the chosen option is looked up, which searches the options kept here.
  poll.options = play::validate_poll_options(kind, options, false);
  poll.deadline_date = play::poll_optional_text(state, "deadlineDate", 10);
  if (poll.deadline_date && !play::is_poll_date(*poll.deadline_date)) poll.deadline_date.reset();
  // Only the exact text "CLOSED" closes a poll; an absent or unknown status leaves it open.
  poll.status = item_text(state, "status") == std::optional<std::string>("CLOSED") ? play::kPollClosed : play::kPollOpen;
  poll.chosen_option_id = play::poll_optional_text(state, "chosenOptionId", 64);
  // A choice that names none of the kept options is dropped: with options "o1" and "o2", a chosen
  // "o3" becomes no choice.
  if (poll.chosen_option_id &&
      std::none_of(poll.options.begin(), poll.options.end(),
                   [&](const play::PollOptionDto& o) { return o.id == *poll.chosen_option_id; }))
    poll.chosen_option_id.reset();
  poll.event_id = play::poll_optional_text(state, "eventId", 36);
  // An id of any other length is dropped and the poll kept without an event. Whether the event is
  // here is not asked, so a poll does not wait for it.
  if (poll.event_id && poll.event_id->size() != 36) poll.event_id.reset();
  poll.created_at = play::poll_optional_text(state, "createdAt", 64).value_or(std::string(now));
  poll.creator_id = play::poll_optional_text(state, "creatorId", 64);
  poll.creator_name = play::poll_text_value(state, "creatorName", 255);
  poll.description = play::poll_text_value(state, "description", play::kPollDescriptionMaxChars);
  const json::Value* multiple = item_member(state, "multiple");
  // Absent or wrongly typed means true here, so item_flag, which would answer false, does not fit.
  poll.multiple = multiple && multiple->is_boolean() ? multiple->get<bool>() : true;
  if (held_in_other_space(conn, "SELECT 1 FROM polls WHERE id = ?1 AND workspace_id <> ?2", id, space_id)) return;
  poll.id = std::string(id);
  poll.workspace_id = std::string(space_id);
  poll.kind = kind;
  poll.sync_revision = revision;
  poll.updated_at = std::string(now);
  play::upsert_poll_row(conn, poll);
}

void write_received_vote(sqlite3* conn, std::string_view space_id, std::string_view id, std::int64_t revision,
                         const json::Value& state, std::string_view now) {
  play::PollVoteDto vote;
  const auto poll_id = play::poll_optional_text(state, "pollId", 36);
  if (!poll_id) throw validation_error("Voto sem enquete.");
  const auto voter_id = play::poll_optional_text(state, "voterId", 64);
  if (!voter_id) throw validation_error("Voto sem quem votou.");
  // The id is worked out from the poll and the voter, so a person's later vote in the same poll
  // comes under the same id, and a vote filed under someone else's id is refused.
  if (play::poll_vote_id(*poll_id, *voter_id) != id)
    throw validation_error("Voto com identificador que não é o dessa pessoa.");
  if (const json::Value* v = item_member(state, "optionIds"); v && v->is_array()) {
    std::size_t looked = 0;
    for (const json::Value& e : *v) {
      // Counts the entries looked at, skipped and repeated ones too, so a very long list costs no
      // more than kPollMaxOptions rounds.
      if (looked++ == play::kPollMaxOptions) break;
      if (!e.is_string()) continue;
      const std::string& text = e.get_ref<const std::string&>();
      if (text.empty() || text.size() > play::kPollOptionIdMaxBytes) continue;
      // Keeps the first of equal ids, in the order sent: ["o1", "o1", 5] gives just "o1".
      if (std::find(vote.option_ids.begin(), vote.option_ids.end(), text) == vote.option_ids.end())
        vote.option_ids.push_back(text);
    }
  }
  vote.voter_name = play::poll_text_value(state, "voterName", 255);
  // Asked before the poll is looked up, so a vote id held in another space ends quietly here
  // instead of waiting for a poll.
  if (held_in_other_space(conn, "SELECT 1 FROM poll_votes WHERE id = ?1 AND workspace_id <> ?2", id, space_id)) return;
  {
    Statement poll(conn, "SELECT 1 FROM polls WHERE id = ?1 AND workspace_id = ?2");
    poll.bind(1, *poll_id).bind(2, space_id);
    // The poll must be in this same space. Nothing has been written yet, so the vote can be tried
    // again whole once the poll is here.
    if (!poll.step()) throw ParentMissing("A enquete do voto ainda não chegou.");
  }
  vote.id = std::string(id);
  vote.poll_id = *poll_id;
  vote.voter_id = *voter_id;
  vote.sync_revision = revision;
  vote.updated_at = std::string(now);
  play::upsert_poll_vote_row(conn, space_id, vote);
}

}  // namespace norvo::sync
