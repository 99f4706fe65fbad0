// The account's organizations, fetched from the server and kept in the
// settings table as "account.organizations": the list that the features
// of play sessions and calendar shares read without asking the server.
#pragma once

#include <string>
#include <vector>

#include "account/account_client.h"
#include "core/clock.h"
#include "store/app_settings.h"
#include "store/mod.h"

namespace norvo::account {

inline constexpr const char* kOrganizationsKey = db::settings::kAccountOrganizations.name;

struct OrganizationDto {
  std::string organization_id;
  std::string name;
  std::vector<std::string> features;  // absent reads as empty; null does not read
  std::string role;

  json::Ordered to_json() const;
  // An object (keys in any order, unknown ones skipped) or the array
  // [organizationId, name, features, role]. Throws RecordError.
  static OrganizationDto from_json(const json::Value& value);
};

// The server's list: `organizations` of the reply, empty when it is missing,
// not a list, or holds an element that does not read.
std::vector<OrganizationDto> organizations_of_reply(const json::Value& reply);

// GET /sync/organizations without the database lock, then the list kept
// whole under the lock and answered in the server's order. A refusal is
// STORAGE_ERROR with the server's message (else "Falha ao buscar as
// organizações da conta.") and keeps the list that was there.
std::vector<OrganizationDto> fetch_account_organizations(AccountClient& client, db::DbState& db,
                                                         const Clock& clock = system_clock());

}  // namespace norvo::account
