/*
 * Carries out each calendar-share action by pairing a request to the account server with changes
 * to local rows. The server's answer decides what is kept. Sharing and stopping ask the server
 * first and then write locally, while accepting places the subscription first and takes it back if
 * the server refuses. Listing merges one server list with the local share rows and subscriptions.
 * The two sides are tied together by the share id, which is the key of calendar_shares_out and is
 * stored as share_id on calendar_subscriptions.
 */
#include "sharing/calendar_share_commands.h"

#include <fmt/format.h>

#include "account/account_client.h"
#include "account/devices.h"
#include "calendar/calendars.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "sharing/calendar_share_rows.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/rows.h"

namespace norvo::sharing {

namespace {

constexpr std::size_t kMaxTargetLabelChars = 254;
constexpr std::size_t kMaxOwnerNameChars = 255;

// Throws before any request is built when no account is signed in, so callers can use the
// reference without a null check. The client stays owned by the engine.
account::AccountClient& client_of(SyncEngine& engine) {
  if (!engine.account_client()) throw account::not_signed_in();
  return *engine.account_client();
}

bool ok_status(const account::ServerReply& r) { return r.status >= 200 && r.status <= 299; }

// The id goes through path_segment, but the tail is appended as it stands, so a tail must bring
// its own slash. "/accept" addresses that action, and an empty tail addresses the share itself, as
// the DELETE in sync_stop_calendar_share does.
std::string share_path(std::string_view share_id, std::string_view tail = {}) {
  return "/sync/calendar-shares/" + account::path_segment(share_id) + std::string(tail);
}

using json::text_member;

// The select list and map_share_out_row belong together: the columns come from kShareOutColumns,
// so the mapper reads them in that order. No matching row is an error here, not an empty result.
play::ShareOutRow read_share_row(sqlite3* conn, std::string_view id) {
  db::Statement st(conn, fmt::format("SELECT {} FROM calendar_shares_out WHERE id = ?1", play::kShareOutColumns));
  st.bind(1, id);
  if (!st.step()) throw not_found_error("Compartilhamento não encontrado.");
  return play::map_share_out_row(st);
}

}  // namespace

json::Ordered IncomingShareDto::to_json() const {
  json::Ordered o;
  o["shareId"] = share_id;
  o["ownerName"] = owner_name;
  o["status"] = status;
  // The key is present even when the share is not placed in a calendar here, with null as its
  // value.
  o["placed"] = placed ? placed->to_json() : json::Ordered(nullptr);
  return o;
}

json::Ordered CalendarSharesDto::to_json() const {
  json::Ordered o;
  // The array is created before the loop, so an empty list still goes out as an array.
  o["outgoing"] = json::Ordered::array();
  for (const auto& s : outgoing) o["outgoing"].push_back(s.to_json());
  o["incoming"] = json::Ordered::array();
  for (const auto& s : incoming) o["incoming"].push_back(s.to_json());
  return o;
}

namespace {

// A 401 left after the request renewed the token once means the session is
// over (the refused renewal signed this computer out): NO_ACTIVE_SESSION, so
// the page asks for the account again; any other refusal as the server said.
CommandError share_refusal(const account::ServerReply& reply, std::string_view fallback) {
  CommandError e = server_error_message(reply.body, fallback);
  if (reply.status == 401) return CommandError(CommandErrorCode::NoActiveSession, e.message);
  return e;
}

}  // namespace

play::ShareOutDto sync_share_calendar(SyncEngine& engine, db::DbState& db, const std::string& workspace_id,
                                      const std::string& target, const Clock& clock) {
  // Checked before the request, so that someone who may not administer the space does not create a
  // share on the server.
  db.with_conn([&](sqlite3* conn) { db::with_storage_errors([&] { require_share_admin(conn, workspace_id); }); });
  const std::string trimmed(trim_white_space(target));
  if (trimmed.empty()) throw validation_error("Digite o nome de usuário ou o e-mail da pessoa.");

  json::Value body = json::Value::object();
  body["target"] = trimmed;
  const account::ServerReply reply = client_of(engine).authorized_request("POST", "/sync/calendar-shares", body);
  if (!ok_status(reply)) throw share_refusal(reply, "Não foi possível compartilhar o calendário.");
  // Without an id there is nothing to key the local row by, so a success reply lacking it is
  // treated as a failure.
  const auto share_id = text_member(reply.body, "shareId");
  if (!share_id) throw storage_error("Resposta inesperada do servidor.");

  const play::ShareOutDto share = db.with_conn([&](sqlite3* conn) {
    return db::with_storage_errors([&] {
      // This id comes from the server and becomes the row's primary key, so its form is checked
      // before it is stored.
      parse_uuid_v4(*share_id);
      // Checked a second time because the connection was released during the request, and the
      // user's role may have changed meanwhile.
      require_share_admin(conn, workspace_id);
      const std::string now = now_text(clock);
      // The label is cut to 254 characters for the local row only; the server was sent the whole
      // trimmed text. ?4 fills both timestamps, so a new row starts with created_at equal to
      // updated_at.
      db::Statement(conn,
                    "INSERT INTO calendar_shares_out (id, workspace_id, target_label, status, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, 'PENDING', ?4, ?4)")
          .bind(1, *share_id)
          .bind(2, workspace_id)
          .bind(3, std::string(first_scalars(trimmed, kMaxTargetLabelChars)))
          .bind(4, now)
          .run();
      return read_share_row(conn, *share_id).share;
    });
  });
  // Comes after the row is stored and the connection released, so the engine's next work can
  // already see the new share.
  engine.kick();
  return share;
}

CalendarSharesDto sync_calendar_shares(SyncEngine& engine, db::DbState& db, const Clock& clock) {
  const json::Value list = fetch_calendar_shares(client_of(engine));
  // Must run before the rows are read below, so that the outgoing half reflects the list just
  // fetched.
  sync_outgoing_share_rows(db, list, clock);
  CalendarSharesDto out;
  const auto rows = db.with_conn([&](sqlite3* conn) { return play::list_shares_out(conn); });
  for (const auto& row : rows)
    if (row.share.status != "STOPPED") out.outgoing.push_back(row.share);
  const auto placed = db.with_conn([&](sqlite3* conn) { return list_share_subscriptions(conn); });
  for (const auto& e : share_list_part(list, "incoming")) {
    IncomingShareDto in;
    in.share_id = text_member(e, "shareId").value_or("");
    in.owner_name = text_member(e, "ownerName").value_or("Alguém");
    in.status = text_member(e, "status").value_or("PENDING");
    // Looks for the subscription that carries this share id. The first match is taken, and with no
    // match placed stays empty.
    for (const auto& p : placed) {
      if (p.subscription.share_id == in.share_id) {
        in.placed = p.subscription;
        break;
      }
    }
    out.incoming.push_back(std::move(in));
  }
  return out;
}

void sync_stop_calendar_share(SyncEngine& engine, db::DbState& db, const std::string& share_id, bool remove_events,
                              const Clock& clock) {
  const account::ServerReply reply = client_of(engine).authorized_request("DELETE", share_path(share_id));
  // A 404 counts as success: the server no longer has the share, and the local rows must still be
  // cleared. Any other refusal leaves the local state untouched.
  if (!ok_status(reply) && reply.status != 404) throw share_refusal(reply, "Não foi possível parar.");
  db.with_conn([&](sqlite3* conn) {
    db::with_storage_errors([&] {
      // The row and the subscription go together: a half-done stop would
      // leave a calendar the pass no longer follows.
      db::Transaction tx(conn);
      // A DELETE that matches no row is not an error, so the same statement does for a recipient,
      // who has no outgoing row for this share.
      db::Statement(conn, "DELETE FROM calendar_shares_out WHERE id = ?1").bind(1, share_id).run();
      remove_share_subscriptions(conn, share_id, remove_events, clock);
      tx.commit();
    });
  });
}

imports::SubscriptionDto sync_accept_calendar_share(SyncEngine& engine, db::DbState& db, const std::string& share_id,
                                                    const std::string& workspace_id, const std::string& calendar_id,
                                                    const std::optional<std::string>& color, const Clock& clock) {
  account::AccountClient& client = client_of(engine);
  const json::Value list = fetch_calendar_shares(client);
  std::optional<std::string> owner;
  for (const auto& e : share_list_part(list, "incoming")) {
    // Comparing optionals means an entry without a text shareId never equals the wanted id.
    if (text_member(e, "shareId") == std::optional<std::string>(share_id)) {
      owner = text_member(e, "ownerName");
      break;
    }
  }
  if (!owner) throw not_found_error("Este compartilhamento não existe mais.");

  // True only when this call committed a new subscription. It decides whether a server refusal may
  // remove the row again.
  bool inserted = false;
  const imports::SubscriptionDto placed = db.with_conn([&](sqlite3* conn) {
    parse_uuid_v4(share_id);
    const auto checked_color = imports::check_subscription_color(color);
    parse_uuid_v4(workspace_id);
    parse_uuid_v4(calendar_id);
    return db::with_storage_errors([&] {
      db::Transaction tx(conn);
      db::SpaceWriteContext ctx = db::authorize_space_write(conn, workspace_id);
      ctx.now = now_text(clock);
      calendar::load_space_calendar(conn, workspace_id, calendar_id);
      std::optional<std::string> existing;
      {
        // Accepting the same share twice keeps one subscription. The stored one is returned as it
        // is, so the calendar and colour given this time are not applied, and inserted stays
        // false.
        db::Statement st(conn, "SELECT id FROM calendar_subscriptions WHERE share_id = ?1");
        st.bind(1, share_id);
        if (st.step()) existing = st.text(0);
      }
      if (existing) {
        tx.commit();
        return imports::load_subscription(conn, *existing);
      }
      // Received events are created in the calendar as this user: the place
      // must be one where they may add events.
      const db::SpaceRole role = db::require_space_role(conn, ctx.user_id, workspace_id, db::AccessMode::Write);
      if (!db::role_may_add_events(conn, workspace_id, role)) {
        throw access_denied_error("Neste espaço, só quem administra adiciona eventos.");
      }
      db::Statement count(conn, "SELECT COUNT(*) FROM calendar_subscriptions WHERE user_id = ?1");
      count.bind(1, ctx.user_id);
      count.step();
      // The limit counts the row about to be added: one below it passes and reaches it, while a
      // user already at it is refused. The check follows the lookup for an existing subscription,
      // so repeating an accept works even at the limit.
      if (count.int64(0) >= imports::kMaxSubscriptionsPerUser) {
        throw validation_error(fmt::format("Dá para manter até {} agendas atualizadas.",
                                           imports::kMaxSubscriptionsPerUser));
      }
      // The owner's name is cut on its own first because share_owner stores it without the prefix.
      // The prefix adds 14 characters, so a 255-character owner makes 269, and the second cut
      // leaves 241 of them in the subscription's name.
      const std::string owner_name(first_scalars(trim_white_space(*owner), kMaxOwnerNameChars));
      const std::string name = owner_name.empty()
                                   ? std::string("Calendário compartilhado")
                                   : std::string(first_scalars("Calendário de " + owner_name, kMaxOwnerNameChars));
      const std::string id = new_uuid_v4().to_string();
      db::Statement(conn,
                    "INSERT INTO calendar_subscriptions (id, user_id, workspace_id, calendar_id, name, color, "
                    "created_at, share_id, share_owner) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
          .bind(1, id)
          .bind(2, ctx.user_id)
          .bind(3, workspace_id)
          .bind(4, calendar_id)
          .bind(5, name)
          .bind(6, checked_color)
          .bind(7, ctx.now)
          .bind(8, share_id)
          .bind(9, owner_name)
          .run();
      tx.commit();
      // Set after the commit, so a rolled-back insert is not taken for one that needs undoing.
      inserted = true;
      return imports::load_subscription(conn, id);
    });
  });

  // Sent after the local transaction has ended. A share that was already placed is confirmed to
  // the server again.
  const account::ServerReply reply = client.authorized_request("POST", share_path(share_id, "/accept"));
  if (ok_status(reply)) {
    engine.kick();
    return placed;
  }
  // One placed by an earlier accept stays for the pass to judge: removing
  // it on a passing refusal would drop a working calendar.
  if (inserted) {
    // A failed cleanup is swallowed so that the caller gets the server's refusal, which is the
    // reason the accept failed.
    try {
      db.with_conn([&](sqlite3* conn) { remove_share_subscriptions(conn, share_id, false, clock); });
    } catch (...) {
    }
  }
  throw share_refusal(reply, "Não foi possível aceitar o calendário.");
}

// Touches no local rows: the outcome is held by the server alone and shows up with the next
// fetched list.
void sync_decline_calendar_share(SyncEngine& engine, const std::string& share_id) {
  const account::ServerReply reply = client_of(engine).authorized_request("POST", share_path(share_id, "/decline"));
  if (!ok_status(reply)) throw share_refusal(reply, "Não foi possível recusar.");
}

imports::SubscriptionDto set_received_calendar_color(sqlite3* conn, const std::string& subscription_id,
                                                     const std::optional<std::string>& color) {
  const imports::SubscriptionDto stored = imports::load_subscription(conn, subscription_id);
  // Only subscriptions that came from a share carry a share_id; others are refused before anything
  // is changed.
  if (!stored.share_id) throw validation_error("Esta agenda não é um calendário compartilhado.");
  // The stored name is passed back unchanged, so the rename call alters the colour alone.
  const imports::SubscriptionDto renamed = imports::rename_subscription(conn, subscription_id, stored.name, color);
  db::with_storage_errors([&] {
    // Forgets which revision was last applied. A pull given this value asks with known=0, and
    // apply_shared_feed writes the real revision back once the feed has been applied.
    db::Statement(conn, "UPDATE calendar_subscriptions SET share_revision = 0 WHERE id = ?1")
        .bind(1, subscription_id)
        .run();
  });
  return renamed;
}

}  // namespace norvo::sharing
