/*
 * Checks how a property value is normalised for its type, how a saved list of properties is
 * matched to the rows a note already has, and how a damaged row is reported. The value table calls
 * the normaliser directly, while the fixture tests save through a note or call the planner and the
 * reader on its connection. Saves within one test depend on each other: each sends the content
 * revision the note has reached, which rev follows, and works on the rows the previous save left.
 */
#include "notes/properties.h"

#include <string>

#include "core/ids.h"
#include "fixtures/note_fixture.h"

namespace norvo::test {
namespace {

using db::NotePropertyType;
using T = NotePropertyType;

TEST(PropertyValues, AreCheckedAndNormalizedByType) {
  struct Case {
    T type;
    std::string value;
    std::string stored;  // the stored value, or the refusal's message
    bool ok = true;
  };
  // Text keeps its spaces and may be empty. Numbers are trimmed and rewritten in plain decimal
  // form, so 1.5e-7 becomes 0.00000015; 9007199254740993 is 2^53 + 1, which a double cannot hold,
  // and comes back one lower. Booleans are not trimmed, so " true" is refused, but select values
  // are, and U+3000 counts as a space there. Where a refusal quotes the value, it quotes it as
  // sent: ' 1e999' keeps its space.
  const Case cases[] = {
      {T::Text, "  livre  ", "  livre  "},
      {T::Text, "", ""},
      {T::Number, " 42.50 ", "42.5"},
      {T::Number, "1e3", "1000"},
      {T::Number, "-0", "0"},
      {T::Number, "0.1", "0.1"},
      {T::Number, "-17", "-17"},
      {T::Number, "+5", "5"},
      {T::Number, "1.5e-7", "0.00000015"},
      {T::Number, "9007199254740991", "9007199254740991"},
      {T::Number, "9007199254740993", "9007199254740992"},
      {T::Number, "1e21", "1000000000000000000000"},
      {T::Number, "   ", "Valor de propriedade numérica não pode ser vazio.", false},
      {T::Number, "NaN", "Valor numérico deve ser finito; NaN e Infinity são proibidos.", false},
      {T::Number, "-inf", "Valor numérico deve ser finito; NaN e Infinity são proibidos.", false},
      {T::Number, "Infinity", "Valor numérico deve ser finito; NaN e Infinity são proibidos.", false},
      {T::Number, " 1e999", "Valor ' 1e999' deve ser finito.", false},
      {T::Number, "1,5", "Valor '1,5' não é um número válido.", false},
      {T::Number, "0x10", "Valor '0x10' não é um número válido.", false},
      {T::Number, ".", "Valor '.' não é um número válido.", false},
      {T::Number, "1e", "Valor '1e' não é um número válido.", false},
      {T::Boolean, "true", "true"},
      {T::Boolean, "false", "false"},
      {T::Boolean, "True", "Valor booleano 'True' inválido: deve ser estritamente 'true' ou 'false' em minúsculas.",
       false},
      {T::Boolean, " true", "Valor booleano ' true' inválido: deve ser estritamente 'true' ou 'false' em minúsculas.",
       false},
      {T::Date, "2024-02-29", "2024-02-29"},
      {T::Date, "2026-02-30", "Data civil '2026-02-30' inválida ou inexistente no calendário.", false},
      {T::Date, "2026-1a-01", "Data civil '2026-1a-01' inválida ou inexistente no calendário.", false},
      {T::Date, "2026-03-01T10:00:00Z", "2026-03-01T10:00:00Z"},
      {T::Date, "2026-03-01T10:00:00.5Z", "2026-03-01T10:00:00.5Z"},
      {T::Date, "2026-13-01T10:00:00Z", "Timestamp UTC '2026-13-01T10:00:00Z' inválido no formato RFC 3339.", false},
      {T::Date, "2026-03-01T10:00:00+03:00",
       "Formato de data '2026-03-01T10:00:00+03:00' inválido: deve ser uma data civil (YYYY-MM-DD) ou timestamp UTC "
       "RFC 3339 com sufixo literal 'Z'.",
       false},
      {T::Select, "  opção  ", "opção"},
      {T::Select, " \u3000 ", "Valor de propriedade do tipo select não pode ser vazio ou conter apenas espaços.", false},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_EQ(db::normalize_property_value(c.type, c.value), c.stored) << c.value;
    } else {
      auto e = error_of([&] { db::normalize_property_value(c.type, c.value); });
      EXPECT_EQ(e.code, CommandErrorCode::ValidationError) << c.value;
      EXPECT_EQ(e.message, c.stored) << c.value;
    }
  }
}

class NoteProperties : public NoteDb {
 protected:
  void SetUp() override {
    NoteDb::SetUp();
    note = create();
  }
  // Saves the list and answers the stored rows.
  std::vector<db::NotePropertyRow> put(const std::string& list) {
    // The payload carries rev as it was before the increment: the first call sends 1 and leaves 2.
    // The increment takes for granted that the save changed something, so after a save that writes
    // nothing the caller has to take it back before the next put().
    save(note.id, R"({"expectedContentRevision":)" + std::to_string(rev++) + R"(,"properties":)" + list + "}");
    return db::read_note_property_rows(conn, note.id);
  }
  // Joins the JSON by hand without escaping, so arguments must not hold quotes or backslashes. An
  // empty id leaves the "id" key out, and the item is then matched by its key.
  std::string prop(const std::string& id, const std::string& key, const std::string& type, const std::string& value) {
    std::string out = "{";
    if (!id.empty()) out += R"("id":")" + id + R"(",)";
    return out + R"("key":")" + key + R"(","type":")" + type + R"(","value":")" + value + R"("})";
  }
  db::NoteMetadataDto note;
  int rev = 1;
};

TEST_F(NoteProperties, KeepTheirIdentityAcrossRenamesAndMoves) {
  auto rows = put("[" + prop("", "  Nível ", "number", "3") + "," + prop("", "Classe", "select", " Mago ") + "]");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, "Nível");
  EXPECT_EQ(rows[1].value, "Mago");
  // Copies, because rows is assigned again below and the first ids and times are still needed.
  const auto nivel = rows[0], classe = rows[1];

  // Sent again without ids and unchanged: nothing is written.
  advance_seconds(5);
  const auto before = outbox_count();
  // "3.0" normalises to the stored "3", so the comparison is made on normalised values and finds
  // no difference.
  put("[" + prop("", "Nível", "number", "3.0") + "," + prop("", "Classe", "select", "Mago") + "]");
  EXPECT_EQ(outbox_count(), before);
  // The unchanged save left the note at content revision 2 while put() moved rev to 3; the next
  // save has to send 2.
  --rev;

  // Swapped: both move, ids and times stay.
  advance_seconds(5);
  // Classe is found by its id and Nível, sent without one, by its key.
  rows = put("[" + prop(classe.id, "Classe", "select", "Mago") + "," + prop("", "Nível", "number", "3") + "]");
  EXPECT_EQ(rows[0].id, classe.id);
  EXPECT_EQ(rows[0].position_order, 0);
  EXPECT_EQ(rows[1].id, nivel.id);
  EXPECT_EQ(rows[1].created_at, nivel.created_at);
  // Nível went from position 0 to 1 five seconds later, yet a move alone does not count as an
  // update.
  EXPECT_EQ(rows[1].updated_at, nivel.updated_at);

  // Renamed through its id: same id, new key, a new update time.
  advance_seconds(5);
  // Classe is missing from this list, so its row is removed, which leaves one.
  rows = put("[" + prop(nivel.id, "Level", "number", "3") + "]");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, nivel.id);
  EXPECT_EQ(rows[0].key, "Level");
  EXPECT_EQ(rows[0].created_at, nivel.created_at);
  // Three advances of 5 s from the fixture's start at 10:00:00.
  EXPECT_EQ(rows[0].updated_at, "2026-03-01T10:00:15.000Z");

  // An empty list removes them, and is a change only while there were rows.
  EXPECT_TRUE(put("[]").empty());
  const auto after = outbox_count();
  put("[]");
  EXPECT_EQ(outbox_count(), after);
}

TEST_F(NoteProperties, RefuseListsThatCannotBeMatched) {
  // One stored property gives the cases below a real id, and a key that an item without an id can
  // match.
  const auto rows = put("[" + prop("", "A", "text", "a") + "]");
  const std::string a = rows[0].id;
  const std::string stranger = new_uuid_v4().to_string();
  struct Case {
    std::string list;
    std::string message;
  };
  // Keys are compared after trimming, so "x" and " x " clash. In the fourth case the first item
  // renames the stored row from A to B by its id, while the second asks for the same row through
  // its old key A; one row cannot serve both.
  const Case cases[] = {
      {"[" + prop("", "x", "text", "") + "," + prop("", " x ", "text", "") + "]",
       "Chaves de propriedades duplicadas não são permitidas no mesmo payload."},
      {"[" + prop(a, "x", "text", "") + "," + prop(a, "y", "text", "") + "]",
       "IDs de propriedades duplicados não são permitidos no mesmo payload."},
      {"[" + prop(stranger, "x", "text", "") + "]",
       "Identificador de propriedade inválido ou não pertencente a esta nota."},
      {"[" + prop(a, "B", "text", "") + "," + prop("", "A", "text", "") + "]",
       "Conflito na identificação de propriedades: chave já reivindicada por outro identificador."},
      {"[" + prop("", "   ", "text", "") + "]", "Chave de propriedade não pode ser vazia ou conter apenas espaços."},
  };
  // Builds the planner's input directly, so the refusal comes from the matching and not from a
  // save. Values are not carried over, as they are empty in these cases, and the type is
  // dereferenced unchecked because each case uses the known "text".
  for (const auto& c : cases) {
    std::vector<db::NotePropertyDto> list;
    for (const auto& item : json::parse(c.list)) {
      db::NotePropertyDto p;
      if (item.contains("id")) p.id = item["id"].get<std::string>();
      p.key = item["key"].get<std::string>();
      p.type = *db::property_type_from_text(item["type"].get<std::string>());
      list.push_back(p);
    }
    auto e = error_of([&] { db::plan_note_properties(conn, note.id, "2026-03-01T10:00:00.000Z", list); });
    EXPECT_EQ(e.message, c.message) << c.list;
  }
}

TEST_F(NoteProperties, AnUnknownStoredTypeIsAStorageError) {
  put("[" + prop("", "A", "text", "a") + "]");
  // The table's check constraint would refuse 'color', so it is switched off for this one update
  // and on again at once. The update needs no WHERE, since the note has a single property.
  sql("PRAGMA ignore_check_constraints = ON; UPDATE note_properties SET value_type = 'color'; "
      "PRAGMA ignore_check_constraints = OFF");
  auto e = error_of([&] { db::read_note_properties(conn, note.id); });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_EQ(e.message, "Dado estrutural de propriedade inválido no armazenamento local.");
}

}  // namespace
}  // namespace norvo::test
