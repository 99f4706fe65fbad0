// The agents endpoint and Markdown for agents, each against a baseline doing
// the same work the plainest way:
// - `ping` and `tools/list` posted on one kept-alive connection to the
//   in-process server, against a bare loopback socket exchanging the same
//   bytes (the transport alone);
// - 2,000 blocks rendered to Markdown and read back to blocks, against a
//   plain join of the blocks' texts and a plain split of it into lines.
// - `tools/call` of `read_note` on a note of 2,000 blocks, posted on one
//   kept-alive connection, against `db_get_note` of the same note run as
//   the page's command (arguments from JSON text, the answer as JSON text).
// - hostile Markdown (openers that never close, links that never end or
//   name no note, marks inside links, backtick runs, quote and list lines)
//   at 1, 4 and 8 MiB, each against reading the same bytes plainly: decoded
//   to characters and cut into lines, one plain text block per line. The
//   ratio of each pattern and size is printed at the end.
// Aim: each pair within 3x of its baseline for the Markdown, 2x for
// read_note, a small factor that does not grow with the size for the
// hostile patterns; the endpoint figure shows what the key check and the
// JSON-RPC layer add.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agents/http_server.h"
#include "agents/keys.h"
#include "agents/markdown.h"
#include "core/clock.h"
#include "core/ids.h"
#include "core/text.h"
#include "dispatch/commands.h"
#include "dispatch/dispatcher.h"
#include "notes/notes.h"
#include "notebooks/notebooks.h"
#include "store/bootstrap.h"
#include "store/mod.h"

namespace norvo {
void register_notes_commands(CommandRegistry& r, const CommandEnv& env);
}

namespace {

using namespace norvo;

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads one response: the head, then Content-Length bytes.
std::size_t read_response(int fd, std::string& buf) {
  buf.clear();
  char chunk[65536];
  for (;;) {
    const std::size_t head = buf.find("\r\n\r\n");
    if (head != std::string::npos) {
      const std::size_t cl = buf.find("Content-Length: ");
      const std::size_t length = cl == std::string::npos ? 0 : std::stoul(buf.substr(cl + 16));
      if (buf.size() >= head + 4 + length) return buf.size();
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return buf.size();
    buf.append(chunk, static_cast<std::size_t>(n));
  }
}

// The program's server over a bootstrapped database, with one key.
struct Endpoint {
  std::filesystem::path dir;
  std::shared_ptr<ManagedStates> states = std::make_shared<ManagedStates>();
  std::shared_ptr<AgentServer> server = std::make_shared<AgentServer>();
  std::string token;
  std::string space;
  std::shared_ptr<db::DbState> state;
  std::uint16_t port = 0;

  Endpoint() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvo-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    db::install_notebook_hooks();
    db::Connection conn = db::open_database(dir / "norvo.db");
    db::run_migrations(conn.get(), dir / "backups");
    space = db::bootstrap_local(conn.get()).workspace_id;
    state = std::make_shared<db::DbState>(dir / "norvo.db", dir / "backups", std::move(conn));
    agents::NewKeyInput in;
    in.name = "bench";
    in.permissions.write = in.permissions.del = in.permissions.admin = true;
    token = state->with_conn([&](sqlite3* c) {
      agents::set_agents_enabled(c, true);
      return agents::create_agent_key(c, in).token;
    });
    states->manage(state);
    server->states = states;
    server->first_port = 0;
    server->data_folder = [d = dir] { return DataFolder{d, true}; };
    port = agents::start_agent_server(*server, true).value();
  }
  ~Endpoint() {
    agents::stop_agent_server(*server);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string request(const std::string& body) const {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + token +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
};

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

void run_endpoint(benchmark::State& state, const std::string& body) {
  Endpoint e;
  const int fd = connect_to(e.port);
  const std::string req = e.request(body);
  std::string buf;
  std::size_t bytes = 0;
  for (auto _ : state) {
    send_all(fd, req);
    bytes += read_response(fd, buf);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void AgentsPing(benchmark::State& state) { run_endpoint(state, kPing); }
void AgentsToolsList(benchmark::State& state) { run_endpoint(state, kList); }

// A loopback socket that answers every request with the bytes the endpoint
// answered it with: the transport without the endpoint.
void run_echo(benchmark::State& state, const std::string& body) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 4);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // The same request, and the very bytes the endpoint answers it with.
  std::string req, answer;
  {
    Endpoint e;
    req = e.request(body);
    const int fd = connect_to(e.port);
    send_all(fd, req);
    read_response(fd, answer);
    ::close(fd);
  }
  std::thread echo([&] {
    const int c = ::accept(listener, nullptr, nullptr);
    std::string buf;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      while (buf.size() >= req.size()) {
        buf.erase(0, req.size());
        send_all(c, answer);
      }
    }
    ::close(c);
  });
  const int fd = connect_to(ntohs(addr.sin_port));
  std::string buf;
  std::size_t bytes = 0;
  for (auto _ : state) {
    send_all(fd, req);
    bytes += read_response(fd, buf);
  }
  ::close(fd);
  echo.join();
  ::close(listener);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BaselinePingEcho(benchmark::State& state) { run_echo(state, kPing); }
void BaselineToolsListEcho(benchmark::State& state) { run_echo(state, kList); }

std::vector<db::BlockNodeDto> sample_blocks() {
  FakeClock clock;
  FakeRandom random;
  std::string md;
  for (int i = 0; i < 200; ++i) {
    md += "## Sessão " + std::to_string(i) + "\n\nO grupo chegou à **taverna** e *conversou* com o `taverneiro` sobre "
          "[[Mapa|o mapa]] e ~~nada~~ mais.\n\n- item um\n  - item dois\n- [x] feito\n\n1. primeiro\n2. segundo\n\n"
          "> [!NOTE] Atenção\n> cuidado com o dragão\n\n```lua\nprint(" + std::to_string(i) + ")\n```\n\n";
  }
  agents::TitleMap titles = {{"mapa", {"0f8fad5b-d9cb-469f-a165-70867728950e", "Mapa"}}};
  auto blocks = agents::markdown_to_blocks(md, titles, clock, random);
  blocks.resize(std::min<std::size_t>(blocks.size(), 2000));
  while (blocks.size() < 2000) blocks.push_back(blocks[blocks.size() % 100]);
  return blocks;
}

void MarkdownRoundTrip(benchmark::State& state) {
  const auto blocks = sample_blocks();
  const agents::TitleMap titles = {{"mapa", {"0f8fad5b-d9cb-469f-a165-70867728950e", "Mapa"}}};
  FakeClock clock;
  FakeRandom random;
  for (auto _ : state) {
    const std::string md = agents::note_markdown(blocks);
    benchmark::DoNotOptimize(agents::markdown_to_blocks(md, titles, clock, random));
  }
}

void BaselineJoinAndSplit(benchmark::State& state) {
  const auto blocks = sample_blocks();
  for (auto _ : state) {
    std::string joined;
    for (const auto& b : blocks) {
      if (!b.content.is_text()) {
        for (const auto& item : b.content.items()) {
          if (const auto* t = std::get_if<db::InlineText>(&item)) joined += t->text;
        }
      }
      joined += "\n\n";
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = joined.find('\n', start)) != std::string::npos; start = lf + 1) {
      lines.emplace_back(joined, start, lf - start);
    }
    benchmark::DoNotOptimize(lines);
  }
}


// ---- hostile Markdown ----------------------------------------------------

struct Hostile {
  const char* name;
  const char* unit;
};
const Hostile kHostile[] = {
    {"unclosed-link-and-mark", "[[*"},   {"unclosed-links", "[["},          {"link-bars", "[[a|"},
    {"titles-never-closed", "[[Mapa[["}, {"blank-links", "[[ "},            {"unclosed-italic", "*a "},
    {"underscores", "_a _"},             {"backtick-runs", "`` ` "},        {"mixed-marks", "*_~~"},
    {"links-cut-by-lines", "[[a\n"},    {"callout-lines", "> [!a\n"},     {"list-lines", "- [[*\n"},
};
const std::size_t kMiB = 1024 * 1024;

std::string hostile_text(const char* unit, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 16);
  while (text.size() < bytes) text += unit;
  return text;
}

void HostileMarkdown(benchmark::State& state, const char* unit) {
  const std::string text = hostile_text(unit, static_cast<std::size_t>(state.range(0)) * kMiB);
  const agents::TitleMap titles = {{"mapa", {"0f8fad5b-d9cb-469f-a165-70867728950e", "Mapa"}}};
  FakeClock clock;
  FakeRandom random;
  for (auto _ : state) {
    // Read to the end: what is measured is the reading, not the refusal a
    // tool call meets once the blocks pass the store's payload limit.
    agents::WorkMeter unbounded({}, SIZE_MAX);
    benchmark::DoNotOptimize(agents::markdown_to_blocks(text, titles, clock, random, &unbounded));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same bytes read plainly: characters decoded, lines cut, each line one
// text block.
void BaselinePlainReading(benchmark::State& state, const char* unit) {
  const std::string text = hostile_text(unit, static_cast<std::size_t>(state.range(0)) * kMiB);
  FakeClock clock;
  FakeRandom random;
  for (auto _ : state) {
    std::vector<db::BlockNodeDto> blocks;
    std::u32string chars;
    chars.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) chars.push_back(next_scalar(text, pos));
    std::size_t start = 0;
    for (std::size_t k = 0; k <= chars.size(); ++k) {
      if (k < chars.size() && chars[k] != U'\n') continue;
      std::string line;
      for (std::size_t j = start; j < k; ++j) append_utf8(line, chars[j]);
      db::BlockNodeDto b;
      b.id = new_block_id(clock, random);
      b.type = db::BlockType::Paragraph;
      b.properties = json::Value::object();
      b.content = db::BlockContentDto(db::InlineList{db::InlineText{std::move(line), std::nullopt}});
      blocks.push_back(std::move(b));
      start = k + 1;
    }
    benchmark::DoNotOptimize(blocks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Prints as usual and keeps each run's time, for the table of ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nHostile Markdown against plain reading of the same bytes (time ratio):\n");
    std::printf("%-24s %8s %8s %8s\n", "pattern", "1 MiB", "4 MiB", "8 MiB");
    for (const auto& h : kHostile) {
      std::printf("%-24s", h.name);
      for (int mib : {1, 4, 8}) {
        const std::string suffix = "/" + std::to_string(mib);
        auto a = times_.find(std::string("HostileMarkdown/") + h.name + suffix);
        auto b = times_.find(std::string("BaselinePlainReading/") + h.name + suffix);
        if (a == times_.end() || b == times_.end() || b->second <= 0) {
          std::printf(" %8s", "-");
        } else {
          std::printf(" %7.2fx", a->second / b->second);
        }
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// A note of 2,000 paragraphs with marks, as an agent would have written it.
std::string big_note(Endpoint& e) {
  FakeClock clock;
  FakeRandom random;
  std::string md;
  for (int i = 0; i < 2000; ++i) {
    md += "Parágrafo " + std::to_string(i) + " com **negrito**, *itálico* e `código` da sessão.\n\n";
  }
  db::CreateNotePayloadDto create;
  create.title = "Grande";
  create.blocks = agents::markdown_to_blocks(md, {}, clock, random);
  return e.state->with_conn([&](sqlite3* c) {
    db::create_notebook(c, e.space, "Caderno");
    return db::create_note_in_default_notebook(c, e.space, create).id;
  });
}

void AgentsReadNote(benchmark::State& state) {
  Endpoint e;
  const std::string note = big_note(e);
  const std::string body = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"read_note","arguments":{"space":")" +
                           e.space + R"(","note_id":")" + note + R"("}}})";
  const int fd = connect_to(e.port);
  const std::string req = e.request(body);
  std::string buf;
  for (auto _ : state) {
    send_all(fd, req);
    read_response(fd, buf);
    if (buf.find("\"isError\":false") == std::string::npos) {
      state.SkipWithError("read_note failed");
      break;
    }
  }
  ::close(fd);
}

void BaselineGetNoteCommand(benchmark::State& state) {
  Endpoint e;
  const std::string note = big_note(e);
  CommandRegistry registry;
  register_notes_commands(registry, CommandEnv{});
  const auto entry = registry.find("db_get_note");
  const std::string args = R"({"workspaceId":")" + e.space + R"(","noteId":")" + note + R"("})";
  for (auto _ : state) {
    Answer a = run_command(*entry, args, *e.states, "main");
    if (!a.ok) {
      state.SkipWithError(a.json.c_str());
      break;
    }
    benchmark::DoNotOptimize(a.json);
  }
}

BENCHMARK(AgentsPing);
BENCHMARK(BaselinePingEcho);
BENCHMARK(AgentsToolsList);
BENCHMARK(BaselineToolsListEcho);
BENCHMARK(MarkdownRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineJoinAndSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(AgentsReadNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineGetNoteCommand)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  for (const auto& h : kHostile) {
    for (const char* kind : {"HostileMarkdown/", "BaselinePlainReading/"}) {
      auto* fn = kind[0] == 'H' ? &HostileMarkdown : &BaselinePlainReading;
      benchmark::RegisterBenchmark((std::string(kind) + h.name).c_str(), fn, h.unit)
          ->Arg(1)
          ->Arg(4)
          ->Arg(8)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
