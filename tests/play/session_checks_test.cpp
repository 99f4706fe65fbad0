// The session record checks in both modes, and who counts as one absentee.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "play/session_records.h"

namespace norvo::play {
namespace {

// Runs f and returns the message of the CommandError it throws, or "" when it returns normally, so
// accepted and refused input can be compared the same way. An exception of another type passes
// through and fails the test.
std::string refusal(auto&& f) {
  try {
    f();
  } catch (const CommandError& e) {
    return e.message;
  }
  return "";
}

// Takes the name first, although the struct starts with the account, so that an absentee without
// an account can be written as absent("Ana").
AbsenceDto absent(std::string name, std::optional<std::string> account = std::nullopt) {
  return AbsenceDto{std::move(account), std::move(name)};
}

TEST(SessionChecks, OutcomeAndAddOns) {
  // An outcome that is really an add-on, such as DOUBLE or MAKEUP, becomes HELD plus that add-on.
  // Duplicates collapse and the result has an order of its own: {"DOUBLE", "MAKEUP"} comes back as
  // {"MAKEUP", "DOUBLE"}.
  struct Case {
    const char* outcome;
    std::vector<std::string> extras;
    const char* strict_error;  // nullptr: accepted
    // nullopt means that even the lenient mode finds no usable outcome, as with the lower-case
    // "held". An unknown add-on is merely dropped there.
    std::optional<SessionOutcome> lenient;
  } cases[] = {
      {"DOUBLE", {"EXTRA", "DOUBLE", "EXTRA"}, nullptr, SessionOutcome{"HELD", {"EXTRA", "DOUBLE"}}},
      {"HELD", {"DOUBLE", "MAKEUP"}, nullptr, SessionOutcome{"HELD", {"MAKEUP", "DOUBLE"}}},
      {"MAKEUP", {}, nullptr, SessionOutcome{"HELD", {"MAKEUP"}}},
      {"NOT_HELD", {"DOUBLE"}, nullptr, SessionOutcome{"NOT_HELD", {"DOUBLE"}}},
      {"held", {}, "Escolha se a sessão foi realizada: Sim ou Não.", std::nullopt},
      {"HELD", {"EXTRA", "extra", "DOUBLE"}, "Adendo inválido.", SessionOutcome{"HELD", {"EXTRA", "DOUBLE"}}},
  };
  for (const Case& k : cases) {
    const std::string error = refusal([&] { check_session_outcome(k.outcome, k.extras, CheckMode::Strict); });
    // The null pointer is swapped for "", which is what refusal() returns on acceptance; comparing
    // a string with a null char pointer is undefined.
    EXPECT_EQ(error, k.strict_error ? k.strict_error : "") << k.outcome;
    const auto lenient = check_session_outcome(k.outcome, k.extras, CheckMode::Lenient);
    EXPECT_EQ(lenient.has_value(), k.lenient.has_value()) << k.outcome;
    // EXPECT_EQ above does not stop the test, so both optionals are checked before they are
    // dereferenced.
    if (lenient && k.lenient) {
      EXPECT_EQ(lenient->outcome, k.lenient->outcome);
      EXPECT_EQ(lenient->extras, k.lenient->extras);
    }
  }
}

TEST(SessionChecks, AbsencesKeepOnePerPerson) {
  // Seven entries become four. " Ana " is trimmed and kept, "ana" and "ANA" count as the same
  // person, the blank name is dropped, and the two Bias stay because their accounts differ. The
  // first entry wins: Ana stays without an account although a later one carries "3".
  const auto kept = check_absences({absent(" Ana "), absent("ana"), absent("Bia", "1"), absent("Bia", "2"),
                                    absent("ANA", std::string("3")), absent("  ", std::string("4")),
                                    absent("Caio", std::string("  "))});
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0], absent("Ana"));
  EXPECT_EQ(kept[1], absent("Bia", "1"));
  EXPECT_EQ(kept[2], absent("Bia", "2"));
  EXPECT_EQ(kept[3], absent("Caio"));  // a blank account is none

  // The limit applies to the list as sent: these 101 blank names would all be dropped, yet the
  // list is refused.
  EXPECT_EQ(refusal([&] { check_absences(std::vector<AbsenceDto>(101, absent(" "))); }),
            "No máximo 100 faltas por sessão.");
  // Each "é" is two bytes in UTF-8, so this name has 120 letters in 240 bytes. It is accepted,
  // which shows that letters are counted; one more "a" makes 121 and is refused.
  std::string name120;
  for (int i = 0; i < 120; ++i) name120 += "é";
  EXPECT_EQ(check_absences({absent(name120)}).size(), 1u);
  EXPECT_EQ(refusal([&] { check_absences({absent(name120 + "a")}); }), "Nome de quem faltou com mais de 120 letras.");
  EXPECT_EQ(refusal([&] { check_absences({absent("Ana", std::string(65, 'x'))}); }), "Conta de quem faltou inválida.");
  // Ana with an account and ANA without one are one person; different accounts are two.
  EXPECT_TRUE(same_absentee(absent("Ana", "1"), absent("ANA ")));
  EXPECT_FALSE(same_absentee(absent("Ana", "1"), absent("Ana", "2")));
}

TEST(SessionChecks, AttendanceMatrix) {
  const std::vector<AbsenceDto> some{absent("Ana")};
  const std::vector<AbsenceDto> none;
  struct Case {
    const char* outcome;
    // nullopt and "" are different input. With nothing sent, a held session takes its answer from
    // the list, ABSENCES or NONE; an empty answer is refused in strict mode.
    std::optional<std::string> attendance;
    bool with_absences;
    const char* strict_error;
    const char* lenient_answer;
    // The list survives just where the final answer is ABSENCES. NONE, NO_QUORUM and a session not
    // held empty it, even when names were sent.
    bool lenient_keeps_list;
  } cases[] = {
      {"HELD", std::nullopt, true, nullptr, "ABSENCES", true},
      {"HELD", std::nullopt, false, nullptr, "NONE", false},
      {"HELD", std::string("NONE"), true, nullptr, "NONE", false},
      {"HELD", std::string("NO_QUORUM"), true, nullptr, "NO_QUORUM", false},
      {"NOT_HELD", std::string(""), true, nullptr, "", false},
      {"HELD", std::string(""), true, "Diga se houve faltas.", "ABSENCES", true},
      {"HELD", std::string("MUITAS"), false, "Resposta de faltas inválida.", "NONE", false},
      {"HELD", std::string("ABSENCES"), false, "Marque quem faltou, ou escolha \"Nenhuma falta\".", "NONE", false},
  };
  for (const Case& k : cases) {
    const auto& list = k.with_absences ? some : none;
    // Shows a missing answer as <absent>, so a failure can be told from the rows that send "".
    const std::string what = std::string(k.outcome) + " " + k.attendance.value_or("<absent>");
    EXPECT_EQ(refusal([&] { check_attendance(k.outcome, k.attendance, list, CheckMode::Strict); }),
              k.strict_error ? k.strict_error : "")
        << what;
    const auto lenient = check_attendance(k.outcome, k.attendance, list, CheckMode::Lenient);
    EXPECT_EQ(lenient.attendance, k.lenient_answer) << what;
    EXPECT_EQ(lenient.absences.empty(), !k.lenient_keeps_list) << what;
  }
}

TEST(SessionChecks, NotesAndMakeUpDay) {
  const std::string notes2000(2000, 'n');
  // Trimming comes before the length check: 2003 characters go in, and the 2000 that remain are
  // accepted.
  EXPECT_EQ(check_session_notes("  " + notes2000 + "\n", CheckMode::Strict), notes2000);
  EXPECT_EQ(refusal([&] { check_session_notes(notes2000 + "x", CheckMode::Strict); }),
            "Informações adicionais com mais de 2000 letras.");
  // Lenient mode cuts the text at 2000 instead of refusing it.
  EXPECT_EQ(check_session_notes(notes2000 + "xyz", CheckMode::Lenient), notes2000);

  const std::vector<std::string> makeup{"MAKEUP"};
  EXPECT_EQ(check_makeup_of(makeup, " 2026-03-05 ", CheckMode::Strict), "2026-03-05");
  // Without the MAKEUP add-on the day is dropped, not refused, even in strict mode.
  EXPECT_EQ(check_makeup_of({}, "2026-03-05", CheckMode::Strict), "");
  // The first has the right form but is no calendar day, the second lacks the leading zeros, and
  // the third is missing.
  for (const char* bad : {" 2026-02-30 ", "2026-3-5", ""}) {
    EXPECT_EQ(refusal([&] { check_makeup_of(makeup, bad, CheckMode::Strict); }),
              "Diga de qual dia é a sessão que está sendo reposta.")
        << bad;
    EXPECT_EQ(check_makeup_of(makeup, bad, CheckMode::Lenient), "") << bad;
  }
}

TEST(SessionChecks, SyncStateKeysInByteOrder) {
  SessionRecordDto r;
  r.event_id = "e";
  r.original_start = "2026-03-05T20:00:00";
  r.outcome = "HELD";
  r.session_date = "2026-03-05";
  r.absences = {absent("Ana"), absent("Bia", "b1")};
  r.attendance = "ABSENCES";
  r.extras = {"MAKEUP"};
  r.makeup_of = "2026-02-26";
  r.recorded_by_name = "Mestre";
  // The whole text is compared, so key order counts as well as content. A missing account or
  // recorder is written as null, while empty notes stay "". The record's id, revision and
  // timestamps are not part of this state.
  EXPECT_EQ(json::write(session_record_sync_state(r)),
            R"({"absences":[{"accountId":null,"name":"Ana"},{"accountId":"b1","name":"Bia"}],"attendance":"ABSENCES",)"
            R"("eventId":"e","extras":["MAKEUP"],"makeupOf":"2026-02-26","notes":"","originalStart":)"
            R"("2026-03-05T20:00:00","outcome":"HELD","recordedBy":null,"recordedByName":"Mestre",)"
            R"("sessionDate":"2026-03-05"})");
}

}  // namespace
}  // namespace norvo::play
