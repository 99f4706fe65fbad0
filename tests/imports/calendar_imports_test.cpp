#include "imports/calendar_imports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "calendar/event_rows.h"
#include "calendar/events.h"
#include "core/ids.h"
#include "store/workspaces.h"
#include "import_store_fixture.h"

namespace norvo::test {
namespace {

using imports::ImportItemDto;
using imports::ImportRejectedDto;

class CalendarImport : public ImportStore {};

TEST_F(CalendarImport, StoresNewItemsAndListsEveryRefusalInOrder) {
  // An identifier the calendar already holds, on an event in the trash.
  import({item("antigo", timed("Antigo"))});
  calendar::trash_event(conn, space, event_by_uid("antigo"), clock);
  const auto before = last_sequence();
  clock.advance(std::chrono::seconds(1));

  calendar::EventFieldsDto blank_title = timed("   ");
  const auto result = import({
      item("  a@fonte  ", weekly(" Mesa "), {cancelled("2026-03-12T20:00:00"), cancelled("12/03/2026")}),
      item("   ", timed(" Sem id ")),
      item("a@fonte", timed("Repetido")),
      item("b@fonte", blank_title),
      item("c@fonte", timed("Avulso"), {cancelled("2026-03-12T20:00:00")}),
      item("antigo", timed("Antigo de novo")),
      item(std::string(1001, 'x'), timed("Longo")),
      item(std::string(1000, 'y'), timed("Longo, mas cabe")),
      item(std::string("d@fonte\0oculto", 15), timed("Com nulo")),
      item("e@fonte\x01", timed("Com controle")),
      item("f@fonte\x1b[31m", timed("Com escape")),
      item("g@fonte\x1f" "1", timed("Com separador")),
  });

  EXPECT_EQ(result.imported, 3);
  EXPECT_EQ(result.already_present, 2);
  EXPECT_EQ(result.overrides, 1);
  const std::vector<ImportRejectedDto> rejected{
      {"Mesa", "Ocorrência 12/03/2026: A ocorrência deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida."},
      {"Sem id", "Identificador de origem inválido."},
      {"", "O título não pode ficar vazio."},
      {"Avulso", "Ocorrência 2026-03-12T20:00:00: Só ocorrências de uma série têm exceções; edite o evento."},
      {"Longo", "Identificador de origem inválido."},
      {"Com nulo", "Identificador de origem inválido."},
      {"Com controle", "Identificador de origem inválido."},
      {"Com escape", "Identificador de origem inválido."},
      {"Com separador", "Identificador de origem inválido."},
  };
  EXPECT_EQ(result.rejected, rejected);
  ASSERT_TRUE(result.import_id);

  // Stored as events the user made, linked to the import by the trimmed
  // identifier; the link travels in no outbox record.
  const std::string a = event_by_uid("a@fonte");
  EXPECT_EQ(text("SELECT import_id FROM events WHERE id = '" + a + "'"), *result.import_id);
  EXPECT_EQ(text("SELECT title FROM events WHERE id = '" + a + "'"), "Mesa");
  EXPECT_EQ(outbox(before), (std::vector<std::string>{"EVENT CREATE", "EVENT_OVERRIDE CREATE", "EVENT CREATE",
                                                      "EVENT CREATE"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE payload_json LIKE '%a@fonte%' OR payload_json LIKE "
                  "'%importId%' OR payload_json LIKE '%" + *result.import_id + "%'"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_overrides"), 1);
  EXPECT_EQ(text("SELECT source_name || ' ' || imported_count FROM event_imports WHERE id = '" + *result.import_id +
                 "'"),
            "Agenda.ics 3");

  // The safety copy was taken first, under its label and the clock's time.
  const auto backup = backups_dir() / "norvo_backup_vantes_de_importar_agenda_1800000001000.db";
  EXPECT_TRUE(std::filesystem::exists(backup)) << backup;
}

TEST_F(CalendarImport, AnswersBeforeWritingWhatNeedsNoDatabase) {
  // Nothing to import: no backup, and neither the role nor the calendar is
  // looked at.
  set_member(space, ids.user_id, "VIEWER");
  const auto empty =
      imports::import_calendar_events(conn, backups_dir(), space, new_uuid_v4().to_string(), {"x.ics", {}}, clock);
  EXPECT_EQ(json::write(empty.to_json()),
            R"({"importId":null,"imported":0,"alreadyPresent":0,"overrides":0,"rejected":[]})");
  EXPECT_FALSE(std::filesystem::exists(backups_dir()));
  set_member(space, ids.user_id, "ADMIN");

  struct Case {
    std::string source;
    std::size_t items;
    const char* refusal;  // null: accepted
  } cases[] = {
      {" \t ", 1, "Nome do calendário de origem inválido."},
      {std::string(256, 'n'), 1, "Nome do calendário de origem inválido."},
      {"x.ics", 20001, "São muitos eventos de uma vez (máximo de 20000)."},
      {std::string("Agenda\0.ics", 11), 1, "Nome do calendário de origem inválido."},
      {"Agenda\x01.ics", 1, "Nome do calendário de origem inválido."},
      {"Agenda\x1b.ics", 1, "Nome do calendário de origem inválido."},
      {"Agenda\x1f.ics", 1, "Nome do calendário de origem inválido."},
      {"Agenda\nnova.ics", 1, "Nome do calendário de origem inválido."},
      {"Minha\tagenda.ics", 1, nullptr},
      {"  " + std::string(255, 'n') + "  ", 1, nullptr},
      {"x.ics", 20000, nullptr},
  };
  for (const Case& k : cases) {
    // Items without an identifier are cheap: each is only refused.
    const std::vector<ImportItemDto> items(k.items, item(""));
    if (k.refusal) {
      const CommandError e = error_of([&] { import(items, k.source); });
      EXPECT_EQ(e.code, CommandErrorCode::ValidationError) << k.items;
      EXPECT_EQ(e.message, k.refusal) << k.items;
      EXPECT_FALSE(std::filesystem::exists(backups_dir())) << k.items;
    } else {
      const auto r = import(items, k.source);
      EXPECT_EQ(r.rejected.size(), k.items);
      EXPECT_EQ(r.import_id, std::nullopt);
      EXPECT_EQ(backups_labelled("antes_de_importar_agenda"), 0u) << "nothing imported, no copy kept";
    }
  }
  // Only refused or known items leave no import row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_imports"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);

  // The role and the calendar are checked after the backup, which goes
  // again with the refused import.
  std::filesystem::remove_all(backups_dir());
  set_member(space, ids.user_id, "VIEWER");
  EXPECT_EQ(error_of([&] { import({item("v")}); }).code, CommandErrorCode::WorkspaceAccessDenied);
  EXPECT_EQ(backups_labelled("antes_de_importar_agenda"), 0u);
  set_member(space, ids.user_id, "ADMIN");
  EXPECT_EQ(error_of([&] {
              imports::import_calendar_events(conn, backups_dir(), space, new_uuid_v4().to_string(),
                                              {"x.ics", {item("v")}}, clock);
            }).message,
            "Calendário não encontrado neste espaço.");

  // Without its backup nothing is imported.
  std::filesystem::remove_all(backups_dir());
  std::ofstream(backups_dir()) << "não é uma pasta";
  const CommandError no_backup = error_of([&] { import({item("v")}); });
  EXPECT_EQ(no_backup.code, CommandErrorCode::StorageError);
  EXPECT_EQ(no_backup.message, "Falha interna ao acessar o armazenamento local.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_imports"), 0);
}

TEST_F(CalendarImport, TheSameFileAgainChangesNothingAndKeepsNoCopy) {
  std::vector<ImportItemDto> file;
  for (int i = 0; i < 20; ++i) file.push_back(item("evento-" + std::to_string(i)));
  EXPECT_EQ(import(file).imported, 20);
  ASSERT_EQ(backups_labelled("antes_de_importar_agenda"), 1u);
  for (int attempt = 0; attempt < 3; ++attempt) {
    clock.advance(std::chrono::seconds(1));
    const auto again = import(file);
    EXPECT_EQ(json::write(again.to_json()),
              R"({"importId":null,"imported":0,"alreadyPresent":20,"overrides":0,"rejected":[]})");
    EXPECT_EQ(backups_labelled("antes_de_importar_agenda"), 1u) << attempt;
  }
  // One new item among them is a change, and its copy is kept.
  clock.advance(std::chrono::seconds(1));
  file.push_back(item("evento-novo"));
  EXPECT_EQ(import(file).imported, 1);
  EXPECT_EQ(backups_labelled("antes_de_importar_agenda"), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_imports"), 2);
}

TEST_F(CalendarImport, AFailureAfterTheFirstWriteLeavesNothingNotEvenItsBackup) {
  // The third event's record is refused: two events were already written.
  const auto before = last_sequence();
  sql("CREATE TRIGGER fail_third BEFORE INSERT ON sync_outbox WHEN (SELECT COUNT(*) FROM sync_outbox WHERE "
      "local_sequence > " + std::to_string(before) + ") >= 2 BEGIN SELECT RAISE(ABORT, 'falha de teste'); END");
  const CommandError e = error_of([&] { import({item("1"), item("2"), item("3")}); });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_imports"), 0);
  EXPECT_EQ(last_sequence(), before);
  EXPECT_EQ(backups_labelled("antes_de_importar_agenda"), 0u);
}

TEST_F(CalendarImport, AFullDiskIsSaidSoAndEachTryLeavesTheDiskAsItWas) {
  // The database may grow no further: the backup (elsewhere) is made, the
  // first insert finds no room.
  const std::int64_t pages = count("PRAGMA page_count");
  sql("PRAGMA max_page_count = " + std::to_string(pages));
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<imports::ImportItemDto> many;
    for (int i = 0; i < 200; ++i) many.push_back(item("cheio-" + std::to_string(i)));
    const CommandError e = error_of([&] { import(many); });
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
    EXPECT_EQ(e.message, kDiskFullText);
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
    EXPECT_EQ(backups_labelled("antes_de_importar_agenda"), 0u) << attempt;
  }
}

TEST_F(CalendarImport, AnOverrideWhoseRecordIsRefusedIsNotKept) {
  // The outbox checks refuse the override's record after its row was
  // written: the refusal is listed and the row goes with it.
  const auto before = last_sequence();
  sql("CREATE TRIGGER refuse_override BEFORE INSERT ON sync_outbox WHEN NEW.entity_type = 'EVENT_OVERRIDE' "
      "BEGIN SELECT RAISE(ABORT, 'CHECK constraint failed: teste'); END");
  const auto r = import({item("s", weekly("Série"), {cancelled("2026-03-12T20:00:00")})});
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(r.overrides, 0);
  EXPECT_EQ(r.rejected, (std::vector<ImportRejectedDto>{
                            {"Série", "Ocorrência 2026-03-12T20:00:00: Restrição de integridade ou validação violada."}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_overrides"), 0);
  EXPECT_EQ(outbox(before), std::vector<std::string>{"EVENT CREATE"});

  // Any other failure of an override ends the whole import.
  sql("DROP TRIGGER refuse_override");
  sql("CREATE TRIGGER fail_override BEFORE INSERT ON sync_outbox WHEN NEW.entity_type = 'EVENT_OVERRIDE' "
      "BEGIN SELECT RAISE(ABORT, 'falha de teste'); END");
  EXPECT_EQ(error_of([&] { import({item("t", weekly()), item("u", weekly(), {cancelled("2026-03-12T20:00:00")})}); })
                .code,
            CommandErrorCode::StorageError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_imports"), 1);
}

TEST_F(CalendarImport, ListingAndKnownIdentifiers) {
  const auto first = import({item("a"), item("b")}, "Primeira");
  clock.advance(std::chrono::milliseconds(1));
  const auto second = import({item("c")}, " Segunda ");
  calendar::trash_event(conn, space, event_by_uid("a"), clock);
  // Two imports made in the same millisecond come in descending id order.
  sql("INSERT INTO event_imports (id, calendar_id, source_name, imported_count, created_at) VALUES "
      "('00000000-0000-4000-8000-000000000001', '" + calendar_id + "', 'Vazia', 0, '" +
      text("SELECT created_at FROM event_imports WHERE id = '" + *second.import_id + "'") + "')");

  const auto list = imports::list_calendar_imports(conn, space, calendar_id);
  ASSERT_EQ(list.size(), 3u);
  const bool second_id_larger = *second.import_id > "00000000-0000-4000-8000-000000000001";
  EXPECT_EQ(list[second_id_larger ? 0 : 1].id, *second.import_id);
  EXPECT_EQ(list[2].id, *first.import_id);
  EXPECT_EQ(json::write(list[2].to_json()),
            R"({"id":")" + *first.import_id + R"(","sourceName":"Primeira","importedCount":2,"activeCount":1,)" +
                R"("createdAt":")" + list[2].created_at + R"("})");
  EXPECT_EQ(list[second_id_larger ? 0 : 1].source_name, "Segunda");

  // Identifiers are compared as given; repeats are answered as often.
  EXPECT_EQ(imports::calendar_import_existing(conn, space, calendar_id, {"a", " b", "c", "z", "c"}),
            (std::vector<std::string>{"a", "c", "c"}));

  sql("DELETE FROM workspace_members");
  EXPECT_EQ(error_of([&] { imports::list_calendar_imports(conn, space, calendar_id); }).code,
            CommandErrorCode::WorkspaceAccessDenied);
  EXPECT_EQ(error_of([&] { imports::calendar_import_existing(conn, space, calendar_id, {"a"}); }).code,
            CommandErrorCode::WorkspaceAccessDenied);
}

TEST_F(CalendarImport, OurOwnExportBroughtBackIsAlreadyPresent) {
  const std::string own = calendar::create_event(conn, space, calendar_id, weekly("Mesa"), clock).id;
  const std::string trashed = calendar::create_event(conn, space, calendar_id, timed("Velho"), clock).id;
  calendar::trash_event(conn, space, trashed, clock);
  const std::string elsewhere = new_uuid_v4().to_string();
  const std::string domain = "@norvo.quorvelden";
  struct Case {
    std::string uid;
    bool present;
  } cases[] = {
      {own + domain, true},
      {own + domain + "#20260312T200000", true},  // a date of the series made an event of its own
      {trashed + domain, true},
      {elsewhere + domain, false},  // no event of this calendar
      {own + "@outro.exemplo", false},
      {own + domain + "x", false},
      {"x" + own + domain, false},
      {own, false},
  };
  std::vector<std::string> uids;
  std::vector<std::string> expected;
  std::vector<ImportItemDto> items;
  for (const Case& c : cases) {
    uids.push_back(c.uid);
    if (c.present) expected.push_back(c.uid);
    items.push_back(item(c.uid, timed("De volta")));
  }
  EXPECT_EQ(imports::calendar_import_existing(conn, space, calendar_id, uids), expected);

  const auto result = import(items);
  EXPECT_EQ(result.already_present, 3);
  EXPECT_EQ(result.imported, 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE external_uid = '" + own + domain + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE external_uid = '" + elsewhere + domain + "'"), 1);
}

TEST_F(CalendarImport, UndoTrashesTheLiveEventsAndForgetsTheImport) {
  const auto r = import({item("1"), item("2"), item("3"), item("4")});
  const std::string edited = event_by_uid("2"), trashed = event_by_uid("3");
  calendar::update_event(conn, space, edited, {1, timed("Mudado aqui")}, clock);
  calendar::trash_event(conn, space, trashed, clock);
  const std::string trashed_at = text("SELECT trashed_at FROM events WHERE id = '" + trashed + "'");
  clock.advance(std::chrono::seconds(10));
  const auto before = last_sequence();

  EXPECT_EQ(imports::remove_calendar_import(conn, space, *r.import_id, clock), 3u);
  EXPECT_EQ(outbox(before), (std::vector<std::string>(3, "EVENT UPDATE")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE local_sequence > " + std::to_string(before) +
                  " AND resulting_sync_revision = base_sync_revision + 1 AND payload_json LIKE '%\"isTrashed\":true%'"),
            3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE is_trashed = 1"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE import_id IS NOT NULL OR external_uid IS NOT NULL"), 0);
  EXPECT_EQ(text("SELECT trashed_at FROM events WHERE id = '" + trashed + "'"), trashed_at);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_imports"), 0);

  // The same source again makes new events; the old ones stay in the trash.
  const auto again = import({item("1"), item("3")});
  EXPECT_EQ(again.imported, 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE is_trashed = 1"), 4);
  EXPECT_EQ(error_of([&] { imports::remove_calendar_import(conn, space, *again.import_id + "x", clock); }).code,
            CommandErrorCode::ValidationError);
}

TEST_F(CalendarImport, UndoIsRefusedOrAllOrNothing) {
  const auto r = import({item("1"), item("2")});
  // Another space's import, even an existing one, is not found from here.
  const std::string other = db::create_workspace(conn, "Outro espaço").id;
  EXPECT_EQ(error_of([&] { imports::remove_calendar_import(conn, other, *r.import_id, clock); }).message,
            "Importação não encontrada neste espaço.");
  // The space's identifier is checked before the import's.
  EXPECT_EQ(error_of([&] { imports::remove_calendar_import(conn, "nada", "também nada", clock); }).message,
            "Identificador 'nada' inválido: deve ser um UUIDv4 puro RFC 4122.");
  set_member(space, ids.user_id, "EDITOR");
  link_space(space, nullptr, 1, 0, 1);
  EXPECT_EQ(error_of([&] { imports::remove_calendar_import(conn, space, *r.import_id, clock); }).message,
            "Neste espaço, só quem administra muda e apaga eventos.");
  sql("DELETE FROM sync_links");

  // The second trashed event's record fails: the first is back as it was.
  const auto before = last_sequence();
  sql("CREATE TRIGGER fail_second BEFORE INSERT ON sync_outbox WHEN (SELECT COUNT(*) FROM sync_outbox WHERE "
      "local_sequence > " + std::to_string(before) + ") >= 1 BEGIN SELECT RAISE(ABORT, 'falha de teste'); END");
  EXPECT_EQ(error_of([&] { imports::remove_calendar_import(conn, space, *r.import_id, clock); }).code,
            CommandErrorCode::StorageError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE is_trashed = 0 AND import_id = '" + *r.import_id + "'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_imports"), 1);
  EXPECT_EQ(last_sequence(), before);
}

}  // namespace
}  // namespace norvo::test
