/*
 * Stores a space's images in the note_assets table, hands them back by reference, and queues a
 * sync record for each newly stored one. Adding checks the role, then the bytes, then looks for
 * the same digest under the same space and private owner; a match is answered with its existing
 * reference and writes nothing. Otherwise the row and its outbox record are written in one
 * transaction, so neither exists without the other. References have the form "{id}.{extension}",
 * which reading parses back to the id and the block search cuts down to it.
 */
#include "notebooks/assets.h"

#include <sodium.h>

#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "notes/images_ref.h"
#include "notes/note_links.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/rows.h"
#include "store/store_failures.h"

namespace norvo::db {

namespace {

constexpr std::string_view kTooLarge = "A imagem passa de 10 MB.";

// A size outside 1 to kMaxAssetDimension is dropped rather than refused: a width of 0 is stored as
// NULL and the image is still added.
std::optional<std::int64_t> kept_dimension(std::optional<std::int64_t> v) {
  if (v && *v >= 1 && *v <= kMaxAssetDimension) return v;
  return std::nullopt;
}

std::string asset_ref(std::string_view id, std::string_view mime) {
  return std::string(id) + "." + std::string(image_extension_for_mime(mime));
}

// The private owner of images added for the note: the user, when the note
// is one of the space's private notes.
std::optional<std::string> private_owner_for(sqlite3* conn, std::string_view space_id,
                                             const std::optional<std::string>& note_id,
                                             const std::string& user_id) {
  // No owner means the image is not private. That is the answer without a note id, for a note that
  // is not in this space, and for a note whose visibility is not PRIVATE.
  if (!note_id) return std::nullopt;
  parse_uuid_v4(*note_id);
  Statement st(conn, "SELECT visibility FROM notes WHERE id = ?1 AND workspace_id = ?2");
  st.bind(1, *note_id).bind(2, space_id);
  if (st.step() && st.text(0) == "PRIVATE") return user_id;
  return std::nullopt;
}

}  // namespace

AddAssetPayloadDto AddAssetPayloadDto::from_json(const json::Value& value) {
  AddAssetPayloadDto p;
  json::Fields(value, "struct AddAssetPayloadDto")
      .required("dataBase64", p.data_base64)
      .optional("noteId", p.note_id)
      .optional("width", p.width)
      .optional("height", p.height)
      .read();
  return p;
}

json::Ordered AssetRefDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["file"] = file;
  o["mime"] = mime;
  o["byteSize"] = byte_size;
  return o;
}

// Answers the reference of the stored image, whether it was just inserted or already there.
AssetRefDto add_asset(sqlite3* conn, std::string_view space_id, const AddAssetPayloadDto& payload,
                      const Clock& clock, Random& random) {
  parse_uuid_v4(space_id);
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Write);

  // Cheapest test first: the text's length, then the decoded size, then the
  // signature, and only then the digest.
  if (payload.data_base64.size() > kMaxAssetBase64Chars) throw validation_error(std::string(kTooLarge));
  auto bytes = decode_base64(payload.data_base64);
  if (!bytes) throw validation_error("A imagem chegou corrompida.");
  if (bytes->empty() || bytes->size() > kMaxAssetBytes) throw validation_error(std::string(kTooLarge));
  // The type comes from the bytes themselves; the payload carries no type that could contradict
  // them. The extension in the reference follows from it.
  const auto kind = sniff_image_mime(*bytes);
  if (!kind) throw validation_error("Só dá para colocar imagens PNG, JPG, GIF ou WebP.");
  const std::string mime(kind->mime);
  // Taken over the decoded bytes, so it identifies the image and not the base64 text it came in.
  const std::string digest = sha256_hex(*bytes);

  return with_storage_errors([&] {
    const auto owner = private_owner_for(conn, space_id, payload.note_id, user);
    AssetRefDto out{.file = {}, .mime = mime, .byte_size = static_cast<std::int64_t>(bytes->size())};

    Transaction tx(conn);
    // IS, unlike =, also matches NULL with NULL, so images without an owner are found too. Keeping
    // the owner in the search stops a private image and a shared one with equal bytes from sharing
    // a row. The ordering picks the oldest row if several match.
    Statement found(conn,
                    "SELECT id FROM note_assets WHERE workspace_id = ?1 AND sha256 = ?2 "
                    "AND private_owner IS ?3 ORDER BY created_at, id LIMIT 1");
    found.bind(1, space_id).bind(2, digest).bind(3, owner);
    // Leaves without a commit because nothing was written; the width and height given this time
    // are ignored.
    if (found.step()) {
      out.file = asset_ref(found.text(0), mime);
      return out;
    }
    const std::string id = new_uuid_v4(random).to_string();
    Statement(conn,
              "INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, width, "
              "height, created_at, private_owner) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
        .bind(1, id)
        .bind(2, space_id)
        .bind(3, mime)
        .bind(4, out.byte_size)
        .bind(5, digest)
        .bind_blob(6, bytes->data(), bytes->size())
        .bind(7, kept_dimension(payload.width))
        .bind(8, kept_dimension(payload.height))
        .bind(9, now_text(clock))
        .bind(10, owner)
        .run();
    // Has to follow the insert, since it reads the row back, and precede the commit, so that both
    // are kept or lost together.
    record_asset_created(conn, space_id, user, id);
    tx.commit();
    out.file = asset_ref(id, mime);
    return out;
  });
}

StoredAsset read_asset(sqlite3* conn, std::string_view space_id, std::string_view file) {
  parse_uuid_v4(space_id);
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Read);
  const auto id = parse_asset_ref(file);
  if (!id) throw validation_error("Referência de imagem inválida.");
  return with_storage_errors([&] {
    Statement st(conn, "SELECT mime, data FROM note_assets WHERE id = ?1 AND workspace_id = ?2");
    st.bind(1, *id).bind(2, space_id);
    if (!st.step()) throw not_found_error("Imagem não encontrada.");
    const auto data = st.blob(1);
    return StoredAsset{st.text(0), std::string(data.begin(), data.end())};
  });
}

// The record describes the image (type, size, digest, dimensions) without its bytes. It opens no
// transaction of its own, so the caller's decides whether it stays.
void record_asset_created(sqlite3* conn, std::string_view space_id, std::string_view user_id,
                          std::string_view asset_id) {
  json::Value payload = json::Value::object();
  with_storage_errors([&] {
    Statement st(conn,
                 "SELECT mime, byte_size, sha256, width, height FROM note_assets WHERE id = ?1");
    st.bind(1, asset_id);
    if (!st.step()) throw no_row_error();
    payload["mime"] = st.text(0);
    payload["byteSize"] = st.int64(1);
    payload["sha256"] = st.text(2);
    // Unknown dimensions are sent as explicit nulls, so both keys are present in every payload.
    const auto width = st.optional_int64(3), height = st.optional_int64(4);
    payload["width"] = width ? json::Value(*width) : json::Value(nullptr);
    payload["height"] = height ? json::Value(*height) : json::Value(nullptr);
  });
  record_outbox_change_with_device(conn, space_id, user_id, SyncEntityType::Asset, asset_id,
                                   OutboxOperation::Create, std::nullopt, 1, payload);
}

bool asset_referenced_in_space(sqlite3* conn, std::string_view space_id, std::string_view asset_id) {
  return with_storage_errors([&] {
    // The first 36 characters of a reference are the UUID's text, so the extension plays no part
    // in the match. Notes are filtered by space alone, whatever their state.
    Statement st(conn,
                 "SELECT EXISTS (SELECT 1 FROM blocks b JOIN notes n ON n.id = b.note_id "
                 "WHERE n.workspace_id = ?1 AND b.type = 'image' "
                 "AND substr(json_extract(b.properties_json, '$.file'), 1, 36) = ?2)");
    st.bind(1, space_id).bind(2, asset_id);
    st.step();
    return st.int64(0) == 1;
  });
}

// Pairs of reference and bytes, ordered by id; the whole list is held in memory at once.
std::vector<std::pair<std::string, std::string>> list_space_assets(sqlite3* conn,
                                                                   std::string_view space_id) {
  return with_storage_errors([&] {
    Statement st(conn, "SELECT id, mime, data FROM note_assets WHERE workspace_id = ?1 ORDER BY id");
    st.bind(1, space_id);
    return collect_rows(st, [](const Statement& row) {
      const auto data = row.blob(2);
      return std::pair{asset_ref(row.text(0), row.text(1)), std::string(data.begin(), data.end())};
    });
  });
}

std::string proposed_asset_file_name(std::string_view suggested, std::string_view mime) {
  static constexpr std::u32string_view kRefused = U"<>:\"/\\|?*";
  std::string kept;
  std::size_t count = 0, pos = 0;
  // The limit counts characters kept, not read: refused and invalid ones are skipped without using
  // it up. "a/b:c" gives "abc" with a count of 3.
  while (pos < suggested.size() && count < 80) {
    const char32_t c = next_scalar(suggested, pos);
    if (c == kInvalidScalar) continue;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || kRefused.find(c) != std::u32string_view::npos) {
      continue;
    }
    append_utf8(kept, c);
    ++count;
  }
  // Trimmed after the filter, so a suggestion such as "/ ?" that leaves only blanks also falls
  // back to "imagem".
  std::string name(trim_white_space(kept));
  if (name.empty()) name = "imagem";
  // 80 characters may be 320 bytes: the name gives way to fit one file name.
  return fit_file_name(name, image_extension_for_mime(mime));
}

}  // namespace norvo::db
