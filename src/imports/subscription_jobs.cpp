/*
 * Joins the database, the keyring and the network for subscriptions. The link moves from
 * subscribe_by_link into the keyring and out again in fetch_subscription, found each time by the
 * row's id, so the row must exist before its link can be stored. Each with_conn call is a step of
 * its own, with no transaction spanning the keyring work, which is why a failed link write is
 * undone by an explicit delete.
 */
#include "imports/subscription_jobs.h"

#include "core/db_error.h"
#include "core/errors.h"
#include "core/log.h"
#include "imports/calendar_links.h"
#include "imports/subscription_vault.h"

namespace norvo::imports {

SubscriptionDto subscribe_by_link(db::DbState& state, std::string_view space_id, std::string_view calendar_id,
                                  std::string_view url, std::string_view name,
                                  const std::optional<std::string>& color, const Clock& clock) {
  const std::string link = normalize_calendar_link(url);
  SubscriptionDto created = state.with_conn(
      [&](sqlite3* conn) { return create_subscription(conn, space_id, calendar_id, name, color, clock); });

  // A refusal returned by vault_write and a CommandError thrown while naming the entry both end up
  // here, held back so the row can be deleted before the caller gets the error.
  std::optional<CommandError> failure;
  try {
    if (const auto refused = subscription_link_vault(created.id).vault_write(link))
      failure = subscription_vault_failure(*refused);
  } catch (const CommandError& e) {
    failure = e;
  }
  if (!failure) return created;
  try {
    state.with_conn([&](sqlite3* conn) { delete_subscription_row(conn, created.id); });
  } catch (const DbError& e) {
    log_storage_failure(e);
  } catch (const CommandError&) {
    // Already logged as the storage failure it is; the keyring's error is
    // the answer.
  }
  throw *failure;
}

ImportSourceDto fetch_subscription(db::DbState& state, std::string_view subscription_id, const Clock& clock,
                                   http::TransportSettings transport) {
  // Called only for its checks: a malformed id or another user's subscription stops here, before
  // the keyring is asked.
  state.with_conn([&](sqlite3* conn) { load_subscription(conn, subscription_id); });
  const platform::VaultRead stored = subscription_link_vault(subscription_id).vault_read();
  if (stored.error) throw subscription_vault_failure(*stored.error);
  if (!stored.secret)
    throw validation_error("O link desta agenda não está mais guardado neste computador. Assine de novo.");

  try {
    return calendar_link_fetch_blocking(*stored.secret, std::move(transport));
  } catch (const CommandError& refused) {
    // Moves last_checked_at as well as last_error, so due_subscriptions does not offer a refused
    // feed again until the refresh age has passed.
    state.with_conn(
        [&](sqlite3* conn) { record_subscription_check(conn, subscription_id, refused.message, clock); });
    throw;
  } catch (const std::exception& e) {
    write_log(LogLevel::Erro, std::string("[Norvo Agenda] Falha ao baixar a agenda assinada: ") + e.what());
    throw storage_error("Não foi possível baixar a agenda.");
  }
}

std::uint64_t unsubscribe(db::DbState& state, std::string_view subscription_id, bool remove_events,
                          const Clock& clock) {
  // The row goes first: if this throws, the link is still in the keyring and the subscription
  // keeps working.
  const std::uint64_t trashed = state.with_conn(
      [&](sqlite3* conn) { return delete_subscription(conn, subscription_id, remove_events, clock); });
  try {
    if (const auto refused = subscription_link_vault(subscription_id).vault_delete())
      write_log(LogLevel::Aviso, "[Norvo Agenda] Link não apagado do cofre: " + *refused);
  } catch (const CommandError&) {
    // Without a data folder there is no entry to name.
  }
  return trashed;
}

}  // namespace norvo::imports
