// The state an item travels as: the whole current content of one entity,
// read fresh from its rows, written as a JSON value whose keys are sorted at
// every level. A deletion travels as {"deleted":true} instead.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"

namespace norvo::sync {

// The kinds that travel, in the order the push sorts them.
inline constexpr std::string_view kEntityKinds[] = {
    "WORKSPACE", "NOTEBOOK", "TAG", "ASSET", "NOTE", "CALENDAR",
    "EVENT", "EVENT_OVERRIDE", "SESSION_RECORD", "POLL", "POLL_VOTE"};

// The rank of a kind in the order items are sent and applied; unknown last.
std::optional<int> entity_kind_rank(std::string_view kind);

struct EntityState {
  std::int64_t revision = 0;  // the entity's sync_revision
  json::Value state;
  std::string text() const { return json::write(state); }
};

// Absent when no entity of that kind and id is in the space. Only reads;
// an unknown kind text is VALIDATION_ERROR "Tipo de item desconhecido: …",
// a failing statement the logged storage failure.
std::optional<EntityState> entity_state_json(sqlite3* conn, std::string_view space_id, std::string_view kind,
                                             std::string_view entity_id);

// The states of several entities of one kind, as entity_state_json reads
// each, by id; an absent one is not in the answer. Notes are read together,
// one statement per table for all of them.
std::map<std::string, EntityState> entity_states_json(sqlite3* conn, std::string_view space_id,
                                                      std::string_view kind, const std::vector<std::string>& ids);

// What a deletion travels as.
json::Value deleted_state();

}  // namespace norvo::sync
