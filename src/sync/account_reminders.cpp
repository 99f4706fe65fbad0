/*
 * Exchanges the user's reminders with the account as one sealed document. A pass goes through the
 * session, key and device steps, places parked reminders, then fetches the account's copy, opens
 * it, merges it entry by entry and, if this computer knows more, uploads a rebuilt document. The
 * account_data_state row remembers the last revision and whether local changes wait; EngineState
 * holds the key and the retry times. Database work takes the connection in short separate turns,
 * so the requests in between run outside those turns.
 */
#include "sync/account_reminders.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include <date/date.h>

#include "account/account_client.h"
#include "account/devices.h"
#include "calendar/reminders.h"
#include "core/db_error.h"
#include "core/ids.h"
#include "core/time.h"
#include "store/access.h"
#include "store/rows.h"
#include "store/store_failures.h"
#include "sync/engine_state.h"
#include "sync/keys/account_keys.h"
#include "sync/keys/seal.h"
#include "store/app_settings.h"

namespace norvo::sync {

namespace {

using calendar::AccountReminder;
using calendar::AccountRemindersDoc;

constexpr std::int64_t kKeyCheckSeconds = 300;
constexpr std::int64_t kUnavailableSeconds = 1800;
// After this many stale-base replies the pass gives up without an error, and the upload is left to
// a later pass.
constexpr int kExchanges = 3;
constexpr std::size_t kMaxEntries = 5000;
// The range runs from minus one day (-1440) to 28 days (28 * 24 * 60 = 40320); the merge skips
// entries outside it.
constexpr std::int32_t kMinMinutes = -1440;
constexpr std::int32_t kMaxMinutes = 40320;
constexpr const char* kPath = "/sync/account-data/reminders";

// Measured on the steady clock, so a change of the system time neither shortens nor stretches a
// wait. Fractions are dropped: 299.9 s counts as 299.
std::int64_t seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t).count();
}

CommandError unreadable_doc() {
  return {CommandErrorCode::StorageError, "Avisos da conta em formato inesperado."};
}

// Looks for a string at error.message in the reply; a body of another shape gives the fallback
// instead of failing.
std::string reply_message(const json::Value& body, const char* fallback) {
  if (body.is_object()) {
    auto e = body.find("error");
    if (e != body.end() && e->is_object()) {
      auto m = e->find("message");
      if (m != e->end() && m->is_string()) return m->get<std::string>();
    }
  }
  return fallback;
}

// A missing, negative or non-integer revision gives the fallback: 0 after a fetch, the base plus
// one after an upload.
std::int64_t revision_of(const json::Value& body, std::int64_t fallback) {
  if (body.is_object()) {
    auto r = body.find("revision");
    if (r != body.end() && (r->is_number_unsigned() || (r->is_number_integer() && r->get<std::int64_t>() >= 0))) {
      return r->get<std::int64_t>();
    }
  }
  return fallback;
}

bool is_uuid_v4(std::string_view text) {
  try {
    parse_uuid_v4(text);
    return true;
  } catch (...) {
    return false;
  }
}

// What this computer holds for one event and minutes pair. `on` false means a recorded removal,
// not an absence; absence is an empty optional in the merge.
struct LocalState {
  bool on = false;
  std::string time;
  std::string off_text;  // as stored; read only when the lists must be compared
};

struct KeyHash {
  std::size_t operator()(const std::pair<std::string, std::int32_t>& k) const noexcept {
    return std::hash<std::string>()(k.first) * 31u + static_cast<std::size_t>(k.second);
  }
};

std::string off_list_text(const std::vector<std::string>& off) {
  try {
    json::Value arr = json::Value::array();
    for (const auto& d : off) arr.push_back(d);
    return json::write(arr);
  } catch (const std::exception&) {
    return "[]";
  }
}

}  // namespace

std::optional<UtcInstant> parse_rfc3339_opt(std::string_view s) { return read_rfc3339(s); }

// Strict about shape: one malformed entry rejects the whole document, so the merge never works
// from half of it. Values of the right type but out of range pass here and are skipped one by one
// in the merge. "v" is checked only as an unsigned 32-bit number, and a missing "reminders" reads
// as an empty list.
AccountRemindersDoc read_account_reminders_doc(std::string_view text) {
  json::Value v;
  try {
    v = json::parse(text);
  } catch (const std::exception&) {
    throw unreadable_doc();
  }
  if (!v.is_object()) throw unreadable_doc();
  if (auto it = v.find("v"); it != v.end()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 0xFFFFFFFFLL) {
      throw unreadable_doc();
    }
  }
  AccountRemindersDoc doc;
  auto list = v.find("reminders");
  if (list == v.end()) return doc;
  if (!list->is_array()) throw unreadable_doc();
  doc.reminders.reserve(list->size());
  for (const json::Value& e : *list) {
    if (!e.is_object()) throw unreadable_doc();
    auto text_of = [&](const char* key) {
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) throw unreadable_doc();
      return it->get<std::string>();
    };
    AccountReminder r;
    r.event_id = text_of("eventId");
    r.workspace_id = text_of("workspaceId");
    // The range is checked on the 64-bit value first, because the cast below would otherwise
    // change a number that does not fit.
    auto m = e.find("minutes");
    if (m == e.end() || !m->is_number_integer() || m->get<std::int64_t>() < INT32_MIN ||
        m->get<std::int64_t>() > INT32_MAX) {
      throw unreadable_doc();
    }
    r.minutes = static_cast<std::int32_t>(m->get<std::int64_t>());
    auto on = e.find("on");
    if (on == e.end() || !on->is_boolean()) throw unreadable_doc();
    r.on = on->get<bool>();
    // The only optional key of an entry; without it the list stays empty.
    if (auto off = e.find("offDevices"); off != e.end()) {
      if (!off->is_array()) throw unreadable_doc();
      for (const json::Value& d : *off) {
        if (!d.is_string()) throw unreadable_doc();
        r.off_devices.push_back(d.get<std::string>());
      }
    }
    r.updated_at = text_of("updatedAt");
    doc.reminders.push_back(std::move(r));
  }
  return doc;
}

// Moves reminders that were waiting for their event. Where the user already has the same reminder,
// that one is kept and the parked copy is just dropped.
bool place_parked_reminders(sqlite3* conn) {
  return db::guarded(log_sqlite_storage_failure, [&] {
    db::Transaction tx(conn);
    const std::string user = db::current_user_id(conn);
    db::Statement(conn,
                  "INSERT INTO event_reminders (user_id, event_id, minutes_before, created_at, off_devices, "
                  "updated_at)\n"
                  "      SELECT p.user_id, p.event_id, p.minutes_before, p.updated_at, p.off_devices, p.updated_at\n"
                  "      FROM parked_reminders p WHERE p.user_id = ?1\n"
                  "        AND EXISTS (SELECT 1 FROM events e WHERE e.id = p.event_id)\n"
                  "      ON CONFLICT DO NOTHING")
        .bind(1, user)
        .run();
    // Must be read before the DELETE, which would replace the count. Only rows really inserted
    // count, so a pass that merely drops duplicates answers false.
    const bool moved = sqlite3_changes(conn) > 0;
    db::Statement(conn,
                  "DELETE FROM parked_reminders WHERE user_id = ?1\n"
                  "        AND EXISTS (SELECT 1 FROM events e WHERE e.id = parked_reminders.event_id)")
        .bind(1, user)
        .run();
    tx.commit();
    return moved;
  });
}

// Newest time wins for each event and minutes pair, and a removal competes like a reminder does.
// Local removal at 10:05 against a remote reminder at 10:00: the local side stays and an upload is
// asked for. With the times swapped the remote reminder is written. The whole merge is one
// transaction.
MergeOutcome merge_account_reminders(sqlite3* conn, const AccountRemindersDoc& doc, const Clock& clock) {
  return db::guarded(log_sqlite_storage_failure, [&] {
    db::Transaction tx(conn);
    const std::string user = db::current_user_id(conn);
    MergeOutcome out;
    bool local_newer = false;
    std::unordered_set<std::pair<std::string, std::int32_t>, KeyHash> known;
    const std::size_t n = std::min(doc.reminders.size(), kMaxEntries);
    for (std::size_t i = 0; i < n; ++i) {
      const AccountReminder& r = doc.reminders[i];
      if (!is_uuid_v4(r.event_id) || !(r.workspace_id.empty() || is_uuid_v4(r.workspace_id))) continue;
      if (r.minutes < kMinMinutes || r.minutes > kMaxMinutes) continue;
      const auto remote_time = parse_rfc3339_opt(r.updated_at);
      if (!remote_time) continue;
      if (r.off_devices.size() > calendar::kMaxOffDevices ||
          !std::all_of(r.off_devices.begin(), r.off_devices.end(),
                       [](const std::string& d) { return is_valid_id(d); })) {
        continue;
      }
      // Recorded only after the checks above, so a skipped remote entry does not count as known: a
      // local row with the same key still asks for an upload.
      known.emplace(r.event_id, r.minutes);
      std::vector<std::string> remote_off;
      try {
        remote_off = calendar::validate_device_ids(r.off_devices);
      } catch (const CommandError&) {
        // A list the validator refuses is treated as empty; the reminder itself is still merged.
        remote_off.clear();
      }
      const std::string remote_off_text = off_list_text(remote_off);

      std::optional<LocalState> local;
      {
        // A row in either table means the reminder is on. Rows without an updated_at are dated by
        // their creation.
        db::Statement st(conn,
                         "SELECT COALESCE(updated_at, created_at), off_devices FROM event_reminders\n"
                         "        WHERE user_id = ?1 AND event_id = ?2 AND minutes_before = ?3\n"
                         "      UNION ALL SELECT updated_at, off_devices FROM parked_reminders\n"
                         "        WHERE user_id = ?1 AND event_id = ?2 AND minutes_before = ?3\n"
                         "      LIMIT 1");
        st.bind(1, user).bind(2, r.event_id).bind(3, r.minutes);
        if (st.step()) local = LocalState{true, st.text(0), st.text(1)};
      }
      // The removals table is asked only when no reminder was found, so an existing reminder
      // outranks a removal record for the same key.
      if (!local) {
        db::Statement st(conn,
                         "SELECT removed_at FROM event_reminder_removals WHERE user_id = ?1 AND event_id = ?2 AND "
                         "minutes_before = ?3");
        st.bind(1, user).bind(2, r.event_id).bind(3, r.minutes);
        if (st.step()) local = LocalState{false, st.text(0), {}};
      }

      bool take = false;
      if (!local) {
        take = true;
      } else {
        // An unreadable local time loses to the remote entry. On equal times the remote state is
        // taken only if something differs, so a repeated merge of the same document changes
        // nothing.
        const auto local_time = parse_rfc3339_opt(local->time);
        if (local_time && (!remote_time || *local_time > *remote_time)) {
          local_newer = true;
        } else if (!local_time || *local_time < *remote_time) {
          take = true;
        } else if (local->on != r.on) {
          // Texts are compared first; only when they differ are the lists parsed, so a mere
          // difference in writing is not a change.
          take = true;
        } else if (local->on && local->off_text != remote_off_text &&
                   calendar::parse_off_devices(local->off_text) != remote_off) {
          take = true;
        }
      }
      if (!take) continue;

      // The remote time is stored, not the present one. An entry dated 10:00 and applied at 10:07
      // would otherwise look newer than its source and be sent back.
      const std::string& t = r.updated_at;
      if (r.on) {
        // Clears the removal record, so the key is not held as both removed and active.
        db::Statement(conn,
                      "DELETE FROM event_reminder_removals WHERE user_id = ?1 AND event_id = ?2 AND "
                      "minutes_before = ?3")
            .bind(1, user).bind(2, r.event_id).bind(3, r.minutes).run();
        const std::string& off_text = remote_off_text;
        // Decides where the reminder goes: to the live table if its event is here, otherwise to
        // the parked table until place_parked_reminders finds the event.
        db::Statement exists(conn, "SELECT EXISTS(SELECT 1 FROM events WHERE id = ?1)");
        exists.bind(1, r.event_id);
        exists.step();
        if (exists.int64(0) != 0) {
          // On conflict created_at is left alone; only the device list and the update time follow
          // the remote entry.
          db::Statement(conn,
                        "INSERT INTO event_reminders (user_id, event_id, minutes_before, created_at, off_devices, "
                        "updated_at)\n"
                        "      VALUES (?1, ?2, ?3, ?4, ?5, ?4)\n"
                        "      ON CONFLICT DO UPDATE SET off_devices = excluded.off_devices, updated_at = "
                        "excluded.updated_at")
              .bind(1, user).bind(2, r.event_id).bind(3, r.minutes).bind(4, t).bind(5, off_text).run();
          db::Statement(conn,
                        "DELETE FROM parked_reminders WHERE user_id = ?1 AND event_id = ?2 AND minutes_before = ?3")
              .bind(1, user).bind(2, r.event_id).bind(3, r.minutes).run();
        } else {
          db::Statement(conn,
                        "INSERT INTO parked_reminders (user_id, event_id, minutes_before, workspace_id, "
                        "off_devices, updated_at)\n"
                        "      VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
                        "      ON CONFLICT DO UPDATE SET workspace_id = excluded.workspace_id, off_devices = "
                        "excluded.off_devices, updated_at = excluded.updated_at")
              .bind(1, user).bind(2, r.event_id).bind(3, r.minutes).bind(4, r.workspace_id).bind(5, off_text)
              .bind(6, t).run();
        }
      } else {
        db::Statement(conn, "DELETE FROM event_reminders WHERE user_id = ?1 AND event_id = ?2 AND minutes_before = ?3")
            .bind(1, user).bind(2, r.event_id).bind(3, r.minutes).run();
        db::Statement(conn, "DELETE FROM parked_reminders WHERE user_id = ?1 AND event_id = ?2 AND minutes_before = ?3")
            .bind(1, user).bind(2, r.event_id).bind(3, r.minutes).run();
        // Keeps the removal with its time, so that an older "on" entry arriving later loses
        // against it.
        db::Statement(conn,
                      "INSERT INTO event_reminder_removals (user_id, event_id, minutes_before, removed_at)\n"
                      "      VALUES (?1, ?2, ?3, ?4)\n"
                      "      ON CONFLICT DO UPDATE SET removed_at = excluded.removed_at")
            .bind(1, user).bind(2, r.event_id).bind(3, r.minutes).bind(4, t).run();
      }
      out.changed = true;
    }
    // One newer local entry is enough, since the upload carries the whole document; the search for
    // unknown keys is then skipped.
    if (local_newer) {
      out.need_upload = true;
    } else {
      // The local document as it would be built now (old removals and
      // parked reminders forgotten first); only its keys matter here.
      const std::string cutoff = format_record_time(clock.now_utc() - std::chrono::hours(24 * 120));
      db::Statement(conn, "DELETE FROM event_reminder_removals WHERE user_id = ?1 AND removed_at < ?2")
          .bind(1, user).bind(2, cutoff).run();
      db::Statement(conn, "DELETE FROM parked_reminders WHERE user_id = ?1 AND updated_at < ?2")
          .bind(1, user).bind(2, cutoff).run();
      db::Statement st(conn,
                       "SELECT event_id, minutes_before FROM event_reminders r WHERE user_id = ?1\n"
                       "        AND EXISTS (SELECT 1 FROM events e JOIN calendars c ON c.id = e.calendar_id\n"
                       "                    WHERE e.id = r.event_id)\n"
                       "      UNION ALL SELECT event_id, minutes_before FROM parked_reminders WHERE user_id = ?1\n"
                       "      UNION ALL SELECT event_id, minutes_before FROM event_reminder_removals WHERE user_id = ?1");
      st.bind(1, user);
      std::pair<std::string, std::int32_t> k;
      while (st.step()) {
        k.first = st.text(0);
        k.second = st.int32(1);
        // A local key the account's document lacks must be sent, removals included; the first one
        // found settles it.
        if (!known.contains(k)) {
          out.need_upload = true;
          break;
        }
      }
    }
    tx.commit();
    return out;
  });
}

// Returns whether local reminders changed, not whether the exchange finished: it is false without
// a session or key, and the 404 and stale-base exits still report what was changed before them.
bool sync_account_reminders(SyncEngine& engine, db::DbState& db) {
  // 1. Session.
  if (!engine.account_client() || !engine.account_client()->has_stored_session()) return false;

  // 2. Account key: asked for at most every 300 s while none is in memory.
  bool have_key = false;
  {
    std::lock_guard lock(engine_state(engine).key_mu);
    have_key = engine_state(engine).account_key.has_value();
  }
  if (!have_key) {
    {
      EngineState& state = engine_state(engine);
      std::lock_guard lock(state.key_check_mu);
      if (state.last_key_check && seconds_since(*state.last_key_check) < kKeyCheckSeconds) return false;
      // Stamped before the question is asked, so a failed attempt waits too: after one at 0 s, a
      // pass at 299 s returns at once and one at 300 s asks again.
      state.last_key_check = std::chrono::steady_clock::now();
    }
    try {
      if (account_key_state(engine) != "READY") return false;
    } catch (const std::exception&) {
      return false;
    }
  }

  // 3. This computer's device id, once per process.
  if (!engine_state(engine).this_device_recorded) {
    std::optional<std::vector<account::DeviceDto>> devices;
    try {
      devices = account::list_account_devices(*engine.account_client());
    } catch (const std::exception&) {
    }
    if (devices) {
      auto current = std::find_if(devices->begin(), devices->end(), [](const auto& d) { return d.current; });
      if (current != devices->end()) {
        if (!is_valid_id(current->device_id)) {
          throw CommandError(CommandErrorCode::ValidationError, "Aparelho inválido.");
        }
        // Settings values are stored as JSON, so the id is written as a quoted string.
        const std::string value = json::write(json::Value(current->device_id));
        locked(db, [&](sqlite3* c) {
          db::guarded(log_sqlite_storage_failure, [&] {
            db::write_app_setting(c, db::settings::kThisDevice, value, now_text());
          });
        });
      }
      engine_state(engine).this_device_recorded = true;
    }
  }

  // 4. Parked reminders whose event arrived.
  bool changed = locked(db, [](sqlite3* c) { return place_parked_reminders(c); });

  // 5. The server said it keeps no account data: ask again after a while.
  {
    EngineState& state = engine_state(engine);
    std::lock_guard lock(state.account_data_mu);
    // Checked after the parked reminders are placed, so that local step goes on during the 30
    // minutes (1800 s) without requests.
    if (state.account_data_unavailable_at && seconds_since(*state.account_data_unavailable_at) < kUnavailableSeconds) {
      return changed;
    }
  }

  // 6. Exchange; only a stale base makes it go round again.
  for (int round = 0; round < kExchanges; ++round) {
    // Named parts rather than a structured binding: the lambdas below capture them.
    const auto state = locked(db, [](sqlite3* c) {
      return db::guarded(log_sqlite_storage_failure, [&] {
        const std::string user = db::current_user_id(c);
        db::Statement st(c, "SELECT revision, dirty FROM account_data_state WHERE user_id = ?1 AND kind = ?2");
        st.bind(1, user).bind(2, calendar::kRemindersKind);
        // With no row yet, the known revision is 0 and dirty is 1, so the first exchange goes on
        // to upload even when the merge asks for nothing.
        if (!st.step()) return std::pair<std::int64_t, std::int64_t>{0, 1};
        return std::pair<std::int64_t, std::int64_t>{st.int64(0), st.int64(1)};
      });
    });
    const std::int64_t stored = state.first;
    const std::int64_t dirty = state.second;

    const auto got =
        engine.account_client()->authorized_request("GET", std::string(kPath) + "?known=" + std::to_string(stored));
    // Not an error: the time is noted for step 5 and the pass ends with what it has.
    if (got.status == 404) {
      std::lock_guard lock(engine_state(engine).account_data_mu);
      engine_state(engine).account_data_unavailable_at = std::chrono::steady_clock::now();
      return changed;
    }
    if (got.status < 200 || got.status > 299) {
      throw CommandError(CommandErrorCode::StorageError,
                         reply_message(got.body, "Falha ao buscar os avisos da conta."));
    }
    // Missing keys read as their defaults, but a reply that is no object
    // at all is no answer to go on.
    if (!got.body.is_object()) throw unexpected_reply();
    const std::int64_t remote = revision_of(got.body, 0);
    bool need = false;
    const json::Value* unchanged = nullptr;
    const json::Value* sealed = nullptr;
    if (got.body.is_object()) {
      if (auto it = got.body.find("unchanged"); it != got.body.end()) unchanged = &*it;
      if (auto it = got.body.find("sealed"); it != got.body.end()) sealed = &*it;
    }
    // Nothing to open or merge; an upload then depends on `dirty` alone.
    if (unchanged && unchanged->is_boolean() && unchanged->get<bool>()) {
      need = false;
    } else if (sealed && sealed->is_string()) {
      Bytes envelope;
      try {
        envelope = decode_base64(sealed->get<std::string>());
      } catch (const CommandError&) {
        throw unreadable_doc();
      }
      // Asked for again because the key seen in step 2 may have gone from memory while the
      // requests ran.
      auto held = held_account_key(engine);
      if (!held) throw account_key_needed();
      auto opened = open_account_data(held->secret, calendar::kRemindersKind, envelope);
      if (!opened) throw CommandError(CommandErrorCode::StorageError, "Não deu para abrir os avisos da conta.");
      Bytes plain = std::move(*opened.value);
      const AccountRemindersDoc doc = read_account_reminders_doc(as_text(plain));
      wipe(plain);
      const MergeOutcome merged = locked(db, [&](sqlite3* c) { return merge_account_reminders(c, doc); });
      need = merged.need_upload;
      changed = changed || merged.changed;
    } else {
      // The account has no document yet, so there is a reason to upload only if this computer has
      // entries to put in it.
      need = locked(db, [](sqlite3* c) { return !calendar::build_account_reminders_doc(c).reminders.empty(); });
    }

    // Both sides agree, so only the revision just seen is stored and the next fetch can name it as
    // known.
    if (dirty == 0 && !need) {
      locked(db, [&](sqlite3* c) { calendar::set_account_data_state(c, remote, 0, false); });
      return changed;
    }

    // Upload what this computer knows.
    const AccountRemindersDoc local = locked(db, [](sqlite3* c) { return calendar::build_account_reminders_doc(c); });
    std::string text = json::write(local.to_json());
    auto held = held_account_key(engine);
    if (!held) throw account_key_needed();
    const Bytes envelope = seal_account_data(held->secret, calendar::kRemindersKind, text);
    wipe(text);
    json::Value body = json::Value::object();
    // Names the revision this upload builds on. If the fetch gave 7 and another computer has since
    // stored 8, the server answers 409 and the loop fetches again.
    body["baseRevision"] = remote;
    body["sealed"] = encode_base64(envelope);
    const auto put = engine.account_client()->authorized_request("PUT", kPath, body);
    if (put.status >= 200 && put.status <= 299) {
      // Passes on the `dirty` value read at the start of the round, not a fresh one.
      const std::int64_t next = revision_of(put.body, remote + 1);
      locked(db, [&](sqlite3* c) { calendar::set_account_data_state(c, next, dirty, true); });
      return changed;
    }
    if (put.status != 409) {
      throw CommandError(CommandErrorCode::StorageError, reply_message(put.body, "Falha ao guardar os avisos na conta."));
    }
    // Keeps the lower revision: stored 5 and remote 7 leave 5, so the next fetch does not claim to
    // know more than this row did before.
    locked(db, [&](sqlite3* c) { calendar::set_account_data_state(c, std::min(stored, remote), dirty, false); });
  }
  return changed;
}

}  // namespace norvo::sync
