// UTC record times: the one text form every stored and exchanged record time
// takes ("2026-03-05T14:07:09.042Z"), and the reader that normalises a time
// handed in from outside into that form.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace norvo {

inline constexpr std::size_t kRecordTimeLength = 24;

// Writes the record-time text of a moment given in milliseconds since the
// Unix epoch into `out` (exactly kRecordTimeLength bytes, no terminator).
// Allocates nothing and takes no lock, so a signal handler may call it.
// Moments outside the years 0000 to 9999 are held at those bounds.
void format_record_time_into(std::int64_t unix_ms, char* out) noexcept;

// Milliseconds are cut, not rounded (also before 1970).
std::string format_record_time(std::chrono::system_clock::time_point t);

// The current UTC time of the clock as record-time text.
std::string now_text(const Clock& clock = system_clock());

// Checks a UTC time given as text: it must end in an upper-case "Z" and read
// as an RFC 3339 date-time. Fails with VALIDATION_ERROR.
void check_utc_timestamp(std::string_view text);

// check_utc_timestamp, then the same moment as record-time text: fraction cut
// to three digits (".000" when absent), separator "T".
std::string parse_utc_timestamp(std::string_view text);

// A moment given as an RFC 3339 date-time with any offset ("Z", "z" or
// +hh:mm / -hh:mm; "T", "t" or a space before the time), as times arrive from
// servers and files. The fraction is kept to the nanosecond; second 60 is
// the moment after second 59. Nothing when the text does not read whole.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> read_rfc3339(std::string_view text);

}  // namespace norvo
