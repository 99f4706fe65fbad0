/*
 * Judges the values of one pushed mutation before the push handler stores it. The checks run in a
 * fixed order (kind and operation, entity id, revisions, size) and the first that fails gives the
 * refusal. Nothing here touches the database or throws a refusal, so one bad mutation leaves its
 * neighbours in the push alone.
 */
#include "server/sync/push_checks.h"

#include <string_view>

namespace norvo::server {

namespace {

bool known_kind(std::string_view k) {
  for (const char* name : {"WORKSPACE", "NOTEBOOK", "TAG", "ASSET", "NOTE", "CALENDAR", "EVENT", "EVENT_OVERRIDE",
                           "SESSION_RECORD", "POLL", "POLL_VOTE"})
    if (k == name) return true;
  return false;
}

bool known_operation(std::string_view op) {
  return op == "CREATE" || op == "UPDATE" || op == "RESTORE" || op == "DELETE";
}

// As the clients write their ids: 8-4-4-4-12 lower-case hexadecimal digits,
// version 4.
bool client_made_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 opens the third group, where a UUID carries its version.
  return id[14] == '4';
}

// Compares in the number's own signedness before casting: an unsigned value of 2^64-1 is refused
// here instead of turning into -1.
std::optional<std::int64_t> storable_revision(const json::Value& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u >= 1 && u <= static_cast<std::uint64_t>(kMaxRevision)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 1 && i <= kMaxRevision) return i;
  }
  return std::nullopt;
}

// The view points into the mutation and lives no longer than it does. A missing or non-text key
// reads as empty, which the kind, operation and id checks refuse.
std::string_view text_of(const json::Value& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

}  // namespace

std::optional<PushRefusal> refused_mutation(const json::Value& m) {
  if (!known_kind(text_of(m, "entityType")) || !known_operation(text_of(m, "operation"))) {
    return PushRefusal{"INVALID_MUTATION", "Tipo de item ou operação desconhecidos."};
  }
  if (!client_made_id(text_of(m, "entityId"))) {
    return PushRefusal{"INVALID_ENTITY_ID", "Identificador de item inválido."};
  }
  const auto resulting = storable_revision(m.value("resultingRevision", json::Value()));
  std::optional<std::int64_t> base;
  const bool has_base = m.contains("baseRevision") && !m.at("baseRevision").is_null();
  if (has_base) base = storable_revision(m.at("baseRevision"));
  // Base 4 with resulting 7 passes, base 4 with resulting 4 does not. A missing or null base is
  // fine here, but one that is present must itself be storable.
  if (!resulting || (has_base && (!base || *resulting <= *base))) {
    return PushRefusal{"INVALID_REVISION",
                       "Revisão inválida: a nova precisa ficar acima da anterior e entre 1 e 9007199254740991."};
  }
  // Counts the characters of the text as sent, not the bytes it decodes to.
  if (text_of(m, "sealed").size() > kMaxSealedItemChars) {
    return PushRefusal{"ITEM_TOO_LARGE", "Item grande demais: o conteúdo trancado pode ter até 8 MiB."};
  }
  return std::nullopt;
}

}  // namespace norvo::server
