/*
 * Reads single members out of a received JSON state, whatever their type, and keeps the per-thread
 * choice of what a missing reference means. The readers answer an absence, false or a default for
 * a value they cannot use; only required_item_field turns that into an error. The mode is shared
 * by the code on one thread, and a MissingReferenceScope sets it for as long as the scope lives.
 */
#include "sync/received/received_fields.h"

#include <limits>

#include "core/errors.h"

namespace norvo::sync {

namespace {
thread_local MissingReference reference_mode = MissingReference::Drop;
}  // namespace

MissingReference missing_reference_mode() { return reference_mode; }

// The earlier mode is kept so that scopes nest: when an inner one ends, even by an exception, the
// outer mode is back rather than Drop.
MissingReferenceScope::MissingReferenceScope(MissingReference mode) : before_(reference_mode) {
  reference_mode = mode;
}

MissingReferenceScope::~MissingReferenceScope() { reference_mode = before_; }

const json::Value* item_member(const json::Value& state, std::string_view key) {
  if (!state.is_object()) return nullptr;
  const auto it = state.find(key);
  return it == state.end() ? nullptr : &*it;
}

std::optional<std::string> item_text(const json::Value& state, std::string_view key) {
  return json::text_member(state, key);
}

std::string required_item_field(const json::Value& state, std::string_view key) {
  auto text = item_text(state, key);
  if (!text) throw validation_error("Campo '" + std::string(key) + "' ausente no item recebido.");
  return std::move(*text);
}

bool item_flag(const json::Value& state, std::string_view key) {
  const json::Value* v = item_member(state, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::int64_t> item_integer(const json::Value& state, std::string_view key) {
  const json::Value* v = item_member(state, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // 9223372036854775808 would turn negative in the cast below, so it counts as absent.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::string received_visibility(const json::Value& state) {
  auto v = item_text(state, "visibility");
  if (v && (*v == "PRIVATE" || *v == "VISIBLE" || *v == "EDITABLE")) return *v;
  return "EDITABLE";
}

std::optional<std::string> item_text_within(const json::Value& state, std::string_view key, std::size_t max_bytes) {
  auto v = item_text(state, key);
  // The size is in bytes, and a longer text is dropped whole, not cut.
  if (!v || v->empty() || v->size() > max_bytes) return std::nullopt;
  return v;
}

TrashColumns received_trash(const json::Value& state, std::string_view now) {
  if (!item_flag(state, "isTrashed")) return {};
  // Read only once the flag is true, so a time left on an item out of the trash is ignored.
  auto at = item_text(state, "trashedAt");
  return TrashColumns{true, at ? std::move(*at) : std::string(now)};
}

}  // namespace norvo::sync
