/*
 * Runs sync in the background on two threads. One makes passes: it clears unused images, pushes,
 * pulls when a remote check is due, then refreshes the account's data and handles a pending
 * disconnect. The other keeps a request open to the server and, when the returned tick changes,
 * raises the engine's flags so that the first thread checks at once. Timers passed from pass to
 * pass, or kept in the engine's state, space out the slower steps. Most steps catch their own
 * failures, so one space or service failing does not keep the rest from their turn.
 */
#include "sync/sync_loop.h"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

#include "account/account_client.h"
#include "account/organizations.h"
#include "account/pending_disconnect.h"
#include "account/profile_cache.h"
#include "core/db_error.h"
#include "core/errors.h"
#include "core/time.h"
#include "store/rows.h"
#include "core/log.h"
#include "sync/engine_state.h"
#include "sync/keys/account_keys.h"
#include "sync/account_reminders.h"
#include "sync/spaces/asset_downloads.h"
#include "sync/transport/image_cleanup.h"
#include "sync/spaces/joining_step.h"
#include "sync/transport/push_cycle.h"
#include "sync/spaces/space_list.h"
#include "sync/spaces/sync_links.h"
#include "sync/transport/sync_pull.h"

namespace norvo::sync {

namespace {

// Ten slices of 100 ms make the usual pause of one second between passes, while a wake or a stop
// is noticed within about one slice.
constexpr auto kSlice = std::chrono::milliseconds(100);
constexpr int kSlicesPerPass = 10;
constexpr std::int64_t kRemoteCheckSeconds = 30;
constexpr std::int64_t kAccountRefreshSeconds = 300;
constexpr std::int64_t kSharedCheckSeconds = 60;
constexpr std::int64_t kOrganizationsSeconds = 600;
// Caps the doubling of the wait after failed requests: 5, 10, 20, 40, then 60 seconds from there
// on.
constexpr std::int64_t kMaxBackoff = 60;
constexpr std::int64_t kPausedSeconds = 5;

// The mutex and the slot are built on first use, so a round may be set during start-up whatever
// the order in which globals are initialised.
std::mutex& share_round_mu() {
  static std::mutex mu;
  return mu;
}
CalendarShareRound& share_round_slot() {
  static CalendarShareRound round;
  return round;
}

std::int64_t seconds_since(SteadyTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t).count();
}

// Announcing is a courtesy to the page: an empty callback is skipped and one that throws cannot
// break off the pass.
void emit_quietly(const SyncEmit& emit, const std::string& event, const std::string& payload) {
  if (!emit) return;
  try {
    emit(event, payload);
  } catch (...) {
  }
}

// A command error carries its text in its own message field, which is preferred to what().
std::string failure_text(const std::exception& e) {
  if (const auto* c = dynamic_cast<const CommandError*>(&e)) return c->message;
  return e.what();
}

void set_space_error(SyncEngine& engine, const std::string& space, const std::string& message) {
  std::lock_guard lock(engine_state(engine).status_mu);
  // Creates the entry when the space has none yet and leaves the time of its last good exchange as
  // it was.
  engine_state(engine).space_status[space].last_error = message;
}

void announce(const SyncEmit& emit, const std::string& space, const std::vector<std::string>& notes,
              const std::vector<std::string>& kinds) {
  ApplyReport r;
  r.notes = notes;
  r.kinds = kinds;
  emit_sync_applied(emit, space, r);
}

// Six hours between attempts.
constexpr std::int64_t kRefusedResetSeconds = 21600;

// Private items refused for a seal an older build wrote go back to be sent;
// only these fixed texts ever reach the statement.
void reset_refused_private_items(SyncEngine& engine, db::DbState& db, const std::vector<SyncLink>& links) {
  {
    EngineState& state = engine_state(engine);
    std::lock_guard lock(state.reset_mu);
    if (state.last_refused_reset && seconds_since(*state.last_refused_reset) < kRefusedResetSeconds) return;
    // Stamped before the work, so a failed attempt also waits the full interval.
    state.last_refused_reset = std::chrono::steady_clock::now();
  }
  static const char* const kSelect =
      "SELECT DISTINCT entity_type, entity_id FROM sync_outbox WHERE workspace_id = ?1 AND status = 'DEAD_LETTER' "
      "AND entity_type IN ('NOTE', 'ASSET') AND ((last_error_code = 'INVALID_MUTATION' AND last_error_message = "
      "'Conteúdo trancado em formato desconhecido.') OR (last_error_code = 'ASSET_UPLOAD' AND last_error_message = "
      "'Imagem trancada em formato desconhecido.') OR (last_error_code = 'INVALID_FIELD' AND last_error_message = "
      "'Imagem trancada em formato desconhecido.'));";
  for (const auto& link : links) {
    // Each space has its own transaction and its own catch, so a failure in one leaves the others
    // to be reset.
    try {
      const std::size_t n = db.with_conn([&](sqlite3* c) {
        db::Transaction tx(c);
        db::Statement st(c, kSelect);
        st.bind(1, link.workspace_id);
        // The matches are read to the end before any update, so the query is not being stepped
        // while the rows it selects from change.
        std::vector<std::pair<std::string, std::string>> pairs;
        while (st.step()) pairs.emplace_back(st.text(0), st.text(1));
        const std::string now = now_text();
        for (const auto& [kind, id] : pairs) {
          // The query picks items by their error text, but the update takes every dead-letter
          // record of such an item. An item with three of them gets all three back, and counts as
          // one in the log.
          db::Statement up(c,
                           "UPDATE sync_outbox SET status = 'PENDING', attempt_count = 0, next_attempt_at = NULL, "
                           "lease_expires_at = NULL, last_error_code = NULL, last_error_message = NULL, updated_at = "
                           "?1 WHERE workspace_id = ?2 AND entity_type = ?3 AND entity_id = ?4 AND status = "
                           "'DEAD_LETTER';");
          up.bind(1, now).bind(2, link.workspace_id).bind(3, kind).bind(4, id).run();
        }
        tx.commit();
        return pairs.size();
      });
      if (n > 0) {
        write_log(LogLevel::Info, "[Norvo Sincronização] " + std::to_string(n) +
                                      " itens particulares recusados antes voltaram para envio.");
      }
    } catch (const std::exception& e) {
      std::string message = e.what();
      if (const auto* d = dynamic_cast<const DbError*>(&e)) message = log_storage_failure(*d).message;
      write_log(LogLevel::Aviso,
                "[Norvo Sincronização] Itens particulares recusados não voltaram para envio agora: " + message);
    }
  }
}

// Images the pull queued; what was stored counts as applied images.
void fetch_space_images(SyncEngine& engine, db::DbState& db, const std::string& space, ApplyReport& report) {
  try {
    const std::uint64_t stored = process_asset_downloads(engine, db, space);
    if (stored == 0) return;
    report.applied += stored;
    // The kind is added once even when the pull already brought images. With nothing stored the
    // report stays untouched, so it cannot cause an announcement by itself.
    if (std::find(report.kinds.begin(), report.kinds.end(), "ASSET") == report.kinds.end()) {
      report.kinds.push_back("ASSET");
    }
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, "[Norvo Sincronização] Imagens não baixaram agora: " + failure_text(e));
  }
}

// The kept organizations, at most every ten minutes.
void run_organizations_check(SyncEngine& engine, db::DbState* db) {
  {
    EngineState& state = engine_state(engine);
    std::lock_guard lock(state.organizations_mu);
    if (state.last_organizations_check && seconds_since(*state.last_organizations_check) < kOrganizationsSeconds) return;
    // Set before the request, so a failed one is not repeated on every shared check but waits the
    // ten minutes too.
    state.last_organizations_check = std::chrono::steady_clock::now();
  }
  try {
    // A missing database is thrown as a storage error so that it is logged by the same handler as
    // a real one.
    if (db == nullptr) throw DbError(DbError::ConnectionClosed{});
    account::fetch_account_organizations(*engine.account_client(), *db);
  } catch (const DbError& e) {
    write_log(LogLevel::Aviso, "[Norvo Organizações] Não conferidas agora: " + log_storage_failure(e).message);
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, "[Norvo Organizações] Não conferidas agora: " + failure_text(e));
  }
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

// The new round takes effect at the next shared check; one already copied out by a pass runs to
// its end.
void set_calendar_share_round(CalendarShareRound round) {
  std::lock_guard lock(share_round_mu());
  share_round_slot() = std::move(round);
}

void wait_before_pass(SyncEngine& engine, const std::atomic<bool>& stop) {
  for (int i = 0; i < kSlicesPerPass && !stop; ++i) {
    std::this_thread::sleep_for(kSlice);
    // Taking the flag clears it. A wake raised while a pass is running stays set and cuts the next
    // wait to one slice.
    if (engine_state(engine).wake_now.exchange(false)) return;
  }
}

void run_sync_pass(SyncEngine& engine, db::DbState* db, const SyncEmit& emit, PassTimers& timers) {
  // Unused images.
  if (db != nullptr &&
      (!timers.last_image_cleanup || seconds_since(*timers.last_image_cleanup) >= kImageCleanupSeconds)) {
    // Tells the cleanup that this is the first run with these timers; it must be read before the
    // stamp below fills the timer.
    const bool first = !timers.last_image_cleanup.has_value();
    try {
      const std::uint64_t n = delete_unused_images(engine, *db, first, std::chrono::steady_clock::now());
      if (n > 0) write_log(LogLevel::Info, "[Norvo Imagens] " + std::to_string(n) + " imagem(ns) sem uso apagada(s).");
    } catch (const std::exception& e) {
      write_log(LogLevel::Aviso, "[Norvo Imagens] Não deu para procurar imagens sem uso: " + failure_text(e));
    }
    // Stamped after failure as well, so a search that fails is not tried again on every pass.
    timers.last_image_cleanup = std::chrono::steady_clock::now();
  }

  // Push.
  std::uint64_t pushed = 0;
  if (db != nullptr) {
    const std::vector<SyncLink> ready = ready_sync_links(engine, *db);
    // Comes before the push, so items put back to PENDING can already be taken by this same pass.
    if (!ready.empty()) reset_refused_private_items(engine, *db, ready);
    for (const auto& link : ready) {
      try {
        pushed += run_push_cycle(engine, *db, link.workspace_id);
      } catch (const std::exception& e) {
        // The failure is kept as this space's last error, which the overview shows, and the loop
        // goes on to the next space.
        set_space_error(engine, link.workspace_id, failure_text(e));
      }
    }
  }
  std::map<std::string, PendingApplied> merged;
  {
    std::lock_guard lock(engine_state(engine).applied_mu);
    // Swapped out under the lock and announced after it, so callbacks run without the lock held;
    // entries added meanwhile wait for the next pass.
    merged.swap(engine_state(engine).pending_applied);
  }
  for (const auto& [space, entry] : merged) announce(emit, space, entry.notes, entry.kinds);
  if (pushed > 0 || !merged.empty()) emit_quietly(emit, "sync://changed", "null");

  // Remote check: every 30 s, or at once when the server or the page said so.
  bool remote = true;
  // The first pass and an elapsed interval check without asking the flag. Twelve seconds after the
  // last check, only a raised flag brings another, and reading it lowers it.
  if (timers.last_remote_check && seconds_since(*timers.last_remote_check) < kRemoteCheckSeconds) {
    remote = engine_state(engine).refresh_spaces.exchange(false);
  }
  if (remote) {
    // Set before the calls, so an unreachable server is tried again after the interval rather than
    // on every pass.
    timers.last_remote_check = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, ApplyReport>> pulled;
    if (db != nullptr) {
      try {
        for (const auto& space : sync_space_list_step(engine, *db)) announce(emit, space, {}, {"WORKSPACE"});
      } catch (const std::exception& e) {
        write_log(LogLevel::Aviso,
                  "[Norvo Sincronização] Espaços compartilhados não conferidos agora: " + failure_text(e));
      }
      try {
        run_joining_step(engine, *db, emit);
      } catch (const std::exception& e) {
        write_log(LogLevel::Aviso, "[Norvo Sincronização] Convites aceitos não conferidos agora: " + failure_text(e));
      }
      // The links are read again rather than reused from the push, so that a link added or ended
      // by the two steps above counts in this pass.
      for (const auto& ready : ready_sync_links(engine, *db)) {
        try {
          // Loaded afresh just before its pull, since earlier pulls in this loop take time and the
          // state or key may have changed. A link gone or no longer LINKED is skipped.
          const auto link = db->with_conn([&](sqlite3* c) { return load_sync_link(c, ready.workspace_id); });
          if (!link || link->state != "LINKED") continue;
          pulled.emplace_back(link->workspace_id, pull_space(engine, *db, *link));
        } catch (const std::exception& e) {
          set_space_error(engine, ready.workspace_id, failure_text(e));
          continue;
        }
        // back() is this space's own entry, because a failed pull has already moved on to the next
        // space. Images are fetched after the pull, which queues them.
        fetch_space_images(engine, *db, pulled.back().first, pulled.back().second);
      }
    }
    // Announced once the image counts are in: a pull that applied no rows but fetched two images
    // reports two.
    for (const auto& [space, report] : pulled)
      if (report.applied > 0) emit_sync_applied(emit, space, report);
    emit_quietly(emit, "sync://changed", "null");
  }

  // Account refresh.
  if (!timers.last_account_refresh || seconds_since(*timers.last_account_refresh) >= kAccountRefreshSeconds) {
    // Stamped whether or not a session is stored, so a sign-in just after this point may wait up
    // to five minutes for the refresh.
    timers.last_account_refresh = std::chrono::steady_clock::now();
    if (engine.account_client() && engine.account_client()->has_stored_session()) {
      try {
        account::fetch_me(*engine.account_client());
      } catch (...) {
      }
    }
  }

  // The account's reminders: with every remote check, and when they changed here.
  const bool account_data_due = remote || engine_state(engine).account_data_due.exchange(false);
  // The flag is lowered by now, so after a failed exchange the next try comes with the next remote
  // check or a new change.
  if (account_data_due && db != nullptr) {
    try {
      if (sync_account_reminders(engine, *db)) emit_quietly(emit, "reminders://changed", "null");
    } catch (const std::exception& e) {
      write_log(LogLevel::Aviso, "[Norvo Avisos] Avisos da conta não juntados agora: " + failure_text(e));
    }
  }

  // Shared checks: only after a remote check, at most once a minute, and
  // only while a session is stored: the organizations, then the calendar
  // shares while the account key is open.
  if (remote && (!timers.last_shared_check || seconds_since(*timers.last_shared_check) >= kSharedCheckSeconds)) {
    timers.last_shared_check = std::chrono::steady_clock::now();
    if (engine.account_client() && engine.account_client()->has_stored_session()) {
      run_organizations_check(engine, db);
      CalendarShareRound round;
      {
        std::lock_guard lock(share_round_mu());
        // Copied so that the round runs without the lock, and replacing it never waits for a round
        // in progress.
        round = share_round_slot();
      }
      if (round && db != nullptr && held_account_key(engine)) {
        for (const auto& space : round(engine, *db)) announce(emit, space, {}, {"EVENT", "SESSION_RECORD"});
      }
    }
  }

  // Disconnected by another computer.
  if (engine.account_client()) {
    // Events go through the quiet emitter, so a listener that throws cannot interrupt the
    // disconnect half way.
    account::handle_pending_disconnect(engine, db, [&](const std::string& event, const std::string& payload) {
      emit_quietly(emit, event, payload);
    });
  }
}

// Makes one request of the wait loop and returns how many seconds to sleep before the next. It
// does no syncing itself; it only raises flags for the pass thread.
std::int64_t run_wait_round(SyncEngine& engine, db::DbState* db, WaitLoopState& state) {
  if (db == nullptr || ready_sync_links(engine, *db).empty()) {
    // Forgetting the tick makes the first reply after a pause a new starting point instead of a
    // change.
    state.tick.reset();
    return kPausedSeconds;
  }
  json::Value body = json::Value::object();
  if (state.tick) {
    body["since"] = *state.tick;
  } else {
    body["since"] = nullptr;
  }
  std::optional<std::int64_t> tick;
  try {
    const json::Value reply = engine.account_client()->authorized_call("POST", "/sync/wait", body);
    if (reply.is_object() && reply.contains("tick") && reply["tick"].is_number_integer()) {
      tick = reply["tick"].get<std::int64_t>();
    }
  } catch (const std::exception&) {
  }
  // Covers a thrown failure and a reply without an integer tick alike. The old tick is kept, so a
  // change during the outage still shows: 7 before it and 9 after it wakes the loop.
  if (!tick) {
    const std::int64_t delay = state.backoff_seconds;
    state.backoff_seconds = std::min(state.backoff_seconds * 2, kMaxBackoff);
    return delay;
  }
  // A first tick has nothing to be compared with and raises nothing. The refresh flag goes up
  // before the wake, so the pass it starts finds it.
  if (state.tick && *state.tick != *tick) {
    engine_state(engine).refresh_spaces.exchange(true);
    engine_state(engine).wake_now.exchange(true);
  }
  state.tick = tick;
  state.backoff_seconds = 5;
  return 0;
}

SyncThreads::SyncThreads(std::shared_ptr<SyncEngine> engine, std::shared_ptr<db::DbState> db, SyncEmit emit)
    : shared_(std::make_shared<Shared>()) {
  // Set to the full count before either thread starts, so a quick finish cannot be mistaken for
  // both having ended.
  shared_->running = 2;
  auto done = [](const std::shared_ptr<Shared>& s) {
    {
      std::lock_guard lock(s->mu);
      --s->running;
    }
    s->cv.notify_all();
  };
  // The thread holds its own copies of the shared pointers and the callback, so they outlive this
  // object if the thread has to be detached.
  pass_ = std::thread([s = shared_, engine, db, emit, done] {
    name_thread("norvo-sync");
    PassTimers timers;
    // An order an earlier run heard but did not carry out, at once.
    try {
      account::handle_pending_disconnect(*engine, db.get(), [&](const std::string& event, const std::string& payload) {
        emit_quietly(emit, event, payload);
      });
    } catch (const std::exception& e) {
      write_log(LogLevel::Erro, std::string("[Norvo Computadores] Falha ao tratar a desconexão: ") + e.what());
    }
    while (!s->stop) {
      wait_before_pass(*engine, s->stop);
      // Checked again because the wait also ends on a stop, and no new pass should begin then.
      if (s->stop) break;
      run_sync_pass(*engine, db.get(), emit, timers);
    }
    done(s);
  });
  try {
    wait_ = std::thread([s = shared_, engine, db, done] {
      name_thread("norvo-sync-espera");
      WaitLoopState state;
      while (!s->stop) {
        const std::int64_t sleep = run_wait_round(*engine, db.get(), state);
        std::unique_lock lock(s->mu);
        // A sleep of 0 goes straight to the next request; a stop ends a longer one early.
        s->cv.wait_for(lock, std::chrono::seconds(sleep), [&] { return s->stop.load(); });
      }
      done(s);
    });
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a thread still
    // joinable would end the process, so the first thread is released here.
    stop();
    throw;
  }
}

SyncThreads::~SyncThreads() { stop(); }

void SyncThreads::stop() {
  {
    std::unique_lock lock(shared_->mu);
    // Set under the mutex the wait thread sleeps on, so the stop cannot fall between its look at
    // the flag and its going to sleep and be missed.
    shared_->stop = true;
    shared_->cv.notify_all();
    // Waiting releases the mutex, which lets each thread count itself out. The limit of one second
    // keeps closing from hanging on a request or pass still under way.
    shared_->cv.wait_for(lock, std::chrono::seconds(1), [&] { return shared_->running == 0; });
  }
  for (std::thread* t : {&pass_, &wait_}) {
    if (!t->joinable()) continue;
    // Threads are joined only when both have counted themselves out; if either is still busy, both
    // are detached and end on their own. Afterwards neither is joinable, so a second stop, such as
    // the destructor's, passes over them.
    if (shared_->running == 0) {
      t->join();
    } else {
      t->detach();
    }
  }
}

}  // namespace norvo::sync
