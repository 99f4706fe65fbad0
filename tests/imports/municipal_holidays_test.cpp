/*
 * Drives the holiday refresh against a fake site and checks what its municipal half leaves in the
 * answer, the database and the log. The fixture tests shape an in-memory catalog, publish it to
 * the fake and call refresh; a later change to the catalog is published again before the next
 * refresh. The national half runs first and keeps its result even when the municipal half is
 * turned down, so the failure tests look at both: new national data present, municipal tables
 * equal to a snapshot taken before. The two plain tests check the city name helpers without a
 * site.
 */
#include "imports/municipal_holidays.h"

#include <gtest/gtest.h>

#include <string>

#include "holiday_fixture.h"

namespace norvo::test {
namespace {

// Gives each test its own sample catalog to alter, so a city or holiday pushed in one test is not
// there in the next. The log mark lets a test that refreshes more than once look at just the lines
// of its last refresh.
class MunicipalCatalog : public HolidayTest {
 protected:
  void SetUp() override {
    // This override replaces the base SetUp, so the base preparation has to be called by hand, and
    // first.
    HolidayTest::SetUp();
    catalog = HolidayCatalogFixture::sample();
  }
  // The log written since the last mark.
  void mark_log() { log_mark = log_text().size(); }
  // Relies on the log only growing after the mark: substr throws std::out_of_range if the text has
  // become shorter than log_mark.
  std::string new_log() const { return log_text().substr(log_mark); }

  HolidayCatalogFixture catalog;
  // Zero means the start of the log, so new_log without a mark returns all of it.
  std::size_t log_mark = 0;
};

// Folding lowers ASCII letters and strips the accents of a fixed set of letters. It does not trim:
// the blanks around "  Embu-Guaçu (SP) 2  " come back, so trimming has to happen elsewhere.
TEST(MunicipalCatalogText, FoldCityName) {
  struct Case {
    std::string text, folded;
  };
  const Case cases[] = {
      {"São Paulo", "sao paulo"},
      {"ÇAÑÓ", "cano"},
      {"ÀÁÂÃÄàáâãä", "aaaaaaaaaa"},
      {"ÈÉÊËèéêë ÌÍÎÏìíîï", "eeeeeeee iiiiiiii"},
      {"ÒÓÔÕÖòóôõö ÙÚÛÜùúûü Ññ Çç", "oooooooooo uuuuuuuu nn cc"},
      // Letters outside the list stay, and so do blanks, digits and signs.
      {"Åå Ø Ýýÿ Œ", "Åå Ø Ýýÿ Œ"},
      {"  Embu-Guaçu (SP) 2  ", "  embu-guacu (sp) 2  "},
      {"%_\\", "%_\\"},
  };
  // The input is streamed into the message because a failure inside the loop would otherwise not
  // tell which pair broke.
  for (const Case& c : cases) EXPECT_EQ(imports::fold_city_name(c.text), c.folded) << c.text;
}

TEST(MunicipalCatalogText, CleanCityName) {
  // The no-break space U+00A0 is trimmed like an ordinary blank, even when the two are mixed at
  // the end.
  EXPECT_EQ(imports::clean_city_name("  Rio Branco \u00a0"), "Rio Branco");
  // The length is measured after trimming: 122 characters go in, two blanks fall away, and the
  // remaining 120 are accepted.
  EXPECT_EQ(imports::clean_city_name(std::string(120, 'x') + "  "), std::string(120, 'x'));
  // Refusal is an empty optional, not an empty string. It covers text that is blank after
  // trimming, 121 characters, and control characters: a tab or U+0085 between words, and 0x7F even
  // at the very end, where a blank would have been cut off.
  for (const std::string& bad : {std::string(""), std::string(" \t "), std::string(121, 'x'), std::string("Rio\tBranco"),
                                std::string("Rio\u0085Branco"), std::string("Rio\x7f")}) {
    EXPECT_EQ(imports::clean_city_name(bad), std::nullopt) << bad;
  }
}

TEST_F(MunicipalCatalog, StoresTheCitiesTrimmedAndFoldedWithTheYears) {
  // The blanks around the name must be gone from both stored forms, name and folded, in the rows
  // expected below.
  catalog.cities.push_back(city_row(3106200, "  Belo Horizonte  ", "MG"));
  catalog.municipal[2026].push_back(municipal_row(3106200, "2026-08-15", " Assunção ", "projecao"));
  catalog.publish(fake);
  EXPECT_EQ(refresh({2026})["updatedYears"], json::Value({2026}));
  // Without ORDER BY the row order would be up to SQLite, and the comparison is one of plain text
  // with a line for each row.
  EXPECT_EQ(rows("SELECT ibge, name, uf, folded FROM municipal_cities ORDER BY ibge"),
            "1200401|Rio Branco|AC|rio branco\n3106200|Belo Horizonte|MG|belo horizonte\n"
            "3304557|Rio de Janeiro|RJ|rio de janeiro\n3550308|São Paulo|SP|sao paulo\n");
  EXPECT_EQ(rows("SELECT year, ibge, holiday_date, name, origin FROM municipal_holidays ORDER BY ibge"),
            "2026|3106200|2026-08-15|Assunção|projecao\n2026|3304557|2026-01-20|São Sebastião|dados\n"
            "2026|3550308|2026-01-25|Aniversário de São Paulo|dados\n");
  // The expected digests are read from the index the same catalog generates, so this test needs no
  // fixed hash that would go stale when the sample changes.
  const auto files = catalog.files();
  const json::Value index = json::parse(files.at("municipios/indice.json"));
  // The table holds one row per downloaded part, keyed by the year or by the word cidades. Digits
  // sort before letters, which puts 2026 first.
  EXPECT_EQ(rows("SELECT part, catalog_version, content_sha256, fetched_at FROM municipal_catalog ORDER BY part"),
            "2026|2026.1|" + index["anos"]["2026"]["sha256"].get<std::string>() + "|2026-03-01T12:00:00.000Z\n" +
                "cidades|2026.1|" + index["cidades"]["sha256"].get<std::string>() + "|2026-03-01T12:00:00.000Z\n");
  // No line on success.
  EXPECT_FALSE(logged("municipa"));
}

// A part is skipped when its digest in the index equals the stored one. The catalog version stays
// the same here on purpose: it is written inside the files, so a new one would change every digest
// and nothing could be skipped.
TEST_F(MunicipalCatalog, OnlyWhatChangedIsDownloadedAndReplaced) {
  catalog.publish(fake);
  refresh({2025, 2026});
  const std::string cities = rows("SELECT * FROM municipal_cities ORDER BY ibge");
  const std::string year_2025 = rows("SELECT * FROM municipal_holidays WHERE year = 2025");

  // A new municipal 2026 while the national files stay as they were.
  catalog.municipal[2026].push_back(municipal_row(1200401, "2026-06-15", "Aniversário de Rio Branco"));
  catalog.publish(fake);
  // Clears the paths of the first refresh, so that the list checked below belongs to the second
  // alone.
  fake.reset_counts();
  // A later hour makes a renewed fetched_at differ from the 12:00 of the first refresh.
  clock.set(test_instant(18));

  const json::Value result = refresh({2025, 2026, 2030});
  // The two lists speak of different halves here: 2026 is unchanged in the national catalog and
  // also updated, because its municipal file is new. A year may therefore stand in both.
  EXPECT_EQ(result["unchangedYears"], json::Value({2025, 2026}));
  EXPECT_EQ(result["updatedYears"], json::Value({2026}));
  EXPECT_EQ(result["missingYears"], json::Value({2030}));  // the municipal index lacks it too: no trace
  // The changed 2026 file is the one download besides the indexes. The cities and 2025 have known
  // digests, and 2030 is listed nowhere.
  EXPECT_EQ(fake.request_paths(),
            (std::vector<std::string>{"indice.json", "municipios/indice.json", "municipios/2026.json"}));
  EXPECT_EQ(rows("SELECT * FROM municipal_cities ORDER BY ibge"), cities);
  EXPECT_EQ(rows("SELECT * FROM municipal_holidays WHERE year = 2025"), year_2025);
  // The sample's two rows plus the new one. The year is replaced as a whole, so a count of five
  // would mean that the old rows were left in place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM municipal_holidays WHERE year = 2026"), 3);
  // Parts that were not downloaded get the new time too: fetched_at records when a part was last
  // confirmed, not when its rows were last written.
  EXPECT_EQ(rows("SELECT part, fetched_at FROM municipal_catalog ORDER BY part"),
            "2025|2026-03-01T18:00:00.000Z\n2026|2026-03-01T18:00:00.000Z\ncidades|2026-03-01T18:00:00.000Z\n");
}

// Every way the municipal catalog is refused: the national result is still
// answered, the two lines are logged, and no municipal row changes.
TEST_F(MunicipalCatalog, EachRefusalHasItsReasonAndChangesNoMunicipalRow) {
  // spoil may alter the catalog copy or set a fault on the fake. reason is a piece of the logged
  // text and not the whole line.
  struct Case {
    std::string what;
    std::function<void(HolidayCatalogFixture&)> spoil;
    std::string reason;
  };
  // The edit is kept under the path of its file and takes effect when the case is published. f is
  // captured by value because the helper's parameter is gone by the time spoil runs.
  auto index = [](std::function<void(json::Ordered&)> f) {
    return [f](HolidayCatalogFixture& c) { c.edits["municipios/indice.json"] = f; };
  };
  // An edited cities file still passes the digest check: its cases expect the complaint about
  // disagreeing with the index, not the one about SHA-256. The index keeps the count of the
  // unedited list, which is how one erased city is noticed.
  auto cities = [](std::function<void(json::Ordered&)> f) {
    return [f](HolidayCatalogFixture& c) { c.edits["municipios/cidades.json"] = f; };
  };
  auto year = [](std::function<void(json::Ordered&)> f) {
    return [f](HolidayCatalogFixture& c) { c.edits["municipios/2026.json"] = f; };
  };
  // Pushing the row into the catalog itself keeps the count in the index in step with the file, so
  // the row is what gets refused.
  auto city = [](json::Ordered row) { return [row](HolidayCatalogFixture& c) { c.cities.push_back(row); }; };
  // The row joins the sample's own 2026 rows, so 3550308 on 2026-01-25 becomes a repeat even
  // though its name and origin differ.
  auto holiday = [](json::Ordered row) {
    return [row](HolidayCatalogFixture& c) { c.municipal[2026].push_back(row); };
  };
  // The digest keeps its value and changes only its letter case, so the refusal is about the form.
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  auto upper = [](json::Ordered& digest) {
    std::string d = digest.get<std::string>();
    for (char& ch : d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    digest = d;
  };
  // The cases follow the order of the checks: index, cities, then year. "+202" has four characters
  // and could be read as a number, so it shows that a year key must be digits alone. The 8193
  // bytes of the oversize faults are one more than the limit of 8192 named in the message.
  const Case cases[] = {
      {"index not JSON", [](auto& c) { c.raw["municipios/indice.json"] = "{"; }, "line 1"},
      {"unknown key", index([](auto& i) { i["extra"] = true; }), "unknown field `extra`"},
      {"missing source", index([](auto& i) { i.erase("fonte"); }), "missing field `fonte`"},
      {"format", index([](auto& i) { i["formato"] = 2; }), "índice inválido"},
      {"blank version", index([](auto& i) { i["versao"] = "  "; }), "índice inválido"},
      {"long version", index([](auto& i) { i["versao"] = std::string(65, 'v'); }), "índice inválido"},
      {"long source", index([](auto& i) { i["fonte"] = std::string(501, 'f'); }), "índice inválido"},
      {"cities file name", index([](auto& i) { i["cidades"]["arquivo"] = "cidades.JSON"; }), "índice inválido"},
      {"cities digest in upper case", index([&](auto& i) { upper(i["cidades"]["sha256"]); }), "índice inválido"},
      {"too many cities", index([](auto& i) { i["cidades"]["total"] = 6001; }), "índice inválido"},
      {"year of two digits", index([](auto& i) { i["anos"]["26"] = i["anos"]["2026"]; }), "ano 26 inválido no índice"},
      {"year past 2200", index([](auto& i) { i["anos"]["2201"] = i["anos"]["2026"]; }), "ano 2201 inválido no índice"},
      {"year with a sign", index([](auto& i) { i["anos"]["+202"] = i["anos"]["2026"]; }), "ano +202 inválido no índice"},
      {"file of another year", index([](auto& i) { i["anos"]["2026"]["arquivo"] = "2025.json"; }),
       "ano 2026 inválido no índice"},
      {"too many holidays", index([](auto& i) { i["anos"]["2026"]["feriados"] = 60001; }),
       "ano 2026 inválido no índice"},
      {"upper-case digest of a year not asked for", index([&](auto& i) { upper(i["anos"]["2025"]["sha256"]); }),
       "ano 2025 inválido no índice"},
      {"cities file missing", [this](auto&) { fake.fault("municipios/cidades.json", HolidaySiteFake::Fault::NotFound); },
       "lista de cidades: o servidor respondeu HTTP 404"},
      {"cities file too large",
       [this](auto&) { fake.fault("municipios/cidades.json", HolidaySiteFake::Fault::Oversize, 8193); },
       "lista de cidades: arquivo maior que 8192 bytes"},
      {"cities file tampered", [this](auto&) { fake.fault("municipios/cidades.json", HolidaySiteFake::Fault::Tamper); },
       "SHA-256 da lista de cidades não confere"},
      {"city row of two elements", city(json::Ordered::array({1100015, "Alta Floresta D'Oeste"})), "invalid length 2"},
      {"cities file format", cities([](auto& f) { f["formato"] = 2; }), "lista de cidades não confere com o índice"},
      {"cities file version", cities([](auto& f) { f["versao"] = "x"; }), "lista de cidades não confere com o índice"},
      {"a city fewer", cities([](auto& f) { f["cidades"].erase(0); }), "lista de cidades não confere com o índice"},
      {"code of six digits", city(city_row(999999, "Seis", "SP")), "cidade inválida: 999999"},
      {"state in lower case", city(city_row(3509502, "Campinas", "sp")), "cidade inválida: 3509502"},
      {"code used twice", city(city_row(3550308, "Sampa", "SP")), "cidade inválida: 3550308"},
      {"name of 121 characters", city(city_row(3509502, "  " + std::string(121, 'c') + " ", "SP")),
       "cidade inválida: 3509502"},
      {"tab inside a name", city(city_row(3509502, "Cam\tpinas", "SP")), "cidade inválida: 3509502"},
      {"blank name", city(city_row(3509502, " ", "SP")), "cidade inválida: 3509502"},
      {"year file missing", [this](auto&) { fake.fault("municipios/2026.json", HolidaySiteFake::Fault::ServerError); },
       "ano 2026: o servidor respondeu HTTP 500"},
      {"year file stalls", [this](auto&) { fake.fault("municipios/2026.json", HolidaySiteFake::Fault::Stall); },
       "ano 2026: tempo esgotado"},
      {"year file too large",
       [this](auto&) { fake.fault("municipios/2026.json", HolidaySiteFake::Fault::Oversize, 8193); },
       "ano 2026: arquivo maior que 8192 bytes"},
      {"year file tampered", [this](auto&) { fake.fault("municipios/2026.json", HolidaySiteFake::Fault::Tamper); },
       "SHA-256 do ano 2026 não confere"},
      {"unknown key in the year", year([](auto& y) { y["nota"] = ""; }), "unknown field `nota`"},
      {"row of five elements", holiday(json::Ordered::array({3550308, "2026-11-20", "Consciência", "dados", 1})),
       "invalid length 5"},
      {"negative code", holiday(municipal_row(-3550308, "2026-11-20", "Consciência")), "invalid value"},
      {"year inside", year([](auto& y) { y["ano"] = 2025; }), "cabeçalho do ano 2026 não confere"},
      {"version inside", year([](auto& y) { y["versao"] = "2026.0"; }), "cabeçalho do ano 2026 não confere"},
      {"a row fewer than the index says",
       [](auto& c) {
         // The index now counts three rows for 2026: the sample's two and this one.
         c.municipal[2026].push_back(municipal_row(1200401, "2026-06-15", "Aniversário"));
         // Position 2 is the row just pushed, so the file goes out with two rows against the three
         // in the index.
         c.edits["municipios/2026.json"] = [](json::Ordered& y) { y["feriados"].erase(2); };
       },
       "cabeçalho do ano 2026 não confere"},
      {"date of another year", holiday(municipal_row(1200401, "2025-06-15", "Aniversário")),
       "feriado inválido no ano 2026: 1200401"},
      {"30 February", holiday(municipal_row(1200401, "2026-02-30", "Aniversário")),
       "feriado inválido no ano 2026: 1200401"},
      {"one-digit month", holiday(municipal_row(1200401, "2026-6-15", "Aniversário")),
       "feriado inválido no ano 2026: 1200401"},
      {"origin with a capital", holiday(municipal_row(1200401, "2026-06-15", "Aniversário", "Dados")),
       "feriado inválido no ano 2026: 1200401"},
      {"code and date twice", holiday(municipal_row(3550308, "2026-01-25", "Outro nome", "projecao")),
       "feriado inválido no ano 2026: 3550308"},
      {"code of eight digits", holiday(municipal_row(12004010, "2026-06-15", "Aniversário")),
       "feriado inválido no ano 2026: 12004010"},
      {"control character in a name", holiday(municipal_row(1200401, "2026-06-15", "Ani\u0085versário")),
       "feriado inválido no ano 2026: 1200401"},
  };

  // What an earlier refresh stored must stay through every refusal.
  HolidayCatalogFixture earlier = HolidayCatalogFixture::sample();
  // Another version gives other digests, so the spoiled catalogs cannot be skipped as unchanged
  // and the cities and year files are really requested.
  earlier.version = "2025.9";
  // One row under a name of its own, so that sample rows written by mistake would show up against
  // the snapshot.
  earlier.municipal[2026] = json::Ordered::array({municipal_row(3550308, "2026-01-25", "Antigo")});
  earlier.publish(fake);
  refresh({2025, 2026});
  const std::string before = municipal_tables();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy keeps one case's edits out of the next. Faults live on the fake and not in the
    // copy, so they are cleared separately, before spoil may set a new one.
    HolidayCatalogFixture spoiled = catalog;
    spoiled.version = "2026.1";
    fake.clear_faults();
    c.spoil(spoiled);
    spoiled.publish(fake);
    // Keeps the refusal line of an earlier case from satisfying this one.
    mark_log();
    const json::Value result = refresh({2025, 2026});
    // The national half went through.
    EXPECT_EQ(result["catalogVersion"], "2026.1");
    // Both years come from the national half, which finds no stored years because the end of each
    // round empties holiday_catalog_years.
    EXPECT_EQ(result["updatedYears"], json::Value({2025, 2026}));
    const std::string log = new_log();
    const std::size_t line = log.find("[AVISO] [Norvo Feriados] Catálogo municipal recusado: ");
    // Has to stop here: the next check calls substr at this position, which would throw for npos.
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find(c.reason, line), std::string::npos) << log.substr(line);
    EXPECT_NE(log.find("[AVISO] [Norvo Feriados] Feriados municipais não atualizados agora: " + kMunicipalRefused),
              std::string::npos)
        << log;
    EXPECT_EQ(municipal_tables(), before);
    // The next case starts from the earlier national years again.
    exec("DELETE FROM holiday_catalog_years");
  }
}

TEST_F(MunicipalCatalog, AnUnreachableIndexOnlyKeepsTheMunicipalPartAsItWas) {
  catalog.publish(fake);
  // The municipal index then answers HTTP 503. That is logged as unavailable, whereas a failing
  // cities or year file is logged as a refusal of the catalog.
  fake.set_municipal_down(true);
  const json::Value result = refresh({2026});
  EXPECT_EQ(result["updatedYears"], json::Value({2026}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM holidays WHERE year = 2026"), 3);
  // Nothing was stored before, so keeping the municipal part as it was means empty tables.
  EXPECT_EQ(municipal_tables(), "");
  const std::string log = log_text();
  const std::size_t unreachable =
      log.find("[AVISO] [Norvo Feriados] Catálogo municipal indisponível: o servidor respondeu HTTP 503");
  const std::size_t skipped =
      log.find("[AVISO] [Norvo Feriados] Feriados municipais não atualizados agora: " + kMunicipalUnreachable);
  ASSERT_NE(unreachable, std::string::npos) << log;
  ASSERT_NE(skipped, std::string::npos) << log;
  // The cause is logged first, then the line saying that the municipal holidays were not updated.
  EXPECT_LT(unreachable, skipped);
  // Shows the order of the halves: the municipal index is requested after the national files, and
  // its failure ends the requests.
  EXPECT_EQ(fake.request_paths(), (std::vector<std::string>{"indice.json", "2026.json", "municipios/indice.json"}));
}

TEST_F(MunicipalCatalog, ATamperedYearKeepsTheStoredRowsAndTheNationalResult) {
  catalog.publish(fake);
  refresh({2025, 2026});
  const std::string before = municipal_tables();
  // The new version changes the cities and 2025 files as well. They are intact, yet must not be
  // stored, because one bad file holds back the whole municipal part.
  catalog.version = "2026.2";
  catalog.national[2026].push_back(national_holiday("tiradentes", "2026-04-21"));
  catalog.municipal[2026].push_back(municipal_row(1200401, "2026-06-15", "Aniversário de Rio Branco"));
  catalog.publish(fake);
  fake.fault("municipios/2026.json", HolidaySiteFake::Fault::Tamper);
  mark_log();

  const json::Value result = refresh({2025, 2026});
  EXPECT_EQ(result["catalogVersion"], "2026.2");
  EXPECT_EQ(result["updatedYears"], json::Value({2025, 2026}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM holidays WHERE rule_id = 'tiradentes'"), 1);
  EXPECT_EQ(municipal_tables(), before);
  const std::string log = new_log();
  EXPECT_NE(log.find("[AVISO] [Norvo Feriados] Catálogo municipal recusado: SHA-256 do ano 2026 não confere"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[AVISO] [Norvo Feriados] Feriados municipais não atualizados agora: " + kMunicipalRefused),
            std::string::npos)
      << log;
}

TEST_F(MunicipalCatalog, AStoreThatFailsHalfwayKeepsTheOldCitiesAndYears) {
  catalog.publish(fake);
  refresh({2026});
  const std::string before = municipal_tables();
  catalog.version = "2026.2";
  // A valid city that the failing refresh must not leave behind.
  catalog.cities.push_back(city_row(3106200, "Belo Horizonte", "MG"));
  catalog.municipal[2026].push_back(municipal_row(3106200, "2026-08-15", "Quebra"));
  catalog.publish(fake);
  // A TEMP trigger exists only on the connection that created it, so exec and the refresh must
  // share one. RAISE(ABORT) undoes just the failing statement; the earlier deletes and inserts are
  // undone only if the store runs in a transaction that is rolled back.
  exec("CREATE TEMP TRIGGER quebra BEFORE INSERT ON main.municipal_holidays WHEN NEW.name = 'Quebra' "
       "BEGIN SELECT RAISE(ABORT, 'falha de teste'); END;");
  mark_log();

  const json::Value result = refresh({2026});
  EXPECT_EQ(result["catalogVersion"], "2026.2");
  EXPECT_EQ(municipal_tables(), before);
  // The national year is already stored under the new version, so the two halves do not share a
  // transaction.
  EXPECT_EQ(count("SELECT COUNT(*) FROM holiday_catalog_years WHERE catalog_version = '2026.2'"), 1);
  const std::string log = new_log();
  EXPECT_NE(log.find("[ERRO] [DB INTERNAL STORAGE ERROR]"), std::string::npos) << log;
  EXPECT_NE(log.find("[AVISO] [Norvo Feriados] Feriados municipais não atualizados agora: Falha interna ao acessar o "
                     "armazenamento local."),
            std::string::npos)
      << log;
}

// The limit is inclusive: 8192 bytes pass here, while 8193 are refused in the table of refusals.
TEST_F(MunicipalCatalog, AYearFileOfExactlyItsLimitIsAccepted) {
  catalog.pad_to["municipios/2026.json"] = 8192;
  catalog.pad_to["municipios/cidades.json"] = 8192;
  catalog.publish(fake);
  refresh({2026});
  EXPECT_EQ(count("SELECT COUNT(*) FROM municipal_holidays WHERE year = 2026"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM municipal_cities"), 3);
}

}  // namespace
}  // namespace norvo::test
