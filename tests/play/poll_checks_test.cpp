/*
 * Checks the rules that poll input must pass, calling the validators directly with no database.
 * Option lists are flattened into one line of text, so a whole result, its order included, is
 * compared at once. Each option case runs twice: strict mode refuses the list with a message,
 * while lenient mode drops the faulty options and keeps the rest. The input cases start from one
 * valid poll and change it, which shows which rule answers. The date and time predicates are
 * tested last, on their own.
 */
#include "play/poll_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/ids.h"

namespace norvo::play {
namespace {

constexpr const char* kDatesMessage = "Cada opção da enquete de datas precisa de um dia (e, se quiser, a hora).";

// Counts pieces, not bytes: "é" takes two bytes in UTF-8, so 130 of them make 260 bytes. That is
// how the limits below are shown to count characters.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The arguments are not in the order of the struct: the label comes last here but second in
// PollOptionDto, because most date options have none.
PollOptionDto day(std::string id, std::string date, std::string time = "", std::string label = "") {
  return PollOptionDto{std::move(id), std::move(label), std::move(date), std::move(time)};
}

PollOptionDto text(std::string id, std::string label) { return PollOptionDto{std::move(id), std::move(label), "", ""}; }

// "id/label/date/time" per option; an identifier the check made up is "*".
std::string summary(const std::vector<PollOptionDto>& options) {
  std::string out;
  for (const PollOptionDto& o : options) {
    if (!out.empty()) out += ", ";
    // 36 is the length of a hyphenated UUID. Both the length and the parse must agree before an
    // identifier becomes "*", since made-up ones cannot be predicted; any other is printed as it
    // stands, such as the 64-letter one. A case must therefore not supply a version 4 UUID itself,
    // or it would look made up.
    bool made_up = o.id.size() == 36;
    if (made_up) {
      try {
        parse_uuid_v4(o.id);
      } catch (const CommandError&) {
        made_up = false;
      }
    }
    out += (made_up ? std::string("*") : o.id) + "/" + o.label + "/" + o.date + "/" + o.time;
  }
  return out;
}

// The summary, or "!" and the message of the refusal.
std::string strict_outcome(std::string_view kind, const std::vector<PollOptionDto>& options) {
  try {
    return summary(validate_poll_options(kind, options, true));
  } catch (const CommandError& e) {
    // EXPECT rather than ASSERT, which returns without a value and so does not compile in a
    // function that returns a string.
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    return "!" + e.message;
  }
}

// Days sort by date and then time, and an empty time comes before "20:00". Duplicates are judged
// after trimming: " a" repeats "a", and " AÇÃO " repeats "Ação". For date options the caption does
// not count, so "1" and "2" on the same day and time are still equal. Lenient mode keeps the first
// of two equals and has no minimum: a single option, or none, is a valid result.
TEST(PollOptions, StrictAndLenientModes) {
  // The two sides of the identifier limit: 64 characters are kept, 65 are replaced in strict mode
  // and dropped in lenient mode. The parentheses matter, since braces would build a two-character
  // string from the values 64 and 'x'.
  const std::string id64(64, 'x'), id65(65, 'x');
  struct Case {
    const char* name;
    std::string_view kind;
    std::vector<PollOptionDto> options;
    // When a list breaks several rules, this also fixes which one answers: "Sim" and "sim" are
    // refused as equal, not as too few.
    std::string strict;   // summary, or "!" + message
    std::string lenient;  // summary
  } cases[] = {
      {"days sorted, the untimed option first in its day", kPollKindDates,
       {day("a", "2026-03-10", "20:00"), day("b", "2026-03-09"), day("c", "2026-03-10")},
       "b//2026-03-09/, c//2026-03-10/, a//2026-03-10/20:00", "b//2026-03-09/, c//2026-03-10/, a//2026-03-10/20:00"},
      {"fields trimmed, caption kept", kPollKindDates,
       {day(" a ", " 2026-03-09 ", " 09:30 ", "  noite  "), day("b", "2026-03-10")},
       "a/noite/2026-03-09/09:30, b//2026-03-10/", "a/noite/2026-03-09/09:30, b//2026-03-10/"},
      {"a day written short", kPollKindDates,
       {day("a", "2026-3-5"), day("b", "2026-03-09"), day("c", "2026-03-10")}, std::string("!") + kDatesMessage,
       "b//2026-03-09/, c//2026-03-10/"},
      {"a day that does not exist", kPollKindDates,
       {day("a", "2026-02-30"), day("b", "2026-03-09"), day("c", "2026-03-10")}, std::string("!") + kDatesMessage,
       "b//2026-03-09/, c//2026-03-10/"},
      {"no day", kPollKindDates, {day("a", "  "), day("b", "2026-03-09"), day("c", "2026-03-10")},
       std::string("!") + kDatesMessage, "b//2026-03-09/, c//2026-03-10/"},
      {"a time of four characters", kPollKindDates,
       {day("a", "2026-03-09", "9:30"), day("b", "2026-03-09"), day("c", "2026-03-10")},
       std::string("!") + kDatesMessage, "b//2026-03-09/, c//2026-03-10/"},
      {"hour 24", kPollKindDates, {day("a", "2026-03-09", "24:00"), day("b", "2026-03-09"), day("c", "2026-03-10")},
       std::string("!") + kDatesMessage, "b//2026-03-09/, c//2026-03-10/"},
      {"minute 60", kPollKindDates,
       {day("a", "2026-03-09", "23:60"), day("b", "2026-03-09"), day("c", "2026-03-10")},
       std::string("!") + kDatesMessage, "b//2026-03-09/, c//2026-03-10/"},
      {"seconds", kPollKindDates,
       {day("a", "2026-03-09", "23:59:00"), day("b", "2026-03-09"), day("c", "2026-03-10")},
       std::string("!") + kDatesMessage, "b//2026-03-09/, c//2026-03-10/"},
      {"the same day and time twice", kPollKindDates,
       {day("a", "2026-03-09", "20:00", "1"), day("b", "2026-03-10"), day("c", "2026-03-09", "20:00", "2")},
       "!Há duas opções iguais na enquete.", "a/1/2026-03-09/20:00, b//2026-03-10/"},
      {"the same identifier twice", kPollKindDates,
       {day("a", "2026-03-09"), day("b", "2026-03-10"), day(" a", "2026-03-11")}, "!Há duas opções iguais na enquete.",
       "a//2026-03-09/, b//2026-03-10/"},
      {"a timed and an untimed option on one day differ", kPollKindDates,
       {day("a", "2026-03-09", "20:00"), day("b", "2026-03-09")}, "b//2026-03-09/, a//2026-03-09/20:00",
       "b//2026-03-09/, a//2026-03-09/20:00"},
      {"labels equal after ASCII lower case", kPollKindText, {text("a", "Sim"), text("b", "Não"), text("c", "SIM")},
       "!Há duas opções iguais na enquete.", "a/Sim//, b/Não//"},
      {"labels equal after Unicode lower case", kPollKindText,
       {text("a", "Ação"), text("b", "Outra"), text("c", " AÇÃO ")}, "!Há duas opções iguais na enquete.",
       "a/Ação//, b/Outra//"},
      {"text options keep their order and lose day and time", kPollKindText,
       {PollOptionDto{"b", "Zebra", "2026-03-09", "20:00"}, text("a", "Abelha")}, "b/Zebra//, a/Abelha//",
       "b/Zebra//, a/Abelha//"},
      {"an empty written option", kPollKindText, {text("a", "Sim"), text("b", " \t "), text("c", "Não")},
       "!Escreva cada opção da enquete.", "a/Sim//, c/Não//"},
      {"identifiers missing or too long are made up or dropped", kPollKindText,
       {text("", "Sim"), text(id65, "Não"), text(id64, "Talvez"), text("  ", "Nunca")},
       "*/Sim//, */Não//, " + id64 + "/Talvez//, */Nunca//", id64 + "/Talvez//"},
      {"labels cut to 120 characters", kPollKindText, {text("a", repeat("é", 130)), text("b", "Não")},
       "a/" + repeat("é", 120) + "//, b/Não//", "a/" + repeat("é", 120) + "//, b/Não//"},
      {"fewer than two options", kPollKindText, {text("a", "Sim"), text("b", "sim")},
       "!Há duas opções iguais na enquete.", "a/Sim//"},
      {"one option", kPollKindDates, {day("a", "2026-03-09")}, "!A enquete precisa de pelo menos duas opções.",
       "a//2026-03-09/"},
      {"nothing usable", kPollKindDates, {day("", "2026-03-09"), day("a", "ontem")}, std::string("!") + kDatesMessage,
       ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strict_outcome(c.kind, c.options), c.strict) << c.name;
    // Called outside any try: lenient mode must not refuse, and an exception here would fail the
    // test.
    EXPECT_EQ(summary(validate_poll_options(c.kind, c.options, false)), c.lenient) << c.name;
  }
}

TEST(PollOptions, ThirtyOneOptions) {
  std::vector<PollOptionDto> options;
  // Numbered labels keep the options distinct, so the limit is the only rule broken.
  for (int i = 1; i <= 31; ++i) options.push_back(text("o" + std::to_string(i), "Opção " + std::to_string(i)));
  EXPECT_EQ(strict_outcome(kPollKindText, options), "!No máximo 30 opções por enquete.");
  const auto kept = validate_poll_options(kPollKindText, options, false);
  // ASSERT stops here on a wrong size, because back() on an empty list is undefined.
  ASSERT_EQ(kept.size(), 30u);
  EXPECT_EQ(kept.back().id, "o30");
  // The 31st is not even looked at: a faulty one there drops nothing else.
  options.pop_back();
  // With the last one removed, exactly 30 remain and strict mode accepts them.
  EXPECT_EQ(validate_poll_options(kPollKindText, options, true).size(), 30u);
}

// Accepted as it stands, without a description or a deadline, so a refusal in a case comes from
// what that case changed.
PollInputDto valid_input() {
  PollInputDto in;
  in.title = "Quando jogamos?";
  in.kind = "DATES";
  in.multiple = true;
  in.options = {day("a", "2026-03-10"), day("b", "2026-03-09")};
  return in;
}

TEST(PollInput, RulesInOrder) {
  struct Case {
    const char* name;
    // Edits a fresh copy of the valid input, so cases do not affect one another.
    std::function<void(PollInputDto&)> change;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"as given", [](PollInputDto&) {}, nullptr},
      {"blank title", [](PollInputDto& in) { in.title = " \n "; }, "Escreva a pergunta da enquete."},
      {"blank title before a bad kind",
       [](PollInputDto& in) {
         // Two faults at once: the expected message is the title's, which proves the title is
         // checked before the kind.
         in.title = "";
         in.kind = "x";
       },
       "Escreva a pergunta da enquete."},
      {"200 characters after trimming", [](PollInputDto& in) { in.title = "  " + repeat("é", 200) + " "; }, nullptr},
      {"201 characters", [](PollInputDto& in) { in.title = repeat("é", 201); }, "A pergunta passa de 200 caracteres."},
      {"2000 characters of explanation", [](PollInputDto& in) { in.description = repeat("ç", 2000); }, nullptr},
      {"2001 characters of explanation", [](PollInputDto& in) { in.description = repeat("ç", 2001); },
       "A explicação passa de 2000 caracteres."},
      {"kind in lower case", [](PollInputDto& in) { in.kind = "dates"; },
       "Escolha se a enquete é de datas ou de opções escritas."},
      {"kind with a blank", [](PollInputDto& in) { in.kind = "DATES "; },
       "Escolha se a enquete é de datas ou de opções escritas."},
      {"deadline written short", [](PollInputDto& in) { in.deadline_date = "2026-3-5"; }, "Prazo inválido (AAAA-MM-DD)."},
      {"deadline that does not exist", [](PollInputDto& in) { in.deadline_date = "2026-02-29"; },
       "Prazo inválido (AAAA-MM-DD)."},
      {"deadline with a time", [](PollInputDto& in) { in.deadline_date = "2026-03-05T10:00"; },
       "Prazo inválido (AAAA-MM-DD)."},
      {"a blank deadline is none", [](PollInputDto& in) { in.deadline_date = "  "; }, nullptr},
      {"a text poll without a deadline",
       [](PollInputDto& in) {
         // The options change along with the kind, so only the deadline is missing. The same blank
         // deadline is accepted for a DATES poll.
         in.kind = "TEXT";
         in.options = {text("a", "Sim"), text("b", "Não")};
         in.deadline_date = " ";
       },
       "Diga até quando dá para votar: é nesse dia que a enquete aparece no calendário."},
      {"the options' own refusal", [](PollInputDto& in) { in.options.pop_back(); },
       "A enquete precisa de pelo menos duas opções."},
  };
  for (const Case& c : cases) {
    PollInputDto in = valid_input();
    c.change(in);
    try {
      validate_poll_input(in);
      // Reached only if nothing was thrown, so a case that expects a message fails here.
      EXPECT_EQ(c.refusal, nullptr) << c.name;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.code, CommandErrorCode::ValidationError) << c.name;
      // Comparing a std::string with a null pointer is undefined, so an unexpected refusal is
      // compared with "<accepted>" and fails readably.
      EXPECT_EQ(e.message, c.refusal ? c.refusal : "<accepted>") << c.name;
    }
  }
}

TEST(PollInput, AnswersTheCleanedInput) {
  PollInputDto in = valid_input();
  in.title = "  Quando jogamos?\t";
  in.description = "  de novo  ";
  in.kind = "TEXT";
  // The opposite of what valid_input sets, so the check below sees the value carried through.
  in.multiple = false;
  in.options = {text(" s ", " Sim "), text("n", "Não")};
  in.deadline_date = " 2026-03-05 ";
  const PollInputDto out = validate_poll_input(in);
  EXPECT_EQ(out.title, "Quando jogamos?");
  EXPECT_EQ(out.description, "de novo");
  EXPECT_EQ(out.kind, "TEXT");
  EXPECT_FALSE(out.multiple);
  EXPECT_EQ(out.deadline_date, "2026-03-05");
  // Trimming reaches into the options too: " s " and " Sim " come back as "s" and "Sim".
  EXPECT_EQ(summary(out.options), "s/Sim//, n/Não//");
}

// These two predicates do not trim: "09:30 " fails here, although validate_poll_options accepts "
// 09:30 " because it trims first.
TEST(PollDateAndTime, CanonicalFormsOnly) {
  for (const char* good : {"2026-03-05", "2024-02-29", "1000-01-01", "9999-12-31"}) {
    EXPECT_TRUE(is_poll_date(good)) << good;
  }
  // Some have the right shape but name no real day, such as 2025-02-29, as 2025 is not a leap
  // year. The last one uses full-width digits, which are not ASCII.
  for (const char* bad : {"2026-3-5", "2026-03-5", "2025-02-29", "2026-13-01", "2026-00-10", "26-03-05",
                          "2026/03/05", " 2026-03-05", "2026-03-05 ", "+2026-03-05", "２０２６-03-05"}) {
    EXPECT_FALSE(is_poll_date(bad)) << bad;
  }
  for (const char* good : {"00:00", "09:30", "23:59"}) EXPECT_TRUE(is_poll_time(good)) << good;
  // "24:00" and "23:60" are each one past the range, while "09-30" has the right length but the
  // wrong separator.
  for (const char* bad : {"9:30", "24:00", "23:60", "0930", "09:3", "09-30", "09:30 ", "ab:cd"}) {
    EXPECT_FALSE(is_poll_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace norvo::play
