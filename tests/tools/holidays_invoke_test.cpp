// The holiday settings through the command tool, on a data folder kept
// between runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures/tool_run.h"

namespace {

using norvo::test::invoke;
using norvo::test::ToolRun;

// Settings are saved in one run and read in another, so the second answer can only come from the
// data folder. Saving trims and upper-cases each code, sorts regions and drops repeats: "
// br-sp","BR-AC" becomes "BR-AC","BR-SP", and the two spellings of the city become one.
TEST(HolidaySettingsInvoke, SavedSettingsAreNormalisedAndKept) {
  const auto data = std::filesystem::temp_directory_path() / ("norvo-invoke-feriados-" + std::to_string(getpid()));
  std::filesystem::remove_all(data);
  const std::string expected =
      R"({"regions":["BR-AC","BR-SP"],"optionalAsHoliday":false,"disabledRuleIds":[],"cities":["BR-SP-3550308"]})";
  // The request leaves out optionalAsHoliday and disabledRuleIds, yet the answer must spell them
  // out as false and [].
  const ToolRun set = invoke({"--data", data.string(), "holidays_set_settings",
                              R"({"settings":{"regions":[" br-sp","BR-AC"],"cities":["br-sp-3550308"," BR-SP-3550308"]}})"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, expected + "\n");
  const ToolRun get = invoke({"--data", data.string(), "holidays_get_settings"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, expected + "\n");
  std::filesystem::remove_all(data);
}

}  // namespace
