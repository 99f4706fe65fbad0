/*
 * Checks, stores and removes the record of one occurrence of an event, and answers who may do so.
 * A write runs the pure checks first, then in one transaction settles the recorder's rights, loads
 * the event, compares with the stored record, upserts it and adds the outbox change. The checks
 * hand normalized values to each other: the outcome settles the attendance rules and the extras
 * decide whether a make-up date is kept. Callers should therefore use the checked values, not the
 * raw payload.
 */
#include "play/session_records.h"

#include <algorithm>

#include <fmt/format.h>

#include "calendar/event_records.h"
#include "calendar/event_rows.h"
#include "calendar/event_validation.h"
#include "calendar/session_rows.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "play/session_features.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"

namespace norvo::play {

using db::Statement;

namespace {

// The limits on names and notes count Unicode scalars, while the account limit counts bytes, so
// accented letters cost more there.
constexpr std::size_t kMaxAbsences = 100;
constexpr std::size_t kMaxAbsentName = 120;
constexpr std::size_t kMaxAccountBytes = 64;
constexpr std::size_t kMaxNotes = 2000;
constexpr std::size_t kMaxRecorderName = 255;

// Never returns, so what follows a Strict branch in the checks below runs only in lenient mode.
[[noreturn]] void refuse(std::string message) { throw validation_error(std::move(message)); }

// A text holding U+0000 would pass the schema's length() checks, which stop
// at it, and come back cut short.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool is_extra(std::string_view text) {
  return std::find(std::begin(kSessionExtras), std::end(kSessionExtras), text) != std::end(kSessionExtras);
}

std::string extras_text(const std::vector<std::string>& extras) {
  json::Value list = json::Value::array();
  for (const std::string& e : extras) list.push_back(e);
  return json::write(list);
}

std::string absences_text(const std::vector<AbsenceDto>& absences) {
  return json::write(calendar::to_ordered(absences));
}

}  // namespace

// An add-on may arrive in the outcome field itself, and then means a held session with that
// add-on: "DOUBLE" with extras {"MAKEUP"} gives HELD with {"MAKEUP", "DOUBLE"}. Strict mode throws
// on any other outcome, so only lenient callers can get nullopt.
std::optional<SessionOutcome> check_session_outcome(std::string_view outcome, const std::vector<std::string>& extras,
                                                    CheckMode mode) {
  std::vector<std::string_view> collected;
  SessionOutcome out;
  if (outcome == "HELD" || outcome == "NOT_HELD") {
    out.outcome = std::string(outcome);
  } else if (is_extra(outcome)) {
    out.outcome = "HELD";
    collected.push_back(outcome);
  } else {
    if (mode == CheckMode::Strict) refuse("Escolha se a sessão foi realizada: Sim ou Não.");
    return std::nullopt;
  }
  for (const std::string& e : extras) {
    if (is_extra(e)) {
      collected.push_back(e);
    } else if (mode == CheckMode::Strict) {
      refuse("Adendo inválido.");
    }
  }
  // Walking the known list rather than the collected one drops duplicates and fixes the order.
  // set_session_record compares extras as vectors, so the same set in another order would
  // otherwise look like a change.
  for (std::string_view known : kSessionExtras)
    if (std::find(collected.begin(), collected.end(), known) != collected.end()) out.extras.emplace_back(known);
  return out;
}

bool same_absentee(const AbsenceDto& a, const AbsenceDto& b) {
  // Names decide as soon as one side lacks an account. Two people both named Ana with different
  // accounts stay apart, yet an Ana without an account matches either of them.
  if (a.account_id && b.account_id) return *a.account_id == *b.account_id;
  return to_lower_full(trim_white_space(a.name)) == to_lower_full(trim_white_space(b.name));
}

// Has no mode, so lenient callers must also expect it to throw. The limit applies to the list as
// given, before blank and repeated names are dropped: 101 entries are refused even if all are
// blank.
std::vector<AbsenceDto> check_absences(const std::vector<AbsenceDto>& absences) {
  if (absences.size() > kMaxAbsences) refuse(fmt::format("No máximo {} faltas por sessão.", kMaxAbsences));
  std::vector<AbsenceDto> kept;
  for (const AbsenceDto& given : absences) {
    if (has_nul(given.name) || (given.account_id && has_nul(*given.account_id)))
      refuse("O nome de quem faltou não pode conter o caractere nulo.");
    AbsenceDto a;
    a.name = std::string(trim_white_space(given.name));
    if (a.name.empty()) continue;
    if (scalar_count(a.name) > kMaxAbsentName)
      refuse(fmt::format("Nome de quem faltou com mais de {} letras.", kMaxAbsentName));
    if (given.account_id) {
      const std::string account(trim_white_space(*given.account_id));
      if (account.size() > kMaxAccountBytes) refuse("Conta de quem faltou inválida.");
      // An account that is blank after trimming counts as none, which makes the name decide in
      // same_absentee.
      if (!account.empty()) a.account_id = account;
    }
    // The first of two matching entries wins whole, with nothing merged: "Ana" without an account
    // followed by " ana " with one keeps only the first, and the account is not carried over.
    const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const AbsenceDto& k) { return same_absentee(k, a); });
    if (!repeated) kept.push_back(std::move(a));
  }
  return kept;
}

// Expects absences already passed through check_absences. A missing attendance is derived from the
// list, while an empty string is an explicit "not answered", accepted only for NOT_HELD. In
// lenient mode a bad answer falls back to the derived one, so "MAYBE" with two absentees becomes
// ABSENCES.
SessionAttendance check_attendance(std::string_view outcome, const std::optional<std::string>& attendance,
                                   const std::vector<AbsenceDto>& absences, CheckMode mode) {
  const std::string derived = absences.empty() ? "NONE" : "ABSENCES";
  std::string answer;
  if (!attendance) {
    answer = derived;
  } else if (*attendance != "" && *attendance != "NONE" && *attendance != "ABSENCES" && *attendance != "NO_QUORUM") {
    if (mode == CheckMode::Strict) refuse("Resposta de faltas inválida.");
    answer = derived;
  } else if (attendance->empty() && outcome != "NOT_HELD") {
    if (mode == CheckMode::Strict) refuse("Diga se houve faltas.");
    answer = derived;
  } else {
    answer = *attendance;
  }
  // ABSENCES must come with at least one name. The derived answer meets this by itself, so only an
  // explicit ABSENCES with an empty list gets here.
  if (answer == "ABSENCES" && absences.empty()) {
    if (mode == CheckMode::Strict) refuse("Marque quem faltou, ou escolha \"Nenhuma falta\".");
    answer = "NONE";
  }
  SessionAttendance out;
  out.attendance = answer;
  // Names are kept only under ABSENCES. NO_QUORUM sent with two names is stored with an empty
  // list, in strict mode too and without an error.
  if (answer == "ABSENCES") out.absences = absences;
  return out;
}

// Lenient mode treats the two faults differently: a null character empties the notes altogether,
// while too long a text is cut, so 2005 letters keep the first 2000. Length is measured after
// trimming, and exactly 2000 passes.
std::string check_session_notes(std::string_view notes, CheckMode mode) {
  if (has_nul(notes)) {
    if (mode == CheckMode::Strict) refuse("As informações adicionais não podem conter o caractere nulo.");
    return "";
  }
  const std::string_view trimmed = trim_white_space(notes);
  if (scalar_count(trimmed) <= kMaxNotes) return std::string(trimmed);
  if (mode == CheckMode::Strict) refuse(fmt::format("Informações adicionais com mais de {} letras.", kMaxNotes));
  return std::string(first_scalars(trimmed, kMaxNotes));
}

// Takes the extras that check_session_outcome returned, since "MAKEUP" may have come in the
// outcome field. Without that add-on a given date is dropped silently, even in strict mode.
std::string check_makeup_of(const std::vector<std::string>& extras, std::string_view makeup_of, CheckMode mode) {
  if (std::find(extras.begin(), extras.end(), "MAKEUP") == extras.end()) return "";
  const std::string_view trimmed = trim_white_space(makeup_of);
  if (calendar::is_civil_date(trimmed)) return std::string(trimmed);
  if (mode == CheckMode::Strict) refuse("Diga de qual dia é a sessão que está sendo reposta.");
  return "";
}

// Returns the current user's id for the record's recorded_by. Both writers call it inside their
// transaction, so the rights are read together with the data they guard. The role is settled
// before the feature, so a member who is not an administrator gets the role message whatever the
// shares say.
std::string require_session_recorder(sqlite3* conn, std::string_view space_id) {
  const std::string user = db::current_user_id(conn);
  const db::SpaceRole role = db::require_space_role(conn, user, space_id, db::AccessMode::Write);
  if (role != db::SpaceRole::Admin) throw access_denied_error("Só quem administra o espaço registra a sessão.");
  if (!session_feature_enabled(conn, space_id))
    throw access_denied_error(
        "O registro das sessões vale nos espaços cujo calendário vai para a organização (com o código dela).");
  return user;
}

bool can_record_sessions(sqlite3* conn, std::string_view space_id) {
  parse_uuid_v4(space_id);
  const std::string user = db::current_user_id(conn);
  // Only the role check is turned into false; errors from the id, the current user or the feature
  // query still reach the caller. It asks for Read access where the writers ask for Write, so true
  // here does not promise that a write is accepted.
  try {
    if (db::require_space_role(conn, user, space_id, db::AccessMode::Read) != db::SpaceRole::Admin) return false;
  } catch (const CommandError&) {
    return false;
  }
  return session_feature_enabled(conn, space_id);
}

// The space is not part of the lookup. The two writers call load_event with the space and event
// before relying on it.
std::optional<SessionRecordDto> find_session_record(sqlite3* conn, std::string_view event_id,
                                                    std::string_view original_start) {
  return db::with_storage_errors([&]() -> std::optional<SessionRecordDto> {
    Statement st(conn, fmt::format("SELECT {} FROM session_records WHERE event_id = ?1 AND original_start = ?2",
                                   calendar::kSessionRecordColumns));
    st.bind(1, event_id).bind(2, original_start);
    if (!st.step()) return std::nullopt;
    return calendar::map_session_record_row(st);
  });
}

// Counts records of trashed events as well, which session_report leaves out, so this can be true
// while the report has no rows.
bool has_session_records(sqlite3* conn, std::string_view space_id) {
  parse_uuid_v4(space_id);
  const std::string user = db::current_user_id(conn);
  db::require_space_role(conn, user, space_id, db::AccessMode::Read);
  return db::with_storage_errors([&] {
    Statement st(conn, "SELECT EXISTS(SELECT 1 FROM session_records WHERE workspace_id = ?1)");
    st.bind(1, space_id);
    st.step();
    return st.int64(0) == 1;
  });
}

// Leaves out the record's id and revision, which record_outbox_change receives as separate
// arguments.
json::Value session_record_sync_state(const SessionRecordDto& r) {
  json::Value s = json::Value::object();
  s["eventId"] = r.event_id;
  s["originalStart"] = r.original_start;
  s["outcome"] = r.outcome;
  s["sessionDate"] = r.session_date;
  s["absences"] = calendar::to_value(r.absences);
  s["attendance"] = r.attendance;
  s["notes"] = r.notes;
  s["makeupOf"] = r.makeup_of;
  json::Value extras = json::Value::array();
  for (const std::string& e : r.extras) extras.push_back(e);
  s["extras"] = std::move(extras);
  s["recordedBy"] = r.recorded_by ? json::Value(*r.recorded_by) : json::Value(nullptr);
  s["recordedByName"] = r.recorded_by_name;
  return s;
}

// An omitted attendance stays nullopt, and check_attendance then derives it from the absences.
// Defaulting it to an empty string would instead refuse every held session that leaves it out.
SetSessionRecordPayloadDto SetSessionRecordPayloadDto::from_json(const json::Value& value) {
  SetSessionRecordPayloadDto p;
  json::Fields(value, "struct SetSessionRecordPayloadDto")
      .required("originalStart", p.original_start)
      .required("outcome", p.outcome)
      .required("sessionDate", p.session_date)
      .defaulted("absences", [&](json::Node v) { p.absences = v.list<AbsenceDto>(calendar::read_absence); })
      .optional("attendance", p.attendance)
      .defaulted("notes", [&](json::Node v) { p.notes = v.string(); })
      .defaulted("makeupOf", [&](json::Node v) { p.makeup_of = v.string(); })
      .defaulted("extras", [&](json::Node v) { p.extras = v.list<std::string>([](json::Node s) { return s.string(); }); })
      .read();
  return p;
}

SessionRecordDto set_session_record(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                                    const SetSessionRecordPayloadDto& payload, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  // All payload checks run before the transaction opens, so a refused form touches no table. The
  // dereference relies on Strict: a bad outcome throws instead of giving nullopt.
  const SessionOutcome outcome = *check_session_outcome(payload.outcome, payload.extras, CheckMode::Strict);
  if (!calendar::is_civil_date(payload.session_date)) refuse("Data da sessão inválida (AAAA-MM-DD).");
  const std::vector<AbsenceDto> absences = check_absences(payload.absences);
  // Uses the normalized outcome: a payload outcome of "EXTRA" has become HELD here, so an empty
  // attendance is refused.
  const SessionAttendance attendance = check_attendance(outcome.outcome, payload.attendance, absences, CheckMode::Strict);
  const std::string notes = check_session_notes(payload.notes, CheckMode::Strict);
  const std::string makeup_of = check_makeup_of(outcome.extras, payload.makeup_of, CheckMode::Strict);
  const std::string extras = extras_text(outcome.extras);

  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const std::string recorder = require_session_recorder(conn, space_id);
    db::SpaceWriteContext ctx = db::authorize_space_write(conn, space_id);
    // One timestamp serves the row's created_at and updated_at and goes with ctx to the outbox.
    ctx.now = now_text(clock);
    const calendar::EventDto event = calendar::load_event(conn, space_id, event_id);
    // The expected form of the start depends on whether the event is all-day, so this check has to
    // wait for load_event.
    calendar::check_occurrence_start(payload.original_start, event.is_all_day);
    std::string recorder_name;
    {
      Statement st(conn, "SELECT display_name FROM users WHERE id = ?1");
      st.bind(1, recorder);
      // A long display name is cut rather than refused, and a missing user row leaves the name
      // empty.
      if (st.step()) recorder_name = std::string(first_scalars(st.text(0), kMaxRecorderName));
    }
    const std::string absences_json = absences_text(attendance.absences);
    const std::optional<SessionRecordDto> existing = find_session_record(conn, event_id, payload.original_start);
    std::int64_t revision = 1;
    if (existing) {
      revision = db::next_sync_revision(existing->sync_revision);
      // Saving identical content writes nothing: no new revision and no outbox entry. The recorder
      // is not compared, so a second administrator saving the same answers leaves the first one's
      // name in place.
      if (existing->outcome == outcome.outcome && existing->session_date == payload.session_date &&
          existing->absences == attendance.absences && existing->attendance == attendance.attendance &&
          existing->notes == notes && existing->makeup_of == makeup_of && existing->extras == outcome.extras) {
        tx.commit();
        return *existing;
      }
    }
    // Reusing the id makes the insert below conflict and become an update. On that path
    // created_at, the space, the event and the original start keep their stored values, as the SET
    // list omits them.
    const std::string id = existing ? existing->id : new_uuid_v4().to_string();
    Statement(conn,
              "INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, session_date, "
              "absences, recorded_by, recorded_by_name, sync_revision, created_at, updated_at, attendance, notes, "
              "makeup_of, extras) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11, ?12, ?13, ?14, ?15) "
              "ON CONFLICT (id) DO UPDATE SET outcome = excluded.outcome, session_date = excluded.session_date, "
              "absences = excluded.absences, recorded_by = excluded.recorded_by, recorded_by_name = "
              "excluded.recorded_by_name, sync_revision = excluded.sync_revision, updated_at = excluded.updated_at, "
              "attendance = excluded.attendance, notes = excluded.notes, makeup_of = excluded.makeup_of, extras = "
              "excluded.extras")
        .bind(1, id)
        .bind(2, space_id)
        .bind(3, event_id)
        .bind(4, payload.original_start)
        .bind(5, outcome.outcome)
        .bind(6, payload.session_date)
        .bind(7, absences_json)
        .bind(8, recorder)
        .bind(9, recorder_name)
        .bind(10, revision)
        .bind(11, ctx.now)
        .bind(12, attendance.attendance)
        .bind(13, notes)
        .bind(14, makeup_of)
        .bind(15, extras)
        .run();
    // Read back so that the outbox state and the returned record both show what the table holds.
    // It must follow the upsert and precede the commit, which covers the row and its outbox entry
    // together.
    const std::optional<SessionRecordDto> stored = find_session_record(conn, event_id, payload.original_start);
    if (!stored) throw not_found_error("Registro não encontrado.");
    db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::SessionRecord, stored->id,
                             existing ? db::OutboxOperation::Update : db::OutboxOperation::Create,
                             existing ? std::optional<std::int64_t>(existing->sync_revision) : std::nullopt,
                             revision, session_record_sync_state(*stored));
    tx.commit();
    return *stored;
  });
}

void remove_session_record(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                           std::string_view original_start, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  db::with_storage_errors([&] {
    db::Transaction tx(conn);
    require_session_recorder(conn, space_id);
    db::SpaceWriteContext ctx = db::authorize_space_write(conn, space_id);
    ctx.now = now_text(clock);
    calendar::load_event(conn, space_id, event_id);
    // Deleting an absent record is not an error: the transaction commits with nothing deleted. The
    // original start is not checked for form either; one that matches no record ends the same way.
    if (const auto record = find_session_record(conn, event_id, original_start))
      calendar::delete_session_record(conn, ctx, space_id, *record);
    tx.commit();
  });
}

}  // namespace norvo::play
