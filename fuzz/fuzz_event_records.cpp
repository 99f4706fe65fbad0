// Feeds arbitrary JSON text to the readers of event fields and override
// payloads and runs the event checks on whatever they read. Every input
// must end as a record or one error (a reader's or a VALIDATION_ERROR);
// a record read must be written back and read again unchanged, and its
// validated form must pass the checks once more unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calendar/event_records.h"
#include "calendar/event_validation.h"
#include "calendar/recurrence_rule.h"
#include "core/errors.h"
#include "core/json.h"

namespace {

using namespace norvo::calendar;

void check(bool ok) {
  if (!ok) std::abort();
}

// Runs `f`; a reader's failure or a validation refusal is an accepted end.
template <typename F>
void attempt(F&& f) {
  try {
    f();
  } catch (const norvo::json::DecodeError&) {
  } catch (const norvo::CommandError& e) {
    check(e.code == norvo::CommandErrorCode::ValidationError && !e.message.empty() && !e.details);
  }
}

void check_fields(const EventFieldsDto& f) {
  check(read_event_fields(to_value(f)) == f);
  check(read_event_fields_text(to_json_text(f)) == f);
  attempt([&] {
    const ValidatedEventFields v = validate_event_fields(f);
    check(v.timing == f.timing);
    // The normalised values are a fixed point of the checks.
    EventFieldsDto again{v.title, v.description, v.location, v.timing, v.rrule,
                         v.holiday_policy, v.availability, v.status, v.color};
    check(validate_event_fields(again) == v);
    if (v.rrule) check(validate_rrule(*v.rrule, v.timing.is_all_day) == *v.rrule);
  });
}

void check_override(const SetEventOverridePayloadDto& p) {
  check(read_set_event_override_payload(to_value(p)) == p);
  check(read_set_event_override_payload_text(to_json_text(p)) == p);
  attempt([&] { check_occurrence_start(p.original_start, true); });
  attempt([&] { check_occurrence_start(p.original_start, false); });
  if (p.timing) {
    attempt([&] { check(validate_event_timing(*p.timing) == *p.timing); });
  }
  attempt([&] { check_optional_text_field(p.title, kTitleLabel, kEventTitleMaxChars, true); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  attempt([&] { check_fields(read_event_fields_text(text)); });
  attempt([&] { check_override(read_set_event_override_payload_text(text)); });
  // Rules reach the checks from many roads; take the text as one too.
  attempt([&] {
    const std::string stored = validate_rrule(text, size % 2 == 0);
    check(validate_rrule(stored, size % 2 == 0) == stored);
  });
  return 0;
}
