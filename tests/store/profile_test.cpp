/*
 * Covers the first-run welcome: reading the profile before it, completing it, refused names, and
 * decoding its payload. The database tests call boot() first and then compare the returned DTO
 * with the users, workspaces and app_settings rows, so a result that was not stored would show.
 */
#include "store/profile.h"

#include "fixtures/space_fixture.h"

namespace norvo::test {
namespace {

using Profile = SpaceDb;

TEST_F(Profile, BeforeTheWelcome) {
  boot();
  db::ProfileDto p = db::profile_read(conn);
  EXPECT_EQ(json::write(p.to_json()), R"({"displayName":"Usuário Local","welcomed":false})");
}

TEST_F(Profile, WelcomeNormalisesTheNameAndNamesThePersonalSpace) {
  boot();
  db::ProfileDto p = db::complete_welcome(conn, std::string("  Ana \t\n  Lima  "));
  EXPECT_EQ(p.display_name, "Ana Lima");
  EXPECT_TRUE(p.welcomed);
  // The slug does not follow the new name, the revision is 1 and the outbox stays empty, so this
  // rename queues nothing for sync.
  EXPECT_EQ(text("SELECT name || '|' || slug || '|' || sync_revision FROM workspaces"),
            "Espaço de Ana Lima|meu-espaco|1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);

  // Once renamed by its user the space keeps its name; the setting is
  // refreshed and any stored value counts as welcomed.
  sql("UPDATE workspaces SET name = 'Minha mesa'");
  // Without a WHERE this overwrites every setting, the welcomed flag included; the second welcome
  // must write it back to true.
  sql("UPDATE app_settings SET value_json = 'false'");
  p = db::complete_welcome(conn, std::string("Bia"));
  EXPECT_EQ(p.display_name, "Bia");
  EXPECT_TRUE(p.welcomed);
  EXPECT_EQ(text("SELECT name FROM workspaces"), "Minha mesa");
  EXPECT_EQ(text("SELECT value_json FROM app_settings WHERE key = 'profile.welcomed'"), "true");
}

TEST_F(Profile, WelcomeRefusalsChangeNothing) {
  boot();
  // The limit counts characters, not bytes: ç takes two bytes in UTF-8, so this accepted name is
  // 120 bytes long.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "ç";
  EXPECT_EQ(db::complete_welcome(conn, sixty).display_name, sixty);
  // The explicit length of the last name keeps its embedded NUL, which would otherwise end the
  // string after A.
  struct Case {
    std::optional<std::string> name;
    const char* message;
  } cases[] = {
      {std::nullopt, "Diga como você quer ser chamado."},
      {std::string(""), "Diga como você quer ser chamado."},
      {std::string(" \u0085\u00a0 "), "Diga como você quer ser chamado."},
      {sixty + "a", "O nome pode ter até 60 caracteres."},
      {std::string("Ana\x7f"), "O nome tem caracteres inválidos."},
      {std::string("A\x00na", 4), "O nome tem caracteres inválidos."},
  };
  for (const Case& c : cases) {
    auto e = error_of([&] { db::complete_welcome(conn, c.name); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message, c.message);
  }
  // The last accepted name is still stored after six refusals.
  EXPECT_EQ(text("SELECT display_name FROM users"), sixty);
}

TEST(WelcomePayload, DisplayNameMayBeMissingOrNull) {
  EXPECT_FALSE(db::CompleteWelcomePayloadDto::from_json(json::parse("{}")).display_name);
  EXPECT_FALSE(
      db::CompleteWelcomePayloadDto::from_json(json::parse(R"({"displayName":null})")).display_name);
  EXPECT_EQ(db::CompleteWelcomePayloadDto::from_json(json::parse(R"({"displayName":"X"})"))
                .display_name,
            "X");
  EXPECT_THROW(db::CompleteWelcomePayloadDto::from_json(json::parse(R"({"displayName":1})")),
               json::DecodeError);
}

}  // namespace
}  // namespace norvo::test
