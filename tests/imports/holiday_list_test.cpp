/*
 * Checks how holidays_list puts together the national rows of a year and the municipal rows of the
 * cities chosen in the settings. The fixture writes the catalog straight into the tables, with no
 * download, and every test then asks through the dispatcher. Settings go in through their own
 * command, so choose() has to come before the list it should affect. The seeded rows are uneven on
 * purpose: 2025 lacks a municipal catalog entry, and 2027 has nothing but a municipal row.
 */
#include "imports/holiday_list.h"

#include <gtest/gtest.h>

#include <string>

#include "holiday_fixture.h"

namespace norvo::test {
namespace {

class HolidayList : public HolidayTest {
 protected:
  void SetUp() override {
    // The base creates the database and its tables, so the inserts below must come after it.
    HolidayTest::SetUp();
    // Has the length of a SHA-256 in hexadecimal. The list does not return the digests.
    const std::string sha(64, 'a');
    // The rows of 25 January go in out of order, so the order of the answer must come from sorting
    // and not from the order of insertion.
    exec("INSERT INTO holiday_catalog_years VALUES (2025, '2025.4', '" + sha + "', '2025-12-01T10:00:00.000Z'),"
         " (2026, '2026.1', '" + sha + "', '2026-01-02T10:00:00.000Z');"
         "INSERT INTO holidays (year, rule_id, holiday_date, region, kind, name, legal_source) VALUES"
         " (2026, 'sp.aniversario', '2026-01-25', 'BR-SP', 'HOLIDAY', 'Dia de SP', 'Lei estadual'),"
         " (2026, 'ac.evangelico', '2026-01-25', 'BR-AC', 'OPTIONAL', 'Dia do Evangélico', ''),"
         " (2026, 'zz.nacional', '2026-01-25', 'BR', 'HOLIDAY', 'Z nacional', 'Lei Z'),"
         " (2026, 'aa.nacional', '2026-01-25', 'BR', 'OPTIONAL', 'A nacional', 'Lei A'),"
         " (2026, 'confraternizacao', '2026-01-01', 'BR', 'HOLIDAY', 'Confraternização', 'Lei 662/1949'),"
         " (2025, 'confraternizacao', '2025-01-01', 'BR', 'HOLIDAY', 'Confraternização', 'Lei 662/1949');"
         "INSERT INTO municipal_catalog VALUES ('2026', 'm2026.3', '" + sha + "', '2026-01-02T10:00:00.000Z');"
         "INSERT INTO municipal_holidays VALUES"
         " (2026, 3550308, '2026-01-25', 'Aniversário de São Paulo', 'dados'),"
         " (2026, 3550308, '2026-11-20', 'Consciência Negra', 'projecao'),"
         " (2026, 1200401, '2026-01-25', 'Rio Branco', 'dados'),"
         " (2026, 3304557, '2026-01-20', 'São Sebastião', 'dados'),"
         " (2025, 3550308, '2025-01-25', 'Aniversário de São Paulo', 'dados'),"
         " (2027, 3550308, '2027-01-25', 'Aniversário de São Paulo', 'dados');");
  }
  void choose(const json::Value& settings) { ok("holidays_set_settings", {{"settings", settings}}); }
};

TEST_F(HolidayList, OneDateListsTheCountryTheStatesAndTheChosenCitiesInOrder) {
  // The settings that the page applies do not change the list.
  choose({{"regions", {"BR-RJ"}},
          {"disabledRuleIds", {"zz.nacional"}},
          {"optionalAsHoliday", false},
          {"cities", {"BR-SP-3550308", "BR-AC-1200401"}}});
  // Rio de Janeiro has a row for 20 January but was not chosen, so it must be missing below. The
  // region BR-RJ and the disabled rule remove nothing from the list.
  const Answer answer = call("holidays_list", {{"years", {2026}}});
  ASSERT_TRUE(answer.ok) << answer.json;
  // The origin stored with a municipal row selects its source text: "dados" gives this one and
  // "projecao" the next.
  const std::string kData = "Dados abertos do projeto feriados-brasil (lei municipal; não conferido pelo Norvo).";
  const std::string kProjection = "Previsto a partir do último ano com dados (feriados-brasil); confirme na prefeitura.";
  // Rows are ordered by date, then by region as text, then by rule id: BR, BR-AC, BR-AC-1200401,
  // BR-SP, BR-SP-3550308, and "aa" before "zz" within BR. A municipal rule id is built from the
  // city code, the month and the day, so 20 November in 3550308 gives mun.3550308.1120.
  EXPECT_EQ(answer.json,
            R"([{"year":2026,"catalogVersion":"2026.1","fetchedAt":"2026-01-02T10:00:00.000Z","holidays":[)"
            R"({"ruleId":"confraternizacao","date":"2026-01-01","region":"BR","kind":"HOLIDAY","name":"Confraternização","legalSource":"Lei 662/1949"},)"
            R"({"ruleId":"aa.nacional","date":"2026-01-25","region":"BR","kind":"OPTIONAL","name":"A nacional","legalSource":"Lei A"},)"
            R"({"ruleId":"zz.nacional","date":"2026-01-25","region":"BR","kind":"HOLIDAY","name":"Z nacional","legalSource":"Lei Z"},)"
            R"({"ruleId":"ac.evangelico","date":"2026-01-25","region":"BR-AC","kind":"OPTIONAL","name":"Dia do Evangélico","legalSource":""},)"
            R"({"ruleId":"mun.1200401.0125","date":"2026-01-25","region":"BR-AC-1200401","kind":"HOLIDAY","name":"Rio Branco","legalSource":")" +
                kData +
                R"("},)"
                R"({"ruleId":"sp.aniversario","date":"2026-01-25","region":"BR-SP","kind":"HOLIDAY","name":"Dia de SP","legalSource":"Lei estadual"},)"
                R"({"ruleId":"mun.3550308.0125","date":"2026-01-25","region":"BR-SP-3550308","kind":"HOLIDAY","name":"Aniversário de São Paulo","legalSource":")" +
                kData +
                R"("},)"
                R"({"ruleId":"mun.3550308.1120","date":"2026-11-20","region":"BR-SP-3550308","kind":"HOLIDAY","name":"Consciência Negra","legalSource":")" +
                kProjection + R"("}],"municipalVersion":"m2026.3"}])");
}

TEST_F(HolidayList, OnlyYearsWithANationalCatalogAreListed) {
  choose({{"cities", {"BR-SP-3550308"}}});
  // The years are asked for out of order and 2025 twice. The answer has each year once, in rising
  // order.
  const json::Value years = ok("holidays_list", {{"years", {2027, 2025, 2026, 2025}}});
  ASSERT_EQ(years.size(), 2u);  // 2027 has municipal rows only
  EXPECT_EQ(years[0]["year"], 2025);
  // The version comes from the municipal catalog entry, which 2025 lacks, so it is null.
  EXPECT_EQ(years[0]["municipalVersion"], nullptr);
  // One national row and one of the chosen city: the municipal row is listed even without a
  // catalog entry for its year.
  EXPECT_EQ(years[0]["holidays"].size(), 2u);
  EXPECT_EQ(years[1]["year"], 2026);
  // 1990 is a valid year without a catalog, so it gives an empty list and not an error.
  EXPECT_EQ(ok("holidays_list", {{"years", {1990}}}), json::Value::array());
  // No year at all, one too early, and a good year beside one too late: a single bad year refuses
  // the whole request.
  for (const auto& bad : {json::Value::array(), json::Value({1899}), json::Value({2026, 2300})}) {
    EXPECT_EQ(refused("holidays_list", {{"years", bad}}),
              error_value("VALIDATION_ERROR", "Anos inválidos para os feriados."));
  }
}

TEST_F(HolidayList, WithoutChosenCitiesOnlyTheCatalogIsListed) {
  const json::Value years = ok("holidays_list", {{"years", {2026}}});
  ASSERT_EQ(years.size(), 1u);
  // The five national rows of 2026 remain, those of the states included. The municipal rows stored
  // for that year appear only for chosen cities.
  EXPECT_EQ(years[0]["holidays"].size(), 5u);
  for (const json::Value& h : years[0]["holidays"]) EXPECT_FALSE(h["ruleId"].get<std::string>().starts_with("mun."));
}

}  // namespace
}  // namespace norvo::test
