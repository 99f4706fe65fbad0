/*
 * Checks the rules for event timings, zone ids, occurrence keys, revisions and text fields, first
 * one check at a time and then through the whole field set. Tables of cases run through outcome(),
 * which turns a check into "ok" or an error text, so one comparison covers both acceptance and the
 * exact refusal. The builders give a valid value and each case spoils one part of it, or several
 * parts where the order of the checks is the point. Since the full messages are compared, a
 * reworded message or a reordered check fails here.
 */
#include "calendar/event_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace norvo::calendar {
namespace {

using namespace date::literals;

// "ok", or the display form of the error the check answered.
std::string outcome(const std::function<void()>& check) {
  // Only CommandError becomes text. Another exception type passes through and fails the test, so
  // it cannot be mistaken for a refusal.
  try {
    check();
  } catch (const CommandError& e) {
    return display_form(e);
  }
  return "ok";
}

// The prefix is the display form of the validation code, so an expected text pins both the code
// and the message.
std::string invalid(std::string_view message) { return "[VALIDATION_ERROR] " + std::string(message); }

// Leaves the local and UTC times unset, because an all-day timing that carries even an empty time
// is refused.
EventTimingDto all_day(std::string start, std::string end) {
  EventTimingDto t;
  t.is_all_day = true;
  t.timezone_id = "America/Sao_Paulo";
  t.start_date = std::move(start);
  t.end_date = std::move(end);
  return t;
}

// 09:00 to 10:00 in São Paulo (UTC-3).
EventTimingDto timed() {
  // The local and UTC pairs must move together when a case changes them: 09:00 against 12:00Z is
  // an offset of -180 minutes, and so is 10:00 against 13:00Z.
  EventTimingDto t;
  t.timezone_id = "America/Sao_Paulo";
  t.start_local = "2026-03-10T09:00:00";
  t.end_local = "2026-03-10T10:00:00";
  t.start_utc = "2026-03-10T12:00:00Z";
  t.end_utc = "2026-03-10T13:00:00Z";
  return t;
}

// Takes the timing by value, so each case changes its own copy and the rest of the timing stays
// valid.
template <class F>
EventTimingDto with(EventTimingDto t, F&& change) {
  change(t);
  return t;
}

struct TimingCase {
  const char* what;
  EventTimingDto timing;
  std::string expected;  // "ok" or the error
};

// The one-year limit counts days between the two dates, not calendar years, and the longest
// accepted distance is 365. From 2024-01-01 to 2025-01-01 is 366 days because of 29 February, so
// it is refused, while 2025-01-01 to 2026-01-01 is 365 and passes.
const std::string kTooLong = invalid("Evento de dia inteiro pode durar no máximo um ano.");
const std::string kEndsBefore = invalid("O evento termina antes de começar.");
// Names no field, because either the start pair or the end pair can cause it.
const std::string kOffset = invalid("A hora local e o instante UTC não combinam com nenhum fuso.");
const std::string kStartDate = invalid("Data de início deve ser uma data AAAA-MM-DD válida.");

TEST(EventValidation, AllDayTimings) {
  // Equal dates make a one-day event, so the end date is the last day itself and not the day
  // after. Presence is checked before the texts are read: a missing end is reported even when the
  // start is 30 February. An optional holding "" counts as present, so an empty UTC start is
  // refused as a time on an all-day event.
  const TimingCase cases[] = {
      {"365 days apart", all_day("2025-01-01", "2026-01-01"), "ok"},
      {"366 days apart", all_day("2025-01-01", "2026-01-02"), kTooLong},
      {"366 days across a leap day", all_day("2024-01-01", "2025-01-01"), kTooLong},
      {"365 days across a leap day", all_day("2024-01-01", "2024-12-31"), "ok"},
      {"one day", all_day("2026-03-01", "2026-03-01"), "ok"},
      {"a leap day", all_day("2024-02-29", "2024-02-29"), "ok"},
      {"end before start", all_day("2026-03-02", "2026-03-01"), kEndsBefore},
      {"30 February", all_day("2026-02-30", "2026-03-01"), kStartDate},
      {"29 February of a common year", all_day("2026-02-29", "2026-03-01"), kStartDate},
      {"unpadded", all_day("2026-2-3", "2026-03-01"), kStartDate},
      {"leading blank", all_day(" 2026-02-03", "2026-03-01"), kStartDate},
      {"year below 1000", all_day("0999-12-31", "2026-03-01"), kStartDate},
      {"five-digit year", all_day("10000-01-01", "2026-03-01"), kStartDate},
      {"last year", all_day("9999-12-31", "9999-12-31"), "ok"},
      {"a date and a time", all_day("2026-02-03T10:00:00", "2026-03-01"), kStartDate},
      {"slashes", all_day("2026/02/03", "2026-03-01"), kStartDate},
      {"bad end", all_day("2026-03-01", "2026-13-01"), invalid("Data de fim deve ser uma data AAAA-MM-DD válida.")},
      {"start missing", with(all_day("", "2026-03-01"), [](auto& t) { t.start_date.reset(); }),
       invalid("Informe a data de início.")},
      {"end missing before a bad start is read",
       with(all_day("2026-02-30", ""), [](auto& t) { t.end_date.reset(); }), invalid("Informe a data de fim.")},
      {"an empty UTC start is still a time",
       with(all_day("2026-03-01", "2026-03-01"), [](auto& t) { t.start_utc = ""; }),
       invalid("Evento de dia inteiro não tem hora.")},
      {"a wall-clock end", with(all_day("2026-03-01", "2026-03-01"), [](auto& t) { t.end_local = "x"; }),
       invalid("Evento de dia inteiro não tem hora.")},
      {"empty zone", with(all_day("2026-03-01", "2026-03-01"), [](auto& t) { t.timezone_id = ""; }),
       invalid("Fuso horário inválido: \"\".")},
  };
  for (const auto& c : cases) {
    // The case name goes into the failure output, since many cases share one expected message and
    // could not be told apart by it.
    EXPECT_EQ(outcome([&] { validate_event_timing(c.timing); }), c.expected) << c.what;
  }
}

TEST(EventValidation, TimedTimings) {
  // The offset is local time minus UTC and may reach 840 minutes either way. 02:00:00 on the 11th
  // against 12:00Z on the 10th is 840. With 02:00:59 the extra seconds are dropped and it still
  // counts as 840, while 02:01:00 gives 841 and is refused. The start and end pairs are judged
  // separately, so offsets of -180 and -240 in one event pass, as a clock change needs. The rows
  // with two faults fix the order: zone, stray dates, missing times, local texts, then UTC texts.
  const TimingCase cases[] = {
      {"three hours behind UTC", timed(), "ok"},
      {"end equals start", with(timed(), [](auto& t) { t.end_local = t.start_local; t.end_utc = t.start_utc; }), "ok"},
      {"ahead by 840 minutes",
       with(timed(), [](auto& t) { t.start_local = "2026-03-11T02:00:00"; t.end_local = "2026-03-11T03:00:00"; }),
       "ok"},
      {"ahead by 840 minutes and 59 seconds",
       with(timed(), [](auto& t) { t.start_local = "2026-03-11T02:00:59"; t.end_local = "2026-03-11T03:00:59"; }),
       "ok"},
      {"ahead by 841 minutes",
       with(timed(), [](auto& t) { t.start_local = "2026-03-11T02:01:00"; t.end_local = "2026-03-11T03:01:00"; }),
       kOffset},
      {"behind by 840 minutes",
       with(timed(), [](auto& t) { t.start_utc = "2026-03-10T23:00:00Z"; t.end_utc = "2026-03-11T00:00:00Z"; }),
       "ok"},
      {"behind by 841 minutes",
       with(timed(), [](auto& t) { t.start_utc = "2026-03-10T23:01:00Z"; t.end_utc = "2026-03-11T00:01:00Z"; }),
       kOffset},
      {"only the end pair apart", with(timed(), [](auto& t) { t.end_utc = "2026-03-11T00:01:00Z"; }), kOffset},
      {"start and end offsets differ (a clock change)",
       with(timed(), [](auto& t) { t.end_utc = "2026-03-10T14:00:00Z"; }), "ok"},
      {"local end before local start", with(timed(), [](auto& t) { t.end_local = "2026-03-10T08:59:59"; }),
       kEndsBefore},
      {"UTC end before UTC start", with(timed(), [](auto& t) { t.end_utc = "2026-03-10T11:59:59Z"; }), kEndsBefore},
      {"a start date with a null end date", with(timed(), [](auto& t) { t.start_date = "2026-03-10"; }),
       invalid("Evento com hora não usa datas de dia inteiro.")},
      {"dates before missing times",
       with(timed(), [](auto& t) { t.end_date = "2026-03-10"; t.start_local.reset(); }),
       invalid("Evento com hora não usa datas de dia inteiro.")},
      {"start missing", with(timed(), [](auto& t) { t.start_local.reset(); }), invalid("Informe o início.")},
      {"end missing", with(timed(), [](auto& t) { t.end_local.reset(); }), invalid("Informe o fim.")},
      {"UTC start missing", with(timed(), [](auto& t) { t.start_utc.reset(); }), invalid("Informe o início em UTC.")},
      {"UTC end missing", with(timed(), [](auto& t) { t.end_utc.reset(); }), invalid("Informe o fim em UTC.")},
      {"missing UTC before a bad local is read",
       with(timed(), [](auto& t) { t.start_local = ""; t.end_utc.reset(); }), invalid("Informe o fim em UTC.")},
      {"an empty start is present", with(timed(), [](auto& t) { t.start_local = ""; }),
       invalid("Início deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida.")},
      {"start before end when both are bad",
       with(timed(), [](auto& t) { t.start_local = "2026-03-10 09:00:00"; t.end_local = "2026-03-10T24:00:00"; }),
       invalid("Início deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida.")},
      {"local pair before UTC pair",
       with(timed(), [](auto& t) { t.end_local = "2026-03-10T10:00:60"; t.start_utc = "x"; }),
       invalid("Fim deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida.")},
      {"UTC start without Z", with(timed(), [](auto& t) { t.start_utc = "2026-03-10T12:00:00"; }),
       invalid("Início em UTC deve ser um instante UTC terminado em Z.")},
      {"UTC start without seconds", with(timed(), [](auto& t) { t.start_utc = "2026-03-10T12:00Z"; }),
       invalid("Início em UTC deve ser um instante UTC AAAA-MM-DDTHH:MM:SSZ.")},
      {"UTC end with a numeric offset", with(timed(), [](auto& t) { t.end_utc = "2026-03-10T13:00:00+00:00"; }),
       invalid("Fim em UTC deve ser um instante UTC terminado em Z.")},
      {"UTC end with fractions", with(timed(), [](auto& t) { t.end_utc = "2026-03-10T13:00:00.000Z"; }),
       invalid("Fim em UTC deve ser um instante UTC AAAA-MM-DDTHH:MM:SSZ.")},
      {"zone checked first",
       with(timed(), [](auto& t) { t.timezone_id = "-0300"; t.start_local.reset(); }),
       invalid("Fuso horário inválido: \"-0300\".")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { validate_event_timing(c.timing); }), c.expected) << c.what;
  }
  // On success the timing comes back unchanged, so callers can store the returned value.
  EXPECT_EQ(validate_event_timing(timed()), timed());
}

TEST(EventValidation, TimeZoneIds) {
  // Only the form of the id is checked, not whether the zone exists, which is why Nowhere/Made_Up
  // passes. The longest id has 64 characters. A sign may stand inside, as in Etc/GMT-14, but -0300
  // is refused although its characters are fine later in an id. Nothing is trimmed, so "UTC "
  // fails, and so does a letter outside ASCII.
  const std::pair<std::string, bool> cases[] = {
      {"America/Sao_Paulo", true},  {"UTC", true},       {"Etc/GMT+3", true},        {"Etc/GMT-14", true},
      {"Nowhere/Made_Up", true},    {std::string(64, 'a'), true},
      {std::string(65, 'a'), false}, {"+03:00", false},  {"-0300", false},          {"", false},
      {"America/São_Paulo", false}, {"UTC ", false},     {"America\\Sao_Paulo", false},
  };
  for (const auto& [id, ok] : cases) {
    // The rest of the timing is valid, so a refusal can come from the zone id alone.
    auto t = all_day("2026-03-01", "2026-03-01");
    t.timezone_id = id;
    EXPECT_EQ(outcome([&] { validate_event_timing(t); }), ok ? "ok" : invalid("Fuso horário inválido: \"" + id + "\"."))
        << id;
  }
}

TEST(EventValidation, TimeTexts) {
  // The second argument is the field label, which shows only in error messages, so any text does
  // for inputs that parse.
  EXPECT_EQ(parse_civil_date("2024-02-29", "X"), date::sys_days{2024_y / 2 / 29});
  // 86399 seconds after midnight is 23:59:59, the last second of the highest year accepted. The
  // lowest year is 1000, as the next check shows.
  EXPECT_EQ(parse_local_datetime("9999-12-31T23:59:59", "X"),
            date::local_days{9999_y / 12 / 31} + std::chrono::seconds{86399});
  EXPECT_EQ(parse_utc_instant("1000-01-01T00:00:00Z", "X"), date::sys_days{1000_y / 1 / 1});

  // The format is matched exactly, with no trimming and no optional parts. Second 60 is refused
  // even at 23:59, where a leap second could fall, and the day must exist in its month.
  const std::pair<const char*, const char*> local_refusals[] = {
      {"2026-03-10T09:00", "no seconds"},
      {"2026-03-10T09:00:00Z", "a zone"},
      {"2026-03-10t09:00:00", "lower-case separator"},
      {"2026-03-10T9:00:00", "unpadded hour"},
      {"2026-03-10T23:59:60", "leap second"},
      {"2026-03-10T09:60:00", "minute 60"},
      {"0999-12-31T23:59:59", "year below 1000"},
      {"2026-02-30T09:00:00", "no such day"},
      {"2026-03-10T09:00:00 ", "trailing blank"},
  };
  for (const auto& [text, what] : local_refusals) {
    EXPECT_EQ(outcome([&] { parse_local_datetime(text, "Início"); }),
              invalid("Início deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida."))
        << what;
  }
  // The final Z is tested before the rest is read. An empty text or a lower-case z therefore gets
  // the message about the Z, while a lone "Z" passes that step and is refused for its format.
  EXPECT_EQ(outcome([&] { parse_utc_instant("", "Fim em UTC"); }),
            invalid("Fim em UTC deve ser um instante UTC terminado em Z."));
  EXPECT_EQ(outcome([&] { parse_utc_instant("2026-03-10T09:00:00z", "Fim em UTC"); }),
            invalid("Fim em UTC deve ser um instante UTC terminado em Z."));
  EXPECT_EQ(outcome([&] { parse_utc_instant("Z", "Fim em UTC"); }),
            invalid("Fim em UTC deve ser um instante UTC AAAA-MM-DDTHH:MM:SSZ."));
}

// The flag tells whether the series is all-day, and the key must have the matching form: a date
// for an all-day series, a local date and time otherwise. The same key can be right for one kind
// and wrong for the other, and a time with a Z fits neither because keys are in local time.
TEST(EventValidation, OccurrenceKeys) {
  const std::string date_message = invalid("A ocorrência deve ser uma data AAAA-MM-DD válida.");
  const std::string time_message = invalid("A ocorrência deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida.");
  const std::tuple<const char*, bool, std::string> cases[] = {
      {"2026-03-01", true, "ok"},
      {"2026-03-01T19:30:00", false, "ok"},
      {"2026-03-01T19:30:00", true, date_message},
      {"2026-03-01", false, time_message},
      {"2026-03-01T19:30:00Z", false, time_message},
      {"2026-02-29", true, date_message},
  };
  for (const auto& [key, all_day_series, expected] : cases) {
    EXPECT_EQ(outcome([&] { check_occurrence_start(key, all_day_series); }), expected) << key;
  }
}

// The two revisions must be equal. A difference in either direction is a conflict, so 6 against 5
// is refused just as 6 against 7 is. The label picks the noun in the message.
TEST(EventValidation, ExpectedRevision) {
  const std::string conflict =
      "[CONFLICT] O evento foi alterado em outro lugar. Abra de novo para ver a versão atual.";
  EXPECT_EQ(outcome([] { check_expected_revision(6, 6, kEventRevisionLabel); }), "ok");
  EXPECT_EQ(outcome([] { check_expected_revision(6, 7, kEventRevisionLabel); }), conflict);
  EXPECT_EQ(outcome([] { check_expected_revision(6, 5, kEventRevisionLabel); }), conflict);
  EXPECT_EQ(outcome([] { check_expected_revision(1, 2, kCalendarRevisionLabel); }),
            "[CONFLICT] O calendário foi alterado em outro lugar. Abra de novo para ver a versão atual.");
}

// Trimming covers Unicode blanks such as the no-break space and the em space, not just ASCII ones,
// and happens before the emptiness check. The last argument says whether the field must have
// content: a blank description becomes "", a blank title is refused. In the optional form nullopt
// means no value and passes through, but a blank value that is present is still refused when
// content is required.
TEST(EventValidation, TextFields) {
  EXPECT_EQ(check_text_field("\u00a0 Mesa \t\n", kTitleLabel, 255, true), "Mesa");
  EXPECT_EQ(check_text_field(" ", kDescriptionLabel, 20000, false), "");
  EXPECT_EQ(outcome([] { check_text_field("\u2003", kTitleLabel, 255, true); }),
            invalid("O título não pode ficar vazio."));
  EXPECT_EQ(check_optional_text_field(std::nullopt, kTitleLabel, 255, true), std::nullopt);
  EXPECT_EQ(check_optional_text_field(" Só hoje ", kTitleLabel, 255, true), "Só hoje");
  EXPECT_EQ(outcome([] { check_optional_text_field("  ", kTitleLabel, 255, true); }),
            invalid("O título não pode ficar vazio."));
  EXPECT_EQ(outcome([] { check_optional_text_field(std::string(501, 'x'), kLocationLabel, 500, false); }),
            invalid("O local pode ter no máximo 500 caracteres."));
}

// ---- the whole field set ----

EventFieldsDto fields() {
  // Sets just the title and the timing, so the defaults of the other fields can be seen in the
  // normalisation test.
  EventFieldsDto f;
  f.title = "Sessão de sexta";
  f.timing = timed();
  return f;
}

template <class F>
EventFieldsDto with_fields(F&& change) {
  EventFieldsDto f = fields();
  change(f);
  return f;
}

// std::string(n, c) repeats a single byte, which is not enough for letters such as "é" that take
// two bytes in UTF-8.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Validation also normalises, and the returned values are what gets compared. Unset availability
// and status become BUSY and CONFIRMED, while an unset rule, holiday policy or colour stays
// without a value.
TEST(EventValidation, FieldsDefaultsAndNormalisation) {
  const auto plain = validate_event_fields(fields());
  EXPECT_EQ(plain.title, "Sessão de sexta");
  EXPECT_EQ(plain.description, "");
  EXPECT_EQ(plain.location, "");
  EXPECT_EQ(plain.timing, timed());
  EXPECT_EQ(plain.rrule, std::nullopt);
  EXPECT_EQ(plain.holiday_policy, std::nullopt);
  EXPECT_EQ(plain.availability, "BUSY");
  EXPECT_EQ(plain.status, "CONFIRMED");
  EXPECT_EQ(plain.color, std::nullopt);

  const auto full = validate_event_fields(with_fields([](auto& f) {
    // Limits count characters after trimming, not bytes. The title here is 255 letters in 510
    // bytes with three blanks around them, and it passes.
    f.title = "  " + repeat("é", 255) + "\t";
    f.description = " " + std::string(20000, 'd') + " ";
    f.location = "\n" + repeat("ç", 500);
    // The rule is trimmed and put in upper case, whereas the colour below is trimmed and put in
    // lower case.
    f.rrule = "  freq=weekly;byday=fr  ";
    f.holiday_policy = "MOVE_AFTER";
    f.availability = "FREE";
    f.status = "CANCELLED";
    f.color = " #A1B2C3 ";
  }));
  EXPECT_EQ(full.title, repeat("é", 255));
  EXPECT_EQ(full.description, std::string(20000, 'd'));
  EXPECT_EQ(full.location, repeat("ç", 500));
  EXPECT_EQ(full.rrule, "FREQ=WEEKLY;BYDAY=FR");
  EXPECT_EQ(full.holiday_policy, "MOVE_AFTER");
  EXPECT_EQ(full.availability, "FREE");
  EXPECT_EQ(full.status, "CANCELLED");
  EXPECT_EQ(full.color, "#a1b2c3");

  // A blank rule or colour means "none" and comes back as nullopt, not as an empty string. This
  // differs from the description and location, which come back as "".
  for (const char* blank : {"", "   ", "\u00a0\t"}) {
    const auto v = validate_event_fields(with_fields([&](auto& f) {
      f.rrule = blank;
      f.color = blank;
    }));
    EXPECT_EQ(v.rrule, std::nullopt) << "[" << blank << "]";
    EXPECT_EQ(v.color, std::nullopt) << "[" << blank << "]";
  }
}

TEST(EventValidation, FieldRefusals) {
  const std::string color = invalid("A cor do evento precisa estar no formato #RRGGBB.");
  // Availability, status and holiday policy must match exactly: " FREE" is refused for its leading
  // blank, though the rule and the colour are trimmed. A refused rule is quoted after trimming but
  // before upper-casing, so " freq=hourly " shows as "freq=hourly". The rows with several faults
  // expect the first failing check only, since validation stops there.
  const std::pair<EventFieldsDto, std::string> cases[] = {
      {with_fields([](auto& f) { f.title = repeat("é", 256); }), invalid("O título pode ter no máximo 255 caracteres.")},
      {with_fields([](auto& f) { f.title = " \t\u3000 "; }), invalid("O título não pode ficar vazio.")},
      {with_fields([](auto& f) { f.description = std::string(20001, 'd'); }),
       invalid("A descrição pode ter no máximo 20000 caracteres.")},
      {with_fields([](auto& f) { f.location = std::string(501, 'l'); }),
       invalid("O local pode ter no máximo 500 caracteres.")},
      {with_fields([](auto& f) { f.availability = "busy"; }), invalid("Disponibilidade inválido: \"busy\".")},
      {with_fields([](auto& f) { f.availability = " FREE"; }), invalid("Disponibilidade inválido: \" FREE\".")},
      {with_fields([](auto& f) { f.status = "Confirmed"; }), invalid("Situação inválido: \"Confirmed\".")},
      {with_fields([](auto& f) { f.status = ""; }), invalid("Situação inválido: \"\".")},
      {with_fields([](auto& f) { f.holiday_policy = "ask"; }), invalid("Política de feriados inválido: \"ask\".")},
      {with_fields([](auto& f) { f.color = "#A1B2C"; }), color},
      {with_fields([](auto& f) { f.color = "A1B2C3"; }), color},
      {with_fields([](auto& f) { f.color = "#A1B2CG"; }), color},
      {with_fields([](auto& f) { f.color = "#a1b2c3d"; }), color},
      {with_fields([](auto& f) { f.color = "#a1 2c3"; }), color},
      {with_fields([](auto& f) { f.rrule = " freq=hourly "; }), invalid("Regra de repetição inválida: \"freq=hourly\".")},
      // An UNTIL date fits an all-day series only.
      {with_fields([](auto& f) { f.rrule = "FREQ=DAILY;UNTIL=20260401"; }),
       invalid("Regra de repetição inválida: \"FREQ=DAILY;UNTIL=20260401\".")},
      // The order of the checks: timing, rule, title, description.
      {with_fields([](auto& f) { f.timing.end_utc.reset(); f.rrule = "x"; f.title = ""; }),
       invalid("Informe o fim em UTC.")},
      {with_fields([](auto& f) { f.rrule = "x"; f.title = ""; }), invalid("Regra de repetição inválida: \"x\".")},
      {with_fields([](auto& f) { f.title = ""; f.description = std::string(20001, 'd'); }),
       invalid("O título não pode ficar vazio.")},
      {with_fields([](auto& f) { f.availability = "x"; f.status = "y"; f.color = "z"; }),
       invalid("Disponibilidade inválido: \"x\".")},
  };
  for (const auto& [f, expected] : cases) {
    EXPECT_EQ(outcome([&] { validate_event_fields(f); }), expected);
  }
  // The same rule that was refused on a timed event passes once the timing is all-day, so the
  // refusal above came from the pairing and not from the rule's syntax.
  auto all_day_series = with_fields([](auto& f) {
    f.timing = all_day("2026-03-01", "2026-03-01");
    f.rrule = "FREQ=DAILY;UNTIL=20260401";
  });
  EXPECT_EQ(validate_event_fields(all_day_series).rrule, "FREQ=DAILY;UNTIL=20260401");
}

}  // namespace
}  // namespace norvo::calendar
