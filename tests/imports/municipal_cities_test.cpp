/*
 * Checks the city search and the list of chosen cities through their commands, from the JSON
 * arguments to the JSON answer. Each test fills the city and holiday tables with its own rows,
 * then compares names, order and holiday counts. The search cases cover folding, ranking, wildcard
 * characters, the state filter and the limit of twenty. The last test stores a choice through the
 * settings command and reads it back through another, so there the order of calls matters.
 */
#include "imports/municipal_cities.h"

#include <gtest/gtest.h>

#include <string>

#include "holiday_fixture.h"
#include "imports/municipal_holidays.h"

namespace norvo::test {
namespace {

class MunicipalCities : public HolidayTest {
 protected:
  // Stores the folded name beside the real one, made by the same function the import code offers.
  // The name goes into the SQL as it is, so it must not contain a single quote.
  void city(int ibge, const std::string& name, const std::string& uf) {
    exec("INSERT INTO municipal_cities VALUES (" + std::to_string(ibge) + ", '" + name + "', '" + uf + "', '" +
         imports::fold_city_name(name) + "')");
  }
  // Keeps the order of the answer, so comparing the lists checks the ranking too.
  std::vector<std::string> names(const json::Value& cities) {
    std::vector<std::string> out;
    for (const json::Value& c : cities) out.push_back(c["name"].get<std::string>() + "/" + c["uf"].get<std::string>());
    return out;
  }
  json::Value search(const std::string& query, const json::Value& uf = nullptr) {
    json::Value args{{"query", query}};
    // Without a state the key is left out of the arguments, not sent as null.
    if (!uf.is_null()) args["uf"] = uf;
    return ok("holidays_search_cities", args);
  }
};

TEST_F(MunicipalCities, SearchFindsByFoldedNameWithThePrefixFirst) {
  city(3550308, "São Paulo", "SP");
  city(2927408, "Salvador", "BA");
  city(3548500, "Santos", "SP");
  city(3530607, "Mogi das Cruzes", "SP");
  city(4125506, "São José dos Pinhais", "PR");
  city(3549904, "São José dos Campos", "SP");
  city(5300108, "Brasília", "DF");
  city(1100015, "Cem%Por_Cento", "RO");
  city(1100023, "Cem Por Cento", "RO");
  city(1100031, "Barra\\Mansa", "RJ");

  // Folded on both sides: accents and case do not matter either way.
  EXPECT_EQ(names(search("  SÃO josé ")), (std::vector<std::string>{"São José dos Campos/SP", "São José dos Pinhais/PR"}));
  EXPECT_EQ(names(search("brasilia")), (std::vector<std::string>{"Brasília/DF"}));
  // Beginning with the text first, then containing it.
  EXPECT_EQ(names(search("sa")), (std::vector<std::string>{"Salvador/BA", "Santos/SP", "São José dos Campos/SP",
                                                            "São José dos Pinhais/PR", "São Paulo/SP",
                                                            "Barra\\Mansa/RJ"}));
  // Neither name begins with "as", so both rank as containing it and go by name.
  EXPECT_EQ(names(search("as")), (std::vector<std::string>{"Brasília/DF", "Mogi das Cruzes/SP"}));
  // "%" and "_" are searched as themselves, and so is "\".
  EXPECT_EQ(names(search("m%p")), (std::vector<std::string>{"Cem%Por_Cento/RO"}));
  // As a LIKE wildcard, "_" would also match the space in "Cem Por Cento" and return two cities.
  EXPECT_EQ(names(search("r_c")), (std::vector<std::string>{"Cem%Por_Cento/RO"}));
  EXPECT_EQ(names(search("a\\m")), (std::vector<std::string>{"Barra\\Mansa/RJ"}));
  // A state narrows the search only when it is one of the codes, exactly.
  EXPECT_EQ(names(search("são j", "PR")), (std::vector<std::string>{"São José dos Pinhais/PR"}));
  // "pr" and "XX" are not codes, so they are ignored and both São José cities come back, not an
  // empty list.
  EXPECT_EQ(search("são j", "pr").size(), 2u);
  EXPECT_EQ(search("são j", "XX").size(), 2u);
  // Fewer than two characters once folded and trimmed: nothing is searched.
  EXPECT_EQ(search(" é "), json::Value::array());
  // Matches in the middle of the names alone, as no city here begins with "jose".
  EXPECT_EQ(names(search("JOSÉ")), (std::vector<std::string>{"São José dos Campos/SP", "São José dos Pinhais/PR"}));

  const json::Value one = search("santos")[0];
  // The answer was parsed and is written again, which puts the keys in alphabetical order. The
  // region joins "BR", the state and the IBGE number.
  EXPECT_EQ(json::write(one), R"({"holidays":0,"ibge":3548500,"name":"Santos","region":"BR-SP-3548500","uf":"SP"})");
}

TEST_F(MunicipalCities, SearchAnswersTheFirstTwentyAndCountsTheLatestDataYear) {
  // Names run from Y down to A as the numbers rise: "Vila Y Nova" is 3500100 and "Vila A Nova" is
  // 3500124. Insertion or number order therefore cannot pass for name order.
  for (int i = 0; i < 25; ++i) city(3500100 + i, "Vila " + std::string(1, static_cast<char>('Y' - i)) + " Nova", "SP");
  exec("INSERT INTO municipal_holidays VALUES"
       " (2026, 3500124, '2026-03-01', 'A', 'dados'), (2026, 3500124, '2026-04-01', 'B', 'projecao'),"
       " (2025, 3500124, '2025-03-01', 'A', 'dados'),"
       " (2027, 3500124, '2027-03-01', 'A', 'projecao'), (2027, 3500123, '2027-03-01', 'A', 'projecao')");
  const json::Value found = search("vila");
  ASSERT_EQ(found.size(), 20u);
  EXPECT_EQ(found[0]["name"], "Vila A Nova");  // by folded name: A to T
  // 2027 has only 'projecao' rows and so is not a year with data, and 2025 is older.
  EXPECT_EQ(found[0]["holidays"], 2);  // 2026 is the latest year with data; both origins count
  // "Vila B Nova" is 3500123, whose one row is in 2027, outside the year counted.
  EXPECT_EQ(found[1]["holidays"], 0);

  // With no 'dados' row left there is no year to count, so the remaining 'projecao' rows give 0.
  exec("DELETE FROM municipal_holidays WHERE origin = 'dados'");
  EXPECT_EQ(search("vila")[0]["holidays"], 0);
}

TEST_F(MunicipalCities, ChosenCitiesFollowTheSettings) {
  city(3550308, "São Paulo", "SP");
  exec("INSERT INTO municipal_holidays VALUES (2026, 3550308, '2026-01-25', 'Aniversário', 'dados')");
  EXPECT_EQ(ok("holidays_chosen_cities"), json::Value::array());
  // The first code is in lower case and its city is not in the table. It still comes back, in
  // upper case, with "Cidade" and its number as the name and no holidays.
  ok("holidays_set_settings", {{"settings", {{"cities", {"br-ac-1200401", "BR-SP-3550308"}}}}});
  // Uses `call`, not `ok`, to compare the raw text: parsing would lose the key order the command
  // writes.
  const Answer answer = call("holidays_chosen_cities", json::Value::object());
  EXPECT_EQ(answer.json,
            R"([{"region":"BR-AC-1200401","ibge":1200401,"name":"Cidade 1200401","uf":"AC","holidays":0},)"
            R"({"region":"BR-SP-3550308","ibge":3550308,"name":"São Paulo","uf":"SP","holidays":1}])");
}

}  // namespace
}  // namespace norvo::test
