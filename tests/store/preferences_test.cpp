/*
 * Checks how calendar preferences are normalised and how stored ones are read back. The first two
 * tests pass values built in memory to normalize_calendar_preferences and compare the resulting
 * JSON or the refusal. The last one writes raw JSON under one key of app_settings and reads it
 * through read_calendar_preferences, which covers rows that did not pass through normalisation.
 */
#include "store/preferences.h"

#include <fmt/format.h>

#include "fixtures/space_fixture.h"

namespace norvo::test {
namespace {

constexpr const char* kA = "aaaaaaaa-0000-4000-8000-000000000000";
constexpr const char* kB = "bbbbbbbb-0000-4000-8000-000000000000";

// Fills the DTO by position, so the arguments keep its field order: zone, hidden spaces, personal
// space.
db::CalendarPreferencesDto prefs(std::optional<std::string> tz,
                                 std::optional<std::vector<std::string>> hidden,
                                 std::optional<std::string> personal) {
  return {std::move(tz), std::move(hidden), std::move(personal)};
}

TEST(CalendarPreferences, Normalising) {
  // Outer blanks go from the zone and from the personal id, and the hidden list A, B, A keeps its
  // first occurrences in order: A, B.
  db::CalendarPreferencesDto n = db::normalize_calendar_preferences(
      prefs(std::string("  America/Sao_Paulo "), std::vector<std::string>{kA, kB, kA},
            std::string("  ") + kB + " "));
  EXPECT_EQ(json::write(n.to_json()),
            std::string(R"({"timezoneId":"America/Sao_Paulo","hiddenSpaceIds":[")") + kA +
                R"(",")" + kB + R"("],"personalSpaceId":")" + kB + R"("})");

  db::CalendarPreferencesDto blank =
      db::normalize_calendar_preferences(prefs(std::string("   "), std::nullopt, std::string("")));
  EXPECT_EQ(json::write(blank.to_json()),
            R"({"timezoneId":null,"hiddenSpaceIds":[],"personalSpaceId":null})");

  // Duplicates go before the length limit applies: these 600 entries pass because they shrink to
  // 1, while 501 distinct ids are refused in the next test.
  std::vector<std::string> copies(600, kA);
  EXPECT_EQ(db::normalize_calendar_preferences(prefs(std::nullopt, copies, std::nullopt))
                .hidden_space_ids->size(),
            1u);
}

TEST(CalendarPreferences, NormalisingRefusals) {
  std::vector<std::string> many;
  // The counter in hex gives 501 different ids, 00000000 to 000001f4, so removing duplicates
  // cannot shorten the list.
  for (int i = 0; i < 501; ++i) many.push_back(fmt::format("{:08x}-0000-4000-8000-000000000000", i));
  struct Case {
    db::CalendarPreferencesDto in;
    std::string message;
  } cases[] = {
      {prefs(std::string("+03:00"), std::nullopt, std::nullopt),
       "Fuso horário inválido: \"+03:00\"."},
      {prefs(std::string(65, 'a'), std::nullopt, std::nullopt),
       "Fuso horário inválido: \"" + std::string(65, 'a') + "\"."},
      {prefs(std::string("Sao Paulo"), std::nullopt, std::nullopt),
       "Fuso horário inválido: \"Sao Paulo\"."},
      {prefs(std::nullopt, std::vector<std::string>{std::string(" ") + kA}, std::nullopt),
       std::string("Identificador ' ") + kA + "' inválido: deve ser um UUIDv4 puro RFC 4122."},
      {prefs(std::nullopt, many, std::nullopt), "Espaços demais na lista."},
  };
  for (const Case& c : cases) {
    auto e = error_of([&] { db::normalize_calendar_preferences(c.in); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message, c.message);
  }
  // A plus sign inside a name is allowed, and 64 characters pass where 65 fail. The check is on
  // form: 64 letters a name no real zone.
  EXPECT_NO_THROW(db::validate_timezone_id("Etc/GMT+3"));
  EXPECT_NO_THROW(db::validate_timezone_id(std::string(64, 'a')));
}

using StoredPreferences = SpaceDb;

TEST_F(StoredPreferences, ReadWithDefaults) {
  auto store = [&](const std::string& value) {
    db::Statement(conn,
             "INSERT INTO app_settings (key, value_json, updated_at) VALUES "
             "('calendar.preferences', ?1, '2026-01-01T00:00:00.000Z') ON CONFLICT(key) DO "
             "UPDATE SET value_json = excluded.value_json")
        .bind(1, value)
        .run();
  };
  auto read = [&] { return json::write(db::read_calendar_preferences(conn).to_json()); };
  const std::string nothing = R"({"timezoneId":null,"hiddenSpaceIds":null,"personalSpaceId":null})";

  // With no row the hidden list is null; the empty object stored next yields an empty list, so the
  // two states stay distinct.
  EXPECT_EQ(read(), nothing);
  store("{}");
  EXPECT_EQ(read(), R"({"timezoneId":null,"hiddenSpaceIds":[],"personalSpaceId":null})");
  store(std::string(R"({"timezoneId":"UTC","hiddenSpaceIds":[")") + kA + R"("],"x":1})");
  EXPECT_EQ(read(), std::string(R"({"timezoneId":"UTC","hiddenSpaceIds":[")") + kA +
                        R"("],"personalSpaceId":null})");
  // One bad value discards all three choices.
  for (const std::string& bad :
       {std::string(R"({"timezoneId":"+3","hiddenSpaceIds":[")") + kA + R"("]})",
        std::string(R"({"timezoneId":"UTC","timezoneId":"UTC"})"), std::string("{} x"),
        std::string("[")}) {
    store(bad);
    EXPECT_EQ(read(), nothing) << bad;
  }
}

}  // namespace
}  // namespace norvo::test
