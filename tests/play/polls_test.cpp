/*
 * Runs the poll operations on the test database: create, update, vote, close or reopen, delete,
 * load and list. Each successful change raises the row's sync revision by one and adds one outbox
 * record per changed row, and the tests read both back; a call that is refused or changes nothing
 * must leave both alone. The operations act for the current user, so act_as switches voters and
 * role switches rights before a call. Time and day come from the fixture's clock, which tests move
 * to reach deadlines and fix sort orders.
 */
#include "play/polls.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "play/poll_rows.h"
#include "poll_fixture.h"

namespace norvo::test {
namespace {

using play::PollDto;

constexpr const char* kNotManager = "Só quem administra ou edita o espaço cria e muda enquetes; você pode votar.";
constexpr const char* kAdminsOnly = "Neste espaço, só quem administra cria enquetes; você pode votar.";

std::vector<std::string> option_ids(const PollDto& p) {
  std::vector<std::string> ids;
  for (const auto& o : p.options) ids.push_back(o.id);
  return ids;
}

class Polls : public PollDb {
 protected:
  // The local user's role in the space, and the editors' switch of the
  // space's link (none: the space has no link row).
  void role(std::string_view r, std::optional<int> editors_polls = std::nullopt) {
    set_member(ws, user, r);
    // Clears the switch left by an earlier call, so that passing none really means a space without
    // a link.
    sql("DELETE FROM sync_links");
    if (editors_polls) link_space(ws, nullptr, 1, 1, *editors_polls);
  }

  // Everything the poll operations can change, in one text.
  std::string snapshot() {
    // In SQLite anything joined with NULL is NULL. Without the ifnull calls an empty table would
    // turn the whole text into NULL, and a poll with no chosen option would drop out of it. The
    // outbox enters only as a count of rows.
    return text(
        "SELECT (SELECT ifnull(group_concat(id || title || sync_revision || status || options || "
        "ifnull(chosen_option_id, '-') || ifnull(event_id, '-') || updated_at, ';'), '') FROM polls) || '|' || "
        "(SELECT ifnull(group_concat(id || option_ids || sync_revision || updated_at, ';'), '') FROM poll_votes) "
        "|| '|' || (SELECT count(*) FROM sync_outbox)");
  }

  // Makes the outbox insert that matches the condition fail, to hit an operation that has already
  // changed rows. The condition is pasted into the trigger as SQL and may use NEW. RAISE(ABORT)
  // takes back only the failing statement; undoing the earlier ones is left to the operation's own
  // transaction.
  void fail_outbox(std::string_view when) {
    sql("CREATE TEMP TRIGGER outbox_full BEFORE INSERT ON sync_outbox WHEN " + std::string(when) +
        " BEGIN SELECT RAISE(ABORT, 'disco cheio'); END");
  }
};

TEST_F(Polls, CreatingAnswersTheViewAndWritesOneCreate) {
  const PollDto p = create(dates_input());
  EXPECT_EQ(p.workspace_id, ws);
  EXPECT_EQ(p.creator_id, user);
  EXPECT_EQ(p.creator_name, "Usuário Local");
  EXPECT_EQ(p.status, "OPEN");
  EXPECT_EQ(p.sync_revision, 1);
  EXPECT_EQ(p.created_at, "2026-03-01T12:00:00.000Z");
  EXPECT_EQ(p.updated_at, p.created_at);
  EXPECT_EQ(option_ids(p), (std::vector<std::string>{"o1", "o2", "o3"}));
  EXPECT_TRUE(p.can_manage);
  EXPECT_TRUE(p.can_vote);
  EXPECT_EQ(outbox(), (std::vector<std::string>{
                          "POLL CREATE " + p.id + " ->1 " + json::write(play::poll_sync_state(p)),
                      }));
  // The two flags are worked out for the viewer, so a row read directly has both false.
  PollDto row = p;
  row.can_manage = row.can_vote = false;
  EXPECT_EQ(json::write(play::find_poll(conn, ws, p.id).value().to_json()), json::write(row.to_json()));

  // A text poll needs a deadline, since that is the day it shows in the calendar. Both refusals
  // leave the outbox at the one record of the first create.
  EXPECT_EQ(error_of([&] { create(text_input("")); }).message,
            "Diga até quando dá para votar: é nesse dia que a enquete aparece no calendário.");
  EXPECT_EQ(error_of([&] { create(dates_input(), "espaço-1"); }).code, CommandErrorCode::ValidationError);
  EXPECT_EQ(outbox().size(), 1u);
}

// Role and link switch decide together. With the switch at 0 an editor is refused while an
// administrator still manages; at 1 it does not lift a commenter; with no link an editor manages.
TEST_F(Polls, WhoManagesAndWhoVotes) {
  struct Case {
    const char* role;
    std::optional<int> editors_polls;
    const char* refusal;  // managing; nullptr: allowed
  } cases[] = {
      {"ADMIN", std::nullopt, nullptr}, {"ADMIN", 0, nullptr},
      {"EDITOR", std::nullopt, nullptr}, {"EDITOR", 1, nullptr},
      {"EDITOR", 0, kAdminsOnly},       {"COMMENTER", 1, kNotManager},
      {"VIEWER", std::nullopt, kNotManager},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.role) + " " + (c.editors_polls ? std::to_string(*c.editors_polls) : "-");
    // Back to ADMIN first: the previous case may have left a role that cannot create a poll.
    role("ADMIN");
    const PollDto p = create(dates_input());
    role(c.role, c.editors_polls);
    const std::size_t before = outbox().size();

    // The poll is made from dates_input, so the update with text_input never succeeds: an allowed
    // role gets as far as the rule against changing the kind, a refused one does not. Deleting
    // stands last because the other actions need the poll.
    const std::vector<std::function<void()>> manage = {
        [&] { create(dates_input()); },
        [&] { play::update_poll(conn, ws, p.id, text_input(), clock, random); },
        [&] { play::set_poll_status(conn, ws, p.id, true, std::nullopt, std::nullopt, clock); },
        [&] { play::delete_poll(conn, ws, p.id, clock); },
    };
    if (c.refusal) {
      for (const auto& action : manage) {
        const CommandError e = error_of(action);
        EXPECT_EQ(e.code, CommandErrorCode::WorkspaceAccessDenied) << label;
        EXPECT_EQ(e.message, c.refusal) << label;
      }
      EXPECT_EQ(outbox().size(), before) << label;
    }

    // Every member votes, whatever the role.
    const PollDto voted = vote(p, {"o2"});
    EXPECT_EQ(voted.my_option_ids, std::vector<std::string>{"o2"}) << label;
    EXPECT_EQ(voted.can_manage, c.refusal == nullptr) << label;
    EXPECT_TRUE(voted.can_vote) << label;
    if (!c.refusal) {
      // The kind stays: the managers' road is open, up to the poll's own rules.
      EXPECT_EQ(error_of(manage[1]).message, "A enquete não muda de tipo depois de criada: crie outra.") << label;
      manage[0]();
      manage[2]();
      manage[3]();
    }
  }

  // Not a member: neither managing nor voting, and no view.
  const std::string theirs = add_space();
  // The poll is created while the user is still a member, and membership is removed afterwards.
  // load_poll still answers without it, with both flags false.
  const PollDto p = create(dates_input(), theirs);
  sql("DELETE FROM workspace_members WHERE workspace_id = '" + theirs + "'");
  for (const auto& action : std::vector<std::function<void()>>{
           [&] { vote(p, {"o1"}); },
           [&] { create(dates_input(), theirs); },
           [&] { play::delete_poll(conn, theirs, p.id, clock); },
       }) {
    EXPECT_EQ(error_of(action).message, "Acesso negado: usuário não possui acesso ao workspace.");
  }
  const PollDto seen = play::load_poll(conn, theirs, p.id, clock);
  EXPECT_FALSE(seen.can_manage);
  EXPECT_FALSE(seen.can_vote);
}

// A voter has one row per poll. Withdrawing empties its options and keeps the row, so the next
// vote goes on from revision 3 to 4 where a new row would start again at 1.
TEST_F(Polls, AVoteIsOneRowUnderTheDerivedId) {
  const PollDto p = create(dates_input());
  const std::string vote_id = play::poll_vote_id(p.id, user);
  auto state = [&](const char* ids) {
    return std::string(R"({"optionIds":)") + ids + R"(,"pollId":")" + p.id + R"(","voterId":")" + user +
           R"(","voterName":"Usuário Local"})";
  };

  EXPECT_TRUE(vote(p, {}).votes.empty());  // nothing to withdraw
  // Repeats collapse to their first place: o2, o1, o2 becomes o2, o1.
  PollDto v = vote(p, {"o2", "o1", "o2"});
  EXPECT_EQ(v.my_option_ids, (std::vector<std::string>{"o2", "o1"}));
  ASSERT_EQ(v.votes.size(), 1u);
  EXPECT_EQ(v.votes[0].id, vote_id);
  vote(p, {"o2", "o1"});  // the same vote again
  vote(p, {"o1", "o2"});  // another order is a change
  v = vote(p, {});
  EXPECT_TRUE(v.votes.empty());
  EXPECT_TRUE(v.my_option_ids.empty());
  v = vote(p, {"o3"});
  EXPECT_EQ(v.votes.at(0).sync_revision, 4);

  // Five records for one create and six votes: the empty first vote and the repeated one write
  // nothing.
  EXPECT_EQ(outbox(), (std::vector<std::string>{
                          "POLL CREATE " + p.id + " ->1 " + json::write(play::poll_sync_state(p)),
                          "POLL_VOTE CREATE " + vote_id + " ->1 " + state(R"(["o2","o1"])"),
                          "POLL_VOTE UPDATE " + vote_id + " 1>2 " + state(R"(["o1","o2"])"),
                          "POLL_VOTE UPDATE " + vote_id + " 2>3 " + state("[]"),
                          "POLL_VOTE UPDATE " + vote_id + " 3>4 " + state(R"(["o3"])"),
                      }));
  EXPECT_EQ(count("SELECT count(*) FROM poll_votes"), 1);

  // Other voters are listed by name; my options stay mine.
  act_as(member("bruno", "VIEWER"));
  v = vote(p, {"o1"});
  EXPECT_EQ(v.my_option_ids, std::vector<std::string>{"o1"});
  act_as(user);
  v = play::load_poll(conn, ws, p.id, clock);
  ASSERT_EQ(v.votes.size(), 2u);
  EXPECT_EQ(v.votes[0].voter_name, "bruno");
  EXPECT_EQ(v.my_option_ids, std::vector<std::string>{"o3"});
}

TEST_F(Polls, VotesTheRulesRefuse) {
  const PollDto many = create(dates_input());
  const PollDto one = create(dates_input(/*multiple=*/false));
  // Repeats are dropped before the one-option rule is applied, so o1 twice counts as a single
  // choice.
  EXPECT_EQ(vote(one, {"o1", "o1"}).my_option_ids, std::vector<std::string>{"o1"});
  const std::string closed_id = create(dates_input()).id;
  const PollDto closed = play::set_poll_status(conn, ws, closed_id, true, std::nullopt, std::nullopt, clock);
  // Taken after the setup vote and the closing, so that only the refused calls lie between the two
  // snapshots.
  const std::string before = snapshot();

  // A copy with a fresh id names a well-formed poll id with no row, which sets the not found case
  // apart from the malformed id in the last one.
  PollDto missing = many;
  missing.id = new_uuid_v4(random).to_string();
  struct Case {
    const char* name;
    std::function<void()> call;
    CommandErrorCode code;
    std::string message;
  } cases[] = {
      {"an option of no poll", [&] { vote(many, {"o1", "x"}); }, CommandErrorCode::ValidationError,
       "Essa opção não está na enquete."},
      {"ids compared exactly", [&] { vote(many, {"O1"}); }, CommandErrorCode::ValidationError,
       "Essa opção não está na enquete."},
      {"two options where one is allowed", [&] { vote(one, {"o1", "o2"}); }, CommandErrorCode::ValidationError,
       "Nesta enquete vale uma opção só."},
      {"a closed poll", [&] { vote(closed, {"o1"}); }, CommandErrorCode::ValidationError,
       "A enquete já foi encerrada."},
      {"no such poll", [&] { vote(missing, {"o1"}); }, CommandErrorCode::ResourceNotFound, "Enquete não encontrada."},
      {"a poll id that is no UUID v4",
       [&] { play::vote_poll(conn, ws, "enquete", {}, clock); }, CommandErrorCode::ValidationError,
       "Identificador 'enquete' inválido: deve ser um UUIDv4 puro RFC 4122."},
  };
  for (const Case& c : cases) {
    const CommandError e = error_of(c.call);
    EXPECT_EQ(e.code, c.code) << c.name;
    EXPECT_EQ(e.message, c.message) << c.name;
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Polls, VotesAreTakenThroughTheDeadlineDay) {
  // The deadline day itself counts: voting works on 5 March and stops on the 6th. can_vote and the
  // refusal follow the clock's day, while the stored status does not change and managing is still
  // allowed.
  const PollDto p = create(text_input("2026-03-05"));
  clock.set_today(date::year{2026} / 3 / 5);
  EXPECT_TRUE(vote(p, {"t1"}).can_vote);
  clock.set_today(date::year{2026} / 3 / 6);
  const CommandError late = error_of([&] { vote(p, {"t2"}); });
  EXPECT_EQ(late.code, CommandErrorCode::ValidationError);
  EXPECT_EQ(late.message, "O prazo para votar já passou.");
  const PollDto seen = play::load_poll(conn, ws, p.id, clock);
  EXPECT_FALSE(seen.can_vote);
  EXPECT_TRUE(seen.can_manage);
  EXPECT_EQ(seen.status, "OPEN");  // stays open until someone closes it
  EXPECT_EQ(seen.my_option_ids, std::vector<std::string>{"t1"});
  // Without a deadline the day does not matter.
  EXPECT_TRUE(play::load_poll(conn, ws, create(dates_input()).id, clock).can_vote);
}

TEST_F(Polls, ChangingAPoll) {
  const PollDto p = create(dates_input());
  vote(p, {"o3"});
  play::set_poll_status(conn, ws, p.id, true, std::string("o3"), std::nullopt, clock);
  const std::size_t before = outbox().size();

  // The same input again writes nothing.
  PollDto same = play::update_poll(conn, ws, p.id, dates_input(), clock, random);
  EXPECT_EQ(same.sync_revision, 2);
  EXPECT_EQ(outbox().size(), before);

  EXPECT_EQ(error_of([&] { play::update_poll(conn, ws, p.id, text_input(), clock, random); }).message,
            "A enquete não muda de tipo depois de criada: crie outra.");
  PollDto other = p;
  other.id = new_uuid_v4(random).to_string();
  EXPECT_EQ(error_of([&] { play::update_poll(conn, ws, other.id, dates_input(), clock, random); }).code,
            CommandErrorCode::ResourceNotFound);

  // Dropping the chosen option clears it; the vote naming it stays.
  clock.advance(std::chrono::minutes(5));
  // Takes away o3, both the chosen option and the one voted for, and turns multiple choice off.
  // The poll stays closed, and the vote keeps its o3 although no such option remains, so code
  // reading votes can meet ids that are not in the poll.
  play::PollInputDto in = dates_input(false);
  in.title = "  Quando jogamos, afinal?  ";
  in.options.pop_back();
  in.deadline_date = "2026-03-08";
  const PollDto changed = play::update_poll(conn, ws, p.id, in, clock, random);
  EXPECT_EQ(changed.title, "Quando jogamos, afinal?");
  EXPECT_FALSE(changed.multiple);
  EXPECT_EQ(option_ids(changed), (std::vector<std::string>{"o1", "o2"}));
  EXPECT_EQ(changed.chosen_option_id, std::nullopt);
  EXPECT_EQ(changed.status, "CLOSED");
  EXPECT_EQ(changed.sync_revision, 3);
  EXPECT_EQ(changed.updated_at, "2026-03-01T12:05:00.000Z");
  EXPECT_EQ(changed.created_at, p.created_at);
  ASSERT_EQ(changed.votes.size(), 1u);
  EXPECT_EQ(changed.votes[0].option_ids, std::vector<std::string>{"o3"});
  EXPECT_EQ(outbox().back(), "POLL UPDATE " + p.id + " 2>3 " + json::write(play::poll_sync_state(changed)));
}

// An absent argument and an empty one differ when closing: no event id keeps the stored event,
// while an empty option id clears the choice.
TEST_F(Polls, ClosingAndReopening) {
  const PollDto p = create(dates_input());
  const std::string event = new_uuid_v4(random).to_string(), other_event = new_uuid_v4(random).to_string();
  auto status = [&](bool closed, std::optional<std::string> chosen, std::optional<std::string> ev) {
    return play::set_poll_status(conn, ws, p.id, closed, chosen, ev, clock);
  };
  auto state = [](const PollDto& d) {
    return d.status + " " + d.chosen_option_id.value_or("-") + " " + d.event_id.value_or("-") + " " +
           std::to_string(d.sync_revision);
  };

  EXPECT_EQ(state(status(true, "o2", event)), "CLOSED o2 " + event + " 2");
  EXPECT_EQ(state(status(true, "o2", event)), "CLOSED o2 " + event + " 2");  // nothing written
  EXPECT_EQ(state(status(true, "o2", std::nullopt)), "CLOSED o2 " + event + " 2");  // keeps the event
  EXPECT_EQ(state(status(true, "", std::nullopt)), "CLOSED - " + event + " 3");     // empty clears
  // The option is checked even when reopening, where a valid one would not be stored: the next
  // call passes o1 and still ends without a choice.
  EXPECT_EQ(error_of([&] { status(false, "x", std::nullopt); }).message, "Essa opção não está na enquete.");
  EXPECT_EQ(state(status(false, "o1", other_event)), "OPEN - " + event + " 4");  // neither is used
  EXPECT_EQ(state(status(true, std::nullopt, other_event)), "CLOSED - " + other_event + " 5");
  EXPECT_EQ(error_of([&] { status(true, std::nullopt, "evento"); }).message,
            "Identificador 'evento' inválido: deve ser um UUIDv4 puro RFC 4122.");
  // Braces and capitals are accepted in an event id, but what is stored is the same text to_string
  // gave for it.
  std::string braced = "{" + event + "}";
  for (char& ch : braced) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(state(status(true, std::nullopt, braced)), "CLOSED - " + event + " 6");
  // One create and five changes; the calls that repeated the stored state or were refused add
  // none.
  EXPECT_EQ(outbox().size(), 6u);
  const PollDto closed = play::find_poll(conn, ws, p.id).value();
  EXPECT_EQ(outbox().back(), "POLL UPDATE " + p.id + " 5>6 " + json::write(play::poll_sync_state(closed)));
}

// Votes are recorded in name order, Ana, bia, then the local user, and the poll's own record comes
// last. Each record carries the revision after the row's last one: the local user voted and
// withdrew, so that row goes 2>3 where the others go 1>2.
TEST_F(Polls, DeletingTakesEveryVoteFirst) {
  const PollDto p = create(text_input());
  const PollDto keep = create(text_input());
  const std::string ana = member("Ana", "VIEWER"), bia = member("bia", "COMMENTER");
  for (const std::string& voter : {ana, bia}) {
    act_as(voter);
    vote(p, {"t1"});
  }
  act_as(user);
  vote(p, {"t2"});
  vote(p, {});  // a withdrawn vote is a row too
  vote(keep, {"t1"});
  const std::size_t before = outbox().size();

  // Not there in that space: nothing happens.
  const std::string elsewhere = add_space();
  play::delete_poll(conn, elsewhere, p.id, clock);
  play::delete_poll(conn, ws, new_uuid_v4(random).to_string(), clock);
  EXPECT_EQ(outbox().size(), before);

  play::delete_poll(conn, ws, p.id, clock);
  const std::vector<std::string> all = outbox();
  const std::vector<std::string> written(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  const std::string payload = R"({"pollId":")" + p.id + R"("})";
  EXPECT_EQ(written, (std::vector<std::string>{
                         "POLL_VOTE DELETE " + play::poll_vote_id(p.id, ana) + " 1>2 " + payload,
                         "POLL_VOTE DELETE " + play::poll_vote_id(p.id, bia) + " 1>2 " + payload,
                         "POLL_VOTE DELETE " + play::poll_vote_id(p.id, user) + " 2>3 " + payload,
                         "POLL DELETE " + p.id + R"( 1>2 {"title":"Qual sistema?"})",
                     }));
  EXPECT_EQ(count("SELECT count(*) FROM polls"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM poll_votes"), 1);

  // Deleting a poll that is gone is no error and writes nothing.
  play::delete_poll(conn, ws, p.id, clock);
  EXPECT_EQ(outbox().size(), all.size());
}

TEST_F(Polls, ListingPutsOpenPollsFirstNewestFirst) {
  const std::string a = ws, b = add_space("B"), stranger = add_space("C");
  // Sets the clock to the given minute after noon, so that creation times, and with them the
  // order, are fixed. Minute 5 is used twice to force a tie.
  auto at = [&](int minute, const std::string& space, const char* title, bool closed = false) {
    clock.set(date::sys_days{date::year{2026} / 3 / 1} + std::chrono::hours(12) + std::chrono::minutes(minute));
    play::PollInputDto in = dates_input();
    in.title = title;
    const PollDto p = create(in, space);
    if (closed) play::set_poll_status(conn, space, p.id, true, std::nullopt, std::nullopt, clock);
    return p.id;
  };
  at(1, a, "A1");
  at(2, b, "B1");
  at(3, a, "A2", true);
  at(4, b, "B2", true);
  at(5, a, "A3");
  at(5, b, "B3");
  at(6, stranger, "C1");
  // Membership goes only now, as creating C1 needed it. Without it the space is left out of the
  // list and raises no error.
  sql("DELETE FROM workspace_members WHERE workspace_id = '" + stranger + "'");

  auto titles = [&](std::vector<std::string> spaces) {
    std::string out;
    for (const PollDto& p : play::list_polls(conn, spaces, clock)) out += p.title + " ";
    return out;
  };
  // A3 and B3 tie at minute 5 and follow the order of the requested spaces, so asking for b before
  // a swaps them. Closed polls come after open ones whatever their age: B2 from minute 4 stands
  // behind A1 from minute 1.
  EXPECT_EQ(titles({a, b}), "A3 B3 B1 A1 B2 A2 ");
  EXPECT_EQ(titles({b, stranger, a}), "B3 A3 B1 A1 B2 A2 ");
  EXPECT_EQ(titles({}), "");
  EXPECT_EQ(error_of([&] { play::list_polls(conn, {a, "b"}, clock); }).message,
            "Identificador 'b' inválido: deve ser um UUIDv4 puro RFC 4122.");

  // The view is the current user's in each space.
  set_member(b, user, "VIEWER");
  for (const PollDto& p : play::list_polls(conn, {a, b}, clock)) {
    EXPECT_EQ(p.can_manage, p.workspace_id == a) << p.title;
    EXPECT_EQ(p.can_vote, p.status == "OPEN") << p.title;
  }
}

TEST_F(Polls, AFailureInsideLeavesEverythingAsItWas) {
  const PollDto p = create(text_input());
  // Three people vote, and a delete takes the votes in name order, Ana, Bia, then the local user,
  // so failing on the last one finds two already gone.
  for (const char* name : {"Ana", "Bia"}) {
    act_as(member(name, "VIEWER"));
    vote(p, {"t1"});
  }
  act_as(user);
  vote(p, {"t2"});

  struct Case {
    const char* name;
    std::string failing;  // the outbox insert that fails
    std::function<void()> call;
  } cases[] = {
      {"create", "NEW.entity_type = 'POLL'", [&] { create(dates_input()); }},
      {"first vote", "NEW.entity_type = 'POLL_VOTE'",
       [&] {
         act_as(member("Caio", "VIEWER"));
         vote(p, {"t1"});
       }},
      {"changed vote", "NEW.entity_type = 'POLL_VOTE'", [&] { vote(p, {"t1"}); }},
      {"change", "NEW.entity_type = 'POLL'",
       [&] {
         play::PollInputDto in = text_input();
         in.title = "Outra";
         play::update_poll(conn, ws, p.id, in, clock, random);
       }},
      {"close", "NEW.entity_type = 'POLL'",
       [&] { play::set_poll_status(conn, ws, p.id, true, std::string("t1"), std::nullopt, clock); }},
      // The votes are gone and recorded by the time the poll's own record fails.
      {"delete", "NEW.entity_type = 'POLL' AND NEW.operation = 'DELETE'",
       [&] { play::delete_poll(conn, ws, p.id, clock); }},
      {"delete, third vote", "NEW.entity_id = '" + play::poll_vote_id(p.id, user) + "'",
       [&] { play::delete_poll(conn, ws, p.id, clock); }},
  };
  for (const Case& c : cases) {
    const std::string before = snapshot();
    fail_outbox(c.failing);
    const CommandError e = error_of(c.call);
    // The trigger has a fixed name, so it must go before the next case creates its own. The local
    // user is restored as well, because the first vote case switches to Caio.
    sql("DROP TRIGGER outbox_full");
    act_as(user);
    EXPECT_EQ(e.code, CommandErrorCode::StorageError) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
  }
  // The same calls go through once the outbox takes them.
  play::delete_poll(conn, ws, p.id, clock);
  EXPECT_EQ(count("SELECT count(*) FROM poll_votes"), 0);
}

TEST_F(Polls, ARevisionAtTheLimitStopsTheChange) {
  const PollDto p = create(dates_input());
  vote(p, {"o1"});
  // The limit is 2^53 - 1. With both rows there, a change has no next revision to take and is
  // refused. That includes deleting, because its records carry a raised revision too.
  sql("UPDATE polls SET sync_revision = 9007199254740991");
  sql("UPDATE poll_votes SET sync_revision = 9007199254740991");
  const std::string before = snapshot();
  const std::string overflow = "Overflow na revisão de sincronização: excede o limite seguro do JavaScript.";
  // o2 differs from the stored o1 on purpose: voting o1 again would write nothing and need no new
  // revision.
  EXPECT_EQ(error_of([&] { vote(p, {"o2"}); }).message, overflow);
  EXPECT_EQ(error_of([&] { play::set_poll_status(conn, ws, p.id, true, std::nullopt, std::nullopt, clock); }).message,
            overflow);
  EXPECT_EQ(error_of([&] { play::delete_poll(conn, ws, p.id, clock); }).message, overflow);
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace norvo::test
