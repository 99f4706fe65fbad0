// The space tools: creating, renaming and deleting spaces and choosing who
// sees a note are local changes; members, invitations, roles and the
// editors' switches live on the server and exist only for a space that
// synchronises. What reaches the server goes through the sync engine and
// its account client, never under the database lock.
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
#include "sharing/invitations.h"
#include "sharing/members.h"
#include "sync/spaces/server_sharing.h"
#include "sync/spaces/spaces_transfer.h"
#include "sync/sync_engine.h"
#include "sync/spaces/sync_links.h"

namespace norvo::agents {
namespace {

// Looks for a sync link in the local database, so no server call is needed to tell a synchronising
// space from a local one. The answer holds for the moment of the read; the lock is free again
// before the caller goes on.
bool space_is_linked(ToolContext& context, const std::string& space_id) {
  return context.host.run_on_connection(
      [&](sqlite3* conn) { return sync::load_sync_link(conn, space_id).has_value(); });
}

// Needs an engine and its account client, since the server steps work through them; otherwise the
// tool ends with a ToolError. The shared pointer keeps the engine alive until the handler returns,
// even if the states that registered it go away meanwhile.
std::shared_ptr<SyncEngine> agent_sync_handle(ToolContext& context) {
  auto engine = context.host.sync_engine_handle();
  if (!engine || !engine->account_client()) throw ToolError("A sincronização não está disponível agora.");
  return engine;
}

std::string space_not_synced_message(const db::WorkspaceDto& space) {
  return "\"" + space.name +
         "\" ainda não sincroniza: só você está nele. Para chamar alguém, use invite (o espaço passa a sincronizar).";
}

// A server step: its refusal reaches the agent as the message alone.
template <class F>
decltype(auto) on_server(F&& f) {
  // The ToolError branch lets an error already worded for the agent, such as the one agent_db may
  // throw inside the callback, go through unchanged. Exception types not named here leave
  // untranslated, unlike in ToolHost::run_on_connection, which turns the remaining standard
  // exceptions into a ToolError as well.
  try {
    return f();
  } catch (const ToolError&) {
    throw;
  } catch (const CommandError& e) {
    throw ToolError(e.message);
  } catch (const DbError& e) {
    throw ToolError(log_storage_failure(e).message);
  }
}

db::DbState& agent_db(ToolContext& context) {
  if (!context.host.db()) throw ToolError(log_storage_failure(DbError(DbError::ConnectionClosed{})).message);
  return *context.host.db();
}

// The members of a synchronised space, from the server.
std::vector<SpaceMember> require_space_synced(ToolContext& context, const db::WorkspaceDto& space) {
  // The link is checked before the engine, so a local space gets the advice about invite rather
  // than the message that synchronisation is unavailable.
  if (!space_is_linked(context, space.id)) throw ToolError(space_not_synced_message(space));
  auto engine = agent_sync_handle(context);
  std::vector<SpaceMember> out;
  for (auto& m : on_server([&] { return sync::fetch_space_members(*engine, space.id); })) {
    // Filled by position, in the field order of SpaceMember. The first four fields are all
    // strings, so two of them swapped would still compile.
    out.push_back({m.account_id, m.display_name, m.username, m.role, m.owner, m.joined_at});
  }
  return out;
}

}  // namespace

std::string role_label(std::string_view role) {
  if (role == "ADMIN") return "Administrador";
  if (role == "EDITOR") return "Editor";
  return "Leitor";
}

// Accepts the codes and the Portuguese labels in any case: " Editora " is trimmed and lowered to
// "editora" and gives "EDITOR". There is no default role; a missing one already fails in
// required_text_argument.
std::string parse_role_argument(const Value& arguments) {
  const std::string role = to_lower_full(required_text_argument(arguments, "role"));
  if (role == "admin" || role == "administrador" || role == "administradora") return "ADMIN";
  if (role == "editor" || role == "editora") return "EDITOR";
  if (role == "viewer" || role == "leitor" || role == "leitora") return "VIEWER";
  throw ToolError("Papel inválido: use Administrador (ADMIN), Editor (EDITOR) ou Leitor (VIEWER).");
}

// Tries the account id first, then the username, then the display name. The result refers into
// members, so the vector must outlive it; set_role_tool and remove_member_tool keep a copy.
const SpaceMember& find_space_member(const std::vector<SpaceMember>& members, std::string_view given) {
  const std::string person(trim_white_space(given));
  for (const auto& m : members) {
    if (m.account_id == person) return m;
  }
  // The id above was compared with the @ still in place; for names the leading @ signs go, so
  // "@Ana" is searched as "ana".
  std::string_view bare = person;
  while (!bare.empty() && bare.front() == '@') bare.remove_prefix(1);
  const std::string q = to_lower_full(bare);
  for (const auto& m : members) {
    if (to_lower_full(m.username) == q) return m;
  }
  // Display names can repeat, so one counts only when exactly one member bears it. With two people
  // called Ana, count ends at 2 and the call fails instead of picking one of them.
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
  // A key without a spaces list reaches every space and needs nothing more. A key limited to a
  // list would not find the space it has just created, as accessible_spaces filters by that list.
  if (context.key.spaces) {
    context.host.run_on_connection([&](sqlite3* conn) {
      // The stored settings are read anew, because context.key is this call's own copy and saving
      // must keep the other keys as they are now.
      auto settings = load_agent_settings(conn);
      for (auto& k : settings.keys) {
        if (k.id != context.key.id) continue;
        // The stored key may have lost its list since the call began; it then reaches every space,
        // and adding a list would narrow it.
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

// Works on the local database and does not ask whether the space is linked. Codes and Portuguese
// words, accented or not, end as one of three codes: "Visível" becomes "visível" and then
// "VISIBLE".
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
  // A local space is an ordinary answer here, with an empty list and the explanation as a note,
  // where set_role_tool and remove_member_tool refuse it through require_space_synced.
  if (!space_is_linked(context, space.id)) {
    return Value{{"shared", false}, {"members", Value::array()}, {"note", space_not_synced_message(space)}};
  }
  Value members = Value::array();
  for (const auto& m : require_space_synced(context, space)) {
    members.push_back(Value{{"accountId", m.account_id},
                            {"joinedAt", m.joined_at},
                            {"name", m.display_name},
                            {"owner", m.owner},
                            {"role", role_label(m.role)},
                            {"username", m.username}});
  }
  return Value{{"members", std::move(members)}, {"shared", true}};
}

Value list_invites_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  // Returns before the engine is asked for, so a local space gets an empty list even while
  // synchronisation is unavailable.
  if (!space_is_linked(context, space.id)) return Value{{"invites", Value::array()}};
  auto engine = agent_sync_handle(context);
  Value invites = Value::array();
  for (const auto& i : on_server([&] { return sync::list_space_invites(*engine, space.id); })) {
    invites.push_back(Value{{"createdAt", i.created_at},
                            {"inviteId", i.invite_id},
                            {"role", role_label(i.role)},
                            {"status", i.status == "ACCEPTED" ? "aceito, esperando a chave do espaço" : "esperando a pessoa"},
                            {"who", i.label}});
  }
  return Value{{"invites", std::move(invites)}};
}

Value cancel_invite_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string invite = required_text_argument(arguments, "invite_id");
  auto engine = agent_sync_handle(context);
  on_server([&] { sync::cancel_invite_remote(*engine, space.id, invite); });
  return Value{{"cancelled", invite}};
}

Value set_role_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  // The role is parsed before the member list is fetched, so a misspelt one fails without a server
  // call.
  const std::string role = parse_role_argument(arguments);
  const auto members = require_space_synced(context, space);
  const SpaceMember member = find_space_member(members, required_text_argument(arguments, "person"));
  auto engine = agent_sync_handle(context);
  on_server([&] { sharing::set_member_role_remote(*engine, space.id, member.account_id, role); });
  record_tool_change(context, space.id, "WORKSPACE");
  return Value{{"person", member.display_name}, {"role", role_label(role)}};
}

Value remove_member_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const auto members = require_space_synced(context, space);
  const SpaceMember member = find_space_member(members, required_text_argument(arguments, "person"));
  auto engine = agent_sync_handle(context);
  on_server([&] { sync::remove_member_with_rotation(*engine, agent_db(context), space.id, member.account_id); });
  record_tool_change(context, space.id, "WORKSPACE");
  return Value{{"removed", member.display_name}};
}

Value set_space_permissions_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  if (!space_is_linked(context, space.id)) throw ToolError(space_not_synced_message(space));
  // Starts from the locally stored permissions, since the server call takes the whole set. If the
  // stored values are true, false, true and the agent sends editors_edit_events as true, all three
  // go out as true.
  db::EditorPermissions wanted =
      context.host.run_on_connection([&](sqlite3* conn) { return db::space_editor_permissions(conn, space.id); });
  auto flag = [&](const char* key, bool& into) {
    // A missing key, null or a text such as "true" leaves the stored value alone; a real boolean
    // is needed to change it.
    if (arguments.is_object() && arguments.contains(key) && arguments[key].is_boolean()) into = arguments[key].get<bool>();
  };
  flag("editors_add_events", wanted.editors_add_events);
  flag("editors_edit_events", wanted.editors_events);
  flag("editors_create_polls", wanted.editors_polls);
  auto engine = agent_sync_handle(context);
  const auto stored = on_server([&] { return sync::put_space_permissions(*engine, agent_db(context), space.id, wanted); });
  record_tool_change(context, space.id, "WORKSPACE");
  record_tool_change(context, space.id, "CALENDAR");
  return Value{{"editorsAddEvents", stored.editors_add_events},
               {"editorsCreatePolls", stored.editors_polls},
               {"editorsEditEvents", stored.editors_events}};
}

Value leave_space_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  if (!space_is_linked(context, space.id)) throw ToolError(space_not_synced_message(space));
  auto engine = agent_sync_handle(context);
  on_server([&] { sharing::leave_space_remote(*engine, agent_db(context), space.id); });
  record_tool_change(context, space.id, "WORKSPACE");
  return Value{{"left", space.name}, {"note", "A cópia ficou neste computador, só para você."}};
}

Value invite_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string who(trim_white_space(required_text_argument(arguments, "who")));
  // Both arguments are read before anything reaches the server, so a wrong role cannot leave a
  // space newly linked with no invitation sent.
  const std::string role = parse_role_argument(arguments);
  auto engine = agent_sync_handle(context);
  bool started = false;
  // An invitation needs a space the server knows, so a local one is linked first. The change is
  // recorded at once and stays in the context even when sending the invitation then fails.
  if (!space_is_linked(context, space.id)) {
    // The interface's own linking, without its progress events.
    on_server([&] { sync::sync_link_workspace(*engine, agent_db(context), space.id, nullptr); });
    record_tool_change(context, space.id, "WORKSPACE");
    started = true;
  }
  on_server([&] { sharing::send_space_invite(*engine->account_client(), space.id, who, role); });
  // Chooses just the wording of the note; who is sent as given. "@ana" has its @ at position 0 and
  // "ana" has none, so both count as usernames, while an @ after the first character means an
  // e-mail.
  const auto at = who.find('@');
  const bool email = at != std::string::npos && at > 0;
  return Value{{"invited", who},
               {"note", email ? "Convite enviado. Se a pessoa ainda não usa o Norvo, o e-mail leva o link para baixar."
                              : "Convite enviado. Ele aparece para a pessoa no Norvo."},
               {"role", role_label(role)},
               {"startedSyncing", started}};
}

}  // namespace norvo::agents
