/*
 * Holds the fixed table of tools an agent can call and the helpers their handlers share. A row
 * found by name joins the texts, a function that builds the argument schema, the handler and an
 * access kind. The handlers read their arguments themselves through the readers and lookups at the
 * end, which answer a bad argument with a ToolError the agent can read. Spaces are resolved
 * through lookup_space, where the calling key's limit applies, and the resulting id then goes to
 * the notebook and note helpers. Successful writes are noted in the context by record_tool_change.
 */
#include "agents/tools.h"

#include "agents/tool_handlers.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "notebooks/notebooks.h"
#include "notes/notes.h"

namespace norvo::agents {
namespace {

using json::Value;

// Builds one property of a JSON Schema. Without a description the key is left out rather than
// written as an empty text.
Value prop(std::string_view type, std::string_view description = {}) {
  Value p = Value::object();
  p["type"] = type;
  if (!description.empty()) p["description"] = description;
  return p;
}

// A list of texts with no bound on its length: limits such as the 200 titles of create_notes stand
// in the description, not as a schema rule.
Value text_list(std::string_view description) {
  Value p = prop("array", description);
  // The JSON library turns a braced list of pairs that start with a text into an object, so this
  // is {"type": "string"} and not a nested array.
  p["items"] = Value{{"type", "string"}};
  return p;
}

// The values are the spellings offered to the agent. A handler may take more than these:
// parse_role_argument also accepts "leitora", although the enum names just "VIEWER".
Value with_enum(Value p, std::initializer_list<std::string_view> values) {
  Value e = Value::array();
  for (auto v : values) e.push_back(v);
  p["enum"] = std::move(e);
  return p;
}

// The values are copied, since the elements of an initializer_list are const and cannot be moved
// from. A name given twice would keep the later value.
Value props(std::initializer_list<std::pair<std::string_view, Value>> members) {
  Value o = Value::object();
  for (const auto& [k, v] : members) o[std::string(k)] = v;
  return o;
}

// Short form for the builders below, so that a required space is described in one wording, the one
// in space_property_schema.
Value space() { return space_property_schema(); }
Value text() { return prop("string"); }

// The three forms named here are the ones find_space_member tries, so the text and that search
// have to change together.
Value person_property() {
  return prop("string", "Nome de usuário (@nome), id da conta ou nome da pessoa (veja list_members).");
}

Value role_property() {
  return with_enum(prop("string", "ADMIN (Administrador: convida e muda papéis), EDITOR (muda o conteúdo) ou "
                                  "VIEWER (Leitor: só lê)."),
                   {"ADMIN", "EDITOR", "VIEWER"});
}

// Shared by create_event and update_event, which differ in what they require. The repeat property
// is built by hand because prop takes one type name, while this one allows a text or null, null
// being how a repetition is taken away.
Value event_properties() {
  Value repeat = Value::object();
  repeat["type"] = Value::array({"string", "null"});
  repeat["description"] =
      "Opcional: regra RRULE, por exemplo FREQ=MONTHLY;BYDAY=2FR,4FR (2ª e 4ª sexta) ou "
      "FREQ=WEEKLY;BYDAY=FR;COUNT=10. null tira a repetição.";
  return props({
      {"space", space()},
      {"title", text()},
      {"start", prop("string", "AAAA-MM-DD para dia inteiro, ou AAAA-MM-DDTHH:MM (hora local).")},
      {"end", prop("string",
                   "Opcional. Dia inteiro: último dia (AAAA-MM-DD). Com hora: AAAA-MM-DDTHH:MM (padrão: 1 hora "
                   "depois).")},
      {"utc_offset", prop("string", "Opcional: fuso da hora informada, como -03:00. Padrão: o deste computador.")},
      {"repeat", repeat},
      {"description", text()},
      {"location", text()},
      {"status", with_enum(text(), {"CONFIRMED", "TENTATIVE", "CANCELLED"})},
      {"color", prop("string", "Opcional: #RRGGBB.")},
  });
}

// The shared schemas.
Value no_arguments() { return agent_tool_schema_object(Value::object(), {}); }
// For tools that need nothing but the space, from list_notebooks and list_tags to empty_trash and
// leave_space.
Value space_only() { return agent_tool_schema_object(props({{"space", space()}}), {"space"}); }
// Asks for the space beside the note id, because the store looks a note up within its space, as
// fetch_note_document does.
Value space_and_note() {
  return agent_tool_schema_object(props({{"space", space()}, {"note_id", text()}}), {"space", "note_id"});
}
Value space_and_event() {
  return agent_tool_schema_object(props({{"space", space()}, {"event_id", text()}}), {"space", "event_id"});
}
Value space_and_poll() {
  return agent_tool_schema_object(props({{"space", space()}, {"poll_id", text()}}), {"space", "poll_id"});
}

// The notebook and trashed are optional simply because they are missing from the required list;
// the same holds for the other schemas.
Value list_notes_schema() {
  return agent_tool_schema_object(props({{"space", space()},
                                         {"notebook", prop("string", "Id ou nome do caderno (opcional).")},
                                         {"trashed", prop("boolean", "true para listar a lixeira.")}}),
                                  {"space"});
}
// Does not use space() here: the space is optional, and its description has to say that leaving it
// out searches all of them.
Value search_schema() {
  return agent_tool_schema_object(
      props({{"query", text()},
             {"space", prop("string", "Opcional: só neste espaço (id ou nome). Sem ele, procura em todos.")}}),
      {"query"});
}
Value create_note_schema() {
  return agent_tool_schema_object(props({{"space", space()},
                                         {"notebook", prop("string", "Id ou nome do caderno.")},
                                         {"title", text()},
                                         {"markdown", prop("string", "Conteúdo em Markdown (opcional).")},
                                         {"tags", text_list("Nomes de etiquetas (opcional).")}}),
                                  {"space", "notebook", "title"});
}
Value create_notes_schema() {
  return agent_tool_schema_object(props({{"space", space()},
                                         {"notebook", prop("string", "Id ou nome do caderno.")},
                                         {"titles", text_list("Um título por nota (até 200).")}}),
                                  {"space", "notebook", "titles"});
}
// Title, markdown and tags may each be left out to stay as they are. For tags, absent and empty
// differ: tags_argument gives nullopt for a missing list and an empty vector for [], and the list
// sent is the complete one.
Value update_note_schema() {
  return agent_tool_schema_object(
      props({{"space", space()},
             {"note_id", text()},
             {"title", prop("string", "Título novo (opcional).")},
             {"markdown", prop("string", "Conteúdo novo inteiro em Markdown (opcional; troca todo o conteúdo e perde "
                                         "cores e fontes).")},
             {"tags", text_list("Lista completa de etiquetas (opcional).")}}),
      {"space", "note_id"});
}
Value append_schema() {
  return agent_tool_schema_object(props({{"space", space()}, {"note_id", text()}, {"markdown", text()}}),
                                  {"space", "note_id", "markdown"});
}
// The markdown is not required, because delete needs none, and the action may be missing, in which
// case replace is promised. The schema cannot tie markdown to the action, so the description does
// it.
Value edit_block_schema() {
  return agent_tool_schema_object(
      props({{"space", space()},
             {"note_id", text()},
             {"block_id", prop("string", "Id do bloco (read_note mostra).")},
             {"action", with_enum(prop("string", "Padrão: replace."),
                                  {"replace", "insert_after", "insert_before", "delete"})},
             {"markdown", prop("string", "O texto novo (um ou mais blocos); não precisa em delete.")}}),
      {"space", "note_id", "block_id"});
}
Value move_schema() {
  return agent_tool_schema_object(props({{"space", space()},
                                         {"note_id", text()},
                                         {"notebook", prop("string", "Id ou nome do caderno de destino.")}}),
                                  {"space", "note_id", "notebook"});
}
// The flag is required, so a call states the wanted result and repeating it does not flip the note
// back.
Value favorite_schema() {
  return agent_tool_schema_object(
      props({{"space", space()}, {"note_id", text()}, {"favorite", prop("boolean")}}),
      {"space", "note_id", "favorite"});
}
Value new_notebook_schema() {
  return agent_tool_schema_object(props({{"space", space()}, {"name", text()}}), {"space", "name"});
}
// "notebook" picks the existing one by id or current name, and "name" is what it becomes.
Value rename_notebook_schema() {
  return agent_tool_schema_object(props({{"space", space()},
                                         {"notebook", prop("string", "Id ou nome atual.")},
                                         {"name", prop("string", "Nome novo.")}}),
                                  {"space", "notebook", "name"});
}
Value trash_notebook_schema() {
  return agent_tool_schema_object(props({{"space", space()}, {"notebook", prop("string", "Id ou nome do caderno.")}}),
                                  {"space", "notebook"});
}
// The limit of 400 days is told in words alone; a wider range still fits this schema.
Value list_events_schema() {
  return agent_tool_schema_object(props({{"from", prop("string", "Primeiro dia (AAAA-MM-DD).")},
                                         {"to", prop("string", "Último dia (AAAA-MM-DD); até 400 dias depois.")},
                                         {"space", prop("string", "Opcional: só neste espaço. Sem ele, todos.")}}),
                                  {"from", "to"});
}
Value list_polls_schema() {
  return agent_tool_schema_object(props({{"space", prop("string", "Opcional: só neste espaço.")}}), {});
}
Value create_event_schema() { return agent_tool_schema_object(event_properties(), {"space", "title", "start"}); }
// Adds event_id to the shared event properties and requires just the two ids, so an agent can send
// the title alone and leave out the start that create_event demands.
Value update_event_schema() {
  Value p = event_properties();
  p["event_id"] = text();
  return agent_tool_schema_object(std::move(p), {"space", "event_id"});
}
Value cancel_occurrence_schema() {
  return agent_tool_schema_object(
      props({{"space", space()},
             {"event_id", text()},
             {"occurrence", prop("string", "Dia (AAAA-MM-DD) ou dia e hora original (AAAA-MM-DDTHH:MM) da ocorrência "
                                           "a cancelar.")}}),
      {"space", "event_id", "occurrence"});
}
// The deadline is mandatory for text polls and not for date polls. As the kind follows from the
// options, the required list leaves it out and the description carries the rule.
Value create_poll_schema() {
  return agent_tool_schema_object(
      props({{"space", space()},
             {"title", text()},
             {"description", text()},
             {"options", text_list("Datas (AAAA-MM-DD ou AAAA-MM-DDTHH:MM) para enquete de datas, ou textos.")},
             {"multiple", prop("boolean", "Se cada pessoa marca mais de uma opção (padrão: sim nas de datas).")},
             {"deadline", prop("string", "Prazo (AAAA-MM-DD); obrigatório na enquete de texto.")}}),
      {"space", "title", "options"});
}
// The option list must be sent even when empty, since [] has a meaning of its own: it withdraws
// the vote.
Value vote_poll_schema() {
  return agent_tool_schema_object(
      props({{"space", space()},
             {"poll_id", text()},
             {"option_ids", text_list("Ids das opções (list_polls mostra); lista vazia tira o voto.")}}),
      {"space", "poll_id", "option_ids"});
}
Value close_poll_schema() {
  return agent_tool_schema_object(props({{"space", space()},
                                         {"poll_id", text()},
                                         {"chosen_option_id", prop("string", "Opcional: a opção escolhida.")},
                                         {"reopen", prop("boolean", "true reabre a enquete.")}}),
                                  {"space", "poll_id"});
}
// The codes offered are the ones set_note_access_tool ends with; the handler also takes them in
// lower case and in Portuguese.
Value note_access_schema() {
  return agent_tool_schema_object(
      props({{"space", space()},
             {"note_id", text()},
             {"access", with_enum(prop("string", "PRIVATE (só você), VISIBLE (os outros leem) ou EDITABLE (quem edita "
                                                 "muda)."),
                                  {"PRIVATE", "VISIBLE", "EDITABLE"})}}),
      {"space", "note_id", "access"});
}
Value create_space_schema() { return agent_tool_schema_object(props({{"name", text()}}), {"name"}); }
Value rename_space_schema() {
  return agent_tool_schema_object(props({{"space", space()}, {"name", prop("string", "Nome novo.")}}),
                                  {"space", "name"});
}
// The role is required because parse_role_argument has no default to fall back on.
Value invite_schema() {
  return agent_tool_schema_object(
      props({{"space", space()}, {"who", prop("string", "@nome de usuário ou e-mail.")}, {"role", role_property()}}),
      {"space", "who", "role"});
}
Value cancel_invite_schema() {
  return agent_tool_schema_object(props({{"space", space()}, {"invite_id", prop("string", "Veja list_invites.")}}),
                                  {"space", "invite_id"});
}
Value set_role_schema() {
  return agent_tool_schema_object(
      props({{"space", space()}, {"person", person_property()}, {"role", role_property()}}),
      {"space", "person", "role"});
}
Value remove_member_schema() {
  return agent_tool_schema_object(props({{"space", space()}, {"person", person_property()}}), {"space", "person"});
}
// Each switch may be left out, and set_space_permissions_tool then keeps the stored value.
Value space_permissions_schema() {
  return agent_tool_schema_object(
      props({{"space", space()},
             {"editors_add_events", prop("boolean", "Quem é Editor adiciona eventos.")},
             {"editors_edit_events", prop("boolean", "Quem é Editor muda e apaga eventos.")},
             {"editors_create_polls", prop("boolean", "Quem é Editor cria enquetes (votar, todos votam).")}}),
      {"space"});
}
// The name is asked for a second time because "space" may be an id, which alone would not show
// that the agent knows which space it is about to delete.
Value delete_space_schema() {
  return agent_tool_schema_object(
      props({{"space", space()}, {"confirm_name", prop("string", "O nome do espaço, exatamente como ele está.")}}),
      {"space", "confirm_name"});
}

// Short names for the last column of the table. The kind is chosen per tool, not per family:
// list_members is a read while list_invites is Admin, and delete_space is Delete while
// rename_space is Admin. The array's size is written out, so a new row needs the 43 raised as
// well, or the build fails on too many initialisers.
constexpr auto R = AgentToolAccess::Read;
constexpr auto W = AgentToolAccess::Write;
constexpr auto D = AgentToolAccess::Delete;
constexpr auto A = AgentToolAccess::Admin;

// The handlers of the tool families come with their own files.
const std::array<AgentTool, 43> kTools{{
    {"list_spaces", "Espaços",
     "Lista os espaços que esta chave alcança: se é compartilhado (shared: sincroniza com outras pessoas), se é o "
     "principal (main: o calendário dele reúne os outros), o papel da pessoa em cada um e o que ela pode fazer no "
     "calendário.",
     no_arguments, list_spaces_tool, R},
    {"list_notebooks", "Cadernos", "Lista os cadernos de um espaço.", space_only, list_notebooks_tool, R},
    {"list_notes", "Notas",
     "Lista as notas de um espaço (ou de um caderno), com título, etiquetas e data da última mudança. trashed=true "
     "lista a lixeira.",
     list_notes_schema, list_notes_tool, R},
    {"read_note", "Ler nota",
     "Lê uma nota inteira em Markdown, com a lista de blocos (id, tipo e Markdown de cada um) para editar um trecho "
     "com edit_block.",
     space_and_note, read_note_tool, R},
    {"search_notes", "Procurar", "Procura texto nos títulos e no conteúdo das notas, num espaço ou em todos.",
     search_schema, search_notes_tool, R},
    {"list_tags", "Etiquetas", "Lista as etiquetas de um espaço.", space_only, list_tags_tool, R},
    {"create_note", "Criar nota", "Cria uma nota num caderno, com título, conteúdo em Markdown e etiquetas opcionais.",
     create_note_schema, create_note_tool, W},
    {"create_notes", "Criar várias notas",
     "Cria várias notas vazias de uma vez num caderno, uma por título (por exemplo \"Sessão 1\" a \"Sessão 10\").",
     create_notes_schema, create_notes_tool, W},
    {"update_note", "Mudar nota",
     "Muda o título, as etiquetas e/ou o conteúdo inteiro (Markdown) de uma nota. Para mudar só um trecho, prefira "
     "edit_block.",
     update_note_schema, update_note_tool, W},
    {"append_to_note", "Acrescentar", "Acrescenta Markdown no fim de uma nota.", append_schema, append_to_note_tool, W},
    {"edit_block", "Editar trecho",
     "Troca, insere antes/depois ou tira um bloco da nota pelo id do bloco, sem mexer no resto.", edit_block_schema,
     edit_block_tool, W},
    {"move_note", "Mover nota", "Move uma nota para outro caderno do mesmo espaço.", move_schema, move_note_tool, W},
    {"set_favorite", "Favorita", "Marca ou desmarca uma nota como favorita.", favorite_schema, set_favorite_tool, W},
    {"trash_note", "Lixeira", "Manda uma nota para a lixeira (dá para restaurar).", space_and_note, trash_note_tool, W},
    {"restore_note", "Restaurar", "Tira uma nota da lixeira.", space_and_note, restore_note_tool, W},
    {"create_notebook", "Criar caderno", "Cria um caderno num espaço.", new_notebook_schema, create_notebook_tool, W},
    {"rename_notebook", "Renomear caderno", "Renomeia um caderno.", rename_notebook_schema, rename_notebook_tool, W},
    {"trash_notebook", "Caderno para a lixeira", "Manda um caderno, com as notas dele, para a lixeira.",
     trash_notebook_schema, trash_notebook_tool, W},
    {"list_events", "Eventos",
     "Lista os eventos de um período, num espaço ou em todos. Eventos que se repetem vêm uma vez, com a regra.",
     list_events_schema, list_events_tool, R},
    {"list_polls", "Enquetes", "Lista as enquetes, com as opções e quem votou em cada uma.", list_polls_schema,
     list_polls_tool, R},
    {"create_event", "Criar evento",
     "Cria um evento no calendário de um espaço (dia inteiro ou com hora; pode repetir).", create_event_schema,
     create_event_tool, W},
    {"update_event", "Mudar evento",
     "Muda título, horário, repetição, local, descrição ou situação de um evento (mande só o que muda).",
     update_event_schema, update_event_tool, W},
    {"cancel_occurrence", "Cancelar ocorrência",
     "Cancela uma ocorrência de um evento que se repete, sem mexer nas outras.", cancel_occurrence_schema, cancel_occurrence_tool,
     W},
    {"trash_event", "Evento para a lixeira", "Manda um evento para a lixeira (dá para restaurar).", space_and_event,
     trash_event_tool, W},
    {"create_poll", "Criar enquete",
     "Cria uma enquete de datas (opções AAAA-MM-DD ou AAAA-MM-DDTHH:MM) ou de texto.", create_poll_schema, create_poll_tool,
     W},
    {"vote_poll", "Votar", "Vota (ou troca o voto) numa enquete, como a pessoa.", vote_poll_schema, vote_poll_tool, W},
    {"close_poll", "Encerrar enquete", "Encerra a enquete (com a opção escolhida, se quiser) ou reabre.",
     close_poll_schema, close_poll_tool, W},
    {"delete_event_forever", "Apagar evento de vez", "Apaga um evento de vez, sem volta.", space_and_event, delete_event_forever_tool,
     D},
    {"delete_poll", "Apagar enquete", "Apaga uma enquete e os votos dela, sem volta.", space_and_poll, delete_poll_tool, D},
    {"delete_note_forever", "Apagar de vez", "Apaga uma nota de vez, sem volta.", space_and_note, delete_note_forever_tool, D},
    {"empty_trash", "Esvaziar lixeira", "Apaga de vez tudo o que está na lixeira de um espaço, sem volta.",
     space_only, empty_trash_tool, D},
    {"set_note_access", "Quem vê a nota",
     "Num espaço compartilhado: a nota fica Privada (só você), Visível (os outros leem) ou Editável (quem edita "
     "muda).",
     note_access_schema, set_note_access_tool, W},
    {"create_space", "Criar espaço", "Cria um espaço novo (já com um caderno). Para outras pessoas entrarem, use invite.",
     create_space_schema, create_space_tool, A},
    {"rename_space", "Renomear espaço", "Muda o nome de um espaço.", rename_space_schema, rename_space_tool, A},
    {"list_members", "Pessoas",
     "Lista as pessoas do espaço e o papel de cada uma (Administrador, Editor, Leitor).", space_only, list_members_tool, R},
    {"invite", "Convidar",
     "Convida alguém para o espaço pelo nome de usuário (@nome) ou e-mail, com o papel. Se o espaço ainda não "
     "sincroniza, passa a sincronizar.",
     invite_schema, invite_tool, A},
    {"list_invites", "Convites", "Lista os convites do espaço que ainda não foram aceitos.", space_only, list_invites_tool, A},
    {"cancel_invite", "Cancelar convite", "Cancela um convite que ainda não foi aceito.", cancel_invite_schema,
     cancel_invite_tool, A},
    {"set_role", "Mudar papel", "Muda o papel de uma pessoa no espaço (Administrador, Editor ou Leitor).",
     set_role_schema, set_role_tool, A},
    {"remove_member", "Tirar do espaço",
     "Tira uma pessoa do espaço: ela perde o acesso na hora (o que já estava no computador dela continua lá).",
     remove_member_schema, remove_member_tool, A},
    {"set_space_permissions", "Permissões do calendário",
     "O que quem é Editor pode fazer no calendário do espaço: adicionar eventos, mudar e apagar eventos, criar "
     "enquetes. Mande só o que muda.",
     space_permissions_schema, set_space_permissions_tool, A},
    {"leave_space", "Sair do espaço",
     "Sai de um espaço de outra pessoa: para de sincronizar; a cópia fica neste computador, só para você.", space_only,
     leave_space_tool, A},
    {"delete_space", "Apagar espaço",
     "Apaga um espaço inteiro deste computador, sem volta (uma cópia de segurança fica guardada). Precisa repetir o "
     "nome exato do espaço.",
     delete_space_schema, delete_space_tool, D},
}};

}  // namespace

// A view of the static table, not a copy, so it can be kept for as long as the program runs.
std::span<const AgentTool> agent_tool_table() { return kTools; }

// Compares names exactly, case included, and returns null for an unknown one. The pointer leads
// into the static table, so the caller does not own it.
const AgentTool* find_agent_tool(std::string_view name) {
  for (const auto& t : kTools) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Wraps the properties into the schema of a whole argument object. The required list is written
// even when empty, so a tool without arguments gets "properties": {} and "required": []. Nothing
// checks that a required name is among the properties.
Value agent_tool_schema_object(Value properties, std::initializer_list<std::string_view> required) {
  Value schema = Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  Value names = Value::array();
  for (auto r : required) names.push_back(r);
  schema["required"] = std::move(names);
  // Properties not listed are ruled out. A name required but missing from the properties would
  // thus make a schema that no call can satisfy.
  schema["additionalProperties"] = false;
  return schema;
}

Value space_property_schema() { return prop("string", "Id ou nome exato do espaço (veja list_spaces)."); }

namespace {
using json::member;
}  // namespace

// A missing argument, one of another type and one of blanks alone all end in the same error, so
// callers never see an empty text. The value comes back trimmed: "  Casa " gives "Casa". It is
// returned as a copy, because the trimmed view points into the arguments.
std::string required_text_argument(const Value& arguments, std::string_view name) {
  const Value* v = member(arguments, name);
  if (v != nullptr && v->is_string()) {
    std::string_view t = trim_white_space(v->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  throw ToolError("Falta o parâmetro \"" + std::string(name) + "\".");
}

std::optional<std::string> optional_text_argument(const Value& arguments, std::string_view name) {
  return json::text_member(arguments, name);
}

// Tells three cases apart: no tags or null gives nullopt, [] gives an empty list, and anything
// that is not an array is refused.
std::optional<std::vector<std::string>> tags_argument(const Value& arguments) {
  const Value* v = member(arguments, "tags");
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_array()) throw ToolError("\"tags\" deve ser uma lista de nomes.");
  std::vector<std::string> tags;
  for (const auto& item : *v) {
    // Items that are not texts are passed over without an error: ["a", 3] gives just "a".
    if (item.is_string()) tags.push_back(item.get<std::string>());
  }
  return tags;
}

// Lists the spaces the calling key may reach, in the order of the store. The list is read again at
// each call, so it follows spaces created or deleted in between, and the limit comes from
// context.key, which create_space_tool extends.
std::vector<db::WorkspaceDto> accessible_spaces(ToolContext& context) {
  // Only the listing runs under the database lock; decoding and filtering work on the copy
  // afterwards.
  const Value listing = context.host.run_on_connection([](sqlite3* conn) {
    Value list = Value::array();
    for (const auto& w : db::list_workspaces(conn)) list.push_back(w.to_value());
    return list;
  });
  std::vector<db::WorkspaceDto> spaces;
  for (const auto& item : listing) {
    db::WorkspaceDto w;
    try {
      w = db::WorkspaceDto::from_value(item);
    } catch (const json::DecodeError& e) {
      // One entry that cannot be decoded ends the whole call rather than being left out of the
      // list.
      throw ToolError("Resposta inesperada do Norvo: " + e.message());
    }
    // A key with no list at all passes every space, whereas a key with an empty list passes none.
    if (context.key.spaces &&
        std::find(context.key.spaces->begin(), context.key.spaces->end(), w.id) == context.key.spaces->end()) {
      continue;
    }
    spaces.push_back(std::move(w));
  }
  return spaces;
}

// Goes through accessible_spaces, so a space beyond the key's reach is never matched. The ids are
// tried across the whole list before any name, so a space whose name equals another's id cannot
// hide it. The error names both causes together and does not tell the agent which one applies.
db::WorkspaceDto lookup_space(ToolContext& context, const Value& arguments) {
  const std::string text = required_text_argument(arguments, "space");
  std::vector<db::WorkspaceDto> spaces = accessible_spaces(context);
  for (auto& w : spaces) {
    // w is a reference into the local vector, so the move avoids a copy; the vector is not read
    // again after the return.
    if (w.id == text) return std::move(w);
  }
  const std::string lowered = to_lower_full(text);
  // Case is ignored: "CASA" finds "Casa". If two names differ in case alone, the first in the list
  // is returned, and the id is the way to name the other.
  for (auto& w : spaces) {
    if (to_lower_full(w.name) == lowered) return std::move(w);
  }
  throw ToolError("Espaço \"" + text + "\" não encontrado (ou esta chave não tem acesso a ele). Use list_spaces.");
}

// Finds a notebook by id and then by name without regard to case, as lookup_space does, and
// answers its id and name. The space id is taken as it is, with no look at the key, so it should
// come from lookup_space.
std::pair<std::string, std::string> lookup_notebook(ToolContext& context, std::string_view space_id,
                                                    std::string_view text) {
  const std::string space(space_id);
  const auto notebooks =
      context.host.run_on_connection([&](sqlite3* conn) { return db::list_notebooks(conn, space); });
  for (const auto& n : notebooks) {
    if (n.id == text) return {n.id, n.name};
  }
  const std::string lowered = to_lower_full(text);
  for (const auto& n : notebooks) {
    if (to_lower_full(n.name) == lowered) return {n.id, n.name};
  }
  throw ToolError("Caderno \"" + std::string(text) + "\" não encontrado neste espaço. Use list_notebooks.");
}

Value fetch_note_document(ToolContext& context, std::string_view space_id, std::string_view note_id) {
  const std::string space(space_id), note(note_id);
  // Just the text is loaded under the lock. Parsing waits until the lock is free, so a long note
  // does not hold up other database work.
  const std::string text = context.host.run_on_connection(
      [&](sqlite3* conn) { return db::load_note_document_json(conn, space, note); });
  return json::parse(text);
}

// Adds to the list kept for the running call. ToolChange has the note id in the middle, so the
// order here differs from the parameters. Handlers call this after their write, so a step that
// threw leaves no entry of its own.
void record_tool_change(ToolContext& context, std::string_view space_id, std::string_view kind,
                        std::optional<std::string> note_id) {
  context.changes.push_back({std::string(space_id), std::move(note_id), std::string(kind)});
}

}  // namespace norvo::agents
