// The constraints and triggers that guard stored data: each case is one
// statement run against a small seeded database inside a savepoint, either
// accepted ("") or refused with an error containing the expected text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/db_fixture.h"

namespace norvo::db {
namespace {

// One case of a table. The label appears in failure messages alone, so it has to identify the case
// among many. The outcome is compared by substring, which lets a case name a constraint, quote a
// trigger's whole message, or accept any failed check with the bare words "CHECK constraint
// failed".
struct Case {
  const char* label;
  // May hold several statements separated by semicolons, such as an INSERT and then the UPDATE
  // under test. A refusal of the first one would also count as an error, so the expected text
  // should fit the rule meant and not the preparation.
  std::string sql;
  // SQLite's message for a named check also begins with "CHECK constraint failed", so the general
  // text matches those too. Give the constraint's name where it matters which rule refused the
  // statement.
  std::string refused_with;  // empty: accepted
};

// The single quotes belong to the value, because it is pasted into SQL as a literal and not bound
// as a parameter.
constexpr const char* kT = "'2026-01-01T00:00:00.000Z'";

// Seeds a fresh database for each test and offers builders for SQL text plus check(), which runs a
// table of cases and undoes each one. Because of that, cases do not depend on their order, and ids
// such as e1, n9 or o1 can be used again and again.
class Schema : public ::testing::Test {
 protected:
  // Builds two spaces with matching content, so that a case can pair a row of one with a row of
  // the other. In ws1, n1 lies in nb1 while n1b has no notebook, which allows a move between
  // spaces that involves no notebook. cal1 and cal1b share a space and cal2 does not. ev_timed and
  // ev_day give one event of each time shape, both in cal1.
  void SetUp() override {
    // The spaces have to come first: the rows inserted below refer to ws1 and ws2, and the
    // calendars and events also name the user u1, who must exist by then.
    tdb.seed_space("ws1");
    tdb.seed_space("ws2");
    // The empty std::string makes the first + a string concatenation. Without it a literal would
    // be added to the pointer kT, which does not compile.
    tdb.exec(std::string() +
             "INSERT INTO notebooks (id, workspace_id, name, created_at, updated_at) VALUES "
             "('nb1', 'ws1', 'Caderno', " + kT + ", " + kT + "), "
             "('nb2', 'ws2', 'Caderno', " + kT + ", " + kT + ");"
             "INSERT INTO notes (id, workspace_id, notebook_id, created_at, updated_at) VALUES "
             "('n1', 'ws1', 'nb1', " + kT + ", " + kT + "), ('n1b', 'ws1', NULL, " + kT + ", " + kT +
             "), ('n2', 'ws2', NULL, " + kT + ", " + kT + ");"
             "INSERT INTO tags (id, workspace_id, name, normalized_name, created_at) VALUES "
             "('t1', 'ws1', 'Tag', 'tag', " + kT + "), ('t2', 'ws2', 'Tag', 'tag', " + kT + ");"
             "INSERT INTO blocks (id, note_id, type, position_order) VALUES ('blk_a', 'n1', 'paragraph', 0);"
             "INSERT INTO calendars (id, scope, workspace_id, owner_id, name, timezone_id, created_at, updated_at) VALUES "
             "('cal1', 'WORKSPACE', 'ws1', 'u1', 'Agenda', 'America/Sao_Paulo', " + kT + ", " + kT + "), "
             "('cal1b', 'WORKSPACE', 'ws1', 'u1', 'Outra', 'America/Sao_Paulo', " + kT + ", " + kT + "), "
             "('cal2', 'WORKSPACE', 'ws2', 'u1', 'Agenda', 'America/Sao_Paulo', " + kT + ", " + kT + ");" +
             event("ev_timed", "cal1", timed("2026-01-05T10:00:00", "2026-01-05T13:00:00Z")) +
             event("ev_day", "cal1", all_day("2026-01-05", "2026-01-05")));
  }

  // Gives the column and value text for event(). Start and end are equal, so the result is an
  // event of zero length, which the table accepts. In the seed, 10:00 in America/Sao_Paulo and
  // 13:00Z are the same moment, three hours apart on the clock. Taking the two as separate
  // arguments lets a case spoil one and leave the other well formed.
  static std::string timed(const char* local, const char* utc) {
    return std::string("start_local, end_local, start_utc, end_utc|'") + local + "', '" + local +
           "', '" + utc + "', '" + utc + "'";
  }
  // Sets no wall times and no instants, as an all-day event must have neither. Equal dates make an
  // event of one day.
  static std::string all_day(const char* start, const char* end) {
    return std::string("is_all_day, start_date, end_date|1, '") + start + "', '" + end + "'";
  }
  // cols_vals is "col, col|val, val".
  static std::string event(const std::string& id, const std::string& calendar,
                           const std::string& cols_vals) {
    // Splits at the first bar, so the column names must hold none. The bar is required: without
    // one, find gives npos, npos + 1 wraps to 0, and the whole text would land in both lists.
    const auto bar = cols_vals.find('|');
    // The extra columns and values go last in both lists, which keeps the two in step. Values are
    // pasted as written, so text must bring its own quotes. The closing semicolon lets SetUp chain
    // several events in one script.
    return "INSERT INTO events (id, calendar_id, creator_id, title, timezone_id, created_at, "
           "updated_at, " + cols_vals.substr(0, bar) + ") VALUES ('" + id + "', '" + calendar +
           "', 'u1', 'Sessão', 'America/Sao_Paulo', " + kT + ", " + kT + ", " +
           cols_vals.substr(bar + 1) + ");";
  }

  // Runs the cases in order against the seeded rows. An unexpected refusal is noted and the loop
  // goes on, but a statement that is wrongly accepted ends the call, so the cases after it do not
  // run until it is fixed.
  void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      // With no transaction open, a savepoint starts one, so nothing a case writes is committed
      // before the rollback.
      tdb.exec("SAVEPOINT t;");
      const auto error = tdb.exec_error(c.sql);
      // The rollback runs before the assertions because ASSERT_TRUE may return from here and would
      // leave the savepoint open. It is needed after refusals as well: a failed UPDATE undoes
      // itself but not the INSERT before it. ROLLBACK TO keeps the savepoint, and RELEASE ends it.
      // Deferred foreign keys are checked at commit, after the rollback, so a breach of one would
      // not be seen here.
      tdb.exec("ROLLBACK TO t; RELEASE t;");
      if (c.refused_with.empty()) {
        EXPECT_FALSE(error) << c.label << ": " << error.value_or("");
      } else {
        // Besides reporting the case, this guards the next line, which dereferences the error.
        ASSERT_TRUE(error) << c.label << " was accepted";
        EXPECT_NE(error->find(c.refused_with), std::string::npos) << c.label << ": " << *error;
      }
    }
  }

  testing::TempDb tdb;
};

// Most of these cases concern the border between spaces: a row may not refer to a row of another
// space, and notes, notebooks and tags may not change space at all. Moving n1 breaks two rules at
// once, since its notebook nb1 stays behind in ws1, and the expected message fixes which one is
// reported. A link to a missing note is left to the foreign key, so its error differs from that of
// a link between spaces.
TEST_F(Schema, SpacesNotesAndImages) {
  // Fills created_at and updated_at together, in that order.
  const std::string ts = std::string(kT) + ", " + kT;
  // Each refused value is wrong in one respect. printf('%064d', 0) gives 64 zeros, the length of a
  // SHA-256 in hex, while '%063dA' gives 64 characters with one capital, so the letter case is at
  // fault and not the length. The large image is one byte over 10 × 1024 × 1024 = 10485760, and
  // its blob really has that size, so the rule comparing size and data holds. Two users without
  // e-mail pass because SQLite counts NULLs as distinct in a UNIQUE constraint.
  check({
      {"space not personal without organization",
       "INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) "
       "VALUES ('w9', 'x', 'w9', 'u1', 0, " + ts + ")",
       "chk_workspace_coherence"},
      {"same owner, same slug",
       "INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) "
       "VALUES ('w9', 'x', 'ws1', 'u1', 1, " + ts + ")",
       "UNIQUE constraint failed: workspaces.owner_id, workspaces.slug"},
      {"two users without e-mail",
       "INSERT INTO users (id, display_name, created_at, updated_at) VALUES ('u8', 'a', " + ts +
           "), ('u9', 'b', " + ts + ")",
       ""},
      {"two users with one e-mail",
       "INSERT INTO users (id, email, display_name, created_at, updated_at) VALUES "
       "('u8', 'a@b', 'a', " + ts + "), ('u9', 'a@b', 'b', " + ts + ")",
       "UNIQUE constraint failed: users.email"},
      {"second device row",
       "INSERT INTO device_meta (device_id, device_name, app_version, os_info, registered_at) "
       "VALUES ('d1', 'pc', '1', 'linux', 'x'), ('d2', 'pc', '1', 'linux', 'x')",
       "constraint failed"},
      {"block id with suffix characters", "INSERT INTO blocks (id, note_id, type, position_order) VALUES ('blk_A-b_9', 'n1', 'heading', 1)", ""},
      {"block id blk_ alone", "INSERT INTO blocks (id, note_id, type, position_order) VALUES ('blk_', 'n1', 'paragraph', 1)", "chk_blocks_id_format"},
      {"block id with a blank", "INSERT INTO blocks (id, note_id, type, position_order) VALUES ('blk_a b', 'n1', 'paragraph', 1)", "chk_blocks_id_format"},
      {"block id with a dot", "INSERT INTO blocks (id, note_id, type, position_order) VALUES ('blk_a.b', 'n1', 'paragraph', 1)", "chk_blocks_id_format"},
      {"two blocks at one position", "INSERT INTO blocks (id, note_id, type, position_order) VALUES ('blk_b', 'n1', 'paragraph', 0)", "UNIQUE constraint failed: blocks.note_id, blocks.position_order"},
      {"note into a notebook of another space",
       "INSERT INTO notes (id, workspace_id, notebook_id, created_at, updated_at) VALUES ('n9', 'ws1', 'nb2', " + ts + ")",
       "Incoerência de Workspace: O caderno especificado não pertence ao mesmo workspace da nota."},
      {"note moved to a notebook of another space", "UPDATE notes SET notebook_id = 'nb2' WHERE id = 'n1'",
       "Incoerência de Workspace: O caderno especificado não pertence ao mesmo workspace da nota."},
      {"note moved to another space", "UPDATE notes SET workspace_id = 'ws2' WHERE id = 'n1b'",
       "Imutabilidade de Workspace: A transferência de nota entre workspaces não é permitida."},
      {"note with its notebook moved to another space", "UPDATE notes SET workspace_id = 'ws2' WHERE id = 'n1'",
       "Imutabilidade de Workspace: A transferência de nota entre workspaces não é permitida."},
      {"notebook moved to another space", "UPDATE notebooks SET workspace_id = 'ws2' WHERE id = 'nb1'",
       "Imutabilidade de Workspace: A transferência de caderno entre workspaces não é permitida."},
      {"tag moved to another space", "UPDATE tags SET workspace_id = 'ws2' WHERE id = 't1'",
       "Imutabilidade de Workspace: A transferência de tag entre workspaces não é permitida."},
      {"tag of another space on a note", "INSERT INTO note_tags VALUES ('n1', 't2', 'x')",
       "Incoerência de Workspace: A tag não pertence ao mesmo workspace da nota."},
      {"tag link updated",
       "INSERT INTO note_tags VALUES ('n1', 't1', 'x'); UPDATE note_tags SET created_at = 'y'",
       "Imutabilidade: Relações note_tags são imutáveis; utilize DELETE e INSERT."},
      {"link between spaces", "INSERT INTO note_links (source_note_id, target_note_id, created_at) VALUES ('n1', 'n2', 'x')",
       "Incoerência de Workspace: Não são permitidos links entre notas de workspaces distintos."},
      {"link updated",
       "INSERT INTO note_links (source_note_id, target_note_id, created_at) VALUES ('n1', 'n1b', 'x');"
       "UPDATE note_links SET anchor_text = 'a'",
       "Imutabilidade: Relações note_links são imutáveis; utilize DELETE e INSERT."},
      {"link to a missing note falls to the foreign key",
       "INSERT INTO note_links (source_note_id, target_note_id, created_at) VALUES ('n1', 'nope', 'x')",
       "FOREIGN KEY constraint failed"},
      {"user version with an agent id",
       "INSERT INTO note_versions (id, note_id, version_number, title_snapshot, content_hash, "
       "materialized_content_json, author_type, author_name, agent_identifier, created_at) VALUES "
       "('v1', 'n1', 1, 'T', printf('%064d', 0), '{}', 'USER', 'Ana', 'bot', 'x')",
       "chk_author_agent"},
      {"agent version with a blank id",
       "INSERT INTO note_versions (id, note_id, version_number, title_snapshot, content_hash, "
       "materialized_content_json, author_type, author_name, agent_identifier, created_at) VALUES "
       "('v1', 'n1', 1, 'T', printf('%064d', 0), '{}', 'AGENT', 'Ana', '  ', 'x')",
       "chk_author_agent"},
      {"version hash in upper case",
       "INSERT INTO note_versions (id, note_id, version_number, title_snapshot, content_hash, "
       "materialized_content_json, author_name, created_at) VALUES "
       "('v1', 'n1', 1, 'T', printf('%063dA', 0), '{}', 'Ana', 'x')",
       "CHECK constraint failed"},
      {"image of 10485761 bytes",
       "INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, created_at) VALUES "
       "('a1', 'ws1', 'image/png', 10485761, printf('%064d', 0), zeroblob(10485761), 'x')",
       "CHECK constraint failed"},
      {"image bytes differing from its size",
       "INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, created_at) VALUES "
       "('a1', 'ws1', 'image/png', 4, printf('%064d', 0), zeroblob(3), 'x')",
       "CHECK constraint failed"},
      {"the same image twice in a space",
       "INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, created_at) VALUES "
       "('a1', 'ws1', 'image/gif', 1, printf('%064d', 0), zeroblob(1), 'x'), "
       "('a2', 'ws1', 'image/gif', 1, printf('%064d', 0), zeroblob(1), 'x')",
       ""},
      {"trashed note without time", "UPDATE notes SET is_trashed = 1 WHERE id = 'n1'", "chk_notes_trash_state"},
      {"untrashed note with time", "UPDATE notes SET trashed_at = 'x' WHERE id = 'n1'", "chk_notes_trash_state"},
      {"trashed notebook without time", "UPDATE notebooks SET is_trashed = 1 WHERE id = 'nb1'", "CHECK constraint failed"},
      {"unknown visibility", "UPDATE notes SET visibility = 'HIDDEN' WHERE id = 'n1'", "CHECK constraint failed"},
  });
}

// Guards the queue of changes to be synced. A CREATE has no base revision and results in 1; an
// UPDATE results in its base plus one, so 2 to 4 is refused. The largest revision is
// 9007199254740991, which is 2^53 - 1, the end of the range in which a double holds every integer
// exactly: the step from ...990 to ...991 passes and the next one fails.
TEST_F(Schema, SyncOutboxAndLinks) {
  // Builds an insert from a fixed part and a variable tail. cols is empty or starts with a comma.
  // vals starts with the operation, the resulting revision and the payload, followed by one value
  // for each extra column: ", attempt_count" with "'CREATE', 1, '{}', 1" stores one attempt. The
  // fixed mutation id is a version 7 UUID, seen in the 7 of 7d5e; the version 4 case writes out
  // its own insert to change that digit.
  auto outbox = [](const std::string& cols, const std::string& vals) {
    return "INSERT INTO sync_outbox (mutation_id, workspace_id, device_id, user_id, entity_type, "
           "entity_id, created_at, updated_at, operation, resulting_sync_revision, payload_json" +
           cols + ") VALUES ('0190a6e2-3b4c-7d5e-8f60-718293a4b5c6', 'ws1', 'dev', 'u1', 'NOTE', "
           "'n1', 'x', 'x', " + vals + ")";
  };
  // Payload sizes are exact: hex(zeroblob(2621440)) gives 5242880 zeros, which become x and are
  // cut to 5242872. The JSON around them adds 6 characters before and 2 after, for 5242880 in
  // total, or 5 MiB; one x more is refused. The lifecycle cases tie columns to the status:
  // IN_FLIGHT needs a lease, RETRY may not hold one, and ACKNOWLEDGED needs a cursor beside its
  // time. An UPDATE without a WHERE is enough, as the queue holds just the row inserted before it.
  check({
      {"update to the largest revision", outbox(", base_sync_revision", "'UPDATE', 9007199254740991, '{}', 9007199254740990"), ""},
      {"update past the largest revision", outbox(", base_sync_revision", "'UPDATE', 9007199254740992, '{}', 9007199254740991"), "CHECK constraint failed"},
      {"create with a base revision", outbox(", base_sync_revision", "'CREATE', 2, '{}', 1"), "chk_outbox_revision_progression"},
      {"create at revision 2", outbox("", "'CREATE', 2, '{}'"), "chk_outbox_revision_progression"},
      {"update skipping a revision", outbox(", base_sync_revision", "'UPDATE', 4, '{}', 2"), "chk_outbox_revision_progression"},
      {"pending after an attempt", outbox(", attempt_count", "'CREATE', 1, '{}', 1"), "chk_outbox_lifecycle"},
      {"retry holding a lease", outbox(", status, lease_expires_at", "'CREATE', 1, '{}', 'RETRY', 'x'"), "chk_outbox_lifecycle"},
      {"in flight without a lease", outbox(", status", "'CREATE', 1, '{}', 'IN_FLIGHT'"), "chk_outbox_lifecycle"},
      {"acknowledged without cursor", outbox(", status, acknowledged_at", "'CREATE', 1, '{}', 'ACKNOWLEDGED', 'x'"), "chk_outbox_lifecycle"},
      {"acknowledged with cursor", outbox(", status, acknowledged_at, server_cursor", "'CREATE', 1, '{}', 'ACKNOWLEDGED', 'x', 'c1'"), ""},
      {"payload that is an array", outbox("", "'CREATE', 1, '[]'"), "chk_outbox_payload"},
      {"payload of 5242880 bytes", outbox("", "'CREATE', 1, '{\"a\":\"' || substr(replace(hex(zeroblob(2621440)), '0', 'x'), 1, 5242872) || '\"}'"), ""},
      {"payload of 5242881 bytes", outbox("", "'CREATE', 1, '{\"a\":\"' || substr(replace(hex(zeroblob(2621440)), '0', 'x'), 1, 5242873) || '\"}'"), "chk_outbox_payload"},
      {"version-4 mutation id",
       "INSERT INTO sync_outbox (mutation_id, workspace_id, device_id, user_id, entity_type, entity_id, "
       "created_at, updated_at, operation, resulting_sync_revision, payload_json) VALUES "
       "('0190a6e2-3b4c-4d5e-8f60-718293a4b5c6', 'ws1', 'dev', 'u1', 'NOTE', 'n1', 'x', 'x', 'CREATE', 1, '{}')",
       "chk_outbox_mutation_id"},
      {"blank device", outbox("", "'CREATE', 1, '{}'") + "; UPDATE sync_outbox SET device_id = ' '", "chk_outbox_non_empty_strings"},
      {"poll vote kind", outbox("", "'CREATE', 1, '{}'") + "; UPDATE sync_outbox SET entity_type = 'POLL_VOTE'", ""},
      {"unknown kind", outbox("", "'CREATE', 1, '{}'") + "; UPDATE sync_outbox SET entity_type = 'FOLDER'", "CHECK constraint failed"},
      {"link key of 72 bytes",
       "INSERT INTO sync_links (workspace_id, account_id, delivered_key, linked_at, updated_at) VALUES "
       "('ws1', printf('%036d', 0), zeroblob(72), 'x', 'x')",
       "CHECK constraint failed"},
      {"link with defaults",
       "INSERT INTO sync_links (workspace_id, account_id, delivered_key, linked_at, updated_at) VALUES "
       "('ws1', printf('%036d', 0), zeroblob(73), 'x', 'x')",
       ""},
      {"merge base that is not an object",
       "INSERT INTO sync_base VALUES ('ws1', 'NOTE', 'n1', 1, '[1]', 'x')", "CHECK constraint failed"},
      {"notice of unknown kind",
       "INSERT INTO sync_notices (id, workspace_id, entity_type, entity_id, kind, message, created_at) "
       "VALUES (printf('%036d', 0), 'ws1', 'NOTE', 'n1', 'LOST', 'm', 'x')",
       "CHECK constraint failed"},
      {"space left notice",
       "INSERT INTO sync_notices (id, workspace_id, entity_type, entity_id, kind, message, created_at) "
       "VALUES (printf('%036d', 0), 'ws1', 'WORKSPACE', 'ws1', 'LEFT_SPACE', 'm', 'x')",
       ""},
  });
}

// Stored times have one exact spelling each. An instant ends in Z and has no milliseconds, a wall
// time carries no zone, and a date is padded with zeros. The days must also exist: 2026 is no leap
// year, so 29 and 30 February fail, while 29 February 2028 passes. A wall time of 24:00:00 is
// refused as well.
TEST_F(Schema, EventTimesAndShapes) {
  // The expected text separates two kinds of error. A malformed value is refused by a check on its
  // format, whereas well-formed values in a wrong combination fail chk_events_time_shape. For
  // example, 2026-03-02 and 2026-03-01 are both real dates, but as start and end they are in the
  // wrong order; likewise a timed event with no end_utc has three good values and one missing.
  check({
      {"timed event", event("e1", "cal1", timed("2026-03-01T10:00:00", "2026-03-01T13:00:00Z")), ""},
      {"instant with milliseconds", event("e1", "cal1", timed("2026-03-01T10:00:00", "2026-03-01T13:00:00.000Z")), "CHECK constraint failed"},
      {"instant without Z", event("e1", "cal1", timed("2026-03-01T10:00:00", "2026-03-01T13:00:00")), "CHECK constraint failed"},
      {"wall time with a zone", event("e1", "cal1", timed("2026-03-01T10:00:00Z", "2026-03-01T13:00:00Z")), "CHECK constraint failed"},
      {"impossible wall time", event("e1", "cal1", timed("2026-02-30T10:00:00", "2026-03-01T13:00:00Z")), "CHECK constraint failed"},
      {"impossible instant", event("e1", "cal1", timed("2026-03-01T10:00:00", "2026-02-29T13:00:00Z")), "CHECK constraint failed"},
      {"hour 24", event("e1", "cal1", timed("2026-03-01T24:00:00", "2026-03-01T13:00:00Z")), "CHECK constraint failed"},
      {"one-day all-day event", event("e1", "cal1", all_day("2026-03-01", "2026-03-01")), ""},
      {"leap day", event("e1", "cal1", all_day("2028-02-29", "2028-02-29")), ""},
      {"impossible date", event("e1", "cal1", all_day("2026-02-30", "2026-03-01")), "CHECK constraint failed"},
      {"date without padding", event("e1", "cal1", all_day("2026-3-1", "2026-03-01")), "CHECK constraint failed"},
      {"all-day ending before it starts", event("e1", "cal1", all_day("2026-03-02", "2026-03-01")), "chk_events_time_shape"},
      {"all-day with a wall time",
       event("e1", "cal1", "is_all_day, start_date, end_date, start_local|1, '2026-03-01', '2026-03-01', '2026-03-01T10:00:00'"),
       "chk_events_time_shape"},
      {"timed event missing its end",
       event("e1", "cal1", "start_local, end_local, start_utc|'2026-03-01T10:00:00', '2026-03-01T10:00:00', '2026-03-01T13:00:00Z'"),
       "chk_events_time_shape"},
  });
  // Keeps a valid all-day event on 2026-03-01 and varies the rule alone, so a refusal can come
  // from nothing else. The rule is placed between quotes here and is passed without them.
  auto with_rule = [&](const char* rule) {
    return event("e1", "cal1",
                 std::string("is_all_day, start_date, end_date, rrule|1, '2026-03-01', '2026-03-01', '") +
                     rule + "'");
  };
  // The rule check looks at form and not at meaning: an UNTIL of 2026-01-01 passes although the
  // event starts in March. An event may move between cal1 and cal1b, which share ws1, but not to
  // cal2. A split from a missing series and a note linked to a missing event get the same messages
  // as a mismatch, because the triggers answer before the foreign key does. That differs from
  // note_links, where a missing target is reported by the foreign key.
  check({
      {"weekly rule", with_rule("FREQ=WEEKLY;BYDAY=MO"), ""},
      {"rule in lower case", with_rule("freq=daily"), ""},
      {"rule with an end", with_rule("FREQ=DAILY;UNTIL=20260101T000000Z"), ""},
      {"rule with a blank", with_rule("FREQ=DAILY; COUNT=2"), "CHECK constraint failed"},
      {"rule too short", with_rule("FREQ="), "CHECK constraint failed"},
      {"rule without a frequency", with_rule("COUNT=22"), "CHECK constraint failed"},
      {"colour", "UPDATE events SET color = '#A1b2C3' WHERE id = 'ev_day'", ""},
      {"colour without hex", "UPDATE events SET color = '#zzzzzz' WHERE id = 'ev_day'", "CHECK constraint failed"},
      {"zone with a blank", "UPDATE events SET timezone_id = 'America/Sao Paulo' WHERE id = 'ev_day'", "CHECK constraint failed"},
      {"event split from itself", "UPDATE events SET split_from_event_id = 'ev_day' WHERE id = 'ev_day'", "chk_events_split_not_self"},
      {"event to a calendar of the same space", "UPDATE events SET calendar_id = 'cal1b' WHERE id = 'ev_day'", ""},
      {"event to a calendar of another space", "UPDATE events SET calendar_id = 'cal2' WHERE id = 'ev_day'",
       "Incoerência de Workspace: O evento não pode ir para um calendário de outro workspace."},
      {"split from a series of another calendar",
       "INSERT INTO events (id, calendar_id, creator_id, title, timezone_id, created_at, updated_at, "
       "is_all_day, start_date, end_date, split_from_event_id) VALUES ('e1', 'cal1b', 'u1', 'S', 'UTC', "
       "'x', 'x', 1, '2026-03-01', '2026-03-01', 'ev_day')",
       "Incoerência de Calendário: A série de origem pertence a outro calendário."},
      {"split from a missing series",
       "INSERT INTO events (id, calendar_id, creator_id, title, timezone_id, created_at, updated_at, "
       "is_all_day, start_date, end_date, split_from_event_id) VALUES ('e1', 'cal1', 'u1', 'S', 'UTC', "
       "'x', 'x', 1, '2026-03-01', '2026-03-01', 'nope')",
       "Incoerência de Calendário: A série de origem pertence a outro calendário."},
      {"calendar moved to another space", "UPDATE calendars SET workspace_id = 'ws2' WHERE id = 'cal1'",
       "Imutabilidade de Workspace: O calendário não pode mudar de escopo nem de workspace."},
      {"workspace calendar without a space",
       "INSERT INTO calendars (id, scope, owner_id, name, timezone_id, created_at, updated_at) VALUES "
       "('c9', 'WORKSPACE', 'u1', 'A', 'UTC', 'x', 'x')",
       "chk_calendars_scope"},
      {"note linked to an event of another space",
       "INSERT INTO note_event_relations VALUES ('n2', 'ev_day', 'SUMMARY', 'x')",
       "Incoerência de Workspace: A nota e o evento pertencem a workspaces distintos."},
      {"note linked to a missing event",
       "INSERT INTO note_event_relations VALUES ('n1', 'nope', 'SUMMARY', 'x')",
       "Incoerência de Workspace: A nota e o evento pertencem a workspaces distintos."},
      {"note linked to an event of its space", "INSERT INTO note_event_relations VALUES ('n1', 'ev_day', 'SUMMARY', 'x')", ""},
  });
}

// An override is identified by its event and the original start of the occurrence, and that key
// must have the form of the series: a date-time for ev_timed, a date for ev_day. The new times
// need not keep that form, so a timed occurrence may move to whole days. CANCELLED may not carry a
// title, and MODIFIED needs either dates or times: having neither is refused, and so is having
// both.
TEST_F(Schema, OverridesAndReminders) {
  // cols and vals are both empty or both start with a comma, with matching entries. The id o1 is
  // fixed, so the case with two overrides writes its second insert by hand as o2; with equal ids
  // the primary key would be violated and would give a UNIQUE error too, proving nothing about the
  // occurrence.
  auto override_row = [](const char* event, const char* original, const char* type,
                         const std::string& cols = "", const std::string& vals = "") {
    return std::string("INSERT INTO event_overrides (id, event_id, original_start, override_type, "
                       "created_at, updated_at") + cols + ") VALUES ('o1', '" + event + "', '" +
           original + "', '" + type + "', 'x', 'x'" + vals + ")";
  };
  // Minutes count backwards from the event, so negative values lie after it. The upper bound is 28
  // days: 28 × 1440 = 40320 passes and 40321 does not. At the other end -1441, one day and one
  // minute after, is refused. The parked reminder shows the same lower limit in its own table,
  // with event and space ids that are not seeded, and the check is still what refuses it.
  check({
      {"cancelled occurrence of a timed series", override_row("ev_timed", "2026-01-12T10:00:00", "CANCELLED"), ""},
      {"cancelled occurrence with a title", override_row("ev_timed", "2026-01-12T10:00:00", "CANCELLED", ", title", ", 'x'"), "chk_event_overrides_shape"},
      {"timed series moved to whole days",
       override_row("ev_timed", "2026-01-12T10:00:00", "MODIFIED", ", start_date, end_date", ", '2026-01-13', '2026-01-13'"), ""},
      {"timed series keyed by a date", override_row("ev_timed", "2026-01-12", "CANCELLED"),
       "Incoerência de Série: A ocorrência original não corresponde ao tipo do evento."},
      {"all-day series keyed by a date-time", override_row("ev_day", "2026-01-12T00:00:00", "CANCELLED"),
       "Incoerência de Série: A ocorrência original não corresponde ao tipo do evento."},
      {"impossible occurrence", override_row("ev_day", "2026-02-30", "CANCELLED"), "CHECK constraint failed"},
      {"modified without times", override_row("ev_day", "2026-01-12", "MODIFIED"), "chk_event_overrides_shape"},
      {"modified with dates and times",
       override_row("ev_day", "2026-01-12", "MODIFIED", ", start_date, end_date, start_utc, end_utc, start_local, end_local",
                    ", '2026-01-13', '2026-01-13', '2026-01-13T10:00:00Z', '2026-01-13T10:00:00Z', '2026-01-13T07:00:00', '2026-01-13T07:00:00'"),
       "chk_event_overrides_shape"},
      {"two overrides of one occurrence",
       override_row("ev_day", "2026-01-12", "CANCELLED") + ";" +
           "INSERT INTO event_overrides (id, event_id, original_start, override_type, created_at, "
           "updated_at) VALUES ('o2', 'ev_day', '2026-01-12', 'CANCELLED', 'x', 'x')",
       "UNIQUE constraint failed"},
      {"override moved to another occurrence",
       override_row("ev_day", "2026-01-12", "CANCELLED") + "; UPDATE event_overrides SET original_start = '2026-01-19'",
       "Imutabilidade: A exceção de série não pode mudar de evento nem de ocorrência."},
      {"reminder 40320 minutes before", "INSERT INTO event_reminders (user_id, event_id, minutes_before, created_at) VALUES ('u1', 'ev_day', 40320, 'x')", ""},
      {"reminder 40321 minutes before", "INSERT INTO event_reminders (user_id, event_id, minutes_before, created_at) VALUES ('u1', 'ev_day', 40321, 'x')", "CHECK constraint failed"},
      {"reminder 1441 minutes after", "INSERT INTO event_reminders (user_id, event_id, minutes_before, created_at) VALUES ('u1', 'ev_day', -1441, 'x')", "CHECK constraint failed"},
      {"parked reminder out of range", "INSERT INTO parked_reminders (user_id, event_id, minutes_before, workspace_id, updated_at) VALUES ('u1', 'e', -1441, 'w', 'x')", "CHECK constraint failed"},
  });
}

// A split copies the series' reminders onto the new event; an upsert that
// turns into an update of an existing event copies nothing.
TEST_F(Schema, SplitEventsInheritReminders) {
  // The two reminders differ on purpose: u1 has a device switched off and an old updated_at, while
  // u2 has an empty device list and a NULL updated_at. The copies can then be told apart from
  // their sources by their times.
  tdb.exec("INSERT INTO users (id, display_name, created_at, updated_at) VALUES ('u2', 'B', 'x', 'x');"
           "INSERT INTO event_reminders (user_id, event_id, minutes_before, created_at, off_devices, updated_at) VALUES "
           "('u1', 'ev_day', 60, 'old', '[\"d1\"]', 'old'), ('u2', 'ev_day', -540, 'old', '[]', NULL);");
  // Has no closing semicolon, so that an ON CONFLICT clause can be appended for the second run.
  // Its times are 'new', unlike the 'old' ones on the reminders.
  const std::string split =
      "INSERT INTO events (id, calendar_id, creator_id, title, timezone_id, created_at, updated_at, "
      "is_all_day, start_date, end_date, split_from_event_id) VALUES ('ev_tail', 'cal1', 'u1', 'S', "
      "'UTC', 'new', 'new', 1, '2026-02-01', '2026-02-01', 'ev_day')";
  tdb.exec(split);
  // Both copies take their times from the new event, even where the source had NULL. The list of
  // switched-off devices, checked next, comes from the series instead.
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM event_reminders WHERE event_id = 'ev_tail' AND "
                      "created_at = 'new' AND updated_at = 'new'"),
            2);
  EXPECT_EQ(tdb.text("SELECT off_devices FROM event_reminders WHERE event_id = 'ev_tail' AND user_id = 'u1'"),
            "[\"d1\"]");
  // With the first copies gone, a reminder found after the upsert could have come from nowhere
  // else.
  tdb.exec("DELETE FROM event_reminders WHERE event_id = 'ev_tail';");
  // ev_tail already exists, so the conflict clause changes its title and no row is inserted.
  // Copying here would bring back reminders that had been removed from the event.
  tdb.exec(split + " ON CONFLICT (id) DO UPDATE SET title = 'S2'");
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM event_reminders WHERE event_id = 'ev_tail'"), 0);
  // Deleting the series keeps the split event, cut loose.
  tdb.exec("DELETE FROM events WHERE id = 'ev_day';");
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM events WHERE id = 'ev_tail' AND split_from_event_id IS NULL"), 1);
}

// Covers several smaller tables, some of which differ in strictness on the same kind of value:
// '#zzzzzz' is accepted as the colour of a subscription but refused for a calendar. Keep such
// pairs in mind before giving two columns one shared rule, since an accepted case here would start
// to fail.
TEST_F(Schema, ImportsSubscriptionsHolidaysPollsSessions) {
  // The holiday builder puts this in front of its own insert, because the rollback after each case
  // removes the year again.
  const std::string year = "INSERT INTO holiday_catalog_years VALUES (2026, 'v1', printf('%064d', 0), 'x');";
  // The year column stays at 2026 while date and region vary, so the date 2027-01-01 contradicts
  // the row's own year.
  auto holiday = [&](const char* date, const char* region) {
    return year + "INSERT INTO holidays (year, rule_id, holiday_date, region, kind, name) VALUES (2026, 'r.1', '" +
           date + "', '" + region + "', 'HOLIDAY', 'Natal')";
  };
  // The name is quoted by the builder, but color and share are pasted as SQL. Callers therefore
  // pass NULL, a literal with its quotes, or an expression.
  auto subscription = [](const std::string& id, const std::string& name, const std::string& color,
                         const std::string& share) {
    return "INSERT INTO calendar_subscriptions (id, user_id, workspace_id, calendar_id, name, color, "
           "created_at, share_id) VALUES ('" + id + "', 'u1', 'ws1', 'cal1', '" + name + "', " + color +
           ", 'x', " + share + ")";
  };
  // Leaves out attendance, absences and makeup_of unless a case adds them, so the plain call tests
  // their defaults. Extra columns start with a comma, as in the other builders.
  auto session = [](const std::string& cols, const std::string& vals) {
    return "INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, "
           "session_date, created_at, updated_at" + cols + ") VALUES ('s1', 'ws1', 'ev_day', "
           "'2026-01-05', 'NOT_HELD', '2026-01-05', 'x', 'x'" + vals + ")";
  };
  // Both arguments are placed between quotes, so options is given as bare JSON text, such as [] or
  // {}.
  auto poll = [](const std::string& title, const char* options) {
    return "INSERT INTO polls (id, workspace_id, title, kind, options, created_at, updated_at) VALUES "
           "('p1', 'ws1', '" + title + "', 'DATES', '" + options + "', 'x', 'x')";
  };
  // This is an SQL expression and not the id itself. It gives the same 36 characters each time it
  // is evaluated, so two subscriptions built with it share one id.
  const std::string share = "printf('%036d', 7)";
  // Several cases sit on either side of a limit: BR-SP passes between BR-S and BR-SPX, and a poll
  // title of 200 characters passes where 201 fail. Subscriptions without a share can coexist
  // because NULLs are distinct in a UNIQUE constraint, while a repeated share id is refused. A
  // vote is accepted though its poll does not exist, so votes may be stored first, but a second
  // vote by the same person in that poll is not. A makeup day must be a real date, which rules out
  // 30 February.
  check({
      {"holiday of a state", holiday("2026-12-25", "BR-SP"), ""},
      {"region too short", holiday("2026-12-25", "BR-S"), "CHECK constraint failed"},
      {"region too long", holiday("2026-12-25", "BR-SPX"), "CHECK constraint failed"},
      {"region in lower case", holiday("2026-12-25", "br-sp"), "CHECK constraint failed"},
      {"holiday in another year", holiday("2027-01-01", "BR"), "chk_holidays_date_in_year"},
      {"catalog digest in upper case", "INSERT INTO holiday_catalog_years VALUES (2026, 'v1', printf('%063dA', 0), 'x')", "CHECK constraint failed"},
      {"municipal digest too short", "INSERT INTO municipal_catalog VALUES ('2026', 'v', printf('%063d', 0), 'x')", "CHECK constraint failed"},
      {"city code of six digits", "INSERT INTO municipal_cities VALUES (999999, 'X', 'SP', 'x')", "CHECK constraint failed"},
      {"subscription name with leading blanks",
       subscription("sub1", std::string(100, ' ') + std::string(200, 'a'), "NULL", "NULL"), ""},
      {"subscription colour only shaped", subscription("sub1", "Feed", "'#zzzzzz'", "NULL"), ""},
      {"calendar colour must be hex", "UPDATE calendars SET color = '#zzzzzz' WHERE id = 'cal1'", "CHECK constraint failed"},
      {"one share received twice",
       subscription("sub1", "A", "NULL", share) + ";" + subscription("sub2", "B", "NULL", share),
       "UNIQUE constraint failed"},
      {"many subscriptions without a share",
       subscription("sub1", "A", "NULL", "NULL") + ";" + subscription("sub2", "B", "NULL", "NULL"), ""},
      {"import with a blank source", "INSERT INTO event_imports VALUES ('i1', 'cal1', '  ', 0, 'x')", "CHECK constraint failed"},
      {"poll title of 200 characters", poll(std::string(200, 'a'), "[]"), ""},
      {"poll title of 201 characters", poll(std::string(201, 'a'), "[]"), "CHECK constraint failed"},
      {"poll options as an object", poll("P", "{}"), "CHECK constraint failed"},
      {"vote before its poll",
       "INSERT INTO poll_votes (id, workspace_id, poll_id, voter_id, updated_at) VALUES ('v1', 'ws1', printf('%036d', 1), 'acc', 'x')", ""},
      {"second vote of one person",
       "INSERT INTO poll_votes (id, workspace_id, poll_id, voter_id, updated_at) VALUES "
       "('v1', 'ws1', printf('%036d', 1), 'acc', 'x'), ('v2', 'ws1', printf('%036d', 1), 'acc', 'x')",
       "UNIQUE constraint failed"},
      {"session without attendance", session("", ""), ""},
      {"session made up on an impossible day", session(", makeup_of", ", '2026-02-30'"), "CHECK constraint failed"},
      {"session made up for a day", session(", makeup_of", ", '2026-01-01'"), ""},
      {"absences as an object", session(", absences", ", '{}'"), "CHECK constraint failed"},
      {"unknown attendance", session(", attendance", ", 'SOME'"), "CHECK constraint failed"},
      {"share to a blank label",
       "INSERT INTO calendar_shares_out (id, workspace_id, target_label, status, created_at, updated_at) VALUES "
       "('sh1', 'ws1', '   ', 'PENDING', 'x', 'x')",
       "CHECK constraint failed"},
  });
}

}  // namespace
}  // namespace norvo::db
