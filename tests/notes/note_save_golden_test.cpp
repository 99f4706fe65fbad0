// Every byte a note's saves leave behind, held against a recorded copy: the
// block rows, versions with their snapshots and hashes, links, properties,
// tags, every outbox row with its payload, and the command answers of the
// save, the open and the list. One fixture note (every block form, marks,
// escapes, floats, an image, a link) goes through the kinds of save there
// are; faster code paths must leave all of it as it was.
//
// After a deliberate change of the stored form, rewrite the recorded copy
// with NORVO_UPDATE_GOLDEN=1 and review its diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "fixtures/dispatch_fixture.h"
#include "notes/note_links.h"
#include "store/rows.h"

namespace norvo::test {
namespace {

const std::filesystem::path kGolden = std::filesystem::path(NORVO_NOTES_GOLDEN_DIR) / "note_saves.txt";

class NoteSaveGolden : public DispatchTest {
 protected:
  void SetUp() override {
    // 2026-03-01T10:00:00.000Z
    clock.set(std::chrono::system_clock::time_point(std::chrono::milliseconds(1772359200000)));
    env.clock = &clock;
    DispatchTest::SetUp();
  }

  // The answer of a command that must succeed, as the page receives it.
  std::string answer(std::string_view name, const std::string& args) {
    Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.json;
  }

  void record(const std::string& what, const std::string& text) { out_ << "== " << what << "\n" << text << "\n"; }

  // Every column of every row, NULL told apart from text.
  void dump(std::string_view title, const std::string& sql) {
    states->find<db::DbState>()->with_conn([&](sqlite3* conn) {
      db::Statement st(conn, sql);
      out_ << "-- " << title << "\n";
      while (st.step()) {
        const int n = sqlite3_column_count(st.handle());
        for (int c = 0; c < n; ++c) {
          out_ << (c ? " | " : "") << sqlite3_column_name(st.handle(), c) << "=";
          if (st.is_null(c))
            out_ << "NULL";
          else if (sqlite3_column_type(st.handle(), c) == SQLITE_INTEGER)
            out_ << st.int64(c);
          else
            out_ << st.text(c);
        }
        out_ << "\n";
      }
    });
  }

  // The rows that hold a note's present state.
  void dump_state() {
    dump("notes", "SELECT * FROM notes ORDER BY created_at, title");
    dump("blocks", "SELECT b.* FROM blocks b JOIN notes n ON n.id = b.note_id ORDER BY n.created_at, b.position_order");
    // A rebuild stamps its links with the system clock, not the save's.
    dump("note_links",
         "SELECT l.source_note_id, l.target_note_id, l.anchor_text FROM note_links l JOIN notes n ON n.id = l.source_note_id ORDER BY n.created_at, anchor_text");
    dump("note_properties", "SELECT * FROM note_properties ORDER BY note_id, position_order");
    dump("note_tags", "SELECT nt.* FROM note_tags nt JOIN tags t ON t.id = nt.tag_id ORDER BY nt.note_id, t.name");
  }

  // The rows that only grow: versions, tags and the outbox.
  void dump_history() {
    dump("note_versions",
         "SELECT v.* FROM note_versions v JOIN notes n ON n.id = v.note_id ORDER BY n.created_at, v.version_number");
    dump("tags", "SELECT * FROM tags ORDER BY normalized_name");
    // The default notebook is stamped with the system clock.
    dump("sync_outbox", "SELECT * FROM sync_outbox WHERE entity_type <> 'NOTEBOOK' ORDER BY local_sequence");
  }

  // Ids come from the random source: each distinct one is named by the order
  // it first appears in, so the text stays comparable while equal ids still
  // show as equal.
  std::string normalized() const {
    // UUIDs, generated block ids, block ids derived from a note id, and the
  // hashes of snapshots that hold ids (checked apart, below).
  static const std::regex kUuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|blk_[0-9]+_[0-9a-f]{8}|blk_[0-9a-f]{32}|"
      "[0-9a-f]{64}");
    const std::string text = out_.str();
    std::map<std::string, int> names;
    std::string result;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), kUuid), end; it != end; ++it) {
      result.append(last, text.cbegin() + it->position());
      auto [slot, fresh] = names.try_emplace(it->str(), static_cast<int>(names.size()) + 1);
      result += "<id" + std::to_string(slot->second) + ">";
      last = text.cbegin() + it->position() + it->length();
    }
    result.append(last, text.cend());
    return result;
  }

  FakeClock clock;
  std::ostringstream out_;
};

// The note as the editor sends it: text with escapes, markup and a link,
// headings and layout keys in unsorted order, marks with and without
// attributes (an empty mark list too), a link item, floats, an image and a
// divider.
std::string fixture_blocks(const std::string& other_note) {
  return R"([
    {"id":"blk_p1","type":"paragraph","properties":{},
     "content":"Ação \"citada\" \\ barra\tcom tab\u0001 e\nlinha 🐉 <b>negrito</b> <span data-note-id=\")" + other_note +
         R"(\" data-display-text=\"Mapa\">Mapa</span>"},
    {"id":"blk_h1","type":"heading","properties":{"level":2,"align":"center"},"content":"Capítulo Um"},
    {"id":"blk_p2","type":"paragraph","properties":{"lineHeight":1.15,"indentLevel":2,"align":"justify"},
     "content":[{"type":"text","text":"Forte","marks":[{"type":"bold"},{"type":"text_color","attrs":{"color":"#ff0000"}}]},
                {"type":"text","text":" e normal ","marks":[]},
                {"type":"internal_link","targetNoteId":")" + other_note +
         R"(","targetNoteTitle":"Mapa da Cripta","displayText":"a cripta"},
                {"type":"text","text":" fim","marks":[{"type":"font_size","attrs":{"size":12}},{"type":"font","attrs":{"family":"georgia"}}]}]},
    {"id":"blk_t1","type":"task_item","properties":{"checked":true},"content":"Comprar poções"},
    {"id":"blk_c1","type":"code_block","properties":{"language":"cpp"},"content":"int main() {\n  return 0;\n}"},
    {"id":"blk_i1","type":"image","properties":{"width":50,"file":"0b6c4a0e-8f0e-4e8e-9b7a-2f6d1c3e5a71.png","alt":"Mapa"},"content":""},
    {"id":"blk_d1","type":"divider","properties":{},"content":""},
    {"id":"blk_x1","type":"table_cell","properties":{"widths":[1.0,2.5e-7,3,-0.0,1e21],"meta":{"z":1,"a":[true,null]},"ação":"é","Z":0,"big":9007199254740993},"content":"célula"},
    {"id":"blk_q1","type":"blockquote","properties":{},"content":"- item\n  1. sub"}
  ])";
}

TEST_F(NoteSaveGolden, EverySaveLeavesTheRecordedBytes) {
  ok("db_bootstrap_local", "{}");
  const std::string space = ok("db_list_workspaces", "{}")[0]["id"].get<std::string>();
  const std::string ws = R"("workspaceId":")" + space + "\"";

  // The first note lands in the notebook made for it.
  const json::Value first = ok("db_create_note", "{" + ws + R"(,"payload":{"title":"Mapa da Cripta","blocks":[
    {"id":"blk_m1","type":"paragraph","properties":{},"content":"Corredores"}]}})");
  const std::string other = first["id"].get<std::string>();
  const std::string notebook = first["notebookId"].get<std::string>();
  clock.advance(std::chrono::seconds(1));
  const std::string created = answer("db_create_note", "{" + ws + R"(,"payload":{"title":"  Diário da mesa  ","notebookId":")" +
                                                           notebook + R"(","blocks":)" + fixture_blocks(other) + "}}");
  record("create", created);
  dump_state();
  const std::string note = json::parse(created)["id"].get<std::string>();
  const std::string target = ws + R"(,"noteId":")" + note + "\"";
  std::int64_t revision = 1;

  // Saves one payload, then records the save's answer and the note as opened.
  auto save = [&](const std::string& what, const std::string& payload_rest, int seconds_later = 1) {
    clock.advance(std::chrono::seconds(seconds_later));
    const std::string saved = answer("db_save_note", "{" + target + R"(,"payload":{"expectedContentRevision":)" +
                                                         std::to_string(revision) + payload_rest + "}}");
    record(what, saved);
    revision = json::parse(saved)["contentRevision"].get<std::int64_t>();
    record(what + " / open", answer("db_get_note", "{" + target + "}"));
    dump_state();
  };

  std::string blocks = fixture_blocks(other);
  auto replace = [&](const std::string& from, const std::string& to) {
    const auto at = blocks.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    blocks.replace(at, from.size(), to);
  };

  replace(R"("Comprar poções")", R"("Comprar poções e cordas")");
  save("one block changed", R"(,"blocks":)" + blocks);

  // The same blocks again, properties in another key order: nothing to write.
  replace(R"({"width":50,"file":"0b6c4a0e-8f0e-4e8e-9b7a-2f6d1c3e5a71.png","alt":"Mapa"})",
          R"({"alt":"Mapa","file":"0b6c4a0e-8f0e-4e8e-9b7a-2f6d1c3e5a71.png","width":50})");
  save("resent unchanged", R"(,"blocks":)" + blocks);

  replace(R"({"type":"bold"})", R"({"type":"italic"})");
  replace(R"("widths":[1.0,)", R"("widths":[1,)");
  save("manual save of a mark and an integer that was a float", R"(,"checkpointIntent":"manualSave","blocks":)" + blocks);

  save("every block changed, moved, one gone, one new",
       R"(,"blocks":[
    {"id":"blk_n1","type":"paragraph","properties":{},"content":"Novo começo"},
    {"id":"blk_q1","type":"blockquote","properties":{},"content":"citação nova"},
    {"id":"blk_x1","type":"table_cell","properties":{"widths":[2]},"content":"outra célula"},
    {"id":"blk_h1","type":"heading","properties":{"level":3},"content":"Capítulo Dois"},
    {"id":"blk_p1","type":"paragraph","properties":{},"content":"Sem link agora"},
    {"id":"blk_t1","type":"task_item","properties":{"checked":false},"content":"Feito"},
    {"id":"blk_c1","type":"code_block","properties":{"language":"rust"},"content":"fn main() {}"},
    {"id":"blk_d1","type":"divider","properties":{},"content":""}
  ])");

  save("title, properties and tags",
       R"(,"title":"Diário da mesa ","properties":[
          {"key":"Sessão","type":"number","value":"3"},{"key":"Local","type":"text","value":"Taverna"},
          {"key":"Concluída","type":"boolean","value":"true"}],
        "tags":["Vilão","vilão","Goblins"])");

  save("after five idle minutes", R"(,"blocks":[{"id":"blk_n1","type":"paragraph","properties":{},"content":"Depois da pausa"}])",
       301);

  save("leaving the note without a change", R"(,"checkpointIntent":"noteSwitch","blocks":[{"id":"blk_n1","type":"paragraph","properties":{},"content":"Depois da pausa"}])");

  // A block pasted from the other note keeps its text under an id of this note.
  const json::Value other_doc = ok("db_get_note", "{" + ws + R"(,"noteId":")" + other + "\"}");
  const std::string pasted = other_doc["blocks"][0]["id"].get<std::string>();
  save("a pasted block of another note", R"(,"tags":["Goblins"],"blocks":[{"id":"blk_n1","type":"paragraph","properties":{},"content":"Depois da pausa"},
    {"id":")" + pasted + R"(","type":"paragraph","properties":{},"content":"colado"}])");

  // Every snapshot still reads back, and its hash is that of its text.
  states->find<db::DbState>()->with_conn([&](sqlite3* conn) {
    db::Statement st(conn, "SELECT materialized_content_json, content_hash FROM note_versions");
    int versions = 0;
    while (st.step()) {
      ++versions;
      EXPECT_EQ(db::sha256_hex(st.text(0)), st.text(1));
    }
    EXPECT_EQ(versions, 5);
  });
  for (const auto& v : ok("db_list_note_versions", "{" + target + "}")) {
    answer("db_get_note_version", "{" + target + R"(,"versionId":")" + v["id"].get<std::string>() + "\"}");
  }

  record("list", answer("db_list_notes", "{" + ws + "}"));
  record("list of the notebook", answer("db_list_notes", "{" + ws + R"(,"notebookId":")" + notebook + R"(","isFavorite":false})"));
  dump_history();

  const std::string got = normalized();
  if (std::getenv("NORVO_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(kGolden.parent_path());
    std::ofstream(kGolden, std::ios::binary) << got;
    GTEST_SKIP() << "recorded " << kGolden;
  }
  std::ifstream in(kGolden, std::ios::binary);
  ASSERT_TRUE(in) << "no recorded copy at " << kGolden << " (run with NORVO_UPDATE_GOLDEN=1)";
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (got == want) return;
  std::istringstream g(got), w(want);
  std::string gl, wl;
  for (int line = 1;; ++line) {
    const bool more_g = static_cast<bool>(std::getline(g, gl));
    const bool more_w = static_cast<bool>(std::getline(w, wl));
    if (!more_g && !more_w) break;
    if (gl != wl || more_g != more_w) {
      FAIL() << "line " << line << " differs\n  recorded: " << (more_w ? wl : "<end>")
             << "\n  now:      " << (more_g ? gl : "<end>");
    }
  }
}

}  // namespace
}  // namespace norvo::test
