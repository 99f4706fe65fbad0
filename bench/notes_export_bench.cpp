// The notes export against the same files written the plainest way: 10,000
// notes of about a kilobyte in 20 notebooks, exported through the command as
// the page calls it (the argument text read, the plan built from the store,
// the folder written whole and renamed, the answer written), against a loop
// that makes the same folders and writes the same names and bytes with
// open, write and close and one flush of the file system. Also the export of
// all the user's data of two such spaces, against the same loop over both.
// Each figure is a pair, Command/<op> and Baseline/<op>; their ratio is
// what to compare across machines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

#include "app/managed_states.h"
#include "core/json.h"
#include "dispatch/commands.h"
#include "maintenance/notes_export_plan.h"
#include "notebooks/notebooks.h"
#include "notes/notes.h"
#include "store/bootstrap.h"
#include "store/workspaces.h"
#include "store/mod.h"

namespace {

using namespace norvo;
namespace fs = std::filesystem;

constexpr int kNotes = 10000;
constexpr int kNotebooks = 20;

std::string note_text(int i) {
  std::string text = "# Sessão " + std::to_string(i) + "\n\n";
  while (text.size() < 1000) text += "O grupo seguiu pela estrada do norte até a ponte quebrada. ";
  return text + "\n";
}

class ExportBench {
 public:
  ExportBench() {
    std::string tmpl = (fs::temp_directory_path() / "norvo-bench-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    // An isolated data folder: the exports go to its "exportacoes".
    setenv("NORVO_DATA_DIR", dir_.c_str(), 1);
    db::install_notebook_hooks();
    db::Connection conn = db::open_database(dir_ / "norvo.db");
    db::run_migrations(conn.get(), dir_ / "backups");
    sqlite3* c = conn.get();
    spaces.push_back(db::bootstrap_local(c).workspace_id);
    for (int s = 0; s < 2; ++s) {
      if (s == 1) spaces.push_back(db::create_workspace(c, "Segunda mesa").id);
      db::Transaction tx(c);
      std::vector<std::string> notebooks;
      for (int n = 0; n < kNotebooks; ++n)
        notebooks.push_back(db::create_notebook(c, spaces[s], "Campanha " + std::to_string(n)).id);
      for (int i = 0; i < kNotes; ++i) {
        db::CreateNotePayloadDto p;
        p.title = "Sessão " + std::to_string(i % 500);
        p.notebook_id = notebooks[i % kNotebooks];
        const std::string id = db::create_note(c, spaces[s], p).id;
        notes[s].push_back({{"noteId", id}, {"content", note_text(i)}});
      }
      tx.commit();
    }
    auto state = std::make_shared<db::DbState>(dir_ / "norvo.db", dir_ / "backups", std::move(conn));
    states_->manage(state);
    states_->manage(std::make_shared<LastExport>());
    state_ = state;
    register_all_commands(registry_, env_);
    for (int s = 0; s < 2; ++s) plans[s] = build_notes_export_plan(*state_, spaces[s]);
  }
  ~ExportBench() {
    state_.reset();
    states_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string command(std::string_view name, const std::string& args) {
    Answer a = run_command(*registry_.find(name), args, *states_, "main");
    if (!a.ok) {
      fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), a.json.c_str());
      abort();
    }
    return a.json;
  }
  fs::path exports() const { return dir_ / "exportacoes"; }

  std::vector<std::string> spaces;
  json::Value notes[2] = {json::Value::array(), json::Value::array()};
  NotesExportPlan plans[2];

 private:
  fs::path dir_;
  std::shared_ptr<db::DbState> state_;
  std::shared_ptr<ManagedStates> states_ = std::make_shared<ManagedStates>();
  CommandEnv env_;
  CommandRegistry registry_;
};

ExportBench& fixture() {
  static ExportBench b;
  return b;
}

void clear(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
}

// The plain way: the folders, then every file with open, write and close.
void plain_tree(const fs::path& root, const NotesExportPlan& plan, const json::Value& notes) {
  mkdir(root.c_str(), 0777);
  for (const auto& f : plan.notebook_folders) mkdir((root / f).c_str(), 0777);
  std::unordered_map<std::string, const json::Value*> by_id;
  for (const auto& n : notes) by_id[n["noteId"].get<std::string>()] = &n["content"];
  for (const auto& e : plan.entries) {
    const std::string& text = by_id.at(e.note_id)->get_ref<const std::string&>();
    const fs::path path = e.folder ? root / *e.folder / e.file_name : root / e.file_name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
    close(fd);
  }
}

void flush(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  syncfs(fd);
  close(fd);
}

void CommandExportAllNotes(benchmark::State& state) {
  auto& b = fixture();
  const std::string args = json::write(
      json::Value{{"workspaceId", b.spaces[0]}, {"chooseLocation", false}, {"notes", b.notes[0]}});
  for (auto _ : state) {
    state.PauseTiming();
    clear(b.exports());
    state.ResumeTiming();
    benchmark::DoNotOptimize(b.command("export_all_notes", args));
  }
}

void BaselineExportAllNotes(benchmark::State& state) {
  auto& b = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    clear(b.exports());
    state.ResumeTiming();
    plain_tree(b.exports() / "Norvo - Meu Espaço", b.plans[0], b.notes[0]);
    flush(b.exports());
  }
}

void CommandExportMyData(benchmark::State& state) {
  auto& b = fixture();
  json::Value spaces = json::Value::array();
  for (int s = 0; s < 2; ++s)
    spaces.push_back({{"workspaceId", b.spaces[s]}, {"notes", b.notes[s]}, {"calendarIcs", ""}, {"sessionsCsv", ""}});
  const std::string args = json::write(json::Value{{"chooseLocation", false}, {"readme", "Leia"}, {"spaces", spaces}});
  for (auto _ : state) {
    state.PauseTiming();
    clear(b.exports());
    state.ResumeTiming();
    benchmark::DoNotOptimize(b.command("export_my_data", args));
  }
}

void BaselineExportMyData(benchmark::State& state) {
  auto& b = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    clear(b.exports());
    state.ResumeTiming();
    const fs::path root = b.exports() / "Meus dados do Norvo";
    mkdir(root.c_str(), 0777);
    plain_tree(root / "Meu Espaço", b.plans[0], b.notes[0]);
    plain_tree(root / "Segunda mesa", b.plans[1], b.notes[1]);
    flush(root);
  }
}

}  // namespace

BENCHMARK(CommandExportAllNotes)->Name("Command/export_all_notes_10000")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineExportAllNotes)->Name("Baseline/export_all_notes_10000")->Unit(benchmark::kMillisecond);
BENCHMARK(CommandExportMyData)->Name("Command/export_my_data_2x10000")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineExportMyData)->Name("Baseline/export_my_data_2x10000")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
