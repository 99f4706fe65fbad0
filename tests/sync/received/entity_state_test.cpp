// The state texts items travel as, read from the rows of one store.
#include "sync/received/entity_state.h"

#include <gtest/gtest.h>

#include "calendar/calendars.h"
#include "calendar/event_overrides.h"
#include "calendar/events.h"
#include "core/ids.h"
#include "notes/blocks.h"
#include "sync/sync_fixture.h"

namespace norvo::test {
namespace {

// These tests fix the exact JSON text that each kind of item is given for its travel between
// stores. Rows are written by SQL or domain calls, then read back by kind, id and space, either
// one at a time or several together. Most comparisons are on whole strings, so key order, explicit
// nulls and number forms are part of what is checked. An item that belongs to another space reads
// as absent, while an unknown kind is an error.
constexpr std::string_view kT = "2026-01-05T08:00:00.000Z";

class EntityStateTest : public ::testing::Test {
 protected:
  Store s;
  // Appends one digit to a prefix of 35 characters, which gives an id of the usual 36. It works
  // for 0 to 9 only, since 10 would make the id too long. The digit also sets the sort order, so
  // id(6) comes before id(7).
  std::string id(int n) { return "00000000-0000-4000-8000-00000000000" + std::to_string(n); }
};

TEST_F(EntityStateTest, TagNotebookCalendarAndImageAreWrittenCompactWithSortedKeysAndNulls) {
  s.sql("INSERT INTO tags (id, workspace_id, name, normalized_name, color, created_at, sync_revision) VALUES ('" +
        id(1) + "', '" + s.space + "', 'Mesa', 'mesa', NULL, '" + std::string(kT) + "', 4)");
  s.sql("INSERT INTO notebooks (id, workspace_id, name, color, icon, sort_order, created_at, updated_at, is_trashed, "
        "trashed_at, owner_id) VALUES ('" + id(2) + "', '" + s.space + "', 'Velho', '#112233', NULL, 3, '" +
        std::string(kT) + "', '" + std::string(kT) + "', 1, '2026-01-06T00:00:00.000Z', NULL)");
  // The insert names neither a colour nor a holiday policy. The expected text shows what the
  // columns then read as: null and IGNORE. It does set an owner, which the calendar's text leaves
  // out, although a notebook's text includes its owner.
  s.sql("INSERT INTO calendars (id, scope, workspace_id, owner_id, name, timezone_id, is_trashed, trashed_at, "
        "created_at, updated_at) VALUES ('" + id(3) + "', 'WORKSPACE', '" + s.space + "', '" + s.user +
        "', 'Mesa', 'UTC', 1, '2026-01-07T00:00:00.000Z', '" + std::string(kT) + "', '" + std::string(kT) + "')");
  s.sql("INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, width, height, created_at) VALUES ('" +
        id(4) + "', '" + s.space + "', 'image/png', 3, '" + std::string(64, 'a') + "', x'010203', NULL, NULL, '" +
        std::string(kT) + "')");

  // The texts are written out in full because key order and nulls matter: keys are sorted, and an
  // empty column appears as null instead of being left out. Columns of local use, such as a tag's
  // normalized name or an image's bytes, don't appear.
  const struct {
    std::string_view kind;
    std::string id;
    std::string text;
  } cases[] = {
      {"TAG", id(1), R"({"color":null,"createdAt":"2026-01-05T08:00:00.000Z","name":"Mesa"})"},
      {"NOTEBOOK", id(2),
       R"({"color":"#112233","createdAt":"2026-01-05T08:00:00.000Z","icon":null,"isTrashed":true,"name":"Velho",)"
       R"("ownerId":null,"sortOrder":3,"trashedAt":"2026-01-06T00:00:00.000Z","updatedAt":"2026-01-05T08:00:00.000Z"})"},
      {"CALENDAR", id(3),
       R"({"color":null,"createdAt":"2026-01-05T08:00:00.000Z","defaultHolidayPolicy":"IGNORE","isTrashed":true,)"
       R"("name":"Mesa","scope":"WORKSPACE","timezoneId":"UTC","trashedAt":"2026-01-07T00:00:00.000Z"})"},
      {"ASSET", id(4),
       R"({"byteSize":3,"height":null,"mime":"image/png","privateOwner":null,"sha256":")" + std::string(64, 'a') +
           R"(","width":null})"},
      {"WORKSPACE", s.space, R"({"isPersonal":true,"name":"Meu Espaço","slug":"meu-espaco"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.state(c.kind, c.id), c.text) << c.kind;
  // The revision is read beside the text and is not a key inside it, so it needs its own check.
  EXPECT_EQ(s.revision("TAG", id(1)), 4);
}

TEST_F(EntityStateTest, NoteCarriesBlocksPropertiesAsTextAndSortedTagIds) {
  const std::string note = id(5);
  s.sql("INSERT INTO notes (id, workspace_id, title, created_at, updated_at, sync_revision) VALUES ('" + note +
        "', '" + s.space + "', 'Vazia', '" + std::string(kT) + "', '" + std::string(kT) + "', 2)");
  // A note with nothing attached still has every key: empty arrays for blocks, properties and
  // tags, and null for the notebook. The insert sets neither favourite nor visibility, so false
  // and EDITABLE are what the untouched columns give.
  EXPECT_EQ(s.state("NOTE", note),
            R"({"blocks":[],"createdAt":"2026-01-05T08:00:00.000Z","isFavorite":false,"isTrashed":false,)"
            R"("notebookId":null,"properties":[],"tagIds":[],"title":"Vazia","trashedAt":null,)"
            R"("updatedAt":"2026-01-05T08:00:00.000Z","visibility":"EDITABLE"})");

  // Tag 7 is attached before tag 6, while the expected text lists 6 first. Reading them in the
  // order of insertion would fail.
  for (const auto& [tag, name] : {std::pair{id(7), "b"}, std::pair{id(6), "a"}}) {
    s.sql("INSERT INTO tags (id, workspace_id, name, normalized_name, created_at) VALUES ('" + tag + "', '" + s.space +
          "', '" + name + "', '" + name + "', '" + std::string(kT) + "');"
          "INSERT INTO note_tags (note_id, tag_id, created_at) VALUES ('" + note + "', '" + tag + "', '" +
          std::string(kT) + "')");
  }
  // The first row inserted has position 1 and the second position 0, so classe must come out ahead
  // of nível. The value 3.5 stays a JSON string even though its type is number.
  s.sql("INSERT INTO note_properties (id, note_id, key, value_type, value, position_order, created_at, updated_at) "
        "VALUES ('p1', '" + note + "', 'nível', 'number', '3.5', 1, '" + std::string(kT) + "', '" + std::string(kT) +
        "'), ('p2', '" + note + "', 'classe', 'text', 'maga', 0, '" + std::string(kT) + "', '" + std::string(kT) + "');"
        "UPDATE notes SET is_trashed = 1, trashed_at = '2026-01-08T00:00:00.000Z' WHERE id = '" + note + "'");
  db::write_note_blocks(s.conn, s.space, note,
                        db::read_block_list(json::parse(
                            R"([{"id":"blk_a","type":"paragraph","content":"Um"},)"
                            R"({"id":"blk_b","type":"heading","properties":{"level":2},"content":"Dois"}])")));
  // The first block was given without properties and reads back with an empty object, so a missing
  // object and an empty one end up as the same text.
  EXPECT_EQ(s.state("NOTE", note),
            R"({"blocks":[{"content":"Um","id":"blk_a","properties":{},"type":"paragraph"},)"
            R"({"content":"Dois","id":"blk_b","properties":{"level":2},"type":"heading"}],)"
            R"("createdAt":"2026-01-05T08:00:00.000Z","isFavorite":false,"isTrashed":true,"notebookId":null,)"
            R"("properties":[{"key":"classe","positionOrder":0,"value":"maga","valueType":"text"},)"
            R"({"key":"nível","positionOrder":1,"value":"3.5","valueType":"number"}],)"
            R"("tagIds":[")" + id(6) + R"(",")" + id(7) + R"("],"title":"Vazia","trashedAt":"2026-01-08T00:00:00.000Z",)"
            R"("updatedAt":"2026-01-05T08:00:00.000Z","visibility":"EDITABLE"})");
}

// Notes read together give each note what it reads alone: its own blocks,
// properties and tags, none of another's; one of another space, or none,
// is left out.
TEST_F(EntityStateTest, NotesReadTogetherAreEachTheStateReadAlone) {
  const std::string other = id(8), tag = id(9), elsewhere = new_uuid_v4().to_string();
  // The note Fora really exists, but in the second space. Asking for it tells apart a row filtered
  // by its space from an id that has no row.
  s.sql("INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) VALUES ('" + other +
        "', 'Outro', 'outro', '" + s.user + "', 1, '" + std::string(kT) + "', '" + std::string(kT) + "');"
        "INSERT INTO tags (id, workspace_id, name, normalized_name, created_at) VALUES ('" + tag + "', '" + s.space +
        "', 'Mesa', 'mesa', '" + std::string(kT) + "');"
        "INSERT INTO notes (id, workspace_id, title, created_at, updated_at) VALUES ('" + elsewhere + "', '" + other +
        "', 'Fora', '" + std::string(kT) + "', '" + std::string(kT) + "')");
  std::vector<std::string> notes;
  for (int n = 0; n < 3; ++n) {
    const std::string note = new_uuid_v4().to_string();
    notes.push_back(note);
    s.sql("INSERT INTO notes (id, workspace_id, title, created_at, updated_at, sync_revision) VALUES ('" + note +
          "', '" + s.space + "', 'Nota " + std::to_string(n) + "', '" + std::string(kT) + "', '" + std::string(kT) +
          "', " + std::to_string(n + 1) + ")");
    // The bare note sits between two full ones. If the joint read carried rows over from one note
    // to the next, this one would show them.
    if (n == 1) continue;  // a note with nothing attached
    // The same tag goes on notes 0 and 2, so the joint read must give it to both. The property
    // value and the block ids contain n, which makes a mix-up between notes visible. Within each
    // note the property at position 1 is inserted ahead of the one at position 0.
    s.sql("INSERT INTO note_tags (note_id, tag_id, created_at) VALUES ('" + note + "', '" + tag + "', '" +
          std::string(kT) + "');"
          "INSERT INTO note_properties (id, note_id, key, value_type, value, position_order, created_at, updated_at) "
          "VALUES ('p" + std::to_string(n) + "b', '" + note + "', 'nível', 'number', '" + std::to_string(n) + "', 1, '" +
          std::string(kT) + "', '" + std::string(kT) + "'), ('p" + std::to_string(n) + "a', '" + note +
          "', 'classe', 'text', 'maga', 0, '" + std::string(kT) + "', '" + std::string(kT) + "')");
    db::write_note_blocks(
        s.conn, s.space, note,
        db::read_block_list(json::parse(
            R"([{"id":"blk_)" + std::to_string(n) + R"(a","type":"heading","properties":{"level":2},"content":"Um"},)"
            R"({"id":"blk_)" + std::to_string(n) +
            R"(b","type":"paragraph","content":[{"type":"text","text":"Dois","marks":[{"type":"bold"}]}]}])")));
  }
  // The ids are asked for out of order, with the note of the other space and an id without a row
  // among them. Five are asked for and three come back.
  std::vector<std::string> asked = {notes[2], elsewhere, notes[0], id(1), notes[1]};
  const auto together = sync::entity_states_json(s.conn, s.space, "NOTE", asked);
  ASSERT_EQ(together.size(), 3u);
  for (const auto& note : notes) {
    // Stops the test with the note's id if it is missing, because at() on the next line would
    // throw instead.
    ASSERT_TRUE(together.count(note)) << note;
    EXPECT_EQ(together.at(note).text(), s.state("NOTE", note));
    EXPECT_EQ(together.at(note).revision, s.revision("NOTE", note));
  }
  // The joint read works for another kind as well, and again leaves out the id that has no row.
  const auto tags = sync::entity_states_json(s.conn, s.space, "TAG", {tag, id(2)});
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags.at(tag).text(), s.state("TAG", tag));
}

TEST_F(EntityStateTest, ItemsOutsideTheSpaceAreAbsent) {
  const std::string other = id(8);
  s.sql("INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) VALUES ('" + other +
        "', 'Outro', 'outro', '" + s.user + "', 1, '" + std::string(kT) + "', '" + std::string(kT) + "');"
        "INSERT INTO workspace_members (workspace_id, user_id, role, joined_at) VALUES ('" + other + "', '" + s.user +
        "', 'ADMIN', '" + std::string(kT) + "');"
        "INSERT INTO tags (id, workspace_id, name, normalized_name, created_at) VALUES ('" + id(9) + "', '" + other +
        "', 'x', 'x', '" + std::string(kT) + "')");
  const auto cal = calendar::get_or_create_workspace_calendar(s.conn, other, "UTC", s.clock);
  calendar::EventFieldsDto f;
  f.title = "Semanal";
  f.timing.timezone_id = "UTC";
  f.timing.start_local = "2026-03-05T20:00:00";
  f.timing.end_local = "2026-03-05T23:00:00";
  f.timing.start_utc = "2026-03-05T20:00:00Z";
  f.timing.end_utc = "2026-03-05T23:00:00Z";
  f.rrule = "FREQ=WEEKLY";
  const auto event = calendar::create_event(s.conn, other, cal.id, f, s.clock);
  calendar::SetEventOverridePayloadDto cancel;
  cancel.original_start = "2026-03-12T20:00:00";
  cancel.override_type = "CANCELLED";
  const auto ov = calendar::set_event_override_command(s.conn, other, event.id, cancel, s.clock);

  // Reads the override through its own space first. Without this check the absent results below
  // could just as well mean that the setup had written nothing.
  EXPECT_NE(s.state("EVENT_OVERRIDE", ov.id, other), "<absent>");
  // The first five items exist, but only in the other space, and that includes the workspace
  // itself. The others use an id that has no row at all. Both read the same, so a caller can't
  // tell them apart.
  for (const auto& [kind, entity] : {std::pair<std::string_view, std::string>{"TAG", id(9)},
                                     {"CALENDAR", cal.id}, {"EVENT", event.id}, {"EVENT_OVERRIDE", ov.id},
                                     {"WORKSPACE", other}, {"NOTE", id(1)}, {"POLL", id(1)}, {"POLL_VOTE", id(1)},
                                     {"SESSION_RECORD", id(1)}})
    EXPECT_EQ(s.state(kind, entity), "<absent>") << kind;
}

TEST_F(EntityStateTest, KindTextsAreExactAndADeletionHasOneState) {
  // Kinds are matched by exact case, so note and Note are refused although NOTE is valid. DELETED
  // is not a kind either, and neither is the empty text. These raise an error instead of reading
  // as absent, and the message repeats the text that was given.
  for (std::string_view kind : {"note", "Note", "DELETED", ""}) {
    const CommandError e = error_of([&] { sync::entity_state_json(s.conn, s.space, kind, id(1)); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message, "Tipo de item desconhecido: " + std::string(kind));
  }
  EXPECT_EQ(json::write(sync::deleted_state()), R"({"deleted":true})");
}

}  // namespace
}  // namespace norvo::test
