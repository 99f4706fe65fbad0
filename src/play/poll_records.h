// The records of polls and votes: what the page (or an agent) sends to
// create or change a poll, what the commands answer, the states that travel
// to other devices in the outbox, and the identifier every device derives
// for one person's vote on one poll.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace norvo::play {

inline constexpr std::string_view kPollKindDates = "DATES";
inline constexpr std::string_view kPollKindText = "TEXT";
inline constexpr std::string_view kPollOpen = "OPEN";
inline constexpr std::string_view kPollClosed = "CLOSED";

// One option. For a DATES poll `date` is the day and `time` empty or
// "HH:MM", `label` an optional caption; for a TEXT poll `label` is the
// option and the other two are empty.
struct PollOptionDto {
  std::string id;
  std::string label;
  std::string date;
  std::string time;
  bool operator==(const PollOptionDto&) const = default;

  json::Ordered to_json() const;
};

// Each key may be absent (the empty text); null and other types are refused.
PollOptionDto read_poll_option(json::Node n);

struct PollInputDto {
  std::string title;
  std::string description;
  std::string kind;
  bool multiple = false;
  std::vector<PollOptionDto> options;
  std::optional<std::string> deadline_date;

  // `title`, `kind` and `options` required; the rest may be absent.
  static PollInputDto from_json(const json::Value& value);
};

PollInputDto read_poll_input(json::Node n);

struct PollVoteDto {
  std::string id;
  std::string poll_id;
  std::string voter_id;
  std::string voter_name;
  // Empty: the vote was withdrawn.
  std::vector<std::string> option_ids;
  std::int64_t sync_revision = 1;
  std::string updated_at;
  bool operator==(const PollVoteDto&) const = default;

  json::Ordered to_json() const;
};

struct PollDto {
  std::string id;
  std::string workspace_id;
  std::optional<std::string> creator_id;
  std::string creator_name;
  std::string title;
  std::string description;
  std::string kind;
  bool multiple = false;
  std::vector<PollOptionDto> options;
  std::optional<std::string> deadline_date;
  std::string status{kPollOpen};
  std::optional<std::string> chosen_option_id;
  std::optional<std::string> event_id;
  std::int64_t sync_revision = 1;
  std::string created_at;
  std::string updated_at;
  // The current user's view; empty on a poll read from its row.
  std::vector<PollVoteDto> votes;
  bool can_manage = false;
  bool can_vote = false;
  std::vector<std::string> my_option_ids;

  json::Ordered to_json() const;
  // The same members as a sorted JSON value (the agents' tools).
  json::Value to_value() const;
};

// The stored forms of the two list columns: compact JSON text.
std::string poll_options_text(const std::vector<PollOptionDto>& options);
std::string option_ids_text(const std::vector<std::string>& ids);

// The stored list columns read back; a text that is not such a list reads as
// an empty list, so one corrupt row never hides a space's polls.
std::vector<PollOptionDto> parse_poll_options(std::string_view text);
std::vector<std::string> parse_option_ids(std::string_view text);

// The synchronised states (outbox payloads): objects whose text lists the
// members in ascending byte order of their keys at every level. The poll's
// identity, space, revision and update time travel beside it, not in it.
json::Value poll_sync_state(const PollDto& poll);
json::Value poll_vote_sync_state(const PollVoteDto& vote);

// The same poll and voter give the same identifier on every device, so one
// person's vote on one poll is one row everywhere: the first 16 bytes of the
// SHA-256 of "norvo-voto:" + poll + ":" + voter, shaped as a version 4 UUID.
std::string poll_vote_id(std::string_view poll_id, std::string_view voter_id);

// Members of a payload received from another device. A text member trimmed
// and cut to `max_chars` characters, the empty text for anything else.
std::string poll_text_value(const json::Value& payload, std::string_view key, std::size_t max_chars);
// A text member trimmed, when it is then 1 to `max_bytes` bytes long.
std::optional<std::string> poll_optional_text(const json::Value& payload, std::string_view key,
                                              std::size_t max_bytes);

}  // namespace norvo::play
