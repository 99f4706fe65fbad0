/*
 * Reads the current user's display name and welcome flag, and completes the welcome. The name is
 * cleaned before the transaction opens, so a refused name writes nothing; the user row, the
 * personal space's name and the flag are then committed together. The profile handed back is read
 * from the database after that commit.
 */
#include "store/profile.h"

#include "core/errors.h"
#include "core/text.h"
#include "core/time.h"
#include "store/access.h"
#include "store/mod.h"
#include "store/store_failures.h"
#include "store/app_settings.h"

namespace norvo::db {

namespace {

constexpr std::size_t kMaxDisplayNameChars = 60;
constexpr std::size_t kMaxSpaceNameChars = 255;

// Joins the words with single spaces, so "  Ana   Maria " becomes "Ana Maria". Absent and blank
// input fail alike, and the limit of 60 applies to the joined name, in scalars and not bytes.
std::string normalize_display_name(const std::optional<std::string>& raw) {
  std::string name;
  if (raw) {
    for (std::string_view piece : split_white_space(*raw)) {
      if (!name.empty()) name += ' ';
      name += piece;
    }
  }
  if (name.empty()) throw validation_error("Diga como você quer ser chamado.");
  if (scalar_count(name) > kMaxDisplayNameChars) {
    throw validation_error("O nome pode ter até 60 caracteres.");
  }
  // next_scalar moves pos forward, so the loop has no step of its own.
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t c = next_scalar(name, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      throw validation_error("O nome tem caracteres inválidos.");
    }
  }
  return name;
}

// Since pos stops only between scalars, the cut can't split a multi-byte character; shorter text
// comes back whole.
std::string first_scalars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) next_scalar(text, pos);
  return std::string(text.substr(0, pos));
}

}  // namespace

json::Ordered ProfileDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["displayName"] = display_name;
  o["welcomed"] = welcomed;
  return o;
}

CompleteWelcomePayloadDto CompleteWelcomePayloadDto::from_json(const json::Value& value) {
  CompleteWelcomePayloadDto p;
  json::Fields(value, "struct CompleteWelcomePayloadDto")
      .optional("displayName", p.display_name)
      .read();
  return p;
}

ProfileDto profile_read(sqlite3* conn) {
  const std::string user = current_user_id(conn);
  return guarded(log_sqlite_storage_failure, [&] {
    ProfileDto p;
    {
      Statement st(conn, "SELECT display_name FROM users WHERE id = ?1");
      st.bind(1, user);
      if (!st.step()) throw no_row_error();
      p.display_name = st.text(0);
    }
    // Only the presence of the setting counts; its value is not looked at.
    p.welcomed = read_app_setting(conn, settings::kProfileWelcomed).has_value();
    return p;
  });
}

ProfileDto complete_welcome(sqlite3* conn, const std::optional<std::string>& display_name) {
  const std::string name = normalize_display_name(display_name);
  guarded(log_sqlite_storage_failure, [&] {
    Transaction tx(conn);
    const std::string user = current_user_id(conn);
    const std::string now = now_text();
    Statement(conn, "UPDATE users SET display_name = ?1, updated_at = ?2 WHERE id = ?3")
        .bind(1, name)
        .bind(2, now)
        .bind(3, user)
        .run();
    // Name and slug must both still match, so a renamed space keeps its name. The prefix has 10
    // scalars and the name at most 60, so the result stays at 70 or below, well under the cut at
    // 255.
    Statement(conn,
         "UPDATE workspaces SET name = ?1, updated_at = ?2\n"
         "WHERE owner_id = ?3 AND is_personal = 1 AND name = ?4 AND slug = ?5")
        .bind(1, first_scalars("Espaço de " + name, kMaxSpaceNameChars))
        .bind(2, now)
        .bind(3, user)
        .bind(4, "Meu Espaço")
        .bind(5, "meu-espaco")
        .run();
    write_app_setting(conn, settings::kProfileWelcomed, "true", now);
    tx.commit();
  });
  return profile_read(conn);
}

}  // namespace norvo::db
