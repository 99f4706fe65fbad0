/*
 * Signs in, lists the account's calendars page by page, then reads the events of each one into the
 * same records. The access token obtained at the start is used for these reads and handed back at
 * the end, whether they succeed or throw.
 */
#include "imports/google_calendar.h"

#include "imports/google_flow.h"

namespace norvo::imports {

namespace {

constexpr std::string_view kScopes =
    "https://www.googleapis.com/auth/calendar.calendarlist.readonly "
    "https://www.googleapis.com/auth/calendar.events.readonly";

void read_calendars(const http::Client& client, const GoogleEndpoints& e, const std::string& token,
                    std::vector<GoogleCalendarDto>& out) {
  // Empty for the first request; afterwards it carries the token for the next page, and its
  // absence ends the loop.
  std::optional<std::string> page;
  do {
    std::string url = e.calendar_api + "/users/me/calendarList?maxResults=250&minAccessRole=reader";
    if (page) url += "&pageToken=" + percent_encode(*page);
    const json::Value reply = google_get_json(client, url, token);
    if (reply.is_object()) {
      if (auto items = reply.find("items"); items != reply.end() && items->is_array()) {
        for (const json::Value& item : *items) {
          // The cap is tested per item, so a page of 250 stops at the fiftieth stored calendar;
          // the loop condition then prevents another request.
          if (out.size() >= kMaxGoogleCalendars) break;
          const auto id = json::text_member(item, "id");
          if (!id) continue;
          GoogleCalendarDto c;
          c.id = *id;
          // The user's own name for a calendar wins over its original one, and the id stands in
          // when neither is present.
          c.summary = json::text_member(item, "summaryOverride").value_or(json::text_member(item, "summary").value_or(*id));
          c.time_zone = json::text_member(item, "timeZone");
          if (auto p = item.find("primary"); p != item.end() && p->is_boolean()) c.primary = p->get<bool>();
          out.push_back(std::move(c));
        }
      }
    }
    page = json::text_member(reply, "nextPageToken");
  } while (page && out.size() < kMaxGoogleCalendars);
}

void read_events(const http::Client& client, const GoogleEndpoints& e, const std::string& token,
                 GoogleCalendarDto& calendar) {
  std::optional<std::string> page;
  do {
    std::string url = e.calendar_api + "/calendars/" + percent_encode(calendar.id) +
                      "/events?maxResults=2500&singleEvents=false&showDeleted=false";
    if (page) url += "&pageToken=" + percent_encode(*page);
    const json::Value reply = google_get_json(client, url, token);
    if (reply.is_object()) {
      if (auto items = reply.find("items"); items != reply.end() && items->is_array())
        for (const json::Value& item : *items) calendar.events.push_back(item);
    }
    page = json::text_member(reply, "nextPageToken");
  } while (page && calendar.events.size() < kMaxGoogleEvents);
  // The loop tests the cap only between pages: 19,000 events plus a page of 2,500 gives 21,500,
  // cut here to 20,000.
  if (calendar.events.size() > kMaxGoogleEvents) calendar.events.resize(kMaxGoogleEvents);
}

}  // namespace

json::Ordered GoogleCalendarDto::to_json() const {
  json::Ordered o;
  o["id"] = id;
  o["summary"] = summary;
  o["timeZone"] = time_zone ? json::Ordered(*time_zone) : json::Ordered(nullptr);
  o["primary"] = primary;
  json::Ordered list = json::Ordered::array();
  for (const json::Value& ev : events) list.push_back(json::Ordered(ev));
  o["events"] = std::move(list);
  return o;
}

std::vector<GoogleCalendarDto> google_calendar_fetch(const GoogleFlowEnv& env) {
  const GoogleAuthorization auth = google_oauth_authorize(kScopes, env);
  const auto token = json::text_member(auth.token_reply, "access_token");
  if (!token) throw google_text_failure("resposta sem access_token");
  std::vector<GoogleCalendarDto> calendars;
  try {
    read_calendars(*auth.client, env.endpoints, *token, calendars);
    for (GoogleCalendarDto& c : calendars) {
      // Cancelling is noticed between calendars, and the throw passes through the catch below so
      // that the token is still given back.
      if (google_flow_cancel_flag().load()) throw validation_error("Conexão com o Google cancelada.");
      read_events(*auth.client, env.endpoints, *token, c);
    }
  } catch (...) {
    // Revoking comes before the rethrow, which keeps the original error for the caller.
    revoke_google_token(*auth.client, env.endpoints, *token);
    throw;
  }
  revoke_google_token(*auth.client, env.endpoints, *token);
  return calendars;
}

}  // namespace norvo::imports
