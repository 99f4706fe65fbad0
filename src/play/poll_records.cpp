/*
 * Converts polls, options and votes between their structs and JSON. Answers are built as ordered
 * JSON, sync states as plain values with fewer fields, and option and id lists also as text that
 * can be parsed back. Reading input checks only its shape; the rules on content live elsewhere.
 * The helpers at the end pick single fields from a payload and give an empty result, not an error,
 * when a field is unusable.
 */
#include "play/poll_records.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"

namespace norvo::play {

namespace {

template <class T>
json::Ordered ordered_or_null(const std::optional<T>& value) {
  // Both branches name the type because the conditional needs a common one. An absent value is
  // written as null, so the key is still there.
  return value ? json::Ordered(*value) : json::Ordered(nullptr);
}

template <class T>
json::Value value_or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Ordered ordered_texts(const std::vector<std::string>& texts) {
  // Starting from array() makes an empty list come out as [] and not null.
  json::Ordered list = json::Ordered::array();
  for (const std::string& t : texts) list.push_back(t);
  return list;
}

std::vector<std::string> read_texts(json::Node n) {
  return n.list<std::string>([](json::Node item) { return item.string(); });
}

}  // namespace

// Keys are written in the order they are assigned. An option without a day or time still carries
// both keys, as empty strings.
json::Ordered PollOptionDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["label"] = label;
  o["date"] = date;
  o["time"] = time;
  return o;
}

// Every key may be missing and then keeps the struct's default, so {"label":"Pizza"} is readable
// here; whether it is acceptable is decided by check_option.
PollOptionDto read_poll_option(json::Node n) {
  PollOptionDto o;
  json::Fields(n, "struct PollOptionDto")
      .defaulted("id", [&](json::Node v) { o.id = v.string(); })
      .defaulted("label", [&](json::Node v) { o.label = v.string(); })
      .defaulted("date", [&](json::Node v) { o.date = v.string(); })
      .defaulted("time", [&](json::Node v) { o.time = v.string(); })
      .read();
  return o;
}

// Only title, kind and options must be present. An unknown kind or an empty option list still gets
// through, so the result has to pass validate_poll_input before use.
PollInputDto read_poll_input(json::Node n) {
  PollInputDto in;
  json::Fields(n, "struct PollInputDto")
      .required("title", [&](json::Node v) { in.title = v.string(); })
      .defaulted("description", [&](json::Node v) { in.description = v.string(); })
      .required("kind", [&](json::Node v) { in.kind = v.string(); })
      .defaulted("multiple", [&](json::Node v) { in.multiple = v.boolean(); })
      .required("options", [&](json::Node v) { in.options = v.list<PollOptionDto>(read_poll_option); })
      .optional("deadlineDate", in.deadline_date)
      .read();
  return in;
}

PollInputDto PollInputDto::from_json(const json::Value& value) { return read_poll_input(json::Node(value)); }

json::Ordered PollVoteDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["pollId"] = poll_id;
  o["voterId"] = voter_id;
  o["voterName"] = voter_name;
  o["optionIds"] = ordered_texts(option_ids);
  o["syncRevision"] = sync_revision;
  o["updatedAt"] = updated_at;
  return o;
}

// Besides the poll itself this carries its votes and what the current viewer may do and has
// chosen, so the output is specific to one viewer and unfit for syncing; poll_sync_state serves
// that.
json::Ordered PollDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["workspaceId"] = workspace_id;
  o["creatorId"] = ordered_or_null(creator_id);
  o["creatorName"] = creator_name;
  o["title"] = title;
  o["description"] = description;
  o["kind"] = kind;
  o["multiple"] = multiple;
  json::Ordered opts = json::Ordered::array();
  for (const PollOptionDto& option : options) opts.push_back(option.to_json());
  o["options"] = std::move(opts);
  o["deadlineDate"] = ordered_or_null(deadline_date);
  o["status"] = status;
  o["chosenOptionId"] = ordered_or_null(chosen_option_id);
  o["eventId"] = ordered_or_null(event_id);
  o["syncRevision"] = sync_revision;
  o["createdAt"] = created_at;
  o["updatedAt"] = updated_at;
  json::Ordered vote_list = json::Ordered::array();
  for (const PollVoteDto& vote : votes) vote_list.push_back(vote.to_json());
  o["votes"] = std::move(vote_list);
  o["canManage"] = can_manage;
  o["canVote"] = can_vote;
  o["myOptionIds"] = ordered_texts(my_option_ids);
  return o;
}

// Goes through text to get from the ordered type to the plain one, which costs a full write and
// parse on each call.
json::Value PollDto::to_value() const { return json::parse(json::write(to_json())); }

// Uses the same keys as read_poll_option, so parse_poll_options can read the text back; renaming a
// key in one place breaks the other.
std::string poll_options_text(const std::vector<PollOptionDto>& options) {
  json::Ordered list = json::Ordered::array();
  for (const PollOptionDto& option : options) list.push_back(option.to_json());
  return json::write(list);
}

std::string option_ids_text(const std::vector<std::string>& ids) { return json::write(ordered_texts(ids)); }

// A decoding error anywhere loses the whole list, not just the bad item, and the caller cannot
// tell that from a text that held no options.
std::vector<PollOptionDto> parse_poll_options(std::string_view text) {
  try {
    return json::read_text(text, [](json::Node n) { return n.list<PollOptionDto>(read_poll_option); });
  } catch (const json::DecodeError&) {
    return {};
  }
}

std::vector<std::string> parse_option_ids(std::string_view text) {
  try {
    return json::read_text(text, read_texts);
  } catch (const json::DecodeError&) {
    return {};
  }
}

// Leaves out the poll's id, space, revision, update time and votes, as well as the viewer's own
// fields. Votes have a state of their own in poll_vote_sync_state.
json::Value poll_sync_state(const PollDto& poll) {
  json::Value options = json::Value::array();
  for (const PollOptionDto& option : poll.options) {
    json::Value o = json::Value::object();
    o["id"] = option.id;
    o["label"] = option.label;
    o["date"] = option.date;
    o["time"] = option.time;
    options.push_back(std::move(o));
  }
  json::Value state = json::Value::object();
  state["creatorId"] = value_or_null(poll.creator_id);
  state["creatorName"] = poll.creator_name;
  state["title"] = poll.title;
  state["description"] = poll.description;
  state["kind"] = poll.kind;
  state["multiple"] = poll.multiple;
  state["options"] = std::move(options);
  state["deadlineDate"] = value_or_null(poll.deadline_date);
  state["status"] = poll.status;
  state["chosenOptionId"] = value_or_null(poll.chosen_option_id);
  state["eventId"] = value_or_null(poll.event_id);
  state["createdAt"] = poll.created_at;
  return state;
}

// The vote's own id is left out, but pollId and voterId are here, the two parts poll_vote_id
// takes.
json::Value poll_vote_sync_state(const PollVoteDto& vote) {
  json::Value ids = json::Value::array();
  for (const std::string& id : vote.option_ids) ids.push_back(id);
  json::Value state = json::Value::object();
  state["pollId"] = vote.poll_id;
  state["voterId"] = vote.voter_id;
  state["voterName"] = vote.voter_name;
  state["optionIds"] = std::move(ids);
  return state;
}

std::string poll_vote_id(std::string_view poll_id, std::string_view voter_id) {
  // The leading ::norvo:: is essential: an unqualified call would find this very function and
  // recurse without end.
  return ::norvo::poll_vote_id(poll_id, voter_id);
}

// A missing key, a value that is not a string and a payload that is not an object all give an
// empty text. Text that is too long is cut to max_chars characters after trimming.
std::string poll_text_value(const json::Value& payload, std::string_view key, std::size_t max_chars) {
  if (!payload.is_object()) return {};
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return {};
  const std::string& text = it->get_ref<const std::string&>();
  return std::string(first_scalars(trim_white_space(text), max_chars));
}

std::optional<std::string> poll_optional_text(const json::Value& payload, std::string_view key,
                                              std::size_t max_bytes) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_white_space(it->get_ref<const std::string&>());
  // Unlike poll_text_value, this limit counts bytes, and a longer text is rejected, not cut: with
  // a limit of 64, 64 bytes pass and 65 give none.
  if (trimmed.empty() || trimmed.size() > max_bytes) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace norvo::play
