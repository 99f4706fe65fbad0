/*
 * Keeps the reminder plan, decides which reminders are due, and builds the notifications for them.
 * `replace` and `snooze` lock the scheduler themselves and wake the waiting thread, whereas
 * `take_due_reminders` and `next_reminder_wait` lock nothing and leave that to their caller. The
 * remaining functions clean and check texts, ids and dates, and turn a reminder into a
 * notification with its payload.
 */
#include "calendar/reminders.h"

#include <date/date.h>

#include <atomic>
#include <cctype>

#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"

namespace norvo {

void ReminderScheduler::replace(std::vector<PlannedReminder> items) {
  std::lock_guard lock(mu);
  planned = std::move(items);
  woken = true;
  wake.notify_all();
}

void ReminderScheduler::snooze(PlannedReminder item) {
  std::lock_guard lock(mu);
  // Snoozing the same reminder again moves it to its new time instead of leaving two entries.
  std::erase_if(snoozed, [&](const PlannedReminder& r) { return r.key == item.key; });
  snoozed.push_back(std::move(item));
  // Trims from the front: with 51 entries `end() - 50` is one past the beginning, so just the
  // first goes and the new one at the back stays.
  if (snoozed.size() > kMaxSnoozed) snoozed.erase(snoozed.begin(), snoozed.end() - kMaxSnoozed);
  woken = true;
  wake.notify_all();
}

std::vector<DueReminder> take_due_reminders(std::vector<PlannedReminder>& list, UtcTime now) {
  using std::chrono::seconds;
  std::vector<DueReminder> due;
  for (std::size_t i = 0; i < list.size();) {
    if (list[i].fire_at > now) {
      ++i;
      continue;
    }
    PlannedReminder r = std::move(list[i]);
    // The last element fills the gap, so `i` does not advance and the moved element is tested
    // next. The size test avoids moving an element onto itself.
    if (i + 1 != list.size()) list[i] = std::move(list.back());
    list.pop_back();
    const auto lateness = std::chrono::duration_cast<seconds>(now - r.fire_at).count();
    // Lateness is in whole seconds, fractions cut off: 3600 is still delivered, 3601 is dropped.
    // Likewise 120 counts as on time and 121 as late. An occurrence ending exactly now is over.
    if (lateness >= 3601 || r.ends_at <= now) continue;
    const bool late = lateness >= 121;
    due.push_back(DueReminder{std::move(r), late});
  }
  // Filling gaps from the back disturbs the order of the list, so the result has to be sorted.
  std::stable_sort(due.begin(), due.end(),
                   [](const DueReminder& a, const DueReminder& b) { return a.reminder.fire_at < b.reminder.fire_at; });
  return due;
}

std::chrono::milliseconds next_reminder_wait(const std::vector<PlannedReminder>& list, UtcTime now) {
  // The starting value is both the cap and the answer for an empty list: 90 seconds left still
  // gives 60.
  std::chrono::milliseconds wait = std::chrono::seconds(60);
  for (const PlannedReminder& r : list) {
    // Rounded up, so that 0.4 ms left waits 1 ms. Rounding down would give 0 and send the thread
    // around again before the reminder is due.
    const auto left = r.fire_at <= now ? std::chrono::milliseconds(0)
                                       : std::chrono::ceil<std::chrono::milliseconds>(r.fire_at - now);
    wait = std::min(wait, left);
  }
  return wait;
}

std::string sanitize_notification_text(std::string_view text, std::size_t limit) {
  std::string blanked;
  blanked.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_scalar(text, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      blanked += ' ';
    } else {
      // Copies the bytes `next_scalar` has just passed over, so other characters keep their
      // encoding.
      blanked.append(text.substr(start, pos - start));
    }
  }
  std::string joined;
  for (std::string_view piece : split_white_space(blanked)) {
    if (!joined.empty()) joined += ' ';
    joined.append(piece);
  }
  // Counts characters, not bytes, and cuts between them: "olá" with a limit of 3 keeps all 4
  // bytes. The cut comes after the blanks are collapsed, so those do not use up the limit.
  std::size_t pos = 0, n = 0;
  while (pos < joined.size() && n < limit) {
    next_scalar(joined, pos);
    ++n;
  }
  joined.resize(pos);
  return joined;
}

namespace {

// Reads exactly `n` digits. `i` moves only on success, while `out` may hold a partial number after
// a failure and must not be used then.
bool read_digits(std::string_view s, std::size_t& i, std::size_t n, int& out) {
  if (i + n > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[i + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  i += n;
  return true;
}

bool expect(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

}  // namespace

UtcTime parse_reminder_time(std::string_view text) {
  if (auto t = read_rfc3339(text)) return std::chrono::time_point_cast<UtcTime::duration>(*t);
  throw validation_error("Horário de aviso inválido.");
}

bool is_valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    // The cast matters: `isalnum` is undefined for negative values, which a plain `char` can hold
    // for bytes above 0x7F.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// All three values or nothing. A missing or malformed one gives no target instead of an error, so
// a reminder can do without one.
std::optional<OpenTarget> check_open_target(const std::optional<std::string>& workspace_id,
                                            const std::optional<std::string>& event_id,
                                            const std::optional<std::string>& date) {
  if (!workspace_id || !event_id || !date) return std::nullopt;
  if (!is_valid_id(*workspace_id) || !is_valid_id(*event_id) || date->size() != 10) {
    return std::nullopt;
  }
  std::size_t i = 0;
  int y, m, d;
  if (!read_digits(*date, i, 4, y) || !expect(*date, i, '-') || !read_digits(*date, i, 2, m) ||
      !expect(*date, i, '-') || !read_digits(*date, i, 2, d)) {
    return std::nullopt;
  }
  // The digits alone do not make a date: "2025-02-30" gets this far and is refused here.
  if (!date::year_month_day{date::year(y), date::month(unsigned(m)), date::day(unsigned(d))}.ok()) {
    return std::nullopt;
  }
  return OpenTarget{*workspace_id, *event_id, *date};
}

std::string late_reminder_body(const PlannedReminder& reminder, bool late) {
  // Snoozed is tested first, so a reminder that is both snoozed and late is announced only as
  // snoozed.
  if (reminder.snoozed) return "Aviso adiado. " + reminder.body;
  if (late) return "Aviso atrasado (o computador estava desligado ou dormindo). " + reminder.body;
  return reminder.body;
}

std::string utc_seconds_text(UtcTime t) {
  // Whole seconds are needed for the format: with a finer time `%S` would print a fraction.
  // 12:00:05.9 becomes 12:00:05Z.
  return date::format("%Y-%m-%dT%H:%M:%SZ", date::floor<std::chrono::seconds>(t));
}

json::Ordered reminder_payload_from_plan(const PlannedReminder& reminder) {
  json::Ordered p;
  p["key"] = reminder.key;
  p["endsAt"] = utc_seconds_text(reminder.ends_at);
  p["title"] = reminder.title;
  p["body"] = reminder.body;
  if (reminder.open) {
    json::Ordered o;
    o["workspaceId"] = reminder.open->workspace_id;
    o["eventId"] = reminder.open->event_id;
    o["date"] = reminder.open->date;
    p["open"] = std::move(o);
  } else {
    // Written as null rather than left out, so the payload has the same members with or without a
    // target.
    p["open"] = nullptr;
  }
  return p;
}

std::string serialize_reminder_payload(const json::Ordered& payload) { return json::write(payload); }

std::int32_t next_notification_id() {
  static std::atomic<std::int32_t> counter{1};
  // Atomic, so threads asking at once get different numbers. Past the largest value the addition
  // wraps to negative numbers without undefined behaviour.
  const std::int32_t v = counter.fetch_add(1);
  return v < 1 ? 1 : v;
}

platform::Notification reminder_notification(const PlannedReminder& reminder, bool late) {
  platform::Notification n;
  n.id = next_notification_id();
  n.title = reminder.title;
  n.body = late_reminder_body(reminder, late);
  n.action_type = std::string(kReminderActionType);
  // The payload takes the plain body, without the lead-in that `late_reminder_body` puts on the
  // shown text.
  n.extra[std::string(kPayloadKey)] = serialize_reminder_payload(reminder_payload_from_plan(reminder));
  return n;
}

std::string optional_text(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace norvo
