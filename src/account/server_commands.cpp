// Every command here runs on the pool for outside calls: the request to the
// server holds no database lock, and a local step takes the lock for itself.
#include "account/server_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_client.h"
#include "account/deletion.h"
#include "account/devices.h"
#include "account/feedback.h"
#include "account/key_holder.h"
#include "account/moderation.h"
#include "account/organizations.h"
#include "core/build_settings.h"
#include "platform/shell_services.h"
#include "store/mod.h"

namespace norvo {

namespace {

// The key holder's handle on the account client; none means no account.
account::AccountClient& engine_client(const account::KeyHolder& keys) {
  // The pointer is asked for again on each call, so a job sees the client the holder has when it
  // runs. Throwing here spares the commands their own null checks.
  account::AccountClient* client = keys.account_client();
  if (client == nullptr) throw account::not_signed_in();
  return *client;
}

}  // namespace

// Each command has two stages. The outer lambda reads the arguments and shared state while the
// Call is at hand; the lambda it returns does the work later and answers JSON text. Jobs capture
// by value because they must not refer to the Call or to the outer lambda's locals.
void register_account_server_commands(CommandRegistry& r, const CommandEnv& env) {
  using account::AccountClient;
  // Copied out of `env` so that the stored lambdas hold the pointer and not a reference to `env`.
  // The clock itself must outlive the registered commands, and it is used without a null test.
  const Clock* clock = env.clock;

  r.async("account_devices", [](const Call& c) -> Body {
    auto engine = c.state<account::KeyHolder>("engine");
    // engine_client runs inside the job, so a missing account is reported by the job and not while
    // the arguments are read.
    return [=] { return json::write(list_json(account::list_account_devices(engine_client(*engine)))); };
  });

  r.async("account_disconnect_device", [](const Call& c) -> Body {
    auto device_id = c.arg<std::string>("deviceId");
    auto wipe = c.arg<bool>("wipe");
    auto engine = c.state<account::KeyHolder>("engine");
    return [=] {
      account::disconnect_account_device(engine_client(*engine), device_id, wipe);
      // Commands with no result answer the JSON text null, since a job has to return a string.
      return std::string("null");
    };
  });

  r.async("account_deletion_check", [](const Call& c) -> Body {
    // This command takes the client directly, without engine_client, so it does not depend on the
    // key holder having one.
    auto client = c.state<AccountClient>("client");
    return [=] { return json::write(account::account_deletion_check(*client).to_json()); };
  });

  r.async("sync_delete_account", [clock](const Call& c) -> Body {
    auto confirm = c.arg<std::string>("confirm");
    // Optional, so a call without a password is passed on as absent and delete_account decides
    // what that means.
    auto password = c.arg<std::optional<std::string>>("password");
    auto wipe = c.arg<bool>("wipe");
    auto engine = c.state<account::KeyHolder>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      // The deletion comes first: if it throws, the cached account stays and the error reaches the
      // caller.
      account::delete_account(*engine, *db, confirm, password, wipe);
      // A fresh database holds no cache to remove.
      if (!wipe) account::forget_cached_account(*db, *clock);
      return std::string("null");
    };
  });

  r.async("account_send_feedback", [](const Call& c) -> Body {
    auto kind = c.arg<std::string>("kind");
    auto text = c.arg<std::string>("text");
    auto images = c.arg<std::vector<account::FeedbackImageDto>>("images");
    auto client = c.state<AccountClient>("client");
    return [=] {
      // The build's version text goes along with the report; the page does not supply it.
      account::send_feedback(*client, kind, text, images, build::kVersionText);
      return std::string("null");
    };
  });

  r.async("account_my_feedback", [](const Call& c) -> Body {
    auto client = c.state<AccountClient>("client");
    return [=] { return json::write(account::my_feedback(*client)); };
  });

  r.async("account_feedback_seen", [](const Call& c) -> Body {
    // The identifiers are copied into the job as a list and handed on in the order given.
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
    // Uses the path built above rather than the raw id, and authorized_call so that the request
    // goes out under the account's session.
    return [=] { return json::write(client->authorized_call("GET", path)); };
  });

  r.async("moderation_api", [](const Call& c) -> Body {
    auto method = c.arg<std::string>("method");
    auto path = c.arg<std::string>("path");
    auto body = c.arg<std::optional<json::Value>>("body");
    auto client = c.state<AccountClient>("client");
    // Run here so that a bad method or path fails before a job exists. moderation_request repeats
    // the check for callers that come by another way.
    account::check_moderation_request(method, path);
    return [=] { return json::write(account::moderation_request(*client, method, path, body)); };
  });

  r.async(
      "moderation_save_image",
      [](const Call& c) -> Body {
        auto data = c.arg<std::string>("dataBase64");
        auto mime = c.arg<std::string>("mime");
        auto suggested = c.arg<std::string>("suggestedName");
        // The window name is copied into a string the job owns, because the Call may be gone by
        // the time the dialog opens.
        std::string window(c.window());
        return [=] {
          // The dialogs are looked up when the job runs, not at registration.
          const auto saved = account::save_report_image(platform_services().dialogs, window, data, mime, suggested);
          // A cancelled dialog answers null, while a saved picture answers its path as a JSON
          // string. Failures throw, so the page can tell the three apart.
          return saved ? json::write(json::Value(*saved)) : std::string("null");
        };
      },
      [](const std::string&) { throw storage_error("Não foi possível abrir o Salvar como."); });

  r.async("sync_organizations", [clock](const Call& c) -> Body {
    auto engine = c.state<account::KeyHolder>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      // The stored list is updated inside this call before the answer is built, so the page and
      // the settings get the same organizations.
      return json::write(list_json(account::fetch_account_organizations(engine_client(*engine), *db, *clock)));
    };
  });
}

}  // namespace norvo
