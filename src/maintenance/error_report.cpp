/*
 * Collects error lines from the rotated logs, scrubs personal data from them and sends them in
 * batches from a background thread. The thread runs run_error_report_loop, which repeats
 * run_error_report_round: a round reads the setting and the marker of the last sending, takes
 * newer lines with take_error_lines, groups them with form_batches, sends them and moves the
 * marker forward. Scrubbing goes from replacements over the whole text to scrub_words, which
 * carries state from one word to the next. The diagnostic report runs its log tail through two of
 * the same scrubbers.
 */
#include "maintenance/error_report.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "account/account_client.h"
#include "core/build_settings.h"
#include "core/db_error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "maintenance/diagnostic_report.h"
#include "platform/shell_services.h"
#include "store/mod.h"
#include "store/app_settings.h"

namespace norvo {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Limits for form_batches: a batch closes at 20 entries, or earlier when the next one would take
// its count past 0x6000 (24576) bytes. With three batches to a round, at most 60 entries go out.
constexpr std::size_t kBatchEntries = 20;
constexpr std::size_t kBatchBytes = 0x6000;
// Each batch's count starts here and not at 0, which leaves room for the body around the entries.
constexpr std::size_t kBatchStart = 64;
constexpr std::size_t kBatchesPerRound = 3;
constexpr std::size_t kTextMaxChars = 1000;
constexpr std::size_t kQuoteMaxChars = 60;
const std::string kEllipsis = "\xE2\x80\xA6";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_separator(char c) { return c == '\\' || c == '/'; }
bool ends_user_name(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '"' || c == '\'' || c == '/' ||
         c == '\\' || c == '<' || c == '>' || c == '|';
}

// Byte length of the first `n` characters.
std::size_t prefix_bytes(std::string_view s, std::size_t n) {
  // Counts lead bytes and stops where character n + 1 begins, so a cut never splits a multi-byte
  // character. For "ação" and n = 2 it passes "a" and both bytes of "ç" and returns 3. A shorter
  // text gives its full size.
  std::size_t i = 0, seen = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) break;
      ++seen;
    }
    ++i;
  }
  return i;
}

std::size_t user_name_end(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size() && !ends_user_name(s[i])) ++i;
  return i;
}

// Windows profile paths, and the Linux home folders as the same word.
std::string replace_user_folders(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // A drive letter, a colon, "users" in either case and a name, with separators between them.
    // Runs of separators are accepted, so the doubled backslashes of escaped text match too:
    // C:\\Users\\ana\\x.txt becomes %USERPROFILE%\\x.txt. Without a name nothing is replaced, and
    // the scan moves on by one byte.
    if (is_ascii_letter(s[i]) && i + 1 < s.size() && s[i + 1] == ':') {
      std::size_t j = i + 2;
      const std::size_t seps = j;
      while (j < s.size() && is_separator(s[j])) ++j;
      if (j > seps && j + 5 <= s.size() && ascii_iequals(s.substr(j, 5), "users")) {
        std::size_t k = j + 5;
        const std::size_t seps2 = k;
        while (k < s.size() && is_separator(s[k])) ++k;
        const std::size_t end = user_name_end(s, k);
        if (k > seps2 && end > k) {
          out += "%USERPROFILE%";
          i = end;
          continue;
        }
      }
    }
    // Whatever stands before it (a file address, a parenthesis, a quote):
    // the name after /home/ is someone's.
    if (s.substr(i, 6) == "/home/") {
      const std::size_t end = user_name_end(s, i + 6);
      if (end > i + 6) {
        out += "%USERPROFILE%";
        i = end;
        continue;
      }
    }
    // This folder has no user name after it, so it must be a whole component at the start of a
    // path: "/root/x" is replaced, while "/rootfs" and "/var/root" stay.
    if (s[i] == '/' && (i == 0 || ends_user_name(s[i - 1]) || s[i - 1] == ':' || s[i - 1] == '=')) {
      if (s.substr(i, 5) == "/root" && (i + 5 == s.size() || ends_user_name(s[i + 5]))) {
        out += "%USERPROFILE%";
        i += 5;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// The 8-4-4-4-12 layout of a UUID: hyphens at 8, 13, 18 and 23, hex digits elsewhere. The byte
// after the 36 is not looked at, and the caller checks the one before.
bool uuid_at(std::string_view s, std::size_t i) {
  if (i + 36 > s.size()) return false;
  for (std::size_t k = 0; k < 36; ++k) {
    const char c = s[i + k];
    if (k == 8 || k == 13 || k == 18 || k == 23) {
      if (c != '-') return false;
    } else if (hex_value(c) < 0) {
      return false;
    }
  }
  return true;
}

// Where a phone number, a CPF or a card number starts at `i`: its length,
// else 0. Digit groups joined by single blanks, hyphens or dots, with an
// area code in parentheses and a country code after "+" where a phone has
// them; dates, times, versions and addresses have other shapes.
std::size_t personal_number_at(std::string_view s, std::size_t i) {
  // No match may start inside a word or a longer number, whose tail could otherwise pass for a
  // phone.
  if (i > 0 && (is_ascii_alnum(s[i - 1]) || s[i - 1] == '+')) return 0;
  const auto digits = [&](std::size_t from) {
    std::size_t k = from;
    while (k < s.size() && is_digit(s[k])) ++k;
    return k - from;
  };
  std::size_t j = i;
  bool area = false, country = false;
  if (s[j] == '+') {
    const std::size_t n = digits(j + 1);
    // One to three digits and then a blank: "+55 " is passed and leaves j on what follows, while
    // "+5511" has too many digits and is no match here.
    if (n < 1 || n > 3 || j + 1 + n >= s.size() || s[j + 1 + n] != ' ') return 0;
    j += n + 2;
    country = true;
  }
  if (j < s.size() && s[j] == '(') {
    if (digits(j + 1) != 2 || j + 3 >= s.size() || s[j + 3] != ')') return 0;
    j += 4;
    if (j < s.size() && s[j] == ' ') ++j;
    area = true;
  }
  std::vector<std::size_t> groups;
  std::string seps;
  for (;;) {
    // Gathers digit groups and the single separators between them. A separator counts only with a
    // digit after it, so the full stop that ends a sentence stays outside the match. seps always
    // has one character fewer than groups has entries.
    const std::size_t n = digits(j);
    if (n == 0) return 0;
    groups.push_back(n);
    j += n;
    if (j + 1 < s.size() && (s[j] == ' ' || s[j] == '-' || s[j] == '.') && is_digit(s[j + 1])) {
      seps += s[j++];
      continue;
    }
    break;
  }
  // A letter straight after the digits makes this part of an identifier, not a number.
  if (j < s.size() && is_ascii_alnum(s[j])) return 0;
  using Groups = std::vector<std::size_t>;
  const bool same_seps = seps.find_first_not_of(seps.empty() ? ' ' : seps[0]) == std::string::npos;
  if (!area && !country) {
    if (groups == Groups{3, 3, 3, 2} && seps == "..-") return j - i;  // CPF
    // Card groups must be joined by one and the same separator, a blank or a hyphen; mixed or
    // dotted ones are not taken.
    if ((groups == Groups{4, 4, 4, 4} || groups == Groups{4, 6, 5}) && same_seps && seps[0] != '.') return j - i;
  }
  std::size_t first = 0;
  // "11 91234-5678" gives the groups 2, 5, 4: the first is taken as the area code and the
  // remaining 5 and 4 pass the test below. "12 05 2024" gives 2, 2, 4 and is refused there,
  // because 2 is neither 4 nor 5.
  if (!area && groups.size() == 3 && groups[0] == 2 && seps[0] == ' ') {
    first = 1;  // an area code without parentheses
    area = true;
  }
  const std::size_t left = groups.size() - first;
  if (area || country) {
    if (left == 1 && (groups[first] == 8 || groups[first] == 9)) return j - i;
    if (left == 2 && (groups[first] == 4 || groups[first] == 5) && groups[first + 1] == 4 && seps[first] != '.')
      return j - i;
    return 0;
  }
  // A mobile number on its own: nine digits, the first a 9.
  if (groups == Groups{5, 4} && seps == "-" && s[i] == '9') return j - i;
  return 0;
}

std::string replace_personal_numbers(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_digit(s[i]) || s[i] == '(' || s[i] == '+') {
      if (const std::size_t n = personal_number_at(s, i)) {
        out += "<n>";
        i += n;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string replace_ids_and_numbers(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // Comes before the digit run, since a UUID may begin with digits and would lose its shape if
    // they were handled first. The byte before it must not be a letter or digit, so no match
    // begins inside a longer run.
    if ((i == 0 || !is_ascii_alnum(s[i - 1])) && uuid_at(s, i)) {
      out += "<id>";
      i += 36;
    } else if (is_digit(s[i])) {
      std::size_t j = i;
      while (j < s.size() && is_digit(s[j])) ++j;
      // Short runs stay because they help to read an error: "404" is kept, "1234567" becomes
      // "<n>".
      if (j - i >= 6) out += "<n>";
      else out.append(s.substr(i, j - i));
      i = j;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// core must not be empty, as find would then match without advancing. Both callers test for that
// first.
std::string replace_core(std::string_view word, std::string_view core, std::string_view with) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t f; (f = word.find(core, at)) != std::string_view::npos; at = f + core.size()) {
    out.append(word.substr(at, f - at));
    out += with;
  }
  out.append(word.substr(at));
  return out;
}

// Splitting at each quote puts the quoted pieces at the odd indices. A last piece after an
// unpaired quote does not count as quoted, so in 'a "b" c "d' only b is a candidate. Pieces of 60
// characters or more become an ellipsis between their quotes, and fewer than two quotes leave the
// text as it is.
std::string shorten_quotes(const std::string& s) {
  std::vector<std::string_view> parts;
  std::string_view rest = s;
  for (std::size_t q; (q = rest.find('"')) != std::string_view::npos; rest.remove_prefix(q + 1))
    parts.push_back(rest.substr(0, q));
  parts.push_back(rest);
  if (parts.size() < 3) return s;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '"';
    const bool quoted = i % 2 == 1 && i + 1 < parts.size();
    out += quoted && count_chars(parts[i]) >= kQuoteMaxChars ? kEllipsis : std::string(parts[i]);
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence: 0xC3 >> 5 is 0x6, so two bytes. 0 marks a
    // byte that cannot begin a character, such as a continuation byte.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2) || c > 0xF4) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

json::Ordered ErrorEntry::to_json() const {
  json::Ordered o;
  o["em"] = format_record_time(em);
  o["texto"] = texto;
  o["tipo"] = tipo;
  o["vezes"] = vezes;
  return o;
}

namespace {

bool strip_char(char c) {
  return c == '(' || c == ')' || c == ',' || c == '.' || c == ':' || c == ';' || c == '[' || c == ']';
}

std::string_view word_core(std::string_view word) {
  std::size_t b = 0, e = word.size();
  while (b < e && strip_char(word[b])) ++b;
  while (e > b && strip_char(word[e - 1])) --e;
  return word.substr(b, e - b);
}

bool is_base64url(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

// A signed web token and its kin: base64url runs joined by single dots, at
// least two of them long (a file name has one long part at most).
bool dotted_token(std::string_view core) {
  constexpr std::size_t kLongRun = 16;
  if (core.size() < 32) return false;
  bool letter = false, digit = false;
  std::size_t run = 0, long_runs = 0;
  // Goes one step past the end so that the last run is closed and counted as if a dot followed it.
  for (std::size_t i = 0; i <= core.size(); ++i) {
    if (i == core.size() || core[i] == '.') {
      if (run == 0) return false;
      if (run >= kLongRun) ++long_runs;
      run = 0;
      continue;
    }
    const char c = core[i];
    if (!is_base64url(c)) return false;
    ++run;
    letter |= is_ascii_letter(c);
    digit |= is_digit(c);
  }
  return long_runs >= 2 && letter && digit;
}

// A web token however short: three or more base64url parts, the first the
// encoding of a JSON object ("eyJ" is how '{"' begins).
bool web_token(std::string_view core) {
  // Catches tokens too short for dotted_token, which asks for 32 bytes and two long runs.
  if (!core.starts_with("eyJ")) return false;
  std::size_t parts = 1, run = 0;
  for (char c : core) {
    if (c == '.') {
      if (run == 0) return false;
      ++parts;
      run = 0;
    } else if (is_base64url(c)) {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0 && parts >= 3;
}

// "ana@x.com", or "ana%40x.com" as an address's query or path writes it.
bool email_like(std::string_view core) {
  // The search starts at 1 so that something stands before the sign. sign is its width, 1 for "@"
  // and 3 for "%40", and the dot must come after it.
  std::size_t at = core.find('@', 1);
  std::size_t sign = 1;
  if (at == std::string_view::npos) {
    for (std::size_t k = 1; k + 3 <= core.size(); ++k) {
      if (core[k] == '%' && core[k + 1] == '4' && core[k + 2] == '0') {
        at = k;
        sign = 3;
        break;
      }
    }
  }
  return at != std::string_view::npos && core.find('.', at + sign) != std::string_view::npos;
}

// A label whose value is a secret: "senha", "api_key", "refreshToken",
// "Authorization", quoted or not.
bool names_secret(std::string_view label) {
  static constexpr std::string_view kSecretWords[] = {"senha",         "password", "passwd", "pwd",   "token", "key",
                                                      "secret",        "authorization", "bearer", "chave", "cookie"};
  std::string name;
  for (char c : label)
    if (c != '"' && c != '\'' && c != '{' && c != '(' && c != '[' && c != ',') name += ascii_lower(c);
  if (name.empty()) return false;
  // A label matches when it ends in a secret word, as "refreshtoken" does, or when the word stands
  // between non-alphanumeric characters, as in "token_id". "keyboard" contains "key" but passes
  // neither test.
  for (std::string_view w : kSecretWords) {
    if (name.ends_with(w)) return true;
    for (std::size_t at = name.find(w); at != std::string::npos; at = name.find(w, at + 1)) {
      const std::size_t end = at + w.size();
      const bool starts = at == 0 || !is_ascii_alnum(name[at - 1]);
      const bool ends = end == name.size() || !is_ascii_alnum(name[end]);
      if (starts && ends) return true;
    }
  }
  return false;
}

constexpr std::string_view kCode = "<código>";

// "senha=…" or "token:…" within one word: the value goes.
std::optional<std::string> scrub_pair_in_word(std::string_view word) {
  const std::size_t sep = word.find_first_of("=:");
  if (sep == std::string_view::npos || sep == 0 || sep + 1 >= word.size()) return std::nullopt;
  // A "://" at the separator means an address, which scrub_report_word shortens by its own rule.
  if (word.substr(sep).starts_with("://")) return std::nullopt;
  if (!names_secret(word.substr(0, sep))) return std::nullopt;
  // Quotes and closing brackets around the value stay, so JSON reads as JSON.
  const auto framing = [](char c) { return c == '"' || c == '\'' || c == '}' || c == ']' || c == ')'; };
  // Narrows the value from both sides: in '"token":"abc"}' only abc is replaced, giving
  // '"token":"<código>"}'. When nothing is left between the quotes, the word is not treated as a
  // pair.
  std::size_t b = sep + 1, e = word.size();
  while (b < e && (word[b] == '"' || word[b] == '\'')) ++b;
  while (e > b && framing(word[e - 1])) --e;
  if (b == e) return std::nullopt;
  return std::string(word.substr(0, b)) + std::string(kCode) + std::string(word.substr(e));
}

// "senha:" or "token=" as a word of its own: the next word is its value.
bool labels_next_word(std::string_view word) {
  if (word.size() < 2 || (word.back() != ':' && word.back() != '=')) return false;
  std::string_view label = word.substr(0, word.size() - 1);
  while (!label.empty() && (label.back() == '"' || label.back() == '\'')) label.remove_suffix(1);
  return names_secret(label);
}

bool is_auth_scheme(std::string_view word) {
  const std::string_view core = word_core(word);
  return ascii_iequals(core, "bearer") || ascii_iequals(core, "basic");
}

// "senha" standing alone, so that "senha = x" labels x as "senha= x" does.
bool lone_secret_label(std::string_view word) {
  return word.find_first_of("=:") == std::string_view::npos && names_secret(word_core(word));
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// In "senha=\"duas palavras\"" or "\"password\":\"a b\"", where the opening
// quote of a secret's value stands when it closes only in a later word.
std::optional<std::size_t> open_quoted_secret(std::string_view word) {
  const std::size_t sep = word.find_first_of("=:");
  if (sep == std::string_view::npos || sep == 0 || sep + 1 >= word.size()) return std::nullopt;
  if (word.substr(sep).starts_with("://") || !names_secret(word.substr(0, sep))) return std::nullopt;
  const std::size_t q = sep + 1;
  // A quote that closes within the same word is left to scrub_pair_in_word; only a value running
  // on into later words is reported here.
  if (!is_quote(word[q]) || word.find(word[q], q + 1) != std::string_view::npos) return std::nullopt;
  return q;
}

// The words of a text scrubbed in turn: a word that labels a secret (or an
// authorization scheme) makes the next word a code whatever it looks like,
// "label = value" as much as "label=value"; a quoted value goes whole,
// however many words it has, and a cookie header's every pair.
template <class Emit>
void scrub_words(std::string_view text, Emit&& emit) {
  // The state between words: value_next says the coming word is a secret's value, label_before
  // that the last word was a secret's label without a sign, cookie that further pairs may follow.
  // Blanks and line breaks are emitted without touching any of them, so a value on the next line
  // is still replaced.
  bool value_next = false, label_before = false, cookie = false;
  const auto word_end = [&](std::size_t from) {
    while (from < text.size() && !is_space(text[from])) ++from;
    return from;
  };
  // The value that starts at `i` with the quote there, when it closes on
  // its line: the code between its quotes and what follows the closing one
  // in its word.
  const auto quoted_value = [&](std::size_t i, std::size_t& j) -> std::optional<std::string> {
    const std::size_t close = text.find(text[i], i + 1);
    // A quote closed only on a later line is not taken as the end of the value, so one stray quote
    // cannot swallow the lines after it.
    if (close == std::string_view::npos || text.substr(i, close - i).find('\n') != std::string_view::npos)
      return std::nullopt;
    j = word_end(close + 1);
    return std::string(1, text[i]) + std::string(kCode) + std::string(text.substr(close, j - close));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_space(text[i])) {
      emit(text.substr(i, 1), true);
      ++i;
      continue;
    }
    std::size_t j = word_end(i);
    const std::string_view word = text.substr(i, j - i);
    // The sign standing alone in "senha = x": "senha" set label_before, the sign turns it into
    // value_next, and x is replaced on the next turn.
    if (label_before && (word == "=" || word == ":")) {
      emit(std::string(word), false);
      label_before = false;
      value_next = true;
      i = j;
      continue;
    }
    std::string prefix;
    std::size_t value_at = i;
    if (label_before && word.size() > 1 && (word[0] == '=' || word[0] == ':')) {
      prefix = word.substr(0, 1);  // "senha =valor"
      value_at = i + 1;
      value_next = true;
    }
    label_before = false;
    // "Authorization: Bearer <token>": the scheme stays, the token goes.
    if (value_next && !is_auth_scheme(word)) {
      std::string piece;
      if (is_quote(text[value_at])) {
        // On success quoted_value moves j past the word holding the closing quote, so all the
        // words of the value are skipped. Otherwise j is unchanged and the plain rule below
        // replaces this one word.
        if (auto quoted = quoted_value(value_at, j)) piece = prefix + *quoted;
      }
      if (piece.empty()) {
        const std::string_view value = text.substr(value_at, j - value_at);
        const std::string_view core = word_core(value);
        piece = prefix + (core.empty() ? std::string(value) : replace_core(value, core, kCode));
      }
      emit(piece, false);
      // Cookie: a=1; b=2
      value_next = cookie && text[j - 1] == ';';
      // The first value without a final ";" ends the header. In "Cookie: a=1; b=2 ok" both pairs
      // are replaced and "ok" is an ordinary word again.
      cookie = value_next;
    } else if (auto quote = open_quoted_secret(word)) {
      // A copy of j, so that a quote with no close on its line leaves j at the end of this word.
      std::size_t end = j;
      if (auto quoted = quoted_value(i + *quote, end)) {
        emit(std::string(word.substr(0, *quote)) + *quoted, false);
        j = end;
      } else {
        emit(scrub_report_word(word), false);
      }
      value_next = false;
    } else {
      emit(scrub_report_word(word), false);
      value_next = labels_next_word(word) || is_auth_scheme(word);
      // Compares the last six characters of the core, so "Set-Cookie:" starts a cookie header as
      // "Cookie:" does.
      cookie = value_next && word_core(word).size() >= 6 &&
               ascii_iequals(word_core(word).substr(word_core(word).size() - 6), "cookie");
      label_before = !value_next && lone_secret_label(word);
    }
    i = j;
  }
}

}  // namespace

// The first rule that matches decides. Labelled pairs come first so that the label stays readable
// beside the replaced value; then e-mails, addresses, long mixed runs and dotted tokens.
// Punctuation around the core is kept in each case.
std::string scrub_report_word(std::string_view word) {
  const std::string_view core = word_core(word);
  if (core.empty()) return std::string(word);
  if (auto pair = scrub_pair_in_word(core)) return replace_core(word, core, *pair);
  const std::size_t scheme = core.find("://");
  if (scheme == std::string_view::npos && email_like(core)) return replace_core(word, core, "<e-mail>");
  if (scheme != std::string_view::npos) {
    // Only scheme and host: calendar links carry their secret in the path,
    // and "user:password@" before the host is dropped.
    std::size_t end = core.find_first_of("/?#", scheme + 3);
    if (end == std::string_view::npos) end = core.size();
    std::string_view host = core.substr(scheme + 3, end - scheme - 3);
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    const std::string kept = std::string(core.substr(0, scheme + 3)) + std::string(host);
    if (kept == core) return std::string(word);
    return replace_core(word, core, kept);
  }
  // Long runs must mix letters and digits, so a long plain word stays. A dot is not among the
  // allowed characters, which is why dotted tokens have tests of their own below.
  if (core.size() >= 32) {
    bool letter = false, digit = false, allowed = true;
    for (char c : core) {
      letter |= is_ascii_letter(c);
      digit |= is_digit(c);
      allowed &= is_ascii_alnum(c) || c == '/' || c == '+' || c == '-' || c == '=' || c == '_';
    }
    if (allowed && letter && digit) return replace_core(word, core, kCode);
  }
  if (dotted_token(core) || web_token(core)) return replace_core(word, core, kCode);
  return std::string(word);
}

// Keeps blanks and line breaks, so a log still reads line by line. Unlike scrub_error_text, it
// leaves UUIDs and bare digit runs in place.
std::string scrub_words_in_place(std::string_view text) {
  std::string out;
  scrub_words(replace_personal_numbers(text), [&](auto piece, bool) { out += piece; });
  return out;
}

std::string scrub_user_folders(std::string_view text) { return replace_user_folders(text); }

// Personal numbers go before plain digit runs: in "(11) 912345678" the whole phone becomes "<n>",
// while the other order would replace only the nine digits and leave the area code. Blanks of any
// kind are joined into single ones, so messages that differ only in spacing come out equal.
std::string scrub_error_text(std::string_view message, std::optional<std::string_view> profile_folder) {
  std::string s = redact_user_folder(message, profile_folder);
  s = replace_user_folders(s);
  s = replace_personal_numbers(s);
  s = replace_ids_and_numbers(s);
  std::string joined;
  scrub_words(s, [&](auto piece, bool space) {
    if (space) return;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  });
  s = shorten_quotes(joined);
  // The cut leaves 998 characters, and the blank and the ellipsis bring the text to exactly 1000.
  if (count_chars(s) > kTextMaxChars) s = s.substr(0, prefix_bytes(s, kTextMaxChars - 2)) + " " + kEllipsis;
  return s;
}

std::optional<TimePoint> parse_rfc3339(std::string_view t) {
  // The report's times are kept to the millisecond.
  const auto when = read_rfc3339(t);
  // Log lines and the marker both come through here, so their times are compared at the same
  // precision.
  if (!when) return std::nullopt;
  return TimePoint(std::chrono::floor<milliseconds>(*when).time_since_epoch());
}

// Keeps the order of the entries and returns no more than kBatchesPerRound batches; entries beyond
// the last of them are not in the result.
std::vector<std::vector<ErrorEntry>> form_batches(const std::vector<ErrorEntry>& entries) {
  std::vector<std::vector<ErrorEntry>> closed;
  std::vector<ErrorEntry> open;
  std::size_t running = kBatchStart;
  for (const ErrorEntry& e : entries) {
    // Measured on the same JSON that is sent, with one byte more for the comma between entries.
    const std::size_t size = json::write(e.to_json()).size() + 1;
    // The test for an open batch lets an entry that is too large by itself go out alone, instead
    // of closing an empty batch before it.
    if (!open.empty() && (open.size() >= kBatchEntries || running + size > kBatchBytes)) {
      closed.push_back(std::move(open));
      open.clear();
      running = kBatchStart;
      if (closed.size() == kBatchesPerRound) return closed;
    }
    open.push_back(e);
    running += size;
  }
  if (!open.empty()) closed.push_back(std::move(open));
  return closed;
}

// Expects lines of the form "<time> [ERRO] <message>" and passes over everything else, including
// the further lines of a message. Files are read oldest first, so entries stand in the order they
// first appeared.
TakenErrors take_error_lines(const fs::path& logs_folder, TimePoint cutoff,
                             std::optional<std::string_view> profile_folder) {
  TakenErrors taken;
  for (const char* name : {"norvo.log.3", "norvo.log.2", "norvo.log.1", "norvo.log"}) {
    const auto content = read_whole_file(logs_folder / name);
    if (!content || !valid_utf8(*content)) continue;
    std::istringstream lines(*content);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      const std::string_view rest = std::string_view(line).substr(blank + 1);
      if (!rest.starts_with("[ERRO] ")) continue;
      const auto when = parse_rfc3339(std::string_view(line).substr(0, blank));
      // A line at exactly the cutoff was covered by the previous sending, so only later ones are
      // taken.
      if (!when || *when <= cutoff) continue;
      // Set before the message is looked at, so a line that scrubs down to nothing still moves the
      // marker and is not read again each round.
      taken.newest = taken.newest ? std::max(*taken.newest, *when) : *when;
      // 7 is the length of "[ERRO] ".
      const std::string message = trim(rest.substr(7));
      const std::string tipo = message.find("[Norvo Panic]") != std::string::npos ? "queda"
                               : message.starts_with("[Interface]")              ? "interface"
                                                                                 : "app";
      std::string texto = scrub_error_text(message, profile_folder);
      if (texto.empty()) continue;
      // Compared after scrubbing: "falha 1234567" and "falha 7654321" both read "falha <n>" and
      // become one entry with vezes 2. The entry keeps the time of the line read last, and its
      // count stops at UINT32_MAX instead of wrapping to 0.
      auto same = std::find_if(taken.entries.begin(), taken.entries.end(),
                               [&](const ErrorEntry& e) { return e.tipo == tipo && e.texto == texto; });
      if (same != taken.entries.end()) {
        if (same->vezes < UINT32_MAX) ++same->vezes;
        same->em = *when;
      } else {
        taken.entries.push_back({tipo, std::move(texto), 1, *when});
      }
    }
  }
  return taken;
}

// Reporting is on unless the stored value is "false": a missing setting or any other text counts
// as enabled.
bool read_auto_report_setting(sqlite3* conn) {
  const std::optional<std::string> stored = db::read_app_setting(conn, db::settings::kAutoErrorReport);
  if (!stored) return true;
  const std::string v = trim(*stored);
  return v != "false";
}

void write_auto_report_setting(sqlite3* conn, bool enabled, const std::string& now) {
  db::write_app_setting(conn, db::settings::kAutoErrorReport, enabled ? "true" : "false", now);
}

// A missing or unreadable marker gives nothing, and the round then chooses its own starting point.
std::optional<TimePoint> read_last_sent_marker(const fs::path& logs_folder) {
  const auto text = read_whole_file(logs_folder / kMarkerFileName);
  if (!text) return std::nullopt;
  return parse_rfc3339(trim(*text));
}

void save_last_sent_marker(const fs::path& logs_folder, TimePoint time) {
  std::ofstream out(logs_folder / kMarkerFileName, std::ios::binary | std::ios::trunc);
  out << format_record_time(time);
  out.flush();
  if (!out) {
    write_log(LogLevel::Aviso, "[Norvo Erros] Não deu para anotar o último envio: " +
                                   std::string(std::strerror(errno)));
  }
}

// One attempt, with failures left to the next round. Without a database, or when the setting
// cannot be read, it stops before sending, because it cannot tell whether the user turned
// reporting off.
void run_error_report_round(const ErrorReportContext& context) {
  bool enabled = true;
  try {
    const std::shared_ptr<db::DbState> db = context.find_db ? context.find_db() : nullptr;
    if (!db) return;
    enabled = db->with_conn([](sqlite3* conn) { return read_auto_report_setting(conn); });
  } catch (...) {
    return;
  }
  const TimePoint now = context.clock->now_utc();
  if (!enabled) {
    // While reporting is off the marker follows the clock, so errors logged in that time are not
    // sent once it is turned on again.
    save_last_sent_marker(context.logs_folder, now);
    return;
  }
  TimePoint cutoff = read_last_sent_marker(context.logs_folder).value_or(now - days(3));
  // Without a marker the round looks three days back. An old marker is raised to seven days, so a
  // long pause does not bring out the whole log.
  cutoff = std::max(cutoff, now - days(7));
  const std::optional<std::string_view> profile =
      context.profile_folder ? std::optional<std::string_view>(*context.profile_folder) : std::nullopt;
  const TakenErrors taken = take_error_lines(context.logs_folder, cutoff, profile);
  // No new error line: the marker stays where it was.
  if (!taken.newest) return;
  std::size_t sent = 0;
  for (const auto& batch : form_batches(taken.entries)) {
    json::Ordered list = json::Ordered::array();
    for (const ErrorEntry& e : batch) list.push_back(e.to_json());
    json::Ordered body;
    body["erros"] = std::move(list);
    body["versao"] = build::kVersionText;
    try {
      // Writing and parsing again turns the ordered document into the json::Value that both ways
      // of sending take.
      const json::Value value = json::parse(json::write(body));
      // send, when set, takes the place of the account. With neither there is nowhere to send, and
      // the marker stays put.
      if (context.send) context.send(value);
      else if (context.account) context.account->authorized_call("POST", "/erros", value);
      else return;
    } catch (...) {
      // Leaving here skips the marker, so the next round reads the same lines again, including
      // those of batches that already went out.
      return;
    }
    sent += batch.size();
  }
  // Reached only after every batch was sent. It takes the newest time read, so entries beyond the
  // round's limit are covered as well.
  save_last_sent_marker(context.logs_folder, *taken.newest);
  if (sent > 0) write_log(LogLevel::Info, fmt::format("[Norvo Erros] {} erro(s) enviado(s) à equipe.", sent));
}

void run_error_report_loop(ErrorReportContext context, const std::function<void(std::chrono::seconds)>& wait) {
  // The first round waits 90 seconds after the start; later ones come ten minutes after the
  // previous round ends. wait is a parameter, so a caller can replace the sleeping, and the loop
  // ends only if something throws.
  wait(seconds(90));
  context.profile_folder = user_profile_folder();
  for (;;) {
    run_error_report_round(context);
    wait(seconds(600));
  }
}

}  // namespace norvo

namespace norvo {

void start_error_report_thread(std::shared_ptr<db::DbState> db, std::shared_ptr<account::AccountClient> account,
                               std::function<void(std::chrono::seconds)> wait) {
  // The folder the log is written in (NORVO_DATA_DIR's when set): an
  // isolated profile reports its own errors, never the ordinary profile's.
  const platform::FolderResult own = platform_services().paths->data_dir();
  if (!own.path) return;
  ErrorReportContext context;
  context.logs_folder = *own.path / "logs";
  // The captured shared_ptr keeps the database alive for as long as the detached thread runs.
  context.find_db = [db] { return db; };
  context.account = std::move(account);
  if (!wait) wait = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
  try {
    // The thread is detached and nothing joins it, so it owns its context and wait by move;
    // mutable allows the context to be moved on into the loop.
    std::thread([context = std::move(context), wait = std::move(wait)]() mutable {
      // Linux limits a thread's name to 15 characters, and this one has 11.
      pthread_setname_np(pthread_self(), "norvo-erros");
      run_error_report_loop(std::move(context), wait);
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws system_error when no thread can be started; the program then goes on
    // without error reports.
    write_log(LogLevel::Aviso, std::string("[Norvo Erros] Envio de erros indisponível: ") + e.what());
  }
}

}  // namespace norvo
