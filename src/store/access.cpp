/*
 * Answers what the local user may do in a space by reading the session, membership and link tables
 * on each call. The write path goes from the active session to a user id, from that id to a
 * membership row, and from the row's text to a SpaceRole, and a step that finds nothing usable
 * throws. The event and poll checks take a role the caller already has and, for editors, consult
 * the switches kept in the space's link.
 */
#include "store/access.h"

#include <limits>

#include "core/errors.h"
#include "core/time.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/store_failures.h"

namespace norvo::db {

namespace {

// 2^53 - 1: up to here a JavaScript number holds each integer exactly.
constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;

// Runs a read whose SQLite failures are the plain storage failure.
}  // namespace

std::optional<SpaceRole> parse_space_role(std::string_view text) {
  if (text == "ADMIN") return SpaceRole::Admin;
  if (text == "EDITOR") return SpaceRole::Editor;
  if (text == "COMMENTER") return SpaceRole::Commenter;
  if (text == "VIEWER") return SpaceRole::Viewer;
  return std::nullopt;
}

// The inverse of parse_space_role, so a text changed here must change there too. The return after
// the switch serves a value outside the enum and answers a role that may not write.
std::string_view space_role_text(SpaceRole role) {
  switch (role) {
    case SpaceRole::Admin: return "ADMIN";
    case SpaceRole::Editor: return "EDITOR";
    case SpaceRole::Commenter: return "COMMENTER";
    case SpaceRole::Viewer: return "VIEWER";
  }
  return "VIEWER";
}

// Same keys as to_value in another JSON type: a new switch has to go into both.
json::Ordered EditorPermissions::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["editorsAddEvents"] = editors_add_events;
  o["editorsEvents"] = editors_events;
  o["editorsPolls"] = editors_polls;
  return o;
}

json::Value EditorPermissions::to_value() const {
  json::Value v = json::Value::object();
  v["editorsAddEvents"] = editors_add_events;
  v["editorsEvents"] = editors_events;
  v["editorsPolls"] = editors_polls;
  return v;
}

std::string current_user_id(sqlite3* conn) {
  return guarded(log_sqlite_storage_failure, [&] {
    Statement st(conn, "SELECT user_id FROM active_session WHERE slot = 'current_user'");
    if (!st.step()) {
      throw command_error(CommandErrorCode::NoActiveSession,
                          "Nenhuma sessão de usuário ativa encontrada.");
    }
    return st.text(0);
  });
}

// A missing membership row and a role text that does not parse are both refusals; neither falls
// back to a lesser role. Read accepts all four roles, Write only Admin and Editor: a COMMENTER row
// returns Commenter for Read and throws for Write.
SpaceRole require_space_role(sqlite3* conn, std::string_view user_id, std::string_view space_id,
                             AccessMode mode) {
  std::string role_text = guarded(log_sqlite_storage_failure, [&] {
    Statement st(conn, "SELECT role FROM workspace_members WHERE workspace_id = ? AND user_id = ?");
    st.bind(1, space_id).bind(2, user_id);
    if (!st.step()) {
      throw access_denied_error("Acesso negado: usuário não possui acesso ao workspace.");
    }
    return st.text(0);
  });
  auto role = parse_space_role(role_text);
  if (!role) throw access_denied_error("Papel de usuário inválido encontrado no workspace.");
  if (mode == AccessMode::Write &&
      (*role == SpaceRole::Commenter || *role == SpaceRole::Viewer)) {
    throw access_denied_error(
        "Você só pode ler este espaço: quem administra deu a você o papel de Leitor.");
  }
  return *role;
}

SpaceWriteContext authorize_space_write(sqlite3* conn, std::string_view space_id) {
  SpaceWriteContext ctx;
  ctx.user_id = current_user_id(conn);
  // Checked before the device id and the time are read, so a refused user gets no context.
  require_space_role(conn, ctx.user_id, space_id, AccessMode::Write);
  ctx.device_id = local_device_id(conn);
  ctx.now = now_text();
  return ctx;
}

std::string require_space_admin(sqlite3* conn, std::string_view space_id) {
  std::string user = current_user_id(conn);
  // Write mode comes first, so a viewer or commenter gets the read-only refusal and only an editor
  // reaches the one below.
  SpaceRole role = require_space_role(conn, user, space_id, AccessMode::Write);
  if (role != SpaceRole::Admin) {
    throw access_denied_error("Só quem administra o espaço pode renomeá-lo ou apagá-lo.");
  }
  return user;
}

bool is_space_owner(sqlite3* conn, std::string_view space_id, std::string_view account_id) {
  return guarded(log_sqlite_storage_failure, [&] {
    Statement st(conn, "SELECT owner_account_id FROM sync_links WHERE workspace_id = ?1");
    st.bind(1, space_id);
    // A space without a link, or whose link names no owner, answers true for whichever account
    // asks; the restriction starts once an owner is recorded.
    if (!st.step() || st.is_null(0)) return true;
    return st.text(0) == account_id;
  });
}

void require_space_creator(sqlite3* conn, std::string_view space_id, std::string_view account_id) {
  if (!is_space_owner(conn, space_id, account_id)) {
    throw access_denied_error("Só quem criou este espaço cria cadernos e notas nele.");
  }
}

std::optional<std::string> notebook_owner_id(sqlite3* conn, std::string_view space_id,
                                             std::string_view notebook_id) {
  return guarded(log_sqlite_storage_failure, [&]() -> std::optional<std::string> {
    Statement st(conn, "SELECT owner_id FROM notebooks WHERE id = ?1 AND workspace_id = ?2");
    st.bind(1, notebook_id).bind(2, space_id);
    // An unknown notebook, one that lives in another space and one without an owner all give the
    // same empty answer.
    if (!st.step() || st.is_null(0)) return std::nullopt;
    return st.text(0);
  });
}

EditorPermissions space_editor_permissions(sqlite3* conn, std::string_view space_id) {
  return guarded(log_sqlite_storage_failure, [&] {
    Statement st(conn,
            "SELECT editors_add_events, editors_events, editors_polls FROM sync_links "
            "WHERE workspace_id = ?1");
    st.bind(1, space_id);
    EditorPermissions p;
    // Without a link the struct's defaults stand, so all three are on. With one, only a stored 1
    // means on: 0 and 2 are both off.
    if (st.step()) {
      p.editors_add_events = st.int64(0) == 1;
      p.editors_events = st.int64(1) == 1;
      p.editors_polls = st.int64(2) == 1;
    }
    return p;
  });
}

namespace {

// The rule the three checks below share: an administrator may, without a query; an editor may when
// the switch that `pick` selects is on; other roles may not, whatever the switches say.
template <typename Pick>
bool role_may(sqlite3* conn, std::string_view space_id, SpaceRole role, Pick pick) {
  switch (role) {
    case SpaceRole::Admin: return true;
    case SpaceRole::Editor: return pick(space_editor_permissions(conn, space_id));
    default: return false;
  }
}

}  // namespace

bool role_may_add_events(sqlite3* conn, std::string_view space_id, SpaceRole role) {
  return role_may(conn, space_id, role, [](const EditorPermissions& p) { return p.editors_add_events; });
}

bool role_may_edit_events(sqlite3* conn, std::string_view space_id, SpaceRole role) {
  return role_may(conn, space_id, role, [](const EditorPermissions& p) { return p.editors_events; });
}

bool role_may_manage_polls(sqlite3* conn, std::string_view space_id, SpaceRole role) {
  return role_may(conn, space_id, role, [](const EditorPermissions& p) { return p.editors_polls; });
}

std::int64_t next_sync_revision(std::int64_t current) {
  // Tested before the addition, because adding 1 to the largest int64 would be undefined
  // behaviour. The second limit is far lower: 9007199254740990 still answers 9007199254740991,
  // which itself has no next revision.
  if (current == std::numeric_limits<std::int64_t>::max()) {
    throw validation_error("Overflow na revisão de sincronização: limite máximo atingido.");
  }
  std::int64_t next = current + 1;
  if (next > kMaxSafeInteger) {
    throw validation_error(
        "Overflow na revisão de sincronização: excede o limite seguro do JavaScript.");
  }
  return next;
}

std::vector<std::pair<std::string, std::int64_t>> query_id_revisions(
    sqlite3* conn, std::string_view sql, const std::vector<std::string>& params) {
  return guarded(log_sqlite_storage_failure, [&] {
    Statement st(conn, sql);
    // SQLite numbers parameters from 1, the vector from 0.
    for (std::size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
    std::vector<std::pair<std::string, std::int64_t>> out;
    while (st.step()) out.emplace_back(st.text(0), st.int64(1));
    return out;
  });
}

std::optional<bool> json_bool_field(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  // A value of another type counts as absent, not as false: 1 and "true" both give nothing.
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace norvo::db
