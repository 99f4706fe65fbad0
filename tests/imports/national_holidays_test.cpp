/*
 * Checks the national half of the holiday refresh, from the digest helpers and built-in site
 * settings to the stored years, using a fake site, a settable clock and a real database. The tests
 * publish a catalog, run the holidays_refresh command and compare its answer, the tables, the log
 * and the requests made. Unlike a municipal failure, a national one fails the whole command: the
 * user gets an error, the stored years stay as they were and the municipal files are not
 * requested. Bad content and failed downloads are told apart by error code and message.
 */
#include "imports/national_holidays.h"

#include <gtest/gtest.h>

#include <string>

#include "core/build_settings.h"
#include "holiday_fixture.h"
#include "imports/holiday_refresh.h"

namespace norvo::test {
namespace {

// Starts each test with a new sample catalog, so years erased or replaced in one test are whole
// again in the next.
class HolidayCatalog : public HolidayTest {
 protected:
  void SetUp() override {
    HolidayTest::SetUp();
    catalog = HolidayCatalogFixture::sample();
  }
  HolidayCatalogFixture catalog;
};

TEST(HolidaySite, DigestsAndTheSiteOfThisBuild) {
  // The well-known SHA-256 example for "abc", which pins the output to lower-case hex.
  EXPECT_EQ(imports::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(imports::is_sha256_text(imports::sha256_hex("")));
  // The same digest in capitals is refused. Digests are compared as text, so a single spelling has
  // to be allowed.
  EXPECT_FALSE(imports::is_sha256_text("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  EXPECT_FALSE(imports::is_sha256_text(std::string(63, 'a')));

  const imports::HolidaySite site;
  // Trailing slashes are cut before the path is added, so the join has exactly one slash however
  // the setting is written.
  std::string expected = build::kSiteBaseUrl;
  while (expected.ends_with("/")) expected.pop_back();
  EXPECT_EQ(site.base(), expected + "/feriados/v1/");
  EXPECT_EQ(site.time_limit(), std::chrono::seconds(20));
  // Limits are in bytes: 64 KiB for either index, 512 KiB for a national year, 1 MiB for the
  // cities and 2 MiB for a municipal year. The refresh tests run with much smaller ones.
  EXPECT_EQ(site.limits().national_index, 65536u);
  EXPECT_EQ(site.limits().national_year, 524288u);
  EXPECT_EQ(site.limits().municipal_index, 65536u);
  EXPECT_EQ(site.limits().municipal_cities, 1048576u);
  EXPECT_EQ(site.limits().municipal_year, 2097152u);
}

TEST_F(HolidayCatalog, StoresTheRequestedYearsOnceEachAndAnswersInOrder) {
  catalog.publish(fake);
  // The list is unsorted and names 2026 twice. The answer must hold 2025 and 2026 in rising order,
  // and each file must be requested once.
  const Answer answer = call("holidays_refresh", {{"years", {2026, 2025, 2026}}});
  EXPECT_TRUE(answer.ok);
  // Compared as text and not as a JSON value, so the order of the keys is fixed as well.
  EXPECT_EQ(answer.json,
            R"({"catalogVersion":"2026.1","updatedYears":[2025,2026],"unchangedYears":[],"missingYears":[],)"
            R"("fetchedAt":"2026-03-01T12:00:00.000Z"})");
  EXPECT_EQ(rows("SELECT year, catalog_version, fetched_at FROM holiday_catalog_years ORDER BY year"),
            "2025|2026.1|2026-03-01T12:00:00.000Z\n2026|2026.1|2026-03-01T12:00:00.000Z\n");
  // A holiday without a legal source prints nothing after the last bar, as the carnaval row does.
  EXPECT_EQ(rows("SELECT year, rule_id, holiday_date, region, kind, name, legal_source FROM holidays "
                 "ORDER BY year, holiday_date"),
            "2025|confraternizacao|2025-01-01|BR|HOLIDAY|Confraternização Universal|Lei 662/1949\n"
            "2026|confraternizacao|2026-01-01|BR|HOLIDAY|Confraternização Universal|Lei 662/1949\n"
            "2026|carnaval|2026-02-17|BR|OPTIONAL|Carnaval|\n"
            "2026|sp.revolucao|2026-07-09|BR-SP|HOLIDAY|Revolução Constitucionalista|\n");
  EXPECT_TRUE(logged("[INFO] [Norvo Feriados] Catálogo 2026.1 guardado para [2025, 2026]."));
  EXPECT_EQ(fake.requests("indice.json"), 1);
  EXPECT_EQ(fake.requests("2025.json"), 1);
  EXPECT_EQ(fake.requests("2026.json"), 1);
  EXPECT_EQ(fake.last_user_agent(), std::string("Norvo/") + build::kVersionText);
}

TEST_F(HolidayCatalog, ASecondRefreshFetchesOnlyTheIndexesAndRenewsTheTimes) {
  catalog.publish(fake);
  refresh({2025, 2026});
  const std::string stored = rows("SELECT * FROM holidays ORDER BY year, rule_id");
  // From here on the counts cover the second refresh alone.
  fake.reset_counts();
  clock.set(test_instant(15));
  // Starts an empty log, since the first refresh wrote the very line that must be absent at the
  // end. The file is closed before it is removed because Windows does not delete a file that is
  // still open.
  close_log_file();
  std::filesystem::remove(dir / "norvo.log");
  // A true result would mean that the log could not be opened, and the last check would then pass
  // for the wrong reason.
  ASSERT_FALSE(install_log_file(dir / "norvo.log"));

  const json::Value result = refresh({2025, 2026});
  EXPECT_EQ(result["unchangedYears"], json::Value({2025, 2026}));
  EXPECT_EQ(result["updatedYears"], json::Value::array());
  EXPECT_EQ(result["fetchedAt"], "2026-03-01T15:00:00.000Z");
  // With every digest already known, the two indexes are all that is fetched.
  EXPECT_EQ(fake.request_paths(), (std::vector<std::string>{"indice.json", "municipios/indice.json"}));
  EXPECT_EQ(rows("SELECT * FROM holidays ORDER BY year, rule_id"), stored);
  // DISTINCT returning a single line proves that both years carry the new time, with no old one
  // left.
  EXPECT_EQ(rows("SELECT DISTINCT fetched_at FROM holiday_catalog_years"), "2026-03-01T15:00:00.000Z\n");
  EXPECT_EQ(rows("SELECT DISTINCT fetched_at FROM municipal_catalog"), "2026-03-01T15:00:00.000Z\n");
  // The line about a stored catalog is written only when a year was really replaced.
  EXPECT_FALSE(logged("guardado para"));
}

TEST_F(HolidayCatalog, AChangedYearIsReplacedWholeAndAMissingYearKeepsItsRows) {
  catalog.publish(fake);
  refresh({2025, 2026});
  catalog.version = "2026.2";
  // Takes 2025 out of the national catalog alone; its municipal file is still published.
  catalog.national.erase(2025);
  // A list without any of the old 2026 holidays, so a merge instead of a replacement would leave
  // carnaval behind.
  catalog.national[2026] = json::Ordered::array({national_holiday("tiradentes", "2026-04-21")});
  catalog.national[2027] = json::Ordered::array();  // published without holidays
  catalog.publish(fake);

  const json::Value result = refresh({2025, 2026, 2027, 2028});
  EXPECT_EQ(result["catalogVersion"], "2026.2");
  // 2025 left the national index, but its municipal file changed with the
  // new version and was replaced.
  EXPECT_EQ(result["updatedYears"], json::Value({2025, 2026, 2027}));
  EXPECT_EQ(result["unchangedYears"], json::Value::array());
  // 2025 is missing as well as updated, because missing speaks of the national index and the
  // update came from the municipal one. 2028 is in neither.
  EXPECT_EQ(result["missingYears"], json::Value({2025, 2028}));
  // 2025 keeps its old version along with its rows. 2027 gets a row although it has no holidays,
  // which tells a year known to be empty from one never fetched.
  EXPECT_EQ(rows("SELECT year, catalog_version FROM holiday_catalog_years ORDER BY year"),
            "2025|2026.1\n2026|2026.2\n2027|2026.2\n");
  EXPECT_EQ(rows("SELECT year, rule_id FROM holidays ORDER BY year, rule_id"),
            "2025|confraternizacao\n2026|tiradentes\n");
}

TEST_F(HolidayCatalog, YearsAreCheckedBeforeAnyRequest) {
  catalog.publish(fake);
  // Each of these years is valid by itself, so it is their number that is refused.
  const std::vector<int> eleven = {2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027, 2028, 2029, 2030};
  // One bad year spoils the list: 2026 does not save the pair with 2201. An empty list is an error
  // too, not a refresh with nothing to do.
  for (const auto& years : {std::vector<int>{}, std::vector<int>{1899}, std::vector<int>{2026, 2201}, eleven}) {
    EXPECT_EQ(refused("holidays_refresh", {{"years", years}}),
              error_value("VALIDATION_ERROR", "Anos inválidos para os feriados."));
  }
  EXPECT_EQ(fake.total_requests(), 0);
  EXPECT_FALSE(refused("holidays_refresh", {{"years", {2026.5}}}).is_object());  // refused before it runs
}

// Every way the national catalog is refused: the reason in the log, the
// user's message, and nothing stored or changed.
TEST_F(HolidayCatalog, EachRefusalHasItsReasonAndStoresNothing) {
  // reason is looked for in the log only. The user's message is the same in each case, so it
  // cannot tell which check fired.
  struct Case {
    std::string what;
    std::function<void(HolidayCatalogFixture&)> spoil;
    std::string reason;
  };
  // Returns a function that plants the edit in the catalog copy. The inner lambda holds f by
  // value, since it runs long after this call has returned.
  auto index = [](std::function<void(json::Ordered&)> f) {
    return [f](HolidayCatalogFixture& c) { c.edits["indice.json"] = f; };
  };
  // An edited year file still gets past the digest check, as its cases expect complaints about the
  // content. Only the Tamper fault produces the SHA-256 message.
  auto year_2026 = [](std::function<void(json::Ordered&)> f) {
    return [f](HolidayCatalogFixture& c) { c.edits["2026.json"] = f; };
  };
  // The holiday is added to the catalog and not to the finished file, so the count in the index
  // includes it and the check of the entry itself is reached.
  auto holiday = [](json::Ordered h) {
    return [h](HolidayCatalogFixture& c) { c.national[2026].push_back(h); };
  };
  const std::string long_text(256, 'x');
  // Most cases have a single defect, so the reason shows which check caught it. Some are near
  // misses: "2026-1-1" is a real day without its padding, and "+202" has the four characters of a
  // year but is not all digits.
  const Case cases[] = {
      {"index not JSON", [](auto& c) { c.raw["indice.json"] = "{\"formato\":1,"; }, "line 1"},
      {"text after the index", [](auto& c) { c.raw["indice.json"] = json::write(json::Value::object()) + "x"; },
       "line 1"},
      {"index as an array", [](auto& c) { c.raw["indice.json"] = R"([1,"v",{}])"; },
       "invalid type: sequence, expected struct CatalogIndex"},
      {"unknown key", index([](auto& i) { i["extra"] = 1; }), "unknown field `extra`"},
      {"missing key", index([](auto& i) { i.erase("anos"); }), "missing field `anos`"},
      {"key twice", [](auto& c) { c.raw["indice.json"] = R"({"formato":1,"versao":"a","versao":"b","anos":{}})"; },
       "duplicate field `versao`"},
      {"year twice",
       [](auto& c) {
         // Written as raw text because a JSON object in memory cannot hold the key 2025 twice. The
         // 64 letters a make a well-formed digest, so the repeated year is what stops the reading.
         const std::string entry = R"({"arquivo":"2025.json","sha256":")" + std::string(64, 'a') + R"(","feriados":1})";
         c.raw["indice.json"] = R"({"formato":1,"versao":"a","anos":{"2025":)" + entry + R"(,"2025":)" + entry + "}}";
       },
       "duplicate field `2025`"},
      {"format", index([](auto& i) { i["formato"] = 2; }), "formato 2 não suportado"},
      {"negative format", index([](auto& i) { i["formato"] = -1; }), "invalid value: integer `-1`"},
      {"blank version", index([](auto& i) { i["versao"] = " \t"; }), "versão inválida"},
      {"long version", index([](auto& i) { i["versao"] = std::string(65, 'v'); }), "versão inválida"},
      {"year of two digits", index([](auto& i) { i["anos"]["26"] = i["anos"]["2026"]; }),
       "entrada do ano 26 inválida"},
      {"year past 2200", index([](auto& i) { i["anos"]["2201"] = i["anos"]["2026"]; }),
       "entrada do ano 2201 inválida"},
      {"year with a sign", index([](auto& i) { i["anos"]["+202"] = i["anos"]["2026"]; }),
       "entrada do ano +202 inválida"},
      {"file of another year", index([](auto& i) { i["anos"]["2025"]["arquivo"] = "2026.json"; }),
       "entrada do ano 2025 inválida"},
      {"upper-case digest of a year not asked for",
       index([](auto& i) {
         // The word template is required because the type of i depends on the generic lambda's
         // parameter; without it the < would be parsed as a comparison.
         std::string d = i["anos"]["2025"]["sha256"].template get<std::string>();
         for (char& ch : d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         i["anos"]["2025"]["sha256"] = d;
       }),
       "entrada do ano 2025 inválida"},
      {"too many holidays", index([](auto& i) { i["anos"]["2026"]["feriados"] = 2001; }),
       "entrada do ano 2026 inválida"},
      {"year file tampered", [this](auto&) { fake.fault("2026.json", HolidaySiteFake::Fault::Tamper); },
       "SHA-256 do ano 2026 não confere"},
      {"unknown key in a holiday", year_2026([](auto& y) { y["feriados"][0]["obs"] = ""; }), "unknown field `obs`"},
      {"formato of the year", year_2026([](auto& y) { y["formato"] = 2; }),
       "cabeçalho do ano 2026 não confere com o índice"},
      {"another year inside", year_2026([](auto& y) { y["ano"] = 2025; }),
       "cabeçalho do ano 2026 não confere com o índice"},
      {"another version inside", year_2026([](auto& y) { y["versao"] = "2026.0"; }),
       "cabeçalho do ano 2026 não confere com o índice"},
      {"fewer holidays than listed", year_2026([](auto& y) { y["feriados"].erase(0); }),
       "cabeçalho do ano 2026 não confere com o índice"},
      {"date of another year", holiday(national_holiday("x", "2025-12-25")), "feriado inválido no ano 2026: x"},
      {"impossible date", holiday(national_holiday("x", "2026-02-30")), "feriado inválido no ano 2026: x"},
      {"one-digit month", holiday(national_holiday("x", "2026-1-1")), "feriado inválido no ano 2026: x"},
      {"unknown state", holiday(national_holiday("x", "2026-03-01", "BR-XX")), "feriado inválido no ano 2026: x"},
      {"lower-case kind", holiday(national_holiday("x", "2026-03-01", "BR", "holiday")),
       "feriado inválido no ano 2026: x"},
      {"blank name", holiday(national_holiday("x", "2026-03-01", "BR", "HOLIDAY", " \u00a0")),
       "feriado inválido no ano 2026: x"},
      {"long name", holiday(national_holiday("x", "2026-03-01", "BR", "HOLIDAY", long_text)),
       "feriado inválido no ano 2026: x"},
      {"long source", holiday(national_holiday("x", "2026-03-01", "BR", "HOLIDAY", "N", std::string(501, 's'))),
       "feriado inválido no ano 2026: x"},
      {"upper-case rule", holiday(national_holiday("Natal", "2026-12-25")), "feriado inválido no ano 2026: Natal"},
      // A repeat is reported as a repeat even when it is also invalid; an
      // invalid first entry is reported first.
      {"repeated rule and date",
       holiday(national_holiday("carnaval", "2026-02-17", "BR-XX")), "feriado repetido no ano 2026: carnaval"},
      {"invalid before its repeat",
       [](auto& c) {
         // Entries are judged one at a time, and each is checked for being a repeat before it is
         // checked for validity. The first "dia" is no repeat and has the bad kind "x", so it is
         // reported as invalid and the second is never reached. In the case above, carnaval is
         // already in the sample, so the repeat wins over its bad region.
         c.national[2026] = json::Ordered::array(
             {national_holiday("dia", "2026-05-01", "BR", "x"), national_holiday("dia", "2026-05-01")});
       },
       "feriado inválido no ano 2026: dia"},
  };
  // What earlier refreshes left must survive every refusal.
  HolidayCatalogFixture earlier = HolidayCatalogFixture::sample();
  // With an older version stored, both years of the spoiled catalogs have new digests and must be
  // downloaded, so faults in year files are reached.
  earlier.version = "2025.9";
  earlier.national[2026] = json::Ordered::array({national_holiday("antigo", "2026-06-01")});
  earlier.publish(fake);
  refresh({2025, 2026});
  const std::string before = holiday_tables();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Works on a copy, so that the damage of one case does not add up with the next.
    HolidayCatalogFixture spoiled = catalog;
    fake.clear_faults();
    c.spoil(spoiled);
    spoiled.publish(fake);
    // Needed for the last check of the round, which must count the municipal requests of this case
    // and not those of the first refresh.
    fake.reset_counts();
    EXPECT_EQ(refused("holidays_refresh", {{"years", {2025, 2026}}}), error_value("VALIDATION_ERROR", kNationalRefused));
    const std::string log = log_text();
    // The log grows through the whole loop, so the search runs from the end to find the newest
    // refusal.
    const std::size_t line = log.rfind("[AVISO] [Norvo Feriados] Catálogo recusado: ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(log.find(c.reason, line), std::string::npos) << log.substr(line);
    EXPECT_EQ(holiday_tables(), before);
    EXPECT_EQ(fake.municipal_requests(), 0);
  }
}

TEST_F(HolidayCatalog, AFailedYearInTheMiddleStoresNoneOfTheOthers) {
  catalog.publish(fake);
  // 2027 is not in the sample, so this refresh leaves its file unrequested. That matters for the
  // last check, which expects no request for it in the whole test.
  refresh({2025, 2026, 2027});
  const std::string before = holiday_tables();

  catalog.version = "2026.2";
  // 2025 is intact and is fetched before the damaged year. It must still not be stored, because
  // writing waits until every requested file has been accepted.
  catalog.national[2025].push_back(national_holiday("nova", "2025-06-01"));
  catalog.national[2026].push_back(national_holiday("nova", "2026-06-01"));
  catalog.national[2027] = json::Ordered::array({national_holiday("nova", "2027-06-01")});
  catalog.publish(fake);
  // The fault hits the middle one of three changed years, leaving one good file before it and one
  // after.
  fake.fault("2026.json", HolidaySiteFake::Fault::Tamper);
  EXPECT_EQ(refused("holidays_refresh", {{"years", {2025, 2026, 2027}}}),
            error_value("VALIDATION_ERROR", kNationalRefused));
  EXPECT_EQ(holiday_tables(), before);
  // The first failure ends the fetch: the third year is not asked for.
  EXPECT_EQ(fake.requests("2027.json"), 0);
}

TEST_F(HolidayCatalog, AStoreThatFailsHalfwayLeavesTheStoredYears) {
  catalog.publish(fake);
  refresh({2025, 2026});
  const std::string before = holiday_tables();

  catalog.version = "2026.2";
  // This year is written without trouble before the trigger fires in 2026, so its new row is what
  // a missing rollback would leave behind.
  catalog.national[2025].push_back(national_holiday("nova", "2025-06-01"));
  catalog.national[2026].push_back(national_holiday("quebra", "2026-06-01"));
  catalog.publish(fake);
  // The last holiday of the second year cannot be written.
  exec("CREATE TEMP TRIGGER quebra BEFORE INSERT ON main.holidays WHEN NEW.rule_id = 'quebra' "
       "BEGIN SELECT RAISE(ABORT, 'falha de teste'); END;");
  fake.reset_counts();
  // The user sees the general storage message. The trigger's own text does not reach the answer.
  EXPECT_EQ(refused("holidays_refresh", {{"years", {2025, 2026}}}),
            error_value("STORAGE_ERROR", "Falha interna ao acessar o armazenamento local."));
  EXPECT_EQ(holiday_tables(), before);
  EXPECT_TRUE(logged("[ERRO] [DB INTERNAL STORAGE ERROR]"));
  EXPECT_EQ(fake.municipal_requests(), 0);
}

TEST_F(HolidayCatalog, EachFailedDownloadKeepsWhatWasStored) {
  // bytes matters for Oversize alone and is 0 for the other faults.
  struct Case {
    std::string path;
    HolidaySiteFake::Fault fault;
    std::size_t bytes;
    std::string cause;
  };
  // The faults hit the index and then a year file, since a failure after a good index must be just
  // as harmless to the stored data.
  const Case cases[] = {
      {"indice.json", HolidaySiteFake::Fault::NotFound, 0, "HTTP 404"},
      {"indice.json", HolidaySiteFake::Fault::ServerError, 0, "HTTP 500"},
      {"indice.json", HolidaySiteFake::Fault::Stall, 0, "tempo esgotado"},
      {"indice.json", HolidaySiteFake::Fault::Oversize, 8193, "arquivo maior que 8192 bytes"},
      {"2026.json", HolidaySiteFake::Fault::NotFound, 0, "HTTP 404"},
      {"2026.json", HolidaySiteFake::Fault::Stall, 0, "tempo esgotado"},
      {"2026.json", HolidaySiteFake::Fault::Oversize, 8193, "arquivo maior que 8192 bytes"},
  };
  catalog.publish(fake);
  // Stores 2025 alone, so that 2026 is still unknown and its file has to be requested in the cases
  // that break it.
  refresh({2025});
  const std::string before = holiday_tables();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.cause);
    fake.clear_faults();
    fake.fault(c.path, c.fault, c.bytes);
    fake.reset_counts();
    // Guards the stall cases: the wait has to end by the short limit of the test site. The
    // built-in limit of 20 seconds would break the bound of 10.
    const auto started = std::chrono::steady_clock::now();
    // A failed download is a STORAGE_ERROR with the connection message, while refused content
    // gives a VALIDATION_ERROR. The exact cause appears in the log alone.
    EXPECT_EQ(refused("holidays_refresh", {{"years", {2025, 2026}}}), error_value("STORAGE_ERROR", kNoConnection));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    const std::string log = log_text();
    const std::size_t line = log.rfind("[AVISO] [Norvo Feriados] Falha ao buscar o catálogo: ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(log.find(c.cause, line), std::string::npos) << log.substr(line);
    EXPECT_EQ(holiday_tables(), before);
    EXPECT_EQ(fake.municipal_requests(), 0);
  }
}

TEST_F(HolidayCatalog, AFileOfExactlyItsLimitIsAccepted) {
  // Both files are filled up to exactly 8192 bytes, the largest size allowed here; one byte more
  // is the oversize case above.
  catalog.pad_to["indice.json"] = 8192;
  catalog.pad_to["2026.json"] = 8192;
  catalog.publish(fake);
  EXPECT_EQ(refresh({2026})["updatedYears"], json::Value({2026}));
}

TEST_F(HolidayCatalog, WithoutAConnectionTheUserIsToldSoAndNothingElseIsAsked) {
  // A site on a port where nothing listens: no answer at all.
  const imports::HolidaySite offline("https://127.0.0.1:9/feriados/v1/", fake.transport(), kTestTimeLimit,
                                     test_limits());
  // The fake has a complete catalog, so the address of the offline site is the one reason for the
  // failure.
  catalog.publish(fake);
  try {
    // Calls the import directly because the site has to be passed in. The error therefore arrives
    // as an exception and not as a command answer.
    imports::refresh_holidays(*db, offline, {2026}, clock);
    // Reached only if nothing was thrown; without it, a refresh that wrongly succeeded would skip
    // the checks in the handler.
    ADD_FAILURE() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
    EXPECT_EQ(e.message, kNoConnection);
  }
  EXPECT_TRUE(logged("[AVISO] [Norvo Feriados] Falha ao buscar o catálogo: sem conexão"));
  // Neither municipal log line appears, because the refresh ends with the national index.
  EXPECT_FALSE(logged("municipais"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM holiday_catalog_years"), 0);
}

}  // namespace
}  // namespace norvo::test
