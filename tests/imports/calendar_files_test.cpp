/*
 * Checks how calendar text comes in, from a path, a ZIP, the Downloads folder or a file dialog,
 * and how an exported calendar goes out to a file. The first tests call the import functions
 * directly on names, bytes and paths; the command tests send JSON arguments and read back JSON
 * results, errors and the log. They share the fixture's folders, its configurable paths and its
 * dialogs, whose answer must be queued before the command that uses it. A command that finds no
 * queued answer ends as cancelled, with a null result. The last test, built when NORVO_INVOKE_PATH
 * is defined, runs the real tool as a child process.
 */
#include "imports/calendar_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "imports/zip_reader.h"
#include "imports_fixture.h"
#include "zip_fixture.h"

namespace norvo::imports {
namespace {

namespace fs = std::filesystem;
using test::build_zip;
using test::error_of;
using test::kCalendarText;
using test::read_bytes;
using test::set_mtime_ms;
using test::write_bytes;

// Held as std::string because the tables below keep their expected messages in std::string fields.
const std::string kNoCalendar(kNoCalendarText);

// A file of `size` bytes that holds `head` and then a hole, so that tests of
// the 30 MB limit cost no disk.
void write_sparse(const fs::path& p, std::string_view head, std::uint64_t size) {
  // The head goes first, as resize_file then extends the file with zero bytes. `size` must not be
  // below the length of `head`, or the head itself would be cut.
  write_bytes(p, head);
  fs::resize_file(p, size);
}

// Adds nothing to the shared fixture but the suite's name. GoogleTest builds a new object for each
// test.
class CalendarFiles : public test::ImportsTest {};

TEST_F(CalendarFiles, NamesAndContentAreRecognised) {
  struct Name {
    std::string name;
    // `importable` is the answer expected of is_zip_file_name: the table sets it for the calendar
    // endings as well as for .zip.
    bool calendar, importable;
  };
  const Name names[] = {
      {"a.ics", true, true},         {"A.ICS", true, true},          {"x.iCal", true, true},
      {"y.icalendar", true, true},   {"export.zip", false, true},    {"EXPORT.ZIP", false, true},
      {"a.ics.txt", false, false},   {"ics", false, false},          {"a.zi", false, false},
      {"", false, false},            {".ics", true, true},
  };
  // EXPECT rather than ASSERT, so a failing row does not hide the rows after it; the streamed name
  // tells which row failed.
  for (const auto& n : names) {
    EXPECT_EQ(is_calendar_file_name(n.name), n.calendar) << n.name;
    EXPECT_EQ(is_zip_file_name(n.name), n.importable) << n.name;
  }

  // "BEGIN:VCALENDAR" has 15 bytes, so after 4096 - 15 = 4081 blanks it fills the last 15 of the
  // first 4096 bytes. One more blank pushes its final R to byte 4097, and the marker no longer
  // counts.
  const std::string late(4096 - 15, ' ');
  struct Content {
    std::string bytes;
    bool calendar;
  };
  // The marker counts in any letter case and behind other bytes, even ones that are not UTF-8. A
  // literal is split after a hex escape where the next letter is itself a hex digit: "\xBF"
  // followed directly by "begin" would take the b and e into the escape.
  const Content contents[] = {
      {"BEGIN:VCALENDAR", true},
      {"\xEF\xBB\xBF" "begin:vCalendar\r\n", true},
      {"\xFF\xFE garbage then Begin:VCalendar", true},
      {late + "BEGIN:VCALENDAR", true},   // ends at byte 4096
      {late + " BEGIN:VCALENDAR", false},  // one byte later
      {"BEGIN:VEVENT", false},
      {"", false},
  };
  // The failure message shows 40 bytes at most, since two rows are over 4000 bytes long.
  for (const auto& c : contents) EXPECT_EQ(has_vcalendar(c.bytes), c.calendar) << c.bytes.substr(0, 40);

  struct Text {
    std::string what, bytes, text;
  };
  // Unfolding removes a line break together with the one blank or tab after it, and must come
  // before bad bytes are replaced. In C3, CR LF, blank, 89 the halves meet again as "É"; replacing
  // first would turn both into U+FFFD (EF BF BD). In "A\r\n \r\n B" two folds follow each other,
  // so both go and "AB" is left.
  const Text texts[] = {
      {"the mark goes", "\xEF\xBB\xBF" "BEGIN", "BEGIN"},
      {"only one mark goes", "\xEF\xBB\xBF\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},
      {"a bad byte", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // "É" is C3 89: folded between its two bytes it still reads "É".
      {"a fold inside a character (CRLF)", "SUMMARY:\xC3\r\n \x89pico\r\n", "SUMMARY:\xC3\x89pico\r\n"},
      {"a fold inside a character (LF, tab)", "SUMMARY:\xC3\n\t\x89pico", "SUMMARY:\xC3\x89pico"},
      {"a fold inside a character (CR)", "SUMMARY:\xC3\r \x89pico", "SUMMARY:\xC3\x89pico"},
      {"a line of a single blank", "A\r\n \r\n B", "AB"},
      {"two blanks: one stays", "A\r\n  B", "A B"},
      {"no fold at the start", " A\r\nB", " A\r\nB"},
      {"a bad byte across a fold", "A\xC3\r\n B", "A\xEF\xBF\xBD" "B"},
  };
  for (const auto& t : texts) EXPECT_EQ(read_calendar_text(t.bytes), t.text) << t.what;
}

// Covers both shapes of input: an archive gives one entry for each calendar member, a plain
// calendar gives a single entry.
TEST_F(CalendarFiles, TextsComeFromArchivesOrFromTheBytes) {
  // Members are named by their own name and not tested for the marker.
  const std::string archive = build_zip({
      {.name = "Agenda\\pessoal@exemplo.com.ics", .content = "\xEF\xBB\xBF" "sem marcador"},
      {.name = "leia.txt", .content = "x"},
      {.name = "../../fora.ics", .content = kCalendarText},
  });
  // The first argument becomes fileName, while the entries are named after the members. Both
  // slashes separate folders, so "../../fora.ics" comes out as "fora.ics"; leia.txt is dropped for
  // its ending.
  ImportSourceDto s = extract_calendar_texts("export.zip", archive);
  EXPECT_EQ(json::write(s.to_json()),
            R"({"fileName":"export.zip","files":[{"name":"pessoal@exemplo.com.ics","text":"sem marcador"},)"
            R"({"name":"fora.ics","text":"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"}]})");

  // A plain calendar takes the source's own name for its one entry. It loses the byte order mark
  // but keeps the letter case of its marker.
  s = extract_calendar_texts("a.ics", "\xEF\xBB\xBF" "begin:vcalendar\r\n");
  // ASSERT, because files[0] on an empty list would be undefined behaviour.
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].name, "a.ics");
  EXPECT_EQ(s.files[0].text, "begin:vcalendar\r\n");

  struct Refused {
    std::string what, bytes, message;
  };
  const Refused refused[] = {
      {"an empty archive", build_zip({}), kNoCalendar},
      {"an archive without calendars", build_zip({{.name = "a.txt", .content = "x"}}), kNoCalendar},
      {"a broken archive", std::string("PK\x03\x04", 4) + "lixo", std::string(kZipCorruptText)},
      {"an archive with a password", build_zip({{.name = "a.ics", .content = "x", .flags = 1}}),
       std::string(kZipEncryptedText)},
      {"plain text", "só texto", kNoCalendar},
      {"the marker too late", std::string(4096, ' ') + "BEGIN:VCALENDAR", kNoCalendar},
  };
  for (const auto& r : refused) {
    // The name "x" has no ending, so the bytes alone decide whether the input is treated as an
    // archive, and so whether a ZIP message or the no-calendar message is given.
    const CommandError e = error_of([&] { extract_calendar_texts("x", r.bytes); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError) << r.what;
    EXPECT_EQ(e.message, r.message) << r.what;
  }
}

TEST_F(CalendarFiles, AFileIsReadUpTo30MB) {
  const fs::path at_limit = dir / "grande.ics";
  // Exactly the limit, which is still accepted.
  write_sparse(at_limit, "BEGIN:VCALENDAR\r\n", kMaxCalendarFileBytes);
  const ImportSourceDto s = read_calendar_file(at_limit);
  EXPECT_EQ(s.file_name, "grande.ics");
  ASSERT_EQ(s.files.size(), 1u);
  // The zero bytes of the hole stay in the text. None of them is a blank or tab after the head's
  // line break, so nothing is unfolded and the size is unchanged.
  EXPECT_EQ(s.files[0].text.size(), kMaxCalendarFileBytes);

  // One byte more is refused before the file is read: its bytes would have
  // answered "no calendar".
  const fs::path over = dir / "maior.ics";
  write_sparse(over, "", kMaxCalendarFileBytes + 1);
  struct Case {
    fs::path path;
    std::string message;
    bool logged;
  };
  const Case cases[] = {
      {over, "O arquivo é grande demais para importar (máximo de 30 MB).", false},
      {dir / "sumiu.ics", "Não foi possível ler o arquivo.", false},
      {documents, "Não foi possível ler o arquivo.", true},  // a folder cannot be read
  };
  for (const auto& c : cases) {
    const CommandError e = error_of([&] { read_calendar_file(c.path); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError) << c.path;
    EXPECT_EQ(e.message, c.message) << c.path;
  }
  EXPECT_NE(log_text().find("[ERRO] [Norvo Importação] Falha ao ler o arquivo: "), std::string::npos);

  // A named pipe does not leave the reader waiting.
  const fs::path pipe = dir / "cano.ics";
  // Opening a pipe that has no writer normally blocks the reader, so a plain open would hang the
  // test here. The .ics ending makes sure the name is not what refuses it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { read_calendar_file(pipe); }).code, CommandErrorCode::ValidationError);
}

TEST_F(CalendarFiles, TheDownloadsScanFindsTheNewestImportableFile) {
  // A fixed moment in milliseconds; the file times below are set relative to it, so the result
  // does not depend on the clock.
  const std::int64_t since = 1'750'000'000'000;
  // The time is set after the write, because writing sets it to the present.
  auto file = [&](const std::string& name, std::string_view bytes, std::int64_t ms) {
    write_bytes(downloads / name, bytes);
    set_mtime_ms(downloads / name, ms);
  };
  // Nothing there yet; a folder that cannot be listed answers nothing.
  EXPECT_FALSE(find_recent_download(downloads, since));
  EXPECT_FALSE(find_recent_download(dir / "nao-existe", since));

  // Together with quase.ics this brackets the tolerance: 6000 ms before `since` is too old and
  // 4000 ms is accepted.
  file("velho.ics", kCalendarText, since - 6000);  // beyond the tolerance
  EXPECT_FALSE(find_recent_download(downloads, since));
  file("quase.ics", kCalendarText, since - 4000);  // within it
  auto found = find_recent_download(downloads, since);
  ASSERT_TRUE(found);
  EXPECT_EQ(json::write(found->to_json()), R"({"name":"quase.ics","modifiedMs":)" +
                                               std::to_string(since - 4000) + R"(,"size":)" +
                                               std::to_string(kCalendarText.size()) + "}");
  // With the mark one second earlier, velho.ics lies 5000 ms before it and quase.ics 3000 ms. The
  // newer one wins whether or not the other is within the tolerance.
  EXPECT_EQ(find_recent_download(downloads, since - 1000)->name, "quase.ics");

  // Newer files that do not qualify change nothing.
  const std::int64_t later = since + 60'000;
  file("vazio.ics", "", later);
  file("notas.txt", kCalendarText, later);
  file("sem-agenda.zip", build_zip({{.name = "a.txt", .content = "x"}}), later);
  file("quebrado.zip", std::string("PK\x03\x04", 4) + "lixo", later);
  file("vazio.zip", build_zip({}), later);
  fs::create_directories(downloads / "pasta.ics");
  set_mtime_ms(downloads / "pasta.ics", later);
  write_sparse(downloads / "grande.ics", "BEGIN:VCALENDAR\r\n", kMaxCalendarFileBytes + 1);
  set_mtime_ms(downloads / "grande.ics", later);
  // The link's target is a good calendar outside the folder, so it is being a link that rules it
  // out.
  write_bytes(dir / "fora.ics", kCalendarText);
  fs::create_symlink(dir / "fora.ics", downloads / "atalho.ics");
  set_mtime_ms(downloads / "atalho.ics", later);
  file("agenda-\xE9.ics", kCalendarText, later);  // Latin-1, not UTF-8
  EXPECT_EQ(find_recent_download(downloads, since)->name, "quase.ics");

  // A ZIP with a calendar is a candidate.
  const std::string zip = build_zip({{.name = "agenda/a.ics", .content = kCalendarText}});
  file("export.zip", zip, since + 1000);
  found = find_recent_download(downloads, since);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "export.zip");
  // The size is that of the archive on disk, not of the calendar inside it.
  EXPECT_EQ(found->size, zip.size());

  // Two newest files with the same time: the one listed first stays.
  file("empate-a.ics", kCalendarText, since + 2000);
  file("empate-b.ICS", kCalendarText, since + 2000);
  // The order in which a folder is listed is unspecified, so the test lists it itself to learn
  // which name comes first. An equal time must not replace a candidate already found.
  std::string first;
  for (const auto& e : fs::directory_iterator(downloads)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with("empate-")) {
      first = n;
      break;
    }
  }
  EXPECT_EQ(find_recent_download(downloads, since)->name, first);
}

TEST_F(CalendarFiles, ADownloadIsReadByItsName) {
  write_bytes(downloads / "a.ics", kCalendarText);
  EXPECT_EQ(read_download(downloads, "a.ics").files.at(0).text, kCalendarText);

  // Apart from a.ics none of these exist in the folder, yet the answer is "invalid" and not
  // "missing": the name is judged before the disk is looked at. The explicit length 6 keeps the
  // null byte inside the last name.
  const std::string bad[] = {"", ".", "..", "sub/a.ics", "..\\a.ics", "C:a.ics", "notas.txt",
                             std::string("a\0.ics", 6)};
  for (const auto& name : bad) {
    const CommandError e = error_of([&] { read_download(downloads, name); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError) << name;
    EXPECT_EQ(e.message, "Arquivo inválido.") << name;
  }

  write_bytes(dir / "fora.ics", kCalendarText);
  fs::create_symlink(dir / "fora.ics", downloads / "atalho.ics");
  fs::create_directories(downloads / "pasta.zip");
  // Three acceptable names with no regular file behind them: one missing, one link, one folder.
  // They share one answer, although following the link would have found a readable calendar.
  for (const char* name : {"apagado.ics", "atalho.ics", "pasta.zip"}) {
    const CommandError e = error_of([&] { read_download(downloads, name); });
    EXPECT_EQ(e.code, CommandErrorCode::ResourceNotFound) << name;
    EXPECT_EQ(e.message, "O arquivo não está mais na pasta Downloads.") << name;
  }
}

TEST_F(CalendarFiles, DownloadCommandsUseTheDownloadsFolder) {
  write_bytes(downloads / "export.zip",
              build_zip({{.name = "a.ics", .content = kCalendarText}, {.name = "b.ical", .content = "B"}}));
  set_mtime_ms(downloads / "export.zip", 1'750'000'000'000);
  EXPECT_EQ(ok("calendar_import_find_download", {{"sinceMs", 1'750'000'000'000}})["name"], "export.zip");
  // The file is now 10,000 ms older than the mark, beyond the tolerance. Finding nothing is a
  // successful null, not an error.
  EXPECT_TRUE(ok("calendar_import_find_download", {{"sinceMs", 1'750'000'010'000}}).is_null());
  const json::Value read = ok("calendar_import_read_download", {{"name", "export.zip"}});
  EXPECT_EQ(read["fileName"], "export.zip");
  ASSERT_EQ(read["files"].size(), 2u);
  EXPECT_EQ(read["files"][1], (json::Value{{"name", "b.ical"}, {"text", "B"}}));

  EXPECT_EQ(refused("calendar_import_read_download", {{"name", "../x.ics"}})["message"], "Arquivo inválido.");

  // Comes last because it leaves the fixture without a Downloads folder for the rest of the test.
  // The reason given here is not part of the message returned.
  paths.downloads = {std::nullopt, "HOME não definido"};
  for (const auto& [name, args] : {std::pair<std::string, json::Value>{"calendar_import_find_download", {{"sinceMs", 0}}},
                                   {"calendar_import_read_download", {{"name", "a.ics"}}}}) {
    const json::Value e = refused(name, args);
    EXPECT_EQ(e["code"], "STORAGE_ERROR") << name;
    EXPECT_EQ(e["message"], "Não foi possível achar a pasta Downloads.") << name;
  }
}

TEST_F(CalendarFiles, ExportNamesAreCleaned) {
  struct Case {
    std::string suggested, name;
  };
  // Just the part after the last slash or backslash is used, runs of blanks become one, and blanks
  // and dots at the ends go. In the last row the 60 blanks must shrink before the name is cut to
  // 100 characters: cutting first would lose the "b", which stands at position 111.
  const Case cases[] = {
      {"Sessões: Mesa? de Quinta.ics.ics", "Sessões Mesa de Quinta.ics"},
      {"....", "Calendário.ics"},
      {"<>:\"|?*", "Calendário.ics"},
      {"", "Calendário.ics"},
      {"pasta/outra\\Agenda  do\tGrupo", "Agenda do Grupo.ics"},
      {"  .Agenda.  ", "Agenda.ics"},
      {"Agenda .ics", "Agenda.ics"},
      {"Agenda.ICS", "Agenda.ICS.ics"},  // only the exact ending goes
      {"\x01" "Agenda\x7F", "Agenda.ics"},
      {"Agenda\xC2\x85Nova", "Agenda Nova.ics"},  // U+0085 is a control character
      {std::string(50, 'a') + std::string(60, ' ') + "b", std::string(50, 'a') + " b.ics"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_name(c.suggested), c.name) << c.suggested;

  // The limit counts characters, not bytes: "á" takes two bytes in UTF-8, so the 100 that stay are
  // 200 bytes. The ending is added on top of them.
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "á";
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "á";
  EXPECT_EQ(export_file_name(long_name), hundred + ".ics");

  struct Path {
    std::string chosen, written;
  };
  // Here an .ics ending in any letter case is kept as chosen, unlike in export_file_name. Another
  // extension is replaced, not extended: agenda.txt becomes agenda.ics.
  const Path chosen[] = {
      {"/x/agenda", "/x/agenda.ics"},         {"/x/agenda.ics", "/x/agenda.ics"},
      {"/x/agenda.ICS", "/x/agenda.ICS"},     {"/x/a.b.IcS", "/x/a.b.IcS"},
      {"/x/agenda.txt", "/x/agenda.ics"},     {"/x/agenda.icsx", "/x/agenda.ics"},
      {"/x/agenda.", "/x/agenda.ics"},
  };
  for (const auto& c : chosen) EXPECT_EQ(with_ics_extension(c.chosen).string(), c.written) << c.chosen;
}

TEST_F(CalendarFiles, ExportSavesWhereTheUserChose) {
  const std::string text = "BEGIN:VCALENDAR\r\nX:1\r\nEND:VCALENDAR\r\n";
  dialogs.answers.push_back(platform::ChosenLocation{documents / "Mesa", "file://x"});
  Answer saved = call("calendar_export_save", {{"suggestedName", "Mesa: Quinta"}, {"text", text}}, "calendario");
  ASSERT_TRUE(saved.ok) << saved.json;
  // The result is the path really written, with the added ending, not the one the dialog gave.
  EXPECT_EQ(json::parse(saved.json), (documents / "Mesa.ics").string());
  EXPECT_EQ(read_bytes(documents / "Mesa.ics"), text);

  ASSERT_EQ(dialogs.requests.size(), 1u);
  // This reference is used up before the next command, since another stored request could move the
  // elements.
  const auto& request = dialogs.requests[0];
  EXPECT_EQ(request.parent_window, "calendario");
  EXPECT_EQ(request.title, "Exportar o calendário");
  EXPECT_EQ(request.file_name, "Mesa Quinta.ics");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Calendário (.ics)");
  EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"ics"});
  EXPECT_EQ(request.start_folder, documents);

  // An existing file is replaced whole; a Documents folder that does not
  // exist is not offered.
  paths.documents.path = dir / "sem-documentos";
  dialogs.answers.push_back(platform::ChosenLocation{documents / "Mesa.ICS", ""});
  ASSERT_TRUE(call("calendar_export_save", {{"suggestedName", "x"}, {"text", "BEGIN:VCALENDAR"}}).ok);
  EXPECT_EQ(read_bytes(documents / "Mesa.ICS"), "BEGIN:VCALENDAR");
  EXPECT_FALSE(dialogs.requests.back().start_folder);
}

TEST_F(CalendarFiles, ExportCancelledRefusedOrFailed) {
  const json::Value args = {{"suggestedName", "Agenda"}, {"text", "BEGIN:VCALENDAR\r\n"}};
  EXPECT_TRUE(ok("calendar_export_save", args).is_null());  // cancelled

  // A location with an address but no local path: the dialog succeeded, yet there is nowhere on
  // this computer to write.
  dialogs.answers.push_back(platform::ChosenLocation{std::nullopt, "sftp://servidor/agenda.ics"});
  json::Value e = refused("calendar_export_save", args);
  EXPECT_EQ(e, (json::Value{{"code", "VALIDATION_ERROR"}, {"message", "Escolha uma pasta do computador."}}));

  // The write fails: a folder stands where the file would go, and it is
  // left as it was.
  fs::create_directories(documents / "ocupado.ics" / "dentro");
  dialogs.answers.push_back(platform::ChosenLocation{documents / "ocupado.ics", ""});
  e = refused("calendar_export_save", args);
  EXPECT_EQ(e["code"], "STORAGE_ERROR");
  EXPECT_EQ(e["message"], "Não foi possível salvar o arquivo. Confira se a pasta permite gravar.");
  EXPECT_TRUE(fs::is_directory(documents / "ocupado.ics" / "dentro"));
  // The count is not recursive, so ocupado.ics is the one entry. It also shows that the cancelled
  // and refused saves above wrote nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(documents), fs::directory_iterator()), 1);  // no temporary left
  EXPECT_NE(log_text().find("[ERRO] [Norvo Exportação] Falha ao gravar o .ics: "), std::string::npos);

  dialogs.fail_with = "sem portal";
  e = refused("calendar_export_save", args);
  EXPECT_EQ(e, (json::Value{{"code", "STORAGE_ERROR"}, {"message", "Não foi possível abrir o diálogo."}}));
  EXPECT_NE(log_text().find("[ERRO] [Norvo Exportação] Falha no diálogo de salvar: sem portal"), std::string::npos);
  // With the dialogs working again, the refusals below come from the text alone.
  dialogs.fail_with.clear();

  // Texts that are not a calendar never reach the dialog.
  const std::size_t asked = dialogs.requests.size();
  // Export is stricter than import: the marker must be in capitals and start at the first byte.
  // The last text begins well but is 15 bytes over kMaxExportBytes.
  for (const std::string& text : {std::string("\xEF\xBB\xBF" "BEGIN:VCALENDAR"), std::string("\r\nBEGIN:VCALENDAR"),
                                  std::string("begin:vcalendar"),
                                  "BEGIN:VCALENDAR" + std::string(kMaxExportBytes, 'x')}) {
    e = refused("calendar_export_save", {{"suggestedName", "a"}, {"text", text}});
    EXPECT_EQ(e["message"], "O calendário exportado não pôde ser montado.");
  }
  EXPECT_EQ(dialogs.requests.size(), asked);
}

TEST_F(CalendarFiles, PickingAFile) {
  write_bytes(dir / "escolhido.ICS", kCalendarText);
  dialogs.answers.push_back(platform::ChosenLocation{dir / "escolhido.ICS", "file://x"});
  const json::Value source = ok("calendar_import_pick_file", json::Value::object());
  EXPECT_EQ(source, (json::Value{{"fileName", "escolhido.ICS"},
                                 {"files", {{{"name", "escolhido.ICS"}, {"text", kCalendarText}}}}}));
  ASSERT_EQ(dialogs.open_requests.size(), 1u);
  const auto& request = dialogs.open_requests[0];
  EXPECT_EQ(request.parent_window, "main");
  EXPECT_EQ(request.title, "Escolher o arquivo do calendário");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Calendário (.ics ou .zip do Google)");
  EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"ics", "ical", "zip"}));
  // Unlike the export dialog, this one is given no folder to start in.
  EXPECT_FALSE(request.start_folder);

  EXPECT_TRUE(ok("calendar_import_pick_file", json::Value::object()).is_null());  // cancelled

  struct Case {
    platform::ChosenLocation chosen;
    std::string code, message;
  };
  write_bytes(dir / "texto.ics", "não é agenda");
  // A location without a local path, a path with no file, and a file with a good name but no
  // marker. The last two get the messages of the reading functions, passed on through the command.
  const Case cases[] = {
      {{std::nullopt, "smb://servidor/a.ics"}, "VALIDATION_ERROR", "O arquivo escolhido não está numa pasta do computador."},
      {{dir / "sumiu.ics", ""}, "VALIDATION_ERROR", "Não foi possível ler o arquivo."},
      {{dir / "texto.ics", ""}, "VALIDATION_ERROR", kNoCalendar},
  };
  for (const auto& c : cases) {
    // One answer for one command: an answer left over would be taken by the next row and shift the
    // results.
    dialogs.answers.push_back(c.chosen);
    const json::Value e = refused("calendar_import_pick_file", json::Value::object());
    EXPECT_EQ(e["code"], c.code) << c.message;
    EXPECT_EQ(e["message"], c.message);
  }

  dialogs.fail_with = "sem portal";
  EXPECT_EQ(refused("calendar_import_pick_file", json::Value::object()),
            (json::Value{{"code", "STORAGE_ERROR"}, {"message", "Não foi possível abrir o diálogo."}}));
  EXPECT_NE(log_text().find("[ERRO] [Norvo Importação] Falha no diálogo de abrir: sem portal"), std::string::npos);
}

#ifdef NORVO_INVOKE_PATH
// The tool as a person runs it: the Downloads folder comes from the user's
// folders file of the home the tool keeps inside its data folder (it never
// looks at the real HOME).
TEST_F(CalendarFiles, NorvoInvokeFindsAndReadsADownloadUnderHome) {
  const fs::path data = dir / "dados";
  const fs::path home = data / "casa";
  fs::create_directories(home / ".config");
  fs::create_directories(home / "Baixados");
  // $HOME stays literal in the file, and the tool must resolve it to the home inside its data
  // folder.
  write_bytes(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n");
  write_bytes(home / "Baixados" / "antigo.ics", kCalendarText);
  set_mtime_ms(home / "Baixados" / "antigo.ics", 1'700'000'000'000);
  write_bytes(home / "Baixados" / "export.zip",
              build_zip({{.name = "agenda/a.ics", .content = kCalendarText},
                         {.name = "leia.txt", .content = "x"},
                         {.name = "b.ics", .content = "BEGIN:VCALENDAR\r\nX:2\r\n"}}));
  // 100 seconds newer than antigo.ics, which also qualifies, so the archive must be the one found.
  set_mtime_ms(home / "Baixados" / "export.zip", 1'700'000'100'000);

  const fs::path out = dir / "saida", err = dir / "erro";
  // casa-real is never created, so a tool that used this HOME would find no download.
  std::vector<std::string> env_text = {"HOME=" + (dir / "casa-real").string(), "PATH=/usr/bin:/bin"};
  // execve needs arrays of pointers ended by a null. They point into env_text and args, which must
  // not change or go away before the call.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Two commands in one run, each followed by its JSON arguments; each prints one line of output.
  std::vector<std::string> args = {NORVO_INVOKE_PATH, "--data", data.string(),
                                   "calendar_import_find_download", R"({"sinceMs":1700000000000})",
                                   "calendar_import_read_download", R"({"name":"export.zip"})"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The arrays are built before the fork, so the child has little left to do but open, dup2 and
  // execve. If execve fails, _exit ends the child there; otherwise it would go on running the
  // tests as a second copy.
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int r = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(r, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Checked after waitpid, when the child has ended and its output is complete. On failure the
  // message shows what the tool wrote to its error stream.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_bytes(err);
  EXPECT_EQ(read_bytes(out),
            R"({"name":"export.zip","modifiedMs":1700000100000,"size":)" +
                std::to_string(fs::file_size(home / "Baixados" / "export.zip")) + "}\n" +
                R"({"fileName":"export.zip","files":[{"name":"a.ics","text":"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"},)"
                R"({"name":"b.ics","text":"BEGIN:VCALENDAR\r\nX:2\r\n"}]})" "\n");
}
#endif

}  // namespace
}  // namespace norvo::imports
