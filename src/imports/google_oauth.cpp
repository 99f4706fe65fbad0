/*
 * Runs a browser sign-in with PKCE: it listens on a loopback port, opens the authorization
 * address, waits for the browser to come back with a code, and exchanges that code for a token.
 * The client that made the exchange is returned with the reply, and the request helpers here use
 * it for the later reads and the revocation. A process-wide busy flag admits one sign-in at a
 * time, and a separate cancel flag ends the wait.
 */
#include "imports/google_oauth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <openssl/evp.h>

#include "core/base64.h"
#include "core/build_settings.h"
#include "core/log.h"
#include "core/text.h"
#include "imports/google_flow.h"
#include "platform/shell_services.h"

namespace norvo::imports {

namespace {

constexpr std::string_view kGoogleMessage =
    "Não foi possível falar com o Google. Confira a conexão com a internet e tente de novo.";
constexpr std::string_view kNotRegisteredMessage =
    "Esta cópia do Norvo não pode se conectar ao Google: ela foi gerada sem o registro do Norvo no Google.";
constexpr std::string_view kLogPrefix = "[Norvo Google] Falha na conversa com o Google: ";
constexpr std::uint64_t kMaxReplyBytes = 31'457'280;

// The cause goes to the log and the user gets the fixed message. The error is returned, not
// thrown, so the caller must write throw itself.
CommandError google_failure(std::string_view cause) {
  write_log(LogLevel::Aviso, std::string(kLogPrefix) + std::string(cause));
  return storage_error(std::string(kGoogleMessage));
}

// Must be called straight after the failing call, before another one can change errno.
std::string errno_text() { return std::strerror(errno); }

// Closes a socket when it goes out of scope.
struct Socket {
  // A value of -1 means there is nothing to close. Copying is disabled because two owners would
  // close the same descriptor twice.
  int fd = -1;
  explicit Socket(int f = -1) : fd(f) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Clears the busy flag on every way out of a sign-in.
struct BusyGuard {
  ~BusyGuard() { google_flow_busy().store(false); }
};

struct Redirect {
  // An absent field and an empty one are different: "code=" gives an empty string, a query without
  // code gives no value.
  std::optional<std::string> code, state, error;
};

// Ignore keeps the sign-in waiting, while the other two end the wait.
enum class Decision { Ignore, Refuse, Success };

// The browser's request line: GET "/?..." or "/callback?..."; anything else
// is not the redirect.
std::optional<std::string> redirect_query(std::string_view request) {
  // The headers are dropped; just the text before the first line break is looked at.
  const std::string_view line = request.substr(0, request.find_first_of("\r\n"));
  const auto words = split_white_space(line);
  if (words.size() < 2 || words[0] != "GET") return std::nullopt;
  for (std::string_view prefix : {std::string_view("/?"), std::string_view("/callback?")}) {
    if (words[1].substr(0, prefix.size()) == prefix) return std::string(words[1].substr(prefix.size()));
  }
  return std::nullopt;
}

Redirect read_redirect(std::string_view query) {
  Redirect r;
  std::size_t pos = 0;
  // The bound includes the end so that a trailing "&" yields one last empty part, which matches no
  // key. In "code=a&state=b" the "&" is at 6, so the next part starts at 7.
  while (pos <= query.size()) {
    const std::size_t amp = query.find('&', pos);
    const std::string_view part = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    const std::size_t eq = part.find('=');
    const std::string_view key = part.substr(0, eq);
    // A part without "=" is all key, with an empty value. If a key is repeated, the last one wins.
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    if (key == "code") r.code = percent_decode_query(value);
    else if (key == "state") r.state = percent_decode_query(value);
    else if (key == "error") r.error = percent_decode_query(value);
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return r;
}

Decision decide(const Redirect& r, std::string_view state, std::string& reason) {
  // The state ties the reply to this sign-in. A request with a wrong or absent state is ignored if
  // it carries neither code nor error, and refused if it carries one.
  if (!r.state || *r.state != state) {
    if (!r.code && !r.error) return Decision::Ignore;
    reason = "resposta de outro pedido";
    return Decision::Refuse;
  }
  // An error is looked at before the code, so a reply holding both counts as a refusal.
  if (r.error) {
    reason = *r.error;
    return Decision::Refuse;
  }
  if (r.code && !r.code->empty()) return Decision::Success;
  // The state matched but there is no usable code, so the wait goes on.
  return Decision::Ignore;
}

}  // namespace

const std::string_view kLoopbackSuccessPage =
    "<!doctype html><meta charset=utf-8><title>Norvo</title><body style=\"font-family:system-ui;background:#16130f;"
    "color:#efe6d6;display:flex;align-items:center;justify-content:center;height:90vh\"><div style=\"text-align:"
    "center\"><h1 style=\"color:#d8af60\">Pronto!</h1><p>Pode fechar esta aba e voltar ao Norvo.</p></div>";
const std::string_view kLoopbackRefusalPage =
    "<!doctype html><meta charset=utf-8><title>Norvo</title><body style=\"font-family:system-ui;background:#16130f;"
    "color:#efe6d6;display:flex;align-items:center;justify-content:center;height:90vh\"><div style=\"text-align:"
    "center\"><h1>Nada foi importado</h1><p>Pode fechar esta aba e voltar ao Norvo.</p></div>";

GoogleEndpoints GoogleEndpoints::from_build() {
  // The values are given by position, so their order must follow the order of the struct's fields.
  return GoogleEndpoints{build::kGoogleAuthEndpoint, build::kGoogleTokenEndpoint, build::kGoogleRevokeEndpoint,
                         build::kGoogleCalendarApi,  build::kGoogleClientId,      build::kGoogleClientSecret};
}

std::atomic<bool>& google_flow_busy() {
  static std::atomic<bool> busy{false};
  return busy;
}

CommandError google_client_failure(const http::Outcome& outcome) {
  // If a response exists the status is the cause, otherwise the kind of transport failure is.
  if (outcome.response) return google_failure("estado HTTP " + std::to_string(outcome.response->status));
  return google_failure(std::string(http::failure_name(outcome.failure)));
}
CommandError google_io_failure(std::string_view cause) { return google_failure(cause); }
CommandError google_text_failure(std::string_view reason) { return google_failure(reason); }

// Not a network failure: this build cannot reach the service at all, and
// trying again would not help.
CommandError google_not_registered(std::string_view missing) {
  write_log(LogLevel::Aviso, std::string(kLogPrefix) + std::string(missing));
  return validation_error(std::string(kNotRegisteredMessage));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned so that the shift gives an index from 0 to 15 even above 0x7F:
  // "ã" is C3 A3 in UTF-8 and becomes "%C3%A3".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode_query(std::string_view raw) {
  // A plus is a space only where the sender wrote one; "%2B" decodes after.
  std::string spaced(raw);
  // Order matters: "a%2Bb+c" first becomes "a%2Bb c" and then "a+b c". Decoding first would turn
  // the sender's real plus into a space.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return to_valid_utf8(percent_decoded(spaced));
}

void write_loopback_response(int fd, std::string_view status, std::string_view body) {
  std::string answer = "HTTP/1.1 " + std::string(status) +
                       "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + std::string(body);
  std::size_t sent = 0;
  while (sent < answer.size()) {
    // One send may take only part of the text, hence the loop. MSG_NOSIGNAL makes a closed browser
    // connection an error return instead of a SIGPIPE, which would end the process by default.
    const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    // A page that cannot be delivered is given up silently, since the sign-in's result does not
    // depend on it.
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string pkce_verifier(Random& random) {
  // Three UUIDs of 16 bytes fill the 48, which encode to 64 characters without padding, inside the
  // 43 to 128 that PKCE allows.
  std::array<unsigned char, 48> bytes{};
  for (int i = 0; i < 3; ++i) {
    const Uuid u = new_uuid_v4(random);
    std::memcpy(bytes.data() + 16 * i, u.bytes.data(), 16);
  }
  return encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), Base64::UrlSafeUnpadded);
}

// The challenge is the unpadded URL-safe Base64 of the verifier's SHA-256: 32 bytes become 43
// characters. It goes out in the browser address, while the verifier itself is kept for the token
// request.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
  return encode_base64(std::string_view(reinterpret_cast<const char*>(digest), len), Base64::UrlSafeUnpadded);
}

std::string authorization_address(const GoogleEndpoints& e, std::string_view redirect, std::string_view scope,
                                  std::string_view challenge, std::string_view state) {
  // Values are encoded below but keys are written as they are, so a new key must need no encoding.
  // The space between two scopes becomes "%20".
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"client_id", e.client_id},      {"redirect_uri", redirect},          {"response_type", "code"},
      {"scope", scope},                {"code_challenge", challenge},       {"code_challenge_method", "S256"},
      {"state", state},                {"access_type", "online"},           {"prompt", "select_account"}};
  std::string out = e.authorization + "?";
  bool first = true;
  for (const auto& [k, v] : pairs) {
    if (!first) out += '&';
    first = false;
    out += std::string(k) + "=" + percent_encode(v);
  }
  return out;
}

json::Value read_google_response(const http::Outcome& outcome) {
  // The outcome must hold a response: callers check answered() before coming here.
  const http::Response& r = *outcome.response;
  if (r.body_state == http::BodyState::TooLarge || r.body.size() > kMaxReplyBytes)
    throw google_text_failure("resposta grande demais");
  // A cut body is reported by its transport cause before parsing, which would otherwise log it as
  // malformed JSON.
  if (r.body_state == http::BodyState::Cut) throw google_io_failure(http::failure_name(r.cut_by));
  try {
    return json::parse(r.body);
  } catch (const std::exception& e) {
    // The parser's own words reach the log only; the user sees the general message.
    throw google_failure(e.what());
  }
}

namespace {

http::Outcome send_to_google(const http::Client& client, http::Request request) {
  // One byte more than the accepted size is let through, so a body just over the limit can be told
  // from one that exactly fits.
  request.max_body_bytes = kMaxReplyBytes + 1;
  return client.send(request);
}

}  // namespace

json::Value google_get_json(const http::Client& client, const std::string& url, const std::string& access_token) {
  http::Request request;
  request.url = url;
  request.headers.emplace_back("Authorization", "Bearer " + access_token);
  const http::Outcome outcome = send_to_google(client, request);
  if (!outcome.answered()) throw google_client_failure(outcome);
  const int status = outcome.response->status;
  // This status gets its own message because the user can mend it by granting the permission;
  // other statuses outside 200 to 299 fall to the general failure.
  if (status == 403)
    throw validation_error("O Google não liberou a leitura da agenda. Na tela do Google, marque a permissão de ver "
                           "as agendas e tente de novo.");
  if (status < 200 || status > 299) throw google_client_failure(outcome);
  return read_google_response(outcome);
}

// A refused or unanswered revocation is logged and not thrown, so it neither spoils calendars
// already read nor replaces the error that led here.
void revoke_google_token(const http::Client& client, const GoogleEndpoints& endpoints, const std::string& token) {
  http::Request request;
  request.method = "POST";
  request.url = endpoints.revocation;
  request.form({{"token", token}});
  const http::Outcome outcome = send_to_google(client, request);
  if (outcome.answered() && outcome.response->status >= 200 && outcome.response->status <= 299) return;
  const std::string cause = outcome.answered() ? "estado HTTP " + std::to_string(outcome.response->status)
                                               : std::string(http::failure_name(outcome.failure));
  write_log(LogLevel::Aviso, "[Norvo Google] Não foi possível devolver o acesso: " + cause);
}

GoogleAuthorization google_oauth_authorize(std::string_view scope, const GoogleFlowEnv& env) {
  // The exchange tests and claims the flag in one step, so two sign-ins starting together cannot
  // both pass.
  if (google_flow_busy().exchange(true))
    throw validation_error("Já há uma conexão com o Google em andamento.");
  // Created only after the claim succeeded; otherwise a refused second attempt would release the
  // flag of the one still running.
  BusyGuard busy;
  // A cancel left from an earlier run would end this one at once. Clearing it after the busy check
  // means a refused attempt cannot wipe the running sign-in's cancel.
  google_flow_cancel_flag().store(false);
  // A build without its registration cannot sign in; say which setting is
  // missing before anything is opened.
  if (env.endpoints.client_id.empty()) throw google_not_registered("identificador do cliente ausente na compilação");
  if (env.endpoints.client_secret.empty()) throw google_not_registered("segredo do cliente ausente na compilação");

  Socket listener(::socket(AF_INET, SOCK_STREAM, 0));
  if (listener.fd < 0) throw google_io_failure(errno_text());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below. The loopback
  // address keeps the listener off the network's other interfaces.
  addr.sin_port = 0;
  // Listening starts before the browser is opened, so the redirect cannot arrive at a closed port.
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.fd, 8) != 0)
    throw google_io_failure(errno_text());
  socklen_t len = sizeof addr;
  if (::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) throw google_io_failure(errno_text());
  // The same text is used in the authorization address and in the token request, where the two
  // must match.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const std::string verifier = pkce_verifier(*env.random);
  const std::string state = new_uuid_v4(*env.random).to_string();
  const std::string challenge = pkce_challenge(verifier);
  const std::string address = authorization_address(env.endpoints, redirect, scope, challenge, state);

  if (env.open_browser)
    env.open_browser(address);
  else
    open_web_address(address);
  // Accept must not block, or the loop could not look at the cancel flag and the time limit
  // between connections.
  if (::fcntl(listener.fd, F_SETFL, ::fcntl(listener.fd, F_GETFL) | O_NONBLOCK) != 0)
    throw google_io_failure(errno_text());
  // The monotonic clock keeps the wait limit independent of changes to the system's date.
  const auto started = env.clock->monotonic();
  std::string code;
  for (;;) {
    if (google_flow_cancel_flag().load()) throw validation_error("Conexão com o Google cancelada.");
    if (env.clock->monotonic() - started > env.wait_limit)
      throw validation_error("O tempo para entrar na conta Google acabou. Tente de novo.");
    Socket conn(::accept(listener.fd, nullptr, nullptr));
    if (conn.fd < 0) {
      // These three codes mean no connection yet or an interrupted call; the loop sleeps one turn
      // and tries again.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) throw google_io_failure(errno_text());
      if (env.sleep)
        env.sleep(env.turn);
      else
        std::this_thread::sleep_for(env.turn);
      continue;
    }
    ::fcntl(conn.fd, F_SETFL, ::fcntl(conn.fd, F_GETFL) & ~O_NONBLOCK);
    // The limit in milliseconds is split for timeval: 1500 gives 1 second and 500000 microseconds.
    // It keeps a connection that sends nothing from holding up the loop.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(env.read_limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((env.read_limit.count() % 1000) * 1000);
    ::setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[8192];
    const ssize_t n = ::recv(conn.fd, buf, sizeof buf, 0);
    // A timeout, an error or a closed connection counts as an empty request, which is then ignored
    // below.
    const std::string request = to_valid_utf8(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
    const std::optional<std::string> query = redirect_query(request);
    std::string reason;
    const Decision d = query ? decide(read_redirect(*query), state, reason) : Decision::Ignore;
    if (d == Decision::Ignore) {
      // Browsers also ask for things such as an icon; these get a 404 and the listener keeps
      // waiting for the redirect.
      write_loopback_response(conn.fd, "404 Not Found", "");
      continue;
    }
    if (d == Decision::Refuse) {
      write_loopback_response(conn.fd, "200 OK", kLoopbackRefusalPage);
      write_log(LogLevel::Info, "[Norvo Google] Acesso não permitido: " + reason);
      throw validation_error("O Google não liberou o acesso. Nada foi importado.");
    }
    write_loopback_response(conn.fd, "200 OK", kLoopbackSuccessPage);
    // Success was decided on a present, non-empty code, so the fallback is not reached here.
    code = read_redirect(*query).code.value_or("");
    break;
  }
  ::close(listener.fd);
  // Marks the listener as closed, so the destructor does not close a number the system may have
  // given out again.
  listener.fd = -1;

  // The client is shared because it leaves this function inside the result and serves the later
  // requests, under the same 30-second limit.
  auto client = env.transport ? std::make_shared<http::Client>(*env.transport) : std::make_shared<http::Client>();
  client->set_time_limit(std::chrono::seconds(30));
  http::set_product_user_agent(*client);
  http::Request token;
  token.method = "POST";
  token.url = env.endpoints.token;
  // The verifier proves that this request comes from the program that sent the challenge; the code
  // alone is not enough.
  token.form({{"code", code},
              {"client_id", env.endpoints.client_id},
              {"client_secret", env.endpoints.client_secret},
              {"redirect_uri", redirect},
              {"grant_type", "authorization_code"},
              {"code_verifier", verifier}});
  const http::Outcome outcome = send_to_google(*client, token);
  if (!outcome.answered() || outcome.response->status < 200 || outcome.response->status > 299)
    throw google_client_failure(outcome);
  // The reply is parsed here, but the token is not looked for: the caller must check that
  // access_token is present.
  return GoogleAuthorization{client, read_google_response(outcome)};
}

}  // namespace norvo::imports
