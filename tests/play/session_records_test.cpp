// Recording play sessions in the store: who may, what a save writes, and
// what the window is offered.
#include <gtest/gtest.h>

#include "calendar/event_rows.h"
#include "calendar/event_store_fixture.h"
#include "core/ids.h"
#include "play/session_features.h"
#include "play/session_records.h"
#include "play/session_report.h"

namespace norvo::test {
namespace {

using play::SetSessionRecordPayloadDto;

// Adds one event to the base store, and save() records sessions of that event. No calendar share
// is set up, so a test that expects a save to succeed has to call share() first.
class SessionRecords : public EventStore {
 protected:
  void SetUp() override {
    EventStore::SetUp();
    event = create().id;
  }
  // Writes the share row straight into the table, so a test can pick any status and feature text.
  // The values are spliced into the SQL and must not contain a single quote. Pass different ids
  // when adding several shares.
  void share(const char* status, const char* features, const char* id = "s1") {
    sql(std::string("INSERT INTO calendar_shares_out (id, workspace_id, target_label, status, created_at, updated_at, "
                    "organization_features) VALUES ('") +
        id + "', '" + space + "', 'org', '" + status + "', 'x', 'x', '" + features + "')");
  }
  // A valid payload for tests to alter one field at a time. Attendance is left unset, so the save
  // derives ABSENCES from the one name in the list.
  static SetSessionRecordPayloadDto payload(std::string start = "2026-03-05T20:00:00",
                                            std::string date = "2026-03-05") {
    SetSessionRecordPayloadDto p;
    p.original_start = std::move(start);
    p.outcome = "HELD";
    p.session_date = std::move(date);
    p.absences = {play::AbsenceDto{std::nullopt, "Ana"}};
    return p;
  }
  play::SessionRecordDto save(const SetSessionRecordPayloadDto& p) {
    return play::set_session_record(conn, space, event, p, clock);
  }
  std::string event;
};

TEST_F(SessionRecords, SaveChangeAndDeleteWithTheirOutboxRecords) {
  share("PENDING", R"(["registro-de-sessoes"])");
  // A display name of 300 letters, longer than the record keeps: the copy stored as
  // recorded_by_name is cut to 255.
  sql("UPDATE users SET display_name = '" + std::string(300, 'm') + "'");
  const auto first = save(payload());
  EXPECT_EQ(first.sync_revision, 1);
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(first.recorded_by, ids.user_id);
  EXPECT_EQ(first.recorded_by_name, std::string(255, 'm'));
  EXPECT_EQ(first.attendance, "ABSENCES");
  // Marks the current end of the outbox; outbox(seq) then lists what was queued after it.
  auto seq = last_sequence();
  // The comparison covers the whole record, revision and timestamps included, so an identical save
  // must not touch the row.
  EXPECT_EQ(save(payload()), first);  // nothing changed, nothing written
  EXPECT_EQ(last_sequence(), seq);

  auto changed = payload();
  changed.notes = "  remarcar  ";
  // Moves the clock between the saves, so that an unchanged created_at proves the row was updated
  // and not created anew.
  clock.advance(std::chrono::seconds(3));
  const auto second = save(changed);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.sync_revision, 2);
  EXPECT_EQ(second.notes, "remarcar");
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_EQ(outbox(seq), std::vector<std::string>{"SESSION_RECORD UPDATE"});
  // The queued change names the revision it was built on: the record went from 1 to 2, so the base
  // is 1.
  EXPECT_EQ(count("SELECT base_sync_revision FROM sync_outbox ORDER BY local_sequence DESC LIMIT 1"), 1);

  seq = last_sequence();
  play::remove_session_record(conn, space, event, "2026-03-05T20:00:00", clock);
  EXPECT_EQ(outbox(seq), std::vector<std::string>{"SESSION_RECORD DELETE"});
  // A deletion carries just the event and the occurrence, the two values that point to the record.
  EXPECT_EQ(last_payload(), R"({"eventId":")" + event + R"(","originalStart":"2026-03-05T20:00:00"})");
  seq = last_sequence();
  // Removing does not refuse a malformed occurrence as saving does; it finds no record and queues
  // nothing.
  play::remove_session_record(conn, space, event, "qualquer coisa", clock);  // no record: nothing
  EXPECT_EQ(last_sequence(), seq);
}

TEST_F(SessionRecords, ValuesAreCheckedBeforeRightsThenTheOccurrence) {
  // An editor may not record, yet the first two refusals below are about the values. Mending one
  // fault at a time brings out the order: outcome, then date, then role.
  set_member(space, ids.user_id, "EDITOR");
  auto bad = payload();
  bad.outcome = "SIM";
  // April has 30 days, so the form is right but the day does not exist.
  bad.session_date = "2026-04-31";
  EXPECT_EQ(error_of([&] { save(bad); }).message, "Escolha se a sessão foi realizada: Sim ou Não.");
  bad.outcome = "HELD";
  EXPECT_EQ(error_of([&] { save(bad); }).message, "Data da sessão inválida (AAAA-MM-DD).");
  EXPECT_EQ(error_of([&] { save(payload()); }).message, "Só quem administra o espaço registra a sessão.");
  set_member(space, ids.user_id, "VIEWER");
  EXPECT_EQ(error_of([&] { save(payload()); }).message,
            "Você só pode ler este espaço: quem administra deu a você o papel de Leitor.");
  // The role is now sufficient, but no share exists yet, so the refusal moves on to the calendar.
  set_member(space, ids.user_id, "ADMIN");
  EXPECT_EQ(error_of([&] { save(payload()); }).message,
            "O registro das sessões vale nos espaços cujo calendário vai para a organização (com o código dela).");
  share("ACCEPTED", R"(["registro-de-sessoes"])");
  // A date without a time is no occurrence. The session date is still the valid default, so this
  // message can come from nothing else.
  EXPECT_EQ(error_of([&] { save(payload("2026-03-05")); }).message,
            "A ocorrência deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida.");
  EXPECT_EQ(error_of([&] { play::set_session_record(conn, space, new_uuid_v4().to_string(), payload(), clock); })
                .message,
            "Evento não encontrado neste espaço.");
  // None of the refusals above left a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_records"), 0);
}

TEST_F(SessionRecords, AFailingOutboxWriteLeavesNoRecord) {
  share("PENDING", R"(["registro-de-sessoes"])");
  // The WHEN clause limits the failure to session records. ABORT undoes just the refused insert,
  // so a record row written earlier in the same save disappears only if the save rolls back as a
  // whole.
  sql("CREATE TRIGGER fail_session_outbox BEFORE INSERT ON sync_outbox WHEN NEW.entity_type = 'SESSION_RECORD' "
      "BEGIN SELECT RAISE(ABORT, 'outbox refused'); END");
  EXPECT_EQ(error_of([&] { save(payload()); }).code, CommandErrorCode::StorageError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_records"), 0);
}

TEST_F(SessionRecords, FeaturesByShareStatusFeaturesAndOrganizations) {
  struct Case {
    // Recording needs a PENDING or ACCEPTED share that lists the exact feature name; other
    // capitals or a leading space do not match. A stopped share next to a pending one takes
    // nothing away.
    const char* shares;  // status:features;...
    const char* organizations;  // nullptr: no setting row
    bool has_record;
    bool can_record;
    // The report needs an existing record as well as the feature, which may come from a share in
    // force or from an organization the user belongs to. Rows that differ just in has_record show
    // the first condition.
    bool report;
  } cases[] = {
      {"", nullptr, false, false, false},
      {"PENDING:[\"registro-de-sessoes\"]", nullptr, false, true, false},
      {"PENDING:[\"registro-de-sessoes\"]", nullptr, true, true, true},
      {"STOPPED:[\"registro-de-sessoes\"]", nullptr, true, false, false},
      {"DECLINED:[\"registro-de-sessoes\"]", nullptr, true, false, false},
      {"ACCEPTED:[\"Registro-de-sessoes\"]", nullptr, true, false, false},
      {"ACCEPTED:[\" registro-de-sessoes\"]", nullptr, true, false, false},
      {"PENDING:[\"registro-de-sessoes\"];STOPPED:[]", nullptr, true, true, true},
      {"", R"([{"organizationId":"o","name":"Guilda","role":"MEMBER","features":["registro-de-sessoes"]}])", true, false,
       true},
      {"", R"([{"organizationId":"o","name":"Guilda","role":"MEMBER","features":["registro-de-sessoes"]}])", false,
       false, false},
      {"", R"([{"organizationId":"o","name":"Guilda","role":"MEMBER"}])", true, false, false},
      {"", "não é json", true, false, false},
  };
  int n = 0;
  for (const Case& k : cases) {
    // The cases share one store, so what the previous case inserted is cleared first.
    sql("DELETE FROM calendar_shares_out; DELETE FROM session_records; DELETE FROM app_settings WHERE key = "
        "'account.organizations'");
    std::string shares = k.shares;
    int i = 0;
    // Splits "status:features;status:features" at each semicolon, then at the first colon, which
    // works because the feature lists contain neither sign. The last piece must set pos to npos:
    // npos + 1 wraps round to 0 and the loop would start over.
    for (std::size_t pos = 0; !shares.empty() && pos != std::string::npos;) {
      const std::size_t end = shares.find(';', pos);
      const std::string one = shares.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      const std::size_t colon = one.find(':');
      share(one.substr(0, colon).c_str(), one.substr(colon + 1).c_str(), ("s" + std::to_string(i++)).c_str());
      pos = end == std::string::npos ? end : end + 1;
    }
    if (k.organizations)
      db::Statement(conn, "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('account.organizations', ?1, 'x')")
          .bind(1, k.organizations)
          .run();
    // Inserted directly, because save() would refuse in the cases where recording is not allowed.
    if (k.has_record)
      sql("INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, session_date, created_at, "
          "updated_at, attendance) VALUES ('" + new_uuid_v4().to_string() + "', '" + space + "', '" + event +
          "', '2026-03-05T20:00:00', 'HELD', '2026-03-05', 'x', 'x', 'NONE')");
    const auto f = play::session_features(conn, space);
    EXPECT_EQ(f.can_record, k.can_record) << "case " << n;
    EXPECT_EQ(f.report, k.report) << "case " << n;
    ++n;
  }
  // An editor sees the report but may not record.
  set_member(space, ids.user_id, "EDITOR");
  EXPECT_FALSE(play::can_record_sessions(conn, space));
  // A space that does not exist is an error, not a plain "no".
  EXPECT_EQ(error_of([&] { play::can_record_sessions(conn, "nope"); }).code, CommandErrorCode::ValidationError);
}

TEST_F(SessionRecords, ReportStreaksFollowThePersonAtTheTable) {
  share("PENDING", R"(["registro-de-sessoes"])");
  // Saves one session at 20:00 on the given day. Passing nullopt as attendance lets the list
  // decide, so the days with a name count as ABSENCES.
  auto on = [&](const char* day, std::vector<play::AbsenceDto> absent, std::optional<std::string> attendance) {
    auto p = payload(std::string(day) + "T20:00:00", day);
    p.absences = std::move(absent);
    p.attendance = std::move(attendance);
    save(p);
  };
  const play::AbsenceDto ana{std::nullopt, "Ana"};
  on("2026-03-05", {ana}, std::nullopt);
  on("2026-03-12", {play::AbsenceDto{std::string("a1"), "ana "}}, std::nullopt);
  on("2026-03-19", {play::AbsenceDto{std::nullopt, "ANA"}}, std::nullopt);
  on("2026-03-26", {ana}, std::string("NO_QUORUM"));  // skipped: neither extends nor ends
  on("2026-04-02", {ana}, std::nullopt);
  on("2026-04-09", {}, std::string("NONE"));
  on("2026-04-16", {ana}, std::nullopt);
  on("2026-04-23", {ana}, std::nullopt);  // after `to`: changes nothing

  auto streaks_of = [&](const char* from, const char* to) {
    std::vector<std::string> out;
    for (const auto& row : play::session_report(conn, space, from, to)) {
      std::string s = row.session_date + ":";
      // The numbers are joined without a separator, which stays readable because no session here
      // has more than one absentee.
      for (auto v : row.streaks) s += std::to_string(v);
      out.push_back(s);
    }
    return out;
  };
  // Ana, "ana " with an account and "ANA" are one person, giving 1, 2, 3. The day without quorum
  // has no streaks and is passed over, so 2 April continues with 4. Nobody was missing on 9 April,
  // so 16 April starts again at 1.
  EXPECT_EQ(streaks_of("2026-03-01", "2026-04-16"),
            (std::vector<std::string>{"2026-03-05:1", "2026-03-12:2", "2026-03-19:3", "2026-03-26:", "2026-04-02:4",
                                      "2026-04-09:", "2026-04-16:1"}));
  // The range limits which rows come back, not what is counted: 19 March alone still shows 3,
  // built on the two sessions before it.
  EXPECT_EQ(streaks_of("2026-03-19", "2026-03-19"), std::vector<std::string>{"2026-03-19:3"});
  // A range that ends before it starts is empty, not an error, whereas an impossible date is
  // refused.
  EXPECT_TRUE(play::session_report(conn, space, "2026-05-01", "2026-04-01").empty());
  EXPECT_EQ(error_of([&] { play::session_report(conn, space, "2026-02-30", "2026-03-01"); }).message,
            "Data do relatório inválida (AAAA-MM-DD).");
  // The session records are not deleted here, but the report leaves out those of an event in the
  // trash.
  calendar::trash_event(conn, space, event, clock);
  EXPECT_TRUE(play::session_report(conn, space, "2026-03-01", "2026-04-30").empty());
}

}  // namespace
}  // namespace norvo::test
