/*
 * Takes a command name and its argument text from lookup to reply. Registration fills one slot per
 * row of the command table, and dispatch finds the row, then its entry, and either runs the
 * command at once or submits a job to the pool the row names. Both routes meet in run_command,
 * which reads the arguments, lets the entry's prepare step decode them, runs the resulting body
 * and turns whatever is thrown into an answer. A job hands its answer to the post function, and
 * InterfaceQueue supplies one whose tasks wait until run_pending or run_one is called.
 */
#include "dispatch/dispatcher.h"

#include <stdexcept>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/memory.h"

namespace norvo {

std::string unknown_command_text(std::string_view name) {
  return "Comando não encontrado: " + std::string(name);
}

std::string unavailable_command_text(std::string_view name) {
  return "Comando indisponível nesta versão: " + std::string(name);
}

std::string unreadable_arguments_text(std::string_view name, std::string_view reader_message) {
  return "Argumentos ilegíveis no comando " + std::string(name) + ": " + std::string(reader_message);
}

std::string missing_argument_text(std::string_view name, std::string_view key) {
  return "Falta o argumento `" + std::string(key) + "` no comando " + std::string(name) + ".";
}

std::string invalid_argument_text(std::string_view name, std::string_view key,
                                  std::string_view reader_message) {
  return "Argumento `" + std::string(key) + "` inválido no comando " + std::string(name) + ": " +
         std::string(reader_message);
}

std::string missing_state_text(std::string_view name, std::string_view param) {
  return "Estado `" + std::string(param) + "` não gerenciado para o comando " + std::string(name) +
         ".";
}

// With flat arguments the full value is built on the first request and kept in whole_, so later
// calls return the same object.
const json::Value& Call::args() const {
  if (args_) return *args_;
  if (!whole_) whole_ = flat_->root().value();
  return *whole_;
}

// Null means the key is absent. Arguments that are not an object have no keys, so every key reads
// as absent there.
const json::Value* Call::lookup(std::string_view key) const {
  if (flat_) {
    const std::optional<json::Node> n = flat_->member(key);
    if (!n) return nullptr;
    // The decoded value is stored in read_ because the caller gets a pointer to it; a local would
    // be gone on return. Asking twice for one key decodes and stores it twice.
    return &read_.emplace_back(n->value());
  }
  if (!args_->is_object()) return nullptr;
  auto it = args_->find(key);
  return it == args_->end() ? nullptr : &*it;
}

std::optional<json::Node> Call::node(std::string_view key) const {
  if (flat_) return flat_->member(key);
  const json::Value* v = lookup(key);
  if (!v) return std::nullopt;
  return json::Node(*v);
}

// Call it only from inside a catch block: the bare throw rethrows the exception being handled, and
// with none active the program terminates.
std::string Call::current_exception_text() {
  try {
    throw;
  } catch (const CommandError& e) {
    return display_form(e);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "valor ilegível";
  }
}

// ---- registry

CommandRegistry::CommandRegistry() : slots_(command_table().size()) {}

// No failure function is passed on, so an internal failure here is always answered by the area in
// the table.
void CommandRegistry::sync(std::string_view name, Prepare prepare) {
  add(name, CommandKind::Sync, std::move(prepare), {});
}

void CommandRegistry::async(std::string_view name, Prepare prepare, FailureFn on_failure) {
  add(name, CommandKind::Async, std::move(prepare), std::move(on_failure));
}

void CommandRegistry::add(std::string_view name, CommandKind kind, Prepare prepare,
                          FailureFn on_failure) {
  const CommandInfo* info = find_command(name);
  if (info == nullptr) throw std::logic_error("command not in the table: " + std::string(name));
  if (info->kind != kind) {
    throw std::logic_error("command registered with the wrong kind: " + std::string(name));
  }
  // A row's distance from the start of the table is its slot number: the row at index 3 owns
  // slots_[3]. This relies on find_command returning a pointer into the table itself.
  auto& slot = slots_[static_cast<std::size_t>(info - command_table().data())];
  if (slot) throw std::logic_error("command registered twice: " + std::string(name));
  slot = std::make_shared<const Entry>(Entry{info, std::move(prepare), std::move(on_failure)});
}

// Pass the table's own row, not a copy, since its address gives the slot. The result is null when
// nothing was registered for that row.
std::shared_ptr<const CommandRegistry::Entry> CommandRegistry::find(const CommandInfo& info) const {
  return slots_[static_cast<std::size_t>(&info - command_table().data())];
}

std::shared_ptr<const CommandRegistry::Entry> CommandRegistry::find(std::string_view name) const {
  const CommandInfo* info = find_command(name);
  return info ? find(*info) : nullptr;
}

// ---- answers

namespace {

Answer text_answer(const std::string& text) { return {false, serialize_plain_rejection(text)}; }

Answer error_answer(const CommandError& e) { return {false, serialize_command_error(e)}; }

Answer storage_join_failure(const std::string& cause) {
  return error_answer(log_storage_failure(DbError(DbError::TaskJoinError{cause})));
}

// The cause goes to the log only; the page receives the fixed message.
Answer area_failure(std::string_view tag, const std::string& cause, const char* message) {
  write_log(LogLevel::Erro, std::string(tag) + " Falha interna: " + cause);
  return error_answer(storage_error(message));
}

}  // namespace

// A registration's on_failure answers by throwing a TextRejection or CommandError. If it returns
// normally or throws anything else, the choice falls to the area.
Answer internal_failure_answer(const CommandRegistry::Entry& entry, const std::string& cause) {
  if (entry.on_failure) {
    try {
      entry.on_failure(cause);
    } catch (const TextRejection& r) {
      return text_answer(r.text());
    } catch (const CommandError& e) {
      return error_answer(e);
    } catch (...) {
    }
  }
  switch (entry.info->area) {
    case FailureArea::Account:
      return area_failure("[Norvo Conta]", cause, "Falha interna na conta.");
    case FailureArea::Sync:
      return area_failure("[Norvo Sincronização]", cause, "Falha interna na sincronização.");
    case FailureArea::Google:
      return area_failure("[Norvo Google]", cause, "Falha interna ao conectar com o Google.");
    case FailureArea::Storage:
    case FailureArea::Own:
      break;
  }
  return storage_join_failure(cause);
}

// Every exception from decoding or from the body becomes an answer here. Handlers are tried in
// order, so the specific types must stay ahead of std::exception.
Answer run_command(const CommandRegistry::Entry& entry, std::string_view args_text,
                   const ManagedStates& states, std::string_view window) {
  const std::string_view name = entry.info->name;
  try {
    json::Value args;  // no text: no arguments at all
    // Plain arguments are read from their text as they are asked for; any
    // other text goes through the strict reader, which refuses it or reads it.
    std::optional<json::FlatValue> flat;
    if (!args_text.empty()) {
      flat = json::FlatValue::read(args_text);
      if (!flat) {
        try {
          // Caught here so that bad text is answered as unreadable arguments instead of reaching
          // the outer handlers as an internal failure.
          args = json::parse(args_text);
        } catch (const std::exception& e) {
          return text_answer(unreadable_arguments_text(name, e.what()));
        }
      }
    }
    // The call is built over args or flat, both declared earlier in this block, so they are still
    // alive while the body runs.
    const Call call = flat ? Call(name, *flat, states, window) : Call(name, args, states, window);
    Body body = entry.prepare(call);
    return {true, body()};
  } catch (const TextRejection& r) {
    return text_answer(r.text());
  } catch (const CommandError& e) {
    return error_answer(e);
  } catch (const DbError& e) {
    return error_answer(log_storage_failure(e));
  } catch (const SqliteError& e) {
    return error_answer(log_sqlite_storage_failure(e));
  } catch (const std::exception& e) {
    return internal_failure_answer(entry, "comando " + std::string(name) + ": " + e.what());
  } catch (...) {
    return internal_failure_answer(entry, "comando " + std::string(name) + ": exceção desconhecida");
  }
}

// ---- dispatcher

Dispatcher::Dispatcher(CommandRegistry commands, std::shared_ptr<ManagedStates> states,
                       WorkerPool& database, WorkerPool& outside, PostFn post)
    : commands_(std::move(commands)),
      states_(std::move(states)),
      database_pool_(database),
      outside_pool_(outside),
      post_(std::move(post)) {}

// One pool serves both roles, so the pool column of the table makes no difference here.
Dispatcher::Dispatcher(CommandRegistry commands, std::shared_ptr<ManagedStates> states,
                       WorkerPool& pool, PostFn post)
    : Dispatcher(std::move(commands), std::move(states), pool, pool, std::move(post)) {}

// False means only that the name is not in the table. An unregistered command or a closed queue
// still returns true, with the refusal sent through reply.
bool Dispatcher::dispatch(std::string_view name, std::string args, ReplyFn reply,
                          std::string_view window) {
  const CommandInfo* info = find_command(name);
  if (info == nullptr) {
    reply(text_answer(unknown_command_text(name)));
    return false;
  }
  auto entry = commands_.find(*info);
  if (!entry) {
    reply(text_answer(unavailable_command_text(name)));
    return true;
  }
  if (info->kind == CommandKind::Sync) {
    reply(run_command(*entry, args, *states_, window));
    return true;
  }
  // The job may outlive this call, so it owns its data: the window view becomes a string and the
  // states are shared. The reply is copied, not moved, because it is needed below if the pool
  // refuses the job.
  auto job = [entry, args = std::move(args), states = states_, window = std::string(window),
              reply, post = post_]() mutable {
    Answer answer = run_command(*entry, args, *states, window);
    // Measured before the answer is moved into the posted task. Either side reaching the limit is
    // enough, so a huge argument with a short answer also counts.
    const bool large = answer.json.size() >= kLargeAnswerBytes || args.size() >= kLargeAnswerBytes;
    post([reply = std::move(reply), answer = std::move(answer), large]() mutable {
      reply(std::move(answer));
      // The reply has handed the answer to the page and freed it and the
      // copies made on the way, in this thread's arena: give those back
      // too, not only what the job freed.
      if (large) release_freed_memory();
    });
    // What the job built on the way is freed by now.
    if (large) release_freed_memory();
  };
  WorkerPool& pool = info->pool == CommandPool::Outside ? outside_pool_ : database_pool_;
  if (!pool.submit(std::move(job))) {
    reply(internal_failure_answer(*entry, "comando " + std::string(name) + ": fila de tarefas encerrada"));
  }
  return true;
}

// ---- interface queue

InterfaceQueue::InterfaceQueue() : shared_(std::make_shared<Shared>()) {}

// The returned function shares ownership of the queue's state instead of pointing at the
// InterfaceQueue, so it stays usable after that object is destroyed.
PostFn InterfaceQueue::poster() const {
  return [shared = shared_](std::function<void()> task) {
    {
      std::lock_guard lock(shared->mu);
      shared->tasks.push_back(std::move(task));
    }
    shared->cv.notify_one();
  };
}

std::size_t InterfaceQueue::run_pending() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(shared_->mu);
    // The whole batch is taken under the lock and run without it, so tasks may post more. With two
    // queued and the first posting a third, this call runs two, returns 2 and leaves the third for
    // the next call.
    now.swap(shared_->tasks);
  }
  for (auto& t : now) t();
  return now.size();
}

bool InterfaceQueue::run_one(std::chrono::milliseconds wait) {
  std::function<void()> task;
  {
    std::unique_lock lock(shared_->mu);
    // The condition is checked before waiting and after each wake-up, so a task already queued is
    // taken at once and a spurious wake-up is ignored. False means the wait ran out with nothing
    // queued.
    if (!shared_->cv.wait_for(lock, wait, [&] { return !shared_->tasks.empty(); })) return false;
    task = std::move(shared_->tasks.front());
    shared_->tasks.pop_front();
  }
  // Run after the lock is released, so the task can post to this same queue without blocking on
  // it.
  task();
  return true;
}

}  // namespace norvo
