// A bootstrapped database (the local user is ADMIN of its personal space), a
// fake clock standing on 2026-03-01 and small helpers to shape members,
// polls and the outbox the way the poll tests read them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "core/clock.h"
#include "core/ids.h"
#include "fixtures/space_fixture.h"
#include "play/polls.h"

namespace norvo::test {

class PollDb : public SpaceDb {
 protected:
  void SetUp() override {
    SpaceDb::SetUp();
    boot();
    ws = ids.workspace_id;
    user = ids.user_id;
    clock.set_today(date::year{2026} / 3 / 1);
  }

  // A user with that display name, a member of the space with that role.
  void add_member(std::string_view id, std::string_view name, std::string_view role,
                  std::string_view space = {}) {
    db::Statement(conn,
                  "INSERT OR IGNORE INTO users (id, display_name, is_provisional, created_at, updated_at) "
                  "VALUES (?1, ?2, 0, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')")
        .bind(1, id)
        .bind(2, name)
        .run();
    set_member(space.empty() ? std::string_view(ws) : space, id, role);
  }

  // A new user (a version 4 id, as the outbox wants) in the space; answers its id.
  std::string member(std::string_view name, std::string_view role) {
    const std::string id = new_uuid_v4(random).to_string();
    add_member(id, name, role);
    return id;
  }

  // Makes another user the current one.
  void act_as(std::string_view id) {
    db::Statement(conn, "UPDATE active_session SET user_id = ?1 WHERE slot = 'current_user'").bind(1, id).run();
  }

  // A second space with the local user as its ADMIN.
  std::string add_space(std::string_view name = "Outro") {
    const std::string id = new_uuid_v4(random).to_string();
    db::Statement(conn,
                  "INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) "
                  "VALUES (?1, ?2, ?1, ?3, 1, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')")
        .bind(1, id)
        .bind(2, name)
        .bind(3, user)
        .run();
    set_member(id, user, "ADMIN");
    return id;
  }

  play::PollInputDto dates_input(bool multiple = true) {
    play::PollInputDto in;
    in.title = "Quando jogamos?";
    in.kind = "DATES";
    in.multiple = multiple;
    in.options = {{"o1", "", "2026-03-09", ""}, {"o2", "", "2026-03-10", ""}, {"o3", "", "2026-03-10", "20:00"}};
    return in;
  }

  play::PollInputDto text_input(std::string deadline = "2026-03-05") {
    play::PollInputDto in;
    in.title = "Qual sistema?";
    in.kind = "TEXT";
    in.options = {{"t1", "Fantasia", "", ""}, {"t2", "Horror", "", ""}};
    in.deadline_date = std::move(deadline);
    return in;
  }

  play::PollDto create(const play::PollInputDto& in, std::string_view space = {}) {
    return play::create_poll(conn, space.empty() ? std::string_view(ws) : space, in, clock, random);
  }

  play::PollDto vote(const play::PollDto& poll, std::vector<std::string> options) {
    return play::vote_poll(conn, poll.workspace_id, poll.id, options, clock);
  }

  // "KIND OPERATION id base>resulting payload" of the poll records, oldest
  // first.
  std::vector<std::string> outbox() {
    db::Statement st(conn,
                     "SELECT entity_type || ' ' || operation || ' ' || entity_id || ' ' || "
                     "ifnull(base_sync_revision, '-') || '>' || resulting_sync_revision || ' ' || payload_json "
                     "FROM sync_outbox WHERE entity_type IN ('POLL', 'POLL_VOTE') ORDER BY local_sequence");
    return db::collect_text_rows(st);
  }

  FakeClock clock{date::sys_days{date::year{2026} / 3 / 1} + std::chrono::hours(12)};
  FakeRandom random{7};
  std::string ws;
  std::string user;
};

}  // namespace norvo::test
