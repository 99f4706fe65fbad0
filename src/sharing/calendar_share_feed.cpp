/*
 * Turns a shared calendar into JSON text and back. Writing goes straight from the structs to the
 * output in a fixed key order, through small functions that nest as the document does: feed,
 * items, overrides and timings, then records. Reading mirrors that nesting, with one function per
 * object handing its values to the next. The two halves share no table of keys, so a key changed
 * on one side must be changed on the other as well. Values are carried as they are and judged by
 * the code that applies them.
 */
#include "sharing/calendar_share_feed.h"

#include "core/json.h"

namespace norvo::sharing {

namespace {

using calendar::AbsenceDto;
using calendar::EventFieldsDto;
using calendar::EventTimingDto;
using calendar::SetEventOverridePayloadDto;
using imports::ImportItemDto;
using json::Fields;
using json::Node;
using json::Writer;

// Writes a complete object as one value, so the caller must have written a key just before. Both
// an event's fields and an override use it. All eight members go out whichever kind of event it
// is, so an all-day event simply has nulls for the ones it does not set.
void write_timing(Writer& w, const EventTimingDto& t) {
  w.begin_object()
      .key("isAllDay").boolean(t.is_all_day)
      .key("timezoneId").string(t.timezone_id)
      .key("startLocal").optional_string(t.start_local)
      .key("endLocal").optional_string(t.end_local)
      .key("startUtc").optional_string(t.start_utc)
      .key("endUtc").optional_string(t.end_utc)
      .key("startDate").optional_string(t.start_date)
      .key("endDate").optional_string(t.end_date)
      .end_object();
}

// Two objects are open after the first line: the item and its "fields". The fields object is
// closed after "color", so "overrides" lands beside "fields" and not inside it.
void write_item(Writer& w, const ImportItemDto& item) {
  const EventFieldsDto& f = item.fields;
  w.begin_object().key("externalUid").string(item.external_uid).key("fields").begin_object();
  w.key("title").string(f.title).key("description").string(f.description).key("location").string(f.location);
  w.key("timing");
  write_timing(w, f.timing);
  w.key("rrule").optional_string(f.rrule)
      .key("holidayPolicy").optional_string(f.holiday_policy)
      .key("availability").optional_string(f.availability)
      .key("status").optional_string(f.status)
      .key("color").optional_string(f.color)
      .end_object();
  w.key("overrides").begin_array();
  for (const SetEventOverridePayloadDto& o : item.overrides) {
    w.begin_object().key("originalStart").string(o.original_start).key("overrideType").string(o.override_type);
    w.key("source").optional_string(o.source).key("timing");
    // The key has already been written, so an override that leaves the time alone must still
    // supply a value, here null. read_override turns that null back into an unset timing.
    if (o.timing) {
      write_timing(w, *o.timing);
    } else {
      w.null();
    }
    w.key("title").optional_string(o.title)
        .key("description").optional_string(o.description)
        .key("location").optional_string(o.location)
        .end_object();
  }
  w.end_array().end_object();
}

// Only attendance and an absence's accountId can be null here. Notes, makeupOf and recordedByName
// are plain strings, so having none of them is written as an empty string.
void write_record(Writer& w, const SharedRecordDto& r) {
  w.begin_object()
      .key("eventUid").string(r.event_uid)
      .key("originalStart").string(r.original_start)
      .key("outcome").string(r.outcome)
      .key("sessionDate").string(r.session_date)
      .key("absences").begin_array();
  for (const AbsenceDto& a : r.absences)
    w.begin_object().key("accountId").optional_string(a.account_id).key("name").string(a.name).end_object();
  w.end_array().key("attendance").optional_string(r.attendance).key("notes").string(r.notes);
  w.key("makeupOf").string(r.makeup_of).key("extras").begin_array();
  for (const auto& e : r.extras) w.string(e);
  w.end_array().key("recordedByName").string(r.recorded_by_name).end_object();
}

// A text or null: null and absence read the same.
void optional_text(Fields& f, std::string_view key, std::optional<std::string>& out) { f.optional(key, out); }

// The calls on Fields name the keys and where their values go, and read() finishes the list, so it
// must stay last, after every key has been named. The other readers follow the same pattern.
EventTimingDto read_timing(Node n) {
  EventTimingDto t;
  Fields f(n, "struct EventTimingDto");
  f.required("isAllDay", t.is_all_day).required("timezoneId", t.timezone_id);
  optional_text(f, "startLocal", t.start_local);
  optional_text(f, "endLocal", t.end_local);
  optional_text(f, "startUtc", t.start_utc);
  optional_text(f, "endUtc", t.end_utc);
  optional_text(f, "startDate", t.start_date);
  optional_text(f, "endDate", t.end_date);
  f.read();
  return t;
}

EventFieldsDto read_fields(Node n) {
  EventFieldsDto e;
  Fields f(n, "struct EventFieldsDto");
  // Title and timing must be present. A missing description or location leaves the empty string
  // the struct starts with, so an object holding just a title and a timing is enough for an event.
  f.required("title", e.title)
      .defaulted("description", [&](Node v) { e.description = v.string(); })
      .defaulted("location", [&](Node v) { e.location = v.string(); })
      .required("timing", [&](Node v) { e.timing = read_timing(v); });
  optional_text(f, "rrule", e.rrule);
  optional_text(f, "holidayPolicy", e.holiday_policy);
  optional_text(f, "availability", e.availability);
  optional_text(f, "status", e.status);
  optional_text(f, "color", e.color);
  f.read();
  return e;
}

SetEventOverridePayloadDto read_override(Node n) {
  SetEventOverridePayloadDto o;
  Fields f(n, "struct SetEventOverridePayloadDto");
  f.required("originalStart", o.original_start).required("overrideType", o.override_type);
  optional_text(f, "source", o.source);
  // An absent or null timing leaves o.timing unset, which is different from a timing whose members
  // are all empty.
  f.optional("timing", [&](Node v) { o.timing = read_timing(v); });
  optional_text(f, "title", o.title);
  optional_text(f, "description", o.description);
  optional_text(f, "location", o.location);
  f.read();
  return o;
}

// A missing "overrides" reads as an empty list, while a missing "externalUid" or "fields" rejects
// the whole feed, since nothing here catches the decode error.
ImportItemDto read_item(Node n) {
  ImportItemDto item;
  Fields(n, "struct ImportItemDto")
      .required("externalUid", item.external_uid)
      .required("fields", [&](Node v) { item.fields = read_fields(v); })
      .defaulted("overrides", [&](Node v) { item.overrides = v.list<SetEventOverridePayloadDto>(read_override); })
      .read();
  return item;
}

AbsenceDto read_absence(Node n) {
  AbsenceDto a;
  Fields f(n, "struct AbsenceDto");
  optional_text(f, "accountId", a.account_id);
  // The name is needed even when an account id is given; the id is the part that may be missing.
  f.required("name", a.name).read();
  return a;
}

SharedRecordDto read_record(Node n) {
  SharedRecordDto r;
  Fields f(n, "struct SharedRecordDto");
  // These four keys say which occurrence the record belongs to and what happened. The rest may be
  // missing and keep their empty defaults. The outcome is accepted as any text here, and
  // check_shared_record later drops records whose outcome it does not know.
  f.required("eventUid", r.event_uid)
      .required("originalStart", r.original_start)
      .required("outcome", r.outcome)
      .required("sessionDate", r.session_date)
      .defaulted("absences", [&](Node v) { r.absences = v.list<AbsenceDto>(read_absence); });
  optional_text(f, "attendance", r.attendance);
  f.defaulted("notes", [&](Node v) { r.notes = v.string(); })
      .defaulted("makeupOf", [&](Node v) { r.makeup_of = v.string(); })
      .defaulted("extras", [&](Node v) { r.extras = v.list<std::string>([](Node e) { return e.string(); }); })
      .defaulted("recordedByName", [&](Node v) { r.recorded_by_name = v.string(); })
      .read();
  return r;
}

CalendarFeedDto read_feed(Node n) {
  CalendarFeedDto feed;
  Fields(n, "struct CalendarFeedDto")
      .required("version", feed.version)
      .required("name", feed.name)
      .required("ownerName", feed.owner_name)
      .required("items", [&](Node v) { feed.items = v.list<ImportItemDto>(read_item); })
      .defaulted("records", [&](Node v) { feed.records = v.list<SharedRecordDto>(read_record); })
      .read();
  return feed;
}

}  // namespace

void write_calendar_feed_to(std::string& out, const CalendarFeedDto& feed) {
  Writer w(out);
  w.begin_object()
      .key("version").integer(feed.version)
      .key("name").string(feed.name)
      .key("ownerName").string(feed.owner_name)
      .key("items").begin_array();
  // Items and records go out in the order of their vectors, with no sorting here. The same events
  // in another order give different bytes, so whoever builds the feed must keep a stable order for
  // its fingerprint to hold.
  for (const auto& item : feed.items) write_item(w, item);
  w.end_array().key("records").begin_array();
  for (const auto& r : feed.records) write_record(w, r);
  w.end_array().end_object();
}

std::string write_calendar_feed(const CalendarFeedDto& feed) {
  std::string out;
  write_calendar_feed_to(out, feed);
  return out;
}

// Decode errors pass through to the caller; open_shared_feed turns them into a message for the
// user.
CalendarFeedDto read_calendar_feed(std::string_view text) { return json::read_text(text, read_feed); }

}  // namespace norvo::sharing
