/*
 * Turns a list of typed key/value entries into the rows a note should store, and reads and
 * replaces those rows. plan_note_properties loads the stored rows, checks keys and ids across the
 * list, brings the values to stored form through normalize_property_value and reports whether
 * anything differs. It writes nothing: rewrite_note_properties does the replacing, with the plan's
 * rows as input. Bad input ends in a validation error, an unknown type text in the table in a
 * storage error.
 */
#include "notes/properties.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <date/date.h>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "core/validators.h"
#include "store/block_sql.h"
#include "store/rows.h"

namespace norvo::db {

namespace {

// 2^53 - 1: up to this size neighbouring integers have distinct doubles, so number_text can cast
// to int64 without loss.
constexpr double kMaxExactInteger = 9007199254740991.0;

// The decimal grammar a number value must follow: an optional sign, digits
// with an optional point (at least one digit), an optional exponent.
bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // One counter spans both sides of the point, so "5." and ".5" pass while "." and "+" fail. The
  // exponent has its own counter, which refuses "1e".
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// strtod in the C locale whatever the process locale is (a "," decimal
// separator must never change what a stored number means).
double parse_c_double(const std::string& s) {
  // Built once, on the first call, and kept for the life of the process.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(s.c_str(), nullptr, c_locale);
}

std::string number_text(double x) {
  // Also catches negative zero, which compares equal to 0, so "-0" and "0.00" are both stored as
  // "0".
  if (x == 0) return "0";
  if (std::trunc(x) == x && std::fabs(x) <= kMaxExactInteger) {
    return std::to_string(static_cast<std::int64_t>(x));
  }
  // Fixed notation spells out all the places instead of using an exponent: 1e300 takes 301
  // characters, and the tiniest doubles need somewhat over 320, which sets the size of the buffer.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  if (out.find('.') != std::string::npos && out.find_first_of("eE") == std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  return out;
}

// Equal numbers end up as equal text, which lets plan_note_properties compare values as strings: "
// +1.50 " becomes "1.5" and "1e3" becomes "1000".
std::string normalize_number(std::string_view value) {
  const std::string trimmed(trim_white_space(value));
  if (trimmed.empty()) throw validation_error("Valor de propriedade numérica não pode ser vazio.");
  const std::string lower = ascii_lower(trimmed);
  // The grammar below would refuse these words as well; testing them first gives them their own
  // message.
  if (lower == "nan" || lower.find("inf") != std::string::npos) {
    throw validation_error("Valor numérico deve ser finito; NaN e Infinity são proibidos.");
  }
  // Must come before parsing, because strtod also takes forms such as "0x10" and stops silently at
  // trailing text.
  if (!is_decimal_number(trimmed)) {
    throw validation_error("Valor '" + std::string(value) + "' não é um número válido.");
  }
  const double x = parse_c_double(trimmed);
  // Well-formed text can still overflow: "1e400" parses to infinity and is refused here.
  if (!std::isfinite(x)) throw validation_error("Valor '" + std::string(value) + "' deve ser finito.");
  return number_text(x);
}

// Expects exactly ten characters with the separators already checked, as check_date_value does; it
// indexes without a length test. For "2023-02-29" the digits give 2023, 2 and 29, and ok() is
// false because that year has no such day.
bool is_civil_date(std::string_view v) {
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (v[i] < '0' || v[i] > '9') return false;
  }
  auto num = [&](std::size_t at, std::size_t len) {
    int n = 0;
    for (std::size_t i = at; i < at + len; ++i) n = n * 10 + (v[i] - '0');
    return n;
  };
  const date::year_month_day d{date::year{num(0, 4)}, date::month{static_cast<unsigned>(num(5, 2))},
                               date::day{static_cast<unsigned>(num(8, 2))}};
  return d.ok();
}

void check_date_value(std::string_view value) {
  // Text of this shape is settled here and does not go on to the timestamp test.
  if (value.size() == 10 && value[4] == '-' && value[7] == '-') {
    if (!is_civil_date(value)) {
      throw validation_error("Data civil '" + std::string(value) + "' inválida ou inexistente no calendário.");
    }
    return;
  }
  if (!value.empty() && value.back() == 'Z') {
    try {
      check_utc_timestamp(value);
    } catch (const CommandError&) {
      throw validation_error("Timestamp UTC '" + std::string(value) + "' inválido no formato RFC 3339.");
    }
    return;
  }
  throw validation_error("Formato de data '" + std::string(value) +
                         "' inválido: deve ser uma data civil (YYYY-MM-DD) ou timestamp UTC RFC 3339 com "
                         "sufixo literal 'Z'.");
}

// One row with an unknown type text fails the whole read, and so also plan_note_properties, which
// reads the stored rows first.
NotePropertyType stored_type(const std::string& text) {
  auto type = property_type_from_text(text);
  if (!type) throw storage_error("Dado estrutural de propriedade inválido no armazenamento local.");
  return *type;
}

}  // namespace

std::string normalize_property_value(NotePropertyType type, std::string_view value) {
  switch (type) {
    case NotePropertyType::Text:
      // Text keeps its surrounding spaces and may be empty, unlike Select below, which is trimmed
      // and must have content.
      return std::string(value);
    case NotePropertyType::Number:
      return normalize_number(value);
    case NotePropertyType::Boolean:
      if (value != "true" && value != "false") {
        throw validation_error("Valor booleano '" + std::string(value) +
                               "' inválido: deve ser estritamente 'true' ou 'false' em minúsculas.");
      }
      return std::string(value);
    case NotePropertyType::Date:
      check_date_value(value);
      return std::string(value);
    case NotePropertyType::Select: {
      const std::string_view trimmed = trim_white_space(value);
      if (trimmed.empty()) {
        throw validation_error("Valor de propriedade do tipo select não pode ser vazio ou conter apenas espaços.");
      }
      return std::string(trimmed);
    }
  }
  return std::string(value);
}

std::vector<NotePropertyRow> read_note_property_rows(sqlite3* conn, std::string_view note_id) {
  return with_storage_errors([&] {
    Statement st(conn,
                 "SELECT id, note_id, key, value_type, value, position_order, created_at, updated_at\n"
                 "             FROM note_properties\n"
                 "             WHERE note_id = ?1\n"
                 "             ORDER BY position_order ASC");
    st.bind(1, note_id);
    return collect_rows(st, [](const Statement& r) {
      return NotePropertyRow{r.text(0), r.text(1), r.text(2), stored_type(r.text(3)),
                             r.text(4), r.int64(5), r.text(6), r.text(7)};
    });
  });
}

std::vector<NotePropertyDto> read_note_properties(sqlite3* conn, std::string_view note_id) {
  std::vector<NotePropertyDto> out;
  for (auto& r : read_note_property_rows(conn, note_id)) {
    out.push_back(NotePropertyDto{std::move(r.id), std::move(r.key), r.type, std::move(r.value)});
  }
  return out;
}

PropertiesPlan plan_note_properties(sqlite3* conn, std::string_view note_id, std::string_view now,
                                    const std::vector<NotePropertyDto>& list) {
  const std::vector<NotePropertyRow> stored = read_note_property_rows(conn, note_id);
  PropertiesPlan plan;
  // An empty list means the note keeps no properties, which is a change only if it had some.
  if (list.empty()) {
    plan.changed = !stored.empty();
    return plan;
  }

  std::vector<std::string> keys;
  keys.reserve(list.size());
  {
    std::unordered_set<std::string> seen_keys, seen_ids;
    for (const auto& p : list) {
      keys.push_back(validate_property_key(p.key));
      // Compares the keys as validate_property_key returns them, the same form that is matched and
      // stored below.
      if (!seen_keys.insert(keys.back()).second) {
        throw validation_error("Chaves de propriedades duplicadas não são permitidas no mesmo payload.");
      }
      if (p.id) {
        parse_uuid_v4(*p.id);
        if (!seen_ids.insert(*p.id).second) {
          throw validation_error("IDs de propriedades duplicados não são permitidos no mesmo payload.");
        }
      }
    }
  }

  // The maps' keys are views into the strings of stored, which must stay alive and unmodified
  // while they are used.
  std::unordered_map<std::string_view, std::size_t> by_id, by_key;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    by_id.emplace(stored[i].id, i);
    by_key.emplace(stored[i].key, i);
  }
  std::vector<bool> claimed(stored.size(), false);
  // Rows named by id are claimed before any entry is matched by key, so the outcome does not
  // depend on list order. If row A holds "status" and the list has "status" without an id followed
  // by A renamed to "state", the first entry is refused instead of taking A's identity.
  for (const auto& p : list) {
    if (!p.id) continue;
    auto it = by_id.find(*p.id);
    if (it == by_id.end()) {
      throw validation_error("Identificador de propriedade inválido ou não pertencente a esta nota.");
    }
    claimed[it->second] = true;
  }

  plan.rows.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& p = list[i];
    std::string value = normalize_property_value(p.type, p.value);
    const NotePropertyRow* match = nullptr;
    if (p.id) {
      // The pass above has already refused unknown ids, so at() finds this one.
      match = &stored[by_id.at(*p.id)];
    } else if (auto it = by_key.find(keys[i]); it != by_key.end()) {
      if (claimed[it->second]) {
        throw validation_error(
            "Conflito na identificação de propriedades: chave já reivindicada por outro identificador.");
      }
      claimed[it->second] = true;
      match = &stored[it->second];
    }
    // A matched row keeps its id and creation time even when its key, type or value changes; an
    // unmatched entry gets a new id.
    NotePropertyRow row;
    row.id = match ? match->id : new_uuid_v4().to_string();
    row.note_id = std::string(note_id);
    row.key = std::move(keys[i]);
    row.type = p.type;
    row.value = std::move(value);
    row.position_order = static_cast<std::int64_t>(i);
    row.created_at = match ? match->created_at : std::string(now);
    // Position is left out on purpose: swapping two rows keeps both updated_at values, yet the
    // comparison below still marks the plan as changed.
    const bool same = match && match->key == row.key && match->type == row.type && match->value == row.value;
    row.updated_at = same ? match->updated_at : std::string(now);
    plan.rows.push_back(std::move(row));
  }

  // Compares by index, as both lists run in position order. A gap in the stored positions, such as
  // 0 and 2, also counts as a change, since the plan numbers from 0 without gaps.
  plan.changed = plan.rows.size() != stored.size();
  for (std::size_t i = 0; !plan.changed && i < stored.size(); ++i) {
    const auto& a = plan.rows[i];
    const auto& b = stored[i];
    plan.changed = a.id != b.id || a.key != b.key || a.type != b.type || a.value != b.value ||
                   a.position_order != b.position_order;
  }
  return plan;
}

void rewrite_note_properties(sqlite3* conn, std::string_view note_id, const std::vector<NotePropertyRow>& rows) {
  with_storage_errors([&] {
    // Must precede the inserts, as it removes rows by note and would take the new ones too. No
    // transaction is opened here, so undoing the delete after a failed insert is up to the
    // caller's.
    Statement(conn, "DELETE FROM note_properties WHERE note_id = ?1").bind(1, note_id).run();
    Statement insert(conn,
                     "INSERT INTO note_properties (\n"
                     "                id, note_id, key, value_type, value, position_order, created_at, updated_at\n"
                     "            ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (const auto& r : rows) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      insert.reset();
      insert.bind(1, r.id)
          .bind(2, r.note_id)
          .bind(3, r.key)
          .bind(4, to_text(r.type))
          .bind(5, r.value)
          .bind(6, r.position_order)
          .bind(7, r.created_at)
          .bind(8, r.updated_at);
      insert.run();
    }
  });
}

}  // namespace norvo::db
