// How a state received from another computer is read: defensively, a key
// with a missing or wrongly typed value counts as absent (a flag as false),
// and only a missing required key fails the item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"

namespace norvo::sync {

// The member, or nullptr when the state is no object or lacks the key.
const json::Value* item_member(const json::Value& state, std::string_view key);
// A JSON text; anything else is absent.
std::optional<std::string> item_text(const json::Value& state, std::string_view key);
// item_text, and VALIDATION_ERROR "Campo '<key>' ausente no item recebido."
// when absent.
std::string required_item_field(const json::Value& state, std::string_view key);
// A JSON boolean; anything else is false.
bool item_flag(const json::Value& state, std::string_view key);
// A JSON integer that fits 64 signed bits; fractions, texts and the rest are absent.
std::optional<std::int64_t> item_integer(const json::Value& state, std::string_view key);
// "PRIVATE", "VISIBLE" or "EDITABLE" as given; anything else "EDITABLE".
std::string received_visibility(const json::Value& state);
// A text kept only when it is 1 to `max_bytes` bytes long.
std::optional<std::string> item_text_within(const json::Value& state, std::string_view key, std::size_t max_bytes);

// What a received item hangs on (its calendar, its series, its event) is
// not here: it may come later in the server's order, so the item waits.
struct ParentMissing : CommandError {
  explicit ParentMissing(std::string message)
      : CommandError(CommandErrorCode::ValidationError, std::move(message)) {}
};

// How a writer meets a reference (a note's notebook or tags, an event's
// notes) to an item that is not here. A pulled page waits for it: the
// server sends each item at its latest write, so what was changed after
// being named comes after the name. Once a pull has reached the server's
// head, what is still missing is gone for good (deleted, or kept from this
// member), so every computer drops the reference alike. Any other writer
// (a merge after a push) drops it.
enum class MissingReference { Drop, Wait, Gone };
MissingReference missing_reference_mode();
class MissingReferenceScope {
 public:
  explicit MissingReferenceScope(MissingReference mode);
  ~MissingReferenceScope();
  MissingReferenceScope(const MissingReferenceScope&) = delete;
  MissingReferenceScope& operator=(const MissingReferenceScope&) = delete;

 private:
  MissingReference before_;
};

// A flag and its time as the trash columns hold them: not trashed has no
// time; trashed takes "trashedAt", or now when that is absent.
struct TrashColumns {
  bool is_trashed = false;
  std::optional<std::string> trashed_at;
};
TrashColumns received_trash(const json::Value& state, std::string_view now);

}  // namespace norvo::sync
