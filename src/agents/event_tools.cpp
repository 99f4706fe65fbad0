// The calendar and poll tools: days, wall-clock times and offsets as agents
// write them turned into the store's event timing, each event and poll
// shown as a compact summary, and every change made through the same
// operations as the interface's commands.
#include <atomic>
#include <charconv>
#include <cstdlib>

#include <date/tz.h>

#include "agents/tool_handlers.h"
#include "agents/tools.h"
#include "calendar/calendars.h"
#include "calendar/event_listing.h"
#include "calendar/event_overrides.h"
#include "calendar/events.h"
#include "core/ids.h"
#include "core/text.h"
#include "play/polls.h"

namespace norvo::agents {
namespace {

// Stands in wherever a calendar or an event has no zone stored, and is passed along when a space's
// calendar is fetched or made. It is not the zone used to read an agent's times; see
// computer_zone.
constexpr std::string_view kDefaultZone = "America/Sao_Paulo";

// Null means the computer's own zone. Atomic, so it can be set while another thread is reading it.
std::atomic<const date::time_zone*> computer_zone_override{nullptr};

// A missing member, or an object that is none, reads as null. The summaries rely on this to carry
// the same members whatever the source lacks.
Value field(const Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? Value(nullptr) : *it;
}

// Up to `max` digits at `pos`, at least one.
bool read_number(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max, int& out) {
  // Takes between min and max digits. With fewer than min, pos and out stay untouched; digits
  // beyond max are left for the caller, whose next check then fails on them.
  std::size_t end = pos;
  while (end < text.size() && end - pos < max && text[end] >= '0' && text[end] <= '9') ++end;
  if (end - pos < min) return false;
  out = 0;
  for (std::size_t i = pos; i < end; ++i) out = out * 10 + (text[i] - '0');
  pos = end;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Reads a day at pos and moves past it, leaving what follows to the caller. The year needs four
// digits, month and day take one or two, so "3" and "03" are the same month.
std::optional<date::year_month_day> day_at(std::string_view text, std::size_t& pos) {
  int y = 0, m = 0, d = 0;
  if (!read_number(text, pos, 4, 4, y) || !expect(text, pos, '-') || !read_number(text, pos, 1, 2, m) ||
      !expect(text, pos, '-') || !read_number(text, pos, 1, 2, d)) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  // Refuses days the calendar lacks, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// The rest after the day: separator, hours, minutes and, when asked, seconds.
std::optional<LocalTime> time_form(std::string_view text, char separator, bool seconds) {
  std::size_t pos = 0;
  const auto day = day_at(text, pos);
  int h = 0, m = 0, s = 0;
  if (!day || !expect(text, pos, separator) || !read_number(text, pos, 1, 2, h) || !expect(text, pos, ':') ||
      !read_number(text, pos, 1, 2, m)) {
    return std::nullopt;
  }
  if (seconds && (!expect(text, pos, ':') || !read_number(text, pos, 1, 2, s))) return std::nullopt;
  // The whole text must be used up, so a fraction of a second or an offset after the time makes
  // the form fail. Hour 24 and second 60 are refused too.
  if (pos != text.size() || h > 23 || m > 59 || s > 59) return std::nullopt;
  return LocalTime{date::local_days{*day}} + std::chrono::hours(h) + std::chrono::minutes(m) +
         std::chrono::seconds(s);
}

// Accepts one leading plus, which from_chars does not take by itself; "++3" is refused. Trailing
// characters and values too large for the type fail as well.
bool signed_integer(std::string_view text, long long& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The zone for times given without an offset: the test override, else the system's zone, else UTC
// when the system's cannot be determined.
const date::time_zone* computer_zone() {
  if (const auto* z = computer_zone_override.load()) return z;
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

// Null for a name the time zone database does not know, so callers can go on without a conversion.
const date::time_zone* zone_named(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string local_text(LocalTime t) { return date::format("%Y-%m-%dT%H:%M:%S", t); }
std::string day_text(date::year_month_day d) { return date::format("%Y-%m-%d", d); }
std::string instant_text(std::chrono::sys_seconds t) { return date::format("%Y-%m-%dT%H:%M:%SZ", t); }

// A blank text counts as not given, so an agent may send "" for an end or offset it does not want
// to set.
std::optional<std::string> non_blank_text(const Value& arguments, std::string_view name) {
  auto text = optional_text_argument(arguments, name);
  if (text && trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

// The timing an agent's start, end and offset describe, in `zone_id`.
calendar::EventTimingDto timing_from_arguments(const Value& arguments, const std::string& zone_id) {
  const std::string start = required_text_argument(arguments, "start");
  const auto end = non_blank_text(arguments, "end");
  const auto offset = non_blank_text(arguments, "utc_offset");
  calendar::EventTimingDto timing;
  timing.timezone_id = zone_id;
  // The form of start decides the kind of event: a bare day makes it an all-day one, and then end
  // must be a day as well. Without an end the event covers that one day. A utc_offset has no
  // effect on this branch.
  if (const auto first = read_agent_day(start)) {
    auto last = *first;
    if (end) {
      const auto d = read_agent_day(*end);
      if (!d) throw ToolError("Num evento de dia inteiro, \"end\" também é uma data AAAA-MM-DD.");
      last = *d;
    }
    timing.is_all_day = true;
    timing.start_date = day_text(*first);
    timing.end_date = day_text(last);
    return timing;
  }
  const auto from = read_agent_local_time(start);
  if (!from) throw ToolError("\"start\" deve ser AAAA-MM-DD (dia inteiro) ou AAAA-MM-DDTHH:MM (hora local).");
  // Without an end the event lasts one hour: a start at 09:00 ends at 10:00.
  LocalTime to = *from + std::chrono::hours(1);
  if (end) {
    const auto t = read_agent_local_time(*end);
    if (!t) throw ToolError("\"end\" deve ser AAAA-MM-DDTHH:MM (hora local).");
    to = *t;
  }
  // Start and end are converted separately, because without an offset a clock change between them
  // gives them different ones.
  const auto start_instant = local_time_to_instant(*from, offset);
  const auto end_instant = local_time_to_instant(to, offset);
  // The wall-clock times are those of the event's own zone at the two
  // instants, so an offset or computer zone other than the calendar's still
  // stores one moment.
  LocalTime start_local = *from, end_local = to;
  // With start 09:00 and offset -03:00 the instant is 12:00 UTC; in a calendar zone one hour ahead
  // of UTC the stored wall time is 13:00. If the zone is unknown, the wall times stay as the agent
  // wrote them.
  if (const auto* zone = zone_named(zone_id)) {
    start_local = zone->to_local(start_instant);
    end_local = zone->to_local(end_instant);
  }
  timing.is_all_day = false;
  timing.start_local = local_text(start_local);
  timing.end_local = local_text(end_local);
  timing.start_utc = instant_text(start_instant);
  timing.end_utc = instant_text(end_instant);
  return timing;
}

struct SpaceCalendar {
  std::string id;
  std::string zone;
};

// Callers can count on a zone that is not empty, since kDefaultZone replaces an empty one. The
// calendar is asked for with get-or-create, so even the listing tool goes through that call.
SpaceCalendar space_calendar(ToolContext& context, const std::string& space_id) {
  return context.host.run_on_connection([&](sqlite3* conn) {
    const auto c = calendar::get_or_create_workspace_calendar(conn, space_id, kDefaultZone, context.host.clock());
    return SpaceCalendar{c.id, c.timezone_id.empty() ? std::string(kDefaultZone) : c.timezone_id};
  });
}

Value event_summary(const calendar::EventDto& event) {
  const Value e = calendar::to_value(event);
  // An event counts as all-day only on a true value, and that picks the pair of members start and
  // end are read from: days for an all-day event, wall-clock times otherwise.
  const bool all_day = field(e, "isAllDay") == Value(true);
  Value s = Value::object();
  s["id"] = field(e, "id");
  s["title"] = field(e, "title");
  s["description"] = field(e, "description");
  s["location"] = field(e, "location");
  s["allDay"] = field(e, "isAllDay");
  s["start"] = field(e, all_day ? "startDate" : "startLocal");
  s["end"] = field(e, all_day ? "endDate" : "endLocal");
  s["timezone"] = field(e, "timezoneId");
  s["repeat"] = field(e, "rrule");
  s["status"] = field(e, "status");
  s["color"] = field(e, "color");
  s["trashed"] = field(e, "isTrashed");
  Value cancelled = Value::array();
  const Value overrides = field(e, "overrides");
  if (overrides.is_array()) {
    for (const auto& o : overrides) {
      // Overrides of other types are left out, so the list names just the occurrences that do not
      // take place.
      if (field(o, "overrideType") == Value("CANCELLED")) cancelled.push_back(field(o, "originalStart"));
    }
  }
  s["cancelledOccurrences"] = std::move(cancelled);
  return s;
}

// Among the calendar's live events, and the trashed ones when asked.
calendar::EventDto find_event(ToolContext& context, const std::string& space_id, const std::string& event_id,
                              bool trashed_too = false) {
  // The id is searched for in this space's calendar alone, so an event of another space is
  // reported as not found even when its id is right.
  const auto cal = space_calendar(context, space_id);
  auto found = context.host.run_on_connection([&](sqlite3* conn) -> std::optional<calendar::EventDto> {
    for (auto& e : calendar::list_calendar_events(conn, space_id, cal.id)) {
      if (e.id == event_id) return std::move(e);
    }
    if (trashed_too) {
      for (auto& e : calendar::list_trashed_events(conn, space_id, cal.id)) {
        if (e.id == event_id) return std::move(e);
      }
    }
    return std::nullopt;
  });
  if (!found) throw ToolError("Evento não encontrado neste espaço. Use list_events.");
  return std::move(*found);
}

std::optional<std::string> string_or(const Value& arguments, std::string_view name, std::optional<std::string> stored) {
  // A text that was given wins even when empty, which lets an agent blank a field; otherwise the
  // stored text stays.
  if (auto text = optional_text_argument(arguments, name)) return text;
  return stored;
}

}  // namespace

// ---- times ---------------------------------------------------------------

std::optional<date::year_month_day> read_agent_day(std::string_view text) {
  text = trim_white_space(text);
  std::size_t pos = 0;
  auto day = day_at(text, pos);
  // Anything after the day fails, so a text with a time is not mistaken for an all-day date.
  if (!day || pos != text.size()) return std::nullopt;
  return day;
}

// Tries the form with seconds, then the one without, then the one with a space instead of the T. A
// trailing Z is dropped and does not mean UTC: "T09:00Z" reads as 09:00 wall-clock time, and the
// offset or zone is applied by local_time_to_instant.
std::optional<LocalTime> read_agent_local_time(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  if (auto t = time_form(text, 'T', true)) return t;
  if (auto t = time_form(text, 'T', false)) return t;
  return time_form(text, ' ', false);
}

std::chrono::seconds read_utc_offset(std::string_view given) {
  std::string_view text = trim_white_space(given);
  // The sign is taken off first so that it covers hours and minutes together: "-03:30" is -(3 *
  // 3600 + 30 * 60) = -12600 seconds, not -3 hours plus 30 minutes. The minutes may be left out,
  // as in "-3".
  int sign = 1;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  long long hours = 0, minutes = 0;
  bool ok = !text.empty();
  if (ok) {
    const auto colon = text.find(':');
    ok = signed_integer(text.substr(0, colon), hours) &&
         (colon == std::string_view::npos || signed_integer(text.substr(colon + 1), minutes));
  }
  ok = ok && std::llabs(hours) < 1000000 && std::llabs(minutes) < 100000000;
  const long long total = sign * (hours * 3600 + minutes * 60);
  // An offset must stay under one full day either way, 86399 seconds being 23:59:59.
  if (!ok || total < -86399 || total > 86399) {
    throw ToolError("utc_offset \"" + std::string(given) + "\" inválido: use, por exemplo, -03:00.");
  }
  return std::chrono::seconds(total);
}

std::chrono::sys_seconds local_time_to_instant(LocalTime local, const std::optional<std::string>& utc_offset,
                                               const date::time_zone* zone) {
  if (utc_offset && !trim_white_space(*utc_offset).empty()) {
    // An offset says how far local time is ahead of UTC, so it is subtracted: 09:00 at -03:00 is
    // 09:00 + 3 h = 12:00 UTC. A given offset takes precedence over the zone.
    return std::chrono::sys_seconds{local.time_since_epoch() - read_utc_offset(*utc_offset)};
  }
  if (zone == nullptr) zone = computer_zone();
  const auto info = zone->get_info(local);
  // When clocks go forward some wall times are skipped; such a time is refused instead of being
  // moved.
  if (info.result == date::local_info::nonexistent) {
    throw ToolError("Essa hora não existe neste fuso (mudança de horário de verão).");
  }
  // When clocks go back an hour occurs twice, and first is the offset before the change, so the
  // earlier of the two instants is taken. For an ordinary time it is the one offset there is.
  return std::chrono::sys_seconds{local.time_since_epoch() - info.first.offset};
}

void set_computer_zone_for_tests(const date::time_zone* zone) { computer_zone_override = zone; }

// ---- events --------------------------------------------------------------

Value list_events_tool(ToolContext& context, const Value& arguments) {
  const std::string from = required_text_argument(arguments, "from");
  const std::string to = required_text_argument(arguments, "to");
  std::vector<db::WorkspaceDto> spaces;
  // A blank space means the same as none: all the spaces accessible_spaces returns are listed. A
  // named one goes through lookup_space.
  if (auto text = optional_text_argument(arguments, "space"); text && !trim_white_space(*text).empty()) {
    spaces.push_back(lookup_space(context, arguments));
  } else {
    spaces = accessible_spaces(context);
  }
  Value events = Value::array();
  for (const auto& space : spaces) {
    const auto cal = space_calendar(context, space.id);
    const auto listed = context.host.run_on_connection(
        [&](sqlite3* conn) { return calendar::list_events_in_range(conn, space.id, cal.id, from, to); });
    for (const auto& e : listed) {
      Value s = event_summary(e);
      // One answer may mix several spaces, so each event says where it belongs; the other event
      // tools need that space to find it again.
      s["space"] = space.name;
      s["spaceId"] = space.id;
      events.push_back(std::move(s));
    }
  }
  return Value{{"from", from},
               {"to", to},
               {"events", events},
               {"note", "Eventos que se repetem aparecem uma vez, com a regra em \"repeat\" (RRULE)."}};
}

Value create_event_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const auto cal = space_calendar(context, space.id);
  calendar::EventFieldsDto fields;
  fields.title = optional_text_argument(arguments, "title").value_or("");
  fields.description = optional_text_argument(arguments, "description").value_or("");
  fields.location = optional_text_argument(arguments, "location").value_or("");
  // Checked before timing_from_arguments, so a start that is missing or not a text gets this
  // message.
  if (!arguments.contains("start") || !arguments["start"].is_string()) throw ToolError("Falta o parâmetro \"start\".");
  fields.timing = timing_from_arguments(arguments, cal.zone);
  // A blank rule leaves rrule unset, which makes the event a single one.
  if (auto repeat = optional_text_argument(arguments, "repeat"); repeat && !trim_white_space(*repeat).empty()) {
    fields.rrule = *repeat;
  }
  fields.status = optional_text_argument(arguments, "status");
  fields.color = optional_text_argument(arguments, "color");
  const auto event = context.host.run_on_connection([&](sqlite3* conn) {
    return calendar::create_event(conn, space.id, cal.id, fields, context.host.clock());
  });
  // Comes after the store call, so a creation that throws records no change. The other changing
  // tools keep this order too.
  record_tool_change(context, space.id, "EVENT");
  return Value{{"created", event_summary(event)}};
}

Value update_event_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string event_id = required_text_argument(arguments, "event_id");
  // The payload below holds the complete set of fields, so the stored event is needed to fill in
  // what the agent did not mention. Trashed events are not searched, so they cannot be updated
  // here.
  const auto stored = find_event(context, space.id, event_id);
  // New times are stored in the event's own zone, which may differ from the calendar's.
  const std::string zone = stored.timezone_id.empty() ? std::string(kDefaultZone) : stored.timezone_id;

  calendar::UpdateEventPayloadDto payload;
  // The revision goes along with the fields read at the same moment; a negative one is replaced by
  // 1.
  payload.expected_sync_revision = stored.sync_revision >= 0 ? stored.sync_revision : 1;
  auto& f = payload.fields;
  f.title = string_or(arguments, "title", stored.title).value_or("");
  f.description = string_or(arguments, "description", stored.description).value_or("");
  f.location = string_or(arguments, "location", stored.location).value_or("");
  // The timing is replaced as a whole or not at all. Without a text in start the stored one stays,
  // and an end or offset sent alone has no effect. With a new start and no end, the default length
  // applies, not the stored one.
  if (arguments.contains("start") && arguments["start"].is_string()) {
    f.timing = timing_from_arguments(arguments, zone);
  } else {
    f.timing = calendar::EventTimingDto{stored.is_all_day, stored.timezone_id, stored.start_local, stored.end_local,
                                        stored.start_utc,  stored.end_utc,     stored.start_date,  stored.end_date};
  }
  f.rrule = stored.rrule;
  // Absent keeps the rule, null or a blank text removes it, another text replaces it, and a value
  // of any other type is ignored.
  if (arguments.contains("repeat")) {
    const Value& repeat = arguments["repeat"];
    if (repeat.is_null()) {
      f.rrule.reset();
    } else if (repeat.is_string()) {
      const auto& text = repeat.get_ref<const std::string&>();
      f.rrule = trim_white_space(text).empty() ? std::nullopt : std::optional<std::string>(text);
    }
  }
  // The tool has no arguments for these two, so they are copied over to survive the update.
  f.holiday_policy = stored.holiday_policy;
  f.availability = stored.availability;
  f.status = string_or(arguments, "status", stored.status);
  f.color = string_or(arguments, "color", stored.color);
  const auto result = context.host.run_on_connection([&](sqlite3* conn) {
    return calendar::update_event(conn, space.id, event_id, payload, context.host.clock());
  });
  record_tool_change(context, space.id, "EVENT");
  return Value{{"updated", event_summary(result.event)}};
}

Value cancel_occurrence_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string event_id = required_text_argument(arguments, "event_id");
  const auto event = find_event(context, space.id, event_id);
  const std::string occurrence = required_text_argument(arguments, "occurrence");
  std::optional<std::string> original;
  // The occurrence must have the event's own form: a day for an all-day event, a day with a time
  // for a timed one. It is written again in the stored form, so "T9:00" becomes "T09:00:00". No
  // offset is applied, so the time is the event's wall-clock time.
  if (event.is_all_day) {
    if (const auto d = read_agent_day(occurrence)) original = day_text(*d);
  } else if (const auto t = read_agent_local_time(occurrence)) {
    original = local_text(*t);
  }
  if (!original) {
    throw ToolError("\"occurrence\" é o dia (AAAA-MM-DD) ou o dia e a hora (AAAA-MM-DDTHH:MM) da ocorrência.");
  }
  calendar::SetEventOverridePayloadDto payload;
  payload.original_start = *original;
  payload.override_type = "CANCELLED";
  context.host.run_on_connection([&](sqlite3* conn) {
    calendar::set_event_override_command(conn, space.id, event_id, payload, context.host.clock());
  });
  record_tool_change(context, space.id, "EVENT_OVERRIDE");
  return Value{{"cancelled", *original}, {"eventId", event_id}};
}

Value trash_event_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string event_id = required_text_argument(arguments, "event_id");
  // Unlike the update, this does not look the event up first; the id goes straight to the store's
  // operation.
  context.host.run_on_connection(
      [&](sqlite3* conn) { calendar::trash_event(conn, space.id, event_id, context.host.clock()); });
  record_tool_change(context, space.id, "EVENT");
  return Value{{"trashed", event_id}};
}

Value delete_event_forever_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string event_id = required_text_argument(arguments, "event_id");
  // Searches the trash too, since an event to be deleted for good is often there already.
  const auto event = find_event(context, space.id, event_id, true);
  // A live event goes to the trash first, so the deletion below finds a trashed event in both
  // cases.
  if (!event.is_trashed) {
    context.host.run_on_connection(
        [&](sqlite3* conn) { calendar::trash_event(conn, space.id, event_id, context.host.clock()); });
  }
  context.host.run_on_connection(
      [&](sqlite3* conn) { calendar::delete_event_forever(conn, space.id, event_id, context.host.clock()); });
  record_tool_change(context, space.id, "EVENT");
  return Value{{"deletedForever", event_id}};
}

// ---- polls ---------------------------------------------------------------

namespace {

Value poll_summary(const play::PollDto& poll) {
  const Value p = poll.to_value();
  Value s = Value::object();
  s["id"] = field(p, "id");
  s["title"] = field(p, "title");
  s["description"] = field(p, "description");
  s["kind"] = field(p, "kind");
  s["multiple"] = field(p, "multiple");
  s["deadline"] = field(p, "deadlineDate");
  s["status"] = field(p, "status");
  s["chosenOptionId"] = field(p, "chosenOptionId");
  s["createdBy"] = field(p, "creatorName");
  s["myVote"] = field(p, "myOptionIds");
  s["canManage"] = field(p, "canManage");
  s["canVote"] = field(p, "canVote");
  // The store lists votes by voter, each with the options chosen; the summary turns this round and
  // gives each option its voters' names. Someone who chose options A and B is named under both.
  const Value votes = field(p, "votes");
  Value options = Value::array();
  const Value listed = field(p, "options");
  if (listed.is_array()) {
    for (const auto& o : listed) {
      Value option = Value::object();
      option["id"] = field(o, "id");
      option["label"] = field(o, "label");
      option["date"] = field(o, "date");
      option["time"] = field(o, "time");
      Value names = Value::array();
      if (votes.is_array()) {
        for (const auto& v : votes) {
          const Value ids = field(v, "optionIds");
          // A vote without a list of options counts for none of them.
          if (!ids.is_array()) continue;
          if (std::find(ids.begin(), ids.end(), field(o, "id")) != ids.end()) names.push_back(field(v, "voterName"));
        }
      }
      option["votes"] = std::move(names);
      options.push_back(std::move(option));
    }
  }
  s["options"] = std::move(options);
  return s;
}

}  // namespace

Value list_polls_tool(ToolContext& context, const Value& arguments) {
  std::vector<db::WorkspaceDto> spaces;
  // A blank space is treated as in list_events_tool.
  if (auto text = optional_text_argument(arguments, "space"); text && !trim_white_space(*text).empty()) {
    spaces.push_back(lookup_space(context, arguments));
  } else {
    spaces = accessible_spaces(context);
  }
  std::vector<std::string> ids;
  for (const auto& s : spaces) ids.push_back(s.id);
  // All spaces are asked for in one call, so the polls come back in one list and are matched to
  // their space's name afterwards. The name stays null if no space matches.
  const auto polls = context.host.run_on_connection(
      [&](sqlite3* conn) { return play::list_polls(conn, ids, context.host.clock()); });
  Value list = Value::array();
  for (const auto& poll : polls) {
    Value s = poll_summary(poll);
    s["space"] = nullptr;
    for (const auto& w : spaces) {
      if (w.id == poll.workspace_id) {
        s["space"] = w.name;
        break;
      }
    }
    list.push_back(std::move(s));
  }
  return Value{{"polls", list}};
}

Value create_poll_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  if (!arguments.contains("options") || !arguments["options"].is_array()) {
    throw ToolError("Mande as opções em \"options\".");
  }
  const Value& given = arguments["options"];
  // The poll is one of dates only if all options read as a day or a day with a time. One other
  // text, or an option that is not a text, makes them all plain labels. An empty list counts as
  // dates, because all_of is true when there is nothing to test.
  const bool dates = std::all_of(given.begin(), given.end(), [](const Value& o) {
    if (!o.is_string()) return false;
    const auto& text = o.get_ref<const std::string&>();
    return read_agent_day(text).has_value() || read_agent_local_time(text).has_value();
  });
  Value options = Value::array();
  for (const auto& o : given) {
    const std::string text = o.is_string() ? o.get<std::string>() : std::string();
    if (!dates) {
      options.push_back(Value{{"label", std::string(trim_white_space(text))}});
    } else if (const auto t = read_agent_local_time(text)) {
      // The reading holds day and time together: floor cuts it down to the day, and the time is
      // written as hours and minutes, so seconds an agent gave are dropped.
      const auto day = date::floor<date::days>(*t);
      options.push_back(Value{{"date", date::format("%Y-%m-%d", day)},
                              {"time", date::format("%H:%M", *t).substr(0, 5)}});
    } else {
      // A bare day keeps the text as it was written, and the empty time marks it as having none.
      options.push_back(Value{{"date", std::string(trim_white_space(text))}, {"time", ""}});
    }
  }
  Value input = Value::object();
  input["title"] = required_text_argument(arguments, "title");
  input["description"] = optional_text_argument(arguments, "description").value_or("");
  input["kind"] = dates ? "DATES" : "TEXT";
  // Unless the agent says otherwise, a poll of dates lets people choose several options and a poll
  // of texts does not.
  input["multiple"] = arguments.contains("multiple") && arguments["multiple"].is_boolean()
                          ? arguments["multiple"].get<bool>()
                          : dates;
  input["options"] = std::move(options);
  const auto deadline = optional_text_argument(arguments, "deadline");
  input["deadlineDate"] = deadline ? Value(*deadline) : Value(nullptr);
  play::PollInputDto poll_input;
  try {
    // The input is built as JSON and read by the poll's own reader, so its rules apply here as
    // well. A decoding error is turned into a ToolError to carry its message to the agent.
    poll_input = play::read_poll_input(json::Node(input));
  } catch (const json::DecodeError& e) {
    throw ToolError(e.message());
  }
  const auto poll = context.host.run_on_connection([&](sqlite3* conn) {
    return play::create_poll(conn, space.id, poll_input, context.host.clock(), context.host.random());
  });
  record_tool_change(context, space.id, "POLL");
  return Value{{"created", poll_summary(poll)}};
}

Value vote_poll_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string poll_id = required_text_argument(arguments, "poll_id");
  // Entries that are not texts are skipped, and a missing list is passed on as an empty one.
  std::vector<std::string> ids;
  if (arguments.contains("option_ids") && arguments["option_ids"].is_array()) {
    for (const auto& id : arguments["option_ids"]) {
      if (id.is_string()) ids.push_back(id.get<std::string>());
    }
  }
  const auto poll = context.host.run_on_connection(
      [&](sqlite3* conn) { return play::vote_poll(conn, space.id, poll_id, ids, context.host.clock()); });
  record_tool_change(context, space.id, "POLL_VOTE");
  return Value{{"poll", poll_summary(poll)}};
}

Value close_poll_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string poll_id = required_text_argument(arguments, "poll_id");
  // Only a true boolean reopens; without it, or with any other value, the poll is closed.
  const bool reopen = arguments.contains("reopen") && arguments["reopen"] == Value(true);
  auto chosen = optional_text_argument(arguments, "chosen_option_id");
  // An empty id means no option was chosen, not an option with an empty id.
  if (chosen && chosen->empty()) chosen.reset();
  const auto poll = context.host.run_on_connection([&](sqlite3* conn) {
    return play::set_poll_status(conn, space.id, poll_id, !reopen, chosen, std::nullopt, context.host.clock());
  });
  record_tool_change(context, space.id, "POLL");
  return Value{{"poll", poll_summary(poll)}};
}

Value delete_poll_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string poll_id = required_text_argument(arguments, "poll_id");
  context.host.run_on_connection([&](sqlite3* conn) {
    // The store's delete takes a poll that is not there as already gone;
    // an agent naming a poll this space lacks is told so, as voting and
    // closing tell it, with the same checks first.
    parse_uuid_v4(space.id);
    parse_uuid_v4(poll_id);
    play::require_poll_editor(conn, space.id, context.host.clock());
    // The loaded poll is not used: the call is there to fail when the poll is missing. All the
    // steps share one connection call, and the delete is reached only if none of the checks threw.
    play::load_poll(conn, space.id, poll_id, context.host.clock());
    play::delete_poll(conn, space.id, poll_id, context.host.clock());
  });
  record_tool_change(context, space.id, "POLL");
  return Value{{"deletedForever", poll_id}};
}

}  // namespace norvo::agents
