/*
 * Sends one HTTP request through libcurl and sorts the result into an answer, a partial answer or
 * a failure. Client::send checks address, headers and method before any traffic, sets up a fresh
 * handle, and lets the callbacks fill a Transfer while curl_easy_perform blocks. What the
 * callbacks recorded then decides how an error code is read: after the answer's headers have
 * arrived, most errors still yield a response marked as cut. Each call keeps its state in locals,
 * so no connection is carried from one call to the next.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/build_settings.h"
#include "core/text.h"

namespace norvo::http {

namespace {

// Line ends are stripped only at the back, where libcurl leaves the CR LF of a header line; a bare
// line end therefore trims to nothing, which on_header takes as the end of the block.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Both constructors come through here, so libcurl is set up once per process, before any handle
// exists, even when clients are built on several threads.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Whether the address may be asked for at all: https anywhere; http only
// to this computer, and only when a test allowed it.
bool address_allowed(const std::string& url, bool allow_loopback_http, std::string& why) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  // With no flags libcurl does not guess a scheme, so an address without one is already refused
  // here.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    why = "endereço ilegível";
    return false;
  }
  // libcurl allocates these strings and leaves the pointers null when a part is absent; they are
  // copied, then released with curl_free, which accepts null.
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  const std::string s = scheme ? scheme : "";
  const std::string h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (h.empty()) {
    why = "endereço sem servidor";
    return false;
  }
  if (s == "https") return true;
  if (s == "http" && allow_loopback_http &&
      (h == "127.0.0.1" || ascii_iequals(h, "localhost") || h == "[::1]" || h == "::1")) {
    return true;
  }
  why = "só endereços https são aceitos";
  return false;
}

bool is_redirect_status(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// What the callbacks share during one transfer. It lives on the stack of send, which reads it
// after curl_easy_perform returns.
struct Transfer {
  std::uint64_t max_body = 0;
  bool following = false;
  const std::atomic<bool>* cancel = nullptr;

  int block_status = 0;
  Headers block_headers;
  bool final_headers = false;  // the answer's own header block has ended
  Response response;
  bool too_large = false;
};

// Called once per header line, for every header block of the exchange: interim answers, redirects
// and the final one. Lines gather in block_headers, and the blank line that ends a block decides
// whether it becomes the response.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A status line opens a new block, so headers of an earlier redirect or interim answer must
    // not leak into it.
    t->block_headers.clear();
    t->block_status = 0;
    const std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int status = 0;
      // Reads the digits after the first blank: "HTTP/1.1 404 Not Found" gives 404. The stop above
      // 999 keeps a long run of digits from overflowing the int.
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
        if (status > 999) break;
      }
      t->block_status = status;
    }
    return n;
  }
  const std::string_view content = trim_blanks(line);
  if (content.empty()) {
    // The end of one header block: informational ones and redirects that
    // will be followed are not the answer.
    if (t->block_status >= 100 && t->block_status < 200) return n;
    // A redirect without Location cannot be followed, so it counts as the answer, as does any
    // redirect when following is off.
    if (t->following && is_redirect_status(t->block_status) &&
        find_header(t->block_headers, "Location")) {
      return n;
    }
    // From here on an interrupted transfer still has something to return, and send relies on this
    // flag to know it.
    t->final_headers = true;
    t->response.status = t->block_status;
    t->response.headers = t->block_headers;
    return n;
  }
  // Splits at the first colon only, so values may contain colons themselves. A line with no colon
  // is ignored.
  const std::size_t colon = content.find(':');
  if (colon != std::string_view::npos) {
    t->block_headers.emplace_back(std::string(trim_blanks(content.substr(0, colon))),
                                  std::string(trim_blanks(content.substr(colon + 1))));
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Cannot wrap, because the body is never let past max_body. A body of exactly max_body bytes is
  // accepted; one byte more ends the transfer.
  const std::uint64_t room = t->max_body - t->response.body.size();
  if (n > room) {
    // Keeps the part that fits, so a too large answer still carries its first max_body bytes.
    t->response.body.append(data, static_cast<std::size_t>(room));
    t->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->response.body.append(data, n);
  return n;
}

// A nonzero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which map_code turns into
// Cancelled. The flag is only polled, so cancelling takes effect at the next call.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->cancel != nullptr && t->cancel->load()) ? 1 : 0;
}

// Groups libcurl's codes into the few failures callers tell apart. The write error caused by
// on_body does not belong here: send handles it first, through too_large.
Failure map_code(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return Failure::InvalidAddress;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The address itself was checked before: this is where a redirect led.
      return Failure::InsecureRedirect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure::Resolve;
    case CURLE_COULDNT_CONNECT:
      return Failure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::Timeout;
    case CURLE_TOO_MANY_REDIRECTS:
      return Failure::TooManyRedirects;
    case CURLE_ABORTED_BY_CALLBACK:
      return Failure::Cancelled;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return Failure::Tls;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return Failure::Dropped;
    default:
      return Failure::Other;
  }
}

// A CR or LF would end the header line early and start another, and a NUL would cut the text short
// once it is passed as a C string.
bool header_safe(std::string_view s) {
  return s.find_first_of("\r\n") == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

}  // namespace

// The first match wins when a header is repeated, and names compare without regard to ASCII case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (ascii_iequals(k, name)) return v;
  }
  return std::nullopt;
}

// Percent-encodes byte by byte, so "é" becomes "%C3%A9" and a blank "%20", not "+". The "=" is
// written even when the value is empty.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view text) {
    // Unsigned, so that bytes from 0x80 up give a valid index in c >> 4: 0xC3 yields 12 and 3,
    // hence "C3".
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      }
    }
  };
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    encode(out, pairs[i].first);
    out.push_back('=');
    encode(out, pairs[i].second);
  }
  return out;
}

// Sets body and content type but leaves the method as it is.
Request& Request::form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  body = form_encode(pairs);
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return *this;
}

std::string_view failure_name(Failure failure) noexcept {
  switch (failure) {
    case Failure::InvalidAddress: return "endereço inválido";
    case Failure::Resolve: return "nome do servidor não encontrado";
    case Failure::Connect: return "sem conexão";
    case Failure::Tls: return "falha de TLS ou certificado";
    case Failure::Timeout: return "tempo esgotado";
    case Failure::TooManyRedirects: return "redirecionamentos demais";
    case Failure::InsecureRedirect: return "redirecionamento para fora do https";
    case Failure::Dropped: return "conexão interrompida";
    case Failure::Cancelled: return "cancelado";
    case Failure::Other: return "falha na conversa HTTP";
  }
  return "falha na conversa HTTP";
}

Client::Client() { global_init(); }

Client::Client(TransportSettings test_only) : transport_(std::move(test_only)) { global_init(); }

// Blocks until the exchange ends or its time runs out. The outcome holds either a response,
// possibly with an incomplete body, or a failure with a detail text; an HTTP error status such as
// 404 is a response, not a failure.
Outcome Client::send(const Request& request) const {
  Outcome out;
  std::string why;
  if (!address_allowed(request.url, transport_.allow_loopback_http, why)) {
    out.failure = Failure::InvalidAddress;
    out.detail = why;
    return out;
  }
  for (const auto& [k, v] : request.headers) {
    // A colon in the name would move the point where name and value divide.
    if (k.empty() || !header_safe(k) || !header_safe(v) || k.find(':') != std::string::npos) {
      out.failure = Failure::Other;
      out.detail = "cabeçalho inválido";
      return out;
    }
  }
  if (!header_safe(request.method) || request.method.empty()) {
    out.failure = Failure::Other;
    out.detail = "método inválido";
    return out;
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    out.failure = Failure::Other;
    out.detail = "libcurl não iniciou";
    return out;
  }
  CURL* c = easy.get();

  // The request's own limit goes before the client's, and the transport's cap can only shorten it.
  std::chrono::milliseconds limit = request.time_limit.value_or(time_limit_);
  if (transport_.time_limit_cap) limit = std::min(limit, *transport_.time_limit_cap);
  // libcurl reads 0 as "no limit at all".
  limit = std::max(limit, std::chrono::milliseconds(1));
  const int redirects = request.max_redirects.value_or(max_redirects_);

  Transfer t;
  t.max_body = request.max_body_bytes.value_or(max_body_bytes_);
  // Must agree with CURLOPT_FOLLOWLOCATION below, as on_header uses it to tell a passing redirect
  // from the answer.
  t.following = redirects > 0;
  t.cancel = request.cancel;

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, transport_.allow_loopback_http ? "http,https" : "https");
  // Stricter than the line before: even when plain http to this computer is allowed, a redirect
  // may lead only to https.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!transport_.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, transport_.ca_file.c_str());
    // Without this the default certificate directory would stay in use beside the given file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (transport_.allow_loopback_http || !transport_.ca_file.empty() || transport_.time_limit_cap) {
    // A proxy from the environment must not stand between a test and its fake.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // The default connect limit could otherwise apply; with this, connecting may use up the whole
  // time but no more.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, redirects > 0 ? 1L : 0L);
  // A negative number would mean unlimited redirects to libcurl, so it is raised to 0.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(std::max(redirects, 0)));
  if (!user_agent_.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent_.c_str());

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // The progress callback is off by default, and cancelling depends on it.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells libcurl to expect no body; naming HEAD through CURLOPT_CUSTOMREQUEST would leave it
    // waiting for one. A body set on the request is not sent.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
      // Replaces only the method word. When a body follows, setting the post fields makes libcurl
      // send it, and this word stands in place of POST.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body || request.method == "POST") {
      static const char kEmpty[] = "";
      // A POST without a body still needs a non-null pointer, or libcurl would ask its read
      // callback for the data.
      const char* data = request.body ? request.body->data() : kEmpty;
      const curl_off_t size = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
      // The explicit size lets a body contain NUL bytes. libcurl does not copy the data given
      // next, so request.body must stay unchanged until the transfer ends.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, size);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, data);
    }
  }

  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add_header = [&](const std::string& line) {
    // Appending keeps the head; only the first append makes one.
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head != nullptr && !list) list.reset(head);
  };
  // No "Expect: 100-continue" pause before larger bodies.
  add_header("Expect:");
  // "Name;" is libcurl's form for a header with an empty value; "Name:" would remove the header
  // instead.
  for (const auto& [k, v] : request.headers) add_header(v.empty() ? k + ";" : k + ": " + v);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  const CURLcode code = curl_easy_perform(c);

  // This text belongs to the handle and is copied before the handle is cleaned up.
  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  t.response.final_url = effective ? effective : request.url;

  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    // No block was accepted as the answer, yet the transfer succeeded, so the last block seen
    // supplies the headers.
    if (!t.final_headers) t.response.headers = t.block_headers;
    out.response = std::move(t.response);
    return out;
  }
  // Checked before map_code, which would turn the write error from on_body into Other.
  if (t.too_large) {
    t.response.body_state = BodyState::TooLarge;
    out.response = std::move(t.response);
    return out;
  }
  const Failure kind = map_code(code);
  // Timeouts, cancellation and dropped connections after the headers give a cut response, with
  // cut_by telling why. The two redirect failures stay failures, since what arrived is not the
  // answer asked for.
  if (t.final_headers && kind != Failure::TooManyRedirects && kind != Failure::InsecureRedirect) {
    t.response.body_state = BodyState::Cut;
    t.response.cut_by = kind;
    out.response = std::move(t.response);
    return out;
  }
  out.failure = kind;
  // Prefers libcurl's detailed message; the buffer stays empty when it wrote none, and the code's
  // general text serves instead.
  out.detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  return out;
}

std::string product_user_agent() { return std::string("Norvo/") + build::kVersionText; }

void set_product_user_agent(Client& client) { client.set_user_agent(product_user_agent()); }

}  // namespace norvo::http
