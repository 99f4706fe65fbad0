// Reading the server's account record: what may be left out, what may not,
// and that a refusal never repeats the person's data.
#include "account/account_records.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace norvo::account {
namespace {

// A record with each known key present, in the order the record is written. Every call parses a
// new value, so a test may erase or overwrite keys without touching another case.
json::Value full_record() {
  return json::parse(R"({"id":"u1","username":"ana.silva","email":"ana@example.com","emailVerified":false,)"
                     R"("phone":"(11) 98765-4321","displayName":"Ana","hasPassword":true,"hasGoogle":false,)"
                     R"("createdAt":"2026-01-02T03:04:05.678Z","team":false,"avatarUpdatedAt":null})");
}

TEST(AccountClientRecords, WritesElevenKeysInOrderAndReadsThemBack) {
  json::Value v = full_record();
  // A key the record does not know is passed over on reading and must not come back in the written
  // text.
  v["extra"] = "ignorado";
  const AccountDto a = AccountDto::from_json(v);
  // Compared as text, not as JSON values, so a change in key order fails too.
  EXPECT_EQ(json::write(a.to_json()),
            R"({"id":"u1","username":"ana.silva","email":"ana@example.com","emailVerified":false,)"
            R"("phone":"(11) 98765-4321","displayName":"Ana","hasPassword":true,"hasGoogle":false,)"
            R"("createdAt":"2026-01-02T03:04:05.678Z","team":false,"avatarUpdatedAt":null})");
  EXPECT_EQ(AccountDto::from_json(json::parse(json::write(a.to_json()))), a);
}

TEST(AccountClientRecords, OptionalKeysDefaultAndRequiredOnesRefuse) {
  json::Value lean = full_record();
  lean.erase("team");
  lean.erase("phone");
  lean.erase("avatarUpdatedAt");
  const AccountDto a = AccountDto::from_json(lean);
  EXPECT_FALSE(a.team);
  EXPECT_EQ(a.phone, std::nullopt);
  EXPECT_EQ(a.avatar_updated_at, std::nullopt);

  struct Case {
    const char* key;
    // Null is the marker for erasing the key, so this table cannot try an explicit null.
    json::Value value;  // null: the key is left out
    const char* error;
  };
  const Case cases[] = {
      {"createdAt", nullptr, "campo `createdAt` ausente"},
      {"id", nullptr, "campo `id` ausente"},
      {"emailVerified", "sim", "campo `emailVerified`: texto, esperado booleano"},
      {"email", 7, "campo `email`: número inteiro, esperado texto"},
      {"phone", true, "campo `phone`: booleano, esperado texto ou null"},
      {"team", nullptr, ""},
  };
  for (const Case& c : cases) {
    json::Value v = full_record();
    if (c.value.is_null())
      v.erase(c.key);
    else
      v[c.key] = c.value;
    // An empty error text marks a row that must be accepted: a record without team still reads.
    if (*c.error == '\0') {
      EXPECT_NO_THROW(AccountDto::from_json(v)) << c.key;
      continue;
    }
    try {
      AccountDto::from_json(v);
      ADD_FAILURE() << c.key << " was accepted";
    } catch (const RecordError& e) {
      // The whole text is compared, so it can name the key and the type found but not the value:
      // for emailVerified holding "sim" it says texto, and "sim" appears nowhere.
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // Valid JSON that is not an object is refused with the same error type.
  EXPECT_THROW(AccountDto::from_json(json::parse("[]")), RecordError);
}

TEST(AccountClientRecords, StatusAndCachedPictureKeepTheirOrder) {
  EXPECT_EQ(json::write(AccountStatusDto{}.to_json()), R"({"signedIn":false,"account":null,"offline":false})");
  EXPECT_EQ(json::write(CachedAvatar{"t1", "data:image/png;base64,AA=="}.to_json()),
            R"({"updatedAt":"t1","dataUrl":"data:image/png;base64,AA=="})");
  // Both keys of a kept picture are required; with dataUrl absent there is no default to fall back
  // on.
  EXPECT_THROW(CachedAvatar::from_json(json::parse(R"({"updatedAt":"t1"})")), RecordError);
}

}  // namespace
}  // namespace norvo::account
