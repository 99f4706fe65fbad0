// The fixed table of every command the page may call: its name, the
// subsystem that owns it, whether it runs on the interface thread, in whose
// words an internal failure of its job is answered, and which worker pool
// runs its job.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace norvo {

enum class CommandKind {
  Sync,   // runs inside the dispatcher's call on the interface thread
  Async,  // runs as a job on the worker pool; the reply comes later
};

// Who answers a job that ended without an answer of its own (an exception
// that is not a CommandError).
enum class FailureArea {
  Storage,  // logged as a storage error TaskJoinError; "Falha interna ao acessar o armazenamento local."
  Account,  // "Falha interna na conta."
  Sync,     // "Falha interna na sincronização."
  Google,   // "Falha interna ao conectar com o Google."
  Own,      // the command's registration says; the storage answer when it says nothing
};

// Where an asynchronous command's job runs (see commands.h for the rule).
enum class CommandPool {
  Database,  // local work behind the one connection; the default
  Outside,   // may wait on a server, a web address, the credential vault or a dialog
};

struct CommandInfo {
  std::string_view name;
  int subsystem;
  CommandKind kind;
  FailureArea area;
  CommandPool pool = CommandPool::Database;
};

std::span<const CommandInfo> command_table();

// Exact byte comparison: no case folding, trimming or prefix match.
const CommandInfo* find_command(std::string_view name);

}  // namespace norvo
