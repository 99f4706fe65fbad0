/*
 * Covers the data side of polls without a database: deriving a vote's id, writing polls and votes
 * as JSON, and reading input, stored lists and received payloads back. Two JSON forms are pinned
 * as exact text, the sync state with sorted keys and the full record in declared order. The
 * readers differ in strictness: poll input throws a DecodeError on a wrong member, while stored
 * lists fall back to empty and payload texts to empty or nullopt.
 */
#include "play/poll_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/ids.h"
#include "core/json.h"

namespace norvo::play {
namespace {

// Leaves creator_id, status, chosen_option_id and event_id at their defaults, so the sync state
// expected below pins those too: null for the three ids and OPEN for the status.
PollDto sample_poll() {
  PollDto p;
  p.id = "0f39c75c-b3bd-4eed-b5ba-baf178460ba8";
  p.workspace_id = "0bcc1f18-00d0-42de-af5d-88fa174b622b";
  p.creator_name = "Ana";
  p.title = "Quando?";
  p.description = "Sessão \"zero\"";
  p.kind = "DATES";
  p.multiple = true;
  p.options = {{"o1", "", "2026-03-09", ""}, {"o2", "noite", "2026-03-10", "20:00"}};
  p.deadline_date = "2026-03-08";
  p.sync_revision = 3;
  p.created_at = "2026-03-01T10:00:00.000Z";
  p.updated_at = "2026-03-02T10:00:00.000Z";
  return p;
}

TEST(PollVoteId, DerivedFromPollAndVoterAlone) {
  // The literal pins the derivation itself: if it changed, a voter who already has a vote row
  // would get a second id for the same poll.
  EXPECT_EQ(poll_vote_id("a", "b"), "51d8ce6c-15bc-4635-9dbd-6ac14d54dc7f");
  const std::string poll = "0f39c75c-b3bd-4eed-b5ba-baf178460ba8";
  const std::string voter = "4122d886-6c4a-4947-8d6b-24e2a49ee287";
  const std::string id = poll_vote_id(poll, voter);
  EXPECT_EQ(poll_vote_id(poll, voter), id);
  EXPECT_NO_THROW(parse_uuid_v4(id));
  EXPECT_NE(poll_vote_id(poll, "outro"), id);
  EXPECT_NE(poll_vote_id("b", "a"), poll_vote_id("a", "b"));
}

// The state leaves out the poll's own id, workspace, revision and update time, along with votes
// and the viewer's fields. Sorting reaches into each option: date, id, label, time, where the full
// record has id, label, date, time.
TEST(PollSyncStates, KeysInByteOrderAtEveryLevel) {
  EXPECT_EQ(json::write(poll_sync_state(sample_poll())),
            R"({"chosenOptionId":null,"createdAt":"2026-03-01T10:00:00.000Z","creatorId":null,)"
            R"("creatorName":"Ana","deadlineDate":"2026-03-08","description":"Sessão \"zero\"",)"
            R"("eventId":null,"kind":"DATES","multiple":true,)"
            R"("options":[{"date":"2026-03-09","id":"o1","label":"","time":""},)"
            R"({"date":"2026-03-10","id":"o2","label":"noite","time":"20:00"}],)"
            R"("status":"OPEN","title":"Quando?"})");

  // Only object keys are sorted. The option ids stay in the voter's order, o2 before o1.
  PollVoteDto vote{"v1", "p1", "u1", "Bruno", {"o2", "o1"}, 4, "2026-03-02T10:00:00.000Z"};
  EXPECT_EQ(json::write(poll_vote_sync_state(vote)),
            R"({"optionIds":["o2","o1"],"pollId":"p1","voterId":"u1","voterName":"Bruno"})");
}

TEST(PollDtoText, DeclaredOrderWithNullsWritten) {
  PollDto p = sample_poll();
  p.creator_id = "u1";
  p.votes = {{"v1", p.id, "u1", "Ana", {"o1"}, 1, "2026-03-02T11:00:00.000Z"}};
  p.can_vote = true;
  p.my_option_ids = {"o1"};
  EXPECT_EQ(json::write(p.to_json()),
            R"({"id":"0f39c75c-b3bd-4eed-b5ba-baf178460ba8","workspaceId":"0bcc1f18-00d0-42de-af5d-88fa174b622b",)"
            R"("creatorId":"u1","creatorName":"Ana","title":"Quando?","description":"Sessão \"zero\"",)"
            R"("kind":"DATES","multiple":true,"options":[{"id":"o1","label":"","date":"2026-03-09","time":""},)"
            R"({"id":"o2","label":"noite","date":"2026-03-10","time":"20:00"}],"deadlineDate":"2026-03-08",)"
            R"("status":"OPEN","chosenOptionId":null,"eventId":null,"syncRevision":3,)"
            R"("createdAt":"2026-03-01T10:00:00.000Z","updatedAt":"2026-03-02T10:00:00.000Z",)"
            R"("votes":[{"id":"v1","pollId":"0f39c75c-b3bd-4eed-b5ba-baf178460ba8","voterId":"u1",)"
            R"("voterName":"Ana","optionIds":["o1"],"syncRevision":1,"updatedAt":"2026-03-02T11:00:00.000Z"}],)"
            R"("canManage":false,"canVote":true,"myOptionIds":["o1"]})");
}

TEST(PollInputReader, DefaultsAndRefusals) {
  const PollInputDto in = PollInputDto::from_json(
      json::parse(R"({"title":"T","kind":"TEXT","options":[{"label":"Sim"},{}],"extra":1})"));
  EXPECT_EQ(in.description, "");
  EXPECT_FALSE(in.multiple);
  EXPECT_EQ(in.deadline_date, std::nullopt);
  ASSERT_EQ(in.options.size(), 2u);
  EXPECT_EQ(in.options[0], (PollOptionDto{"", "Sim", "", ""}));
  EXPECT_EQ(in.options[1], PollOptionDto{});
  EXPECT_EQ(PollInputDto::from_json(json::parse(R"({"title":"T","kind":"TEXT","options":[],"deadlineDate":null})"))
                .deadline_date,
            std::nullopt);

  // Title, kind and options are required. A member that may be absent may still not be null, as
  // label, multiple and description show; deadlineDate takes null but no number.
  for (const char* bad : {
           R"({"kind":"TEXT","options":[]})",
           R"({"title":"T","options":[]})",
           R"({"title":"T","kind":"TEXT"})",
           R"({"title":"T","kind":"TEXT","options":[{"label":null}]})",
           R"({"title":"T","kind":"TEXT","options":[],"multiple":null})",
           R"({"title":"T","kind":"TEXT","options":[],"description":null})",
           R"({"title":"T","kind":"TEXT","options":[],"deadlineDate":20260301})",
       }) {
    EXPECT_THROW(PollInputDto::from_json(json::parse(bad)), json::DecodeError) << bad;
  }
}

TEST(StoredLists, WhatDoesNotReadIsEmpty) {
  EXPECT_EQ(parse_poll_options(poll_options_text(sample_poll().options)), sample_poll().options);
  EXPECT_EQ(poll_options_text({{"o1", "a", "", ""}}), R"([{"id":"o1","label":"a","date":"","time":""}])");
  EXPECT_EQ(parse_option_ids(option_ids_text({"b", "a"})), (std::vector<std::string>{"b", "a"}));
  // One unreadable element empties the whole list, so a partial list is not returned. A repeated
  // key, with id given as a and then as b, counts as unreadable too.
  for (const char* bad : {"", "nada", "{}", "[1]", R"([{"id":7}])", R"([{"id":"a","id":"b"}])", "[null]"}) {
    EXPECT_TRUE(parse_poll_options(bad).empty()) << bad;
  }
  for (const char* bad : {"", "[", "{}", "[1]", R"(["a",null])", R"([["a"]])"}) {
    EXPECT_TRUE(parse_option_ids(bad).empty()) << bad;
  }
}

TEST(ReceivedPayloadMembers, TextsOnlyTrimmedAndBounded) {
  const json::Value payload = json::parse(
      R"({"title":"  Sessão  ","n":5,"null":null,"blank":" \t ","long":"abcdef","accent":"çãé"})");
  // The two readers use max differently. poll_text_value cuts the trimmed text to max characters,
  // while poll_optional_text gives up when it has more than max bytes. With çãé, 3 characters in 6
  // bytes, max 2 gives çã from the first and nullopt from the second; max 6 lets both return it
  // whole.
  struct Case {
    const char* key;
    std::size_t max;
    std::string text;
    std::optional<std::string> optional;
  } cases[] = {
      {"title", 10, "Sessão", "Sessão"},
      {"title", 3, "Ses", std::nullopt},  // 7 bytes: too long for the optional reader
      {"n", 10, "", std::nullopt},
      {"null", 10, "", std::nullopt},
      {"missing", 10, "", std::nullopt},
      {"blank", 10, "", std::nullopt},
      {"long", 6, "abcdef", "abcdef"},
      {"accent", 2, "çã", std::nullopt},  // characters for one, bytes for the other
      {"accent", 6, "çãé", "çãé"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(poll_text_value(payload, c.key, c.max), c.text) << c.key << " " << c.max;
    EXPECT_EQ(poll_optional_text(payload, c.key, c.max), c.optional) << c.key << " " << c.max;
  }
  // A payload that is no object reads like one without the member.
  EXPECT_EQ(poll_text_value(json::parse("[]"), "title", 10), "");
}

}  // namespace
}  // namespace norvo::play
