// The space tools: creating, renaming and deleting spaces and choosing who
// sees a note are local changes; members, invitations, roles and the
// editors' switches live on the server and exist only for a space that
// synchronises. What reaches the server goes through the sync engine's
// account client; where this version has no such call yet the tool does
// every local check first and then says the call is not available.
#include <algorithm>

#include "agents/keys.h"
#include "agents/tool_handlers.h"
#include "agents/tools.h"
#include "core/text.h"
#include "dispatch/dispatcher.h"
#include "notebooks/notebooks.h"
#include "notes/note_visibility.h"
#include "store/access.h"
#include "store/workspaces.h"
#include "sync/sync_links.h"

namespace norvo::agents {
namespace {

bool space_is_linked(ToolContext& context, const std::string& space_id) {
  return context.host.run_on_connection(
      [&](sqlite3* conn) { return sync::load_sync_link(conn, space_id).has_value(); });
}

void agent_sync_handle(ToolContext& context) {
  if (!context.host.sync_engine_handle()) throw ToolError("A sincronização não está disponível agora.");
}

std::string space_not_synced_message(const db::WorkspaceDto& space) {
  return "\"" + space.name +
         "\" ainda não sincroniza: só você está nele. Para chamar alguém, use invite (o espaço passa a sincronizar).";
}

// A server call this version does not make yet.
[[noreturn]] void server_call_missing(std::string_view tool) { throw ToolError(unavailable_command_text(tool)); }

// The members of a synchronised space, from the server.
std::vector<SpaceMember> require_space_synced(ToolContext& context, const db::WorkspaceDto& space,
                                              std::string_view tool) {
  if (!space_is_linked(context, space.id)) throw ToolError(space_not_synced_message(space));
  agent_sync_handle(context);
  server_call_missing(tool);
}

}  // namespace

std::string role_label(std::string_view role) {
  if (role == "ADMIN") return "Administrador";
  if (role == "EDITOR") return "Editor";
  return "Leitor";
}

std::string parse_role_argument(const Value& arguments) {
  const std::string role = to_lower_full(required_text_argument(arguments, "role"));
  if (role == "admin" || role == "administrador" || role == "administradora") return "ADMIN";
  if (role == "editor" || role == "editora") return "EDITOR";
  if (role == "viewer" || role == "leitor" || role == "leitora") return "VIEWER";
  throw ToolError("Papel inválido: use Administrador (ADMIN), Editor (EDITOR) ou Leitor (VIEWER).");
}

const SpaceMember& find_space_member(const std::vector<SpaceMember>& members, std::string_view given) {
  const std::string person(trim_white_space(given));
  for (const auto& m : members) {
    if (m.account_id == person) return m;
  }
  std::string_view bare = person;
  while (!bare.empty() && bare.front() == '@') bare.remove_prefix(1);
  const std::string q = to_lower_full(bare);
  for (const auto& m : members) {
    if (to_lower_full(m.username) == q) return m;
  }
  const SpaceMember* only = nullptr;
  int count = 0;
  for (const auto& m : members) {
    if (to_lower_full(m.display_name) == q) {
      only = &m;
      ++count;
    }
  }
  if (count == 1) return *only;
  throw ToolError("\"" + person +
                  "\" não está no espaço (ou o nome é de mais de uma pessoa). Use list_members e mande o nome de "
                  "usuário.");
}

Value create_space_tool(ToolContext& context, const Value& arguments) {
  const std::string name = required_text_argument(arguments, "name");
  const auto space = context.host.run_on_connection([&](sqlite3* conn) {
    auto created = db::create_workspace(conn, name);
    db::create_notebook(conn, created.id, db::kDefaultNotebookName);
    return created;
  });
  if (context.key.spaces) {
    context.host.run_on_connection([&](sqlite3* conn) {
      auto settings = load_agent_settings(conn);
      for (auto& k : settings.keys) {
        if (k.id != context.key.id) continue;
        if (!k.spaces) break;
        if (std::find(k.spaces->begin(), k.spaces->end(), space.id) == k.spaces->end()) {
          k.spaces->push_back(space.id);
          save_agent_settings(conn, settings, context.host.clock());
        }
        break;
      }
    });
    // The rest of this call reaches the new space too.
    context.key.spaces->push_back(space.id);
  }
  record_tool_change(context, space.id, "WORKSPACE");
  return Value{{"id", space.id}, {"name", space.name}};
}

Value rename_space_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string name = required_text_argument(arguments, "name");
  const auto renamed =
      context.host.run_on_connection([&](sqlite3* conn) { return db::rename_workspace(conn, space.id, name); });
  record_tool_change(context, space.id, "WORKSPACE");
  return Value{{"id", renamed.id}, {"name", renamed.name}};
}

Value delete_space_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string confirm = required_text_argument(arguments, "confirm_name");
  // The backup before the deletion always goes where the interface's own
  // deletion puts it: a space is never deleted without one.
  const std::filesystem::path backups = context.host.db()->backups_dir();
  context.host.run_on_connection(
      [&](sqlite3* conn) { db::delete_workspace(conn, space.id, confirm, backups); });
  record_tool_change(context, space.id, "WORKSPACE");
  return Value{{"deleted", space.name}};
}

Value set_note_access_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string note = required_text_argument(arguments, "note_id");
  const std::string given = to_lower_full(required_text_argument(arguments, "access"));
  std::string access;
  if (given == "private" || given == "privada" || given == "privado") {
    access = "PRIVATE";
  } else if (given == "visible" || given == "visível" || given == "visivel") {
    access = "VISIBLE";
  } else if (given == "editable" || given == "editável" || given == "editavel") {
    access = "EDITABLE";
  } else {
    throw ToolError("\"access\" deve ser PRIVATE, VISIBLE ou EDITABLE.");
  }
  context.host.run_on_connection(
      [&](sqlite3* conn) { db::set_note_visibility(conn, space.id, note, access, context.host.clock()); });
  record_tool_change(context, space.id, "NOTE", note);
  return Value{{"note", note}, {"access", access}};
}

Value list_members_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  if (!space_is_linked(context, space.id)) {
    return Value{{"shared", false}, {"members", Value::array()}, {"note", space_not_synced_message(space)}};
  }
  require_space_synced(context, space, "list_members");
  server_call_missing("list_members");
}

Value list_invites_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  if (!space_is_linked(context, space.id)) return Value{{"invites", Value::array()}};
  agent_sync_handle(context);
  server_call_missing("list_invites");
}

Value cancel_invite_tool(ToolContext& context, const Value& arguments) {
  lookup_space(context, arguments);
  required_text_argument(arguments, "invite_id");
  agent_sync_handle(context);
  server_call_missing("cancel_invite");
}

Value set_role_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  parse_role_argument(arguments);
  const auto members = require_space_synced(context, space, "set_role");
  find_space_member(members, required_text_argument(arguments, "person"));
  server_call_missing("set_role");
}

Value remove_member_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const auto members = require_space_synced(context, space, "remove_member");
  find_space_member(members, required_text_argument(arguments, "person"));
  server_call_missing("remove_member");
}

Value set_space_permissions_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  if (!space_is_linked(context, space.id)) throw ToolError(space_not_synced_message(space));
  context.host.run_on_connection([&](sqlite3* conn) { db::space_editor_permissions(conn, space.id); });
  agent_sync_handle(context);
  server_call_missing("set_space_permissions");
}

Value leave_space_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  if (!space_is_linked(context, space.id)) throw ToolError(space_not_synced_message(space));
  agent_sync_handle(context);
  server_call_missing("leave_space");
}

Value invite_tool(ToolContext& context, const Value& arguments) {
  lookup_space(context, arguments);
  required_text_argument(arguments, "who");
  parse_role_argument(arguments);
  agent_sync_handle(context);
  server_call_missing("invite");
}

}  // namespace norvo::agents
