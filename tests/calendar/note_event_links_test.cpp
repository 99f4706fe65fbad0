/*
 * Links notes to calendar events through the store functions and checks the results. SetUp makes
 * one event and one note; the tests link and unlink them through a helper that returns the event
 * as the command hands it back, then compare it with the link rows, the outbox and a fresh load.
 * Further tests cover sorting on both sides, the order of refusals, and a failing outbox write.
 */
#include "calendar/note_event_links.h"

#include <gtest/gtest.h>

#include "calendar/event_rows.h"
#include "calendar/occurrence_fixture.h"
#include "notes/note_trash.h"
#include "store/workspaces.h"

namespace norvo::test {
namespace {

using calendar::EventDto;

class NoteEventLinks : public OccurrenceStore {
 protected:
  void SetUp() override {
    OccurrenceStore::SetUp();
    event = create(timed_utc("Mesa", "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z"));
    note = add_note("Preparação da mesa");
  }
  // A null e stands for the fixture's own event, and a false on removes the link instead of making
  // it.
  EventDto link(const std::string& note_id, std::string_view type = "PREPARATION", bool on = true,
                const EventDto* e = nullptr) {
    return calendar::set_note_event_link(conn, space, (e ? *e : event).id, note_id, type, on, clock);
  }
  std::vector<std::string> links_of(const EventDto& e) {
    std::vector<std::string> out;
    for (const auto& l : e.note_links) out.push_back(l.note_title + " " + l.relation_type);
    return out;
  }
  std::vector<std::string> events_of(const std::string& note_id) {
    std::vector<std::string> out;
    for (const auto& n : calendar::list_note_events(conn, space, note_id))
      out.push_back(n.event.title + " " + n.relation_type);
    return out;
  }
  EventDto event;
  std::string note;
};

TEST_F(NoteEventLinks, LinkingTwiceLinksOnceAndUnlinkingNothingChangesNothing) {
  const auto before = last_sequence();
  const EventDto linked = link(note);
  // A new event is at revision 1, so the first link raises it to 2 and the unlink below to 3.
  EXPECT_EQ(linked.sync_revision, 2);
  EXPECT_EQ(links_of(linked), std::vector<std::string>{"Preparação da mesa PREPARATION"});
  EXPECT_NE(last_payload().find(R"("noteLinks":[{"noteId":")" + note + R"(","relationType":"PREPARATION"}])"),
            std::string::npos);
  // Neither call changes a thing: the link is already there, and no SUMMARY link exists to remove.
  // The revision stays at 2 and no second outbox row appears.
  EXPECT_EQ(link(note), linked);
  EXPECT_EQ(link(note, "SUMMARY", false), linked);
  EXPECT_EQ(outbox(before), std::vector<std::string>{"EVENT UPDATE"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_event_relations"), 1);
  EXPECT_EQ(text("SELECT created_at FROM note_event_relations"), linked.updated_at);

  const EventDto unlinked = link(note, "PREPARATION", false);
  EXPECT_EQ(unlinked.sync_revision, 3);
  EXPECT_TRUE(unlinked.note_links.empty());
  // The payload carries the full list of links after the change, so removing the last one sends an
  // empty array, not a missing key.
  EXPECT_NE(last_payload().find(R"("noteLinks":[])"), std::string::npos);
  EXPECT_EQ(outbox(before), (std::vector<std::string>{"EVENT UPDATE", "EVENT UPDATE"}));
}

TEST_F(NoteEventLinks, LinksOrderByRelationThenTitleThenNote) {
  // Alfa and alfa tie when case is ignored, so the note id decides. The ids are made at run time,
  // hence the expected order is worked out from them below.
  const std::string zeta = add_note("zeta"), alfa = add_note("Alfa"), beta = add_note("beta");
  const std::string other_alfa = add_note("alfa");
  // Linked out of order, so that sorting by time of linking would fail.
  link(zeta, "REFERENCE");
  link(beta, "LOGISTICS");
  link(zeta, "SUMMARY");
  link(other_alfa, "PREPARATION");
  link(alfa, "PREPARATION");
  const EventDto e = link(beta, "PREPARATION");
  const bool alfa_first = alfa < other_alfa;
  // Relations sort PREPARATION, SUMMARY, LOGISTICS, REFERENCE; by alphabet LOGISTICS would come
  // first.
  EXPECT_EQ(links_of(e), (std::vector<std::string>{alfa_first ? "Alfa PREPARATION" : "alfa PREPARATION",
                                                   alfa_first ? "alfa PREPARATION" : "Alfa PREPARATION",
                                                   "beta PREPARATION", "zeta SUMMARY", "beta LOGISTICS",
                                                   "zeta REFERENCE"}));
  EXPECT_EQ(calendar::load_event(conn, space, event.id).note_links, e.note_links);
}

TEST_F(NoteEventLinks, ANoteListsItsEventsByStart) {
  // Made out of order: Antes starts at 23:59:59Z on the 2nd, one second before the all-day event
  // counts as starting, and Depois an hour after that.
  const EventDto later = create(timed_utc("Depois", "2026-03-03T01:00:00Z", "2026-03-03T02:00:00Z"));
  const EventDto day = create(all_day("Dia da feira", "2026-03-03", "2026-03-03"));
  const EventDto earlier = create(timed_utc("Antes", "2026-03-02T23:59:59Z", "2026-03-03T02:00:00Z"));
  // SUMMARY goes in first but is listed second: links to the same event sort by relation.
  link(note, "SUMMARY");
  link(note, "PREPARATION");
  for (const EventDto* e : {&later, &day, &earlier}) link(note, "REFERENCE", true, e);
  // The all-day event sits at midnight UTC of its day, among the timed ones.
  EXPECT_EQ(events_of(note), (std::vector<std::string>{"Mesa PREPARATION", "Mesa SUMMARY", "Antes REFERENCE",
                                                       "Dia da feira REFERENCE", "Depois REFERENCE"}));
  const auto listed = calendar::list_note_events(conn, space, note);
  EXPECT_EQ(listed[0].event, calendar::load_event(conn, space, event.id));
  // rfind from position 0 can match only at the start, so this fixes the order of the JSON keys as
  // well.
  EXPECT_EQ(json::write(listed[2].to_json()).rfind(R"({"relationType":"REFERENCE","event":{"id":")", 0), 0u);

  // A trashed event drops out of the list but keeps its links.
  calendar::trash_event(conn, space, day.id, clock);
  EXPECT_EQ(events_of(note).size(), 4u);
  EXPECT_EQ(calendar::load_event(conn, space, day.id).note_links.size(), 1u);
  calendar::set_event_trashed(conn, space, day.id, false, clock);
  EXPECT_EQ(events_of(note).size(), 5u);

  // An unknown note gives an empty list, not an error. Listing needs membership, and VIEWER is
  // enough.
  EXPECT_TRUE(calendar::list_note_events(conn, space, new_uuid_v4().to_string()).empty());
  set_member(space, ids.user_id, "VIEWER");
  EXPECT_EQ(events_of(note).size(), 5u);
  sql("DELETE FROM workspace_members");
  EXPECT_EQ(error_of([&] { events_of(note); }).code, CommandErrorCode::WorkspaceAccessDenied);
}

// Several cases break more than one check, so the message shows which check runs first. The
// trashed event with a foreign note, for instance, must complain about the event.
TEST_F(NoteEventLinks, RefusalsComeInOrder) {
  // A note of another space.
  const std::string other_space = db::create_workspace(conn, "Outro espaço").id;
  db::CreateNotePayloadDto alien;
  alien.title = "Alheia";
  const std::string foreign = db::create_note_in_default_notebook(conn, other_space, alien, clock).id;
  const EventDto trashed = create(timed_utc("Lixo", "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z"));
  calendar::trash_event(conn, space, trashed.id, clock);
  struct Case {
    const char* what;
    std::string event_id;
    std::string note_id;
    const char* type;
    const char* message;
  } cases[] = {
      {"event id", "x", "y", "Z", nullptr},
      {"note id", event.id, "y", "Z", nullptr},
      {"relation", event.id, foreign, "preparation", "Tipo de vínculo inválido: \"preparation\"."},
      {"unknown event", new_uuid_v4().to_string(), foreign, "SUMMARY", "Evento não encontrado neste espaço."},
      {"trashed event, foreign note", trashed.id, foreign, "SUMMARY",
       "Restaure o evento da lixeira antes de mudar as notas ligadas."},
      {"foreign note", event.id, foreign, "SUMMARY", "Nota não encontrada neste espaço."},
      {"no note", event.id, new_uuid_v4().to_string(), "SUMMARY", "Nota não encontrada neste espaço."},
  };
  const auto seq = last_sequence();
  for (const Case& k : cases) {
    // Unlinking must pass the same checks as linking, in the same order.
    for (const bool on : {true, false}) {
      const CommandError err =
          error_of([&] { calendar::set_note_event_link(conn, space, k.event_id, k.note_id, k.type, on, clock); });
      if (k.message)
        EXPECT_EQ(err.message, k.message) << k.what;
      else
        EXPECT_EQ(err.code, CommandErrorCode::ValidationError) << k.what;
    }
  }
  EXPECT_EQ(last_sequence(), seq);
  set_member(space, ids.user_id, "COMMENTER");
  EXPECT_EQ(error_of([&] { link(note); }).code, CommandErrorCode::WorkspaceAccessDenied);
  set_member(space, ids.user_id, "ADMIN");

  // A note in the trash is found and may be linked.
  db::trash_note(conn, space, note, clock);
  const EventDto e = link(note);
  ASSERT_EQ(e.note_links.size(), 1u);
  EXPECT_TRUE(e.note_links[0].note_is_trashed);
}

TEST_F(NoteEventLinks, AFailingOutboxWriteLeavesNothing) {
  // This link must come before the trigger, which refuses each later EVENT row.
  link(note, "SUMMARY");
  refuse_outbox("EVENT");
  const EventDto stored = calendar::load_event(conn, space, event.id);
  const auto seq = last_sequence();
  // The first call would add a link row and the second remove one. With both refused the count is
  // still 1, so a link change and its outbox row stand or fall together.
  EXPECT_EQ(error_of([&] { link(note); }).code, CommandErrorCode::StorageError);
  EXPECT_EQ(error_of([&] { link(note, "SUMMARY", false); }).code, CommandErrorCode::StorageError);
  EXPECT_EQ(calendar::load_event(conn, space, event.id), stored);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_event_relations"), 1);
  EXPECT_EQ(last_sequence(), seq);
}

}  // namespace
}  // namespace norvo::test
