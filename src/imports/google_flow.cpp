/*
 * Keeps one atomic flag, initially false, initialised thread-safely on first use.
 */
#include "imports/google_flow.h"

namespace norvo {

std::atomic<bool>& google_flow_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace norvo
