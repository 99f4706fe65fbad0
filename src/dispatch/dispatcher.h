// The one entry point for the page's named commands. The dispatcher runs on
// the interface thread: it matches the name against the fixed table, runs a
// synchronous command at once and hands every other command to a worker
// pool (the table says which), whose reply comes back through the injected
// "post to the interface thread" function. Every call is answered exactly
// once.
//
// Areas register their commands through CommandRegistry (see commands.h for
// how to write one).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/pool.h"
#include "dispatch/command_table.h"

namespace norvo {

// What goes back to the page for one call: on success the result as JSON
// text ("null" for a command without a result); on failure the rejection
// value as JSON text (a CommandErrorDto object, or a JSON string for the
// plain-text refusals).
struct Answer {
  bool ok = false;
  std::string json;
};

using ReplyFn = std::function<void(Answer)>;
// Runs a task on the interface thread, later. InterfaceQueue in tools and
// tests; in the program an idle source on the main loop
// (platform::post_to_main_loop: never g_main_context_invoke, which may run
// the task on the worker thread itself).
using PostFn = std::function<void(std::function<void()>)>;

// A rejection with a bare text: the refusals before a command runs and the
// three commands that answer a plain text (check_local_storage,
// autostart_set, log_frontend_event). Sent as a JSON string.
class TextRejection : public std::exception {
 public:
  explicit TextRejection(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The refusal texts of the frame itself.
std::string unknown_command_text(std::string_view name);
std::string unavailable_command_text(std::string_view name);
std::string unreadable_arguments_text(std::string_view name, std::string_view reader_message);
std::string missing_argument_text(std::string_view name, std::string_view key);
std::string invalid_argument_text(std::string_view name, std::string_view key,
                                  std::string_view reader_message);
std::string missing_state_text(std::string_view name, std::string_view param);

// The managed states, looked up by type. Filled at setup, in order; read
// from any thread. Registering a type twice keeps the first value.
//
// A state that fills an interface declared in an area below its own names
// it as `using found_as = Interface;`: it is then found under that type
// too, so the lower area reaches it without including the upper one.
class ManagedStates {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mu_);
    for (const auto& e : entries_) {
      if (e.first == typeid(T)) return false;
    }
    if constexpr (requires { typename T::found_as; }) {
      using Interface = typename T::found_as;
      bool known = false;
      for (const auto& e : entries_) known = known || e.first == typeid(Interface);
      if (!known) entries_.emplace_back(typeid(Interface), std::static_pointer_cast<void>(std::static_pointer_cast<Interface>(value)));
    }
    entries_.emplace_back(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    return true;
  }

  template <class T>
  std::shared_ptr<T> find() const {
    std::shared_lock lock(mu_);
    for (const auto& e : entries_) {
      if (e.first == typeid(T)) return std::static_pointer_cast<T>(e.second);
    }
    return nullptr;
  }

  // For code that reaches a state outside a command's parameters (window
  // and tray handlers, setup): a missing registration is a programming
  // error and ends the process.
  template <class T>
  std::shared_ptr<T> require() const {
    auto s = find<T>();
    // Not NORVO_PANIC: clang 14 (the fuzz build) has no std::source_location.
    if (!s) norvo_panic(__FILE__, __LINE__, std::string("estado não registrado: ") + typeid(T).name());
    return s;
  }

  std::size_t size() const {
    std::shared_lock lock(mu_);
    return entries_.size();
  }

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

// Reads one argument value with the record toolkit's texts: scalars
// through json::Node, lists item by item, records through their
// `static T from_json(const json::Value&)`.
template <class T>
struct ArgReader {
  static T read(const json::Value& v) {
    if constexpr (requires { T::from_json(v); }) {
      return T::from_json(v);
    } else {
      return json::Node(v).get<T>();
    }
  }
};
template <class T>
struct ArgReader<std::vector<T>> {
  static std::vector<T> read(const json::Value& v) {
    return json::Node(v).list<T>([](json::Node item) { return ArgReader<T>::read(item.value()); });
  }
};
}  // namespace detail

// One call as a command's preparation sees it: its arguments (keys in lower
// camel case) and the managed states. Every failure here throws the
// TextRejection the page gets, before any of the command's work runs.
class Call {
 public:
  Call(std::string_view command, const json::Value& args, const ManagedStates& states,
       std::string_view window)
      : command_(command), args_(&args), states_(states), window_(window) {}
  // Arguments kept as their text (json::FlatValue): each is read when asked
  // for, and read() readers of record() read straight from the text.
  Call(std::string_view command, const json::FlatValue& args, const ManagedStates& states,
       std::string_view window)
      : command_(command), flat_(&args), states_(states), window_(window) {}

  std::string_view command() const { return command_; }
  // The label of the window whose page made the call.
  std::string_view window() const { return window_; }
  const json::Value& args() const;

  // A required argument, or std::optional<U> for an optional one (absent
  // and null are both absent). Text, bool, integers, double, json::Value,
  // records with `static T from_json(const json::Value&)` (written with
  // json::Fields), and vectors of those.
  template <class T>
  T arg(std::string_view key) const {
    if constexpr (detail::IsOptional<T>::value) {
      using U = typename detail::IsOptional<T>::Inner;
      return optional_arg(key, [](const json::Value& v) { return detail::ArgReader<U>::read(v); });
    } else {
      return arg(key, [](const json::Value& v) { return detail::ArgReader<T>::read(v); });
    }
  }

  // A required argument read by `read` (json::Value -> T); whatever `read`
  // throws becomes the refusal text (a CommandError in its display form).
  template <class Read>
  auto arg(std::string_view key, Read&& read) const -> std::invoke_result_t<Read, const json::Value&> {
    const json::Value* v = lookup(key);
    if (v == nullptr) throw TextRejection(missing_argument_text(command_, key));
    try {
      return read(*v);
    } catch (...) {
      throw TextRejection(invalid_argument_text(command_, key, current_exception_text()));
    }
  }

  template <class Read>
  auto optional_arg(std::string_view key, Read&& read) const
      -> std::optional<std::invoke_result_t<Read, const json::Value&>> {
    const json::Value* v = lookup(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    try {
      return read(*v);
    } catch (...) {
      throw TextRejection(invalid_argument_text(command_, key, current_exception_text()));
    }
  }

  // A required argument read by a record reader (json::Node -> T), straight
  // from the call's text when it has one; refusals as for arg(key, read).
  // For the large arguments (a note's blocks): no tree is built for them.
  template <class Read>
  auto record(std::string_view key, Read&& read) const -> std::invoke_result_t<Read, json::Node> {
    const std::optional<json::Node> n = node(key);
    if (!n) throw TextRejection(missing_argument_text(command_, key));
    try {
      return read(*n);
    } catch (...) {
      throw TextRejection(invalid_argument_text(command_, key, current_exception_text()));
    }
  }

  // The managed state of type T; `param` names it in the refusal text.
  template <class T>
  std::shared_ptr<T> state(std::string_view param) const {
    auto s = states_.find<T>();
    if (!s) throw TextRejection(missing_state_text(command_, param));
    return s;
  }

 private:
  const json::Value* lookup(std::string_view key) const;
  std::optional<json::Node> node(std::string_view key) const;
  // The text of the exception being handled: a CommandError in its display
  // form, any other exception by what().
  static std::string current_exception_text();

  std::string_view command_;
  const json::Value* args_ = nullptr;
  const json::FlatValue* flat_ = nullptr;
  // Arguments of the text read into values, kept for the call's lifetime.
  mutable std::deque<json::Value> read_;
  mutable std::optional<json::Value> whole_;
  const ManagedStates& states_;
  std::string_view window_;
};

// A command's work once its arguments are decoded: answers its result as
// JSON text, or throws CommandError (answered as a CommandErrorDto) or
// TextRejection. A DbError that escapes (the connection slot found empty,
// say) is logged and answered by log_storage_failure, an SQLite error by
// log_sqlite_storage_failure (a body whose failure belongs to another
// mapper, the outbox's, catches it itself). Any other exception is the
// internal failure of the command's area.
using Body = std::function<std::string()>;
// Decodes the arguments and takes the states (through Call), then returns
// the body. Runs where the body runs: on the interface thread for a
// synchronous command, on a worker for an asynchronous one.
using Prepare = std::function<Body(const Call&)>;
// Answers a job that ended without an answer, in place of its area's words:
// called with the cause's text, it logs what it must and throws the
// CommandError or TextRejection to answer.
using FailureFn = std::function<void(const std::string& cause)>;

class CommandRegistry {
 public:
  struct Entry {
    const CommandInfo* info;
    Prepare prepare;
    FailureFn on_failure;
  };

  // Both throw std::logic_error for a name outside the table, a name already
  // registered, or a kind that differs from the table's.
  void sync(std::string_view name, Prepare prepare);
  void async(std::string_view name, Prepare prepare, FailureFn on_failure = {});

  CommandRegistry();
  // The registered entry of a table row, or null while its area has not
  // registered it.
  std::shared_ptr<const Entry> find(const CommandInfo& info) const;
  std::shared_ptr<const Entry> find(std::string_view name) const;

 private:
  void add(std::string_view name, CommandKind kind, Prepare prepare, FailureFn on_failure);
  std::vector<std::shared_ptr<const Entry>> slots_;  // one per table row
};

class Dispatcher {
 public:
  // Jobs of the table's Outside rows run on `outside`, every other job on
  // `database`, so commands that wait on a server or a dialog never hold up
  // the ones that only need the connection.
  Dispatcher(CommandRegistry commands, std::shared_ptr<ManagedStates> states, WorkerPool& database,
             WorkerPool& outside, PostFn post);
  // One pool for every job (tests and tools that wait on nothing outside).
  Dispatcher(CommandRegistry commands, std::shared_ptr<ManagedStates> states, WorkerPool& pool,
             PostFn post);

  // Interface thread only. Never waits for an asynchronous command. The
  // reply is called exactly once: before this returns for a refusal or a
  // synchronous command, later through `post` for an asynchronous one.
  // Answers false only for an unknown name (already rejected through reply).
  bool dispatch(std::string_view name, std::string args, ReplyFn reply,
                std::string_view window = "main");

  ManagedStates& states() { return *states_; }

 private:
  CommandRegistry commands_;
  std::shared_ptr<ManagedStates> states_;
  WorkerPool& database_pool_;
  WorkerPool& outside_pool_;
  PostFn post_;
};

// Runs a call to completion where it is: parses the arguments, prepares and
// runs the body, and turns every outcome into the Answer. Never throws.
Answer run_command(const CommandRegistry::Entry& entry, std::string_view args,
                   const ManagedStates& states, std::string_view window);

// The answer of a job that ended without an answer, in its area's words
// (logging the cause).
Answer internal_failure_answer(const CommandRegistry::Entry& entry, const std::string& cause);

// A queue of tasks for the interface thread where there is no GTK main loop
// (norvo-invoke, tests, the fuzzer): post() from any thread, run on one.
class InterfaceQueue {
 public:
  InterfaceQueue();
  PostFn poster() const;
  // Runs the tasks queued now; answers how many ran.
  std::size_t run_pending();
  // Waits up to `wait` for a task and runs it; false when none came.
  bool run_one(std::chrono::milliseconds wait);

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace norvo
