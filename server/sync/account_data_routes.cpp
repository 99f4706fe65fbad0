/*
 * Keeps one sealed document per account and kind, replaced only by a writer who knows its current
 * revision, and hands sealed images to members of their space. Each handler authenticates inside
 * the transaction that does its work, so the caller's check and the data come from one state. A
 * client reads a revision and sends it back as the base of its next write; if another write came
 * between, it gets 409 and reads again. A stored write also raises the account's tick, and the
 * ring follows the commit.
 */
#include "server/sync/account_data_routes.h"

#include <sodium.h>

#include <charconv>
#include <optional>
#include <string>

#include "server/account/sessions.h"

namespace norvo::server {

namespace {

// Both the GET and the PUT check this list, and the table keeps the kind as plain text, so a new
// kind needs only its name here.
constexpr const char* kKinds[] = {"reminders"};

bool known_kind(const std::string& kind) {
  for (const char* k : kKinds)
    if (kind == k) return true;
  return false;
}

ApiError no_account_data() { return {404, "NOT_FOUND", "Este servidor não guarda esse tipo de dado da conta."}; }

std::optional<std::string> from_base64(std::string_view text) {
  // Three bytes for each four characters, plus three for what the division drops: 10 characters
  // give 2 * 3 + 3 = 9 bytes of room. The real size is set after decoding.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::optional<std::int64_t> decimal(const std::string& text) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be the number: "12x" stops early, and a value beyond 64 bits sets ec. A
  // minus sign is accepted.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

Reply get_account_data(SyncContext& ctx, Call& call) {
  const std::string& kind = call.params.at(0);
  std::optional<std::int64_t> known;
  // An unreadable number counts as none given, so the caller simply gets the full document.
  if (call.request.has_param("known")) known = decimal(call.request.get_param_value("known"));
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    if (!known_kind(kind)) throw no_account_data();
    auto st = ctx.db.prepare("SELECT revision, sealed FROM sync_account_data WHERE account_id = ?1 AND kind = ?2");
    st.bind(1, caller.account_id).bind(2, kind);
    json::Ordered out = json::Ordered::object();
    if (!st.step()) {
      // Nothing kept yet: revision 0, and nothing the caller could hold.
      out["revision"] = 0;
      out["unchanged"] = false;
      return Reply::json(out);
    }
    const std::int64_t revision = st.integer(0);
    out["revision"] = revision;
    // With revision 7 stored, known=7 gets only the number back, while known=6 or no known gets
    // the sealed bytes too.
    const bool unchanged = known && *known == revision;
    out["unchanged"] = unchanged;
    if (!unchanged) out["sealed"] = to_base64(st.blob(1));
    return Reply::json(out);
  });
}

Reply put_account_data(SyncContext& ctx, Call& call) {
  const std::string& kind = call.params.at(0);
  auto body = call.body();
  bool changed = false;
  Reply reply = ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    if (!known_kind(kind)) throw no_account_data();
    const std::int64_t base = body.integer("baseRevision");
    auto sealed = from_base64(body.text("sealed"));
    // An empty document is refused along with bad base64, so a revision above 0 written here
    // always has content.
    if (!sealed || sealed->empty()) throw ApiError(400, "INVALID_FIELD", "Dados da conta em formato desconhecido.");
    auto st = ctx.db.prepare("SELECT revision FROM sync_account_data WHERE account_id = ?1 AND kind = ?2");
    st.bind(1, caller.account_id).bind(2, kind);
    // No row counts as revision 0, just as the GET reports it. The first write therefore sends
    // base 0 and is stored as 1, which the table's CHECK (revision >= 1) requires.
    const std::int64_t current = st.step() ? st.integer(0) : 0;
    // If two computers both read revision 4, the first write stores 5 and the second, still on
    // base 4, is refused instead of overwriting it. The transaction holds the write lock, so the
    // revision can't move between this test and the insert.
    if (base != current) {
      throw ApiError(409, "STALE_REVISION", "Os dados da conta mudaram em outro computador. Leia de novo.");
    }
    ctx.db
        .prepare(
            "INSERT INTO sync_account_data (account_id, kind, revision, sealed) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (account_id, kind) DO UPDATE SET revision = excluded.revision, sealed = excluded.sealed")
        .bind(1, caller.account_id)
        .bind(2, kind)
        .bind(3, current + 1)
        .bind_blob(4, *sealed)
        .run();
    // The account's other computers fetch it at their next tick.
    ctx.db
        .prepare(
            "INSERT INTO sync_ticks (account_id, tick) VALUES (?1, 1) "
            "ON CONFLICT (account_id) DO UPDATE SET tick = tick + 1")
        .bind(1, caller.account_id)
        .run();
    changed = true;
    json::Ordered out = json::Ordered::object();
    out["revision"] = current + 1;
    return Reply::json(out);
  });
  // Rung only after the commit: whoever wakes can then read the new tick, and the database lock is
  // already free. A refused write throws before reaching this.
  if (changed) ring_sync_ticks();
  return reply;
}

Reply get_asset(SyncContext& ctx, Call& call) {
  const std::string& space = call.params.at(0);
  const std::string& asset = call.params.at(1);
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    auto member = ctx.db.prepare("SELECT 1 FROM sync_members WHERE space_id = ?1 AND account_id = ?2");
    member.bind(1, space).bind(2, caller.account_id);
    // Membership is tested before the image is looked up, so an outsider gets the same answer
    // whether or not it exists.
    if (!member.step()) throw forbidden();
    auto st = ctx.db.prepare("SELECT sealed FROM sync_assets WHERE space_id = ?1 AND asset_id = ?2");
    st.bind(1, space).bind(2, asset);
    if (!st.step()) throw ApiError(404, "NOT_FOUND", "Imagem não encontrada no servidor.");
    json::Ordered out = json::Ordered::object();
    out["sealed"] = to_base64(st.blob(0));
    return Reply::json(out);
  });
}

}  // namespace

void add_account_data_routes(Router& router, SyncContext& ctx) {
  auto route = [&](const char* method, const char* path, Reply (*f)(SyncContext&, Call&)) {
    // f is copied because it is gone once this call returns, but ctx is held by reference and must
    // outlive the router. The handlers read the {} parts of the path by position, from
    // params.at(0).
    router.add(method, path, [&ctx, f](Call& call) { return f(ctx, call); });
  };
  route("GET", "/v1/sync/account-data/{}", get_account_data);
  route("PUT", "/v1/sync/account-data/{}", put_account_data);
  route("GET", "/v1/sync/assets/{}/{}", get_asset);
}

}  // namespace norvo::server
