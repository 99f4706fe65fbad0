// The one process-wide cancel flag of the Google flows: a flow clears it
// when it starts and ends with "Conexão com o Google cancelada." when it
// finds it set; google_calendar_cancel only sets it.
#pragma once

#include <atomic>

namespace norvo {

std::atomic<bool>& google_flow_cancel_flag();

}  // namespace norvo
