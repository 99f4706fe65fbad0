// A developer's view of where start-up spends its time: with
// NORVO_RASTRO_INICIO set, each step writes one line to standard error with
// the milliseconds since the process began. Silent otherwise.
#pragma once

#include <string_view>

namespace norvo {

bool startup_trace_on();
void startup_trace(std::string_view step);

}  // namespace norvo
