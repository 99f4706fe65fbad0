// The note tools: reading what a key reaches, writing notes as Markdown
// (whole, appended or block by block), notebooks and the trash. Every write
// to an existing note carries the content revision it read, so a change
// made meanwhile by anyone else fails the save instead of being lost.
#include <mutex>

#include "agents/markdown.h"
#include "agents/tool_handlers.h"
#include "agents/tools.h"
#include "calendar/calendars.h"
#include "core/text.h"
#include "core/validators.h"
#include "notebooks/notebook_trash.h"
#include "notebooks/notebooks.h"
#include "notebooks/tags.h"
#include "notes/block_mutation.h"
#include "notes/note_search.h"
#include "notes/note_trash.h"
#include "notes/note_visibility.h"
#include "notes/notes.h"
#include "sync/spaces/sync_links.h"

namespace norvo::agents {
namespace {

// Turns the arguments of a note, notebook or trash tool call into database calls and a JSON
// answer. A handler usually resolves the space first, then checks its arguments, then works
// through run_on_connection; refused input leaves as a ToolError. Handlers that write call
// record_tool_change after the database call has returned, so a call that throws is not recorded
// as a change. Updates, appends and block edits first fetch the document, convert the Markdown,
// run the save hook and then write with the fetched revision; moves, favourites and trash steps
// pass no revision. The save hook and its mutex are the only state kept here between calls.
std::mutex hook_mu;
std::function<void()> save_hook;

// Copies the hook under the lock and calls the copy after releasing it. The mutex is not
// recursive, so a hook that called set_note_save_hook while the lock was held would deadlock. An
// empty hook is skipped.
void run_save_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mu);
    hook = save_hook;
  }
  if (hook) hook();
}

// Gives null both for a value that is not an object and for a missing key, so callers can build
// answers without checking first. A stored null and an absent key therefore look the same to them.
Value field(const Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? Value(nullptr) : *it;
}

// Goes through JSON text to turn the ordered form that to_json returns into the plain Value used
// for answers. The cost grows with the size of the data.
Value as_value(const json::Ordered& ordered) { return json::parse(json::write(ordered)); }

// For data that came from the application itself and did not decode, hence the prefix that sets it
// apart from an argument error. Being noreturn, it lets document_blocks end its catch without a
// return value.
[[noreturn]] void unexpected(const json::DecodeError& e) {
  throw ToolError("Resposta inesperada do Norvo: " + e.message());
}

std::vector<db::BlockNodeDto> document_blocks(const Value& document) {
  try {
    // A document without "blocks" reads as an empty list, not as an error.
    return db::read_block_list(document.contains("blocks") ? document["blocks"] : Value::array());
  } catch (const json::DecodeError& e) {
    unexpected(e);
  }
}

// Falls back to 1 when the revision is absent or not an integer, so a save always has a number to
// send.
std::int64_t content_revision(const Value& document) {
  const Value r = field(document, "contentRevision");
  return r.is_number_integer() ? r.get<std::int64_t>() : 1;
}

// Decodes a payload built here, partly from the caller's arguments, with the given db reader. A
// decode failure becomes a ToolError with the reader's own message and no prefix, and it happens
// before the database is touched.
template <class Reader>
auto read_payload(const Value& value, Reader reader) {
  try {
    return reader(json::Node(value));
  } catch (const json::DecodeError& e) {
    throw ToolError(e.message());
  }
}

// The short form of a note shared by list_notes and update_note. It renames isFavorite and
// isTrashed to favorite and trashed, and a field the metadata lacks appears as null instead of
// being left out.
Value note_summary(const Value& meta) {
  Value s = Value::object();
  s["id"] = field(meta, "id");
  s["title"] = field(meta, "title");
  s["notebookId"] = field(meta, "notebookId");
  s["tags"] = field(meta, "tags");
  s["favorite"] = field(meta, "isFavorite");
  s["trashed"] = field(meta, "isTrashed");
  s["updatedAt"] = field(meta, "updatedAt");
  s["canEdit"] = field(meta, "canEdit");
  s["snippet"] = field(meta, "snippet");
  return s;
}

// Any role other than ADMIN and EDITOR is shown as the reader, so an unknown role never appears as
// a higher one.
std::string role_text(std::string_view role) {
  if (role == "ADMIN") return "Administrador";
  if (role == "EDITOR") return "Editor";
  return "Leitor";
}

// Decodes the payload before asking for the connection, so a malformed one fails early. The lambda
// moves the payload out and can therefore run only once per call. Recording the change is left to
// the caller.
Value save(ToolContext& context, const std::string& space, const std::string& note, const Value& payload_value) {
  db::SaveNotePayloadDto payload = read_payload(payload_value, db::read_save_note_payload);
  return context.host.run_on_connection([&](sqlite3* conn) {
    return db::save_note(conn, space, note, std::move(payload), context.host.clock()).to_value();
  });
}

// Creates one note; answers {id, title, notebookId}.
Value create_one(ToolContext& context, const std::string& space, const std::string& notebook_id,
                 const std::string& title, const std::optional<std::vector<db::BlockNodeDto>>& blocks,
                 const std::optional<std::vector<std::string>>& tags) {
  // The payload takes title, notebook and blocks but no tags, which is why tags need a second save
  // further down. Missing blocks are sent as null.
  Value input = Value::object();
  input["title"] = title;
  input["notebookId"] = notebook_id;
  input["blocks"] = blocks ? db::to_value(*blocks) : Value(nullptr);
  db::CreateNotePayloadDto payload = read_payload(input, db::read_create_note_payload);
  const Value meta = context.host.run_on_connection([&](sqlite3* conn) {
    return db::create_note_in_default_notebook(conn, space, std::move(payload), context.host.clock()).to_value();
  });
  const std::string id = meta["id"].get<std::string>();
  // Recorded before the tags are saved, so the new note is already on the list of changes if that
  // second save throws.
  record_tool_change(context, space, "NOTE", id);
  if (tags && !tags->empty()) {
    // The save needs an expected revision, so the new note is read back to get it instead of
    // assuming a number. An absent or empty tag list skips both the read and the save.
    const Value document = fetch_note_document(context, space, id);
    Value tag_list = Value::array();
    for (const auto& t : *tags) tag_list.push_back(t);
    save(context, space, id, Value{{"expectedContentRevision", content_revision(document)}, {"tags", tag_list}});
    record_tool_change(context, space, "TAG");
  }
  // The title is the one in the metadata the database returned, while the notebook id is the
  // argument handed back.
  return Value{{"id", id}, {"title", field(meta, "title")}, {"notebookId", notebook_id}};
}

// Keeps "no tags argument" (null) apart from "an empty list" (an empty array). Merging the two
// would make a request that leaves tags out look like one that sends none.
Value tag_list_value(const std::optional<std::vector<std::string>>& tags) {
  if (!tags) return nullptr;
  Value list = Value::array();
  for (const auto& t : *tags) list.push_back(t);
  return list;
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace

// An empty function removes the hook. A call that has already copied the old hook may still run it
// after this returns, so whatever the old hook refers to must outlive such calls.
void set_note_save_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mu);
  save_hook = std::move(hook);
}

// ---- reading -------------------------------------------------------------

Value list_spaces_tool(ToolContext& context, const Value&) {
  // Both facts are read in one turn on the connection and come back as a two-element array: the
  // linked space ids, then the main space's id or null. With [["a","c"],"a"], space a is listed as
  // shared and main, c as shared only, and b as neither.
  const Value pair = context.host.run_on_connection([](sqlite3* conn) {
    Value linked = Value::array();
    for (const auto& link : sync::load_sync_links(conn)) linked.push_back(link.workspace_id);
    const auto main = calendar::choose_personal_space(conn);
    return Value::array({linked, main ? Value(*main) : Value(nullptr)});
  });
  std::vector<std::string> linked;
  std::optional<std::string> main;
  // The array is unpacked by position, so its order must match the lambda above. A type mismatch
  // is reported as a ToolError.
  try {
    linked = pair.at(0).get<std::vector<std::string>>();
    if (!pair.at(1).is_null()) main = pair.at(1).get<std::string>();
  } catch (const std::exception& e) {
    throw ToolError(std::string("Resposta inesperada do Norvo: ") + e.what());
  }
  Value list = Value::array();
  for (const auto& w : accessible_spaces(context)) {
    Value s = Value::object();
    s["id"] = w.id;
    s["name"] = w.name;
    s["shared"] = std::find(linked.begin(), linked.end(), w.id) != linked.end();
    s["main"] = main.has_value() && *main == w.id;
    s["role"] = role_text(w.role);
    s["canCreateNotes"] = w.can_create;
    s["canAddEvents"] = w.can_add_events;
    s["canEditEvents"] = w.can_edit_events;
    s["canCreatePolls"] = w.can_create_polls;
    list.push_back(std::move(s));
  }
  return Value{{"spaces", list}};
}

Value list_notebooks_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const Value notebooks = context.host.run_on_connection([&](sqlite3* conn) {
    Value list = Value::array();
    for (const auto& n : db::list_notebooks(conn, space.id)) list.push_back(n.to_value());
    return list;
  });
  // Only id, name and noteCount are passed on; other fields of the notebook record stay out of the
  // answer.
  Value list = Value::array();
  for (const auto& n : notebooks) {
    list.push_back(Value{{"id", field(n, "id")}, {"name", field(n, "name")}, {"noteCount", field(n, "noteCount")}});
  }
  return Value{{"space", space.name}, {"notebooks", list}};
}

Value list_notes_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  std::optional<std::string> notebook;
  // A blank notebook counts as none given and leaves the list unfiltered. Otherwise the text is
  // trimmed before the lookup, and the first half of the found pair, the id, becomes the filter.
  if (auto text = optional_text_argument(arguments, "notebook"); text && !blank(*text)) {
    notebook = lookup_notebook(context, space.id, trim_white_space(*text)).first;
  }
  // Only a boolean true selects trashed notes. A missing value, null or the string "true" all
  // count as false and raise no error.
  const bool trashed = arguments.contains("trashed") && arguments["trashed"].is_boolean() &&
                       arguments["trashed"].get<bool>();
  const Value notes = context.host.run_on_connection([&](sqlite3* conn) {
    Value list = Value::array();
    for (const auto& n : db::list_notes(conn, space.id, notebook, std::nullopt, trashed)) list.push_back(n.to_value());
    return list;
  });
  Value list = Value::array();
  for (const auto& n : notes) list.push_back(note_summary(n));
  return Value{{"space", space.name}, {"notes", list}};
}

Value read_note_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string note = required_text_argument(arguments, "note_id");
  // The typed document: the same record db_get_note writes, without a trip
  // through its JSON text for a note of thousands of blocks.
  auto loaded = context.host.run_on_connection(
      [&](sqlite3* conn) { return db::load_note_document(conn, space.id, note); });
  const Value document = loaded.metadata.to_value();
  const auto& blocks = loaded.blocks;
  // Each block is listed with its id beside its own Markdown, because edit_block addresses blocks
  // by these ids. The whole note is also rendered from the same blocks, so both views come from
  // one read.
  Value list = Value::array();
  for (const auto& b : blocks) {
    Value item = Value::object();
    item["id"] = b.id;
    item["type"] = db::to_text(b.type);
    item["markdown"] = block_to_markdown(b);
    list.push_back(std::move(item));
  }
  Value answer = Value::object();
  answer["id"] = field(document, "id");
  answer["title"] = field(document, "title");
  answer["notebookId"] = field(document, "notebookId");
  answer["tags"] = field(document, "tags");
  answer["favorite"] = field(document, "isFavorite");
  answer["trashed"] = field(document, "isTrashed");
  answer["canEdit"] = field(document, "canEdit");
  answer["updatedAt"] = field(document, "updatedAt");
  answer["markdown"] = note_markdown(blocks);
  answer["blocks"] = std::move(list);
  return answer;
}

Value search_notes_tool(ToolContext& context, const Value& arguments) {
  const std::string query = required_text_argument(arguments, "query");
  std::vector<db::WorkspaceDto> spaces;
  // A blank space is treated like a missing one and searches every space accessible_spaces
  // returns, instead of being looked up as a name.
  if (auto text = optional_text_argument(arguments, "space"); text && !blank(*text)) {
    spaces.push_back(lookup_space(context, arguments));
  } else {
    spaces = accessible_spaces(context);
  }
  Value results = Value::array();
  for (const auto& space : spaces) {
    // Each space is searched in its own turn on the connection. Results are joined in the order of
    // the spaces, so matches from different spaces are not ranked against each other.
    const Value found = context.host.run_on_connection([&](sqlite3* conn) {
      Value list = Value::array();
      for (const auto& r : db::search_notes(conn, space.id, query, 20).results) list.push_back(as_value(r.to_json()));
      return list;
    });
    // Taken by value because the space's name and id are added to the item; without them, results
    // from several spaces could not be told apart or passed to read_note.
    for (Value item : found) {
      item["space"] = space.name;
      item["spaceId"] = space.id;
      results.push_back(std::move(item));
    }
  }
  return Value{{"query", query}, {"results", results}};
}

Value list_tags_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const Value tags = context.host.run_on_connection([&](sqlite3* conn) {
    Value list = Value::array();
    for (const auto& t : db::list_space_tags(conn, space.id)) list.push_back(t.to_value());
    return list;
  });
  // Reduces each tag to id, name and color.
  Value list = Value::array();
  for (const auto& t : tags) {
    list.push_back(Value{{"id", field(t, "id")}, {"name", field(t, "name")}, {"color", field(t, "color")}});
  }
  return Value{{"space", space.name}, {"tags", list}};
}

// ---- writing -------------------------------------------------------------

Value create_note_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const auto notebook = lookup_notebook(context, space.id, required_text_argument(arguments, "notebook"));
  const std::string title = required_text_argument(arguments, "title");
  std::optional<std::vector<db::BlockNodeDto>> blocks;
  // Blank Markdown is treated like none: the blocks stay unset and the database receives null for
  // them.
  if (auto markdown = optional_text_argument(arguments, "markdown"); markdown && !blank(*markdown)) {
    blocks = markdown_to_blocks(context, space.id, *markdown);
  }
  const auto tags = tags_argument(arguments);
  return Value{{"created", create_one(context, space.id, notebook.first, title, blocks, tags)}};
}

Value create_notes_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const auto notebook = lookup_notebook(context, space.id, required_text_argument(arguments, "notebook"));
  std::vector<std::string> titles;
  // Entries that are not strings are dropped before counting, so ["A", 5, "B"] creates two notes.
  // A "titles" that is missing or not an array ends as an empty list.
  if (arguments.contains("titles") && arguments["titles"].is_array()) {
    for (const auto& t : arguments["titles"]) {
      if (t.is_string()) titles.push_back(t.get<std::string>());
    }
  }
  // Checked before the loop, so a list of 0 or 201 titles is refused with no note created.
  if (titles.empty() || titles.size() > 200) throw ToolError("Mande de 1 a 200 títulos em \"titles\".");
  Value created = Value::array();
  for (const auto& title : titles) {
    created.push_back(create_one(context, space.id, notebook.first, title, std::nullopt, std::nullopt));
  }
  return Value{{"created", created}};
}

Value update_note_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string note = required_text_argument(arguments, "note_id");
  const Value document = fetch_note_document(context, space.id, note);
  std::optional<std::vector<db::BlockNodeDto>> blocks;
  // Unlike create_note, there is no blank check here: any text the argument yields is converted
  // and sent as the note's new body.
  if (auto markdown = optional_text_argument(arguments, "markdown")) {
    blocks = markdown_to_blocks(context, space.id, *markdown);
  }
  std::optional<std::string> title = optional_text_argument(arguments, "title");
  // A blank title is ignored rather than saved. If it was the only thing sent, the check below
  // refuses the call.
  if (title && blank(*title)) title.reset();
  const auto tags = tags_argument(arguments);
  if (!title && !blocks && !tags) throw ToolError("Mande pelo menos um de: title, markdown, tags.");
  Value payload = Value::object();
  // Comes from the document fetched at the start, before the Markdown was converted, so the save
  // covers the whole time in between. Parts not given are sent as null.
  payload["expectedContentRevision"] = content_revision(document);
  payload["title"] = title ? Value(*title) : Value(nullptr);
  payload["blocks"] = blocks ? db::to_value(*blocks) : Value(nullptr);
  payload["tags"] = tag_list_value(tags);
  payload["checkpointIntent"] = "manualSave";
  // Runs between reading the revision and saving with it. A hook that changes this note's content
  // therefore makes the expected revision stale.
  run_save_hook();
  const Value meta = save(context, space.id, note, payload);
  record_tool_change(context, space.id, "NOTE", note);
  return Value{{"updated", note_summary(meta)}};
}

Value append_to_note_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string note = required_text_argument(arguments, "note_id");
  const std::string markdown = required_text_argument(arguments, "markdown");
  const Value document = fetch_note_document(context, space.id, note);
  auto blocks = document_blocks(document);
  // A note whose only block is blank counts as empty. Dropping that block keeps the added text
  // from starting below an empty line; with two or more blocks, blank ones are kept.
  if (blocks.size() == 1 && blank(block_to_markdown(blocks.front()))) blocks.clear();
  const auto added = markdown_to_blocks(context, space.id, markdown);
  blocks.insert(blocks.end(), added.begin(), added.end());
  // The whole list goes back, old blocks followed by new ones, so the revision check matters here:
  // it guards the old blocks against being written over a newer body. Three blocks plus two added
  // are sent as five, and blocksAdded answers 2.
  Value payload = Value::object();
  payload["expectedContentRevision"] = content_revision(document);
  payload["blocks"] = db::to_value(blocks);
  payload["checkpointIntent"] = "manualSave";
  run_save_hook();
  save(context, space.id, note, payload);
  record_tool_change(context, space.id, "NOTE", note);
  return Value{{"noteId", note}, {"blocksAdded", added.size()}};
}

Value edit_block_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string note = required_text_argument(arguments, "note_id");
  const std::string block_id = required_text_argument(arguments, "block_id");
  const std::string action = optional_text_argument(arguments, "action").value_or("replace");
  const Value document = fetch_note_document(context, space.id, note);
  std::int64_t revision = content_revision(document);
  const auto current = document_blocks(document);
  // Checked up front so that a block id from an outdated read gets advice to read the note again.
  if (std::none_of(current.begin(), current.end(), [&](const auto& b) { return b.id == block_id; })) {
    throw ToolError("Bloco não encontrado nesta nota. Leia a nota de novo (read_note).");
  }

  // The mutations are collected first and run later, so an unknown action or Markdown without
  // blocks throws before anything is written.
  std::vector<Value> mutations;
  Value placed = Value::array();
  // Delete needs no Markdown and leaves the list of placed blocks empty in the answer.
  if (action == "delete") {
    mutations.push_back(Value{{"operation", "delete"}, {"targetBlockId", block_id}});
  } else {
    const std::string markdown = required_text_argument(arguments, "markdown");
    auto blocks = markdown_to_blocks(context, space.id, markdown);
    if (blocks.empty()) throw ToolError("O Markdown veio vazio; para tirar o bloco use action \"delete\".");
    auto insert_after = [&](const std::string& reference, const db::BlockNodeDto& b) {
      mutations.push_back(
          Value{{"operation", "insert_after"}, {"referenceBlockId", reference}, {"block", db::to_value(b)}});
    };
    if (action == "replace") {
      // The first new block takes over the old id, so the id the caller knows stays valid and the
      // next insert can refer to it. Replacing b1 with blocks x, y, z gives: replace b1 with x,
      // insert y after b1, insert z after y; the answer lists b1, y, z.
      blocks.front().id = block_id;
      mutations.push_back(
          Value{{"operation", "replace"}, {"targetBlockId", block_id}, {"block", db::to_value(blocks.front())}});
      for (std::size_t i = 1; i < blocks.size(); ++i) insert_after(blocks[i - 1].id, blocks[i]);
    } else if (action == "insert_after") {
      // Each block is anchored to the one before it, which keeps the Markdown's order. Anchoring
      // all of them to block_id would reverse it: x, then y after b1, would read b1, y, x.
      for (std::size_t i = 0; i < blocks.size(); ++i) insert_after(i == 0 ? block_id : blocks[i - 1].id, blocks[i]);
    } else if (action == "insert_before") {
      // Only the first block goes before the target; the rest follow it in a chain, so x, y before
      // b1 reads x, y, b1.
      mutations.push_back(Value{
          {"operation", "insert_before"}, {"referenceBlockId", block_id}, {"block", db::to_value(blocks.front())}});
      for (std::size_t i = 1; i < blocks.size(); ++i) insert_after(blocks[i - 1].id, blocks[i]);
    } else {
      throw ToolError("action \"" + action +
                      "\" desconhecida: use replace, insert_after, insert_before ou delete.");
    }
    for (const auto& b : blocks) placed.push_back(b.id);
  }

  run_save_hook();
  // Each mutation raises its own new revision, which the next one must expect. The payload is
  // therefore built inside the loop, and sending the revision first read with every step would
  // make the second step stale.
  for (const auto& mutation : mutations) {
    db::MutateBlockPayloadDto payload = read_payload(
        Value{{"expectedContentRevision", revision}, {"mutation", mutation}}, db::read_mutate_block_payload);
    const auto result = context.host.run_on_connection([&](sqlite3* conn) {
      return db::mutate_block(conn, space.id, note, std::move(payload), context.host.clock());
    });
    revision = result.new_content_revision;
  }
  record_tool_change(context, space.id, "NOTE", note);
  return Value{{"noteId", note}, {"action", action}, {"blocks", placed}};
}

Value move_note_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string note = required_text_argument(arguments, "note_id");
  const auto notebook = lookup_notebook(context, space.id, required_text_argument(arguments, "notebook"));
  context.host.run_on_connection([&](sqlite3* conn) {
    db::move_note(conn, space.id, note, notebook.first, context.host.clock());
  });
  record_tool_change(context, space.id, "NOTE", note);
  // Answers with the second half of the lookup's pair rather than the text the caller sent.
  return Value{{"noteId", note}, {"notebook", notebook.second}};
}

Value set_favorite_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string note = required_text_argument(arguments, "note_id");
  // A missing or non-boolean value is refused instead of defaulting to false, which would quietly
  // clear the favourite.
  if (!arguments.contains("favorite") || !arguments["favorite"].is_boolean()) {
    throw ToolError("Falta o parâmetro \"favorite\" (true ou false).");
  }
  const bool favorite = arguments["favorite"].get<bool>();
  context.host.run_on_connection([&](sqlite3* conn) {
    db::set_note_favorite(conn, space.id, note, favorite, context.host.clock());
  });
  record_tool_change(context, space.id, "NOTE", note);
  return Value{{"noteId", note}, {"favorite", favorite}};
}

// ---- notebooks and the trash ---------------------------------------------

namespace {

// The shared path of the tools that act on one note by id. The operation receives the connection,
// space id, note id and clock, and its result is ignored; the note's id is answered under
// answer_key. The change is recorded only if the operation does not throw.
template <class Operation>
Value note_step(ToolContext& context, const Value& arguments, const char* answer_key, Operation operation) {
  const auto space = lookup_space(context, arguments);
  const std::string note = required_text_argument(arguments, "note_id");
  context.host.run_on_connection([&](sqlite3* conn) { operation(conn, space.id, note, context.host.clock()); });
  record_tool_change(context, space.id, "NOTE", note);
  return Value{{answer_key, note}};
}

// Returns what the validator returns, not the raw argument, so callers must use this value for the
// write. Only a CommandError is turned into a ToolError; other exceptions pass through.
std::string checked_notebook_name(const Value& arguments) {
  const std::string name = required_text_argument(arguments, "name");
  try {
    return validate_notebook_name(name);
  } catch (const CommandError& e) {
    throw ToolError(e.message);
  }
}

}  // namespace

// This tool and the next two differ only in the db call and the answer key. The lambda passes
// note_step's arguments on to that call.
Value trash_note_tool(ToolContext& context, const Value& arguments) {
  return note_step(context, arguments, "trashed", [](sqlite3* c, const std::string& s, const std::string& n,
                                                     const Clock& clock) { db::trash_note(c, s, n, clock); });
}

Value restore_note_tool(ToolContext& context, const Value& arguments) {
  return note_step(context, arguments, "restored",
                   [](sqlite3* c, const std::string& s, const std::string& n, const Clock& clock) {
                     db::restore_note_and_notebook(c, s, n, clock);
                   });
}

Value delete_note_forever_tool(ToolContext& context, const Value& arguments) {
  return note_step(context, arguments, "deletedForever",
                   [](sqlite3* c, const std::string& s, const std::string& n, const Clock& clock) {
                     db::delete_note_forever(c, s, n, clock);
                   });
}

Value empty_trash_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const Value result = context.host.run_on_connection(
      [&](sqlite3* conn) { return as_value(db::empty_space_trash(conn, space.id, context.host.clock()).to_json()); });
  // Recorded for both kinds and without an id, because the step covers the whole space and not a
  // single note.
  record_tool_change(context, space.id, "NOTE");
  record_tool_change(context, space.id, "NOTEBOOK");
  return Value{{"space", space.name}, {"result", result}};
}

Value create_notebook_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const std::string name = checked_notebook_name(arguments);
  // The answer is built from the record the database returns, so it carries the new id and the
  // name as stored.
  const auto notebook =
      context.host.run_on_connection([&](sqlite3* conn) { return db::create_notebook(conn, space.id, name); });
  record_tool_change(context, space.id, "NOTEBOOK");
  return Value{{"created", Value{{"id", notebook.id}, {"name", notebook.name}}}};
}

Value rename_notebook_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  // The notebook is looked up before the new name is checked, so with both wrong the caller hears
  // about the notebook first.
  const auto found = lookup_notebook(context, space.id, required_text_argument(arguments, "notebook"));
  const std::string name = checked_notebook_name(arguments);
  const auto notebook = context.host.run_on_connection(
      [&](sqlite3* conn) { return db::rename_notebook(conn, space.id, found.first, name); });
  record_tool_change(context, space.id, "NOTEBOOK");
  return Value{{"renamed", Value{{"id", notebook.id}, {"name", notebook.name}}}};
}

Value trash_notebook_tool(ToolContext& context, const Value& arguments) {
  const auto space = lookup_space(context, arguments);
  const auto found = lookup_notebook(context, space.id, required_text_argument(arguments, "notebook"));
  // The count returned by the call is passed on as "notes". Both kinds are recorded below,
  // whatever that count is, so an empty notebook also records a NOTE change.
  const std::int64_t notes = context.host.run_on_connection(
      [&](sqlite3* conn) { return db::trash_notebook(conn, space.id, found.first, context.host.clock()); });
  record_tool_change(context, space.id, "NOTEBOOK");
  record_tool_change(context, space.id, "NOTE");
  return Value{{"trashed", found.second}, {"notes", notes}};
}

}  // namespace norvo::agents
