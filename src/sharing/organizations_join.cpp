#include "sharing/organizations_join.h"

#include "account/devices.h"

namespace norvo::sharing {

namespace {

// A refused reply: the server's `error.message`, else the operation's own
// text; never anything but STORAGE_ERROR, 401 included (the request already
// renewed the token once).
void refuse_unless_done(const account::ServerReply& reply, const char* fallback) {
  if (reply.status >= 200 && reply.status <= 299) return;
  if (reply.body.is_object()) {
    const auto error = reply.body.find("error");
    if (error != reply.body.end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) throw storage_error(message->get<std::string>());
    }
  }
  throw storage_error(fallback);
}

// What follows a change of membership the server accepted: the list as it
// is now, kept. Its failure is the command's, though the change stays done
// on the server.
std::vector<account::OrganizationDto> after_membership_change(account::AccountClient& client, db::DbState& db,
                                                              const Clock& clock) {
  return account::fetch_account_organizations(client, db, clock);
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
