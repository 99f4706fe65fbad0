/*
 * Runs the note, notebook, trash and search tools through the same calls an agent makes, and
 * checks both the answers and what the store holds afterwards. The fixture's make_note, read,
 * block_ids and texts go through the tools themselves, while some tests open the database directly
 * to see what an answer leaves out or to make a change behind the tool's back. A save hook lets a
 * test slip such a change in while a tool is working; it is shared state and has to be cleared
 * again. The memory test runs its calls in a forked child, which sends its peak and its answer
 * back through a pipe.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <new>

#include "agents/tool_handlers.h"
#include "notes/notes.h"
#include "tool_calls.h"

namespace norvo::test {
namespace {

using json::Value;

// The field is given with its colon, as in "VmRSS:". From a line such as "VmRSS:   1234 kB", stol
// skips the blanks and stops before the unit, giving 1234. If there is no such line the result is
// -1.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string_view(field).size()));
  }
  return -1;
}

// A job run in a child process of its own, so that the resident memory it
// adds at its peak (KiB) is its alone. An address-space cap of 1 GiB over
// the child's start makes a job that would take the machine's memory fail
// instead: then there is no figure.
struct ChildRun {
  std::optional<long> peak_growth_kib;
  std::string answer;
};
// The child does the job, writes its memory growth and the answer into the pipe and exits; the
// parent reads to the end and then collects the exit status. What the job changes in memory stays
// in the child, so anything the test needs must be in the returned string.
ChildRun run_in_child(const std::function<std::string()>& job) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Taken before the job starts, since the parent's memory is already part of the child after
    // the fork and must not be charged to the job.
    const long start = status_kib("VmRSS:");
    rlimit cap{};
    // status_kib gives KiB, so 1 GiB is added as 1024 * 1024 KiB and the sum is then turned into
    // bytes, which setrlimit expects. The cap counts from the present size because the child
    // already has all of the parent's address space.
    cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(status_kib("VmSize:") + 1024 * 1024) * 1024;
    ::setrlimit(RLIMIT_AS, &cap);
    std::string answer;
    // The child leaves by _exit on all its paths. A normal return would carry on with the test run
    // in a second process, and exit would run the cleanup that belongs to the parent.
    try {
      answer = job();
    } catch (const std::bad_alloc&) {
      ::_exit(3);
    }
    // VmHWM is the highest resident size so far, so memory that the job took and gave back still
    // counts. The figure goes on a line of its own ahead of the answer.
    const std::string out = std::to_string(status_kib("VmHWM:") - start) + "\n" + answer;
    // A write that is cut short counts as a failure, so the parent never takes half an answer for
    // a whole one.
    if (::write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) ::_exit(4);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  // The end of the data shows up once all write ends are closed, which is why the parent closes
  // its own first. Reading comes before waitpid because a child with more to say than the pipe
  // holds would block on its write while the parent waited for it to exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildRun r;
  // Splits at the first newline; the answer may have more of its own and keeps them.
  const std::size_t nl = got.find('\n');
  // Any odd ending, be it a signal, a nonzero exit or output without the newline, gives back an
  // empty result, so the missing figure is what the caller has to test for.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || nl == std::string::npos) return r;
  r.peak_growth_kib = std::stol(got.substr(0, nl));
  r.answer = got.substr(nl + 1);
  return r;
}

class AgentToolNotes : public AgentToolCalls {
 protected:
  // The hooks capture locals of the test by reference, and an assertion can end a test early.
  // Clearing the hook here keeps it from running in a later test with variables that are gone.
  void TearDown() override {
    agents::set_note_save_hook(nullptr);
    AgentToolCalls::TearDown();
  }
  std::string make_note(const std::string& title, const std::string& markdown = "") {
    Value args{{"space", space()}, {"notebook", notebook()}, {"title", title}};
    // Empty Markdown is left out of the arguments, so a note made without it tests the missing
    // parameter and not an empty string.
    if (!markdown.empty()) args["markdown"] = markdown;
    return ok("create_note", args)["created"]["id"].get<std::string>();
  }
  Value read(const std::string& note) { return ok("read_note", Value{{"space", space()}, {"note_id", note}}); }
  std::vector<std::string> block_ids(const std::string& note) {
    std::vector<std::string> out;
    // The document is kept in a named variable because the loop walks a part of it; looping over
    // read(note)["blocks"] directly would leave the range pointing into a destroyed temporary.
    const Value doc = read(note);
    for (const auto& b : doc["blocks"]) out.push_back(b["id"].get<std::string>());
    return out;
  }
  std::vector<std::string> texts(const std::string& note) {
    std::vector<std::string> out;
    const Value doc = read(note);
    for (const auto& b : doc["blocks"]) out.push_back(b["markdown"].get<std::string>());
    return out;
  }
  std::size_t note_count() {
    return db->with_conn([&](sqlite3* c) { return db::list_notes(c, space(), std::nullopt, std::nullopt, false).size(); });
  }
};

TEST_F(AgentToolNotes, MarkdownGoesInAndComesBackWithBlockIdsAndLinks) {
  const std::string target = make_note("Nota Alvo");
  // The space and the notebook are given by name and in another case than they were made with, so
  // this also checks that names are resolved without regard to case.
  const Value created = ok("create_note", Value{{"space", "MEU ESPAÇO"},
                                                {"notebook", "meu caderno"},
                                                {"title", "Sessão 1"},
                                                {"markdown", "# Plano\n\n- [ ] comprar dados\n- [x] mapa\n\nVer [[Nota Alvo]]"},
                                                {"tags", Value::array({"mesa"})}});
  const std::string note = created["created"]["id"].get<std::string>();
  EXPECT_EQ(created["created"]["title"], "Sessão 1");
  EXPECT_EQ(change_kinds(), (std::vector<std::string>{"NOTE:" + note, "TAG"}));

  const Value doc = read(note);
  EXPECT_EQ(doc["markdown"], "# Plano\n\n- [ ] comprar dados\n- [x] mapa\n\nVer [[Nota Alvo]]");
  ASSERT_EQ(doc["blocks"].size(), 4u);
  EXPECT_EQ(doc["blocks"][1]["type"], "task_item");
  EXPECT_EQ(doc["tags"], Value::array({"mesa"}));
  // The Markdown shows the title of the linked note whether or not the link was resolved. The
  // stored block tells the two apart: it must hold an InlineLink with the target's id.
  const auto stored = db->with_conn([&](sqlite3* c) { return db::load_note_document(c, space(), note); });
  const auto& items = stored.blocks.at(3).content.items();
  const auto* link = std::get_if<db::InlineLink>(&items.back());
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->target_note_id, target);

  // One block becomes two: the first keeps its id, the second is new.
  const std::string last = doc["blocks"][3]["id"].get<std::string>();
  const Value edited = ok("edit_block", Value{{"space", space()},
                                              {"note_id", note},
                                              {"block_id", last},
                                              {"action", "replace"},
                                              {"markdown", "Um\n\nDois"}});
  ASSERT_EQ(edited["blocks"].size(), 2u);
  EXPECT_EQ(edited["blocks"][0], last);
  EXPECT_NE(edited["blocks"][1], last);
  const auto after = block_ids(note);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after.back(), edited["blocks"][1]);
  EXPECT_EQ(texts(note).at(3), "Um");
}

TEST_F(AgentToolNotes, EditBlockChains) {
  struct Case {
    std::string action;
    std::string markdown;
    std::vector<std::string> after;  // texts, "T" the target's own "Alvo"
    std::string error;
  };
  // The first four rows start from the same three paragraphs and act on the middle one. The last
  // two must change nothing: action names are matched with their case, and Markdown made of blanks
  // counts as missing.
  const std::vector<Case> cases = {
      {"replace", "A\n\nB\n\nC", {"Antes", "A", "B", "C", "Depois"}, ""},
      {"insert_before", "A\n\nB", {"Antes", "A", "B", "Alvo", "Depois"}, ""},
      {"insert_after", "A\n\nB", {"Antes", "Alvo", "A", "B", "Depois"}, ""},
      {"delete", "", {"Antes", "Depois"}, ""},
      {"Replace", "A", {"Antes", "Alvo", "Depois"},
       "action \"Replace\" desconhecida: use replace, insert_after, insert_before ou delete."},
      {"replace", "   ", {"Antes", "Alvo", "Depois"}, "Falta o parâmetro \"markdown\"."},
  };
  for (const auto& c : cases) {
    // Each case gets a note of its own, so the edits of one row do not shift the blocks of the
    // next.
    const std::string note = make_note("Nota " + c.action, "Antes\n\nAlvo\n\nDepois");
    const std::string target = block_ids(note).at(1);
    Value args{{"space", space()}, {"note_id", note}, {"block_id", target}, {"action", c.action}};
    if (!c.markdown.empty()) args["markdown"] = c.markdown;
    if (c.error.empty()) {
      const Value r = ok("edit_block", args);
      const auto ids = block_ids(note);
      // The target's id goes on to the first of the new blocks, so a reference to the replaced
      // block still leads somewhere.
      if (c.action == "replace") { EXPECT_EQ(r["blocks"][0], target); }
      if (c.action == "delete") { EXPECT_TRUE(r["blocks"].empty()); }
      // The answered ids are where the new blocks now stand, in order.
      for (std::size_t i = 0; i < r["blocks"].size(); ++i) {
        const auto at = std::find(ids.begin(), ids.end(), r["blocks"][i].get<std::string>());
        ASSERT_NE(at, ids.end()) << c.action;
        // The new blocks are the letters from A on, so the i-th answered id must belong to the
        // i-th letter: for i = 1 the text has to be "B".
        EXPECT_EQ(texts(note).at(static_cast<std::size_t>(at - ids.begin())), std::string(1, 'A' + i)) << c.action;
      }
    } else {
      EXPECT_EQ(fails("edit_block", args), c.error);
    }
    EXPECT_EQ(texts(note), c.after) << c.action;
  }
  const std::string note = make_note("Outra", "Texto");
  // The action is left out here and the call still gets as far as looking for the block, so the
  // complaint is about the block and not about a missing parameter.
  EXPECT_EQ(fails("edit_block", Value{{"space", space()}, {"note_id", note}, {"block_id", "x"}, {"markdown", "A"}}),
            "Bloco não encontrado nesta nota. Leia a nota de novo (read_note).");
}

TEST_F(AgentToolNotes, CreateNotesTakesOneToTwoHundredTitles) {
  auto titles = [](std::size_t n) {
    Value list = Value::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back("Sessão " + std::to_string(i + 1));
    return list;
  };
  // These are the values just outside the range on either side. The count afterwards must be 0, so
  // 201 titles are refused as a whole and not cut down to 200.
  for (std::size_t n : {std::size_t{0}, std::size_t{201}}) {
    EXPECT_EQ(fails("create_notes", Value{{"space", space()}, {"notebook", notebook()}, {"titles", titles(n)}}),
              "Mande de 1 a 200 títulos em \"titles\".");
  }
  EXPECT_EQ(fails("create_notes", Value{{"space", space()}, {"notebook", notebook()}, {"titles", "Sessão"}}),
            "Mande de 1 a 200 títulos em \"titles\".");
  EXPECT_EQ(note_count(), 0u);
  EXPECT_EQ(ok("create_notes", Value{{"space", space()}, {"notebook", notebook()}, {"titles", titles(200)}})["created"].size(),
            200u);
  // One change per note, so that each new note is announced and not just the batch.
  EXPECT_EQ(changes.size(), 200u);
  // The number is skipped without an error, which leaves two notes out of three entries. The blank
  // title is kept and gets the default name.
  const Value mixed =
      ok("create_notes", Value{{"space", space()}, {"notebook", notebook()}, {"titles", Value::array({"B", 3, "  "})}});
  ASSERT_EQ(mixed["created"].size(), 2u);
  EXPECT_EQ(mixed["created"][0]["title"], "B");
  EXPECT_EQ(mixed["created"][1]["title"], "Sem Título");
}

TEST_F(AgentToolNotes, UpdateNeverOverwritesAChangeMadeMeanwhile) {
  const std::string note = make_note("Rascunho", "Original");
  // The hook plays the person at the screen. It loads the note, saves a new title with the
  // revision it has just read, and so moves the revision on. The tool still holds the older
  // revision, and its own save must then fail.
  agents::set_note_save_hook([&] {
    db->with_conn([&](sqlite3* c) {
      auto doc = db::load_note_document(c, space(), note);
      db::SaveNotePayloadDto p;
      p.expected_content_revision = doc.metadata.content_revision;
      p.title = "Mudada na tela";
      db::save_note(c, space(), note, p);
    });
  });
  const std::string error =
      fails("update_note", Value{{"space", space()}, {"note_id", note}, {"markdown", "Do agente"}});
  EXPECT_NE(error.find("Conflito de concorrência"), std::string::npos) << error;
  // A failed save must not be reported as a change, or others would be told to fetch something
  // that did not happen.
  EXPECT_TRUE(changes.empty());
  // Cleared before the next note is made, so the hook for this one has no part in what follows.
  agents::set_note_save_hook(nullptr);
  EXPECT_EQ(read(note)["title"], "Mudada na tela");
  EXPECT_EQ(texts(note), std::vector<std::string>{"Original"});

  const std::string appended = make_note("Anexo");
  // The same race for append_to_note. Adding at the end might seem harmless, but it too saves from
  // what it read earlier and has to give way.
  agents::set_note_save_hook([&] {
    db->with_conn([&](sqlite3* c) {
      auto doc = db::load_note_document(c, space(), appended);
      db::SaveNotePayloadDto p;
      p.expected_content_revision = doc.metadata.content_revision;
      p.title = "Outra";
      db::save_note(c, space(), appended, p);
    });
  });
  EXPECT_NE(fails("append_to_note", Value{{"space", space()}, {"note_id", appended}, {"markdown", "x"}})
                .find("Conflito"),
            std::string::npos);
}

TEST_F(AgentToolNotes, UpdateAndAppend) {
  const std::string note = make_note("Nota", "Texto");
  ok("update_note", Value{{"space", space()}, {"note_id", note}, {"tags", Value::array({"a", "b"})}});
  // An empty list is a value of its own and removes the tags, unlike leaving the parameter out,
  // which keeps them. The title was not sent and stays.
  const Value cleared = ok("update_note", Value{{"space", space()}, {"note_id", note}, {"tags", Value::array()}});
  EXPECT_EQ(cleared["updated"]["tags"], Value::array());
  EXPECT_EQ(cleared["updated"]["title"], "Nota");
  // A blank title counts as not sent. With nothing else given, the call has nothing to do and says
  // so.
  EXPECT_EQ(fails("update_note", Value{{"space", space()}, {"note_id", note}, {"title", "  "}}),
            "Mande pelo menos um de: title, markdown, tags.");
  EXPECT_EQ(fails("update_note", Value{{"space", space()}, {"note_id", note}, {"tags", "a"}}),
            "\"tags\" deve ser uma lista de nomes.");

  // An empty note's single empty block gives way to what is appended.
  const std::string empty = make_note("Vazia");
  // Here an empty string does count as sent: it replaces the note's content, whereas edit_block
  // refuses blank Markdown.
  ok("update_note", Value{{"space", space()}, {"note_id", empty}, {"markdown", ""}});
  const Value added = ok("append_to_note", Value{{"space", space()}, {"note_id", empty}, {"markdown", "- a\n- b"}});
  EXPECT_EQ(added["blocksAdded"], 2);
  EXPECT_EQ(texts(empty), (std::vector<std::string>{"- a", "- b"}));
  EXPECT_EQ(read(empty)["markdown"], "- a\n- b");
  ok("append_to_note", Value{{"space", space()}, {"note_id", note}, {"markdown", "Mais"}});
  EXPECT_EQ(texts(note), (std::vector<std::string>{"Texto", "Mais"}));
}

TEST_F(AgentToolNotes, NotebooksAndTheTrash) {
  // The name is found in spite of its case, so the refusal is about this being the last notebook
  // and not about an unknown name.
  EXPECT_EQ(fails("trash_notebook", Value{{"space", space()}, {"notebook", "MEU CADERNO"}}),
            "Este é o único caderno do espaço. Crie outro antes de mandar este para a lixeira.");
  EXPECT_EQ(fails("create_notebook", Value{{"space", space()}, {"name", "   "}}), "Falta o parâmetro \"name\".");
  const Value made = ok("create_notebook", Value{{"space", space()}, {"name", " Campanha "}});
  EXPECT_EQ(made["created"]["name"], "Campanha");
  EXPECT_EQ(ok("rename_notebook", Value{{"space", space()}, {"notebook", "CAMPANHA"}, {"name", "Arco 2"}})["renamed"]["name"],
            "Arco 2");

  const std::string note = ok("create_note", Value{{"space", space()}, {"notebook", "Arco 2"}, {"title", "N"}})["created"]["id"];
  const Value trashed = ok("trash_notebook", Value{{"space", space()}, {"notebook", "arco 2"}});
  // The notebook takes its note along, and the answer counts it. Both kinds are then announced,
  // since lists of notes change as well.
  EXPECT_EQ(trashed, (Value{{"trashed", "Arco 2"}, {"notes", 1}}));
  EXPECT_EQ(change_kinds(), (std::vector<std::string>{"NOTEBOOK", "NOTE"}));
  // The string "true" is not taken for the boolean, so this lists the notes outside the trash.
  // There are none, as the one note went with its notebook; the real boolean finds it.
  EXPECT_EQ(ok("list_notes", Value{{"space", space()}, {"trashed", "true"}})["notes"].size(), 0u);
  EXPECT_EQ(ok("list_notes", Value{{"space", space()}, {"trashed", true}})["notes"][0]["id"], note);

  // The note comes back with its notebook.
  EXPECT_EQ(ok("restore_note", Value{{"space", space()}, {"note_id", note}}), (Value{{"restored", note}}));
  // Restoring the note alone brings back the notebook it lived in, which makes two with the one
  // that was there from the start.
  EXPECT_EQ(ok("list_notebooks", Value{{"space", space()}})["notebooks"].size(), 2u);

  ok("trash_note", Value{{"space", space()}, {"note_id", note}});
  // This time the note went to the trash by itself, so the notebook count is 0 and the notebook
  // stays. Emptying an empty trash below is no error and gives zeros.
  EXPECT_EQ(ok("empty_trash", Value{{"space", space()}})["result"], (Value{{"events", 0}, {"notebooks", 0}, {"notes", 1}}));
  EXPECT_EQ(change_kinds(), (std::vector<std::string>{"NOTE", "NOTEBOOK"}));
  EXPECT_EQ(ok("empty_trash", Value{{"space", space()}})["result"], (Value{{"events", 0}, {"notebooks", 0}, {"notes", 0}}));
  EXPECT_EQ(fails("delete_note_forever", Value{{"space", space()}, {"note_id", note}}), "Nota não encontrada.");
}

TEST_F(AgentToolNotes, ReadToolsSeeOnlyWhatTheKeyReaches) {
  const std::string other = new_space("Outro");
  make_note("Dragões no título");
  // Written straight to the store, so the note in the other space is there without going through
  // the tool under test.
  db->with_conn([&](sqlite3* c) {
    db::CreateNotePayloadDto p;
    p.title = "Dragões de lá";
    db::create_note_in_default_notebook(c, other, p);
  });
  // Blanks around the query are dropped and case does not matter. An empty space means no choice
  // of space, so the notes of both spaces are found.
  EXPECT_EQ(ok("search_notes", Value{{"query", " dragões "}, {"space", ""}})["results"].size(), 2u);
  // The key reaches one real space and names one that does not exist. The unknown id must drop out
  // of the list without an error.
  key = full_key(std::vector<std::string>{other, "nao-existe"});
  const Value spaces = ok("list_spaces", Value::object());
  ASSERT_EQ(spaces["spaces"].size(), 1u);
  EXPECT_EQ(spaces["spaces"][0]["name"], "Outro");
  EXPECT_EQ(spaces["spaces"][0]["role"], "Administrador");
  EXPECT_EQ(spaces["spaces"][0]["shared"], false);
  const Value found = ok("search_notes", Value{{"query", "dragões"}});
  ASSERT_EQ(found["results"].size(), 1u);
  EXPECT_EQ(found["results"][0]["spaceId"], other);
  EXPECT_FALSE(found.contains("total"));
  // The message is the same for a space that is missing and one the key can't reach, so a key
  // can't learn from it which spaces exist.
  EXPECT_EQ(fails("list_tags", Value{{"space", space()}}),
            "Espaço \"" + space() + "\" não encontrado (ou esta chave não tem acesso a ele). Use list_spaces.");
}

// Markdown made to give a tiny run for every few bytes, 8 MiB of each
// pattern: once a conversion held gigabytes before the store refused the
// payload. Now the call is refused with the store's words while it holds a
// small multiple of what the store would take, and nothing is written.
TEST_F(AgentToolNotes, HostileMarkdownIsRefusedWithinBoundedMemory) {
  // 16 * 5 * 1024 = 81920 KiB, or 80 MiB: sixteen times the 5 MiB that the store takes.
  constexpr long kBoundKib = 16 * 5 * 1024;
  for (const std::string unit : {"[[*", "**[", "*_~~`[[", "[[**__~~`"}) {
    std::string markdown;
    while (markdown.size() < 8 * 1024 * 1024) markdown += unit;
    const Value args{{"space", space()}, {"notebook", notebook()}, {"title", "Hostil"}, {"markdown", markdown}};
    // The arguments hold their own copy by now. Emptying the string keeps its capacity, so
    // shrink_to_fit is asked to give the 8 MiB back before the fork.
    markdown.clear();
    markdown.shrink_to_fit();
    const ChildRun r = run_in_child([&] {
      // The answer is either an error text or a value. A value gets the prefix "answered", so a
      // call that went through by mistake can't match the expected refusal and shows up in the
      // message.
      auto answer = call("create_note", args);
      const auto* text = std::get_if<std::string>(&answer);
      return text ? *text : "answered " + json::write(std::get<Value>(answer));
    });
    // Has to be an ASSERT, as the figure is read from the optional two lines further on.
    ASSERT_TRUE(r.peak_growth_kib) << unit << ": the call ran out of its 1 GiB";
    EXPECT_EQ(r.answer.rfind("Payload excede o limite máximo de 5 MiB (tamanho: ", 0), 0u) << unit << ": " << r.answer;
    EXPECT_LT(*r.peak_growth_kib, kBoundKib) << unit;
  }
  EXPECT_EQ(note_count(), 0u);
}

}  // namespace
}  // namespace norvo::test
