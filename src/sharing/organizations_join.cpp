#include "sharing/organizations_join.h"

#include "account/devices.h"
#include "sharing/calendar_share_rows.h"

namespace norvo::sharing {

namespace {

// A refused reply: the server's `error.message`, else the operation's own
// text, as STORAGE_ERROR. A 401 left after the request renewed the token
// once means the session is over (the refused renewal already signed this
// computer out): it answers NO_ACTIVE_SESSION, so the page asks for the
// account again instead of showing a plain failure.
void refuse_unless_done(const account::ServerReply& reply, const char* fallback) {
  if (reply.status >= 200 && reply.status <= 299) return;
  std::string message = fallback;
  if (reply.body.is_object()) {
    const auto error = reply.body.find("error");
    if (error != reply.body.end() && error->is_object()) {
      const auto said = error->find("message");
      if (said != error->end() && said->is_string()) message = said->get<std::string>();
    }
  }
  if (reply.status == 401) throw CommandError(CommandErrorCode::NoActiveSession, message);
  throw storage_error(message);
}

// What follows a change of membership the server accepted: the list as it
// is now, kept. Its failure is the command's, though the change stays done
// on the server. Then the outgoing calendar shares take the server's list
// at once, so the features they carry follow; that refresh may fail
// without changing the answer.
std::vector<account::OrganizationDto> after_membership_change(account::AccountClient& client, db::DbState& db,
                                                              const Clock& clock) {
  auto organizations = account::fetch_account_organizations(client, db, clock);
  try {
    sync_outgoing_share_rows(db, fetch_calendar_shares(client), clock);
  } catch (const std::exception&) {
  }
  return organizations;
}

}  // namespace

std::vector<account::OrganizationDto> sync_redeem_code(account::AccountClient& client, db::DbState& db,
                                                       const std::string& code, const Clock& clock) {
  json::Value body = json::Value::object();
  body["code"] = code;
  refuse_unless_done(client.authorized_request("POST", "/sync/organizations/redeem", body),
                     "Não foi possível usar o código.");
  return after_membership_change(client, db, clock);
}

std::vector<account::OrganizationDto> sync_leave_organization(account::AccountClient& client, db::DbState& db,
                                                              const std::string& organization_id, const Clock& clock) {
  refuse_unless_done(
      client.authorized_request("DELETE", "/sync/organizations/" + account::path_segment(organization_id)),
      "Não foi possível sair da organização.");
  return after_membership_change(client, db, clock);
}

}  // namespace norvo::sharing
