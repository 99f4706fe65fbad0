// Feeds arbitrary bytes, in arbitrary read sizes, to the agents server's
// request reader and answers every request it yields through the real
// checks with a host that accepts one key: nothing may crash, a request is
// never larger than its limits, and every answer is a well-formed response.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "agents/http_server.h"
#include "agents/mcp.h"

namespace {

using namespace norvo;
using namespace norvo::agents;

void check(bool ok) {
  if (!ok) std::abort();
}

class OneKeyHost final : public AgentHost {
 public:
  std::optional<StoredKey> verify_agent_key(std::string_view key) override {
    if (key != "norvo_k") return std::nullopt;
    StoredKey k;
    k.id = "k";
    k.name = "k";
    return k;
  }
  McpOutcome handle_mcp_request(const StoredKey&, std::string_view method, const json::Value&,
                                const AbandonCheck&) override {
    if (method == "ping") return json::Value::object();
    return JsonRpcError{-32601, "Método desconhecido: " + std::string(method)};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks how much each read hands over, so requests split
  // across reads are tried too.
  const std::size_t chunk = 1 + data[0] % 97;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  RequestReader reader([&](char* into, std::size_t max) -> long {
    const std::size_t n = std::min({chunk, max, rest.size()});
    std::memcpy(into, rest.data(), n);
    rest.remove_prefix(n);
    return static_cast<long>(n);
  });
  OneKeyHost host;
  for (int requests = 0; requests < 64; ++requests) {
    HttpRequest request;
    const auto outcome = reader.next(request);
    if (outcome != RequestReader::Outcome::Request) break;
    check(request.body.size() <= kMaxBodyBytes);
    bool close = false;
    const HttpResponse response = answer_agent_request(request, host, 47610, close);
    const std::string bytes = agent_response_bytes(response);
    check(bytes.rfind("HTTP/1.1 ", 0) == 0);
    check(bytes.find("\r\n\r\n") != std::string::npos);
    if (close) break;
  }
  return 0;
}
