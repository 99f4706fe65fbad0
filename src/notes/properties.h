// A note's typed properties (key/value pairs shown above its blocks): how
// the list a save sends is checked, normalised by type and matched to the
// stored rows so that ids and creation times survive renames and moves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "notes/block_model.h"

namespace norvo::db {

struct NotePropertyRow {
  std::string id;
  std::string note_id;
  std::string key;
  NotePropertyType type = NotePropertyType::Text;
  std::string value;
  std::int64_t position_order = 0;
  std::string created_at;
  std::string updated_at;
  bool operator==(const NotePropertyRow&) const = default;
};

// In position order. A stored type outside the five answers STORAGE_ERROR.
std::vector<NotePropertyDto> read_note_properties(sqlite3* conn, std::string_view note_id);
std::vector<NotePropertyRow> read_note_property_rows(sqlite3* conn, std::string_view note_id);

// The stored form of a value of that type, or VALIDATION_ERROR.
std::string normalize_property_value(NotePropertyType type, std::string_view value);

struct PropertiesPlan {
  std::vector<NotePropertyRow> rows;  // the note's rows after the save
  bool changed = false;
};

// Checks the list a save sends against the stored rows and answers the rows
// to store. Reads only; `now` stamps new and changed rows.
PropertiesPlan plan_note_properties(sqlite3* conn, std::string_view note_id, std::string_view now,
                                    const std::vector<NotePropertyDto>& list);

// Replaces the note's rows with the plan's.
void rewrite_note_properties(sqlite3* conn, std::string_view note_id, const std::vector<NotePropertyRow>& rows);

}  // namespace norvo::db
