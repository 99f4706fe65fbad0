/*
 * Follows agent keys through the database: making, verifying and revoking them, and reading back
 * what was stored. The fixture's helpers each run one operation through with_conn, and the tests
 * check both what it returns and the text of the one "agents" row in app_settings, which holds the
 * switch and the keys together. Verification works only after the switch is turned on, so the
 * tests that need it call enable(true) first. Time comes from the fixture's clock, which a test
 * can set and move by hand.
 */
#include "agents/keys.h"

#include <fstream>
#include <sstream>

#include "agent_fixture.h"
#include "core/checksum.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"

namespace norvo::test {
namespace {

using agents::NewKeyInput;

class AgentKeys : public AgentDb {
 protected:
  agents::CreatedKey create(NewKeyInput in) {
    return db->with_conn([&](sqlite3* c) { return agents::create_agent_key(c, in, clock, rnd); });
  }
  // The VALIDATION_ERROR message, or nothing when the key was made.
  std::optional<std::string> refusal(NewKeyInput in) {
    try {
      create(std::move(in));
      return std::nullopt;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.code, CommandErrorCode::ValidationError) << e.message;
      return e.message;
    }
  }
  // Not a pure read: a successful check can also write the time of last use into the row.
  std::optional<agents::StoredKey> verify(std::string_view token) {
    return db->with_conn([&](sqlite3* c) { return agents::verify_agent_key_on(c, token, clock); });
  }
  agents::AgentSettings settings() {
    return db->with_conn([](sqlite3* c) { return agents::load_agent_settings(c); });
  }
  void enable(bool on) {
    db->with_conn([&](sqlite3* c) { agents::set_agents_enabled(c, on, clock); });
  }
};

// No list and an empty list are different things: the first is accepted and stored as no list, the
// second is refused.
NewKeyInput input(std::string name, std::optional<std::vector<std::string>> spaces = std::nullopt) {
  NewKeyInput in;
  in.name = std::move(name);
  in.spaces = std::move(spaces);
  return in;
}

// Repeats the bytes given, so 60 times "é" is 60 characters but 120 bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(AgentKeys, NameAndSpaceRules) {
  const std::string name_msg = "Dê um nome à chave (até 60 caracteres), por exemplo \"Claude no trabalho\".";
  const std::string v7 = new_uuid_v7().to_string();
  std::string upper = new_uuid_v4().to_string();
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    NewKeyInput in;
    std::optional<std::string> refused;
  };
  // The name limit counts characters: 60 times "é" passes with its 120 bytes, 61 times does not. A
  // name of only blanks counts as empty, the no-break space U+00A0 included. A version 7
  // identifier is well formed and still refused for its version, while capitals and repeats are
  // accepted.
  const std::vector<Case> cases = {
      {input(repeat("é", 60)), std::nullopt},
      {input(repeat("é", 61)), name_msg},
      {input(" \t\u00a0 "), name_msg},
      {input("x", std::vector<std::string>{}), "Escolha pelo menos um espaço, ou \"Todos os espaços\"."},
      {input("x", std::vector<std::string>{"nao-e-uuid"}),
       "Identificador 'nao-e-uuid' inválido: deve ser um UUIDv4 puro RFC 4122."},
      {input("x", std::vector<std::string>{v7}), "Identificador '" + v7 + "' inválido: versão do UUID deve ser v4."},
      {input("x", std::vector<std::string>{upper, upper}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.in), c.refused) << c.in.name;
  // Only the accepted ones were stored, spaces exactly as given.
  const auto stored = settings();
  // Of the seven cases only the first and the last were accepted.
  ASSERT_EQ(stored.keys.size(), 2u);
  EXPECT_EQ(stored.keys[0].spaces, std::nullopt);
  ASSERT_TRUE(stored.keys[1].spaces.has_value());
  // Neither put in lower case nor freed of the repeat.
  EXPECT_EQ(*stored.keys[1].spaces, (std::vector<std::string>{upper, upper}));
}

TEST_F(AgentKeys, TheTokenIsShownOnceAndOnlyItsDigestIsStored) {
  const auto made = create(input(" Leitor "));
  ASSERT_EQ(made.token.size(), 6u + 64u);
  EXPECT_EQ(made.token.substr(0, 6), "norvo_");
  // Only lower-case hex digits after the prefix.
  EXPECT_EQ(made.token.find_first_not_of("0123456789abcdef", 6), std::string::npos);
  EXPECT_EQ(made.key.name, "Leitor");
  EXPECT_EQ(made.key.hint, made.token.substr(made.token.size() - 4));
  // The digest covers the whole token, prefix included.
  EXPECT_EQ(made.key.hash, sha256_hex(made.token).value());
  EXPECT_EQ(made.key.last_used_at, std::nullopt);

  const std::string stored = setting("agents").value();
  // Looks for the part after the prefix, which is the secret one.
  EXPECT_EQ(stored.find(made.token.substr(6)), std::string::npos);
  EXPECT_NE(stored.find(made.key.hash), std::string::npos);
  // Pins the member order of the stored text, and shows that making a key does not turn the switch
  // on.
  EXPECT_EQ(stored.rfind("{\"enabled\":false,\"keys\":[{\"id\":", 0), 0u) << stored;
  EXPECT_NE(stored.find("\"permissions\":{\"write\":false,\"delete\":false,\"admin\":false},\"createdAt\""),
            std::string::npos);
}

TEST_F(AgentKeys, TheFiftyFirstKeyWaitsForARevocation) {
  std::string first_id;
  for (int i = 0; i < 50; ++i) {
    const auto made = create(input("k" + std::to_string(i)));
    if (i == 0) first_id = made.key.id;
  }
  // The fifty keys made above fill the limit, so the next one is refused until a place is free.
  EXPECT_EQ(refusal(input("demais")), "Chaves demais: revogue as que não usa mais.");
  const std::string before = setting("agents").value();
  // Revoking an unknown id raises no error and leaves the row the same to the byte.
  db->with_conn([&](sqlite3* c) { agents::revoke_agent_key(c, "no-such-id", clock); });
  EXPECT_EQ(setting("agents").value(), before);
  db->with_conn([&](sqlite3* c) { agents::revoke_agent_key(c, first_id, clock); });
  EXPECT_EQ(refusal(input("agora sim")), std::nullopt);
  // A new key goes to the end of the list, not into the place of the revoked one.
  EXPECT_EQ(settings().keys.back().name, "agora sim");
}

TEST_F(AgentKeys, VerificationRefusesWhatItMust) {
  const auto made = create(input("k"));
  // A good token is refused while the switch is off; the same one passes below once it is on.
  EXPECT_EQ(verify(made.token), std::nullopt) << "switched off";
  enable(true);
  EXPECT_TRUE(verify(made.token).has_value());
  // Apart from the empty one, these are near misses of a good token: one character short, the
  // prefix in capitals, a space added, and padding of 131 characters that brings the 70 up to 201.
  const std::vector<std::string> refused = {
      "",
      made.token.substr(0, made.token.size() - 1),
      "NORVO_" + made.token.substr(6),
      made.token + " ",
      made.token + std::string(201 - made.token.size(), 'a'),
  };
  for (const auto& t : refused) EXPECT_EQ(verify(t), std::nullopt) << t;
  db->with_conn([&](sqlite3* c) { agents::revoke_agent_key(c, made.key.id, clock); });
  EXPECT_EQ(verify(made.token), std::nullopt) << "revoked";
}

TEST_F(AgentKeys, AKeyOfTheRightPrefixButTooLongReadsNoSettings) {
  const auto made = create(input("k"));
  // Both tokens below are refused, so the results alone cannot tell them apart. The spoiled row
  // makes the difference visible, because reading it leaves a line in the log.
  enable(true);
  // A row that logs when it is read.
  sql("UPDATE app_settings SET value_json = 'x' WHERE key = 'agents'");
  const auto log = dir.path() / "logs";
  ASSERT_TRUE(open_log_in_data_dir(dir.path()));
  // 6 + 195 = 201 bytes, turned away by length before the settings are read. The real token after
  // it has 70 bytes and does reach the row.
  EXPECT_EQ(verify("norvo_" + std::string(195, 'a')), std::nullopt);
  EXPECT_EQ(verify(made.token), std::nullopt);
  // Closed before the file is read, so that what was logged is in it.
  close_log_file();
  std::ifstream in(log / "norvo.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string lines = text.str();
  // The line must be there once, from the real token, and not a second time.
  const auto first = lines.find("Configuração \"agents\" ilegível");
  ASSERT_NE(first, std::string::npos) << lines;
  EXPECT_EQ(lines.find("Configuração \"agents\" ilegível", first + 1), std::string::npos) << "read once, for the 200-byte key only";
}

TEST_F(AgentKeys, LastUseIsWrittenOncePerMinute) {
  const auto made = create(input("k"));
  enable(true);
  clock.set(std::chrono::system_clock::time_point(std::chrono::milliseconds(1772359260000)));  // 10:01:00.000
  ASSERT_TRUE(verify(made.token).has_value());
  const std::string after_first = setting("agents").value();
  EXPECT_NE(after_first.find("\"lastUsedAt\":\"2026-03-01T10:01:00.000Z\""), std::string::npos);
  // After 59 seconds the check passes but still reports the old time, and the row is not written.
  clock.advance(std::chrono::seconds(59));
  EXPECT_EQ(verify(made.token)->last_used_at, "2026-03-01T10:01:00.000Z");
  EXPECT_EQ(setting("agents").value(), after_first);
  // 59 + 1 = 60 seconds: a full minute is already enough for a new write.
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(verify(made.token)->last_used_at, "2026-03-01T10:02:00.000Z");
  EXPECT_NE(setting("agents").value(), after_first);
}

TEST_F(AgentKeys, AnUnreadableRowIsSwitchedOffWithNoKeysUntilTheNextSave) {
  // In order: not JSON, a member given twice, a number where a boolean belongs, and a key without
  // most of its members. The last shows that one bad key voids the whole row, its "enabled":true
  // included.
  for (const char* bad : {"x", "{\"enabled\":true,\"enabled\":true,\"keys\":[]}", "{\"enabled\":1}",
                          "{\"enabled\":true,\"keys\":[{\"id\":\"a\"}]}"}) {
    // The row is missing in the first round and present afterwards, so the statement has to cover
    // both.
    sql(std::string("INSERT INTO app_settings (key, value_json, updated_at) VALUES ('agents', '") + bad +
        "', 'x') ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json");
    const auto s = settings();
    EXPECT_FALSE(s.enabled) << bad;
    EXPECT_TRUE(s.keys.empty()) << bad;
  }
  // Making a key starts from the empty settings and replaces the unreadable row, so exactly one
  // key is found afterwards.
  create(input("k"));
  EXPECT_EQ(settings().keys.size(), 1u);
}

}  // namespace
}  // namespace norvo::test
