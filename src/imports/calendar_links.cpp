/*
 * Turns a pasted calendar address into calendar texts in stages: the text is checked and its
 * scheme replaced by https, the address is downloaded, and the answer goes to the calendar
 * extractor under a name taken from the link's host. The download sends the link it is given
 * unchanged, so the check has to come first. Refused links and HTTP error statuses are thrown as
 * validation errors, transport failures and cut bodies as storage errors.
 */
#include "imports/calendar_links.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"

namespace norvo::imports {

namespace {

constexpr std::string_view kNotACalendarLink = "Esse link não parece ser de uma agenda. Copie o link de novo.";
constexpr std::string_view kUnverifiedSite =
    "Não foi possível confirmar que o site do link é quem diz ser (o certificado de segurança não foi "
    "aceito). Confira o link ou fale com quem o publicou.";


bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The published calendars of the phone maker's cloud service live under
// this domain.
constexpr std::string_view kICloudDomain = "icloud.com";

// "[" address "]" with an optional ":port", the address made of hex digits,
// colons and (for a mapped IPv4 tail) dots.
bool is_ipv6_literal(std::string_view host) {
  // The shortest literal accepted is "[::]", four characters.
  if (host.size() < 4 || host.front() != '[') return false;
  const std::size_t close = host.find(']');
  if (close == std::string_view::npos) return false;
  const std::string_view address = host.substr(1, close - 1);
  if (address.find(':') == std::string_view::npos) return false;
  for (char c : address) {
    if (hex_value(c) < 0 && c != ':' && c != '.') return false;
  }
  const std::string_view after = host.substr(close + 1);
  // What follows the bracket is either nothing or a port: "[::1]:8443" leaves ":8443" and passes,
  // "[::1]x" does not.
  return after.empty() || after.front() == ':';
}

}  // namespace

std::string normalize_calendar_link(std::string_view pasted) {
  const std::string_view link = trim_white_space(pasted);
  if (link.empty()) throw validation_error("Cole o link da agenda.");
  // The limit counts code points, not bytes, so a link with accented letters is not cut short;
  // next_scalar moves the position while the loop counts.
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < link.size(); ++chars) {
    const char32_t c = next_scalar(link, pos);
    // The ends are already trimmed, so white space found here is inside the link, as when two
    // lines were pasted together.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_white_space(c)) {
      throw validation_error(std::string(kNotACalendarLink));
    }
  }
  if (chars > kMaxLinkChars) throw validation_error(std::string(kNotACalendarLink));

  std::string_view rest;
  bool matched = false;
  for (std::string_view prefix : {"webcals://", "webcal://", "https://"}) {
    if (starts_with_ascii_nocase(link, prefix)) {
      rest = link.substr(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched) {
    throw validation_error(
        "O link precisa começar com webcal:// ou https://, como o que o iPhone ou o iCloud copiam.");
  }
  // The authority ends at the first "/", "?" or "#"; without one, the npos count keeps the whole
  // rest.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // A port stays part of the host for this test; a bracketed IPv6 address
  // is a host of its own, dots or not.
  if (host.empty() || (host.find('.') == std::string_view::npos && !is_ipv6_literal(host))) {
    throw validation_error(std::string(kNotACalendarLink));
  }
  return "https://" + std::string(rest);
}

std::string link_source_name(std::string_view link) {
  const std::size_t scheme = link.find("://");
  std::string_view rest = scheme == std::string_view::npos ? link : link.substr(scheme + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Whatever comes before an "@" is a user name or a password: it never
  // becomes the stored name of an import.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // A bracketed IPv6 address keeps its colons; the port follows the "]".
  const std::size_t port = authority.starts_with('[') ? authority.find(':', authority.find(']'))
                                                      : authority.find(':');
  const std::string host = ascii_lower(authority.substr(0, port));
  // The dot before the suffix is required so that "noticloud.com" keeps its own name; the size
  // test must come first because it keeps that index in range.
  if (host == kICloudDomain ||
      (host.size() > kICloudDomain.size() && host.ends_with(kICloudDomain) &&
       host[host.size() - kICloudDomain.size() - 1] == '.')) {
    return "iCloud";
  }
  if (host.empty()) return "Agenda do link";
  return host;
}

http::Client calendar_link_agent(http::TransportSettings transport) {
  http::Client client(std::move(transport));
  client.set_time_limit(kLinkTimeLimit);
  client.set_max_redirects(kLinkRedirects);
  http::set_product_user_agent(client);
  return client;
}

// The checks run from the outside in: no answer, an error status, an incomplete or oversized body,
// then the content. The response may be dereferenced only after answered() has held.
ImportSourceDto download_calendar_link(const http::Client& client, const std::string& link) {
  http::Request request;
  request.url = link;
  request.headers = {{"Accept", "text/calendar, */*"}};
  request.max_body_bytes = kMaxCalendarFileBytes;
  const http::Outcome outcome = client.send(request);
  if (!outcome.answered()) {
    // Only the kind: the link itself may be a secret.
    write_log(LogLevel::Aviso, "[Norvo Importação] Falha ao baixar a agenda do link: " +
                                   std::string(http::failure_name(outcome.failure)));
    if (outcome.failure == http::Failure::Tls) {
      // The connection worked: what failed is the proof of who the site is.
      throw storage_error(std::string(kUnverifiedSite));
    }
    throw storage_error("Não foi possível baixar a agenda. Confira a conexão com a internet e tente de novo.");
  }
  const http::Response& response = *outcome.response;
  if (response.status >= 400) {
    write_log(LogLevel::Aviso, "[Norvo Importação] O link da agenda respondeu " + std::to_string(response.status));
    if (response.status == 401 || response.status == 403 || response.status == 404 || response.status == 410) {
      throw validation_error(
          "O link não abriu. Confira se a agenda continua como Calendário Público e copie o link de novo.");
    }
    throw validation_error("O servidor da agenda não respondeu direito. Tente de novo daqui a pouco.");
  }
  // A partial body could still contain the start of a calendar, so it is refused before the
  // content is looked at.
  if (response.body_state == http::BodyState::Cut) {
    throw storage_error("A agenda parou de chegar no meio. Tente de novo.");
  }
  if (response.body_state == http::BodyState::TooLarge) {
    throw validation_error("A agenda é grande demais para importar (máximo de 30 MB).");
  }
  // The body decides, not its declared type: the Accept header also admits other types, and a web
  // page can arrive with a success status.
  if (!has_vcalendar(response.body)) {
    throw validation_error(
        "Esse link abriu uma página, não uma agenda. Use o link de Calendário Público (começa com webcal://).");
  }
  return extract_calendar_texts(link_source_name(link), response.body);
}

ImportSourceDto calendar_link_fetch_blocking(const std::string& link, http::TransportSettings transport) {
  const http::Client client = calendar_link_agent(std::move(transport));
  return download_calendar_link(client, link);
}

}  // namespace norvo::imports
