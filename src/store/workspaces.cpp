/*
 * Lists and changes the current user's spaces on a connection the caller has already locked.
 * Creating and renaming normalise the name first, then do the duplicate check, the row writes and
 * the outbox record in one transaction, so a change and its sync record commit together. Listing
 * joins the membership table and works out the permission flags row by row. Renaming and deleting
 * read that same list, one to build its reply, the other to check the last-space rule and the
 * confirmation.
 */
#include "store/workspaces.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "core/validators.h"
#include "store/access.h"
#include "store/backup.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/store_failures.h"

namespace norvo::db {

namespace {

constexpr std::size_t kMaxNameChars = 100;
constexpr std::size_t kMaxSlugChars = 60;

// Covers the C0 controls, DEL and the C1 range; 0xA0, the no-break space, falls just outside.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The first `count` scalar values of the text.
std::string_view prefix_scalars(std::string_view text, std::size_t count) {
  // Moves by whole scalar values, so the cut does not split a UTF-8 sequence; a text shorter than
  // `count` comes back whole.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) next_scalar(text, pos);
  return text.substr(0, pos);
}

std::string_view trim_hyphens_end(std::string_view s) {
  while (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return s;
}

// Answers 0 for a character it does not fold, which the caller reads as "keep it". Only lower-case
// letters are listed, so the text must be lowered first: 'Á' gives 0 here.
char fold_accent(char32_t c) {
  switch (c) {
    case U'à': case U'á': case U'â': case U'ã': case U'ä': case U'å': return 'a';
    case U'ç': return 'c';
    case U'è': case U'é': case U'ê': case U'ë': return 'e';
    case U'ì': case U'í': case U'î': case U'ï': return 'i';
    case U'ñ': return 'n';
    case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': return 'o';
    case U'ù': case U'ú': case U'û': case U'ü': return 'u';
    default: return 0;
  }
}

// Column numbers follow the SELECT in list_workspaces, so the two must change together. The
// statement must already stand on a row.
WorkspaceDto read_listed_row(sqlite3* conn, Statement& st, std::string_view user_id) {
  WorkspaceDto w;
  guarded(log_sqlite_storage_failure, [&] {
    w.id = st.text(0);
    w.name = st.text(1);
    w.slug = st.text(2);
    w.owner_id = st.text(3);
    w.is_personal = st.int64(4) == 1;
    w.created_at = st.text(5);
    w.updated_at = st.text(6);
    w.role = st.text(7);
  });
  w.can_create = is_space_owner(conn, w.id, user_id);
  // One role text that does not parse fails the whole listing, because the three flags below are
  // computed from the parsed role.
  auto role = parse_space_role(w.role);
  if (!role) throw access_denied_error("Papel de usuário inválido encontrado no workspace.");
  w.can_edit_events = role_may_edit_events(conn, w.id, *role);
  w.can_add_events = role_may_add_events(conn, w.id, *role);
  w.can_create_polls = role_may_manage_polls(conn, w.id, *role);
  return w;
}

}  // namespace

json::Ordered WorkspaceDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["name"] = name;
  o["slug"] = slug;
  o["ownerId"] = owner_id;
  o["isPersonal"] = is_personal;
  o["createdAt"] = created_at;
  o["updatedAt"] = updated_at;
  o["role"] = role;
  o["canCreate"] = can_create;
  o["canEditEvents"] = can_edit_events;
  o["canAddEvents"] = can_add_events;
  o["canCreatePolls"] = can_create_polls;
  return o;
}

json::Value WorkspaceDto::to_value() const {
  // Copied from to_json, so a field added there reaches both forms.
  json::Value v = json::Value::object();
  const json::Ordered text_form = to_json();
  for (auto it = text_form.begin(); it != text_form.end(); ++it) v[it.key()] = *it;
  return v;
}

WorkspaceDto WorkspaceDto::from_value(const json::Value& value) {
  WorkspaceDto w;
  auto on = [](bool& out) { return [&out](json::Node v) { out = v.boolean(); }; };
  json::Fields(value, "struct WorkspaceDto")
      .required("id", w.id)
      .required("name", w.name)
      .required("slug", w.slug)
      .required("ownerId", w.owner_id)
      .required("isPersonal", w.is_personal)
      .required("createdAt", w.created_at)
      .required("updatedAt", w.updated_at)
      .required("role", w.role)
      .required("canCreate", w.can_create)
      .defaulted("canEditEvents", on(w.can_edit_events))
      .defaulted("canAddEvents", on(w.can_add_events))
      .defaulted("canCreatePolls", on(w.can_create_polls))
      .read();
  return w;
}

// Joins the pieces with single spaces, so "  Sala   A " becomes "Sala A". The checks run on that
// result: surplus spaces do not count towards the limit, and length is in scalar values, not
// bytes, so 100 letters "é" pass although they take 200 bytes.
std::string validate_workspace_name(std::string_view name) {
  std::string out;
  for (std::string_view piece : split_white_space(name)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  if (out.empty()) throw validation_error("Nome do espaço não pode ser vazio ou conter apenas espaços.");
  if (scalar_count(out) > kMaxNameChars) {
    throw validation_error(
        fmt::format("Nome do espaço excede o limite máximo de {} caracteres.", kMaxNameChars));
  }
  for (std::size_t pos = 0; pos < out.size();) {
    if (is_control(next_scalar(out, pos))) {
      throw validation_error("Nome do espaço contém caracteres de controle não permitidos.");
    }
  }
  return out;
}

// Each run of other characters becomes one hyphen: "Festa & Família 2025" gives
// "festa-familia-2025". A name with no usable character, such as "!!!", shrinks to nothing and
// falls back to "espaco".
std::string workspace_slug_base(std::string_view normalized_name) {
  const std::string lower = to_lower_full(normalized_name);
  std::string slug;
  for (std::size_t pos = 0; pos < lower.size();) {
    char32_t c = next_scalar(lower, pos);
    if (char folded = fold_accent(c)) c = static_cast<unsigned char>(folded);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      slug += static_cast<char>(c);
    } else if (slug.empty() || slug.back() != '-') {
      slug += '-';
    }
  }
  std::string_view s = slug;
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  s = trim_hyphens_end(s);
  // The slug is plain ASCII by now, so cutting bytes cuts characters. The second trim is for a cut
  // that ends on a hyphen: with one in 60th place, 59 characters remain.
  s = trim_hyphens_end(s.substr(0, std::min(s.size(), kMaxSlugChars)));
  return s.empty() ? std::string("espaco") : std::string(s);
}

// Tries the base, then "-2", "-3" and so on: with "equipe" and "equipe-2" taken it returns
// "equipe-3". The loop ends because every number gives a different candidate and the list is
// finite.
std::string unique_slug(std::string_view base, const std::vector<std::string>& existing) {
  auto taken = [&](std::string_view candidate) {
    return std::find(existing.begin(), existing.end(), candidate) != existing.end();
  };
  if (!taken(base)) return std::string(base);
  for (std::uint64_t n = 2;; ++n) {
    const std::string suffix = fmt::format("-{}", n);
    // Room is made for the suffix by shortening the base, so a 60-character base keeps 58 before
    // "-2" and the total stays at 60.
    const std::size_t keep = suffix.size() > kMaxSlugChars ? 0 : kMaxSlugChars - suffix.size();
    std::string candidate(trim_hyphens_end(prefix_scalars(base, keep)));
    candidate += suffix;
    if (!taken(candidate)) return candidate;
  }
}

json::Value workspace_payload(std::string_view name, std::string_view slug, bool is_personal) {
  json::Value v = json::Value::object();
  v["name"] = std::string(name);
  v["slug"] = std::string(slug);
  v["isPersonal"] = is_personal;
  return v;
}

// Membership decides what is listed: a space without a member row for the user does not appear,
// even if the user owns it. The id breaks ties between equal creation times, which keeps the order
// stable.
std::vector<WorkspaceDto> list_workspaces(sqlite3* conn) {
  const std::string user = current_user_id(conn);
  std::vector<WorkspaceDto> out;
  guarded(log_sqlite_storage_failure, [&] {
    Statement st(conn,
            "SELECT w.id, w.name, w.slug, w.owner_id, w.is_personal, w.created_at, w.updated_at, "
            "wm.role\n"
            "FROM workspaces w\n"
            "INNER JOIN workspace_members wm ON wm.workspace_id = w.id\n"
            "WHERE wm.user_id = ?1\n"
            "ORDER BY w.created_at ASC, w.id ASC;");
    st.bind(1, user);
    while (st.step()) out.push_back(read_listed_row(conn, st, user));
  });
  return out;
}

WorkspaceDto create_workspace(sqlite3* conn, std::string_view raw_name) {
  const std::string name = validate_workspace_name(raw_name);
  return guarded(log_sqlite_storage_failure, [&] {
    Transaction tx(conn);
    const std::string user = current_user_id(conn);

    std::vector<std::string> slugs;
    const std::string wanted = to_lower_full(name);
    {
      // One pass collects both answers: whether the name is taken, ignoring case, and which slugs
      // are in use. Only spaces this user owns count, not those shared by others.
      Statement st(conn,
              "SELECT w.name, w.slug FROM workspaces w\n"
              "WHERE w.owner_id = ?1 AND w.organization_id IS NULL;");
      st.bind(1, user);
      bool clash = false;
      while (st.step()) {
        if (to_lower_full(st.text(0)) == wanted) clash = true;
        slugs.push_back(st.text(1));
      }
      if (clash) throw validation_error("Já existe um espaço com este nome.");
    }
    const std::string slug = unique_slug(workspace_slug_base(name), slugs);

    WorkspaceDto w;
    w.id = new_uuid_v4().to_string();
    w.name = name;
    w.slug = slug;
    w.owner_id = user;
    w.created_at = w.updated_at = now_text();
    w.role = "ADMIN";

    Statement(conn,
         "INSERT INTO workspaces (id, organization_id, name, slug, description, owner_id, "
         "is_personal, created_at, updated_at) VALUES (?1, NULL, ?2, ?3, NULL, ?4, 1, ?5, ?5)")
        .bind(1, w.id)
        .bind(2, w.name)
        .bind(3, w.slug)
        .bind(4, user)
        .bind(5, w.created_at)
        .run();
    // Without this row the new space would be missing from list_workspaces, which joins on
    // membership.
    Statement(conn,
         "INSERT INTO workspace_members (workspace_id, user_id, role, joined_at) "
         "VALUES (?1, ?2, 'ADMIN', ?3)")
        .bind(1, w.id)
        .bind(2, user)
        .bind(3, w.created_at)
        .run();
    // A new space has no earlier revision to build on, so the base is empty and the first revision
    // is 1.
    record_outbox_change_with_device(conn, w.id, user, SyncEntityType::Workspace, w.id,
                                     OutboxOperation::Create, std::nullopt, 1,
                                     workspace_payload(w.name, w.slug, true));
    tx.commit();
    return w;
  });
}

WorkspaceDto rename_workspace(sqlite3* conn, std::string_view space_id, std::string_view raw_name) {
  parse_uuid_v4(space_id);
  const std::string name = validate_workspace_name(raw_name);
  guarded(log_sqlite_storage_failure, [&] {
    Transaction tx(conn);
    // Checked inside the transaction, so the permission and the rows changed below belong to the
    // same view of the database.
    const std::string user = require_space_admin(conn, space_id);
    {
      // The space itself is left out of the count, so changing only the case of its name, "casa"
      // to "Casa", is not a clash.
      Statement st(conn,
              "SELECT COUNT(*) FROM workspaces\n"
              "WHERE owner_id = ?1 AND organization_id IS NULL AND id <> ?2 AND lower(name) = "
              "lower(?3)");
      st.bind(1, user).bind(2, space_id).bind(3, name);
      st.step();
      if (st.int64(0) > 0) throw validation_error("Já existe um espaço com este nome.");
    }
    const std::string now = now_text();
    std::int64_t revision = 0;
    std::string slug;
    bool is_personal = false;
    {
      // The slug and the personal flag are read only to fill the outbox payload; the rename leaves
      // both as they are.
      Statement st(conn, "SELECT sync_revision, slug, is_personal = 1 FROM workspaces WHERE id = ?1");
      st.bind(1, space_id);
      if (!st.step()) {
        throw no_row_error();
      }
      revision = st.int64(0);
      slug = st.text(1);
      is_personal = st.int64(2) == 1;
    }
    const std::int64_t next = next_sync_revision(revision);
    Statement(conn, "UPDATE workspaces SET name = ?1, updated_at = ?2, sync_revision = ?3 WHERE id = ?4")
        .bind(1, name)
        .bind(2, now)
        .bind(3, next)
        .bind(4, space_id)
        .run();
    // Carries the revision the change was based on and the one it produced, the same number the
    // UPDATE stored.
    record_outbox_change_with_device(conn, space_id, user, SyncEntityType::Workspace, space_id,
                                     OutboxOperation::Update, revision, next,
                                     workspace_payload(name, slug, is_personal));
    tx.commit();
  });
  // Read again after the commit so the reply holds the stored times and freshly computed
  // permission flags.
  for (WorkspaceDto& w : list_workspaces(conn)) {
    if (w.id == space_id) return std::move(w);
  }
  throw not_found_error("Espaço não encontrado.");
}

// The refusals all come before the backup, so a rejected request writes nothing. Order matters
// after that too: the backup must succeed before the row is deleted.
void delete_workspace(sqlite3* conn, std::string_view space_id, std::string_view confirmation,
                      const std::optional<std::filesystem::path>& backups_dir) {
  parse_uuid_v4(space_id);
  require_space_admin(conn, space_id);
  const std::vector<WorkspaceDto> spaces = list_workspaces(conn);
  auto it = std::find_if(spaces.begin(), spaces.end(),
                         [&](const WorkspaceDto& w) { return w.id == space_id; });
  if (it == spaces.end()) throw not_found_error("Espaço não encontrado.");
  // Counts the spaces the user can see, shared ones included, so the user is left with at least
  // one.
  if (spaces.size() < 2) {
    throw validation_error("Este é o único espaço. Crie outro antes de apagar este.");
  }
  // Outer white space is forgiven but case is not: " Casa " matches "Casa", "casa" does not.
  if (trim_white_space(confirmation) != it->name) {
    throw validation_error("Para apagar, escreva o nome do espaço exatamente como ele está.");
  }
  if (backups_dir) {
    try {
      create_automatic_backup(conn, *backups_dir, "antes_de_apagar_espaco");
    } catch (const DbError& e) {
      // A failed backup ends the call here, with the space still in place.
      throw log_storage_failure(e);
    }
  }
  guarded(log_sqlite_storage_failure, [&] {
    Transaction tx(conn);
    Statement(conn, "DELETE FROM workspaces WHERE id = ?1").bind(1, space_id).run();
    tx.commit();
  });
  write_log(LogLevel::Info,
            fmt::format("[ESPAÇOS] Espaço apagado com backup prévio: {}", space_id));
}

}  // namespace norvo::db
