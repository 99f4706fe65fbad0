/*
 * Holds one process-wide set of function pointers, copied in and read under a mutex; the getter
 * throws until both pointers are set.
 */
#include "notes/notebook_hooks.h"

#include <mutex>
#include <stdexcept>

namespace norvo::db {

namespace {

std::mutex g_mu;
NotebookHooks g_hooks;

}  // namespace

void set_notebook_hooks(const NotebookHooks& hooks) {
  std::lock_guard lock(g_mu);
  g_hooks = hooks;
}

const NotebookHooks& notebook_hooks() {
  std::lock_guard lock(g_mu);
  if (g_hooks.choose_default_notebook == nullptr || g_hooks.bring_notebook_back == nullptr)
    throw std::logic_error("notebook hooks were not installed");
  return g_hooks;
}

}  // namespace norvo::db
