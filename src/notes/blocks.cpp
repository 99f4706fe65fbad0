#include "notes/blocks.h"

#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/validators.h"
#include "notes/images_ref.h"
#include "notes/rich_text.h"
#include "store/block_sql.h"

namespace norvo::db {

namespace {

constexpr std::array<std::string_view, 13> kFontFamilies{
    "segoe-ui", "arial", "calibri", "verdana", "tahoma", "trebuchet", "georgia",
    "cambria", "times", "consolas", "courier", "segoe-print", "ink-free"};

bool one_of(std::string_view s, std::initializer_list<std::string_view> set) {
  for (auto x : set) {
    if (s == x) return true;
  }
  return false;
}

// A JSON integer (no fraction or exponent) that fits 64 signed bits and lies
// within [lo, hi].
bool int_in_range(const json::Value* v, std::int64_t lo, std::int64_t hi) {
  if (!v) return false;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(hi) && static_cast<std::int64_t>(u) >= lo;
  }
  if (!v->is_number_integer()) return false;
  const auto i = v->get<std::int64_t>();
  return i >= lo && i <= hi;
}

const json::Value* prop(const json::Value& props, std::string_view key) {
  auto it = props.find(key);
  return it == props.end() ? nullptr : &*it;
}

std::optional<std::string> mark_refusal(const TextMarkDto& m) {
  switch (m.type) {
    case TextMarkType::TextColor:
    case TextMarkType::Highlight:
      if (!is_hex_color(text_mark_attr(m.attrs, "color"))) return "a cor precisa estar no formato #rrggbb";
      break;
    case TextMarkType::Font: {
      const auto* family = text_mark_attr(m.attrs, "family");
      bool ok = false;
      if (family && family->is_string()) {
        for (auto f : kFontFamilies) ok = ok || family->get_ref<const std::string&>() == f;
      }
      if (!ok) return "fonte fora da lista";
      break;
    }
    case TextMarkType::FontSize:
      if (!int_in_range(text_mark_attr(m.attrs, "size"), 8, 72)) return "tamanho de texto fora de 8 a 72";
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> image_refusal(const json::Value& props) {
  const auto* file = prop(props, "file");
  if (!file || !file->is_string() || !parse_asset_ref(file->get_ref<const std::string&>())) {
    return "imagem sem referência válida";
  }
  if (const auto* width = prop(props, "width"); width && !int_in_range(width, 10, 100)) {
    return "largura da imagem fora de 10 a 100%";
  }
  if (const auto* alt = prop(props, "alt");
      alt && (!alt->is_string() || scalar_count(alt->get_ref<const std::string&>()) > 500)) {
    return "descrição da imagem longa demais";
  }
  for (auto it = props.begin(); it != props.end(); ++it) {
    if (!one_of(it.key(), {"file", "width", "alt"})) return "propriedade '" + it.key() + "' não vale para imagem";
  }
  return std::nullopt;
}

bool line_height_ok(const json::Value& v) {
  if (!v.is_number()) return false;
  const double x = v.get<double>();
  for (double allowed : {1.0, 1.15, 1.5, 2.0}) {
    if (std::fabs(x - allowed) < 1e-9) return true;
  }
  return false;
}

std::optional<std::string> layout_refusal(const BlockNodeDto& b) {
  const bool takes_layout = b.type == BlockType::Paragraph || b.type == BlockType::Heading;
  for (std::string_view key : {"align", "lineHeight", "indentLevel"}) {
    const auto* v = prop(b.properties, key);
    if (!v) continue;
    if (!takes_layout) return "alinhamento, espaçamento e recuo só valem para parágrafos e títulos";
    bool ok = false;
    if (key == "align") {
      ok = v->is_string() && one_of(v->get_ref<const std::string&>(), {"left", "center", "right", "justify"});
    } else if (key == "lineHeight") {
      ok = line_height_ok(*v);
    } else {
      ok = int_in_range(v, 1, 8);
    }
    if (!ok) return std::string(key);
  }
  return std::nullopt;
}

std::string properties_text(const json::Value& props) {
  if (props.is_object() && props.empty()) return "{}";
  try {
    return json::write(props);
  } catch (const std::exception& e) {
    throw validation_error(std::string("Falha ao serializar propriedades do bloco: ") + e.what());
  }
}

// Checks that need no database, in list order; the first refusal wins.
void check_blocks(const std::vector<BlockNodeDto>& blocks) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(blocks.size());
  for (const auto& b : blocks) {
    validate_block_id(b.id);
    if (auto reason = block_format_refusal(b)) throw block_format_error(b.id, *reason);
    if (!seen.insert(b.id).second) throw validation_error("ID de bloco duplicado '" + b.id + "' no payload.");
  }
}

struct StoredRow {
  std::int64_t position;
  std::string type, content, properties;
};
using StoredRows = std::unordered_map<std::string, StoredRow>;

StoredRows read_stored_rows(sqlite3* db, std::string_view note_id) {
  StoredRows stored;
  Statement rows(db, "SELECT id, position_order, type, content, properties_json FROM blocks WHERE note_id = ?1");
  rows.bind(1, note_id);
  while (rows.step()) stored.emplace(rows.text(0), StoredRow{rows.int64(1), rows.text(2), rows.text(3), rows.text(4)});
  return stored;
}

// A block already stored under this note has this note as its owner, so only
// the other ids need the owner query.
void check_ownership(sqlite3* db, std::string_view space_id, std::string_view note_id,
                     const std::vector<BlockNodeDto>& blocks, const StoredRows& own) {
  std::optional<std::string> own_space;
  if (!own.empty()) {
    Statement note(db, "SELECT workspace_id FROM notes WHERE id = ?1");
    note.bind(1, note_id);
    if (note.step()) own_space = note.text(0);
  }
  Statement owner(db,
             "SELECT n.id, n.workspace_id\n"
             "             FROM blocks b\n"
             "             JOIN notes n ON n.id = b.note_id\n"
             "             WHERE b.id = ?1");
  for (const auto& b : blocks) {
    if (own.contains(b.id)) {
      if (own_space && *own_space != space_id) {
        throw validation_error("Bloco '" + b.id + "' pertence a outro workspace.");
      }
      continue;
    }
    owner.reset();
    owner.bind(1, b.id);
    if (!owner.step()) continue;
    if (owner.text(0) != note_id) throw validation_error("Bloco '" + b.id + "' já pertence a outra nota.");
    if (owner.text(1) != space_id) throw validation_error("Bloco '" + b.id + "' pertence a outro workspace.");
  }
}

void insert_block(Statement& insert, std::string_view note_id, const BlockNodeDto& b, std::int64_t position) {
  insert.reset();
  insert.bind(1, b.id);
  insert.bind(2, note_id);
  insert.bind(3, to_text(b.type));
  insert.bind(4, physical_block_content_serialize(b.content));
  insert.bind(5, properties_text(b.properties));
  insert.bind(6, position);
  insert.run();
}

constexpr std::string_view kInsertSql =
    "INSERT INTO blocks (id, note_id, type, content, properties_json, position_order) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

void rewrite_rows(sqlite3* db, std::string_view note_id, const std::vector<BlockNodeDto>& blocks,
                  const StoredRows& stored) {
  std::int64_t top = -1;
  {
    Statement max(db, "SELECT COALESCE(MAX(position_order), -1) FROM blocks WHERE note_id = ?1");
    max.bind(1, note_id);
    if (max.step()) top = max.int64(0);
  }
  const auto n = static_cast<std::int64_t>(blocks.size());
  if (n == 0) {
    if (top >= 0) {
      Statement del(db, "DELETE FROM blocks WHERE note_id = ?1");
      del.bind(1, note_id);
      del.run();
    }
    return;
  }
  Statement insert(db, kInsertSql);
  if (top < 0) {
    for (std::int64_t i = 0; i < n; ++i) insert_block(insert, note_id, blocks[static_cast<size_t>(i)], i);
    return;
  }

  // Stays within the temporary-range rule while touching only what differs:
  // a row already at its place with the same texts is left alone, a row at its
  // place with other texts is rewritten there, and only rows that change place
  // pass through the range above n-1, so no statement meets the unique
  // (note_id, position_order) rule.
  std::int64_t offset = 0;
  std::int64_t upper = 0;
  if (__builtin_add_overflow(std::max(top, n - 1), std::int64_t{1}, &offset)) {
    throw validation_error("Overflow de ordenação ao calcular offset temporário de blocos.");
  }
  if (__builtin_add_overflow(top, offset, &upper)) {
    throw validation_error("Overflow de ordenação no limite superior da faixa temporária de blocos.");
  }
  std::unordered_set<std::string_view> wanted;
  wanted.reserve(blocks.size());
  for (const auto& b : blocks) wanted.insert(b.id);
  {
    Statement del(db, "DELETE FROM blocks WHERE note_id = ?1 AND id = ?2");
    for (const auto& [id, row] : stored) {
      if (wanted.contains(id)) continue;
      del.reset();
      del.bind(1, note_id);
      del.bind(2, id);
      del.run();
    }
  }

  enum class Action { Keep, Rewrite, Move, Insert };
  struct Planned {
    Action action;
    std::string content, properties;
  };
  std::vector<Planned> plan(blocks.size());
  bool any_move = false;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto& b = blocks[static_cast<size_t>(i)];
    auto& p = plan[static_cast<size_t>(i)];
    p.content = physical_block_content_serialize(b.content);
    p.properties = properties_text(b.properties);
    const auto it = stored.find(b.id);
    if (it == stored.end()) {
      p.action = Action::Insert;
    } else if (it->second.position != i) {
      p.action = Action::Move;
      any_move = true;
    } else if (it->second.type == to_text(b.type) && it->second.content == p.content &&
               it->second.properties == p.properties) {
      p.action = Action::Keep;
    } else {
      p.action = Action::Rewrite;
    }
  }

  if (any_move) {
    Statement shift(db, "UPDATE blocks SET position_order = position_order + ?1 WHERE note_id = ?2 AND id = ?3");
    for (std::int64_t i = 0; i < n; ++i) {
      if (plan[static_cast<size_t>(i)].action != Action::Move) continue;
      shift.reset();
      shift.bind(1, offset);
      shift.bind(2, note_id);
      shift.bind(3, blocks[static_cast<size_t>(i)].id);
      shift.run();
    }
  }
  Statement update(db,
              "UPDATE blocks SET position_order = ?1, type = ?2, content = ?3, properties_json = ?4 "
              "WHERE note_id = ?5 AND id = ?6");
  Statement rewrite(db,
               "UPDATE blocks SET type = ?2, content = ?3, properties_json = ?4 WHERE note_id = ?5 AND id = ?6");
  for (std::int64_t i = 0; i < n; ++i) {
    const auto& b = blocks[static_cast<size_t>(i)];
    auto& p = plan[static_cast<size_t>(i)];
    switch (p.action) {
      case Action::Keep:
        break;
      case Action::Insert:
        insert.reset();
        insert.bind(1, b.id);
        insert.bind(2, note_id);
        insert.bind(3, to_text(b.type));
        insert.bind(4, p.content);
        insert.bind(5, p.properties);
        insert.bind(6, i);
        insert.run();
        break;
      case Action::Rewrite:
      case Action::Move: {
        // An in-place rewrite leaves position_order out, sparing the unique index.
        auto& st = p.action == Action::Move ? update : rewrite;
        st.reset();
        st.bind(1, i);
        st.bind(2, to_text(b.type));
        st.bind(3, p.content);
        st.bind(4, p.properties);
        st.bind(5, note_id);
        st.bind(6, b.id);
        st.run();
        break;
      }
    }
  }
}

std::vector<BlockNodeDto> load_blocks(sqlite3* db, std::string_view note_id) {
  Statement rows(db,
            "SELECT id, type, content, properties_json, position_order\n"
            "             FROM blocks\n"
            "             WHERE note_id = ?1\n"
            "             ORDER BY position_order ASC, id ASC");
  rows.bind(1, note_id);
  std::vector<BlockNodeDto> out;
  while (rows.step()) {
    BlockNodeDto b;
    b.id = rows.text(0);
    const auto type_text = rows.text(1);
    const auto type = block_type_from_text(type_text);
    if (!type) {
      throw log_text_storage_failure("Tipo de bloco desconhecido '" + type_text + "' no bloco '" + b.id + "'");
    }
    b.type = *type;
    try {
      b.properties = read_properties_text(rows.text(3));
    } catch (const json::DecodeError& e) {
      throw log_text_storage_failure("Falha ao desserializar properties_json no bloco '" + b.id + "': " + e.what());
    }
    b.content = decode_block_content(rows.text(2));
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

bool is_hex_color(const json::Value* v) {
  if (!v || !v->is_string()) return false;
  const auto& s = v->get_ref<const std::string&>();
  if (s.size() != 7 || s[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

const json::Value* text_mark_attr(const std::optional<json::Value>& attrs, std::string_view key) {
  if (!attrs || !attrs->is_object()) return nullptr;
  return prop(*attrs, key);
}

CommandError block_format_error(std::string_view block_id, std::string_view reason) {
  return validation_error("Formatação inválida no bloco '" + std::string(block_id) + "': " + std::string(reason) +
                          ".");
}

std::optional<std::string> block_format_refusal(const BlockNodeDto& b) {
  if (!b.content.is_text()) {
    for (const auto& item : b.content.items()) {
      const auto* t = std::get_if<InlineText>(&item);
      if (!t || !t->marks) continue;
      for (const auto& m : *t->marks) {
        if (auto r = mark_refusal(m)) return r;
      }
    }
  }
  if (b.type == BlockType::Image) {
    if (auto r = image_refusal(b.properties)) return r;
  }
  return layout_refusal(b);
}

void write_note_blocks(sqlite3* db, std::string_view space_id, std::string_view note_id,
                       const std::vector<BlockNodeDto>& blocks) {
  check_blocks(blocks);
  with_storage_errors([&] {
    const StoredRows stored = read_stored_rows(db, note_id);
    check_ownership(db, space_id, note_id, blocks, stored);
    exec(db, "SAVEPOINT norvo_write_note_blocks");
    try {
      rewrite_rows(db, note_id, blocks, stored);
    } catch (...) {
      sqlite3_exec(db, "ROLLBACK TO norvo_write_note_blocks; RELEASE norvo_write_note_blocks", nullptr, nullptr,
                   nullptr);
      throw;
    }
    exec(db, "RELEASE norvo_write_note_blocks");
  });
}

std::vector<BlockNodeDto> load_note_blocks(sqlite3* db, std::string_view note_id) {
  return with_storage_errors([&] { return load_blocks(db, note_id); });
}

BlockNodeDto block_row_from_payload(const BlockPayloadDto& payload) {
  BlockNodeDto b;
  if (payload.id) {
    validate_block_id(*payload.id);
    b.id = *payload.id;
  } else {
    b.id = new_block_id();
  }
  b.type = payload.type;
  b.properties = payload.properties;
  b.content = payload.content;
  return b;
}

std::vector<BlockNodeDto> blocks_from_value(const json::Value& v) { return read_block_list(v); }

}  // namespace norvo::db
