// The account commands of the page: the status, sign-up, sign-in and
// sign-out, the picture, and the e-mail and password codes. Each runs on
// the pool for outside calls: the server work holds no database lock, and
// the cache is written in its own step afterwards.
#include <memory>
#include <string>

#include "account/account_client.h"
#include "account/avatar.h"
#include "account/email_password.h"
#include "account/server_commands.h"
#include "account/sign_in.h"
#include "dispatch/commands.h"
#include "store/mod.h"

namespace norvo {

namespace {

std::string null_json() { return "null"; }

std::string optional_text_json(const std::optional<std::string>& text) {
  return text ? json::write(json::Value(*text)) : null_json();
}

}  // namespace

void register_account_commands(CommandRegistry& r, const CommandEnv& env) {
  using account::AccountClient;
  const Clock* clock = env.clock;

  r.async("account_status", [clock](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(account::account_status(*client, *db, *clock).to_json()); };
  });

  r.async("account_register", [clock](const Call& c) -> Body {
    auto input = c.arg<account::RegisterInputDto>("input");
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(account::account_register(*client, *db, input, *clock).to_json()); };
  });

  r.async("account_login", [clock](const Call& c) -> Body {
    auto login = c.arg<std::string>("login");
    auto password = c.arg<std::string>("password");
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(account::account_login(*client, *db, login, password, *clock).to_json()); };
  });

  r.async("account_login_google", [clock](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(account::account_login_google(*client, *db, {}, *clock).to_json()); };
  });

  r.async("account_logout", [](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] {
      account::account_logout(*client, *db);
      return null_json();
    };
  });

  r.async("account_avatar", [clock](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return optional_text_json(account::account_avatar(*client, *db, *clock)); };
  });

  r.async("account_set_avatar", [clock](const Call& c) -> Body {
    auto image = c.arg<std::string>("image");
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(account::account_set_avatar(*client, *db, image, *clock).to_json()); };
  });

  r.async("account_delete_avatar", [clock](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(account::account_delete_avatar(*client, *db, *clock).to_json()); };
  });

  r.async("account_verify_email", [clock](const Call& c) -> Body {
    auto code = c.arg<std::string>("code");
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(account::account_verify_email(*client, *db, code, *clock).to_json()); };
  });

  r.async("account_resend_verification", [](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    return [=] {
      account::account_resend_verification(*client);
      return null_json();
    };
  });

  r.async("account_forgot_password", [](const Call& c) -> Body {
    auto email = c.arg<std::string>("email");
    auto client = c.state<AccountClient>("client");
    return [=] {
      account::account_forgot_password(*client, email);
      return null_json();
    };
  });

  r.async("account_reset_password", [clock](const Call& c) -> Body {
    auto input = c.arg<account::ResetInputDto>("input");
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(account::account_reset_password(*client, *db, input, *clock).to_json()); };
  });

  register_account_server_commands(r, env);
}

}  // namespace norvo
