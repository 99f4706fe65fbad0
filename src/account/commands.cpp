// Every account command of the page is registered here: the status,
// sign-up, sign-in and sign-out, the picture, the e-mail and password
// codes, and (below) the account's computers, its deletion, reports and
// replies, notices and moderation. Each but the opening of a
// notice's link runs on the pool for outside calls: the server work holds
// no database lock, and the cache is written in its own step afterwards.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_client.h"
#include "account/avatar.h"
#include "account/deletion.h"
#include "account/devices.h"
#include "account/email_password.h"
#include "account/feedback.h"
#include "account/key_holder.h"
#include "account/moderation.h"
#include "account/sign_in.h"
#include "core/build_settings.h"
#include "core/errors.h"
#include "core/text.h"
#include "dispatch/commands.h"
#include "platform/shell_services.h"
#include "store/mod.h"

namespace norvo {

namespace {

// The key holder's handle on the account client; none means no account.
account::AccountClient& engine_client(const account::KeyHolder& keys) {
  // Asked anew on each use, inside the job, so a missing account is reported as the job's error
  // and not while the arguments are read.
  account::AccountClient* client = keys.account_client();
  if (client == nullptr) throw account::not_signed_in();
  return *client;
}

}  // namespace

// The account's computers, its deletion, reports and replies, notices and
// moderation: the request to the server holds no database
// lock, and a local step takes the lock for itself.
static void register_account_server_commands(CommandRegistry& r, const CommandEnv& env) {
  using account::AccountClient;
  // The pointer is copied into the handlers, so they do not refer to env after registration; the
  // clock itself must outlive them.
  const Clock* clock = env.clock;

  // The pattern for the commands here: the outer function reads arguments and managed states from
  // the call, and the job it returns does the work later. [=] copies those locals into the job, so
  // the job never touches c.
  r.async("account_devices", [](const Call& c) -> Body {
    auto engine = c.state<account::KeyHolder>("engine");
    return [=] { return json::write(list_json(account::list_account_devices(engine_client(*engine)))); };
  });

  // The server's answer is not passed on; the page gets the JSON text null as a plain sign of
  // success.
  r.async("account_disconnect_device", [](const Call& c) -> Body {
    auto device_id = c.arg<std::string>("deviceId");
    auto wipe = c.arg<bool>("wipe");
    auto engine = c.state<account::KeyHolder>("engine");
    return [=] {
      account::disconnect_account_device(engine_client(*engine), device_id, wipe);
      return std::string("null");
    };
  });

  // Takes the client straight from the managed states, so the null check of engine_client plays no
  // part here.
  r.async("account_deletion_check", [](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    return [=] { return json::write(account::account_deletion_check(*client).to_json()); };
  });

  // Needs the key holder and not just the client, because deletion also makes it forget the
  // account's keys. A password the page leaves out stays empty here and is sent to the server as
  // null.
  r.async("sync_delete_account", [clock](const Call& c) -> Body {
    auto confirm = c.arg<std::string>("confirm");
    auto password = c.arg<std::optional<std::string>>("password");
    auto wipe = c.arg<bool>("wipe");
    auto engine = c.state<account::KeyHolder>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      // Must come first: if it throws, the line below is skipped and the cached account stays, as
      // it should when the server has refused.
      account::delete_account(*engine, *db, confirm, password, wipe);
      // A fresh database holds no cache to remove.
      if (!wipe) account::forget_cached_account(*db, *clock);
      return std::string("null");
    };
  });

  // The version comes from the build and not from the page, so a report carries that of the
  // program that sent it.
  r.async("account_send_feedback", [](const Call& c) -> Body {
    auto kind = c.arg<std::string>("kind");
    auto text = c.arg<std::string>("text");
    auto images = c.arg<std::vector<account::FeedbackImageDto>>("images");
    auto client = c.state<AccountClient>("client");
    return [=] {
      account::send_feedback(*client, kind, text, images, build::kVersionText);
      return std::string("null");
    };
  });

  // The server's JSON goes to the page without being read into a type, so a change in its shape
  // shows up there and not here.
  r.async("account_my_feedback", [](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    return [=] { return json::write(account::my_feedback(*client)); };
  });

  r.async("account_feedback_seen", [](const Call& c) -> Body {
    auto ids = c.arg<std::vector<std::string>>("ids");
    auto client = c.state<AccountClient>("client");
    return [=] {
      account::feedback_seen(*client, ids);
      return std::string("null");
    };
  });

  r.async("account_notices", [](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    return [=] { return json::write(account::notices(*client)); };
  });

  r.async("account_notice_image", [](const Call& c) -> Body {
    auto id = c.arg<std::string>("id");
    auto client = c.state<AccountClient>("client");
    // Checked before any job: a bad id sends nothing.
    const std::string path = account::notice_image_path(id);
    // Uses the path already checked above instead of calling notice_image, which would parse the
    // id a second time.
    return [=] { return json::write(client->authorized_call("GET", path)); };
  });

  r.async("moderation_api", [](const Call& c) -> Body {
    auto method = c.arg<std::string>("method");
    auto path = c.arg<std::string>("path");
    auto body = c.arg<std::optional<json::Value>>("body");
    auto client = c.state<AccountClient>("client");
    // Runs before the job exists, so a method or path it throws on never reaches the server. The
    // job then uses copies of the same two values that were checked.
    account::check_moderation_request(method, path);
    return [=] { return json::write(account::moderation_request(*client, method, path, body)); };
  });

  r.async(
      "moderation_save_image",
      [](const Call& c) -> Body {
        auto data = c.arg<std::string>("dataBase64");
        auto mime = c.arg<std::string>("mime");
        auto suggested = c.arg<std::string>("suggestedName");
        // An own copy of the window's name, since the job runs after this function has returned.
        std::string window(c.window());
        return [=] {
          const auto saved = account::save_report_image(platform_services().dialogs, window, data, mime, suggested);
          // An empty result is an answer and not an error: the page gets null, otherwise the saved
          // value as a JSON string.
          return saved ? json::write(json::Value(*saved)) : std::string("null");
        };
      },
      [](const std::string&) { throw storage_error("Não foi possível abrir o Salvar como."); });
}

namespace {

// Counted in bytes, not characters: a link of exactly 500 passes and 501 is refused, and an
// accented letter in UTF-8 takes two or more of them.
constexpr std::size_t kMaxNoticeLinkBytes = 500;

std::string null_json() { return "null"; }

// Keeps nothing apart from empty text: no value gives null, an empty string gives a pair of
// quotes, and abc gives "abc" with its quotes. json::write does the escaping, so the text must not
// be quoted beforehand.
std::string optional_text_json(const std::optional<std::string>& text) {
  return text ? json::write(json::Value(*text)) : null_json();
}

}  // namespace

// Registers the commands that work on the cached account, then hands the same registry and env to
// register_account_server_commands for the rest. Handlers that write to the cache or compare times
// take the clock along; the others capture nothing.
void register_account_commands(CommandRegistry& r, const CommandEnv& env) {
  using account::AccountClient;
  const Clock* clock = env.clock;

  r.async("account_status", [clock](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(account::account_status(*client, *db, *clock).to_json()); };
  });

  // The input is turned into its type while the arguments are read, so the job starts with a
  // complete RegisterInputDto.
  r.async("account_register", [clock](const Call& c) -> Body {
    auto input = c.arg<account::RegisterInputDto>("input");
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(account::account_register(*client, *db, input, *clock).to_json()); };
  });

  // Answers with the account record, as sign-up does, so the page can show the account without
  // asking for the status.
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

  // No clock is needed and no record is left to return, so the answer is null.
  r.async("account_logout", [](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] {
      account::account_logout(*client, *db);
      return null_json();
    };
  });

  // Null here means that there is no picture to show; a failed request with nothing cached is
  // thrown instead.
  r.async("account_avatar", [clock](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return optional_text_json(account::account_avatar(*client, *db, *clock)); };
  });

  // Answers with the updated account record, not the picture. The page gets the picture itself
  // from account_avatar, which sees the record's new stamp and fetches.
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

  // Returns the record from the server's reply, so the page sees the confirmed address at once.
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

  // Null only says that the request went through, not that the address has an account.
  r.async("account_forgot_password", [](const Call& c) -> Body {
    auto email = c.arg<std::string>("email");
    auto client = c.state<AccountClient>("client");
    return [=] {
      account::account_forgot_password(*client, email);
      return null_json();
    };
  });

  // A successful reset also signs this computer in, hence the database and the account record in
  // the answer, as with account_login.
  r.async("account_reset_password", [clock](const Call& c) -> Body {
    auto input = c.arg<account::ResetInputDto>("input");
    auto client = c.state<AccountClient>("client");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(account::account_reset_password(*client, *db, input, *clock).to_json()); };
  });


  // Registered as sync and without any managed state: it sends no request to the account server
  // and needs no database.
  r.sync("open_notice_link", [](const Call& c) -> Body {
    auto url = c.arg<std::string>("url");
    return [=] {
      bool blank = false;
      // The loop has no step of its own: next_scalar moves pos past one whole character, so
      // multi-byte spaces are recognised too. It stops at the first blank.
      for (std::size_t pos = 0; pos < url.size() && !blank;) {
        blank = is_white_space(next_scalar(url, pos));
      }
      // Both checks come before the address is handed to the system, so a refused link opens
      // nothing.
      if (url.size() > kMaxNoticeLinkBytes || blank) throw validation_error("Endereço inválido.");
      open_web_address(url);
      return null_json();
    };
  });

  register_account_server_commands(r, env);
}

}  // namespace norvo
