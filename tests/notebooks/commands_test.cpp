// The notebook and tag commands as the built norvo-invoke runs them, one
// data folder over several runs, with the outbox read back from the file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ids.h"
#include "core/json.h"
#include "store/mod.h"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so that the tool
// runs with the test's environment.
extern char** environ;

namespace norvo {
namespace {

// The outcome of one run: the exit code, the JSON values from standard output and the whole text
// of standard error. A status of -1 means that the tool did not start or did not exit normally.
struct ToolRun {
  int status = -1;
  std::vector<json::Value> answers;
  std::string err;
};

// Each invoke is a separate process on the same data folder, so whatever a later run sees has been
// through the database file. The folder is removed after the test.
class NotebookCommands : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // norvo-invoke --data DIR name args name args ...
  ToolRun invoke(const std::vector<std::string>& calls) {
    std::vector<std::string> args = {NORVO_INVOKE_PATH, "--data", (dir / "data").string()};
    args.insert(args.end(), calls.begin(), calls.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn. The
    // list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Descriptors 1 and 2 go to files, so the tool cannot block on a full pipe while the test
    // waits for it. O_TRUNC drops the output of the run before.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ToolRun r;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "norvo-invoke did not start";
      return r;
    }
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    // Waiting first means that both files are complete when they are read.
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream lines(out);
    // One JSON value per line, in the order of the calls. A refused call adds no line here; its
    // error goes to standard error.
    for (std::string line; std::getline(lines, line);) r.answers.push_back(json::parse(line));
    std::stringstream e;
    e << std::ifstream(err).rdbuf();
    r.err = e.str();
    return r;
  }

  std::vector<std::string> outbox() {
    // Opens the database file directly, after the tool has exited. Each row becomes one line of
    // text such as "NOTEBOOK UPDATE id 1>2 {...}". A create has no base revision, and joining NULL
    // would make the whole line NULL, so ifnull puts '-' there and the line reads "->1".
    db::Connection conn = db::open_database(dir / "data" / "norvo.db");
    db::Statement st(conn.get(),
                     "SELECT entity_type || ' ' || operation || ' ' || entity_id || ' ' || "
                     "ifnull(base_sync_revision, '-') || '>' || resulting_sync_revision || ' ' || "
                     "payload_json FROM sync_outbox WHERE entity_type IN ('NOTEBOOK', 'TAG') "
                     "ORDER BY local_sequence");
    return db::collect_text_rows(st);
  }

  // The random part keeps test runs at the same time out of each other's folders.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("norvo-nb-" + new_uuid_v4().to_string());
};

std::string args(const json::Value& v) { return json::write(v); }

TEST_F(NotebookCommands, NotebooksAndTagsThroughTheTool) {
  // The arguments may be left out after the last command name.
  ToolRun boot = invoke({"db_bootstrap_local"});
  ASSERT_EQ(boot.status, 0) << boot.err;
  const std::string ws = boot.answers.at(0)["workspaceId"];

  ToolRun created = invoke({"db_create_notebook", args({{"workspaceId", ws}, {"payload", {{"name", " Mapas "}}}}),
                        "db_create_notebook", args({{"workspaceId", ws}, {"payload", {{"name", "Diário"}}}})});
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string a = created.answers.at(0)["id"], b = created.answers.at(1)["id"];
  // The spaces around " Mapas " are trimmed before the name is stored.
  EXPECT_EQ(created.answers[0]["name"], "Mapas");
  EXPECT_EQ(created.answers[1]["sortOrder"], 1);

  // Sent twice in the next run. The second rename changes nothing and must leave no outbox record.
  const std::string rename = args({{"workspaceId", ws}, {"notebookId", a}, {"payload", {{"name", "Mapas antigos"}}}});
  ToolRun changed = invoke({"db_reorder_notebooks",
                        args({{"workspaceId", ws}, {"payload", {{"orderedNotebookIds", {b, a}}}}}),
                        "db_rename_notebook", rename, "db_rename_notebook", rename,
                        "db_list_notebooks", args({{"workspaceId", ws}}),
                        "db_create_workspace_tag",
                        args({{"workspaceId", ws}, {"payload", {{"name", "VILÃO"}, {"color", "#aa0000"}}}}),
                        "db_create_workspace_tag",
                        args({{"workspaceId", ws}, {"payload", {{"name", "vilão"}}}})});
  // Six calls but five answers: the last tag is refused, and that sets the exit code to 1 while
  // the earlier calls keep their effect. "VILÃO" and "vilão" clash because names are compared in
  // normalized form, where the accented letter is lowered too.
  EXPECT_EQ(changed.status, 1);
  ASSERT_EQ(changed.answers.size(), 5u) << changed.err;
  EXPECT_EQ(changed.answers[0][0]["id"], b);
  const json::Value& listed = changed.answers[3];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1]["name"], "Mapas antigos");
  EXPECT_EQ(listed[1]["sortOrder"], 1);
  EXPECT_EQ(listed[1]["canCreateNotes"], true);
  EXPECT_EQ(changed.answers[4]["normalizedName"], "vilão");
  EXPECT_EQ(changed.err,
            "{\"code\":\"CONFLICT\",\"message\":\"Tag com o mesmo nome já existe no workspace.\"}\n");

  const std::string tag = changed.answers[4]["id"];
  // Revisions count up per notebook: the first goes 1, 2 by the reorder and 3 by the rename, the
  // second only to 2. The reorder writes its records in the new order, so b comes before a. An
  // update carries just the field that changed, and the refused tag leaves nothing.
  const std::vector<std::string> expected = {
      "NOTEBOOK CREATE " + a + " ->1 {\"color\":null,\"icon\":null,\"name\":\"Mapas\",\"sortOrder\":0}",
      "NOTEBOOK CREATE " + b + " ->1 {\"color\":null,\"icon\":null,\"name\":\"Diário\",\"sortOrder\":1}",
      "NOTEBOOK UPDATE " + b + " 1>2 {\"sortOrder\":0}",
      "NOTEBOOK UPDATE " + a + " 1>2 {\"sortOrder\":1}",
      "NOTEBOOK UPDATE " + a + " 2>3 {\"name\":\"Mapas antigos\"}",
      "TAG CREATE " + tag + " ->1 {\"color\":\"#aa0000\",\"name\":\"VILÃO\"}",
  };
  EXPECT_EQ(outbox(), expected);

  // Refused before any job: a bad id answers its VALIDATION_ERROR, a payload
  // key outside the record a plain text.
  ToolRun bad_id = invoke({"db_get_notebook", args({{"workspaceId", ws}, {"notebookId", "caderno-1"}})});
  EXPECT_EQ(bad_id.status, 1);
  EXPECT_EQ(bad_id.err,
            "{\"code\":\"VALIDATION_ERROR\",\"message\":\"Identificador 'caderno-1' inválido: deve ser "
            "um UUIDv4 puro RFC 4122.\"}\n");
  ToolRun bad_payload = invoke({"db_create_workspace_tag",
                            args({{"workspaceId", ws}, {"payload", {{"name", "Elfo"}, {"cor", "#000000"}}}})});
  EXPECT_EQ(bad_payload.status, 1);
  // The error is a bare JSON string, so it starts with a quote, where the coded errors above are
  // objects and start with a brace.
  EXPECT_EQ(bad_payload.err.front(), '"');
  EXPECT_NE(bad_payload.err.find("cor"), std::string::npos);
  // Neither refused call added an outbox record.
  EXPECT_EQ(outbox().size(), expected.size());

  // The space already has its two notebooks and there is nothing to move, so the command succeeds
  // with both counts at 0.
  ToolRun ensured = invoke({"db_ensure_notebooks"});
  ASSERT_EQ(ensured.status, 0) << ensured.err;
  EXPECT_EQ(json::write(ensured.answers.at(0)), R"({"createdNotebooks":0,"movedNotes":0})");
}

}  // namespace
}  // namespace norvo
