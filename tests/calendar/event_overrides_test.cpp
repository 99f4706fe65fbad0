/*
 * Checks how single occurrences of a series are cancelled, moved and put back. Each test starts
 * from the weekly series made in SetUp, changes occurrences named by their original start, and
 * then compares the returned override, the stored event and the outbox rows written since a
 * remembered sequence number. An override has its own id and revision, apart from those of its
 * series, and the tests follow both. Refused or failing changes must leave the overrides and the
 * outbox as they were.
 */
#include "calendar/event_overrides.h"

#include <gtest/gtest.h>

#include <functional>

#include "calendar/event_rows.h"
#include "calendar/occurrence_fixture.h"

namespace norvo::test {
namespace {

using calendar::EventDto;
using calendar::EventOverrideDto;
using calendar::SetEventOverridePayloadDto;

class EventOverrides : public OccurrenceStore {
 protected:
  // The base class has to prepare the store first, because creating the series already writes to
  // it.
  void SetUp() override {
    OccurrenceStore::SetUp();
    series = create(timed_utc("Mesa", "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z", "FREQ=WEEKLY"));
  }
  // Moves the occurrence of Monday 9 March, 19:00 to 22:00, to Tuesday 10 March, 20:00 to 23:00.
  // The key names the original start and not the new one.
  static SetEventOverridePayloadDto moved_evening(std::string key = "2026-03-09T19:00:00") {
    return moved(std::move(key), utc_timing("2026-03-10T20:00:00Z", "2026-03-10T23:00:00Z"));
  }
  // Tests pass a remembered sequence plus 1 or 2, which relies on each outbox row getting the next
  // number.
  std::string payload_at(std::int64_t sequence) {
    return text("SELECT payload_json FROM sync_outbox WHERE local_sequence = " + std::to_string(sequence));
  }
  // Gives the revision a change was based on and the one it produced, such as "1>2". A null base
  // becomes "none", because joining a null would make the whole text null.
  std::string base_at(std::int64_t sequence) {
    return text("SELECT coalesce(base_sync_revision, 'none') || '>' || resulting_sync_revision FROM sync_outbox "
                "WHERE local_sequence = " + std::to_string(sequence));
  }
  // A copy from the moment of creation; later changes do not show in it, so tests load the event
  // again to see its current state.
  EventDto series;
};

// One occurrence keeps one row through four changes: cancelled, cancelled again, moved, cancelled.
// The id and creation time stay, while the revision goes from 1 to 4.
TEST_F(EventOverrides, SettingTwiceKeepsTheRowAndRaisesItsRevision) {
  const auto before = last_sequence();
  const EventOverrideDto first = set_override(series, cancelled("2026-03-09T19:00:00"));
  // Without this step both calls would have the same clock time and updated_at could not be seen
  // to change.
  clock.advance(std::chrono::seconds(5));
  const EventOverrideDto again = set_override(series, cancelled("2026-03-09T19:00:00"));
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(first.sync_revision, 1);
  EXPECT_EQ(again.sync_revision, 2);
  EXPECT_EQ(again.created_at, first.created_at);
  EXPECT_NE(again.updated_at, first.updated_at);
  EXPECT_EQ(outbox(before), (std::vector<std::string>{"EVENT_OVERRIDE CREATE", "EVENT_OVERRIDE UPDATE"}));
  // The first change has no revision to build on; the second builds on 1. Even an identical
  // cancellation counts as a change.
  EXPECT_EQ(base_at(before + 1), "none>1");
  EXPECT_EQ(base_at(before + 2), "1>2");
  EXPECT_EQ(text("SELECT entity_id FROM sync_outbox WHERE local_sequence = " + std::to_string(before + 2)), first.id);

  // Moved and back to cancelled: same row, times and texts gone again.
  auto p = moved_evening();
  p.title = "  Mesa especial  ";
  p.description = "";
  const EventOverrideDto modified = set_override(series, p);
  EXPECT_EQ(modified.id, first.id);
  EXPECT_EQ(modified.sync_revision, 3);
  EXPECT_EQ(modified.title, "Mesa especial");
  EXPECT_EQ(modified.description, "");  // an empty text, not "inherit"
  // A text that was not given stays null, unlike the empty description above, which is kept as a
  // value of its own.
  EXPECT_EQ(modified.location, std::nullopt);
  EXPECT_EQ(modified.start_utc, "2026-03-10T20:00:00Z");
  EXPECT_EQ(modified.start_date, std::nullopt);
  // The payload holds only the cancellation, so null times and texts afterwards show that the row
  // is replaced as a whole and not merged with the move.
  const EventOverrideDto back = set_override(series, cancelled("2026-03-09T19:00:00"));
  EXPECT_EQ(back.sync_revision, 4);
  EXPECT_EQ(back.created_at, first.created_at);
  EXPECT_EQ(back.start_local, std::nullopt);
  EXPECT_EQ(back.title, std::nullopt);
  EXPECT_EQ(back.description, std::nullopt);
  EXPECT_EQ(calendar::load_event_override(conn, series.id, "2026-03-09T19:00:00"), back);

  // Overrides change neither the series' row nor its revision.
  EXPECT_EQ(calendar::load_event(conn, space, series.id).sync_revision, 1);
  EXPECT_EQ(calendar::load_event(conn, space, series.id).overrides, std::vector<EventOverrideDto>{back});
}

// Compares the full text, so the alphabetical order of the keys matters, and a value that is not
// set must appear as null instead of being left out.
TEST_F(EventOverrides, PayloadCarriesTheThirteenValueKeys) {
  auto p = moved_evening();
  p.source = "HOLIDAY_POLICY";
  p.location = "Loja";
  const EventOverrideDto o = set_override(series, p);
  EXPECT_EQ(o.source, "HOLIDAY_POLICY");
  EXPECT_EQ(last_payload(),
            R"({"description":null,"endDate":null,"endLocal":"2026-03-10T23:00:00","endUtc":"2026-03-10T23:00:00Z",)"
            R"("eventId":")" + series.id +
                R"(","location":"Loja","originalStart":"2026-03-09T19:00:00","overrideType":"MODIFIED",)"
                R"("source":"HOLIDAY_POLICY","startDate":null,"startLocal":"2026-03-10T20:00:00",)"
                R"("startUtc":"2026-03-10T20:00:00Z","title":null})");
  // The helper names no policy here, and the source comes out as USER.
  set_override(series, cancelled("2026-03-16T19:00:00"));
  EXPECT_EQ(last_payload(),
            R"({"description":null,"endDate":null,"endLocal":null,"endUtc":null,"eventId":")" + series.id +
                R"(","location":null,"originalStart":"2026-03-16T19:00:00","overrideType":"CANCELLED",)"
                R"("source":"USER","startDate":null,"startLocal":null,"startUtc":null,"title":null})");

  // An all-day series' moved day carries its dates.
  const EventDto days = create(all_day("Feira", "2026-03-02", "2026-03-02", "FREQ=WEEKLY"));
  // The expected piece shows the end date filled and the end times null, the opposite of the timed
  // series above.
  set_override(days, moved("2026-03-09", date_timing("2026-03-10", "2026-03-11")));
  EXPECT_NE(last_payload().find(R"("endDate":"2026-03-11","endLocal":null,"endUtc":null,)"), std::string::npos);
}

// Many of the payloads are wrong in two ways, and the message tells which check ran first. The
// order runs from the state of the event through the key, type and source to the timing and last
// the texts.
TEST_F(EventOverrides, ChecksComeInOrderAndWriteNothing) {
  const EventDto single = create(timed_utc("Única", "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z"));
  const EventDto trashed = create(timed_utc("Lixo", "2026-03-02T19:00:00Z", "2026-03-02T22:00:00Z", "FREQ=DAILY"));
  // This event does have a rule, so the refusal can only come from the trash and not from the
  // missing series.
  calendar::trash_event(conn, space, trashed.id, clock);
  const EventDto days = create(all_day("Feira", "2026-03-02", "2026-03-02", "FREQ=WEEKLY"));
  using Change = std::function<void(SetEventOverridePayloadDto&)>;
  // Each change is applied to a valid move of the timed series. Cases for the all-day series
  // therefore need a date as key to get as far as the check of the timing. The pointers refer to
  // events that live until the test ends.
  struct Case {
    const char* what;
    const EventDto* event;
    Change change;
    const char* message;
  } cases[] = {
      {"no rule, bad key", &single, [](auto& p) { p.original_start = "x"; },
       "Só ocorrências de uma série têm exceções; edite o evento."},
      {"trashed, bad key", &trashed, [](auto& p) { p.original_start = "x"; },
       "Restaure o evento da lixeira antes de editar."},
      {"date key on a timed series", &series, [](auto& p) { p.original_start = "2026-03-09"; p.override_type = "X"; },
       "A ocorrência deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida."},
      {"date-time key on an all-day series", &days, [](auto& p) { p.original_start = "2026-03-09T00:00:00"; },
       "A ocorrência deve ser uma data AAAA-MM-DD válida."},
      {"impossible day", &series, [](auto& p) { p.original_start = "2026-02-30T19:00:00"; },
       "A ocorrência deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida."},
      {"type", &series, [](auto& p) { p.override_type = "cancelled"; p.source = "X"; },
       "Tipo de exceção inválido: \"cancelled\"."},
      {"source", &series, [](auto& p) { p.source = "SYSTEM"; p.title = "t"; },
       "Origem da exceção inválido: \"SYSTEM\"."},
      {"cancelled with a text", &series,
       [](auto& p) { p.override_type = "CANCELLED"; p.timing.reset(); p.location = ""; },
       "Cancelar uma ocorrência não leva horário nem textos novos."},
      {"cancelled with a timing", &series, [](auto& p) { p.override_type = "CANCELLED"; },
       "Cancelar uma ocorrência não leva horário nem textos novos."},
      {"moved without a timing", &series, [](auto& p) { p.timing.reset(); p.title = "  "; },
       "Informe o novo horário da ocorrência."},
      {"bad timing, checked before its kind", &series, [](auto& p) { p.timing->is_all_day = true; },
       "Evento de dia inteiro não tem hora."},
      {"all-day timing on a timed series", &series,
       [](auto& p) { p.timing = date_timing("2026-03-10", "2026-03-10"); p.title = "  "; },
       "A ocorrência mantém o tipo da série (dia inteiro ou com hora)."},
      {"timed timing on an all-day series", &days, [](auto& p) { p.original_start = "2026-03-09"; },
       "A ocorrência mantém o tipo da série (dia inteiro ou com hora)."},
      {"blank title", &series, [](auto& p) { p.title = " \t "; p.location = std::string(501, 'x'); },
       "O título não pode ficar vazio."},
      {"long description", &series, [](auto& p) { p.description = std::string(20001, 'x'); },
       "A descrição pode ter no máximo 20000 caracteres."},
      {"long location", &series, [](auto& p) { p.location = std::string(501, 'x'); },
       "O local pode ter no máximo 500 caracteres."},
  };
  const auto seq = last_sequence();
  for (const Case& k : cases) {
    // Built anew for each case, so the faults of one case do not carry over into the next.
    SetEventOverridePayloadDto p = moved_evening();
    k.change(p);
    const CommandError err = error_of([&] { set_override(*k.event, p); });
    EXPECT_EQ(err.code, CommandErrorCode::ValidationError) << k.what;
    EXPECT_EQ(err.message, k.message) << k.what;
  }
  // The count covers the whole table, so it must run before the first accepted override below.
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_overrides"), 0);
  EXPECT_EQ(last_sequence(), seq);

  // A well-formed key that the rule never gives is still taken.
  EXPECT_NO_THROW(set_override(series, cancelled("2026-03-11T07:30:00")));
  // The key "x" is invalid as well, so the message shows that the event is looked up before the
  // key is checked.
  EXPECT_EQ(error_of([&] {
              calendar::set_event_override_command(conn, space, new_uuid_v4().to_string(), cancelled("x"), clock);
            }).message,
            "Evento não encontrado neste espaço.");
  // The role stays lowered from here on, so this check comes last. The payload itself is valid,
  // which leaves the role as the reason for the refusal.
  set_member(space, ids.user_id, "VIEWER");
  EXPECT_EQ(error_of([&] { set_override(series, cancelled("2026-03-23T19:00:00")); }).code,
            CommandErrorCode::WorkspaceAccessDenied);
}

TEST_F(EventOverrides, DeletingPutsTheOccurrenceBack) {
  const EventOverrideDto o = set_override(series, moved_evening());
  // Setting it a second time raises the override to revision 2, which the deletion below builds
  // on.
  set_override(series, moved_evening());
  const auto before = last_sequence();
  // The rule does give this Monday, but nothing was changed on it, so there is no override to
  // remove.
  EXPECT_EQ(error_of([&] { calendar::delete_event_override(conn, space, series.id, "2026-03-16T19:00:00", clock); })
                .message,
            "Esta ocorrência não tem mudança para desfazer.");
  EXPECT_EQ(error_of([&] { calendar::delete_event_override(conn, space, series.id, "2026-03-09", clock); }).message,
            "A ocorrência deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida.");
  EXPECT_EQ(last_sequence(), before);

  // Also for a series in the trash; the series' row stays as it was.
  calendar::trash_event(conn, space, series.id, clock);
  // Taken after the trashing, so the row written for the event itself is not among those compared.
  const auto trashed_at = last_sequence();
  const EventDto after = calendar::delete_event_override(conn, space, series.id, "2026-03-09T19:00:00", clock);
  EXPECT_TRUE(after.overrides.empty());
  // The 2 comes from the trashing, which raised the event from 1; removing the override adds
  // nothing to it.
  EXPECT_EQ(after.sync_revision, 2);
  EXPECT_EQ(outbox(trashed_at), std::vector<std::string>{"EVENT_OVERRIDE DELETE"});
  // These are the revisions of the override: the deletion takes the number after its last one,
  // although the row itself is gone.
  EXPECT_EQ(base_at(trashed_at + 1), "2>3");
  // The row is recorded under the id of the override, and the payload adds the event and the
  // original start that name the occurrence.
  EXPECT_EQ(text("SELECT entity_id FROM sync_outbox WHERE local_sequence = " + std::to_string(trashed_at + 1)), o.id);
  EXPECT_EQ(payload_at(trashed_at + 1), R"({"eventId":")" + series.id + R"(","originalStart":"2026-03-09T19:00:00"})");
}

// Tries a new row, a change to an existing row and a deletion in turn. In each case the change to
// the override and its outbox row must stand or fall together.
TEST_F(EventOverrides, AFailingOutboxWriteLeavesNothing) {
  const EventOverrideDto kept = set_override(series, cancelled("2026-03-09T19:00:00"));
  // Set after the first override is stored, since from here on outbox rows of this type are
  // refused.
  refuse_outbox("EVENT_OVERRIDE");
  const auto seq = last_sequence();
  EXPECT_EQ(error_of([&] { set_override(series, cancelled("2026-03-16T19:00:00")); }).code,
            CommandErrorCode::StorageError);
  // Uses the key of the stored cancellation, so this is the update of an existing row and not a
  // second insertion.
  EXPECT_EQ(error_of([&] { set_override(series, moved_evening()); }).code, CommandErrorCode::StorageError);
  EXPECT_EQ(error_of([&] { calendar::delete_event_override(conn, space, series.id, "2026-03-09T19:00:00", clock); })
                .code,
            CommandErrorCode::StorageError);
  // One comparison covers the three attempts: no row was added for 16 March, and the one for 9
  // March was neither changed nor removed.
  EXPECT_EQ(calendar::load_event(conn, space, series.id).overrides, std::vector<EventOverrideDto>{kept});
  EXPECT_EQ(last_sequence(), seq);
}

}  // namespace
}  // namespace norvo::test
