/*
 * Checks how images are stored for a space, mostly by calling the db functions directly on the
 * fixture's connection. A test builds a payload, adds it, then compares the returned reference
 * with the rows in note_assets and with the sync_outbox records of type ASSET. Refused input is
 * checked the same way, since it must leave both tables as they were. The Base64 and file name
 * tests need no database and run without the fixture.
 */
#include "notebooks/assets.h"

#include "core/ids.h"
#include "fixtures/space_fixture.h"
#include "notes/images_ref.h"

namespace norvo::test {
namespace {

// The 8 signature bytes are what make this count as a PNG. With the 16 bytes of text after them
// the content is 24 bytes, the byteSize expected in the outbox payload.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "resto-do-arquivo";

class AssetsTest : public SpaceDb {
 protected:
  void SetUp() override {
    SpaceDb::SetUp();
    boot();
  }

  // Sets only the content. Size and note stay at their defaults until a test fills them in.
  db::AddAssetPayloadDto payload(std::string_view bytes) {
    db::AddAssetPayloadDto p;
    p.data_base64 = db::encode_base64(bytes);
    return p;
  }

  db::AssetRefDto add(const db::AddAssetPayloadDto& p) { return db::add_asset(conn, ids.workspace_id, p); }

  // A note of the space with the given visibility.
  std::string note(std::string_view visibility) {
    const std::string id = new_uuid_v4().to_string();
    db::Statement(conn,
                  "INSERT INTO notes (id, workspace_id, title, visibility, created_at, updated_at) "
                  "VALUES (?1, ?2, 'Nota', ?3, '2026-01-01T00:00:00.000Z', "
                  "'2026-01-01T00:00:00.000Z')")
        .bind(1, id)
        .bind(2, ids.workspace_id)
        .bind(3, visibility)
        .run();
    return id;
  }

  std::int64_t asset_records() {
    return count("SELECT COUNT(*) FROM sync_outbox WHERE entity_type = 'ASSET'");
  }
};

TEST(Base64, StandardAlphabetWithPadding) {
  // The bits of 61 62 FF split into 24, 22, 11 and 63. Value 63 is '/' in the standard alphabet
  // and '_' in the URL-safe one, so this input tells the two apart.
  EXPECT_EQ(db::encode_base64("ab\xff"), "YWL/");
  EXPECT_EQ(db::decode_base64("YWL/"), "ab\xff");
  EXPECT_EQ(db::decode_base64("YQ=="), "a");
  EXPECT_EQ(db::decode_base64(""), "");
  // In order: padding left out, the URL-safe alphabet, a space inside, data after the padding, and
  // characters outside the alphabet. Decoding is strict and gives no value for them.
  for (const char* bad : {"YQ", "YWL_", "Y Q==", "YQ==YQ==", "%%%%"}) {
    EXPECT_FALSE(db::decode_base64(bad).has_value()) << bad;
  }
}

TEST_F(AssetsTest, SameContentIsStoredOnceAndKeepsTheFirstSize) {
  auto first = payload(kPng);
  first.width = 640;
  first.height = 480;
  const auto a = add(first);
  auto second = payload(kPng);
  // The second add differs only in its dimensions. The existing row wins, so width stays 640 and
  // no second outbox record is written.
  second.width = 10;
  const auto b = add(second);

  EXPECT_EQ(a.file, b.file);
  EXPECT_EQ(a.mime, "image/png");
  EXPECT_EQ(a.byte_size, static_cast<std::int64_t>(kPng.size()));
  EXPECT_TRUE(a.file.ends_with(".png"));
  // A reference is the 36 characters of the UUID followed by the extension, which is why other
  // tests take the id with substr(0, 36).
  EXPECT_EQ(db::parse_asset_ref(a.file).value_or(""), a.file.substr(0, 36));
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_assets"), 1);
  EXPECT_EQ(count("SELECT width FROM note_assets"), 640);
  EXPECT_EQ(asset_records(), 1);
  // Compared as exact text, so the key order and the absence of spaces count too.
  EXPECT_EQ(text("SELECT payload_json FROM sync_outbox WHERE entity_type = 'ASSET'"),
            "{\"byteSize\":24,\"height\":480,\"mime\":\"image/png\",\"sha256\":\"" +
                text("SELECT sha256 FROM note_assets") + "\",\"width\":640}");
}

TEST_F(AssetsTest, PrivateNotesKeepTheirOwnCopy) {
  auto for_private = payload(kPng);
  for_private.note_id = note("PRIVATE");
  // The bytes are the same in all three adds; only the note differs. The private note gives a row
  // owned by the user, while the other two share one row whose private_owner is NULL.
  const auto a = add(for_private);
  auto for_shared = payload(kPng);
  for_shared.note_id = note("EDITABLE");
  const auto b = add(for_shared);
  // A note of another space (or none at all) gives no private owner.
  auto elsewhere = payload(kPng);
  elsewhere.note_id = new_uuid_v4().to_string();
  const auto c = add(elsewhere);

  EXPECT_NE(a.file, b.file);
  EXPECT_EQ(b.file, c.file);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_assets WHERE private_owner IS NULL"), 1);
  EXPECT_EQ(text("SELECT private_owner FROM note_assets WHERE private_owner IS NOT NULL"), ids.user_id);
  // Reuse works within the private copy as well: adding again for the private note finds the first
  // row, not the shared one, and the outbox stays at two records.
  EXPECT_EQ(add(for_private).file, a.file);
  EXPECT_EQ(asset_records(), 2);
}

TEST_F(AssetsTest, SizesAndKindsAreChecked) {
  // Padded to exactly kMaxAssetBytes, the largest size accepted. One more 'x' in the refused cases
  // below goes over the limit.
  const std::string big_png = kPng + std::string(db::kMaxAssetBytes - kPng.size(), 'x');
  EXPECT_EQ(add(payload(big_png)).byte_size, static_cast<std::int64_t>(db::kMaxAssetBytes));

  auto bad_note = payload(kPng);
  bad_note.note_id = "nota";
  auto too_long_text = payload("");
  // Written straight into data_base64, past the encoder, to exceed the limit on the text itself.
  // The answer is the size message, not the one for corrupt data.
  too_long_text.data_base64 = std::string(db::kMaxAssetBase64Chars + 1, 'A');
  auto corrupt = payload("");
  corrupt.data_base64 = "não é base64";
  struct Case {
    db::AddAssetPayloadDto p;
    std::string message;
  } refused[] = {
      {payload(big_png + "x"), "A imagem passa de 10 MB."},
      {payload(""), "A imagem passa de 10 MB."},
      {too_long_text, "A imagem passa de 10 MB."},
      {corrupt, "A imagem chegou corrompida."},
      {payload("GIF88a-quase"), "Só dá para colocar imagens PNG, JPG, GIF ou WebP."},
      {payload("<svg></svg>"), "Só dá para colocar imagens PNG, JPG, GIF ou WebP."},
      {bad_note, "Identificador 'nota' inválido: deve ser um UUIDv4 puro RFC 4122."},
  };
  for (const auto& c : refused) {
    const auto e = error_of([&] { add(c.p); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message, c.message);
  }
  // The one row is the image of the maximum size added first. The case with the bad note id
  // carries a valid PNG not yet stored, so this also shows that it was not kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_assets"), 1);
  EXPECT_EQ(asset_records(), 1);
}

TEST_F(AssetsTest, DimensionsOutsideTheRangeAreDropped) {
  struct Case {
    std::int64_t given;
    bool kept;
  } cases[] = {{1, true}, {100'000, true}, {0, false}, {-5, false}, {100'001, false}};
  int n = 0;
  for (const auto& c : cases) {
    // Without the counter each add would return the first row, with its width of 1, and the later
    // cases would test nothing.
    auto p = payload(kPng + std::to_string(n++));  // new content each time
    p.width = c.given;
    p.height = c.given;
    const auto id = add(p).file.substr(0, 36);
    db::Statement st(conn, "SELECT width, height FROM note_assets WHERE id = ?1");
    st.bind(1, id).step();
    // A dropped dimension is stored as NULL, not as 0 or a clamped value, and the image itself is
    // still accepted.
    EXPECT_EQ(st.optional_int64(0), c.kept ? std::optional(c.given) : std::nullopt) << c.given;
    EXPECT_EQ(st.optional_int64(1), c.kept ? std::optional(c.given) : std::nullopt) << c.given;
  }
}

TEST_F(AssetsTest, ReadersAndRoles) {
  const auto ref = add(payload(kPng));
  const auto stored = db::read_asset(conn, ids.workspace_id, ref.file);
  EXPECT_EQ(stored.mime, "image/png");
  EXPECT_EQ(stored.bytes, kPng);

  const std::string id = ref.file.substr(0, 36);
  // The reference must match exactly: an id without extension, an upper-case one, a doubled one
  // and ".jpeg" are refused as malformed. A well-formed name with an unknown id gets
  // ResourceNotFound instead.
  for (const std::string& bad : {id, id + ".PNG", id + ".png.png", id + ".jpeg"}) {
    const auto e = error_of([&] { db::read_asset(conn, ids.workspace_id, bad); });
    EXPECT_EQ(e.message, "Referência de imagem inválida.") << bad;
  }
  const auto missing =
      error_of([&] { db::read_asset(conn, ids.workspace_id, new_uuid_v4().to_string() + ".png"); });
  EXPECT_EQ(missing.code, CommandErrorCode::ResourceNotFound);
  EXPECT_EQ(missing.message, "Imagem não encontrada.");

  const auto listed = db::list_space_assets(conn, ids.workspace_id);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, ref.file);
  EXPECT_EQ(listed[0].second, kPng);

  // A reader may read images but not add them.
  set_member(ids.workspace_id, ids.user_id, "VIEWER");
  EXPECT_EQ(db::read_asset(conn, ids.workspace_id, ref.file).bytes, kPng);
  // These bytes are already stored, yet the add is refused: the role matters even when there is
  // nothing new to write.
  EXPECT_EQ(error_of([&] { add(payload(kPng)); }).code, CommandErrorCode::WorkspaceAccessDenied);
}

TEST_F(AssetsTest, ReferencedByImageBlocksOfTrashedNotesToo) {
  const auto ref = add(payload(kPng));
  const std::string id = ref.file.substr(0, 36);
  EXPECT_FALSE(db::asset_referenced_in_space(conn, ids.workspace_id, id));
  const std::string n = note("EDITABLE");
  // Trashed before any block exists, so both checks below run against a note in the trash.
  sql("UPDATE notes SET is_trashed = 1, trashed_at = '2026-01-02T00:00:00.000Z' WHERE id = '" + n + "'");
  // A paragraph that names the file is no use of it.
  sql("INSERT INTO blocks (id, note_id, type, properties_json, position_order) VALUES "
      "('blk_p', '" + n + "', 'paragraph', '{\"file\":\"" + ref.file + "\"}', 0)");
  EXPECT_FALSE(db::asset_referenced_in_space(conn, ids.workspace_id, id));
  // Same properties as the paragraph; only the block type differs, and that alone turns the answer
  // to true.
  sql("INSERT INTO blocks (id, note_id, type, properties_json, position_order) VALUES "
      "('blk_i', '" + n + "', 'image', '{\"file\":\"" + ref.file + "\"}', 1)");
  EXPECT_TRUE(db::asset_referenced_in_space(conn, ids.workspace_id, id));
}

// The suggested name loses separators, reserved and control characters and outer spaces, then is
// cut to 80 characters and given the extension of the mime type. If nothing is left, "imagem"
// stands in. An extension already in the name is kept as text, hence "mapa.png.png". The cut
// counts characters, not bytes: 79 'x' and one 'é' stay whole at 81 bytes, and "zzz" goes. A mime
// type outside the known ones ends in ".webp".
TEST(ProposedAssetName, CleanedCutAndCompleted) {
  struct Case {
    std::string suggested, mime, name;
  } cases[] = {
      {"a/b:c", "image/png", "abc.png"},
      {" \t\x01\x7f\xc2\x85 ", "image/jpeg", "imagem.jpg"},
      {"mapa.png", "image/png", "mapa.png.png"},
      {"<Ação?>*|\"\\", "image/gif", "Ação.gif"},
      {std::string(79, 'x') + "é" + "zzz", "image/webp", std::string(79, 'x') + "é.webp"},
      {"  cortado  ", "image/svg+xml", "cortado.webp"},
      // 80 characters of four bytes would not fit one file name.
      {std::string(79, 'a') + "\xF0\x9F\x90\x89", "image/png", std::string(79, 'a') + "\xF0\x9F\x90\x89.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::proposed_asset_file_name(c.suggested, c.mime), c.name) << c.suggested;
  }
}

}  // namespace
}  // namespace norvo::test
