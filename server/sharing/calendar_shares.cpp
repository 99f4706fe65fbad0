/*
 * Serves the calendar share routes from one table, calendar_shares, whose rows hold a share's
 * status, its sealed key and its latest sealed feed. Each handler authenticates inside a database
 * transaction, and the handlers that take a share id then load the row through party_share before
 * they look at which side the caller is on. Handlers that write raise the sync counters of both
 * accounts in that same transaction and wake held polls after it returns. The feed's revision
 * number ties put_feed and get_feed together: the owner must name the current one to replace the
 * feed, and the recipient names the one it holds to skip a download.
 */
#include "server/sharing/calendar_shares.h"

#include "server/core/base64.h"

#include <sodium.h>

#include <optional>
#include <string>

#include "core/ids.h"
#include "server/account/rules.h"
#include "server/account/sessions.h"
#include "server/sync/sync_routes.h"

namespace norvo::server {

namespace {

constexpr std::size_t kMinDelivery = 73;
constexpr std::size_t kMaxDelivery = 200;
constexpr std::size_t kMinEnvelope = 41;
// A feed is a whole calendar; it stays well below the body limit.
constexpr std::size_t kMaxFeedBytes = 32 * 1024 * 1024;

ApiError invalid_field(std::string message) { return {400, "INVALID_FIELD", std::move(message)}; }
ApiError share_not_found() { return {404, "NOT_FOUND", "Compartilhamento não encontrado."}; }

// One row of calendar_shares. The two optionals stay empty until the owner has stored a key and a
// feed, and get_feed relies on that to tell "not there yet" from real content.
struct Share {
  std::string id;
  std::string owner;
  std::string recipient;
  std::string status;
  std::optional<std::string> delivered_key;
  std::int64_t feed_revision = 0;
  std::optional<std::string> sealed_feed;
};

// The share, seen only by its two sides: anyone else is told it does not
// exist, as after it was deleted.
Share party_share(Database& db, const std::string& id, const std::string& caller) {
  // The column order here is the index order used below, so a new column belongs at the end or
  // every index moves.
  auto st = db.prepare(
      "SELECT id, owner_account_id, recipient_account_id, status, delivered_key, feed_revision, sealed_feed "
      "FROM calendar_shares WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) throw share_not_found();
  Share s{st.text(0), st.text(1), st.text(2), st.text(3), std::nullopt, st.integer(5), std::nullopt};
  if (!st.is_null(4)) s.delivered_key = st.blob(4);
  if (!st.is_null(6)) s.sealed_feed = st.blob(6);
  // A stranger gets the very error a missing id gives, so an id cannot be probed. Callers still
  // have to check which of the two sides they are serving.
  if (caller != s.owner && caller != s.recipient) throw share_not_found();
  return s;
}

// Both sides fetch again on their next pass.
void raise_ticks(Database& db, const Share& s) {
  // The account ids come from the loaded Share and not from the table, so this also works after
  // delete_share has removed the row. Call it inside the transaction that makes the change, so
  // that the counters and the change commit together.
  for (const auto* account : {&s.owner, &s.recipient}) {
    raise_account_tick(db, *account);
  }
}

// Gives an empty name, not an error, when the account row is gone, so one such share does not
// break the whole listing.
std::string display_name(Database& db, const std::string& account) {
  auto st = db.prepare("SELECT display_name FROM accounts WHERE id = ?1");
  st.bind(1, account);
  return st.step() ? st.text(0) : std::string();
}

// A user name (one leading "@" dropped) or an e-mail, ignoring case.
std::optional<std::string> account_of_target(Database& db, const std::string& target) {
  std::string key = ascii_lower(trimmed(target));
  // "@Ana" becomes "ana" and can match a user name. Text with a second "@" keeps its first one,
  // and a lone "@" ends up empty and finds nobody.
  if (!key.empty() && key.front() == '@' && key.find('@', 1) == std::string::npos) key.erase(0, 1);
  if (key.empty()) return std::nullopt;
  // One key is tried against both columns. A disabled account is treated as if it did not exist.
  auto st = db.prepare("SELECT id FROM accounts WHERE (username = ?1 OR email_key = ?1) AND disabled = 0");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

Reply create_share(AccountContext& ctx, Call& call) {
  const Body body = call.body();
  const std::string target = body.text("target");
  Reply reply = ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    const auto recipient = account_of_target(ctx.db, target);
    if (!recipient) throw ApiError(404, "NOT_FOUND", "Não achamos ninguém com esse nome de usuário ou e-mail.");
    if (*recipient == caller.account_id) {
      throw ApiError(400, "INVALID_TARGET", "Não dá para compartilhar o calendário com você mesmo.");
    }
    // A share starts without key or feed. The insert below does not name those columns or
    // feed_revision, so their column defaults have to agree with this: party_share reads
    // feed_revision as a plain number.
    Share s{new_uuid_v4().to_string(), caller.account_id, *recipient, "PENDING", std::nullopt, 0, std::nullopt};
    ctx.db
        .prepare("INSERT INTO calendar_shares (id, owner_account_id, recipient_account_id, status, created_ms) "
                 "VALUES (?1, ?2, ?3, 'PENDING', ?4)")
        .bind(1, s.id)
        .bind(2, s.owner)
        .bind(3, s.recipient)
        .bind(4, ctx.clock.now_ms())
        .run();
    // The recipient learns of the new share through its raised counter, and the owner's other
    // computers through theirs.
    raise_ticks(ctx.db, s);
    json::Ordered out = json::Ordered::object();
    out["shareId"] = s.id;
    return Reply::json(out);
  });
  // Held long polls read the raised counters once they have committed.
  ring_sync_ticks();
  return reply;
}

json::Ordered recipient_organizations(Database& db, const std::string& account) {
  auto st = db.prepare(
      "SELECT o.id, o.name, o.features FROM organization_members m JOIN organizations o ON o.id = "
      "m.organization_id WHERE m.account_id = ?1 ORDER BY m.joined_ms, o.id");
  st.bind(1, account);
  json::Ordered list = json::Ordered::array();
  while (st.step()) {
    json::Ordered o = json::Ordered::object();
    o["organizationId"] = st.text(0);
    o["name"] = st.text(1);
    // Features are stored as JSON text. Parsing them puts real JSON into the reply instead of a
    // quoted string.
    o["features"] = json::Ordered::parse(st.text(2));
    list.push_back(std::move(o));
  }
  return list;
}

Reply list_shares(AccountContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    json::Ordered outgoing = json::Ordered::array();
    {
      // The left join keeps shares whose recipient has no public key stored; they are listed with
      // a null publicKey. The id in the ordering settles ties between shares created in the same
      // millisecond.
      auto st = ctx.db.prepare(
          "SELECT s.id, s.status, s.recipient_account_id, s.delivered_key IS NOT NULL, s.feed_revision, k.public_key "
          "FROM calendar_shares s LEFT JOIN sync_account_keys k ON k.account_id = s.recipient_account_id "
          "WHERE s.owner_account_id = ?1 ORDER BY s.created_ms, s.id");
      st.bind(1, caller.account_id);
      while (st.step()) {
        json::Ordered o = json::Ordered::object();
        o["shareId"] = st.text(0);
        o["status"] = st.text(1);
        o["targetName"] = display_name(ctx.db, st.text(2));
        // SQL yields 1 or 0 for the IS NOT NULL test, so the owner learns whether a key is stored
        // without the key being read.
        o["keyDelivered"] = st.integer(3) == 1;
        o["organizations"] = recipient_organizations(ctx.db, st.text(2));
        o["publicKey"] = st.is_null(5) ? json::Ordered(nullptr) : json::Ordered(to_base64(st.blob(5)));
        o["feedRevision"] = st.integer(4);
        outgoing.push_back(std::move(o));
      }
    }
    json::Ordered incoming = json::Ordered::array();
    {
      // The recipient's list carries no key or feed; those come from get_feed, one share at a
      // time.
      auto st = ctx.db.prepare(
          "SELECT id, status, owner_account_id FROM calendar_shares WHERE recipient_account_id = ?1 "
          "ORDER BY created_ms, id");
      st.bind(1, caller.account_id);
      while (st.step()) {
        json::Ordered o = json::Ordered::object();
        o["shareId"] = st.text(0);
        o["ownerName"] = display_name(ctx.db, st.text(2));
        o["status"] = st.text(1);
        incoming.push_back(std::move(o));
      }
    }
    json::Ordered out = json::Ordered::object();
    out["outgoing"] = std::move(outgoing);
    out["incoming"] = std::move(incoming);
    return Reply::json(out);
  });
}

Reply delete_share(AccountContext& ctx, Call& call) {
  Reply reply = ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    const Share s = party_share(ctx.db, call.params[0], caller.account_id);
    // Either side may delete. The key and the feed are columns of this row and go with it.
    ctx.db.prepare("DELETE FROM calendar_shares WHERE id = ?1").bind(1, s.id).run();
    raise_ticks(ctx.db, s);
    return Reply::empty();
  });
  // Held long polls read the raised counters once they have committed.
  ring_sync_ticks();
  return reply;
}

// Only the recipient answers a share.
Reply answer_share(AccountContext& ctx, Call& call, const char* status) {
  Reply reply = ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    const Share s = party_share(ctx.db, call.params[0], caller.account_id);
    // The owner passes party_share, so it has to be turned away here. It gets "forbidden" and not
    // "not found", since it may know that the share exists.
    if (caller.account_id != s.recipient) throw forbidden();
    ctx.db.prepare("UPDATE calendar_shares SET status = ?2 WHERE id = ?1").bind(1, s.id).bind(2, status).run();
    raise_ticks(ctx.db, s);
    return Reply::empty();
  });
  // Held long polls read the raised counters once they have committed.
  ring_sync_ticks();
  return reply;
}

Reply put_key(AccountContext& ctx, Call& call) {
  const Body body = call.body();
  // Decoding and checking need no database, so they are done before the transaction is opened.
  const auto delivered = from_base64(body.text("deliveredKey"));
  // The size test comes before the look at the first byte, so an empty result never reaches the
  // index.
  if (!delivered || delivered->size() < kMinDelivery || delivered->size() > kMaxDelivery ||
      static_cast<unsigned char>((*delivered)[0]) != 0x01) {
    throw invalid_field("Chave entregue em formato desconhecido.");
  }
  Reply reply = ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    const Share s = party_share(ctx.db, call.params[0], caller.account_id);
    if (caller.account_id != s.owner) throw forbidden();
    // A second delivery overwrites the first; the row holds one key.
    ctx.db.prepare("UPDATE calendar_shares SET delivered_key = ?2 WHERE id = ?1").bind(1, s.id).bind_blob(2, *delivered).run();
    raise_ticks(ctx.db, s);
    return Reply::empty();
  });
  // Held long polls read the raised counters once they have committed.
  ring_sync_ticks();
  return reply;
}

Reply put_feed(AccountContext& ctx, Call& call) {
  const Body body = call.body();
  const std::int64_t base = body.integer("baseRevision");
  const auto sealed = from_base64(body.text("sealed"));
  // The limits apply to the decoded bytes. Base64 text is a third longer: a feed of exactly 32 MiB
  // arrives as about 44.7 million characters, so the body limit has to leave room for that.
  if (!sealed || sealed->size() < kMinEnvelope || sealed->size() > kMaxFeedBytes ||
      static_cast<unsigned char>((*sealed)[0]) != 0x01) {
    throw invalid_field("Conteúdo trancado em formato desconhecido.");
  }
  Reply reply = ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    const Share s = party_share(ctx.db, call.params[0], caller.account_id);
    if (caller.account_id != s.owner) throw forbidden();
    // Guards against lost updates. If the stored revision is 4 and two computers both send base 4,
    // the first stores 5 and the second gets this conflict. It can then ask get_feed without
    // `known`, learn 5 and try again. The test and the update must stay in one transaction.
    if (base != s.feed_revision) throw ApiError(409, "CONFLICT", "O calendário mudou no servidor.");
    const std::int64_t revision = s.feed_revision + 1;
    // The feed is replaced as a whole, and its revision moves in the same statement, so a reader
    // cannot see new content under an old number.
    ctx.db.prepare("UPDATE calendar_shares SET sealed_feed = ?2, feed_revision = ?3 WHERE id = ?1")
        .bind(1, s.id)
        .bind_blob(2, *sealed)
        .bind(3, revision)
        .run();
    raise_ticks(ctx.db, s);
    json::Ordered out = json::Ordered::object();
    out["revision"] = revision;
    return Reply::json(out);
  });
  // Held long polls read the raised counters once they have committed.
  ring_sync_ticks();
  return reply;
}

std::optional<std::int64_t> known_revision(const std::string& text) {
  // Eighteen digits stay below the 64-bit limit of about 9.22 times 10^18, while nineteen nines
  // would overflow the sum below. Signs and blanks are refused as non-digits; "007" reads as 7.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Without `known`: the revision, for the owner's retry after a conflict.
// With it: the feed and the key, unless nothing newer is there or the
// recipient could not open it yet.
Reply get_feed(AccountContext& ctx, Call& call) {
  std::optional<std::int64_t> known;
  if (call.request.has_param("known")) {
    known = known_revision(call.request.get_param_value("known"));
    // A `known` that is present but empty or malformed is an error and is not taken as absent,
    // which would give the caller the other form of reply.
    if (!known) throw bad_request();
  }
  return ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    const Share s = party_share(ctx.db, call.params[0], caller.account_id);
    json::Ordered out = json::Ordered::object();
    if (!known) {
      out["revision"] = s.feed_revision;
      return Reply::json(out);
    }
    // The test is for equality, not for "older than": a caller at 3 or at 9 gets the whole feed
    // when the server is at 5. The other two tests also keep the dereferences below valid.
    if (*known == s.feed_revision || !s.sealed_feed || !s.delivered_key) {
      out["unchanged"] = true;
      out["revision"] = s.feed_revision;
      return Reply::json(out);
    }
    out["unchanged"] = false;
    out["revision"] = s.feed_revision;
    out["sealed"] = to_base64(*s.sealed_feed);
    out["deliveredKey"] = to_base64(*s.delivered_key);
    return Reply::json(out);
  });
}

}  // namespace

// The handlers keep a reference to ctx, so it must outlive the router. The {} in a path becomes
// call.params[0], the share id that party_share looks up.
void add_calendar_share_routes(Router& router, AccountContext& ctx) {
  router.add("POST", "/v1/sync/calendar-shares", [&ctx](Call& call) { return create_share(ctx, call); });
  router.add("GET", "/v1/sync/calendar-shares", [&ctx](Call& call) { return list_shares(ctx, call); });
  router.add("DELETE", "/v1/sync/calendar-shares/{}", [&ctx](Call& call) { return delete_share(ctx, call); });
  router.add("POST", "/v1/sync/calendar-shares/{}/accept",
             [&ctx](Call& call) { return answer_share(ctx, call, "ACCEPTED"); });
  router.add("POST", "/v1/sync/calendar-shares/{}/decline",
             [&ctx](Call& call) { return answer_share(ctx, call, "DECLINED"); });
  router.add("PUT", "/v1/sync/calendar-shares/{}/key", [&ctx](Call& call) { return put_key(ctx, call); });
  router.add("PUT", "/v1/sync/calendar-shares/{}/feed", [&ctx](Call& call) { return put_feed(ctx, call); });
  router.add("GET", "/v1/sync/calendar-shares/{}/feed", [&ctx](Call& call) { return get_feed(ctx, call); });
}

}  // namespace norvo::server
