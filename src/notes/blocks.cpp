/*
 * Turns a note's block list into rows of the blocks table and back, and refuses lists whose ids or
 * formatting break the rules. A write goes through check_blocks, which needs no database, then the
 * ownership queries, then rewrite_rows inside a savepoint, so a refused list has changed nothing.
 * The stored rows are compared with the new list, and a row that already matches in place and text
 * is not touched. ListIds and StoredIndex hold views and pointers into the caller's block list and
 * the stored rows, so both vectors must stay alive and unchanged until the write ends. The readers
 * share one query and one row decoder.
 */
#include "notes/blocks.h"

#include <algorithm>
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

// Names are compared byte for byte, so "Arial" is refused. Keep the size equal to the number of
// names: a larger one would fill up with empty entries, and an empty family would then pass.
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
    // The upper bound is tested first and unsigned, so the cast only sees values that fit. This
    // needs hi to be zero or more; a negative one would become a huge limit.
    return u <= static_cast<std::uint64_t>(hi) && static_cast<std::int64_t>(u) >= lo;
  }
  if (!v->is_number_integer()) return false;
  const auto i = v->get<std::int64_t>();
  return i >= lo && i <= hi;
}

// The result points into props and is good only while props lives unchanged.
const json::Value* prop(const json::Value& props, std::string_view key) {
  auto it = props.find(key);
  return it == props.end() ? nullptr : &*it;
}

// Gives the reason without a closing dot, because block_format_error adds it. Mark types not named
// in the switch pass without a look at their attributes.
std::optional<std::string> mark_refusal(const TextMarkDto& m) {
  switch (m.type) {
    case TextMarkType::TextColor:
    case TextMarkType::Highlight:
      // A mark without a color gives null here, which is_hex_color refuses, so the attribute is
      // required.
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

// The file is required; width and alt may be missing but must be right when present. Keys are
// checked last, so a bad file is reported before a stray key.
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
    // This also stops layout keys on images: "align" is refused here with this message, before
    // layout_refusal sees the block.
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

// A missing key is fine. On a block that is neither paragraph nor heading, the mere presence of a
// key is refused, whatever its value.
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
      // Level 0 is refused; a block without indent leaves the key out.
      ok = int_in_range(v, 1, 8);
    }
    // The reason is just the key, so the user sees for example "Formatação inválida no bloco 'b1':
    // lineHeight."
    if (!ok) return std::string(key);
  }
  return std::nullopt;
}

std::string properties_text(const json::Value& props) {
  // row_holds compares against this exact text for an empty object, so the two must change
  // together.
  if (props.is_object() && props.empty()) return "{}";
  try {
    return json::write(props);
  } catch (const std::exception& e) {
    throw validation_error(std::string("Falha ao serializar propriedades do bloco: ") + e.what());
  }
}

// The ids of a block list. When every block sits where the stored row with
// its id sits (the usual save), the ids are those of the first rows, which
// are distinct already, and no set is built.
struct ListIds {
  bool in_place = false;                      // blocks[i].id == stored[i].id for every block
  std::unordered_set<std::string_view> set;  // the ids otherwise
  // stored_place is where the row with this id sits in the stored list, and count is the number of
  // blocks. With rows a, b, c and blocks a, b, the list is in place: c has place 2, and 2 < 2 is
  // false, so c is not wanted.
  bool contains(std::string_view id, std::size_t stored_place, std::size_t count) const {
    return in_place ? stored_place < count : set.contains(id);
  }
};

// Checks that need no database, in list order; the first refusal wins.
ListIds check_blocks(const std::vector<BlockNodeDto>& blocks, const std::vector<StoredBlockRow>* stored = nullptr) {
  ListIds ids;
  // A list longer than the stored one cannot be in place: rows a, b with blocks a, b, c use the
  // set. An empty list against stored rows stays in place and contains nothing.
  ids.in_place = stored && blocks.size() <= stored->size();
  for (std::size_t i = 0; ids.in_place && i < blocks.size(); ++i) ids.in_place = (*stored)[i].id == blocks[i].id;
  if (!ids.in_place) ids.set.reserve(blocks.size());
  for (const auto& b : blocks) {
    validate_block_id(b.id);
    if (auto reason = block_format_refusal(b)) throw block_format_error(b.id, *reason);
    // The set keeps views of the block ids, not copies. Duplicates need no test when in place,
    // since the stored ids are distinct.
    if (!ids.in_place && !ids.set.insert(b.id).second) {
      throw validation_error("ID de bloco duplicado '" + b.id + "' no payload.");
    }
  }
  return ids;
}

struct BlockRowTexts {
  std::string content, properties;
};

BlockRowTexts block_row_texts(const BlockNodeDto& block) {
  return {physical_block_content_serialize(block.content), properties_text(block.properties)};
}

// Whether a text is written as a JSON string by quoting it alone: nothing to
// escape and well-formed UTF-8 (ASCII and two-byte letters checked here, the
// rest by the text module).
bool writes_unchanged(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
    } else if (c >= 0xC2 && c <= 0xDF && p + 1 < end && (p[1] & 0xC0) == 0x80) {
      p += 2;
    } else if (c >= 0x80) {
      // The first byte the loop cannot settle hands over the whole rest, which is judged at once
      // and not scanned further. In "a€b" the loop passes "a", and everything from E2 on goes to
      // is_valid_utf8 and the search for characters to escape.
      const auto rest = text.substr(static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(text.data())));
      return is_valid_utf8(rest) && std::none_of(rest.begin(), rest.end(), [](char ch) {
               return ch == '"' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20;
             });
    } else {
      return false;
    }
  }
  return true;
}

// Whether a row holds the texts the block is written with, told without
// writing them for the usual block (plain text with nothing to escape, no
// properties).
bool row_holds(std::string_view content, std::string_view properties, const BlockNodeDto& b) {
  if (b.properties.is_object() && b.properties.empty()) {
    // Texts are compared, not JSON values: a row storing "{ }" does not count as holding an empty
    // object.
    if (properties != "{}") return false;
  } else if (properties != properties_text(b.properties)) {
    return false;
  }
  if (!b.content.is_text()) return content == physical_block_content_serialize(b.content);
  static constexpr std::string_view kHead = R"({"t":"s","c":")";
  static constexpr std::string_view kTail = R"("})";
  const std::string& text = b.content.text();
  if (!writes_unchanged(text)) return content == physical_block_content_serialize(b.content);
  // Compares piece by piece with the envelope plain text is stored in, building no string. For
  // "olá", 4 bytes, the size must be the prefix plus 14 + 4 + 2. Testing the size first keeps the
  // later slices in range and the head and tail from overlapping. If the stored form changed and
  // this did not, the row would merely not be marked same, and rewrite_rows would compare the full
  // texts.
  return content.size() == kBlockContentPrefix.size() + kHead.size() + text.size() + kTail.size() &&
         content.starts_with(kBlockContentPrefix) && content.substr(kBlockContentPrefix.size()).starts_with(kHead) &&
         content.ends_with(kTail) &&
         content.substr(kBlockContentPrefix.size() + kHead.size(), text.size()) == text;
}

// The stored rows by id: a block at the place of its row finds it there, the
// others through a map built the first time one asks.
class StoredIndex {
 public:
  // Keeps a reference to the rows, and the map keeps pointers to them and views of their ids, so
  // the vector must not grow or change while the index is used. find is const but may build the
  // map, so one index must not be shared between threads.
  explicit StoredIndex(const std::vector<StoredBlockRow>& rows) : rows_(rows) {}
  const StoredBlockRow* find(std::string_view id, std::size_t place) const {
    // An unchanged list, or one with blocks only edited in place, is answered here for each block
    // and the map is never built.
    if (place < rows_.size() && rows_[place].id == id) return &rows_[place];
    if (!by_id_) {
      by_id_.emplace();
      by_id_->reserve(rows_.size());
      for (const auto& row : rows_) by_id_->emplace(row.id, &row);
    }
    const auto it = by_id_->find(id);
    return it == by_id_->end() ? nullptr : it->second;
  }
  bool empty() const { return rows_.empty(); }

 private:
  const std::vector<StoredBlockRow>& rows_;
  mutable std::optional<std::unordered_map<std::string_view, const StoredBlockRow*>> by_id_;
};

// A block already stored under this note has this note as its owner, so only
// the other ids need the owner query.
void check_ownership(sqlite3* db, std::string_view space_id, std::string_view note_id,
                     const std::vector<BlockNodeDto>& blocks, const StoredIndex& own) {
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
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& b = blocks[i];
    if (own.find(b.id, i) != nullptr) {
      // The answer is the same for each stored block. Testing inside the loop lets the message
      // name the block and keeps list order: a foreign id earlier in the list is reported first.
      if (own_space && *own_space != space_id) {
        throw validation_error("Bloco '" + b.id + "' pertence a outro workspace.");
      }
      continue;
    }
    owner.reset();
    owner.bind(1, b.id);
    if (!owner.step()) continue;
    // The query looks for the id in all notes, so a block that brings its id along from another
    // note is refused before any row changes. An id found nowhere is free to use.
    if (owner.text(0) != note_id) throw validation_error("Bloco '" + b.id + "' já pertence a outra nota.");
    if (owner.text(1) != space_id) throw validation_error("Bloco '" + b.id + "' pertence a outro workspace.");
  }
}

constexpr std::string_view kInsertSql =
    "INSERT INTO blocks (id, note_id, type, content, properties_json, position_order) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// Expects a list that passed check_blocks and rows that are still current. The order is delete,
// shift, then final places. With rows a, b, c at 0, 1, 2 and blocks c, a, d, the offset is 3: b is
// deleted, c goes to 5 and a to 3, then c lands on 0, a on 1, and d is inserted at 2.
void rewrite_rows(sqlite3* db, std::string_view note_id, const std::vector<BlockNodeDto>& blocks,
                  const std::vector<StoredBlockRow>& stored, const StoredIndex& index, const ListIds& wanted) {
  // The texts of every block whose row is not proven to hold it already.
  std::vector<BlockRowTexts> texts(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const StoredBlockRow* row = index.find(blocks[i].id, i);
    // A row marked same can still need its texts, because the mark compares order in the list and
    // not the stored position. With rows at 0 and 5, the second matches block 1 but must move to
    // 1, and a move writes all columns. Serializing here also lets a failure surface before the
    // first statement.
    const bool kept = row && row->same && row->position == static_cast<std::int64_t>(i);
    if (!kept) texts[i] = block_row_texts(blocks[i]);
  }
  // The rows read in this transaction are all the note's rows.
  std::int64_t top = -1;
  for (const auto& row : stored) top = std::max(top, row.position);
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
  auto insert_at = [&](std::int64_t i) {
    const auto& b = blocks[static_cast<size_t>(i)];
    const auto& t = texts[static_cast<size_t>(i)];
    insert.reset();
    insert.bind(1, b.id);
    insert.bind(2, note_id);
    insert.bind(3, to_text(b.type));
    insert.bind(4, t.content);
    insert.bind(5, t.properties);
    insert.bind(6, i);
    insert.run();
  };
  // With no stored rows no position is taken, so plain inserts in list order suffice.
  if (top < 0) {
    for (std::int64_t i = 0; i < n; ++i) insert_at(i);
    return;
  }

  // Stays within the temporary-range rule while touching only what differs:
  // a row already at its place with the same texts is left alone, a row at its
  // place with other texts is rewritten there, and only rows that change place
  // pass through the range above n-1, so no statement meets the unique
  // (note_id, position_order) rule.
  std::int64_t offset = 0;
  std::int64_t upper = 0;
  // The offset lies above both the highest stored position and the highest target, so a shifted
  // row can meet neither a row still in place nor a final place.
  if (__builtin_add_overflow(std::max(top, n - 1), std::int64_t{1}, &offset)) {
    throw validation_error("Overflow de ordenação ao calcular offset temporário de blocos.");
  }
  // upper is the highest position a shift can produce. It is computed only to refuse an overflow
  // here, before any row has been touched.
  if (__builtin_add_overflow(top, offset, &upper)) {
    throw validation_error("Overflow de ordenação no limite superior da faixa temporária de blocos.");
  }
  {
    // Deleting comes first because a new or moved block may take the position of a row that goes
    // away.
    Statement del(db, "DELETE FROM blocks WHERE note_id = ?1 AND id = ?2");
    for (std::size_t j = 0; j < stored.size(); ++j) {
      const auto& row = stored[j];
      if (wanted.contains(row.id, j, blocks.size())) continue;
      del.reset();
      del.bind(1, note_id);
      del.bind(2, row.id);
      del.run();
    }
  }

  // The plan is made from the positions as read, before the shift changes them in the database.
  // Deciding row by row during the writes would mix old and temporary positions.
  enum class Action { Keep, Rewrite, Move, Insert };
  std::vector<Action> plan(blocks.size());
  bool any_move = false;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto& b = blocks[static_cast<size_t>(i)];
    const auto& t = texts[static_cast<size_t>(i)];
    auto& p = plan[static_cast<size_t>(i)];
    const StoredBlockRow* row = index.find(b.id, static_cast<std::size_t>(i));
    if (!row) {
      p = Action::Insert;
    } else if (row->position != i) {
      p = Action::Move;
      // same must be tested first: such a row kept no texts, and its block's entry in texts was
      // left empty too.
      any_move = true;
    } else if (row->same || (row->type == to_text(b.type) && row->content == t.content &&
                             row->properties == t.properties)) {
      p = Action::Keep;
    } else {
      p = Action::Rewrite;
    }
  }

  if (any_move) {
    // Only moving rows are shifted. Without this step, swapping a and b would try to put b on 0
    // while a still holds it.
    Statement shift(db, "UPDATE blocks SET position_order = position_order + ?1 WHERE note_id = ?2 AND id = ?3");
    for (std::int64_t i = 0; i < n; ++i) {
      if (plan[static_cast<size_t>(i)] != Action::Move) continue;
      shift.reset();
      shift.bind(1, offset);
      shift.bind(2, note_id);
      shift.bind(3, blocks[static_cast<size_t>(i)].id);
      shift.run();
    }
  }
  // An in-place rewrite sets only the columns that differ (position_order
  // left out spares the unique index); a moved row gets all of them.
  static constexpr std::string_view kRewrites[8] = {
      "",
      "UPDATE blocks SET type = ?2 WHERE note_id = ?5 AND id = ?6",
      "UPDATE blocks SET content = ?3 WHERE note_id = ?5 AND id = ?6",
      "UPDATE blocks SET type = ?2, content = ?3 WHERE note_id = ?5 AND id = ?6",
      "UPDATE blocks SET properties_json = ?4 WHERE note_id = ?5 AND id = ?6",
      "UPDATE blocks SET type = ?2, properties_json = ?4 WHERE note_id = ?5 AND id = ?6",
      "UPDATE blocks SET content = ?3, properties_json = ?4 WHERE note_id = ?5 AND id = ?6",
      "UPDATE blocks SET type = ?2, content = ?3, properties_json = ?4 WHERE note_id = ?5 AND id = ?6",
  };
  // Sets the position together with the texts, so a moved row goes from its temporary place to its
  // final one in a single statement.
  static constexpr std::string_view kMoveSql =
      "UPDATE blocks SET position_order = ?1, type = ?2, content = ?3, properties_json = ?4 "
      "WHERE note_id = ?5 AND id = ?6";
  std::optional<Statement> statements[9];  // the rewrites by changed columns, then the move
  for (std::int64_t i = 0; i < n; ++i) {
    const auto& b = blocks[static_cast<size_t>(i)];
    const auto& t = texts[static_cast<size_t>(i)];
    const Action action = plan[static_cast<size_t>(i)];
    if (action == Action::Keep) continue;
    if (action == Action::Insert) {
      // The place is free by now: its former row was deleted or shifted away, and rows that stay
      // have their own block at that index.
      insert_at(i);
      continue;
    }
    std::size_t which = 8;
    if (action == Action::Rewrite) {
      // A rewrite is planned only for a block whose row was found, so the pointer is not null.
      const StoredBlockRow& row = *index.find(b.id, static_cast<std::size_t>(i));
      // One bit per changed column: 1 type, 2 content, 4 properties. A new type and new properties
      // give 5. The result is not 0, since a row with no difference was planned as Keep; the empty
      // entry 0 is never prepared.
      which = (row.type != to_text(b.type) ? 1 : 0) | (row.content != t.content ? 2 : 0) |
              (row.properties != t.properties ? 4 : 0);
    }
    auto& slot = statements[which];
    if (!slot) slot.emplace(db, which == 8 ? kMoveSql : kRewrites[which]);
    auto& st = *slot;
    st.reset();
    // 8 has none of the three low bits set, so the move is named in each test to get all its
    // values.
    if (which == 8) st.bind(1, i);
    if (which & 1 || which == 8) st.bind(2, to_text(b.type));
    if (which & 2 || which == 8) st.bind(3, t.content);
    if (which & 4 || which == 8) st.bind(4, t.properties);
    st.bind(5, note_id);
    st.bind(6, b.id);
    st.run();
  }
}

// load_blocks, read_block_rows and write_note_blocks_json pick these columns by number, so a
// change of order must be made in all of them. The id settles ties between equal positions.
constexpr std::string_view kBlockRowsSql =
    "SELECT id, type, content, properties_json, position_order\n"
    "             FROM blocks\n"
    "             WHERE note_id = ?1\n"
    "             ORDER BY position_order ASC, id ASC";

// Checks type, then properties, then content. With several damaged columns the first of these
// decides the error.
BlockNodeDto decode_row(std::string id, std::string_view type_text, std::string_view content,
                        std::string_view properties) {
  BlockNodeDto b;
  b.id = std::move(id);
  const auto type = block_type_from_text(type_text);
  if (!type) {
    throw log_text_storage_failure("Tipo de bloco desconhecido '" + std::string(type_text) + "' no bloco '" + b.id +
                                   "'");
  }
  b.type = *type;
  try {
    b.properties = read_properties_text(properties);
  } catch (const json::DecodeError& e) {
    throw log_text_storage_failure("Falha ao desserializar properties_json no bloco '" + b.id + "': " + e.what());
  }
  b.content = decode_block_content(content);
  return b;
}

// The view points into SQLite's memory for the current row and ends with the next step, reset or
// finalize. Use it up or copy it before that.
std::string_view column_view(const Statement& rows, int column) {
  if (sqlite3_column_type(rows.handle(), column) != SQLITE_TEXT) rows.text(column);  // throws the getter's error
  // The text is fetched before its length, as SQLite wants, so that the byte count belongs to the
  // UTF-8 form.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(rows.handle(), column));
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(rows.handle(), column))};
}

std::vector<BlockNodeDto> load_blocks(sqlite3* db, std::string_view note_id) {
  Statement rows(db, kBlockRowsSql);
  rows.bind(1, note_id);
  std::vector<BlockNodeDto> out;
  while (rows.step()) {
    std::string id = rows.text(0);
    const std::string_view type = column_view(rows, 1);
    // Properties are fetched before content to match decode_row, so a row with both columns of the
    // wrong type fails on the same one first.
    const std::string_view properties = column_view(rows, 3);
    const std::string_view content = column_view(rows, 2);
    out.push_back(decode_row(std::move(id), type, content, properties));
  }
  return out;
}

}  // namespace

bool is_hex_color(const json::Value* v) {
  if (!v || !v->is_string()) return false;
  const auto& s = v->get_ref<const std::string&>();
  // Short forms such as "#fff" fail on the size; capitals such as "#FF0000" fail in the loop.
  if (s.size() != 7 || s[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i) {
    if (!is_lower_hex(s[i])) return false;
  }
  return true;
}

const json::Value* text_mark_attr(const std::optional<json::Value>& attrs, std::string_view key) {
  if (!attrs || !attrs->is_object()) return nullptr;
  return prop(*attrs, key);
}

// Only builds the error; throwing it is up to the caller.
CommandError block_format_error(std::string_view block_id, std::string_view reason) {
  return validation_error("Formatação inválida no bloco '" + std::string(block_id) + "': " + std::string(reason) +
                          ".");
}

std::optional<std::string> block_format_refusal(const BlockNodeDto& b) {
  if (!b.content.is_text()) {
    for (const auto& item : b.content.items()) {
      // Items other than text, and text without marks, have nothing to check here.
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
  // An image that got this far has no layout key left, because image_refusal accepts only its own
  // three.
  return layout_refusal(b);
}

// Row i is compared with block i by order of reading, whatever position the row carries, which is
// why rewrite_rows checks the position separately. After an insert at the front no row lines up
// any more, and all of them are copied.
std::vector<StoredBlockRow> read_block_rows(sqlite3* db, std::string_view note_id,
                                            const std::vector<BlockNodeDto>* blocks) {
  return with_storage_errors([&] {
    Statement rows(db, kBlockRowsSql);
    rows.bind(1, note_id);
    std::vector<StoredBlockRow> out;
    out.reserve(blocks ? blocks->size() : 16);
    while (rows.step()) {
      const std::size_t i = out.size();
      StoredBlockRow& row = out.emplace_back();
      row.id = rows.text(0);
      row.position = rows.int64(4);
      const std::string_view type = column_view(rows, 1);
      const std::string_view content = column_view(rows, 2);
      const std::string_view properties = column_view(rows, 3);
      if (blocks && i < blocks->size()) {
        const BlockNodeDto& b = (*blocks)[i];
        // A block the writer refuses is never the same; the write reports it.
        try {
          // The cheap tests come first, so the texts are only compared once id and type agree.
          row.same = row.id == b.id && type == to_text(b.type) && row_holds(content, properties, b);
        } catch (const CommandError&) {
          row.same = false;
        }
      }
      // The views end with the next step, so a row that differs is copied now. id and position
      // were copied for every row, as the index and the plan need them.
      if (!row.same) {
        row.type = type;
        row.content = content;
        row.properties = properties;
      }
    }
    return out;
  });
}

BlockNodeDto decode_block_row(const StoredBlockRow& row) {
  return decode_row(row.id, row.type, row.content, row.properties);
}

namespace {

// The rewrite itself, in a savepoint, once every check has passed.
void write_checked(sqlite3* db, std::string_view note_id, const std::vector<BlockNodeDto>& blocks,
                   const std::vector<StoredBlockRow>& stored, const StoredIndex& index, const ListIds& wanted) {
  with_storage_errors([&] {
    exec(db, "SAVEPOINT norvo_write_note_blocks");
    try {
      rewrite_rows(db, note_id, blocks, stored, index, wanted);
    } catch (...) {
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow or it
      // would stay on the stack. The result is ignored so that the first error is the one that
      // reaches the caller.
      sqlite3_exec(db, "ROLLBACK TO norvo_write_note_blocks; RELEASE norvo_write_note_blocks", nullptr, nullptr,
                   nullptr);
      throw;
    }
    exec(db, "RELEASE norvo_write_note_blocks");
  });
}

}  // namespace

void write_note_blocks(sqlite3* db, std::string_view space_id, std::string_view note_id,
                       const std::vector<BlockNodeDto>& blocks) {
  // Checked without stored rows, so the ids go into a set. The rows are then read unmarked, with
  // all their texts, and rewrite_rows finds the unchanged ones by comparing.
  const auto wanted = check_blocks(blocks);
  const std::vector<StoredBlockRow> stored = read_block_rows(db, note_id);
  const StoredIndex index(stored);
  with_storage_errors([&] { check_ownership(db, space_id, note_id, blocks, index); });
  write_checked(db, note_id, blocks, stored, index, wanted);
}

void write_note_blocks(sqlite3* db, std::string_view space_id, std::string_view note_id,
                       const std::vector<BlockNodeDto>& blocks, const std::vector<StoredBlockRow>& stored) {
  // Passing the rows lets the usual save skip the id set. The same marks are trusted as they are,
  // so rows marked against another list would leave changes unwritten.
  const auto wanted = check_blocks(blocks, &stored);
  const StoredIndex index(stored);
  with_storage_errors([&] { check_ownership(db, space_id, note_id, blocks, index); });
  write_checked(db, note_id, blocks, stored, index, wanted);
}

std::vector<BlockNodeDto> load_note_blocks(sqlite3* db, std::string_view note_id) {
  return with_storage_errors([&] { return load_blocks(db, note_id); });
}

void write_note_blocks_json(json::Writer& w, sqlite3* db, std::string_view note_id) {
  with_storage_errors([&] {
    Statement rows(db, kBlockRowsSql);
    rows.bind(1, note_id);
    // The array is opened before the rows are read, so a damaged row throws with part of the
    // output already written; the caller must then discard it.
    w.begin_array();
    while (rows.step()) {
      const std::string id = rows.text(0);
      const std::string_view type = column_view(rows, 1);
      const std::string_view properties = column_view(rows, 3);
      const std::string_view content = column_view(rows, 2);
      // A row is read in the order load_note_blocks reads it: type,
      // properties, content; the usual row needs no reading at all.
      const auto plain = stored_plain_text(content);
      const bool no_properties = properties == "{}";
      w.begin_object().key("id").string(id);
      // Only a known type, "{}" and plain text together allow the row to be copied. A row with
      // {"align":"center"} is decoded in full, and an unknown type gets its error from decode_row.
      if (!block_type_from_text(type) || !no_properties || !plain) {
        const BlockNodeDto b = decode_row(id, type, content, properties);
        w.key("type").string(to_text(b.type)).key("properties").value(b.properties).key("content");
        write_ordered(w, b.content);
      } else {
        w.key("type").string(type).key("properties").raw("{}").key("content").string(*plain);
      }
      w.end_object();
    }
    w.end_array();
  });
}

// Only the id is checked here. Formatting and duplicates are looked at later, when the list goes
// through write_note_blocks.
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
