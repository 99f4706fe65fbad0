// Received states written into the tables: what is read leniently, what
// fails the item, and what a received row never changes here.
#include "sync/received/received_entities.h"

#include <gtest/gtest.h>

#include "core/ids.h"
#include "fixtures/failing_write.h"
#include "play/poll_records.h"
#include "sync/sync_fixture.h"

namespace norvo::test {
namespace {

// Writes received states straight into the tables through upsert_received_entity, with no base,
// outbox or merge involved, and reads the rows back with SQL. Bad input has three possible
// outcomes, and the tests keep them apart: a value is repaired or dropped, the whole item is
// refused with a CommandError, or the call leaves the tables untouched because another space owns
// the row. Items that depend on others need their parent first: a calendar before its event, an
// event before its records and overrides.
class ReceivedEntityTest : public ::testing::Test {
 protected:
  // The default revision 5 is what later checks find in sync_revision. Notes and spaces are
  // updated with existed set to true; the notebook, event and session record tests rewrite a row
  // while leaving it false.
  void upsert(std::string_view kind, std::string_view id, const json::Value& state, std::int64_t revision = 5,
              bool existed = false) {
    sync::upsert_received_entity(s.conn, s.space, kind, id, revision, state, existed, sync::kReceivedLabel, s.clock);
  }
  // Runs the same upsert and hands back the error it threw, so a test can check both code and
  // message.
  CommandError refusal(std::string_view kind, std::string_view id, const json::Value& state) {
    return error_of([&] { upsert(kind, id, state); });
  }
  std::string row(std::string_view sql) { return s.text(sql); }

  // A calendar of the space and a weekly timed event in it, as received.
  void calendar_and_event() {
    // The order is required: an event whose calendar is not there is refused.
    upsert("CALENDAR", kCal, {{"scope", "WORKSPACE"}, {"name", "Mesa"}, {"timezoneId", "UTC"}});
    upsert("EVENT", kEvent, event_state());
  }
  // Leaves out status, availability and creator so that the defaults can be checked. Local and UTC
  // times match because the zone is UTC.
  static json::Value event_state() {
    return {{"calendarId", kCal},          {"title", "Sessão"},
            {"timezoneId", "UTC"},         {"startLocal", "2026-03-05T20:00:00"},
            {"endLocal", "2026-03-05T23:00:00"}, {"startUtc", "2026-03-05T20:00:00Z"},
            {"endUtc", "2026-03-05T23:00:00Z"},  {"rrule", "FREQ=WEEKLY"}};
  }

  // Fixed ids keep the SQL and the expected texts readable. kNote also serves as the id of the
  // refused items of other kinds.
  static constexpr const char* kCal = "11111111-1111-4111-8111-111111111111";
  static constexpr const char* kEvent = "22222222-2222-4222-8222-222222222222";
  static constexpr const char* kNote = "33333333-3333-4333-8333-333333333333";
  Store s;
};

// Three counters move separately: content_revision grows with each write, current_version only
// when title or blocks change, and sync_revision is the number received.
TEST_F(ReceivedEntityTest, ANoteIsCreatedThenUpdatedWithItsOwnCounters) {
  json::Value state = note_state("Mapa", {paragraph("blk_1", "Norte")});
  // Not a known visibility, so the note falls back to EDITABLE instead of failing. The notebook
  // and the tag below do not exist here, and 7 is not an id; these references are dropped and the
  // note is still stored.
  state["visibility"] = "SECRET";
  state["notebookId"] = "44444444-4444-4444-8444-444444444444";
  state["tagIds"] = {"55555555-5555-4555-8555-555555555555", 7};
  // A missing position takes the place in the list, so b gets 1. A negative one becomes 0, so c
  // gets 0 and not its place 2, which a already holds. A missing value is stored as empty text.
  state["properties"] = {{{"key", "a"}, {"valueType", "text"}, {"positionOrder", 2}},
                         {{"key", "b"}, {"valueType", "number"}, {"value", "3.5"}},
                         {{"key", "c"}, {"valueType", "text"}, {"positionOrder", -3}}};
  upsert("NOTE", kNote, state, 3);
  EXPECT_EQ(row(std::string("SELECT content_revision || '/' || current_version || '/' || sync_revision || '/' || "
                            "visibility || '/' || ifnull(notebook_id, 'sem caderno') || '/' || created_at || '/' || "
                            "snippet FROM notes WHERE id = '") + kNote + "'"),
            "1/1/3/EDITABLE/sem caderno/2026-02-01T10:00:00.000Z/Norte");
  EXPECT_EQ(row(std::string("SELECT group_concat(key || '=' || value || '@' || position_order, ' ') FROM "
                            "(SELECT * FROM note_properties WHERE note_id = '") + kNote + "' ORDER BY key)"),
            "a=@2 b=3.5@1 c=@0");
  EXPECT_EQ(s.count(std::string("SELECT COUNT(*) FROM note_tags WHERE note_id = '") + kNote + "'"), 0);

  // The same blocks and title again: no new version; a new title alone: one.
  state["createdAt"] = "2030-01-01T00:00:00.000Z";
  // Emptying the properties changes the note but not its title or blocks: content_revision goes to
  // 2 and the version stays 1. The new createdAt is ignored for a row that already exists.
  state["properties"] = json::Value::array();
  upsert("NOTE", kNote, state, 4, true);
  EXPECT_EQ(row(std::string("SELECT content_revision || '/' || current_version || '/' || created_at FROM notes "
                            "WHERE id = '") + kNote + "'"),
            "2/1/2026-02-01T10:00:00.000Z");
  // A new title alone is enough for a second version, so the counters end at 3/2.
  state["title"] = "Mapa novo";
  upsert("NOTE", kNote, state, 5, true);
  EXPECT_EQ(row(std::string("SELECT content_revision || '/' || current_version FROM notes WHERE id = '") + kNote + "'"),
            "3/2");
  // The label given to the upsert ends up as the summary of the version it creates.
  EXPECT_EQ(row(std::string("SELECT change_summary FROM note_versions WHERE note_id = '") + kNote +
                "' AND version_number = 2"),
            "Recebida de outro computador");
}

// Two equal positions are not shifted apart. The note fails, and with StorageError rather than the
// ValidationError that the checks on missing keys give.
TEST_F(ReceivedEntityTest, NotePropertiesEndingOnOnePositionFailTheNote) {
  json::Value state = note_state("Dup");
  state["properties"] = {{{"key", "a"}, {"valueType", "text"}, {"positionOrder", 1}},
                         {{"key", "b"}, {"valueType", "text"}, {"positionOrder", 1}}};
  EXPECT_EQ(refusal("NOTE", kNote, state).code, CommandErrorCode::StorageError);
}

TEST_F(ReceivedEntityTest, MissingOrBrokenKeysFailWithTheirMessages) {
  // Tested apart from the table because its message ends in variable detail, so just the beginning
  // can be compared.
  json::Value no_blocks = note_state("Sem blocos");
  no_blocks.erase("blocks");
  // A value of the wrong type counts as absent, as with the name 5, and so does a state that is no
  // object at all. Kinds and scopes are matched exactly: “dates” in lower case is unknown. The
  // event and session record cases rely on the store holding neither calendar nor event.
  const struct {
    std::string_view kind;
    json::Value state;
    std::string message;
  } cases[] = {
      {"NOTEBOOK", json::Value::object(), "Campo 'name' ausente no item recebido."},
      {"TAG", {{"name", 5}}, "Campo 'name' ausente no item recebido."},
      {"NOTE", {{"blocks", json::Value::array()}}, "Campo 'title' ausente no item recebido."},
      {"NOTE", json::Value("não é objeto"), "Campo 'title' ausente no item recebido."},
      {"CALENDAR", {{"name", "x"}, {"timezoneId", "UTC"}}, "Só calendários do espaço viajam pela sincronização."},
      {"CALENDAR", {{"scope", "PERSONAL"}, {"name", "x"}, {"timezoneId", "UTC"}},
       "Só calendários do espaço viajam pela sincronização."},
      {"CALENDAR", {{"scope", "WORKSPACE"}, {"name", "x"}}, "Campo 'timezoneId' ausente no item recebido."},
      {"EVENT", event_state(), "O calendário do evento ainda não chegou."},
      {"SESSION_RECORD", {{"eventId", kEvent}, {"originalStart", "2026-03-05T20:00:00"}},
       "O evento do registro da sessão ainda não chegou."},
      {"POLL", {{"kind", "dates"}, {"title", "Quando?"}}, "Enquete de tipo desconhecido."},
      {"POLL", {{"kind", "TEXT"}, {"title", "   "}}, "Enquete sem pergunta."},
      {"POLL_VOTE", {{"voterId", "v"}}, "Voto sem enquete."},
      {"POLL_VOTE", {{"pollId", "p"}, {"voterId", ""}}, "Voto sem quem votou."},
      {"POLL_VOTE", {{"pollId", "p"}, {"voterId", "v"}}, "Voto com identificador que não é o dessa pessoa."},
      {"ASSET", json::Value::object(), "Tipo de item desconhecido: ASSET"},
  };
  for (const auto& c : cases) {
    // All cases use kNote as the id. For the last vote this matters: that id is not the one
    // derived from poll “p” and voter “v”, so the vote is refused.
    const CommandError e = refusal(c.kind, kNote, c.state);
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError) << c.kind << " " << c.message;
    EXPECT_EQ(e.message, c.message) << c.kind;
  }
  EXPECT_TRUE(refusal("NOTE", kNote, no_blocks).message.starts_with("Blocos da nota recebida em formato inesperado: "));
  // A refused event must leave neither itself nor links to notes behind; the sum is 0 only if both
  // tables are empty.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM events") + s.count("SELECT COUNT(*) FROM note_event_relations"), 0);
}

// The cases write the same row in turn, so their order counts: “dona” comes from the first and
// must survive the null and the 65 character owner. At 64 characters an owner is accepted. Orders
// that are negative, fractional or text become 0.
TEST_F(ReceivedEntityTest, NotebooksKeepTheirLocalOwnerAndTakeOnlyPositiveOrders) {
  const std::string nb = "66666666-6666-4666-8666-666666666666";
  const struct {
    json::Value sort;
    json::Value owner;
    std::string expected;
  } cases[] = {
      {5, "dona", "5|dona"},
      {-5, nullptr, "0|dona"},
      {2.5, std::string(65, 'x'), "0|dona"},
      {"3", std::string(64, 'y'), "0|" + std::string(64, 'y')},
  };
  for (const auto& c : cases) {
    upsert("NOTEBOOK", nb, {{"name", "Caderno"}, {"sortOrder", c.sort}, {"ownerId", c.owner}});
    EXPECT_EQ(row("SELECT sort_order || '|' || ifnull(owner_id, '-') FROM notebooks WHERE id = '" + nb + "'"),
              c.expected);
  }
}

// A space is known here by a slug of its own. The first arrival picks a free one, and later
// updates change the name and revision but not the slug.
TEST_F(ReceivedEntityTest, ANewSpaceGetsAFreeSlugAndAnUpdateOnlyItsName) {
  const std::string id = "77777777-7777-4777-8777-777777777777";
  // Runs of spaces in the name are reduced to one. The slug is already taken in this store, so it
  // gets “-2”, and the received isPersonal false is not followed: the row holds 1.
  upsert("WORKSPACE", id, {{"name", "  Mesa   de   quinta "}, {"slug", "meu-espaco"}, {"isPersonal", false}});
  EXPECT_EQ(row("SELECT name || '|' || slug || '|' || is_personal || '|' || sync_revision FROM workspaces WHERE id = '" +
                id + "'"),
            "Mesa de quinta|meu-espaco-2|1|5");
  // The local user is made a member with the new space, in the role ADMIN.
  EXPECT_EQ(row("SELECT role FROM workspace_members WHERE workspace_id = '" + id + "'"), "ADMIN");
  // The slug “zzz” is free and still ignored, because the space already exists.
  upsert("WORKSPACE", id, {{"name", "Outra"}, {"slug", "zzz"}}, 9, true);
  EXPECT_EQ(row("SELECT name || '|' || slug || '|' || sync_revision FROM workspaces WHERE id = '" + id + "'"),
            "Outra|meu-espaco-2|9");

  const std::string seventy(70, 'a');
  // A free slug is returned as it is, even at 61 characters. Cutting happens when a number has to
  // be added: the base is shortened to 58 characters, so seventy letters become 58 plus “-2”. In
  // the fourth case the cut leaves 57 letters and a dash; the trailing dash is dropped before “-2”
  // is added.
  const struct {
    std::string base;
    std::vector<std::string> taken;
    std::string expected;
  } slugs[] = {
      {"mesa", {}, "mesa"},
      {"mesa", {"mesa", "mesa-2"}, "mesa-3"},
      {seventy, {seventy}, std::string(58, 'a') + "-2"},
      {std::string(57, 'a') + "---x", {std::string(57, 'a') + "---x"}, std::string(57, 'a') + "-2"},
      {std::string(61, 'b'), {}, std::string(61, 'b')},
  };
  for (const auto& c : slugs) EXPECT_EQ(sync::unique_slug(c.base, c.taken), c.expected) << c.base;
}

TEST_F(ReceivedEntityTest, RevisionsAndDeletionsFollowTheKind) {
  upsert("TAG", "t1", {{"name", "Mesa"}}, 3);
  // Inserted by SQL because upsert_received_entity refuses the kind ASSET.
  s.sql("INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, created_at, sync_revision) VALUES "
        "('a1', '" + s.space + "', 'image/png', 1, '" + std::string(64, 'a') + "', x'01', 'x', 4)");
  EXPECT_EQ(sync::local_sync_revision(s.conn, s.space, "TAG", "t1"), 3);
  // No revision is reported for an image, although its row holds 4. Setting one does work, as the
  // call below shows.
  EXPECT_EQ(sync::local_sync_revision(s.conn, s.space, "ASSET", "a1"), std::nullopt);
  // Kinds are case sensitive, and a row is found only through the space that owns it; both misses
  // give nullopt and not an error.
  EXPECT_EQ(sync::local_sync_revision(s.conn, s.space, "tag", "t1"), std::nullopt);
  EXPECT_EQ(sync::local_sync_revision(s.conn, "outro", "TAG", "t1"), std::nullopt);
  sync::set_local_sync_revision(s.conn, s.space, "ASSET", "a1", 8);
  EXPECT_EQ(s.count("SELECT sync_revision FROM note_assets"), 8);
  // Deleting a space this way does nothing, and neither does deleting a tag through another space.
  // The sum of 2 below is the one space plus the one tag.
  sync::delete_local_entity(s.conn, s.space, "WORKSPACE", s.space);
  sync::delete_local_entity(s.conn, "outro", "TAG", "t1");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM workspaces") + s.count("SELECT COUNT(*) FROM tags"), 2);
  sync::delete_local_entity(s.conn, s.space, "TAG", "t1");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM tags"), 0);
}

TEST_F(ReceivedEntityTest, CalendarsEventsAndOverridesFillDefaultsAndKeepTheirLocalOwner) {
  calendar_and_event();
  // The received calendar named no holiday policy, so the default is stored.
  EXPECT_EQ(row(std::string("SELECT default_holiday_policy FROM calendars WHERE id = '") + kCal + "'"), "IGNORE");
  // The state carried none of these three; the creator falls back to the local user.
  EXPECT_EQ(row(std::string("SELECT availability || '/' || status || '/' || creator_id FROM events WHERE id = '") +
                kEvent + "'"),
            "BUSY/CONFIRMED/" + s.user);
  // Gives the row a creation time that no upsert would produce, so the check below can tell that
  // the update left it alone.
  s.sql(std::string("UPDATE events SET created_at = '2026-01-01T00:00:00.000Z' WHERE id = '") + kEvent + "'");
  // The note must exist for the first link below to be kept.
  s.sql(std::string("INSERT INTO notes (id, workspace_id, title, created_at, updated_at) VALUES ('") + kNote +
        "', '" + s.space + "', 'Prep', 'x', 'x')");

  json::Value changed = event_state();
  changed["title"] = "Sessão nova";
  // No such event exists here, so the reference is stored as NULL and the event is still updated.
  changed["splitFromEventId"] = "99999999-9999-4999-8999-999999999999";
  // Just the first link is complete and valid. The others have an unknown note, an unknown
  // relation type and no note id; they are skipped without failing the event.
  changed["noteLinks"] = {{{"noteId", kNote}, {"relationType", "PREPARATION"}},
                          {{"noteId", "88888888-8888-4888-8888-888888888888"}, {"relationType", "SUMMARY"}},
                          {{"noteId", kNote}, {"relationType", "NOPE"}},
                          {{"relationType", "SUMMARY"}}};
  upsert("EVENT", kEvent, changed, 6);
  EXPECT_EQ(row(std::string("SELECT title || '/' || ifnull(split_from_event_id, '-') || '/' || created_at || '/' || "
                            "sync_revision FROM events WHERE id = '") + kEvent + "'"),
            "Sessão nova/-/2026-01-01T00:00:00.000Z/6");
  EXPECT_EQ(row("SELECT group_concat(relation_type) FROM note_event_relations"), "PREPARATION");

  // No source was sent, so USER is filled in.
  upsert("EVENT_OVERRIDE", "o1",
         {{"eventId", kEvent}, {"originalStart", "2026-03-12T20:00:00"}, {"overrideType", "CANCELLED"}});
  EXPECT_EQ(row("SELECT source FROM event_overrides WHERE id = 'o1'"), "USER");
  // A missing event fails the override, unlike a missing split reference, because an override
  // means nothing without its event. The count below shows that o1 is still the only row.
  EXPECT_EQ(refusal("EVENT_OVERRIDE", "o2",
                    {{"eventId", "nao-existe"}, {"originalStart", "2026-03-19T20:00:00"}, {"overrideType", "CANCELLED"}})
                .code,
            CommandErrorCode::ValidationError);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM event_overrides"), 1);
}

// Fields that contradict each other are brought into agreement; only an outcome that is not known
// fails the record.
TEST_F(ReceivedEntityTest, SessionRecordsAreRepairedLeniently) {
  calendar_and_event();
  const json::Value base = {{"eventId", kEvent}, {"originalStart", "2026-03-05T20:00:00"},
                            {"sessionDate", "2026-03-05"}};
  // Copies the base and lays the extra keys over it, so each case states just what differs.
  auto with = [&](json::Value extra) {
    json::Value st = base;
    st.update(extra);
    return st;
  };
  // EXTRA is turned into HELD with an extra. ABSENCES with no names falls back to NONE, while
  // names without an attendance value imply ABSENCES. Names are trimmed and 2500 characters of
  // notes are cut to 2000. For NOT_HELD the empty attendance is kept.
  const struct {
    json::Value extra;
    std::string expected;  // outcome|extras|attendance|absences|notes length
  } cases[] = {
      {{{"outcome", "EXTRA"}}, R"(HELD|["EXTRA"]|NONE|[]|0)"},
      {{{"outcome", "HELD"}, {"attendance", "ABSENCES"}}, "HELD|[]|NONE|[]|0"},
      {{{"outcome", "HELD"}, {"absences", {{{"accountId", "a"}, {"name", " Ana "}}}}, {"notes", std::string(2500, 'n')}},
       R"(HELD|[]|ABSENCES|[{"accountId":"a","name":"Ana"}]|2000)"},
      {{{"outcome", "NOT_HELD"}, {"attendance", ""}}, "NOT_HELD|[]||[]|0"},
  };
  for (const auto& c : cases) {
    upsert("SESSION_RECORD", "r1", with(c.extra));
    EXPECT_EQ(row("SELECT outcome || '|' || extras || '|' || attendance || '|' || absences || '|' || length(notes) "
                  "FROM session_records WHERE id = 'r1'"),
              c.expected);
  }
  // Guessing an outcome could misstate what happened, so here the item is refused and not
  // repaired.
  EXPECT_EQ(refusal("SESSION_RECORD", "r1", with({{"outcome", "MAYBE"}})).message,
            "Resposta do registro da sessão inválida.");
  // Same event and same original start as r1 but another id: the newcomer takes its place, so one
  // record remains.
  upsert("SESSION_RECORD", "r2", with({{"outcome", "HELD"}}));
  EXPECT_EQ(row("SELECT group_concat(id) FROM session_records"), "r2") << "one record per occurrence";
}

TEST_F(ReceivedEntityTest, PollsAndVotesAreCleanedAndRowsOfAnotherSpaceStayUntouched) {
  const std::string poll = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  // The title is cut from 250 to 200 characters, “closed” in lower case is not a status and gives
  // OPEN, and “zz” is not among the options, so no choice is stored.
  upsert("POLL", poll,
         {{"kind", "DATES"},
          {"title", std::string(250, 't')},
          {"status", "closed"},
          {"chosenOptionId", "zz"},
          {"options",
           {{{"id", "o2"}, {"date", "2026-03-07"}, {"time", "20:00"}},
            {{"id", "o1"}, {"date", "2026-03-07"}},
            {{"id", "o3"}, {"date", "2026-03-06"}, {"time", "21:00"}},
            {{"id", "o4"}, {"date", "março"}}}}});
  EXPECT_EQ(row("SELECT length(title) || '|' || status || '|' || multiple || '|' || ifnull(chosen_option_id, '-') "
                "FROM polls WHERE id = '" + poll + "'"),
            "200|OPEN|1|-");
  // Options are sorted by date and then time, with an untimed one ahead of the timed ones: o3 on
  // the 6th, then o1 and o2 on the 7th. o4 is dropped because its date cannot be read.
  EXPECT_EQ(row("SELECT group_concat(json_extract(value, '$.id')) FROM polls, json_each(polls.options)"), "o3,o1,o2");

  json::Value many = json::Value::array();
  // Builds 40 entries: op0 to op9 three times over, with the number 7 in place of the first op3,
  // then ten “late” ones. The number is skipped and repeats are dropped. op3 is first met at
  // position 13, after op9, so it ends the list. Nothing from position 30 on is kept.
  for (int i = 0; i < 40; ++i)
    many.push_back(i == 3 ? json::Value(7) : json::Value(i < 30 ? "op" + std::to_string(i % 10) : "late" + std::to_string(i)));
  // A vote's id is derived from poll and voter; any other id would be refused before the options
  // are read.
  const std::string vote = play::poll_vote_id(poll, "voter");
  upsert("POLL_VOTE", vote, {{"pollId", poll}, {"voterId", "voter"}, {"optionIds", many}});
  EXPECT_EQ(row("SELECT option_ids FROM poll_votes"),
            R"(["op0","op1","op2","op4","op5","op6","op7","op8","op9","op3"])");

  s.sql("INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) VALUES "
        "('outro', 'Outro', 'outro', '" + s.user + "', 1, 'x', 'x')");
  // Moves both rows to another space while their ids stay the same, which sets up the clash for
  // the upserts below.
  s.sql("UPDATE polls SET workspace_id = 'outro'; UPDATE poll_votes SET workspace_id = 'outro'");
  const std::string before = row("SELECT title || sync_revision FROM polls") + row("SELECT CAST(sync_revision AS TEXT) FROM poll_votes");
  // Both calls return without an error and without writing: neither the new title nor revision 9
  // reaches the rows.
  upsert("POLL", poll, {{"kind", "TEXT"}, {"title", "Outra"}}, 9);
  upsert("POLL_VOTE", vote, {{"pollId", poll}, {"voterId", "voter"}}, 9);
  EXPECT_EQ(row("SELECT title || sync_revision FROM polls") + row("SELECT CAST(sync_revision AS TEXT) FROM poll_votes"), before);
}

TEST_F(ReceivedEntityTest, AnIdHeldByAnotherSpaceLeavesThatRowAsItIs) {
  // One notebook, tag and calendar owned by the other space, with ids that the received items will
  // repeat.
  s.sql("INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) VALUES "
        "('outro', 'Outro', 'outro', '" + s.user + "', 1, 'x', 'x');"
        "INSERT INTO notebooks (id, workspace_id, name, created_at, updated_at) VALUES ('nb', 'outro', 'Lá', 'x', 'x');"
        "INSERT INTO tags (id, workspace_id, name, normalized_name, created_at) VALUES ('tg', 'outro', 'Lá', 'lá', 'x');"
        "INSERT INTO calendars (id, scope, workspace_id, owner_id, name, timezone_id, created_at, updated_at) VALUES "
        "('cl', 'WORKSPACE', 'outro', '" + s.user + "', 'Lá', 'UTC', 'x', 'x')");
  // Compares the whole database and not just the three rows, so a side effect in any other table
  // would show as well.
  const std::string before = testing::database_snapshot(s.conn);
  upsert("NOTEBOOK", "nb", {{"name", "Aqui"}});
  upsert("TAG", "tg", {{"name", "Aqui"}});
  upsert("CALENDAR", "cl", {{"scope", "WORKSPACE"}, {"name", "Aqui"}, {"timezoneId", "UTC"}});
  EXPECT_EQ(testing::snapshot_difference(before, testing::database_snapshot(s.conn)), "");

  json::Value elsewhere = note_state("Perdida");
  // The notebook exists, but in the other space, so for this note it counts as unknown and the
  // note is stored without one.
  elsewhere["notebookId"] = "nb";
  upsert("NOTE", kNote, elsewhere);
  EXPECT_EQ(row(std::string("SELECT ifnull(notebook_id, 'sem caderno') FROM notes WHERE id = '") + kNote + "'"),
            "sem caderno");
}

}  // namespace
}  // namespace norvo::test
