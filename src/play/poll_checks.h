// The checks of a poll's input and of its options. Local input is checked
// strictly: the first broken rule is answered as VALIDATION_ERROR with the
// user's message. Options received from another device are checked
// leniently: nothing fails, a faulty option is dropped and the rest kept,
// so a bad peer cannot make a space's polls unreadable.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "play/poll_records.h"

namespace norvo::play {

inline constexpr std::size_t kPollTitleMaxChars = 200;
inline constexpr std::size_t kPollDescriptionMaxChars = 2000;
inline constexpr std::size_t kPollMaxOptions = 30;
inline constexpr std::size_t kPollOptionLabelMaxChars = 120;
inline constexpr std::size_t kPollOptionIdMaxBytes = 64;

// A day as "YYYY-MM-DD" exactly as that pattern writes it back: the text
// comparisons of deadlines and option days rely on it, and the table refuses
// any other form.
bool is_poll_date(std::string_view text);
// "HH:MM", hours 00 to 23, minutes 00 to 59.
bool is_poll_time(std::string_view text);

// Title and description trimmed, the kind exact, the deadline trimmed (none
// when blank), required for TEXT polls, and the options checked strictly.
// `random` makes the identifiers of options given without a usable one.
PollInputDto validate_poll_input(const PollInputDto& input, Random& random = system_random());

// Kinds other than DATES follow the rules of TEXT options. DATES options come
// back sorted by day, then time (an option without a time first in its
// day); TEXT options keep their order.
std::vector<PollOptionDto> validate_poll_options(std::string_view kind, const std::vector<PollOptionDto>& options,
                                                 bool strict, Random& random = system_random());

}  // namespace norvo::play
