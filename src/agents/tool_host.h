// What an agent tool sees of the application: the database, one step at a
// time; the sync engine, when there is one; the page's events. And the
// context a tool call runs in: the calling key and the changes it makes.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/agent_server.h"
#include "agents/keys.h"
#include "core/clock.h"
#include "core/db_error.h"
#include "core/errors.h"
#include "store/mod.h"

namespace norvo {
struct SyncEngine;
}

namespace norvo::agents {

// A tool's refusal or failure: the text the agent reads.
class ToolError : public std::exception {
 public:
  explicit ToolError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Asked now and then by long work on an agent's input: true once nobody
// waits for the call any more (its client went away, the server is
// stopping).
using AbandonCheck = std::function<bool()>;

// Thrown by work that found its call abandoned; the call ends as failed.
class CallAbandoned : public ToolError {
 public:
  CallAbandoned() : ToolError("O pedido foi abandonado antes de terminar.") {}
};

struct ToolChange {
  std::string space_id;
  std::optional<std::string> note_id;
  std::string kind;
};

class ToolHost {
 public:
  ToolHost(std::shared_ptr<db::DbState> db, std::weak_ptr<ManagedStates> states, AgentEventSink emit,
           Clock& clock, Random& random)
      : db_(std::move(db)), states_(std::move(states)), emit_(std::move(emit)), clock_(&clock), random_(&random) {}

  // Runs job(conn) under the database lock and answers its result. Every
  // failure reaches the tool as a ToolError with the message alone (a
  // storage failure is logged on the way).
  template <class Job>
  decltype(auto) run_on_connection(Job&& job) const {
    try {
      if (!db_) throw DbError(DbError::ConnectionClosed{});
      return db_->with_conn(std::forward<Job>(job));
    } catch (const ToolError&) {
      throw;
    } catch (const CommandError& e) {
      throw ToolError(e.message);
    } catch (const DbError& e) {
      throw ToolError(log_storage_failure(e).message);
    } catch (const SqliteError& e) {
      throw ToolError(log_sqlite_storage_failure(e).message);
    } catch (const std::exception& e) {
      throw ToolError(log_app_storage_failure(e.what()).message);
    }
  }

  const std::shared_ptr<db::DbState>& db() const { return db_; }
  // The sync engine when it is registered.
  std::shared_ptr<SyncEngine> sync_engine_handle() const;
  // Asks the sync loop to run at once; nothing without an engine.
  void wake_sync() const;
  // Failures to send are ignored.
  void emit(const std::string& event, const std::string& payload_json) const;
  Clock& clock() const { return *clock_; }
  Random& random() const { return *random_; }

 private:
  std::shared_ptr<db::DbState> db_;
  std::weak_ptr<ManagedStates> states_;
  AgentEventSink emit_;
  Clock* clock_;
  Random* random_;
};

struct ToolContext {
  const ToolHost& host;
  StoredKey key;
  std::vector<ToolChange> changes;
  AbandonCheck abandoned = {};  // empty: the call is always wanted
};

}  // namespace norvo::agents
