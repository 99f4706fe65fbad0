// The export commands behind the real dispatcher, over a migrated database
// with the local user and its space, on a fake desktop whose documents
// folder and folder dialog lie in the test's folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <vector>
#include <sstream>
#include <string>

#include "app/managed_states.h"
#include "core/json.h"
#include "core/log.h"
#include "fixtures/dispatch_fixture.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_platform.h"
#include "platform/shell_services.h"
#include "store/mod.h"

namespace norvo::test {

namespace fs = std::filesystem;

// Every file and folder below `root`, relative, with the bytes of files
// ("/" for a folder).
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      out[rel] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out[rel] = s.str();
    }
  }
  return out;
}
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ExportTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    paths.app_dir.path = dir / "dados";
    paths.documents.path = dir / "Documentos";
    install_platform_services({.env = &envs, .paths = &paths, .shell = &shell, .dialogs = &dialogs});
    fs::create_directories(dir / "dados");
    ASSERT_TRUE(open_log_in_data_dir(dir / "dados"));
    states->manage(last);
    space = ok("db_bootstrap_local", "{}")["workspaceId"].get<std::string>();
  }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    install_platform_services({});
    close_log_file();
    // A worker may still hold the state of a call already answered; closing
    // here keeps its late release from touching the files being removed.
    if (auto db = states->find<db::DbState>()) db->with_slot([](db::Connection& c) { c.reset(); });
    DispatchTest::TearDown();
  }

  fs::path exports() const { return dir / "Documentos" / "Exportações do Norvo"; }

  std::string notebook(const std::string& name, const std::string& in = {}) {
    return ok("db_create_notebook",
              json::write(json::Value{{"workspaceId", in.empty() ? space : in}, {"payload", {{"name", name}}}}))["id"]
        .get<std::string>();
  }
  // `notebook` empty: at the top level. `created` orders the notes.
  std::string note(const std::string& title, const std::string& nb, const std::string& created,
                   const std::string& updated = "2025-03-05T14:07:09.000Z", const std::string& in = {}) {
    json::Value payload = {{"title", title}};
    if (!nb.empty()) payload["notebookId"] = nb;
    const std::string id =
        ok("db_create_note", json::write(json::Value{{"workspaceId", in.empty() ? space : in}, {"payload", payload}}))["id"]
            .get<std::string>();
    sql("UPDATE notes SET created_at = '" + created + "', updated_at = '" + updated + "'" +
        (nb.empty() ? ", notebook_id = NULL" : "") + " WHERE id = '" + id + "'");
    return id;
  }
  void sql(const std::string& text) {
    states->find<db::DbState>()->with_conn([&](sqlite3* c) { db::exec(c, text); });
  }

  std::string log_text() const {
    std::ifstream in(dir / "dados" / "logs" / "norvo.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A small file system of its own at `where`; skips the test when this
  // run may not mount one.
  void mount_tmpfs(const fs::path& where, const std::string& options, unsigned long flags = 0) {
    fs::create_directories(where);
    if (mount("tmpfs", where.c_str(), "tmpfs", flags, options.c_str()) != 0) GTEST_SKIP() << "no tmpfs here";
    mounts_.push_back(where);
  }

  platform::FakeEnvironment envs;
  platform::FakePaths paths;
  platform::RecordingShell shell;
  platform::RecordingFileDialogs dialogs;
  std::shared_ptr<LastExport> last = std::make_shared<LastExport>();
  std::string space;

 private:
  std::vector<fs::path> mounts_;
};

}  // namespace norvo::test
