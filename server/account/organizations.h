// The account's organizations: the list the client keeps (GET
// /sync/organizations) and the admin word that makes one, since no
// endpoint does.
#pragma once

#include <string>
#include <vector>

#include "server/account/accounts.h"

namespace norvo::server {

void add_organization_routes(Router& router, AccountContext& ctx);

// `organizacao NOME --recurso R [--recurso R2...] [--membro LOGIN...]`:
// makes the organization, adds the named accounts as "MEMBRO" and answers
// its redeem code. Throws with the reason in Portuguese.
std::string organization_word(Database& db, const std::vector<std::string>& args);

// The account of a user name or e-mail, ignoring case; throws "Conta não
// encontrada: LOGIN".
std::string account_of_login(Database& db, const std::string& login);

}  // namespace norvo::server
