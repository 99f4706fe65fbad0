/*
 * Checks when a save records a version of a note, what that version holds, how a stored version is
 * verified on reading, and how one is listed, fetched and restored. Time comes from the fixture's
 * clock, which tests advance by hand, so the inactivity and periodic limits can be hit to the
 * second. Each save sends the content revision the note has reached, kept in rev or written out in
 * the payload. Integrity failures give the caller one general message, while the exact cause is
 * looked for in the log, which must be captured beforehand.
 */
#include "notes/version_restore.h"
#include "notes/versions.h"

#include <string>

#include "core/ids.h"
#include "fixtures/note_fixture.h"
#include "notes/blocks.h"
#include "notes/note_links.h"

namespace norvo::test {
namespace {

// Callers see this same text whatever is damaged, so the tests tell the causes apart by their log
// lines.
constexpr const char* kStorage = "Falha interna ao acessar o armazenamento local.";

class Versions : public NoteDb {
 protected:
  void SetUp() override {
    NoteDb::SetUp();
    note = create(R"({"title":"A","blocks":[{"id":"blk_a","type":"paragraph","content":"um"}]})");
  }
  // An automatic save of a new title after `seconds`.
  db::NoteMetadataDto retitle(int seconds, const std::string& title, const char* intent = nullptr) {
    // The clock moves before the save, so `seconds` is the gap between the previous change and
    // this one.
    advance_seconds(seconds);
    std::string p = R"({"expectedContentRevision":)" + std::to_string(rev) + R"(,"title":")" + title + "\"";
    if (intent) p += R"(,"checkpointIntent":")" + std::string(intent) + "\"";
    auto m = save(note.id, p + "}");
    // Taken from the answer and not counted up, because a save that changes nothing keeps its
    // revision. If the save throws, rev stays as it was and the next call can send it again.
    rev = m.content_revision;
    return m;
  }
  // The column text goes into the SQL as it stands, so it can be an expression that joins several
  // columns into one string to compare.
  std::string latest(std::string_view column) {
    return text("SELECT " + std::string(column) + " FROM note_versions WHERE note_id = '" + note.id +
                "' ORDER BY version_number DESC LIMIT 1");
  }
  // The version must exist: the row is read from the statement right after the step.
  db::NoteVersionRow row(int number) {
    db::Statement st(conn, "SELECT " + std::string(db::kNoteVersionColumns) +
                               " FROM note_versions WHERE note_id = ?1 AND version_number = ?2");
    st.bind(1, note.id).bind(2, number);
    EXPECT_TRUE(st.step());
    return db::read_version_row(st);
  }
  db::NoteMetadataDto note;
  std::int64_t rev = 1;
};

TEST(SecondsElapsed, CountsWholeSecondsAndNeverBackwards) {
  struct Case {
    const char* since;
    const char* now;
    std::int64_t seconds;
    bool expected;
  };
  // The limit is inclusive: exactly 300 s passes and one millisecond less fails. The fourth pair
  // runs over the end of February, 23:59 to 00:09, which is 600 s, and has no fraction of a
  // second. When now lies before since the answer is false even for 0 seconds, while equal times
  // pass it.
  const Case cases[] = {
      {"2026-03-01T10:00:00.000Z", "2026-03-01T10:05:00.000Z", 300, true},
      {"2026-03-01T10:00:00.001Z", "2026-03-01T10:05:00.000Z", 300, false},
      {"2026-03-01T10:00:00.000Z", "2026-03-01T10:04:59.999Z", 299, true},
      {"2026-02-28T23:59:00Z", "2026-03-01T00:09:00Z", 600, true},
      {"2026-03-01T10:00:01.000Z", "2026-03-01T10:00:00.000Z", 0, false},
      {"2026-03-01T10:00:00.000Z", "2026-03-01T10:00:00.000Z", 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(db::seconds_elapsed_at_least(c.since, c.now, c.seconds), c.expected) << c.since;
}

TEST_F(Versions, MalformedTimesAreStorageErrorsWithTheirLogLine) {
  capture_log();
  auto e = error_of([] { db::seconds_elapsed_at_least("2026-03-01T10:00:00", "2026-03-01T10:00:00Z", 1); });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_EQ(e.message, kStorage);
  // This time does end in 'Z', so it gets past the first check and fails in the parser, because 30
  // February does not exist.
  error_of([] { db::seconds_elapsed_at_least("2026-02-30T10:00:00Z", "2026-03-01T10:00:00Z", 1); });
  const std::string log = log_text();
  EXPECT_NE(log.find("[ERRO] [COOLDOWN ERROR] Timestamp UTC sem terminação 'Z': since='2026-03-01T10:00:00', "
                     "now='2026-03-01T10:00:00Z'"),
            std::string::npos);
  EXPECT_NE(log.find("[COOLDOWN ERROR] Falha ao fazer parse de since='2026-02-30T10:00:00Z': "), std::string::npos);
}

// Seconds since version 1: B at 10, C at 309, D at 609, which makes version 2. From there E comes
// at 200, F at 400, G at 599 and H at 600, which makes version 3.
TEST_F(Versions, AutomaticSavesCheckpointAtTheInactivityAndPeriodicBoundaries) {
  retitle(10, "B");
  retitle(299, "C");  // 299 s after the last change, 309 s after version 1
  EXPECT_EQ(latest("version_number || ''"), "1");
  // At 609 s the periodic limit of 600 s has passed too, yet the summary names inactivity, so that
  // reason comes first when both hold.
  auto m = retitle(300, "D");  // exactly 300 s of inactivity
  EXPECT_EQ(m.current_version, 2);
  // The version keeps the end of the previous stretch: the title before this save.
  EXPECT_EQ(latest("title_snapshot || '|' || change_summary"), "C|Cooldown de inatividade");

  retitle(200, "E");
  retitle(200, "F");
  retitle(199, "G");  // 599 s after version 2
  EXPECT_EQ(latest("version_number || ''"), "2");
  // One second after G there is no inactivity to speak of, so the periodic limit alone causes this
  // version.
  m = retitle(1, "H");  // exactly 600 s after version 2, 1 s after the last change
  EXPECT_EQ(m.current_version, 3);
  EXPECT_EQ(latest("title_snapshot || '|' || change_summary"), "G|Checkpoint periódico");
  EXPECT_EQ(m.title, "H");
}

TEST_F(Versions, AnIdleSaveCanRecordTheStoredStateAndMovesOnlyTheVersion) {
  retitle(10, "B");
  advance_seconds(300);
  const auto before = outbox_count();
  // The payload has no field to change. The 300 s since B are still enough to record the stored
  // state, which version 1, with title A, does not hold.
  const auto m = save(note.id, R"({"expectedContentRevision":2})");
  EXPECT_EQ(m.current_version, 2);
  EXPECT_EQ(m.content_revision, 2);
  // Still the time of the save of B: recording a version touches neither the update time nor the
  // content revision, and sends nothing to the outbox.
  EXPECT_EQ(m.updated_at, "2026-03-01T10:00:10.000Z");
  EXPECT_EQ(outbox_count(), before);
  EXPECT_EQ(latest("title_snapshot"), "B");
  // The stored state now equals the latest version: no further version.
  advance_seconds(900);
  // 900 s is past both limits, so it is the equal content that prevents a third version.
  EXPECT_EQ(save(note.id, R"({"expectedContentRevision":2})").current_version, 2);
}

TEST_F(Versions, IntentsSnapshotTheStateAfterTheSaveWhenItDiffersFromTheLatest) {
  advance_seconds(3 * 86400);
  // The title is already "A", so the save changes nothing and the state equals version 1. Three
  // days of age do not outweigh that, even with an explicit intent.
  EXPECT_EQ(retitle(0, "A", "manualSave").current_version, 1);  // same as version 1, however old
  auto m = retitle(1, "B", "manualSave");
  EXPECT_EQ(m.current_version, 2);
  // With an intent the version holds the new title B. An automatic checkpoint would have kept the
  // title from before the save.
  EXPECT_EQ(latest("title_snapshot || '|' || change_summary"), "B|Salvamento manual");
  retitle(1, "C");
  const auto before = outbox_count();
  advance_seconds(1);
  // C was saved one second earlier without a version. This save brings no change of its own, but
  // its intent records C as version 3 while the content revision stays at 3.
  m = save(note.id, R"({"expectedContentRevision":3,"checkpointIntent":"noteSwitch"})");
  EXPECT_EQ(m.current_version, 3);
  EXPECT_EQ(m.content_revision, 3);
  EXPECT_EQ(outbox_count(), before);
  EXPECT_EQ(latest("title_snapshot || '|' || change_summary"), "C|Troca de nota");
  // The hash covers the canonical JSON of the blocks, so it can be worked out again from the rows
  // stored now.
  const auto canonical = db::canonical_blocks_json(db::load_note_blocks(conn, note.id));
  EXPECT_EQ(latest("content_hash"), canonical.sha256_hex);
}

TEST_F(Versions, SnapshotsAreCheckedBeforeTheyAreTrusted) {
  const db::NoteVersionRow good = row(1);
  EXPECT_EQ(db::read_note_version(good).blocks.size(), 1u);
  struct Case {
    std::function<void(db::NoteVersionRow&)> damage;
    std::string line;
  };
  // Replaces the opening bracket with a bracket and a space: the same JSON value in different
  // bytes.
  const std::string spaced = "[ " + good.materialized_content_json.substr(1);
  // Each entry damages a fresh copy of a valid row and names the start of the log line it must
  // cause. The last two belong together. With the text spaced and the hash left alone, the hash of
  // the canonical form still matches and the byte comparison refuses the row. With the hash taken
  // from the spaced text, the recalculated hash is still the good one, so the two differ. Storing
  // a matching pair of text and hash is therefore not enough; the text has to be canonical.
  const Case cases[] = {
      {[](auto& r) { r.id = "x"; }, "UUID inválido em note_versions: id='x', note_id='"},
      {[](auto& r) { r.author_id = "u"; }, "author_id UUID inválido em note_versions: 'u'"},
      {[](auto& r) { r.version_number = 0; }, "version_number inválido (< 1): 0"},
      {[](auto& r) { r.agent_identifier = "bot"; }, "agent_identifier presente para author_type USER: Some(\"bot\")"},
      {[](auto& r) { r.author_type = "AGENT"; r.agent_identifier = "  "; },
       "agent_identifier ausente ou vazio para author_type AGENT"},
      {[](auto& r) { r.author_type = "ROBOT"; }, "author_type desconhecido: 'ROBOT'"},
      {[](auto& r) { r.created_at = "2026-03-01T10:00:00+00:00"; },
       "Timestamp inválido em note_versions.created_at: '2026-03-01T10:00:00+00:00'"},
      {[](auto& r) { r.materialized_content_json = "{}"; }, "Falha na desserialização de materialized_content_json: "},
      {[](auto& r) {
         r.materialized_content_json = R"([{"content":"","id":"blk_a","properties":{},"type":"paragraph"},)"
                                       R"({"content":"","id":"blk_a","properties":{},"type":"paragraph"}])";
       },
       "Block ID duplicado no snapshot: blk_a"},
      {[](auto& r) { r.content_hash = std::string(64, '0'); }, "Divergência de hash SHA-256: armazenado='0000"},
      {[&](auto& r) { r.materialized_content_json = spaced; },
       "JSON armazenado não é estritamente canônico byte a byte"},
      {[&](auto& r) {
         r.materialized_content_json = spaced;
         r.content_hash = db::sha256_hex(spaced);
       },
       "Divergência de hash SHA-256: armazenado='" + db::sha256_hex(spaced) + "', recalculado='" + good.content_hash +
           "'"},
  };
  capture_log();
  for (const auto& c : cases) {
    db::NoteVersionRow r = good;
    c.damage(r);
    const auto before = log_text().size();
    auto e = error_of([&] { db::read_note_version(r); });
    EXPECT_EQ(e.code, CommandErrorCode::StorageError) << c.line;
    EXPECT_EQ(e.message, kStorage);
    // Searches the lines added by this case alone, so an earlier case cannot satisfy it.
    EXPECT_NE(log_text().substr(before).find("[ERRO] [SNAPSHOT INTEGRITY] " + c.line), std::string::npos) << c.line;
  }
  db::NoteVersionRow agent = good;
  // The counterpart to the agent cases above: AGENT with an identifier that is not blank is
  // accepted.
  agent.author_type = "AGENT";
  agent.agent_identifier = "assistente";
  EXPECT_EQ(db::read_note_version(agent).author_type, db::NoteAuthorType::Agent);
}

// Before writing, a save compares the note's current_version with the highest version number
// stored for it. Both kinds of disagreement are made by hand here: a number that is too high, and
// no versions at all.
TEST_F(Versions, ASaveRefusesANoteWhoseVersionsDisagree) {
  capture_log();
  sql("UPDATE notes SET current_version = 2");
  auto e = error_of([&] { retitle(1, "B"); });
  EXPECT_EQ(e.message, kStorage);
  sql("UPDATE notes SET current_version = 1; DELETE FROM note_versions");
  // The first refusal left rev at 1, so this call sends the right revision and fails on the
  // versions alone. With no rows the maximum is NULL, logged as None.
  error_of([&] { retitle(1, "B"); });
  const std::string log = log_text();
  EXPECT_NE(log.find("[TOP INTEGRITY ERROR] notes.current_version=2 diverge de MAX(version_number)=Some(1)"),
            std::string::npos);
  EXPECT_NE(log.find("[TOP INTEGRITY ERROR] notes.current_version=1 diverge de MAX(version_number)=None"),
            std::string::npos);
  // Neither refused save left its title behind.
  EXPECT_EQ(text("SELECT title FROM notes"), "A");
}

class VersionCommands : public Versions {
 protected:
  // Five versions: titles A..E, each with its own block text.
  void SetUp() override {
    Versions::SetUp();
    // The titles differ and each save has an intent, so each records a version: B is version 2 and
    // E is version 5. rev ends at 5, counted by hand because save() is called directly.
    for (const char* t : {"B", "C", "D", "E"}) {
      advance_seconds(1);
      save(note.id, R"({"expectedContentRevision":)" + std::to_string(rev) + R"(,"title":")" + t +
                        R"(","blocks":[{"id":"blk_a","type":"paragraph","content":")" + t +
                        R"("}],"checkpointIntent":"manualSave"})");
      ++rev;
    }
  }
  std::string version_id(int number) { return row(number).id; }
  // Goes through from_json, so the payload passes the same decoding checks that the refusal test
  // tries with bad values.
  db::RestoreNoteVersionPayloadDto restore_payload(int number, std::int64_t expected) {
    return db::RestoreNoteVersionPayloadDto::from_json(
        json::Value{{"versionId", version_id(number)}, {"expectedContentRevision", expected}});
  }
};

TEST_F(VersionCommands, ListNewestFirstAndGetOnlyVersionsOfTheNote) {
  const auto list = db::list_note_versions(conn, space, note.id);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].version_number, 5);
  EXPECT_EQ(list[4].version_number, 1);
  EXPECT_EQ(list[4].change_summary, "Criação inicial");
  const auto v2 = db::get_note_version(conn, space, note.id, version_id(2));
  EXPECT_EQ(v2.summary.title_snapshot, "B");
  // With createdAt in the text, both searches find the same place only if its first occurrence is
  // followed directly by a colon and a string.
  EXPECT_EQ(json::write(v2.to_json()).find(R"("createdAt":")"), json::write(v2.to_json()).find("\"createdAt\""));
  ASSERT_EQ(v2.materialized_content.size(), 1u);
  EXPECT_EQ(v2.materialized_content[0].content.text(), "B");

  const auto other = create();
  // The version exists but belongs to the first note. The answer is the same as for an unknown id,
  // so it does not reveal that the version is there.
  auto e = error_of([&] { db::get_note_version(conn, space, other.id, version_id(2)); });
  EXPECT_EQ(e.code, CommandErrorCode::ResourceNotFound);
  EXPECT_EQ(e.message, "Versão não encontrada.");
}

TEST_F(VersionCommands, ABrokenRowFailsTheWholeList) {
  capture_log();
  // The check constraints are off just for this update, which gives one of the five rows a blank
  // agent identifier. The list is refused as a whole and does not skip the row.
  sql("PRAGMA ignore_check_constraints = ON; UPDATE note_versions SET author_type = 'AGENT', agent_identifier = '  ' "
      "WHERE version_number = 3; PRAGMA ignore_check_constraints = OFF");
  auto e = error_of([&] { db::list_note_versions(conn, space, note.id); });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_NE(log_text().find("[DB CORRUPTION] agent_identifier ausente ou vazio para AGENT"), std::string::npos);
}

TEST_F(VersionCommands, RestoreAppendsAVersionAndKeepsPropertiesTagsAndTrash) {
  // Takes the content revision from 5 to 6 without a new version. Versions hold title and blocks,
  // so these tags and properties are in none of them and must survive the restore.
  save(note.id, R"({"expectedContentRevision":5,"tags":["mapa"],"properties":[{"key":"k","type":"text","value":"v"}]})");
  sql("UPDATE notes SET is_trashed = 1, trashed_at = '2026-03-02T00:00:00.000Z'");
  const auto sync_before = count("SELECT sync_revision FROM notes");
  advance_seconds(5);
  // Version 2 is not made current again: its title and blocks are written as a new save, with
  // version 6 and content revision 7.
  const auto doc = db::restore_note_version(conn, space, note.id, restore_payload(2, 6), clock);
  EXPECT_EQ(doc.metadata.current_version, 6);
  EXPECT_EQ(doc.metadata.content_revision, 7);
  EXPECT_EQ(doc.metadata.title, "B");
  EXPECT_TRUE(doc.metadata.is_trashed);
  EXPECT_EQ(doc.metadata.tags, std::vector<std::string>{"mapa"});
  ASSERT_EQ(doc.properties.size(), 1u);
  EXPECT_EQ(doc.blocks[0].content.text(), "B");
  EXPECT_EQ(doc.metadata.snippet, "B");
  EXPECT_EQ(latest("title_snapshot || '|' || change_summary"), "B|Restauração da versão 2");
  EXPECT_EQ(count("SELECT sync_revision FROM notes"), sync_before + 1);
  EXPECT_EQ(last_outbox("operation || ' ' || base_sync_revision || ' ' || resulting_sync_revision"),
            "RESTORE " + std::to_string(sync_before) + " " + std::to_string(sync_before + 1));
  // The payload lists what the restore changed, so tags and properties do not appear in it.
  EXPECT_EQ(last_payload(), R"({"blocks":[{"content":"B","id":"blk_a","properties":{},"type":"paragraph"}],)"
                            R"("restoredFromVersion":2,"title":"B"})");

  // Restoring what the note already holds changes nothing.
  const auto outbox = outbox_count();
  // Version 6 is the state just restored, so no version, revision or outbox entry is added.
  const auto same = db::restore_note_version(conn, space, note.id, restore_payload(6, 7), clock);
  EXPECT_EQ(same.metadata.current_version, 6);
  EXPECT_EQ(same.metadata.content_revision, 7);
  EXPECT_EQ(outbox_count(), outbox);
}

TEST_F(VersionCommands, RestoreRefusesStaleRevisionsAndUnknownVersions) {
  // The fixture leaves the note at content revision 5, so 4 is out of date.
  auto stale = error_of([&] { db::restore_note_version(conn, space, note.id, restore_payload(2, 4), clock); });
  EXPECT_EQ(stale.code, CommandErrorCode::Conflict);
  // Both the revision and the version id are wrong here. The answer names the version, so the
  // version is looked up before the revision is compared.
  auto p = restore_payload(2, 4);
  p.version_id = new_uuid_v4().to_string();
  auto unknown = error_of([&] { db::restore_note_version(conn, space, note.id, p, clock); });
  EXPECT_EQ(unknown.message, "Versão não encontrada.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_versions"), 5);

  // "x" is not a UUID, and revision 0 lies below the 1 a new note starts with. Both are refused
  // while decoding, before the database is involved.
  for (const json::Value& v : {json::Value{{"versionId", "x"}, {"expectedContentRevision", 1}},
                                json::Value{{"versionId", version_id(2)}, {"expectedContentRevision", 0}}}) {
    EXPECT_THROW(db::RestoreNoteVersionPayloadDto::from_json(v), json::DecodeError) << json::write(v);
  }
}

}  // namespace
}  // namespace norvo::test
