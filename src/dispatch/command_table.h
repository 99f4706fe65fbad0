// The fixed table of every command the page may call: its name, the
// subsystem that owns it, whether it runs on the interface thread, and in
// whose words an internal failure of its job is answered.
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

struct CommandInfo {
  std::string_view name;
  int subsystem;
  CommandKind kind;
  FailureArea area;
};

std::span<const CommandInfo> command_table();

// Exact byte comparison: no case folding, trimming or prefix match.
const CommandInfo* find_command(std::string_view name);

}  // namespace norvo
