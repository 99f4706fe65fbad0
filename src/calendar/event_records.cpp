/*
 * Converts the calendar records to JSON and reads the incoming ones back. Each two-way output has
 * a single template over the JSON type, so the ordered form and the plain value cannot drift apart
 * in their keys; the public overloads merely choose the type. Reading goes from a node to a record
 * through declared fields, and the text variants first walk the whole tree to refuse repeated
 * keys. Only the JSON's shape is checked here: whether times, enum texts and combinations make
 * sense is left to the code that uses the records.
 */
#include "calendar/event_records.h"

#include <type_traits>
#include <unordered_set>

namespace norvo::calendar {

namespace {

using json::Fields;
using json::Node;

// Writes an absent text as null instead of dropping the key. J appears only in the return type, so
// each call has to name it.
template <class J>
J nullable(const std::optional<std::string>& text) {
  return text ? J(*text) : J(nullptr);
}

// Starts from an array, so an empty list comes out as [] and not as null. The element converter is
// passed in, already fixed to the same J.
template <class J, class T, class F>
J list_json(const std::vector<T>& list, F&& one) {
  J arr = J::array();
  for (const auto& x : list) arr.push_back(one(x));
  return arr;
}

// The six timing keys shared by timings, overrides and events, in their
// declaration order.
template <class J, class T>
void put_times(J& o, const T& t) {
  // Needs nothing of T but these six members. Where J keeps insertion order, the place of the call
  // inside a record decides where the six keys appear.
  o["startLocal"] = nullable<J>(t.start_local);
  o["endLocal"] = nullable<J>(t.end_local);
  o["startUtc"] = nullable<J>(t.start_utc);
  o["endUtc"] = nullable<J>(t.end_utc);
  o["startDate"] = nullable<J>(t.start_date);
  o["endDate"] = nullable<J>(t.end_date);
}

// Also used nested, as the timing of event fields and of an override payload, so a key added here
// shows up in those too.
template <class J>
J timing_json(const EventTimingDto& t) {
  J o = J::object();
  o["isAllDay"] = t.is_all_day;
  o["timezoneId"] = t.timezone_id;
  put_times(o, t);
  return o;
}

// The full record, 17 keys: the 13 of the sync payload plus id, syncRevision, createdAt and
// updatedAt. The sync payload is built separately, so a new value has to be added in both places.
template <class J>
J override_json(const EventOverrideDto& v) {
  J o = J::object();
  o["id"] = v.id;
  o["eventId"] = v.event_id;
  o["originalStart"] = v.original_start;
  o["overrideType"] = v.override_type;
  o["source"] = v.source;
  put_times(o, v);
  o["title"] = nullable<J>(v.title);
  o["description"] = nullable<J>(v.description);
  o["location"] = nullable<J>(v.location);
  o["syncRevision"] = v.sync_revision;
  o["createdAt"] = v.created_at;
  o["updatedAt"] = v.updated_at;
  return o;
}

template <class J>
J note_link_json(const NoteLinkDto& l) {
  J o = J::object();
  o["noteId"] = l.note_id;
  o["noteTitle"] = l.note_title;
  o["noteIsTrashed"] = l.note_is_trashed;
  o["relationType"] = l.relation_type;
  return o;
}

// The two forms come from different functions with different return types. The compile-time branch
// drops the one that does not fit J; with an ordinary if, both returns would have to convert to J.
template <class J>
J session_record_json(const SessionRecordDto& r) {
  if constexpr (std::is_same_v<J, json::Ordered>) {
    return to_ordered(r);
  } else {
    return to_value(r);
  }
}

// The three lists at the end hold whatever the caller attached to the event. An empty array
// therefore does not prove that nothing exists: the trash listing attaches none of them, and the
// search leaves out session records.
template <class J>
J event_json(const EventDto& e) {
  J o = J::object();
  o["id"] = e.id;
  o["calendarId"] = e.calendar_id;
  o["creatorId"] = e.creator_id;
  o["title"] = e.title;
  o["description"] = e.description;
  o["location"] = e.location;
  o["isAllDay"] = e.is_all_day;
  o["timezoneId"] = e.timezone_id;
  put_times(o, e);
  o["rrule"] = nullable<J>(e.rrule);
  o["holidayPolicy"] = nullable<J>(e.holiday_policy);
  o["availability"] = e.availability;
  o["status"] = e.status;
  o["splitFromEventId"] = nullable<J>(e.split_from_event_id);
  o["color"] = nullable<J>(e.color);
  o["importId"] = nullable<J>(e.import_id);
  o["isTrashed"] = e.is_trashed;
  o["trashedAt"] = nullable<J>(e.trashed_at);
  o["syncRevision"] = e.sync_revision;
  o["createdAt"] = e.created_at;
  o["updatedAt"] = e.updated_at;
  o["overrides"] = list_json<J>(e.overrides, override_json<J>);
  o["noteLinks"] = list_json<J>(e.note_links, note_link_json<J>);
  o["sessionRecords"] = list_json<J>(e.session_records, session_record_json<J>);
  return o;
}

// Here availability and status may be null, since a request can leave them out, while a stored
// event writes both as plain values. The timing is a nested object, not spread among the keys as
// in an event.
template <class J>
J fields_json(const EventFieldsDto& f) {
  J o = J::object();
  o["title"] = f.title;
  o["description"] = f.description;
  o["location"] = f.location;
  o["timing"] = timing_json<J>(f.timing);
  o["rrule"] = nullable<J>(f.rrule);
  o["holidayPolicy"] = nullable<J>(f.holiday_policy);
  o["availability"] = nullable<J>(f.availability);
  o["status"] = nullable<J>(f.status);
  o["color"] = nullable<J>(f.color);
  return o;
}

template <class J>
J override_payload_json(const SetEventOverridePayloadDto& p) {
  J o = J::object();
  o["originalStart"] = p.original_start;
  o["overrideType"] = p.override_type;
  o["source"] = nullable<J>(p.source);
  // Both arms must be a J for the conditional to compile. A cancellation carries no timing and
  // gets null here.
  o["timing"] = p.timing ? timing_json<J>(*p.timing) : J(nullptr);
  o["title"] = nullable<J>(p.title);
  o["description"] = nullable<J>(p.description);
  o["location"] = nullable<J>(p.location);
  return o;
}

// The record toolkit refuses a repeated key only where the record declares
// it; JSON text handed to these readers may repeat no key at all.
void refuse_repeated_keys(Node n) {
  // Arrays hold no keys of their own but may hold objects, so each element is walked.
  if (n.is_array()) {
    n.each(refuse_repeated_keys);
    return;
  }
  if (!n.is_object()) return;
  // One set per object, so the same key may appear in different objects: [{"a":1},{"a":2}] passes,
  // while {"a":1,"a":2} fails at the second member. The set holds views of the keys, not copies,
  // and must not outlive the walk.
  std::unordered_set<std::string_view> keys;
  keys.reserve(n.size());
  n.members([&](const Node::Member& m) {
    if (!keys.insert(m.key).second) m.fail("duplicate field `" + std::string(m.key) + "`");
    // Descends into the value, so a repeat inside a nested object such as the timing is found as
    // well.
    refuse_repeated_keys(m.value);
  });
}

// The walk over the whole tree comes before the reader. A repeat is thus refused even under a key
// the reader does not declare, and it is reported ahead of a missing or mistyped field.
template <class Reader>
auto read_strict_text(std::string_view text, Reader&& reader) {
  return json::read_text(text, [&](Node root) {
    refuse_repeated_keys(root);
    return reader(root);
  });
}

}  // namespace

// Written out directly and not as a template, because the calendar has only the ordered form here.
json::Ordered to_ordered(const CalendarDto& c) {
  json::Ordered o = json::Ordered::object();
  o["id"] = c.id;
  o["workspaceId"] = c.workspace_id;
  o["scope"] = c.scope;
  o["name"] = c.name;
  o["color"] = nullable<json::Ordered>(c.color);
  o["timezoneId"] = c.timezone_id;
  o["defaultHolidayPolicy"] = c.default_holiday_policy;
  o["syncRevision"] = c.sync_revision;
  o["createdAt"] = c.created_at;
  o["updatedAt"] = c.updated_at;
  return o;
}

// The templates are local to this source, so these overloads are what instantiates them for other
// code. A new record needs its line in both groups to be available in both forms.
json::Ordered to_ordered(const EventTimingDto& t) { return timing_json<json::Ordered>(t); }
json::Ordered to_ordered(const EventOverrideDto& o) { return override_json<json::Ordered>(o); }
json::Ordered to_ordered(const NoteLinkDto& l) { return note_link_json<json::Ordered>(l); }
json::Ordered to_ordered(const EventDto& e) { return event_json<json::Ordered>(e); }
json::Ordered to_ordered(const EventFieldsDto& f) { return fields_json<json::Ordered>(f); }
json::Ordered to_ordered(const SetEventOverridePayloadDto& p) { return override_payload_json<json::Ordered>(p); }

json::Value to_value(const EventTimingDto& t) { return timing_json<json::Value>(t); }
json::Value to_value(const EventOverrideDto& o) { return override_json<json::Value>(o); }
json::Value to_value(const NoteLinkDto& l) { return note_link_json<json::Value>(l); }
json::Value to_value(const EventDto& e) { return event_json<json::Value>(e); }
json::Value to_value(const EventFieldsDto& f) { return fields_json<json::Value>(f); }
json::Value to_value(const SetEventOverridePayloadDto& p) { return override_payload_json<json::Value>(p); }

// Only the all-day flag and the zone must be present. Nothing here compares the flag with the
// times given: an all-day timing without dates is still read.
EventTimingDto read_event_timing(Node n) {
  EventTimingDto t;
  Fields(n, "struct EventTimingDto")
      .required("isAllDay", t.is_all_day)
      .required("timezoneId", t.timezone_id)
      .optional("startLocal", t.start_local)
      .optional("endLocal", t.end_local)
      .optional("startUtc", t.start_utc)
      .optional("endUtc", t.end_utc)
      .optional("startDate", t.start_date)
      .optional("endDate", t.end_date)
      .read();
  return t;
}

// A missing description or location leaves the member as the record initialises it, whereas the
// optional fields stay empty optionals, which later code can tell apart from a given text.
EventFieldsDto read_event_fields(Node n) {
  EventFieldsDto f;
  Fields(n, "struct EventFieldsDto")
      .required("title", f.title)
      .defaulted("description", [&](Node v) { f.description = v.string(); })
      .defaulted("location", [&](Node v) { f.location = v.string(); })
      .required("timing", [&](Node v) { f.timing = read_event_timing(v); })
      .optional("rrule", f.rrule)
      .optional("holidayPolicy", f.holiday_policy)
      .optional("availability", f.availability)
      .optional("status", f.status)
      .optional("color", f.color)
      .read();
  return f;
}

// The timing is optional because a cancellation must not have one. Which combinations of type,
// timing and texts are allowed is decided when the override is set, and the type is still
// unchecked text at this point.
SetEventOverridePayloadDto read_set_event_override_payload(Node n) {
  SetEventOverridePayloadDto p;
  Fields(n, "struct SetEventOverridePayloadDto")
      .required("originalStart", p.original_start)
      .required("overrideType", p.override_type)
      .optional("source", p.source)
      .optional("timing", [&](Node v) { p.timing = read_event_timing(v); })
      .optional("title", p.title)
      .optional("description", p.description)
      .optional("location", p.location)
      .read();
  return p;
}

// Reads the number alone; comparing it with a stored revision is up to the caller.
std::int64_t read_expected_sync_revision(Node n) { return n.int64(); }

// The text variants add the repeated-key check to the node readers, which do not make it
// themselves. A caller that already holds a node and uses those directly goes without it.
EventTimingDto read_event_timing_text(std::string_view text) { return read_strict_text(text, read_event_timing); }
EventFieldsDto read_event_fields_text(std::string_view text) { return read_strict_text(text, read_event_fields); }
SetEventOverridePayloadDto read_set_event_override_payload_text(std::string_view text) {
  return read_strict_text(text, read_set_event_override_payload);
}

}  // namespace norvo::calendar
