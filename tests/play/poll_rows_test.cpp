/*
 * Checks the row functions for polls and votes against the fixture's SQLite connection. Rows go in
 * through the upserts and come back through the find and load functions, with no membership check
 * on the way, so a test can store votes whose voter or poll has no row. Raw SQL sets list columns
 * that hold JSON of the wrong shape. The last two tests cover the helpers for display names and
 * for the local day.
 */
#include "play/poll_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play/poll_checks.h"
#include "poll_fixture.h"

namespace norvo::test {
namespace {

using play::PollDto;
using play::PollVoteDto;

class PollRows : public PollDb {
 protected:
  PollDto row(std::string id) {
    PollDto p;
    p.id = std::move(id);
    p.workspace_id = ws;
    p.creator_id = user;
    p.creator_name = "Ana";
    p.title = "Quando?";
    p.kind = "DATES";
    p.multiple = true;
    p.options = {{"o1", "", "2026-03-09", ""}, {"o2", "noite", "2026-03-10", "20:00"}};
    p.created_at = "2026-03-01T10:00:00.000Z";
    p.updated_at = p.created_at;
    return p;
  }

  PollVoteDto vote_row(std::string poll, std::string voter, std::string name) {
    PollVoteDto v;
    // The id is derived before poll and voter are moved from; after the moves their contents could
    // no longer be relied on.
    v.id = play::poll_vote_id(poll, voter);
    v.poll_id = std::move(poll);
    v.voter_id = std::move(voter);
    v.voter_name = std::move(name);
    v.option_ids = {"o1"};
    v.updated_at = "2026-03-01T10:00:00.000Z";
    return v;
  }

  std::string poll_id = new_uuid_v4(random).to_string();
};

TEST_F(PollRows, UpsertsKeepTheRowsIdentity) {
  const std::string other = add_space();
  play::upsert_poll_row(conn, row(poll_id));
  // The second upsert meets the same id with new values for the other fields. Space and creation
  // time keep their first values; the rest, down to a creator cleared to null, is overwritten.
  PollDto changed = row(poll_id);
  changed.workspace_id = other;
  changed.created_at = "2030-01-01T00:00:00.000Z";
  changed.creator_id.reset();
  changed.creator_name = "Bruno";
  changed.title = "Outra pergunta";
  changed.description = "agora";
  changed.kind = "TEXT";
  changed.multiple = false;
  changed.options = {{"t1", "Sim", "", ""}};
  changed.deadline_date = "2026-03-05";
  changed.status = "CLOSED";
  changed.chosen_option_id = "t1";
  changed.event_id = new_uuid_v4(random).to_string();
  changed.sync_revision = 9;
  changed.updated_at = "2026-03-02T10:00:00.000Z";
  play::upsert_poll_row(conn, changed);

  EXPECT_FALSE(play::find_poll(conn, other, poll_id).has_value());
  PollDto expected = changed;
  expected.workspace_id = ws;
  expected.created_at = "2026-03-01T10:00:00.000Z";
  EXPECT_EQ(json::write(play::find_poll(conn, ws, poll_id).value().to_json()), json::write(expected.to_json()));

  PollVoteDto v = vote_row(poll_id, user, "Ana");
  play::upsert_poll_vote_row(conn, ws, v);
  PollVoteDto again = v;
  again.poll_id = new_uuid_v4(random).to_string();
  again.voter_id = "outro";
  again.voter_name = "Ana Clara";
  again.option_ids = {"o2", "o1"};
  again.sync_revision = 2;
  again.updated_at = "2026-03-03T10:00:00.000Z";
  // The existing row is matched by vote id: the other space, poll and voter id do not move it,
  // while name, options, revision and update time are replaced.
  play::upsert_poll_vote_row(conn, other, again);
  EXPECT_FALSE(play::find_poll_vote(conn, other, v.id).has_value());
  PollVoteDto stored = again;
  stored.poll_id = v.poll_id;
  stored.voter_id = v.voter_id;
  EXPECT_EQ(play::find_poll_vote(conn, ws, v.id), stored);
}

TEST_F(PollRows, CorruptListColumnsReadAsEmpty) {
  play::upsert_poll_row(conn, row(poll_id));
  const PollVoteDto v = vote_row(poll_id, user, "Ana");
  play::upsert_poll_vote_row(conn, ws, v);
  // The table takes any JSON array, so these are what a faulty writer can leave.
  for (const char* options : {"[1]", "[null]", R"([{"id":1}])", R"([{"id":"a","label":null}])"}) {
    // One unreadable options column must not hide the poll: it is still found, keeps its title and
    // is listed.
    db::Statement(conn, "UPDATE polls SET options = ?1").bind(1, options).run();
    const auto found = play::find_poll(conn, ws, poll_id);
    ASSERT_TRUE(found.has_value()) << options;
    EXPECT_TRUE(found->options.empty()) << options;
    EXPECT_EQ(found->title, "Quando?");
    EXPECT_EQ(play::load_space_polls(conn, ws).size(), 1u) << options;
  }
  for (const char* ids : {"[1]", R"(["o1",null])", R"([["o1"]])", R"([{"id":"o1"}])"}) {
    db::Statement(conn, "UPDATE poll_votes SET option_ids = ?1").bind(1, ids).run();
    const auto found = play::find_poll_vote(conn, ws, v.id);
    ASSERT_TRUE(found.has_value()) << ids;
    EXPECT_TRUE(found->option_ids.empty()) << ids;
    EXPECT_EQ(play::load_poll_votes(conn, poll_id).size(), 1u) << ids;
  }
}

TEST_F(PollRows, VotesByNameWithOnlyAsciiLettersFolded) {
  play::upsert_poll_row(conn, row(poll_id));
  const std::string other_poll = new_uuid_v4(random).to_string();
  struct Voter {
    const char* id;
    const char* name;
  } voters[] = {{"u5", "Érica"}, {"u4", "bruno"}, {"u3", "ana"}, {"u2", "Ana"}, {"u6", "Zeca"}, {"u1", ""}};
  for (const Voter& v : voters) play::upsert_poll_vote_row(conn, ws, vote_row(poll_id, v.id, v.name));
  // A vote with no options is still loaded and takes its place by name, between bruno and Zeca.
  // The vote for other_poll must not show up.
  PollVoteDto withdrawn = vote_row(poll_id, "u7", "Carla");
  withdrawn.option_ids.clear();
  play::upsert_poll_vote_row(conn, ws, withdrawn);
  play::upsert_poll_vote_row(conn, ws, vote_row(other_poll, "u1", "Aaron"));

  std::vector<std::string> order;
  for (const PollVoteDto& v : play::load_poll_votes(conn, poll_id)) order.push_back(v.voter_id);
  // "Ana" and "ana" tie and go by id; "É" is no letter to NOCASE and sorts
  // after every ASCII one.
  EXPECT_EQ(order, (std::vector<std::string>{"u1", "u2", "u3", "u4", "u7", "u6", "u5"}));
}

TEST_F(PollRows, TheTableRefusesWhatTheChecksWouldHaveRefused) {
  // The upsert does not run the input checks, so the table itself stops 2026-3-5, a text
  // is_poll_date refuses as well. The caller gets the general storage message, and no row is left.
  PollDto bad = row(poll_id);
  bad.deadline_date = "2026-3-5";
  const CommandError e = error_of([&] { play::upsert_poll_row(conn, bad); });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_EQ(e.message, "Falha interna ao acessar o armazenamento local.");
  EXPECT_FALSE(play::is_poll_date("2026-3-5"));
  EXPECT_EQ(count("SELECT count(*) FROM polls"), 0);
}

TEST_F(PollRows, DisplayNamesAsStoredCutTo255) {
  const std::string long_name(300, 'x');
  std::string accents;
  // é takes two bytes in UTF-8, so this is 512 bytes. The cut counts characters: 255 remain, which
  // is 510 bytes, and none is split.
  for (int i = 0; i < 256; ++i) accents += "é";
  add_member("u2", "  Ana  ", "VIEWER");
  add_member("u3", long_name, "VIEWER");
  add_member("u4", accents, "VIEWER");
  EXPECT_EQ(play::user_display_name(conn, "u2"), "  Ana  ");
  EXPECT_EQ(play::user_display_name(conn, "u3"), long_name.substr(0, 255));
  EXPECT_EQ(play::user_display_name(conn, "u4"), accents.substr(0, 255 * 2));
  EXPECT_EQ(play::user_display_name(conn, "ninguém"), "");
}

TEST(TodayText, TheClocksLocalDay) {
  FakeClock clock(date::sys_days{date::year{2026} / 12 / 31} + std::chrono::hours(23));
  EXPECT_EQ(play::today_text(clock), "2026-12-31");
  // Late in the evening in Brazil is already tomorrow in UTC: the local day counts.
  clock.advance(std::chrono::hours(2));
  // 23:00 plus two hours is 01:00 on 1 January 2027 in UTC. set_today holds the local day at 31
  // December, and that is the day today_text must follow.
  clock.set_today(date::year{2026} / 12 / 31);
  EXPECT_EQ(play::today_text(clock), "2026-12-31");
  clock.set_today(date::year{2027} / 1 / 2);
  EXPECT_EQ(play::today_text(clock), "2027-01-02");
}

}  // namespace
}  // namespace norvo::test
