/*
 * Turns session records and absences into JSON and reads absences back. One template per shape
 * builds both kinds of tree, with the tree type as its parameter, so the ordered and the sorted
 * output share the same keys and values; the public overloads only pick the type.
 */
#include "calendar/session_record_dto.h"

namespace norvo::calendar {

namespace {

using json::Fields;
using json::Node;

// Both branches are built as J so that the conditional has a single type. A missing text becomes
// an explicit null, and the key stays in the object.
template <class J>
J nullable(const std::optional<std::string>& text) {
  return text ? J(*text) : J(nullptr);
}

template <class J>
J absence_json(const AbsenceDto& a) {
  J o = J::object();
  o["accountId"] = nullable<J>(a.account_id);
  o["name"] = a.name;
  return o;
}

template <class J>
J absences_json(const std::vector<AbsenceDto>& list) {
  // Starting from an explicit array makes an empty list come out as [].
  J arr = J::array();
  for (const auto& a : list) arr.push_back(absence_json<J>(a));
  return arr;
}

template <class J>
J session_record_json(const SessionRecordDto& r) {
  J o = J::object();
  // For json::Ordered the order of these assignments is the order of the keys in the text, so
  // moving a line changes that output.
  o["id"] = r.id;
  o["workspaceId"] = r.workspace_id;
  o["eventId"] = r.event_id;
  o["originalStart"] = r.original_start;
  o["outcome"] = r.outcome;
  o["sessionDate"] = r.session_date;
  o["absences"] = absences_json<J>(r.absences);
  o["attendance"] = r.attendance;
  o["notes"] = r.notes;
  o["makeupOf"] = r.makeup_of;
  J extras = J::array();
  for (const auto& x : r.extras) extras.push_back(x);
  o["extras"] = std::move(extras);
  o["recordedBy"] = nullable<J>(r.recorded_by);
  o["recordedByName"] = r.recorded_by_name;
  o["syncRevision"] = r.sync_revision;
  o["createdAt"] = r.created_at;
  o["updatedAt"] = r.updated_at;
  return o;
}

}  // namespace

json::Ordered to_ordered(const AbsenceDto& a) { return absence_json<json::Ordered>(a); }
json::Ordered to_ordered(const SessionRecordDto& r) { return session_record_json<json::Ordered>(r); }
json::Ordered to_ordered(const std::vector<AbsenceDto>& list) { return absences_json<json::Ordered>(list); }
json::Value to_value(const AbsenceDto& a) { return absence_json<json::Value>(a); }
json::Value to_value(const SessionRecordDto& r) { return session_record_json<json::Value>(r); }
json::Value to_value(const std::vector<AbsenceDto>& list) { return absences_json<json::Value>(list); }

AbsenceDto read_absence(Node n) {
  AbsenceDto a;
  Fields(n, "struct AbsenceDto").optional("accountId", a.account_id).required("name", a.name).read();
  return a;
}

std::vector<AbsenceDto> parse_absences(std::string_view text) {
  return json::read_text(text, [](Node n) { return n.list<AbsenceDto>(read_absence); });
}

}  // namespace norvo::calendar
