// The registration seam: every area adds its commands to the dispatcher
// from one file of its own (src/<area>/commands.cpp), through one function
// declared here and called from register_all_commands.
//
// Writing a command:
//
//   // src/notes/commands.cpp
//   #include "dispatch/commands.h"
//   namespace norvo {
//   void register_notes_commands(CommandRegistry& r, const CommandEnv& env) {
//     r.async("db_list_notes", [](const Call& c) -> Body {
//       // Decode first, in parameter order; each failure is refused with a
//       // plain text naming the key (or state) and the command, and nothing
//       // below runs.
//       auto workspace = c.arg<std::string>("workspaceId");              // required
//       auto notebook = c.arg<std::optional<std::string>>("notebookId"); // null = absent
//       auto payload = c.arg<CreateNotePayloadDto>("payload");  // record with static from_json
//       auto db = c.state<db::DbState>("db");                   // managed state, by type
//       // The body runs after decoding: on a worker for r.async, on the
//       // interface thread for r.sync. It answers JSON text (a record as a
//       // json::Ordered in declaration order, "null" for no result) or
//       // throws CommandError. A DbError from with_conn or an SqliteError
//       // may simply escape: it is logged and answered by the storage
//       // mapper (log_storage_failure, log_sqlite_storage_failure). Any other
//       // exception is the internal failure of the command's area (the
//       // table says which).
//       return [=] {
//         return db->with_conn([&](sqlite3* conn) {
//           return json::write(list_notes(conn, workspace, notebook));
//         });
//       };
//     });
//   }
//   }  // namespace norvo
//
// then declare `void register_notes_commands(CommandRegistry&, const CommandEnv&);`
// below and add one line calling it in app/commands.cpp. Whether a command is
// synchronous is fixed by the table (command_table.cpp): registering it
// with the other kind, twice, or under a name outside the table throws at
// start-up. Names not registered yet answer "Comando indisponível nesta
// versão: <name>".
//
// Which pool runs the body of an asynchronous command is fixed by its row in
// the table, not at registration:
//   - The database pool (every row by default) holds only a couple of
//     threads: its jobs queue on the one connection's lock anyway. A body
//     here works on the store and local files and never waits on anything
//     else.
//   - The outside pool takes the rows marked `kOutside`. A command belongs
//     there when its body may wait on something this process does not
//     control: a server or web address (any HTTP request), the credential
//     vault (it may ask the user to unlock it), or the user in a dialog
//     (open, save, choose a folder). Such a body takes the database lock
//     per local step, one with_conn each, and never holds it across the
//     wait; many of them may be stalled at once without delaying the
//     database commands.
//   - A short read that runs on the store's reader connection
//     (DbState::with_reader) and never takes the main lock goes there too,
//     so it is not queued behind database jobs waiting for that lock.
// Building a command whose body waits outside: check that its row carries
// kOutside, and add it if not.
#pragma once

#include "core/clock.h"
#include "core/ids.h"
#include "dispatch/dispatcher.h"

namespace norvo {

// What command bodies may need besides their arguments and managed states.
struct CommandEnv {
  Clock* clock = &system_clock();
  Random* random = &system_random();
};

// The identifiers are checked in order before the job, so a malformed one is
// answered without taking the database lock.
template <class State, class Job>
decltype(auto) job_after_ids(State& state, std::initializer_list<std::string_view> ids, Job&& job) {
  for (std::string_view id : ids) parse_uuid_v4(id);
  return state.with_conn(std::forward<Job>(job));
}

// A list of records, each written in its own key order.
template <class T>
json::Ordered list_json(const std::vector<T>& items) {
  json::Ordered list = json::Ordered::array();
  for (const T& item : items) list.push_back(item.to_json());
  return list;
}

// Registers every area's commands (the list is in app/commands.cpp, above
// every area).
void register_all_commands(CommandRegistry& registry, const CommandEnv& env);

// One entry point per area, each defined in src/<area>/commands.cpp.
void register_app_commands(CommandRegistry& registry, const CommandEnv& env);
void register_store_commands(CommandRegistry& registry, const CommandEnv& env);
void register_notebooks_commands(CommandRegistry& registry, const CommandEnv& env);
void register_notes_commands(CommandRegistry& registry, const CommandEnv& env);
void register_play_commands(CommandRegistry& registry, const CommandEnv& env);
void register_calendar_commands(CommandRegistry& registry, const CommandEnv& env);
void register_imports_commands(CommandRegistry& registry, const CommandEnv& env);
void register_account_commands(CommandRegistry& registry, const CommandEnv& env);
void register_sync_commands(CommandRegistry& registry, const CommandEnv& env);
void register_sharing_commands(CommandRegistry& registry, const CommandEnv& env);
void register_maintenance_commands(CommandRegistry& registry, const CommandEnv& env);
void register_agents_commands(CommandRegistry& registry, const CommandEnv& env);

}  // namespace norvo
