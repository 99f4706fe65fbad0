/*
 * Builds command errors and checks the JSON sent to the caller, the short display form and what
 * survives a throw. It also checks that an autostart failure puts its cause in the log and only
 * the given message in the answer.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

namespace norvo {
namespace {

TEST(CommandError, SerializesCodeMessageAndOptionalDetails) {
  struct Case {
    CommandError error;
    std::string json;
  };
  // Details that are unset leave the key out, while a JSON null is written as null. Object keys
  // come out sorted, so alfa precedes zeta; quotes and newlines are escaped, but "/" and "ç" are
  // not.
  const Case cases[] = {
      {not_found_error("Nota não encontrada."),
       R"({"code":"RESOURCE_NOT_FOUND","message":"Nota não encontrada."})"},
      {command_error(CommandErrorCode::NotInitialized, "a"), R"({"code":"NOT_INITIALIZED","message":"a"})"},
      {command_error(CommandErrorCode::NoActiveSession, "b"), R"({"code":"NO_ACTIVE_SESSION","message":"b"})"},
      {access_denied_error("c"), R"({"code":"WORKSPACE_ACCESS_DENIED","message":"c"})"},
      {validation_error("d"), R"({"code":"VALIDATION_ERROR","message":"d"})"},
      {conflict_error("e"), R"({"code":"CONFLICT","message":"e"})"},
      {storage_error("f"), R"({"code":"STORAGE_ERROR","message":"f"})"},
      {CommandError(CommandErrorCode::Conflict, "g", json::Value(nullptr)),
       R"({"code":"CONFLICT","message":"g","details":null})"},
      {CommandError(CommandErrorCode::Conflict, "h\"\n/",
                    json::Value{{"zeta", 1}, {"alfa", json::Value::array({true, "ç"})}}),
       R"({"code":"CONFLICT","message":"h\"\n/","details":{"alfa":[true,"ç"],"zeta":1}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(serialize_command_error(c.error), c.json);
}

TEST(CommandError, DisplayFormAndPlainRejection) {
  CommandError e = validation_error("Nota não encontrada.");
  // Set to show that the display form leaves details out.
  e.details = json::Value{{"x", 1}};
  EXPECT_EQ(display_form(e), "[VALIDATION_ERROR] Nota não encontrada.");
  // A plain rejection is a bare JSON string, not an object with a code.
  EXPECT_EQ(serialize_plain_rejection("Não foi \"possível\"."), R"("Não foi \"possível\".")");
}

TEST(CommandError, ThrownAndCaughtKeepsEverything) {
  try {
    throw_error(CommandError(CommandErrorCode::StorageError, "m", json::Value(3)));
  } catch (const std::exception& ex) {
    EXPECT_STREQ(ex.what(), "m");
    // Succeeds only if the error was thrown with its full type; a copy sliced to std::exception
    // would give null here.
    const auto* e = dynamic_cast<const CommandError*>(&ex);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, CommandErrorCode::StorageError);
    EXPECT_EQ(*e->details, json::Value(3));
  }
}

TEST(CommandError, AutostartFailureIsLoggedAndAnsweredPlainly) {
  testing::internal::CaptureStderr();  // no log file installed: lines go to standard error
  const std::string answer = map_autostart_error("acesso negado", "Não foi possível mudar a inicialização.");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "Não foi possível mudar a inicialização.");
  // Searches instead of comparing the whole text, because other characters come before the level
  // tag.
  EXPECT_NE(err.find(" [AVISO] [INICIALIZAÇÃO] Não foi possível mudar: acesso negado\n"), std::string::npos)
      << err;
}

}  // namespace
}  // namespace norvo
