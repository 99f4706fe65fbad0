/*
 * Picks the bridge's path from the command line and turns its outcome into an exit code;
 * separately, builds the configuration on a pthread with an explicit stack size.
 */
#include "app.h"

#include <pthread.h>

#include <cstring>
#include <iostream>

#include "platform/texts.h"

namespace norvo {

std::optional<int> run_agent_mode(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--agente") continue;
    std::optional<std::string> path;
    // With "--agente" as the last argument, path stays empty and run_agent_bridge answers 2.
    if (i + 1 < args.size()) path = args[i + 1];
    return run_agent_bridge(path);
  }
  return std::nullopt;
}

int run_agent_bridge(const std::optional<std::string>& discovery_path) {
  const bool blank = !discovery_path ||
                     discovery_path->find_first_not_of(" \t\r\n\v\f") == std::string::npos;
  if (blank) {
    std::cerr << platform::texts().agent_bridge_usage << '\n';
    return 2;
  }
  // Start hook: the standard-input bridge of the agents server goes here.
  std::cerr << "A ponte de agentes ainda não está disponível nesta versão.\n";
  return 1;
}

namespace {

constexpr std::size_t kConfigStackBytes = 8u * 1024u * 1024u;

void* build_context_thread(void* out) {
  *static_cast<AppConfig*>(out) = build_context();
  return nullptr;
}

}  // namespace

bool build_context_on_own_thread(AppConfig& out, std::string& error) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &out);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // pthread calls return their error code instead of setting errno, so rc is what strerror must
    // read.
    error = std::strerror(rc);
    return false;
  }
  // The thread writes straight into the caller's out, so returning before it ends could leave that
  // object half-written or already gone.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace norvo
