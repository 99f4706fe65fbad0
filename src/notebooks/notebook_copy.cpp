/*
 * Copies one live notebook with its live notes from one space to another inside a single outer
 * transaction. Two passes run over documents loaded beforehand: the first creates empty notes and
 * maps source note ids to copy ids, the second builds the blocks and saves them. The map has to be
 * complete before the second pass, because rewrite_links uses it to tell a copied target from one
 * left behind. ImageCopier turns image references into references of the target space and counts
 * the rows it inserts. The new name comes from choose_copy_name, which asks its caller whether a
 * candidate is taken.
 */
#include "notebooks/notebook_copy.h"

#include <map>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "notebooks/assets.h"
#include "notebooks/notebooks.h"
#include "notes/images_ref.h"
#include "notes/notes.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/rows.h"

namespace norvo::db {

namespace {

// Steps by scalar instead of by byte, so the cut falls between characters: "ação" with a limit of
// 2 gives "aç", which is three bytes. A text shorter than the limit comes back whole.
std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0, count = 0;
  while (pos < text.size() && count < max_chars) {
    next_scalar(text, pos);
    ++count;
  }
  return std::string(text.substr(0, pos));
}

std::string with_suffix(std::string_view name, std::string_view suffix) {
  // The min keeps this unsigned subtraction from wrapping when the suffix is longer than the
  // limit; room is then 0. For " (cópia)", 8 characters, room is 255 - 8 = 247, so a 255-character
  // name loses its last 8 and the result is 255 again.
  const std::size_t room = kMaxNotebookNameChars - std::min(scalar_count(suffix), kMaxNotebookNameChars);
  return first_chars(name, room) + std::string(suffix);
}

// Links to notes that were copied point at the copies; the others become
// the wiki-link text of their target.
void rewrite_links(InlineList& items, const std::map<std::string, std::string>& note_map) {
  for (auto& item : items) {
    auto* link = std::get_if<InlineLink>(&item);
    if (link == nullptr) continue;
    if (auto it = note_map.find(link->target_note_id); it != note_map.end()) {
      link->target_note_id = it->second;
      continue;
    }
    // The text is finished before `item` is assigned, because that assignment destroys the link
    // that `link` points to. A link to Plano shown as "ver" becomes [[Plano|ver]]; a blank display
    // text, or one equal to the title, gives [[Plano]].
    std::string text = "[[" + link->target_note_title;
    if (link->display_text && !trim_white_space(*link->display_text).empty() &&
        *link->display_text != link->target_note_title) {
      text += "|" + *link->display_text;
    }
    text += "]]";
    item = InlineText{std::move(text), std::nullopt};
  }
}

struct ImageCopier {
  sqlite3* conn;
  std::string_view source_space;
  std::string_view target_space;
  const Clock& clock;
  Random& random;
  // Rows added by this copier; an image already present in the target space does not raise it.
  std::int64_t inserted = 0;

  // The target space's reference for the image, or nothing when the source
  // reference is bad or its image is missing.
  std::optional<std::string> target_ref(std::string_view file) {
    const auto source_id = parse_asset_ref(file);
    if (!source_id) return std::nullopt;
    return with_storage_errors([&]() -> std::optional<std::string> {
      // The space is part of the lookup, so an id that belongs to another space counts as a
      // missing image.
      Statement src(conn, "SELECT mime, sha256 FROM note_assets WHERE id = ?1 AND workspace_id = ?2");
      src.bind(1, *source_id).bind(2, source_space);
      if (!src.step()) return std::nullopt;
      const std::string mime = src.text(0), digest = src.text(1);
      const std::string ext(image_extension_for_mime(mime));

      // Content is matched by digest, oldest row first. An image used twice in the notebook is
      // inserted once: the second search runs on the same connection and finds the row the first
      // one added.
      Statement found(conn,
                      "SELECT id FROM note_assets WHERE workspace_id = ?1 AND sha256 = ?2 "
                      "ORDER BY created_at, id LIMIT 1");
      found.bind(1, target_space).bind(2, digest);
      if (found.step()) return found.text(0) + "." + ext;

      // Row to row inside the database: the bytes never come out.
      const std::string id = new_uuid_v4(random).to_string();
      // The asset row and its creation record commit together, and the counter moves after that
      // commit.
      Transaction tx(conn);
      Statement(conn,
                "INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, width, "
                "height, created_at) SELECT ?1, ?2, mime, byte_size, sha256, data, width, height, ?3 "
                "FROM note_assets WHERE id = ?4")
          .bind(1, id)
          .bind(2, target_space)
          .bind(3, now_text(clock))
          .bind(4, *source_id)
          .run();
      record_asset_created(conn, target_space, current_user_id(conn), id);
      tx.commit();
      ++inserted;
      return id + "." + ext;
    });
  }
};

}  // namespace

json::Ordered CopyNotebookResultDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["notebookId"] = notebook_id;
  o["notebookName"] = notebook_name;
  o["notes"] = notes;
  o["images"] = images;
  return o;
}

// Answers yes or no, in spite of its name; trashed notebooks do not hold a name. COUNT(*) gives a
// row even when nothing matches, so the result of step is not looked at.
bool count_notebooks_with_name(sqlite3* conn, std::string_view space_id, std::string_view name) {
  return with_storage_errors([&] {
    Statement st(conn,
                 "SELECT COUNT(*) FROM notebooks WHERE workspace_id = ?1 AND is_trashed = 0 "
                 "AND lower(name) = lower(?2)");
    st.bind(1, space_id).bind(2, name);
    st.step();
    return st.int64(0) > 0;
  });
}

std::string choose_copy_name(std::string_view name,
                             const std::function<bool(std::string_view)>& taken, Random& random) {
  if (!taken(name)) return std::string(name);
  // With "Plano" and "Plano (cópia)" both taken, k = 2 gives "Plano (cópia 2)". The name is cut
  // anew for each suffix, since a longer suffix leaves less room.
  for (int k = 1; k <= 99; ++k) {
    const std::string suffix = k == 1 ? " (cópia)" : " (cópia " + std::to_string(k) + ")";
    std::string candidate = with_suffix(name, suffix);
    if (!taken(candidate)) return candidate;
  }
  // Reached after 99 taken candidates. This name is not put to `taken`; it relies on the random id
  // being new. The suffix is 35 characters long, which leaves 220 for the name.
  return with_suffix(name, " (" + new_uuid_v4(random).to_simple_string() + ")");
}

CopyNotebookResultDto copy_notebook_to_workspace(sqlite3* conn, std::string_view space_id,
                                                 std::string_view notebook_id,
                                                 std::string_view target_space_id,
                                                 const Clock& clock, Random& random) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(notebook_id);
  parse_uuid_v4(target_space_id);
  if (space_id == target_space_id) throw validation_error("Escolha outro espaço para receber a cópia.");
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Read);
  require_space_role(conn, user, target_space_id, AccessMode::Write);

  // The notebook, each note and each image is written by the operation that
  // makes one of them, each with its transaction; inside this one they are
  // steps, so a failure halfway leaves no half copy in the target space.
  Transaction tx(conn);
  const auto [source_name, note_ids] = with_storage_errors([&] {
    Statement nb(conn, "SELECT name FROM notebooks WHERE id = ?1 AND workspace_id = ?2 AND is_trashed = 0");
    nb.bind(1, notebook_id).bind(2, space_id);
    if (!nb.step()) throw not_found_error("Caderno não encontrado neste espaço.");
    std::string name = nb.text(0);
    Statement notes(conn,
                    "SELECT id FROM notes WHERE notebook_id = ?1 AND workspace_id = ?2 "
                    "AND is_trashed = 0 ORDER BY created_at, id");
    notes.bind(1, notebook_id).bind(2, space_id);
    return std::pair{std::move(name), collect_text_rows(notes)};
  });
  // Everything is read before anything is written.
  std::vector<NoteDocumentDto> sources;
  sources.reserve(note_ids.size());
  for (const auto& id : note_ids) sources.push_back(load_note_document(conn, space_id, id));

  CopyNotebookResultDto result;
  result.notebook_name = choose_copy_name(
      source_name,
      [&](std::string_view candidate) { return count_notebooks_with_name(conn, target_space_id, candidate); },
      random);
  // create_notebook is given neither `clock` nor `random`, so the notebook's id and times come
  // from its own sources, unlike those of the images.
  result.notebook_id = create_notebook(conn, target_space_id, result.notebook_name).id;

  std::map<std::string, std::string> note_map;
  std::vector<NoteMetadataDto> created;
  created.reserve(sources.size());
  // First pass: empty notes, in source order, so that created[i] is the copy of sources[i]. Links
  // may point forwards or in a circle, which is why no block is written yet.
  for (const auto& doc : sources) {
    CreateNotePayloadDto p;
    p.title = doc.metadata.title;
    p.notebook_id = result.notebook_id;
    created.push_back(create_note(conn, target_space_id, p, clock));
    note_map[doc.metadata.id] = created.back().id;
    ++result.notes;
  }

  ImageCopier images{conn, space_id, target_space_id, clock, random};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const NoteDocumentDto& doc = sources[i];
    std::vector<BlockNodeDto> blocks;
    blocks.reserve(doc.blocks.size());
    // Taken by value, because the id, links and image reference are changed while `sources` stays
    // as loaded.
    for (BlockNodeDto block : doc.blocks) {
      block.id = new_block_id(clock, random);
      if (!block.content.is_text()) rewrite_links(std::get<InlineList>(block.content.form), note_map);
      // Only image blocks refer to stored images; other blocks that happen
      // to carry a "file" property keep it as it is.
      const auto file = block.properties.find("file");
      if (block.type == BlockType::Image && file != block.properties.end() && file->is_string()) {
        const auto ref = images.target_ref(file->get<std::string>());
        // An image block without a usable image is left out of the copy; the rest of the note goes
        // on.
        if (!ref) continue;
        *file = *ref;
      }
      blocks.push_back(std::move(block));
    }
    std::vector<NotePropertyDto> properties = doc.properties;
    // The ids belong to the source note's properties, so the copies are handed over without them.
    for (auto& p : properties) p.id.reset();

    SaveNotePayloadDto save;
    // The revision create_note returned for this very copy, as nothing else has saved it since.
    save.expected_content_revision = created[i].content_revision;
    save.blocks = std::move(blocks);
    save.properties = std::move(properties);
    save.tags = doc.metadata.tags;
    save_note(conn, target_space_id, created[i].id, save, clock);
  }
  result.images = images.inserted;
  with_storage_errors([&] { tx.commit(); });

  write_log(LogLevel::Info, "[CADERNOS] Cópia de caderno para outro espaço: " +
                                std::to_string(result.notes) + " nota(s), " +
                                std::to_string(result.images) + " imagem(ns).");
  return result;
}

}  // namespace norvo::db
