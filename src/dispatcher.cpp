/*
 * Turns a named call into one Answer and supplies the registry and task queue around it.
 * dispatch() looks a name up first in the fixed table and then in the registry slot of that row,
 * so an unknown name and an unregistered command get different refusals. Both kinds of command
 * then go through run_command(): in place for a synchronous one, inside a pool job for an
 * asynchronous one, whose answer returns through post_. Argument reading and preparation report
 * failure by throwing; run_command() and internal_failure_answer() map what was thrown to
 * rejection JSON. Commands must be registered before the Dispatcher is built, since it takes the
 * registry over and offers no way to add to it.
 */
#include "dispatcher.h"

#include <stdexcept>

#include "core/errors.h"
#include "core/log.h"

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

// ---- argument readers

namespace detail {
namespace {

// How the reader names the value it was given, in its error texts.
std::string describe(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
      return "null";
    case json::Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::Value::value_t::number_float:
      return "floating point `" + json::write(v) + "`";
    case json::Value::value_t::string:
      return "string " + json::write(v);
    case json::Value::value_t::array:
      return "sequence";
    case json::Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For a value of the wrong JSON kind: the number 5 read as text gives "invalid type: integer `5`,
// expected a string". When a reader runs under Call::arg(), this text becomes the tail of the
// refusal that names the command and the key.
[[noreturn]] void invalid_type(const json::Value& v, std::string_view expected) {
  throw std::invalid_argument("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// For a value of the right kind but outside its limits, so the page can tell 300 in a field that
// ends at 255 from a text put there.
[[noreturn]] void invalid_value(const json::Value& v, std::string_view expected) {
  throw std::invalid_argument("invalid value: " + describe(v) + ", expected " + std::string(expected));
}

}  // namespace

std::string read_string(const json::Value& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

bool read_bool(const json::Value& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

// `min` must be zero or less and `max` zero or more: the unsigned branch compares with `max`
// alone, after a cast that would turn a negative limit into a huge one.
std::int64_t read_integer(const json::Value& v, std::int64_t min, std::int64_t max,
                          std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) invalid_value(v, expected);
    return static_cast<std::int64_t>(u);
  }
  // Floating point numbers stop here, even whole ones: 3.0 is an invalid type, not the integer 3.
  if (!v.is_number_integer()) invalid_type(v, expected);
  auto i = v.get<std::int64_t>();
  if (i < min || i > max) invalid_value(v, expected);
  return i;
}

std::uint64_t read_unsigned(const json::Value& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > max) invalid_value(v, expected);
    return u;
  }
  if (!v.is_number_integer()) invalid_type(v, expected);
  auto i = v.get<std::int64_t>();
  // A negative number is still an integer, so -1 is reported as an invalid value and not as an
  // invalid type.
  if (i < 0) invalid_value(v, expected);
  return static_cast<std::uint64_t>(i);
}

// Integers are accepted too: 3 reads as 3.0, since JSON writers often drop the fraction.
double read_float(const json::Value& v) {
  if (!v.is_number()) invalid_type(v, "f64");
  return v.get<double>();
}

// Hands back the same object it was given, not a copy, so the result lives only as long as the
// caller's value.
const json::Value& read_sequence(const json::Value& v) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  return v;
}

}  // namespace detail

// Null means the key is absent, or that the arguments are no object at all, as when the call came
// without text. A key present with a JSON null gives a real pointer, and the callers decide what
// that means: optional_arg() treats it as absent, arg() passes it to the reader.
const json::Value* Call::lookup(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string Call::current_exception_text() {
  try {
    // Rethrows the exception being handled to sort it by type. Call this only from inside a catch
    // block: with no exception active, a bare throw ends the process.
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
  // The position of a row in the table is also its slot number, so `info` has to point into the
  // table itself.
  auto& slot = slots_[static_cast<std::size_t>(info - command_table().data())];
  if (slot) throw std::logic_error("command registered twice: " + std::string(name));
  // Entries are shared and constant, so a queued job can hold its own reference and read the entry
  // from a worker without a lock.
  slot = std::make_shared<const Entry>(Entry{info, std::move(prepare), std::move(on_failure)});
}

// `info` must be the table's own row, not a copy of it: the slot comes from its address.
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

const char kStorageInternal[] = "Falha interna ao acessar o armazenamento local.";

// The cause goes to the log only; the page gets the fixed sentence.
Answer storage_join_failure(const std::string& cause) {
  write_log(LogLevel::Erro,
            "[DB INTERNAL STORAGE ERROR] Falha na execução de tarefa bloqueante SQLite: " + cause);
  return error_answer(storage_error(kStorageInternal));
}

Answer area_failure(std::string_view tag, const std::string& cause, const char* message) {
  write_log(LogLevel::Erro, std::string(tag) + " Falha interna: " + cause);
  return error_answer(storage_error(message));
}

}  // namespace

Answer internal_failure_answer(const CommandRegistry::Entry& entry, const std::string& cause) {
  if (entry.on_failure) {
    try {
      // The hook is expected to throw its answer. If it returns normally, or throws some other
      // type, control falls through to the wording of the area below, so the call still gets an
      // answer.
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

Answer run_command(const CommandRegistry::Entry& entry, std::string_view args_text,
                   const ManagedStates& states, std::string_view window) {
  const std::string_view name = entry.info->name;
  try {
    json::Value args;  // no text: no arguments at all
    if (!args_text.empty()) {
      // Has its own handler so that malformed JSON is refused as the page's mistake. In the outer
      // handlers it would be logged and answered as an internal failure.
      try {
        args = json::parse(args_text);
      } catch (const std::exception& e) {
        return text_answer(unreadable_arguments_text(name, e.what()));
      }
    }
    Body body;
    {
      // The Call ends with this block, before the body runs. A body must therefore capture decoded
      // values and state pointers, never the Call itself.
      Call call(name, args, states, window);
      body = entry.prepare(call);
    }
    return {true, body()};
  } catch (const TextRejection& r) {
    // This handler has to stay ahead of the one for std::exception, which is the base of
    // TextRejection and would turn every refusal into an internal failure.
    return text_answer(r.text());
  } catch (const CommandError& e) {
    return error_answer(e);
  } catch (const std::exception& e) {
    return internal_failure_answer(entry, "comando " + std::string(name) + ": " + e.what());
  } catch (...) {
    return internal_failure_answer(entry, "comando " + std::string(name) + ": exceção desconhecida");
  }
}

// ---- dispatcher

Dispatcher::Dispatcher(CommandRegistry commands, std::shared_ptr<ManagedStates> states,
                       WorkerPool& pool, PostFn post)
    : commands_(std::move(commands)), states_(std::move(states)), pool_(pool), post_(std::move(post)) {}

bool Dispatcher::dispatch(std::string_view name, std::string args, ReplyFn reply,
                          std::string_view window) {
  const CommandInfo* info = find_command(name);
  if (info == nullptr) {
    reply(text_answer(unknown_command_text(name)));
    return false;
  }
  auto entry = commands_.find(*info);
  if (!entry) {
    // The name is in the table, so the result is true although the call is refused.
    reply(text_answer(unavailable_command_text(name)));
    return true;
  }
  if (info->kind == CommandKind::Sync) {
    reply(run_command(*entry, args, *states_, window));
    return true;
  }
  // The job may run after this function has returned, so it owns its arguments and window label
  // and shares the entry and states. `reply` is copied, not moved, because the branch for a
  // refused job below still needs it.
  auto job = [entry, args = std::move(args), states = states_, window = std::string(window),
              reply, post = post_]() mutable {
    Answer answer = run_command(*entry, args, *states, window);
    // The worker only builds the answer; `reply` is called inside the posted task, so page code
    // stays on the interface thread.
    post([reply = std::move(reply), answer = std::move(answer)]() mutable {
      reply(std::move(answer));
    });
  };
  // A false result means the job was not taken and will post nothing, so the refusal is sent from
  // here, on the calling thread.
  if (!pool_.submit(std::move(job))) {
    reply(internal_failure_answer(*entry, "comando " + std::string(name) + ": fila de tarefas encerrada"));
  }
  return true;
}

// ---- interface queue

InterfaceQueue::InterfaceQueue() : shared_(std::make_shared<Shared>()) {}

PostFn InterfaceQueue::poster() const {
  // The function shares ownership of the queue's data, so a worker may still post after the
  // InterfaceQueue is gone.
  return [shared = shared_](std::function<void()> task) {
    {
      std::lock_guard lock(shared->mu);
      shared->tasks.push_back(std::move(task));
    }
    // Notified after the lock is released, so the woken thread does not wait at once for the same
    // mutex.
    shared->cv.notify_one();
  };
}

std::size_t InterfaceQueue::run_pending() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(shared_->mu);
    // Takes the whole batch and runs it unlocked, so a task may post without deadlock. If two
    // tasks are queued and the first posts a third, this call runs two and the third waits for the
    // next call.
    now.swap(shared_->tasks);
  }
  for (auto& t : now) t();
  return now.size();
}

bool InterfaceQueue::run_one(std::chrono::milliseconds wait) {
  std::function<void()> task;
  {
    std::unique_lock lock(shared_->mu);
    // The condition is tested again on each wake-up, so a spurious one, or a task already taken by
    // run_pending(), does not reach front() on an empty queue.
    if (!shared_->cv.wait_for(lock, wait, [&] { return !shared_->tasks.empty(); })) return false;
    task = std::move(shared_->tasks.front());
    shared_->tasks.pop_front();
  }
  // Runs after the lock is released, so the task itself can post.
  task();
  return true;
}

}  // namespace norvo
