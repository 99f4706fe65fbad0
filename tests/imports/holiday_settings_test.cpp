#include "imports/holiday_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "holiday_fixture.h"

namespace norvo::test {
namespace {

using imports::HolidaySettingsDto;

CommandError error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const CommandError& e) {
    return e;
  }
  ADD_FAILURE() << "no CommandError";
  return CommandError(CommandErrorCode::NotInitialized, "");
}

std::vector<std::string> numbered(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(HolidaySettingsWords, RegionsRulesAndCityKeys) {
  for (const char* region : {"BR", "BR-AC", "BR-SP", "BR-TO", "BR-DF"}) {
    EXPECT_TRUE(imports::is_valid_holiday_region(region)) << region;
  }
  for (const char* region : {"", "br", "BR-", "BR-XX", "BR-sp", " BR-SP", "BR-SP ", "BR-SPX", "BRSP", "BR-SP-3550308"}) {
    EXPECT_FALSE(imports::is_valid_holiday_region(region)) << region;
  }

  for (const std::string& id : {std::string("a"), std::string("sp.revolucao_1932-b"), std::string(64, 'z')}) {
    EXPECT_TRUE(imports::is_valid_holiday_rule_id(id)) << id;
  }
  for (const std::string& id : {std::string(""), std::string("Natal"), std::string("dia santo"), std::string(65, 'z'),
                                std::string("ação")}) {
    EXPECT_FALSE(imports::is_valid_holiday_rule_id(id)) << id;
  }

  EXPECT_EQ(imports::parse_city_key("BR-SP-3550308"), (imports::CityKey{"SP", 3550308}));
  EXPECT_EQ(imports::parse_city_key("BR-AC-9999999"), (imports::CityKey{"AC", 9999999}));
  // The state is not compared with the state digits of the code.
  EXPECT_EQ(imports::parse_city_key("BR-AC-3550308"), (imports::CityKey{"AC", 3550308}));
  for (const char* key : {"BR-SP-355030", "BR-SP-35503080", "BR-SP-0550308", "BR-XX-3550308", "br-sp-3550308",
                          "BR-SP-355030a", "BR-SP3550308", "BR--3550308", "BR-SP-+550308", " BR-SP-3550308",
                          "BR-SP-3550308-1"}) {
    EXPECT_EQ(imports::parse_city_key(key), std::nullopt) << key;
  }
}

TEST(HolidaySettingsWords, RequestedYears) {
  EXPECT_EQ(imports::check_holiday_years({2026, 2025, 2026}), (std::vector<std::int32_t>{2025, 2026}));
  EXPECT_EQ(imports::check_holiday_years({1900, 2200}), (std::vector<std::int32_t>{1900, 2200}));
  std::vector<std::int32_t> ten_with_repeats;
  for (int y = 2020; y < 2030; ++y) ten_with_repeats.insert(ten_with_repeats.end(), {y, y});
  EXPECT_EQ(imports::check_holiday_years(ten_with_repeats).size(), 10u);
  const std::vector<std::vector<std::int32_t>> refused = {
      {}, {1899}, {2201}, {2026, -2026}, {2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027, 2028, 2029, 2030}};
  for (const auto& years : refused) {
    const CommandError e = error_of([&] { imports::check_holiday_years(years); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message, "Anos inválidos para os feriados.");
  }
}

TEST(HolidaySettingsRules, NormalisesWhatItAccepts) {
  HolidaySettingsDto given;
  given.regions = {" br-sp", "BR-AC", "BR-SP\t", "br-ba "};
  given.disabled_rule_ids = {"tiradentes", "carnaval", "tiradentes"};
  given.cities = {"br-sp-3550308 ", " BR-SP-3550308", "BR-AC-1200401", "br-rj-3304557"};
  given.optional_as_holiday = true;
  const HolidaySettingsDto clean = imports::validate_holiday_settings(given);
  EXPECT_EQ(clean.regions, (std::vector<std::string>{"BR-AC", "BR-BA", "BR-SP"}));
  EXPECT_EQ(clean.disabled_rule_ids, (std::vector<std::string>{"carnaval", "tiradentes"}));
  EXPECT_EQ(clean.cities, (std::vector<std::string>{"BR-SP-3550308", "BR-AC-1200401", "BR-RJ-3304557"}));
  EXPECT_TRUE(clean.optional_as_holiday);

  // The limits count what is left after the repeats are dropped.
  HolidaySettingsDto at_limits;
  at_limits.disabled_rule_ids = numbered("r", 500);
  at_limits.disabled_rule_ids.push_back("r0");
  for (int i = 0; i < 20; ++i) at_limits.cities.push_back("BR-SP-35000" + std::to_string(10 + i));
  at_limits.cities.push_back("br-sp-3500010");
  const HolidaySettingsDto kept = imports::validate_holiday_settings(at_limits);
  EXPECT_EQ(kept.disabled_rule_ids.size(), 500u);
  EXPECT_EQ(kept.cities.size(), 20u);
}

TEST(HolidaySettingsRules, RefusesWithTheFirstBrokenRule) {
  struct Case {
    std::string what;
    HolidaySettingsDto settings;
    std::string message;
  };
  auto with = [](std::function<void(HolidaySettingsDto&)> f) {
    HolidaySettingsDto s;
    f(s);
    return s;
  };
  const Case cases[] = {
      {"bare country", with([](auto& s) { s.regions = {" br "}; }), "Estado inválido: \"BR\"."},
      {"unknown state", with([](auto& s) { s.regions = {"BR-SP", "br-xx"}; }), "Estado inválido: \"BR-XX\"."},
      {"a city as a region", with([](auto& s) { s.regions = {"BR-SP-3550308"}; }),
       "Estado inválido: \"BR-SP-3550308\"."},
      {"rule with a capital", with([](auto& s) { s.disabled_rule_ids = {"Natal"}; }),
       "Feriado desligado com identificador inválido."},
      {"rule with blanks", with([](auto& s) { s.disabled_rule_ids = {" natal"}; }),
       "Feriado desligado com identificador inválido."},
      {"rule too long", with([](auto& s) { s.disabled_rule_ids = {std::string(65, 'a')}; }),
       "Feriado desligado com identificador inválido."},
      {"501 rules", with([](auto& s) { s.disabled_rule_ids = numbered("r", 501); }), "Feriados desligados demais."},
      {"six digits", with([](auto& s) { s.cities = {" br-sp-355030"}; }), "Cidade inválida: \"BR-SP-355030\"."},
      {"eight digits", with([](auto& s) { s.cities = {"BR-SP-35503080"}; }), "Cidade inválida: \"BR-SP-35503080\"."},
      {"leading zero", with([](auto& s) { s.cities = {"BR-SP-0550308"}; }), "Cidade inválida: \"BR-SP-0550308\"."},
      {"unknown state in a city", with([](auto& s) { s.cities = {"BR-XX-3550308"}; }),
       "Cidade inválida: \"BR-XX-3550308\"."},
      {"21 cities",
       with([](auto& s) {
         for (int i = 0; i < 21; ++i) s.cities.push_back("BR-SP-35000" + std::to_string(10 + i));
       }),
       "Dá para escolher até 20 cidades."},
      // Regions are checked before rules, rules before cities.
      {"region first", with([](auto& s) {
         s.regions = {"XX"};
         s.disabled_rule_ids = {"X"};
         s.cities = {"x"};
       }),
       "Estado inválido: \"XX\"."},
      {"rule before city", with([](auto& s) {
         s.disabled_rule_ids = {"X"};
         s.cities = {"x"};
       }),
       "Feriado desligado com identificador inválido."},
  };
  for (const Case& c : cases) {
    const CommandError e = error_of([&] { imports::validate_holiday_settings(c.settings); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError) << c.what;
    EXPECT_EQ(e.message, c.message) << c.what;
  }
}

class HolidaySettings : public HolidayTest {
 protected:
  void store_raw(const std::string& value) {
    exec("INSERT OR REPLACE INTO app_settings (key, value_json, updated_at) VALUES ('calendar.holidays', '" + value +
         "', '2026-01-01T00:00:00.000Z')");
  }
};

const std::string kDefaults = R"({"regions":[],"optionalAsHoliday":false,"disabledRuleIds":[],"cities":[]})";

TEST_F(HolidaySettings, SavedSettingsComeBackNormalised) {
  EXPECT_EQ(call("holidays_get_settings", json::Value::object()).json, kDefaults);
  const Answer saved = call("holidays_set_settings",
                            {{"settings",
                              {{"regions", {" br-sp", "BR-AC"}},
                               {"cities", {"br-sp-3550308", " BR-SP-3550308"}},
                               {"unknown", 1}}}});
  const std::string expected =
      R"({"regions":["BR-AC","BR-SP"],"optionalAsHoliday":false,"disabledRuleIds":[],"cities":["BR-SP-3550308"]})";
  EXPECT_EQ(saved.json, expected);
  EXPECT_EQ(call("holidays_get_settings", json::Value::object()).json, expected);
  EXPECT_EQ(rows("SELECT value_json, updated_at FROM app_settings WHERE key = 'calendar.holidays'"),
            expected + "|2026-03-01T12:00:00.000Z\n");
  EXPECT_FALSE(logged("Preferência"));
}

TEST_F(HolidaySettings, ARefusedSaveKeepsWhatWasStored) {
  ok("holidays_set_settings", {{"settings", {{"regions", {"BR-RJ"}}}}});
  const std::string before = rows("SELECT * FROM app_settings WHERE key = 'calendar.holidays'");
  EXPECT_EQ(refused("holidays_set_settings", {{"settings", {{"regions", {"BR-SP"}}, {"cities", {"BR-SP-1"}}}}}),
            error_value("VALIDATION_ERROR", "Cidade inválida: \"BR-SP-1\"."));
  EXPECT_EQ(rows("SELECT * FROM app_settings WHERE key = 'calendar.holidays'"), before);
  // Arguments that do not decode never reach the command.
  EXPECT_TRUE(refused("holidays_set_settings", {{"settings", {{"regions", nullptr}}}}).is_string());
  EXPECT_TRUE(refused("holidays_set_settings", {{"settings", {{"optionalAsHoliday", "sim"}}}}).is_string());
  EXPECT_EQ(rows("SELECT * FROM app_settings WHERE key = 'calendar.holidays'"), before);
}

TEST_F(HolidaySettings, AnUnreadableStoredValueGivesTheDefaults) {
  struct Case {
    std::string stored;
    bool logged;
  };
  const Case cases[] = {
      {"{}", false},
      {R"({"cities":["BR-SP-3550308"],"outra":1})", false},
      {"[1]", true},
      {R"({"regions":["XX"]})", true},
      {R"({"regions":["BR-SP"],"regions":["BR-RJ"]})", true},
      {"não é JSON", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    close_log_file();
    std::filesystem::remove(dir / "norvo.log");
    ASSERT_FALSE(install_log_file(dir / "norvo.log"));
    store_raw(c.stored);
    const json::Value got = ok("holidays_get_settings");
    if (c.stored.find("3550308") != std::string::npos) {
      EXPECT_EQ(got["cities"], json::Value({"BR-SP-3550308"}));
    } else {
      EXPECT_EQ(json::write(got), json::write(json::parse(kDefaults)));
    }
    EXPECT_EQ(logged("[AVISO] [Norvo Feriados] Preferência de feriados ilegível; usando o padrão."), c.logged);
    // The stored row is left for the next save to replace.
    EXPECT_EQ(rows("SELECT value_json FROM app_settings WHERE key = 'calendar.holidays'"), c.stored + "\n");
  }
}

}  // namespace
}  // namespace norvo::test
