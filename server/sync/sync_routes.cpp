/*
 * Serves the sync endpoints: account keys, spaces, pushed changes, paged reading, image upload and
 * the long poll. Handlers with a body read it first, then authenticate and do their work inside
 * one database transaction. Every accepted change takes the next head of its space as its
 * sequence, and readers page by that sequence. An item has one row holding its latest state, so a
 * reader gets where things stand and not each step between. Pushes and new spaces raise the
 * members' counters inside the transaction and ring the bell after it, which lets held polls look
 * again.
 */
#include "server/sync/sync_routes.h"

#include "server/core/base64.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "core/ids.h"
#include "server/account/sessions.h"
#include "server/core/held_request.h"
#include "server/sync/push_checks.h"

namespace norvo::server {

namespace {

constexpr std::int64_t kStatePage = 200;
// Limits a page of both pull and state, counted in characters of sealed text; the JSON around it
// is not counted.
constexpr std::int64_t kStatePageBytes = 8LL * 1024 * 1024;
// 41 bytes is the smallest envelope is_envelope accepts. put_asset allows one byte more, for the
// private mark.
constexpr std::size_t kMaxAssetBytes = 10 * 1024 * 1024 + 41;

constexpr std::int64_t kPullPage = 200;
constexpr auto kWaitHold = std::chrono::seconds(25);

// Wakes held long polls when any account's counter moves; each one then
// reads its own counter again.
struct TickBell {
  std::mutex mu;
  std::condition_variable cv;
  // Counts rings so that none is lost: a waiter compares it with the count it saw earlier, and a
  // ring that came before it went to sleep still shows.
  std::uint64_t rung = 0;
  void ring() {
    {
      // The count changes under the mutex the waiters test it with; otherwise a ring could fall
      // between a waiter's test and its sleep and go unnoticed.
      std::lock_guard lock(mu);
      ++rung;
    }
    cv.notify_all();
  }
};
TickBell& tick_bell() {
  // One bell for the whole process, built at first use.
  static TickBell bell;
  return bell;
}

// An account without a row reads as 0. The first raise inserts 1, so even that first change
// differs from what a client was told before.
std::int64_t tick_of(Database& db, const std::string& account) {
  auto st = db.prepare("SELECT tick FROM sync_ticks WHERE account_id = ?1");
  st.bind(1, account);
  return st.step() ? st.integer(0) : 0;
}

// Inside the caller's transaction; the bell rings once it has committed.
void raise_space_ticks(Database& db, const std::string& space) {
  db.prepare(
        "INSERT INTO sync_ticks (account_id, tick) SELECT account_id, 1 FROM sync_members WHERE space_id = ?1 "
        "ON CONFLICT (account_id) DO UPDATE SET tick = tick + 1")
      .bind(1, space)
      .run();
}

// The first call creates the single row, so even a pull may write once; later calls return that
// same value. Run it inside a transaction.
std::string epoch_of(Database& db) {
  auto st = db.prepare("SELECT epoch FROM sync_epoch WHERE id = 1");
  if (st.step()) return st.text(0);
  const std::string epoch = new_uuid_v4().to_string();
  db.prepare("INSERT INTO sync_epoch (id, epoch) VALUES (1, ?1)").bind(1, epoch).run();
  return epoch;
}

ApiError invalid_field(std::string message) { return {400, "INVALID_FIELD", std::move(message)}; }

// A sealed envelope, or the private mark followed by one.
bool is_envelope(std::string_view b) {
  // The mark is taken off before the size is tested, so a marked envelope needs at least 42 bytes.
  if (!b.empty() && static_cast<unsigned char>(b[0]) == 0x50) b.remove_prefix(1);
  return b.size() >= 41 && static_cast<unsigned char>(b[0]) == 0x01;
}

// The stored text of an item whose envelope carries the private mark.
bool is_private_item(const std::string& sealed_text) {
  // Four base64 characters give three bytes, enough to see the first one without decoding an item
  // of several MiB. A marked item's text starts with U followed by a letter from A to P.
  const auto head = from_base64(sealed_text.substr(0, 4));
  return head && !head->empty() && static_cast<unsigned char>((*head)[0]) == 0x50;
}

// Only an item's first author may hold it private. A mark put on by anyone
// else would take the item from its owner and from every member who joins
// later; one already on it shuts out everyone but that author, and never
// the author herself, whoever marked it.
bool private_mark_refused(const std::optional<std::string>& first_author, bool held_private,
                          const std::string& sealed, const std::string& caller) {
  // Say A made the item. B may replace it while neither version is marked, is refused when B's
  // version carries the mark, and is refused for any change once the stored one carries it. No
  // first author means the item is new, and anyone may start a private one.
  if (!first_author || *first_author == caller) return false;
  return held_private || (!sealed.empty() && static_cast<unsigned char>(sealed[0]) == 0x50);
}

bool is_uuid(const std::string& text) {
  try {
    parse_uuid_v4(text);
    return true;
  } catch (...) {
    return false;
  }
}

// Empty when the account is not a member, which also covers a space that does not exist.
std::optional<std::string> role_of(Database& db, const std::string& space, const std::string& account) {
  auto st = db.prepare("SELECT role FROM sync_members WHERE space_id = ?1 AND account_id = ?2");
  st.bind(1, space).bind(2, account);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

// Throws the same refusal for an unknown space as for one the caller is not in. Handlers call it
// inside their transaction, so the membership holds for the work that follows.
std::string require_member(Database& db, const std::string& space, const std::string& account) {
  auto role = role_of(db, space, account);
  if (!role) throw forbidden();
  return *role;
}

Reply get_keys(SyncContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    auto st = ctx.db.prepare("SELECT public_key, recovery_blob FROM sync_account_keys WHERE account_id = ?1");
    st.bind(1, caller.account_id);
    if (!st.step()) throw ApiError(404, "NO_KEYS", "Esta conta ainda não ligou a sincronização.");
    json::Ordered out = json::Ordered::object();
    out["publicKey"] = to_base64(st.blob(0));
    out["recoveryBlob"] = to_base64(st.blob(1));
    return Reply::json(out);
  });
}

Reply put_keys(SyncContext& ctx, Call& call) {
  auto body = call.body();
  auto public_key = from_base64(body.text("publicKey"));
  auto blob = from_base64(body.text("recoveryBlob"));
  if (!public_key || public_key->size() != 32) throw invalid_field("Chave pública inválida.");
  if (!blob || !is_envelope(*blob) || blob->size() > 200) throw invalid_field("Cópia de recuperação inválida.");
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    auto st = ctx.db.prepare("SELECT public_key FROM sync_account_keys WHERE account_id = ?1");
    st.bind(1, caller.account_id);
    // An account's public key is fixed once stored. Sending the same key again is allowed and
    // replaces only the recovery copy; a different key is a conflict.
    if (st.step() && st.blob(0) != *public_key) {
      throw ApiError(409, "KEYS_EXIST", "Este computador ainda não tem a chave da conta. Use a chave de recuperação.");
    }
    ctx.db
        .prepare(
            "INSERT INTO sync_account_keys (account_id, public_key, recovery_blob) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (account_id) DO UPDATE SET recovery_blob = excluded.recovery_blob")
        .bind(1, caller.account_id)
        .bind_blob(2, *public_key)
        .bind_blob(3, *blob)
        .run();
    return Reply::empty();
  });
}

Reply list_spaces(SyncContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    // The join on deliveries asks for the space's current key version, so a space whose newest key
    // has not been delivered to the caller is left out of the list until it is.
    auto st = ctx.db.prepare(
        "SELECT s.id, m.role, s.owner_account_id, s.editors_add_events, s.editors_events, s.editors_polls, "
        "s.key_version, d.delivered_key, s.needs_rotation FROM sync_spaces s "
        "JOIN sync_members m ON m.space_id = s.id AND m.account_id = ?1 "
        "JOIN sync_deliveries d ON d.space_id = s.id AND d.key_version = s.key_version AND d.account_id = ?1 "
        "ORDER BY m.joined_ms, s.id");
    st.bind(1, caller.account_id);
    json::Ordered spaces = json::Ordered::array();
    while (st.step()) {
      json::Ordered e = json::Ordered::object();
      const std::string id = st.text(0);
      e["workspaceId"] = id;
      e["role"] = st.text(1);
      e["ownerAccountId"] = st.text(2);
      json::Ordered p = json::Ordered::object();
      p["editorsAddEvents"] = st.integer(3) != 0;
      p["editorsEvents"] = st.integer(4) != 0;
      p["editorsPolls"] = st.integer(5) != 0;
      e["permissions"] = std::move(p);
      e["keyVersion"] = st.integer(6);
      e["deliveredKey"] = to_base64(st.blob(7));
      json::Ordered keys = json::Ordered::array();
      // Earlier keys delivered to the caller, newest first, without the current one, which is
      // already in deliveredKey. At version 3 this can list 2 and 1, and a version never delivered
      // to the caller is simply absent.
      auto older = ctx.db.prepare(
          "SELECT key_version, delivered_key FROM sync_deliveries WHERE space_id = ?1 AND account_id = ?2 "
          "AND key_version < ?3 ORDER BY key_version DESC");
      older.bind(1, id).bind(2, caller.account_id).bind(3, st.integer(6));
      while (older.step()) {
        json::Ordered k = json::Ordered::object();
        k["keyVersion"] = older.integer(0);
        k["deliveredKey"] = to_base64(older.blob(1));
        keys.push_back(std::move(k));
      }
      e["keys"] = std::move(keys);
      e["needsRotation"] = st.integer(8) != 0;
      spaces.push_back(std::move(e));
    }
    // An image counts for whoever wrote its item; account documents for
    // their account.
    auto used = ctx.db.prepare(
        "SELECT COALESCE((SELECT SUM(length(sealed)) FROM sync_entities WHERE author_account_id = ?1), 0) + "
        "COALESCE((SELECT SUM(length(recovery_blob)) FROM sync_account_keys WHERE account_id = ?1), 0) + "
        "COALESCE((SELECT SUM(length(a.sealed)) FROM sync_assets a JOIN sync_entities e ON e.space_id = "
        "a.space_id AND e.kind = 'ASSET' AND e.entity_id = a.asset_id WHERE e.author_account_id = ?1), 0) + "
        "COALESCE((SELECT SUM(length(sealed)) FROM sync_account_data WHERE account_id = ?1), 0)");
    // Items are measured as their stored base64 text, images and recovery copies as raw bytes. The
    // author column follows the latest write, so an item and its image move to the usage of
    // whoever changed it last. Each sum falls back to 0, so an account with nothing stored still
    // gets a number.
    used.bind(1, caller.account_id);
    used.step();
    json::Ordered usage = json::Ordered::object();
    usage["usedBytes"] = used.integer(0);
    usage["quotaBytes"] = ctx.quota_bytes;
    json::Ordered out = json::Ordered::object();
    out["workspaces"] = std::move(spaces);
    out["usage"] = std::move(usage);
    return Reply::json(out);
  });
}

Reply create_space(SyncContext& ctx, Call& call) {
  auto body = call.body();
  const std::string id = body.text("workspaceId");
  auto delivered = from_base64(body.text("deliveredKey"));
  if (!is_uuid(id)) throw invalid_field("Identificador de espaço inválido.");
  if (!delivered || delivered->size() < 73 || delivered->size() > 200) throw invalid_field("Chave entregue inválida.");
  Reply reply = ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    auto known = ctx.db.prepare("SELECT 1 FROM sync_spaces WHERE id = ?1");
    known.bind(1, id);
    // A second first key would split the members between two keys.
    if (known.step()) throw ApiError(409, "WORKSPACE_EXISTS", "Este espaço já existe no servidor.");
    // The space goes in before its member and delivery, which refer to it by foreign key.
    ctx.db.prepare("INSERT INTO sync_spaces (id, owner_account_id) VALUES (?1, ?2)")
        .bind(1, id)
        .bind(2, caller.account_id)
        .run();
    ctx.db.prepare("INSERT INTO sync_members (space_id, account_id, role, joined_ms) VALUES (?1, ?2, 'ADMIN', ?3)")
        .bind(1, id)
        .bind(2, caller.account_id)
        .bind(3, ctx.clock.now_ms())
        .run();
    // The creator's copy is filed as version 1, the version push assumes when a request names
    // none. Without this row list_spaces would not show the new space to its own creator.
    ctx.db
        .prepare(
            "INSERT INTO sync_deliveries (space_id, key_version, account_id, delivered_key) VALUES (?1, 1, ?2, ?3)")
        .bind(1, id)
        .bind(2, caller.account_id)
        .bind_blob(3, *delivered)
        .run();
    // Needs the member row inserted above: the counters are raised for whoever is a member at this
    // moment.
    raise_space_ticks(ctx.db, id);
    return Reply::empty();
  });
  // Only after the commit. A poll woken sooner would read its old counter and go back to sleep.
  tick_bell().ring();
  return reply;
}

// The space's switches for editors.
struct EditorSwitches {
  // editor_switches fills these by position, so their order has to match the columns of its
  // SELECT.
  bool events = false, polls = false, add = false;
};

EditorSwitches editor_switches(Database& db, const std::string& space) {
  auto st = db.prepare("SELECT editors_events, editors_polls, editors_add_events FROM sync_spaces WHERE id = ?1");
  st.bind(1, space);
  st.step();
  return {st.integer(0) != 0, st.integer(1) != 0, st.integer(2) != 0};
}

// Whether the role may make the change, the editors' switches read once for
// the push they are asked about in.
bool allowed(const std::optional<EditorSwitches>& switches, const std::string& role, const std::string& kind,
             const std::string& op) {
  // The switches are dereferenced only for an EDITOR, the one role push loads them for. A role
  // that is neither ADMIN nor EDITOR may only vote in polls.
  if (role == "ADMIN") return true;
  if (role != "EDITOR") return kind == "POLL_VOTE";
  const bool events = switches->events, polls = switches->polls, add = switches->add;
  if (kind == "WORKSPACE") return false;
  if (kind == "SESSION_RECORD") return op == "DELETE";
  // Must stay ahead of the next line, which would otherwise decide creation too. With events on
  // and add off, an editor can change, restore or delete events but not create one.
  if (kind == "EVENT" && op == "CREATE") return add;
  if (kind == "CALENDAR" || kind == "EVENT" || kind == "EVENT_OVERRIDE") return events;
  if (kind == "POLL") return polls;
  // What is left of the kinds push_checks knows: notebooks, tags, assets, notes and poll votes.
  return true;
}

json::Ordered rejected(const std::string& id, const std::string& code, const std::string& message) {
  json::Ordered r = json::Ordered::object();
  r["mutationId"] = id;
  r["status"] = "REJECTED";
  json::Ordered e = json::Ordered::object();
  e["code"] = code;
  e["message"] = message;
  r["error"] = std::move(e);
  return r;
}

// Answers each mutation on its own, in the order sent: acknowledged, rejected or in conflict. A
// malformed one throws instead and ends the whole request. Mutations are judged one after another
// against the rows as they stand, so a later one sees what an earlier one in the same push wrote.
Reply push(SyncContext& ctx, Call& call) {
  auto body = call.body();
  const std::string space = body.text("workspaceId");
  const std::string device = body.text("deviceId");
  if (!body.has("mutations")) throw bad_request();
  const auto& mutations = body.value().at("mutations");
  if (!mutations.is_array()) throw bad_request();
  // Lives outside the transaction because the bell after it needs the answer. A push of nothing
  // but repeats, refusals and conflicts leaves counters and bell alone.
  bool accepted = false;
  Reply reply = ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    const std::string role = require_member(ctx.db, space, caller.account_id);
    // Sealed with a key the space has replaced (a member left since), the
    // changes would open for whoever still holds the old one. A push that
    // names no version was sealed with the first key.
    {
      const json::Value* named = body.value().contains("keyVersion") ? &body.value().at("keyVersion") : nullptr;
      // A keyVersion that is not an integer counts as the first key too. With the space at version
      // 3, a push sealed with 2, or naming none, gets the 409 as a whole and no mutation is looked
      // at.
      const std::int64_t sealed_with = named && named->is_number_integer() ? named->get<std::int64_t>() : 1;
      auto key = ctx.db.prepare("SELECT key_version FROM sync_spaces WHERE id = ?1");
      key.bind(1, space);
      if (key.step() && sealed_with < key.integer(0)) {
        throw ApiError(409, "STALE_KEY_VERSION", "A chave do espaço mudou; este computador busca a nova e envia de novo.");
      }
    }
    // Read once for the whole push (the transaction holds them still); each
    // statement is prepared once and run again for every mutation.
    std::optional<EditorSwitches> switches;
    if (role == "EDITOR") switches = editor_switches(ctx.db, space);
    auto seen = ctx.db.prepare("SELECT 1 FROM sync_mutations WHERE space_id = ?1 AND mutation_id = ?2");
    auto current = ctx.db.prepare(
        "SELECT revision, deleted, sealed, author_account_id, mutation_id, first_author_account_id FROM sync_entities "
        "WHERE space_id = ?1 "
        "AND kind = ?2 AND entity_id = ?3");
    auto next_head = ctx.db.prepare("UPDATE sync_spaces SET head = head + 1 WHERE id = ?1 RETURNING head");
    // The first author is set from the writer on insert and is missing from the update list on
    // purpose: it survives every later write, and the private-mark rule depends on that.
    auto write = ctx.db.prepare(
        "INSERT INTO sync_entities (space_id, kind, entity_id, revision, deleted, sealed, sequence, "
        "author_account_id, author_role, mutation_id, device_id, first_author_account_id) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?8) ON CONFLICT (space_id, kind, entity_id) DO UPDATE SET "
        "revision = excluded.revision, "
        "deleted = excluded.deleted, sealed = excluded.sealed, sequence = excluded.sequence, "
        "author_account_id = excluded.author_account_id, author_role = excluded.author_role, "
        "mutation_id = excluded.mutation_id, device_id = excluded.device_id");
    auto remember = ctx.db.prepare("INSERT INTO sync_mutations (space_id, mutation_id) VALUES (?1, ?2)");
    json::Ordered results = json::Ordered::array();
    for (const auto& m : mutations) {
      const Body mb = Body::part(m);
      const std::string id = mb.text("mutationId");
      const std::string kind = mb.text("entityType");
      const std::string entity = mb.text("entityId");
      const std::string op = mb.text("operation");
      const std::string sealed_text = mb.text("sealed");
      if (!m.contains("resultingRevision") || !m.at("resultingRevision").is_number()) throw bad_request();
      seen.reset();
      seen.bind(1, space).bind(2, id);
      json::Ordered r = json::Ordered::object();
      r["mutationId"] = id;
      // A repeat is acknowledged without writing, so a client that lost the answer can send again.
      // This comes before the other checks, so a change already kept is still acknowledged if the
      // sender's role has been lowered since.
      if (seen.step()) {
        r["status"] = "ACKNOWLEDGED";
        results.push_back(std::move(r));
        continue;
      }
      if (auto refusal = refused_mutation(m)) {
        results.push_back(rejected(id, refusal->code, refusal->message));
        continue;
      }
      // Both within 1…2^53−1 now. A plain value and a flag: GCC takes an
      // optional here for one it may read unset.
      const std::int64_t resulting = m.at("resultingRevision").get<std::int64_t>();
      // A null base counts as no base, as in refused_mutation.
      const bool has_base = m.contains("baseRevision") && m.at("baseRevision").is_number_integer();
      const std::int64_t base = has_base ? m.at("baseRevision").get<std::int64_t>() : 0;
      auto sealed = from_base64(sealed_text);
      // Applies to deletions as well: they too must carry an envelope.
      if (!sealed || !is_envelope(*sealed)) {
        results.push_back(rejected(id, "INVALID_MUTATION", "Conteúdo trancado em formato desconhecido."));
        continue;
      }
      if (!allowed(switches, role, kind, op)) {
        results.push_back(rejected(id, "FORBIDDEN", "Seu papel neste espaço não permite esta mudança."));
        continue;
      }
      current.reset();
      current.bind(1, space).bind(2, kind).bind(3, entity);
      // A deleted item keeps its row, so it exists here and goes through the checks below. Where
      // the row names no first author, its latest author stands in.
      const bool exists = current.step();
      // An item sealed for one account alone is that account's: nobody else
      // can read it, so nobody else may replace or delete it.
      const std::optional<std::string> first_author =
          !exists ? std::nullopt : current.is_null(5) ? std::optional(current.text(3)) : std::optional(current.text(5));
      // Must come before the conflict check, because a conflict answer carries the stored item.
      if (exists && private_mark_refused(first_author, is_private_item(current.text(2)), *sealed, caller.account_id)) {
        results.push_back(rejected(id, "FORBIDDEN", "Este item é particular de outra pessoa do espaço."));
        continue;
      }
      // An existing item is replaced only from the revision it holds. Stored at 5, a change with
      // base 5 and resulting 7 is written; base 4, or no base, gets the stored version back as a
      // conflict. An item the server does not have is written whatever base it names.
      if (exists && !(has_base && base == current.integer(0) && resulting > base)) {
        r["status"] = "CONFLICT";
        json::Ordered c = json::Ordered::object();
        c["currentRevision"] = current.integer(0);
        c["deleted"] = current.integer(1) != 0;
        c["sealed"] = current.text(2);
        // Only to the account that wrote it: a computer whose answer was
        // lost finds its own earlier mutation here and is no conflict.
        if (!current.is_null(4) && current.text(3) == caller.account_id) c["mutationId"] = current.text(4);
        r["conflict"] = std::move(c);
        results.push_back(std::move(r));
        continue;
      }
      // Reached only by changes that will be written, so refusals and conflicts use up no sequence
      // number.
      next_head.reset();
      next_head.bind(1, space);
      next_head.step();
      const std::int64_t sequence = next_head.integer(0);
      write.reset();
      // Keeps the base64 text as it came, not the decoded bytes; pull and state return it
      // unchanged and is_private_item reads its first characters.
      write.bind(1, space)
          .bind(2, kind)
          .bind(3, entity)
          .bind(4, resulting)
          .bind(5, op == "DELETE")
          .bind(6, sealed_text)
          .bind(7, sequence)
          .bind(8, caller.account_id)
          .bind(9, role)
          .bind(10, id)
          .bind(11, device)
          .run();
      remember.reset();
      // Only written changes are remembered. A rejected or conflicting id may be sent again and is
      // judged afresh.
      remember.bind(1, space).bind(2, id).run();
      accepted = true;
      r["status"] = "ACKNOWLEDGED";
      results.push_back(std::move(r));
    }
    auto head = ctx.db.prepare("SELECT head FROM sync_spaces WHERE id = ?1");
    head.bind(1, space);
    head.step();
    json::Ordered out = json::Ordered::object();
    out["cursor"] = head.integer(0);
    out["results"] = std::move(results);
    // Once per push, however many changes it held; each member's counter moves by one.
    if (accepted) raise_space_ticks(ctx.db, space);
    return Reply::json(out);
  });
  if (accepted) tick_bell().ring();
  return reply;
}

Reply pull(SyncContext& ctx, Call& call) {
  auto body = call.body();
  const std::string space = body.text("workspaceId");
  // Read for the check alone: a request without these fields is refused, and the values are not
  // used.
  body.text("deviceId");
  body.text("protocolVersion");
  const std::int64_t cursor = body.integer("cursor");
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    require_member(ctx.db, space, caller.account_id);
    auto head_st = ctx.db.prepare("SELECT head FROM sync_spaces WHERE id = ?1");
    head_st.bind(1, space);
    head_st.step();
    const std::int64_t head = head_st.integer(0);
    auto st = ctx.db.prepare(
        "SELECT kind, entity_id, deleted, sealed, revision, sequence, author_account_id, author_role "
        "FROM sync_entities WHERE space_id = ?1 AND sequence > ?2 ORDER BY sequence LIMIT ?3");
    // Asks for one row beyond the page; if it turns up, more is waiting.
    st.bind(1, space).bind(2, cursor).bind(3, kPullPage + 1);
    json::Ordered mutations = json::Ordered::array();
    std::int64_t last = -1, bytes = 0, count = 0;
    bool more = false;
    while (st.step()) {
      const std::int64_t size = static_cast<std::int64_t>(st.text(3).size());
      // The first item always goes, even if it exceeds the byte limit alone, or the reader would
      // ask from the same cursor forever. Items of 5 and 4 MiB go out as two pages.
      if (count == kPullPage || (count > 0 && bytes + size > kStatePageBytes)) {
        more = true;
        break;
      }
      json::Ordered m = json::Ordered::object();
      m["entityType"] = st.text(0);
      m["entityId"] = st.text(1);
      // The row keeps a deleted flag and not the operation, so creations and restores also arrive
      // as UPDATE.
      m["operation"] = st.integer(2) != 0 ? "DELETE" : "UPDATE";
      m["sealed"] = st.text(3);
      m["resultingRevision"] = st.integer(4);
      m["accountId"] = st.text(6);
      m["authorRole"] = st.text(7);
      bytes += size;
      last = st.integer(5);
      ++count;
      mutations.push_back(std::move(m));
    }
    json::Ordered out = json::Ordered::object();
    // The cursor moves to the last item sent, or to the head when nothing was left. Sequences may
    // have gaps: an item written at 3 and again at 8 is found only at 8.
    out["cursor"] = last < 0 ? head : last;
    out["mutations"] = std::move(mutations);
    out["hasMore"] = more;
    out["epoch"] = epoch_of(ctx.db);
    out["head"] = head;
    return Reply::json(out);
  });
}

// Answers at once unless the caller already holds the current counter;
// then holds up to 25 s, outside the database lock, for it to move.
Reply wait(SyncContext& ctx, Call& call) {
  auto body = call.body();
  const auto& v = body.value();
  std::optional<std::int64_t> since;
  if (v.contains("since") && !v.at("since").is_null()) since = body.integer("since");
  std::string account;
  TickBell& bell = tick_bell();
  std::uint64_t rung = 0;
  {
    std::lock_guard lock(bell.mu);
    // Taken before the counter is read. A change that commits and rings between the two makes the
    // counts differ, so the first wait below returns at once instead of sleeping through it.
    rung = bell.rung;
  }
  std::int64_t tick = ctx.db.transaction([&] {
    account = authenticate(ctx.db, ctx.clock, call).account_id;
    return tick_of(ctx.db, account);
  });
  const auto until = std::chrono::steady_clock::now() + kWaitHold;
  std::optional<HeldRequest> held;
  // Created only when the request is really going to wait, and kept until the handler returns.
  if (since && tick == *since) held.emplace();
  while (since && tick == *since && std::chrono::steady_clock::now() < until) {
    {
      std::unique_lock lock(bell.mu);
      // False means the 25 seconds ran out with no ring; the unchanged counter is then the answer.
      if (!bell.cv.wait_until(lock, until, [&] { return bell.rung != rung; })) break;
      rung = bell.rung;
    }
    // The bell rings for every account, so the caller's own counter decides whether to answer or
    // wait again. The mutex is released by now, so ringing is not held up by this read.
    tick = ctx.db.transaction([&] { return tick_of(ctx.db, account); });
  }
  json::Ordered out = json::Ordered::object();
  out["tick"] = tick;
  return Reply::json(out);
}

Reply state(SyncContext& ctx, Call& call) {
  auto body = call.body();
  const std::string space = body.text("workspaceId");
  body.text("protocolVersion");
  const auto& v = body.value();
  std::optional<std::int64_t> after;
  if (v.contains("after") && !v.at("after").is_null()) after = body.integer("after");
  std::optional<std::string> kind;
  if (body.has("entityType")) kind = body.text("entityType");
  // Clamped, not refused: 0 becomes 1 and 1000 becomes 200.
  const std::int64_t limit =
      std::clamp<std::int64_t>(body.integer_if_present("limit").value_or(kStatePage), 1, kStatePage);
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    require_member(ctx.db, space, caller.account_id);
    auto st = ctx.db.prepare(
        "SELECT kind, entity_id, deleted, sealed, revision, sequence FROM sync_entities WHERE space_id = ?1 "
        "AND sequence > ?2 AND (?3 IS NULL OR kind = ?3) ORDER BY sequence LIMIT ?4");
    // An unset kind is bound as null and matches every kind. As in pull, the extra row only tells
    // whether more follows.
    st.bind(1, space).bind(2, after.value_or(0)).bind(3, kind).bind(4, limit + 1);
    json::Ordered items = json::Ordered::array();
    std::int64_t last = after.value_or(0), bytes = 0, count = 0;
    bool more = false;
    while (st.step()) {
      // Same page rule as pull: a single oversized item still goes out alone.
      if (count == limit || (count > 0 && bytes + static_cast<std::int64_t>(st.text(3).size()) > kStatePageBytes)) {
        more = true;
        break;
      }
      json::Ordered item = json::Ordered::object();
      item["entityType"] = st.text(0);
      item["entityId"] = st.text(1);
      item["deleted"] = st.integer(2) != 0;
      item["sealed"] = st.text(3);
      item["revision"] = st.integer(4);
      bytes += static_cast<std::int64_t>(st.text(3).size());
      last = st.integer(5);
      ++count;
      items.push_back(std::move(item));
    }
    json::Ordered out = json::Ordered::object();
    // Only the first page carries the cursor, taken from the head as it was then. An item written
    // while the client is still paging gets a higher sequence, so a pull from this cursor finds
    // it.
    if (!after) {
      auto head = ctx.db.prepare("SELECT head FROM sync_spaces WHERE id = ?1");
      head.bind(1, space);
      head.step();
      out["cursor"] = head.integer(0);
    }
    out["items"] = std::move(items);
    if (more) {
      // The client sends this back as after; null says the listing is complete.
      out["next"] = last;
    } else {
      out["next"] = nullptr;
    }
    return Reply::json(out);
  });
}

Reply put_asset(SyncContext& ctx, Call& call) {
  auto body = call.body();
  body.text("protocolVersion");
  auto sealed = from_base64(body.text("sealed"));
  if (!sealed || !is_envelope(*sealed) || sealed->size() > kMaxAssetBytes + 1) {
    throw invalid_field("Imagem trancada em formato desconhecido.");
  }
  const std::string& space = call.params.at(0);
  const std::string& asset = call.params.at(1);
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    require_member(ctx.db, space, caller.account_id);
    // Sending the same image id again replaces the contents. No counter is raised here, so an
    // upload by itself wakes no waiting member.
    ctx.db
        .prepare(
            "INSERT INTO sync_assets (space_id, asset_id, sealed) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (space_id, asset_id) DO UPDATE SET sealed = excluded.sealed")
        .bind(1, space)
        .bind(2, asset)
        .bind_blob(3, *sealed)
        .run();
    return Reply::empty();
  });
}

}  // namespace

// Opens the member counters to code outside this file, such as the account deletion. The caller
// supplies the transaction and calls ring_sync_ticks once it has committed.
void raise_member_ticks(Database& db, const std::string& space) { raise_space_ticks(db, space); }

// For an account to be told on its own, whether or not it shares a space with the one making the
// change. Same duty to ring after the commit.
void raise_account_tick(Database& db, const std::string& account) {
  db.prepare(
        "INSERT INTO sync_ticks (account_id, tick) VALUES (?1, 1) ON CONFLICT (account_id) DO UPDATE SET tick = tick + 1")
      .bind(1, account)
      .run();
}

void ring_sync_ticks() { tick_bell().ring(); }

void add_sync_routes(Router& router, SyncContext& ctx) {
  auto route = [&](const char* method, const char* path, Reply (*f)(SyncContext&, Call&)) {
    // The context is held by reference and must outlive the router; the handler pointer is copied.
    router.add(method, path, [&ctx, f](Call& call) { return f(ctx, call); });
  };
  route("GET", "/v1/sync/keys", get_keys);
  route("PUT", "/v1/sync/keys", put_keys);
  route("GET", "/v1/sync/workspaces", list_spaces);
  route("POST", "/v1/sync/workspaces", create_space);
  route("POST", "/v1/sync/push", push);
  route("POST", "/v1/sync/state", state);
  route("POST", "/v1/sync/pull", pull);
  route("POST", "/v1/sync/wait", wait);
  // The two placeholders reach put_asset by position: the space first, then the image.
  route("PUT", "/v1/sync/assets/{}/{}", put_asset);
}

}  // namespace norvo::server
