/*
 * Turns raw poll input into a cleaned copy or refuses it. validate_poll_input checks the poll's
 * own fields and then passes the options to validate_poll_options, which cleans them one by one,
 * compares each with those already accepted and sorts dates. A `strict` flag runs through the
 * option checks: it decides whether a fault throws or just drops the option. The input is never
 * changed.
 */
#include "play/poll_checks.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "calendar/event_validation.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"

namespace norvo::play {

namespace {

constexpr std::string_view kDatesOptionMessage =
    "Cada opção da enquete de datas precisa de um dia (e, se quiser, a hora).";

// Reads text[pos] and text[pos + 1] unchecked, so the caller must have tested the length. With max
// 23, "23" gives 2*10+3 = 23 and passes, while "24" fails.
bool two_digits(std::string_view text, std::size_t pos, unsigned max) {
  const char a = text[pos], b = text[pos + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  return static_cast<unsigned>((a - '0') * 10 + (b - '0')) <= max;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A text holding U+0000 would pass the schema's length() checks, which stop
// at it, and come back cut short.
void refuse_nul(std::string_view text, std::string_view what) {
  if (has_nul(text)) throw validation_error(fmt::format("{} não pode conter o caractere nulo.", what));
}

// An equal id is enough in either kind. Otherwise date options compare day and time and ignore the
// label, and text options compare labels without regard to case, so "Pizza" and "PIZZA" are the
// same.
bool same_option(std::string_view kind, const PollOptionDto& a, const PollOptionDto& b) {
  if (a.id == b.id) return true;
  if (kind == kPollKindDates) return a.date == b.date && a.time == b.time;
  return to_lower_full(a.label) == to_lower_full(b.label);
}

// The option cleaned, or none when lenient mode drops it.
std::optional<PollOptionDto> check_option(std::string_view kind, const PollOptionDto& given, bool strict,
                                          Random& random) {
  // Tested on the raw texts, before the label is cut, so a null character past the cut is still
  // noticed.
  if (has_nul(given.label) || has_nul(given.date) || has_nul(given.time) || has_nul(given.id)) {
    if (strict) throw validation_error("Uma opção da enquete não pode conter o caractere nulo.");
    return std::nullopt;
  }
  PollOptionDto option;
  // A long label is shortened without an error, even in strict mode. Two labels that differ only
  // after the 120th character therefore end up equal and count as repeated.
  option.label = std::string(first_scalars(trim_white_space(given.label), kPollOptionLabelMaxChars));
  if (kind == kPollKindDates) {
    option.date = std::string(trim_white_space(given.date));
    option.time = std::string(trim_white_space(given.time));
    if (!is_poll_date(option.date) || (!option.time.empty() && !is_poll_time(option.time))) {
      if (strict) throw validation_error(std::string(kDatesOptionMessage));
      return std::nullopt;
    }
  } else if (option.label.empty()) {
    if (strict) throw validation_error("Escreva cada opção da enquete.");
    return std::nullopt;
  }
  option.id = std::string(trim_white_space(given.id));
  // Votes refer to options by id. Strict mode can make a new one, but for a received option an id
  // made here would match no other device's, so the option is dropped.
  if (option.id.empty() || option.id.size() > kPollOptionIdMaxBytes) {
    if (!strict) return std::nullopt;
    option.id = new_uuid_v4(random).to_string();
  }
  return option;
}

}  // namespace

bool is_poll_date(std::string_view text) {
  try {
    // The parser reports a bad date by throwing; its message is discarded here, and errors other
    // than CommandError pass through.
    calendar::parse_civil_date(text, "O dia");
    return true;
  } catch (const CommandError&) {
    return false;
  }
}

bool is_poll_time(std::string_view text) {
  // The length test must come first, as it makes the indexing valid. "9:30" fails it with four
  // characters.
  return text.size() == 5 && text[2] == ':' && two_digits(text, 0, 23) && two_digits(text, 3, 59);
}

std::vector<PollOptionDto> validate_poll_options(std::string_view kind, const std::vector<PollOptionDto>& options,
                                                 bool strict, Random& random) {
  if (strict && options.size() > kPollMaxOptions) {
    throw validation_error(fmt::format("No máximo {} opções por enquete.", kPollMaxOptions));
  }
  std::vector<PollOptionDto> accepted;
  // Lenient mode looks at the first 30 only, and dropped options are not made up from later ones:
  // 35 options with 2 faulty among the first 30 give 28.
  const std::size_t looked_at = std::min(options.size(), kPollMaxOptions);
  for (std::size_t i = 0; i < looked_at; ++i) {
    std::optional<PollOptionDto> option = check_option(kind, options[i], strict, random);
    if (!option) continue;
    const bool repeated = std::any_of(accepted.begin(), accepted.end(),
                                      [&](const PollOptionDto& earlier) { return same_option(kind, earlier, *option); });
    if (repeated) {
      if (strict) throw validation_error("Há duas opções iguais na enquete.");
      continue;
    }
    accepted.push_back(std::move(*option));
  }
  if (kind == kPollKindDates) {
    // Both texts have fixed widths, so byte order is time order; the empty
    // time sorts first.
    std::stable_sort(accepted.begin(), accepted.end(), [](const PollOptionDto& a, const PollOptionDto& b) {
      if (a.date != b.date) return a.date < b.date;
      return a.time < b.time;
    });
  }
  // Lenient callers get no such minimum and must cope with one option or none.
  if (strict && accepted.size() < 2) throw validation_error("A enquete precisa de pelo menos duas opções.");
  return accepted;
}

PollInputDto validate_poll_input(const PollInputDto& input, Random& random) {
  refuse_nul(input.title, "A pergunta");
  refuse_nul(input.description, "A explicação");
  PollInputDto out;
  out.title = std::string(trim_white_space(input.title));
  if (out.title.empty()) throw validation_error("Escreva a pergunta da enquete.");
  if (scalar_count(out.title) > kPollTitleMaxChars) {
    throw validation_error(fmt::format("A pergunta passa de {} caracteres.", kPollTitleMaxChars));
  }
  out.description = std::string(trim_white_space(input.description));
  if (scalar_count(out.description) > kPollDescriptionMaxChars) {
    throw validation_error(fmt::format("A explicação passa de {} caracteres.", kPollDescriptionMaxChars));
  }
  // This must precede the option checks, which would treat an unknown kind as text.
  if (input.kind != kPollKindDates && input.kind != kPollKindText) {
    throw validation_error("Escolha se a enquete é de datas ou de opções escritas.");
  }
  out.kind = input.kind;
  if (input.deadline_date) {
    const std::string_view deadline = trim_white_space(*input.deadline_date);
    if (!deadline.empty()) {
      if (!is_poll_date(deadline)) throw validation_error("Prazo inválido (AAAA-MM-DD).");
      out.deadline_date = std::string(deadline);
    }
  }
  if (out.kind == kPollKindText && !out.deadline_date) {
    throw validation_error("Diga até quando dá para votar: é nesse dia que a enquete aparece no calendário.");
  }
  out.multiple = input.multiple;
  out.options = validate_poll_options(out.kind, input.options, true, random);
  return out;
}

}  // namespace norvo::play
